// An address without a port: IPv4, IPv6 or a local-domain (file system)
// path. Sockets bind, connect and report endpoints (an address with a port,
// ZSocketEndpoint); this class holds the address half, prints it, compares
// and orders it. ZSocketAddressPosix supplies the conversions to and from
// the system's socket-address structures; the factories here create it.
//
// Threading: immutable after construction except through
// setFromSocketAddress(), which only its single owner calls (a socket
// updating its sender endpoint). Shared read-only between threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"

class ZData;
class ZString;

// Address kinds; the same numbers name socket families.
using ZSocketFamily = int32_t;
enum : ZSocketFamily {
  kZSocketFamilyNone = 0,
  kZSocketFamilyIPv4 = 1,
  kZSocketFamilyIPv6 = 2,
  kZSocketFamilyLocal = 3,
};

class ZSocketAddress : public ZObject {
  Z_DECLARE_CLASS(ZSocketAddress, ZObject)

 public:
  ~ZSocketAddress() override;

  // Each factory gives a new address, or null.
  static void ipv4(ZSmartPtr<ZSocketAddress>& out, uint32_t networkOrder);
  static void ipv6(ZSmartPtr<ZSocketAddress>& out, const uint8_t bytes[16]);
  // Numeric text only: dotted IPv4 first, then IPv6. Host names give null.
  static void fromString(ZSmartPtr<ZSocketAddress>& out, const ZString* text);
  static void fromCString(ZSmartPtr<ZSocketAddress>& out, const char* text);
  // A host as URLs write an IPv6 literal ("[::1]") without its brackets;
  // any other text as it is.
  static std::string withoutBrackets(const std::string& host);
  // A system socket-address form; null for any family but the three. The
  // port (IP forms) goes to *port when given.
  static void fromSocketAddress(ZSmartPtr<ZSocketAddress>& out, const void* bytes, size_t length,
                                int64_t* port);
  static void fromSocketAddressData(ZSmartPtr<ZSocketAddress>& out, const ZData* data,
                                    int64_t* port);
  static void local(ZSmartPtr<ZSocketAddress>& out, const ZString* path);
  static void anyIPv4(ZSmartPtr<ZSocketAddress>& out);
  static void loopbackIPv4(ZSmartPtr<ZSocketAddress>& out);
  static void anyIPv6(ZSmartPtr<ZSocketAddress>& out);
  static void loopbackIPv6(ZSmartPtr<ZSocketAddress>& out);

  // Same kind and value; two addresses of kind none are never equal.
  bool isEqual(const ZObject* other) const override;
  uint64_t hash() const override;
  // "<sa: " + addressText + ">".
  void description(ZSmartPtr<ZString>& out) const override;
  // A local copy shares the path string.
  void copy(ZSmartPtr<ZObject>& out) const override;

  // Replaces kind and value from a socket-address form; -1 for a form that
  // is too short or of another family (kind none afterwards).
  virtual ZResult setFromSocketAddress(const void* bytes, size_t length, int64_t* port) = 0;
  // Network-order IPv4 value; 0 for other kinds.
  uint32_t ipv4Address() const;
  uint32_t ipv4AddressHostOrder() const;
  const uint8_t* ipv6Bytes() const { return m_ipv6; }
  // The socket-address form with the port, or null.
  virtual void socketAddressData(ZSmartPtr<ZData>& out, int64_t port) const = 0;
  // Writes the form into the buffer: -4 when it does not fit, -1 for kind
  // none.
  virtual ZResult getSocketAddress(int64_t port, void* buffer, size_t capacity,
                                   size_t* outLength) const = 0;
  ZSocketFamily kind() const { return m_kind; }
  // IPv4 dotted, IPv6 as four-digit groups with one run of zero groups
  // shortened, local the path; null for kind none.
  void addressText(ZSmartPtr<ZString>& out) const;
  void path(ZSmartPtr<ZString>& out) const;
  ZObject* attachment() const { return m_attachment.get(); }
  // -1, 0 or 1: by kind, then by value.
  int compare(const ZSocketAddress* other) const;
  // 127.0.0.1 exactly, or ::1.
  bool isLoopback() const;
  // RFC 1918 IPv4 blocks, or IPv6 starting with 0xfd.
  bool isPrivate() const;
  bool isAnyIPv4() const;
  // Writes ::ffff:a.b.c.d for an IPv4 address and gives 0; -1 otherwise.
  ZResult toIPv4MappedIPv6(uint8_t out[16]) const;

  // Host-order 224.0.1.0 .. 239.255.255.255 (224.0.0.0/24 excluded).
  static bool isMulticastIPv4(uint32_t networkOrder);
  static bool isIPv4Compatible(const uint8_t bytes[16]);
  static bool isIPv4Mapped(const uint8_t bytes[16]);
  // The last 4 bytes (network order) of a mapped address and 0; -1 otherwise.
  static ZResult mappedIPv4(const uint8_t bytes[16], uint32_t* out);

 protected:
  ZSocketAddress() = default;
  void setIPv4(uint32_t networkOrder);
  void setIPv6(const uint8_t bytes[16]);
  void setLocal(const ZString* path);
  void setNone();

  ZSocketFamily m_kind = kZSocketFamilyNone;
  uint32_t m_ipv4 = 0;
  uint8_t m_ipv6[16] = {};
  ZSmartPtr<ZString> m_path;
  ZSmartPtr<ZObject> m_attachment;
};
