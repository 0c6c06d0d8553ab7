/*
 * Pairs a socket address with a port and converts the pair to and from native address bytes, text
 * and URLs. What depends on the address family is left to ZSocketAddress, while this code adds the
 * port and the rule that local (path) addresses carry -1 instead. The factories build an address
 * first and hand it to create, which turns a missing address into a null endpoint, so a failed
 * conversion needs no separate error path.
 */
#include "net/ZSocketEndpoint.h"

#include <string>

#include "foundation/ZData.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"
#include "foundation/ZURL.h"
#include "net/ZSocketAddressPosix.h"

Z_CLASS_NAME_DEF(ZSocketEndpoint);

ZSocketEndpoint::ZSocketEndpoint(ZSocketAddress* address, int64_t port)
    : m_address(address), m_port(port) {}

ZSocketEndpoint::~ZSocketEndpoint() = default;

void ZSocketEndpoint::create(ZSmartPtr<ZSocketEndpoint>& out, ZSocketAddress* address,
                             int64_t port) {
  // The factories rely on this null test: an address that could not be built arrives here as null.
  // The port is stored without a range check.
  out = address ? new ZSocketEndpoint(address, port) : nullptr;
}

void ZSocketEndpoint::fromSocketAddress(ZSmartPtr<ZSocketEndpoint>& out, const void* bytes,
                                        size_t length) {
  int64_t port = -1;
  ZSmartPtr<ZSocketAddress> address;
  ZSocketAddress::fromSocketAddress(address, bytes, length, &port);
  // A local address has no port. Using -1 here, as local does, makes endpoints for the same path
  // equal however they were made, since isEqual and hash include the port.
  create(out, address, address && address->kind() == kZSocketFamilyLocal ? -1 : port);
}

void ZSocketEndpoint::fromSocketAddressData(ZSmartPtr<ZSocketEndpoint>& out, const ZData* data) {
  if (!data) {
    out = nullptr;
    return;
  }
  fromSocketAddress(out, data->bytes(), data->length());
}

// The 32-bit address is expected in network byte order, while the port is an ordinary number.
void ZSocketEndpoint::ipv4(ZSmartPtr<ZSocketEndpoint>& out, uint32_t networkOrder,
                           int64_t port) {
  ZSmartPtr<ZSocketAddress> address;
  ZSocketAddress::ipv4(address, networkOrder);
  create(out, address, port);
}

void ZSocketEndpoint::ipv6(ZSmartPtr<ZSocketEndpoint>& out, const uint8_t bytes[16],
                           int64_t port) {
  ZSmartPtr<ZSocketAddress> address;
  ZSocketAddress::ipv6(address, bytes);
  create(out, address, port);
}

void ZSocketEndpoint::createFromString(ZSmartPtr<ZSocketEndpoint>& out, const ZString* text,
                                       int64_t port) {
  ZSmartPtr<ZSocketAddress> address;
  ZSocketAddress::fromString(address, text);
  create(out, address, port);
}

void ZSocketEndpoint::createFromCString(ZSmartPtr<ZSocketEndpoint>& out, const char* text,
                                        int64_t port) {
  ZSmartPtr<ZSocketAddress> address;
  ZSocketAddress::fromCString(address, text);
  create(out, address, port);
}

void ZSocketEndpoint::local(ZSmartPtr<ZSocketEndpoint>& out, const ZString* path) {
  ZSmartPtr<ZSocketAddress> address;
  ZSocketAddress::local(address, path);
  create(out, address, -1);
}

// Reads back what toURL writes: "unix" takes the path as a local address, "ip" takes host and
// port. Another scheme, or a missing path or host, leaves out null.
void ZSocketEndpoint::fromURL(ZSmartPtr<ZSocketEndpoint>& out, const ZURL* url) {
  out = nullptr;
  if (!url) return;
  ZSmartPtr<ZString> scheme;
  url->scheme(scheme);
  if (!scheme) return;
  if (scheme->compareCString("unix", kZStringEncodingUTF8) == 0) {
    ZSmartPtr<ZString> path;
    url->path(path);
    if (path) local(out, path);
    return;
  }
  if (scheme->compareCString("ip", kZStringEncodingUTF8) != 0) return;
  ZSmartPtr<ZString> host;
  url->host(host);
  if (!host) return;
  // URLs carry IPv6 literals in brackets.
  const std::string text = ZSocketAddress::withoutBrackets(host->stdString());
  ZSmartPtr<ZNumber> port;
  url->port(port);
  // A URL without a port gives port 0, not the -1 kept for local addresses.
  createFromCString(out, text.c_str(), port ? port->longLongValue() : 0);
}

bool ZSocketEndpoint::isEqual(const ZObject* other) const {
  const auto* endpoint = zCast<ZSocketEndpoint>(other);
  if (!endpoint || endpoint->m_port != m_port) return false;
  return ZObject::equalObjects(m_address, endpoint->m_address);
}

// Uses the same two fields as isEqual, so equal endpoints hash alike. Port -1 becomes 64 one bits
// and simply inverts the address hash.
uint64_t ZSocketEndpoint::hash() const {
  return (m_address ? m_address->hash() : 0) ^ static_cast<uint64_t>(m_port);
}

void ZSocketEndpoint::description(ZSmartPtr<ZString>& out) const {
  ZSmartPtr<ZString> text;
  if (m_address) m_address->addressText(text);
  std::string line = text ? text->UTF8String() : "";
  // Local addresses print as the bare path, others as address, colon and port. Without an address
  // just the port part remains, for example ":80".
  if (!m_address || m_address->kind() != kZSocketFamilyLocal) {
    line += ':';
    line += std::to_string(m_port);
  }
  ZString::stringWithUTF8String(out, line.c_str());
}

// The address is copied rather than shared because setFromSocketAddress changes the address object
// in place. The constructor is called directly, as create would give null for an endpoint without
// an address.
void ZSocketEndpoint::copy(ZSmartPtr<ZObject>& out) const {
  ZSmartPtr<ZObject> address;
  if (m_address) m_address->copy(address);
  out = new ZSocketEndpoint(zCast<ZSocketAddress>(address.get()), m_port);
}

// Orders by address, then by port: for one address, port 80 comes before 443. A null argument
// sorts before any endpoint, and an endpoint without an address before one that has it.
int ZSocketEndpoint::compare(const ZSocketEndpoint* other) const {
  if (!other) return 1;
  int c = m_address ? m_address->compare(other->m_address) : (other->m_address ? -1 : 0);
  if (c != 0) return c;
  return m_port < other->m_port ? -1 : (m_port > other->m_port ? 1 : 0);
}

// Changes the existing address object, so whoever shares it sees the new value too. An endpoint
// without an address first gets an empty one to fill.
ZResult ZSocketEndpoint::setFromSocketAddress(const void* bytes, size_t length) {
  if (!m_address) {
    ZSmartPtr<ZSocketAddressPosix> address;
    ZSocketAddressPosix::create(address);
    m_address = address.get();
  }
  int64_t port = -1;
  ZResult result = m_address->setFromSocketAddress(bytes, length, &port);
  // The port is replaced only after success; a failed call leaves the old one.
  if (result.succeeded()) m_port = m_address->kind() == kZSocketFamilyLocal ? -1 : port;
  return result;
}

void ZSocketEndpoint::socketAddressData(ZSmartPtr<ZData>& out) const {
  out = nullptr;
  if (m_address) m_address->socketAddressData(out, m_port);
}

ZResult ZSocketEndpoint::getSocketAddress(void* buffer, size_t capacity,
                                          size_t* outLength) const {
  // Fails before buffer or outLength is touched.
  if (!m_address) return kZResultFail;
  return m_address->getSocketAddress(m_port, buffer, capacity, outLength);
}

void ZSocketEndpoint::toURL(ZSmartPtr<ZURL>& out) const {
  out = nullptr;
  if (!m_address) return;
  ZSmartPtr<ZString> scheme;
  ZSmartPtr<ZString> text;
  // One text serves both forms: the path of a "unix" URL or the host of an "ip" URL.
  m_address->addressText(text);
  switch (m_address->kind()) {
    case kZSocketFamilyLocal: {
      ZString::stringWithUTF8String(scheme, "unix");
      ZSmartPtr<ZString> host;
      ZString::stringWithUTF8String(host, "");
      ZURL::URLWithComponents(out, scheme, host, nullptr, text, nullptr, nullptr, nullptr);
      return;
    }
    case kZSocketFamilyIPv4:
    case kZSocketFamilyIPv6: {
      ZString::stringWithUTF8String(scheme, "ip");
      ZSmartPtr<ZString> host = text;
      // The colons of an IPv6 address would otherwise run into the one before the port. fromURL
      // strips the brackets again.
      if (m_address->kind() == kZSocketFamilyIPv6) {
        std::string bracketed = std::string("[") + text->UTF8String() + "]";
        ZString::stringWithUTF8String(host, bracketed.c_str());
      }
      ZSmartPtr<ZNumber> port;
      ZNumber::numberWithLongLong(port, m_port);
      ZURL::URLWithComponents(out, scheme, host, port, nullptr, nullptr, nullptr, nullptr);
      return;
    }
    // Other address families have no URL form, and out stays null.
    default:
      return;
  }
}
