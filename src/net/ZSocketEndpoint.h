// An address with a port: what sockets bind, connect, send to and report.
// Local endpoints carry port -1. Converts to and from the system's
// socket-address forms (through its address) and to "ip:" and "unix:" URLs.
//
// Threading: immutable after construction except through
// setFromSocketAddress() and setPort(), which only the single owner calls
// (a socket updating its sender endpoint). Shared read-only between threads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"
#include "net/ZSocketAddress.h"

class ZData;
class ZString;
class ZURL;

class ZSocketEndpoint : public ZObject {
  Z_DECLARE_CLASS(ZSocketEndpoint, ZObject)

 public:
  ~ZSocketEndpoint() override;

  // Each factory gives a new endpoint, or null.
  static void create(ZSmartPtr<ZSocketEndpoint>& out, ZSocketAddress* address, int64_t port);
  // Address and port from a system form; null for any family but the three.
  static void fromSocketAddress(ZSmartPtr<ZSocketEndpoint>& out, const void* bytes,
                                size_t length);
  static void fromSocketAddressData(ZSmartPtr<ZSocketEndpoint>& out, const ZData* data);
  static void ipv4(ZSmartPtr<ZSocketEndpoint>& out, uint32_t networkOrder, int64_t port);
  static void ipv6(ZSmartPtr<ZSocketEndpoint>& out, const uint8_t bytes[16], int64_t port);
  // Null when the text is no numeric address.
  static void createFromString(ZSmartPtr<ZSocketEndpoint>& out, const ZString* text,
                               int64_t port);
  static void createFromCString(ZSmartPtr<ZSocketEndpoint>& out, const char* text,
                                int64_t port);
  static void local(ZSmartPtr<ZSocketEndpoint>& out, const ZString* path);
  // "ip://address:port" (numeric host; port 0 when absent) or
  // "unix://" + path; anything else gives null.
  static void fromURL(ZSmartPtr<ZSocketEndpoint>& out, const ZURL* url);

  // Equal addresses and ports.
  bool isEqual(const ZObject* other) const override;
  uint64_t hash() const override;
  // The address text, then ":" and the port unless local.
  void description(ZSmartPtr<ZString>& out) const override;
  void copy(ZSmartPtr<ZObject>& out) const override;
  // By address, then the smaller port first.
  virtual int compare(const ZSocketEndpoint* other) const;

  ZSocketAddress* address() const { return m_address.get(); }
  int64_t port() const { return m_port; }
  void setPort(int64_t port) { m_port = port; }
  // Updates the address in place and takes the port from the form.
  ZResult setFromSocketAddress(const void* bytes, size_t length);
  void socketAddressData(ZSmartPtr<ZData>& out) const;
  ZResult getSocketAddress(void* buffer, size_t capacity, size_t* outLength) const;
  // "unix" with the path, or "ip" with the address text and port; null for
  // an address of kind none.
  void toURL(ZSmartPtr<ZURL>& out) const;

 private:
  ZSocketEndpoint(ZSocketAddress* address, int64_t port);

  ZSmartPtr<ZSocketAddress> m_address;
  int64_t m_port;
};
