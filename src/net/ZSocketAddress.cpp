/*
 * Holds an address without its port and converts it between numeric text, raw bytes and printed
 * form. One kind field says which of the value fields counts, and the setters keep the unused ones
 * cleared. The factories create a ZSocketAddressPosix, fill it through a setter or a system
 * structure, and return it through the base type. IPv4 values stay in network byte order
 * throughout and are turned to host order only for ordering and range tests. Comparison, hashing
 * and printing all branch on the kind first.
 */
#include "net/ZSocketAddress.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/ZData.h"
#include "foundation/ZString.h"
#include "net/ZSocketAddressPosix.h"

Z_CLASS_NAME_DEF(ZSocketAddress);

ZSocketAddress::~ZSocketAddress() = default;

void ZSocketAddress::setIPv4(uint32_t networkOrder) {
  // Every setter writes the kind and resets the values of the other kinds, so an address that is
  // filled again keeps nothing from its former kind.
  m_kind = kZSocketFamilyIPv4;
  m_ipv4 = networkOrder;
  std::memset(m_ipv6, 0, sizeof m_ipv6);
  m_path = nullptr;
}

void ZSocketAddress::setIPv6(const uint8_t bytes[16]) {
  m_kind = kZSocketFamilyIPv6;
  m_ipv4 = 0;
  std::memcpy(m_ipv6, bytes, sizeof m_ipv6);
  m_path = nullptr;
}

void ZSocketAddress::setLocal(const ZString* path) {
  m_kind = kZSocketFamilyLocal;
  m_ipv4 = 0;
  std::memset(m_ipv6, 0, sizeof m_ipv6);
  // The cast only lets the smart pointer hold the string. The text is shared, not copied, so it
  // must not change while an address uses it.
  m_path = const_cast<ZString*>(path);
}

void ZSocketAddress::setNone() {
  m_kind = kZSocketFamilyNone;
  m_ipv4 = 0;
  std::memset(m_ipv6, 0, sizeof m_ipv6);
  m_path = nullptr;
}

void ZSocketAddress::ipv4(ZSmartPtr<ZSocketAddress>& out, uint32_t networkOrder) {
  ZSmartPtr<ZSocketAddressPosix> address = new ZSocketAddressPosix;
  address->setIPv4(networkOrder);
  out = address.get();
}

void ZSocketAddress::ipv6(ZSmartPtr<ZSocketAddress>& out, const uint8_t bytes[16]) {
  // The null check belongs here because setIPv6() copies 16 bytes without looking.
  if (!bytes) {
    out = nullptr;
    return;
  }
  ZSmartPtr<ZSocketAddressPosix> address = new ZSocketAddressPosix;
  address->setIPv6(bytes);
  out = address.get();
}

std::string ZSocketAddress::withoutBrackets(const std::string& host) {
  // The size test leaves "[]" as it is, since nothing would remain inside. For "[::1]", 5
  // characters long, substr(1, 3) gives "::1".
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    return host.substr(1, host.size() - 2);
  return host;
}

void ZSocketAddress::fromCString(ZSmartPtr<ZSocketAddress>& out, const char* text) {
  out = nullptr;
  if (!text) return;
  in_addr v4{};
  if (inet_pton(AF_INET, text, &v4) == 1) {
    ipv4(out, v4.s_addr);
    return;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, text, &v6) == 1) ipv6(out, v6.s6_addr);
}

void ZSocketAddress::fromString(ZSmartPtr<ZSocketAddress>& out, const ZString* text) {
  out = nullptr;
  if (!text) return;
  fromCString(out, text->UTF8String());
}

void ZSocketAddress::fromSocketAddress(ZSmartPtr<ZSocketAddress>& out, const void* bytes,
                                       size_t length, int64_t* port) {
  ZSmartPtr<ZSocketAddressPosix> address = new ZSocketAddressPosix;
  // The address is handed out only after the conversion succeeds, so callers never see one left
  // half filled by a bad structure.
  if (address->setFromSocketAddress(bytes, length, port).failed()) {
    out = nullptr;
    return;
  }
  out = address.get();
}

void ZSocketAddress::fromSocketAddressData(ZSmartPtr<ZSocketAddress>& out, const ZData* data,
                                           int64_t* port) {
  if (!data) {
    out = nullptr;
    return;
  }
  fromSocketAddress(out, data->bytes(), data->length(), port);
}

void ZSocketAddress::local(ZSmartPtr<ZSocketAddress>& out, const ZString* path) {
  ZSmartPtr<ZSocketAddressPosix> address = new ZSocketAddressPosix;
  ZSmartPtr<ZString> held = const_cast<ZString*>(path);
  // A null path is replaced by a string object, so a local address made here has a path to compare
  // and print.
  if (!held) ZString::stringWithUTF8String(held, "");
  address->setLocal(held);
  out = address.get();
}

void ZSocketAddress::anyIPv4(ZSmartPtr<ZSocketAddress>& out) { ipv4(out, htonl(INADDR_ANY)); }

void ZSocketAddress::loopbackIPv4(ZSmartPtr<ZSocketAddress>& out) {
  fromCString(out, "127.0.0.1");
}

void ZSocketAddress::anyIPv6(ZSmartPtr<ZSocketAddress>& out) { ipv6(out, in6addr_any.s6_addr); }

void ZSocketAddress::loopbackIPv6(ZSmartPtr<ZSocketAddress>& out) {
  ipv6(out, in6addr_loopback.s6_addr);
}

bool ZSocketAddress::isEqual(const ZObject* other) const {
  const auto* address = zCast<ZSocketAddress>(other);
  if (!address || address->m_kind != m_kind) return false;
  switch (m_kind) {
    case kZSocketFamilyIPv4:
      // Both sides are in network order, so the raw values can be compared without conversion.
      return m_ipv4 == address->m_ipv4;
    case kZSocketFamilyIPv6:
      return std::memcmp(m_ipv6, address->m_ipv6, sizeof m_ipv6) == 0;
    case kZSocketFamilyLocal:
      return ZString::equalStrings(m_path, address->m_path);
    default:
      return false;
  }
}

uint64_t ZSocketAddress::hash() const {
  if (m_kind == kZSocketFamilyIPv4) return m_ipv4;
  if (m_kind == kZSocketFamilyIPv6) {
    uint64_t value;
    // Only the first 8 bytes are used, so 2001:db8::1 and 2001:db8::2 share a hash and isEqual()
    // has to separate them. Copying avoids an unaligned read. The number depends on the machine's
    // byte order and suits in-memory tables only.
    std::memcpy(&value, m_ipv6, sizeof value);
    return value;
  }
  // Local paths all hash to 0, which still agrees with isEqual() but puts them in a single bucket.
  return 0;
}

void ZSocketAddress::description(ZSmartPtr<ZString>& out) const {
  ZSmartPtr<ZString> text;
  addressText(text);
  std::string line = "<sa: ";
  // Kind none has no text, so the result is then "<sa: >".
  if (text) line += text->UTF8String();
  line += ">";
  ZString::stringWithUTF8String(out, line.c_str());
}

void ZSocketAddress::copy(ZSmartPtr<ZObject>& out) const {
  ZSmartPtr<ZSocketAddressPosix> address = new ZSocketAddressPosix;
  switch (m_kind) {
    case kZSocketFamilyIPv4:
      address->setIPv4(m_ipv4);
      break;
    case kZSocketFamilyIPv6:
      address->setIPv6(m_ipv6);
      break;
    case kZSocketFamilyLocal:
      address->setLocal(m_path);
      break;
    // Kind none needs no setter, as a new address already starts with that kind.
    default:
      break;
  }
  out = address.get();
}

uint32_t ZSocketAddress::ipv4Address() const {
  return m_kind == kZSocketFamilyIPv4 ? m_ipv4 : 0;
}

uint32_t ZSocketAddress::ipv4AddressHostOrder() const { return ntohl(ipv4Address()); }

void ZSocketAddress::addressText(ZSmartPtr<ZString>& out) const {
  out = nullptr;
  switch (m_kind) {
    case kZSocketFamilyIPv4: {
      // Network order puts the first octet at the lowest address, so reading bytes in memory order
      // prints correctly on any machine.
      const auto* b = reinterpret_cast<const uint8_t*>(&m_ipv4);
      ZString::stringWithCFormat(out, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
      return;
    }
    case kZSocketFamilyLocal:
      out = m_path;
      return;
    case kZSocketFamilyIPv6:
      break;
    default:
      return;
  }

  uint16_t groups[8];
  bool allZero = true;
  for (int i = 0; i < 8; ++i) {
    // Joins two bytes with the high one first: 0x20 and 0x01 become 0x2001.
    groups[i] = static_cast<uint16_t>(m_ipv6[2 * i] << 8 | m_ipv6[2 * i + 1]);
    if (groups[i] != 0) allZero = false;
  }
  // Handled apart because the search below ignores a run that reaches the last group, and would
  // print all eight groups here.
  if (allZero) {
    ZString::stringWithUTF8String(out, "::");
    return;
  }
  // The first longest run of zero groups that a nonzero group follows; a
  // run reaching the last group is never shortened.
  int bestStart = -1;
  int bestLength = 0;
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int end = i;
    while (end < 8 && groups[end] == 0) ++end;
    // The strict comparison keeps the earlier of two equal runs. For 2001:db8:0:0:1:0:0:1 the runs
    // start at groups 2 and 5, both 2 long, so the first wins and the text is
    // "2001:0db8::0001:0000:0000:0001". A single zero group is shortened too.
    if (end < 8 && end - i > bestLength) {
      bestStart = i;
      bestLength = end - i;
    }
    i = end;
  }

  auto appendGroups = [&](std::string& text, int from, int to) {
    char piece[8];
    for (int i = from; i < to; ++i) {
      std::snprintf(piece, sizeof piece, "%02x%02x", m_ipv6[2 * i], m_ipv6[2 * i + 1]);
      // The colon goes only between groups of one call, so the "::" placed between two calls does
      // not gain a third.
      if (i > from) text += ':';
      text += piece;
    }
  };
  std::string text;
  if (bestStart < 0) {
    appendGroups(text, 0, 8);
  } else {
    // For ::1 the run starts at 0 and is 7 long: this call adds nothing, and the last one adds
    // group 7, giving "::0001".
    appendGroups(text, 0, bestStart);
    text += "::";
    appendGroups(text, bestStart + bestLength, 8);
  }
  ZString::stringWithUTF8String(out, text.c_str());
}

int ZSocketAddress::compare(const ZSocketAddress* other) const {
  if (!other) return 1;
  if (m_kind != other->m_kind) return m_kind < other->m_kind ? -1 : 1;
  switch (m_kind) {
    case kZSocketFamilyIPv4: {
      uint32_t a = ipv4AddressHostOrder();
      uint32_t b = other->ipv4AddressHostOrder();
      return a < b ? -1 : (a > b ? 1 : 0);
    }
    case kZSocketFamilyIPv6: {
      // The bytes are stored high first, so a bytewise comparison is also the numeric order.
      int c = std::memcmp(m_ipv6, other->m_ipv6, sizeof m_ipv6);
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    case kZSocketFamilyLocal: {
      int c = ZString::compareStrings(m_path, other->m_path);
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    default:
      // Two addresses of kind none tie here although isEqual() calls them different.
      return 0;
  }
}

bool ZSocketAddress::isLoopback() const {
  if (m_kind == kZSocketFamilyIPv4) return ipv4AddressHostOrder() == INADDR_LOOPBACK;
  if (m_kind == kZSocketFamilyIPv6)
    return std::memcmp(m_ipv6, in6addr_loopback.s6_addr, sizeof m_ipv6) == 0;
  return false;
}

bool ZSocketAddress::isPrivate() const {
  if (m_kind == kZSocketFamilyIPv4) {
    uint32_t a = ipv4AddressHostOrder();
    return (a & 0xff000000u) == 0x0a000000u || (a & 0xfff00000u) == 0xac100000u ||
           (a & 0xffff0000u) == 0xc0a80000u;
  }
  if (m_kind == kZSocketFamilyIPv6) return m_ipv6[0] == 0xfd;
  return false;
}

bool ZSocketAddress::isAnyIPv4() const { return m_kind == kZSocketFamilyIPv4 && m_ipv4 == 0; }

ZResult ZSocketAddress::toIPv4MappedIPv6(uint8_t out[16]) const {
  if (m_kind != kZSocketFamilyIPv4 || !out) return kZResultFail;
  std::memset(out, 0, 10);
  out[10] = 0xff;
  out[11] = 0xff;
  std::memcpy(out + 12, &m_ipv4, 4);
  return kZResultOK;
}

bool ZSocketAddress::isMulticastIPv4(uint32_t networkOrder) {
  uint32_t a = ntohl(networkOrder);
  return a >= 0xe0000100u && a <= 0xefffffffu;
}

bool ZSocketAddress::isIPv4Compatible(const uint8_t bytes[16]) {
  static const uint8_t zeros[12] = {};
  // Only the first 12 bytes are tested, so :: and ::1 match as well. Mapped addresses do not,
  // because of their two 0xff bytes.
  return std::memcmp(bytes, zeros, sizeof zeros) == 0;
}

bool ZSocketAddress::isIPv4Mapped(const uint8_t bytes[16]) {
  static const uint8_t zeros[10] = {};
  return std::memcmp(bytes, zeros, sizeof zeros) == 0 && bytes[10] == 0xff && bytes[11] == 0xff;
}

ZResult ZSocketAddress::mappedIPv4(const uint8_t bytes[16], uint32_t* out) {
  if (!isIPv4Mapped(bytes)) return kZResultFail;
  // A null out turns the call into a plain test. Copying bytes works even when the input is not
  // aligned for a 32-bit read.
  if (out) std::memcpy(out, bytes + 12, 4);
  return kZResultOK;
}

// Null for any kind but local, since the other setters clear the path.
void ZSocketAddress::path(ZSmartPtr<ZString>& out) const { out = m_path; }
