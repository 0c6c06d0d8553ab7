/*
 * Converts between an address held by kind (IPv4, IPv6 or local path) and the byte layout that
 * socket calls use. setFromSocketAddress() reads the family and picks the layout from it;
 * getSocketAddress() goes the other way by m_kind, building the structure in a local before
 * copying it, so a failed call leaves the caller's buffer untouched. The port is not kept here: it
 * leaves through a pointer and comes in as an argument. socketAddressData() gives the bytes of
 * getSocketAddress() as a data object.
 */
#include "net/ZSocketAddressPosix.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstddef>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

#include "foundation/ZData.h"
#include "foundation/ZLog.h"
#include "foundation/ZString.h"

Z_CLASS_NAME_DEF(ZSocketAddressPosix);

namespace {
const char kTag[] = "ZSocketAddressPosix";
constexpr size_t kPathOffset = offsetof(sockaddr_un, sun_path);
// One byte of the path field stays for the terminating zero.
constexpr size_t kMaxPathBytes = sizeof(sockaddr_un::sun_path) - 1;
}  // namespace

void ZSocketAddressPosix::create(ZSmartPtr<ZSocketAddressPosix>& out) {
  out = new ZSocketAddressPosix;
}

ZResult ZSocketAddressPosix::setFromSocketAddress(const void* bytes, size_t length,
                                                  int64_t* port) {
  if (!bytes || length < sizeof(sa_family_t)) return kZResultFail;
  sa_family_t family;
  // Copied rather than read through a cast, since the caller's bytes may not be aligned for a
  // socket structure.
  std::memcpy(&family, bytes, sizeof family);
  const auto* raw = static_cast<const uint8_t*>(bytes);

  if (family == AF_UNIX) {
    // The path ends at its first zero byte or at the end of the form;
    // unnamed and abstract sockets read as the empty path.
    size_t pathLength = 0;
    if (length > kPathOffset) {
      // Bounded by both the form and the field, as the path may lack a zero. With the path at
      // offset 2, a form of 7 bytes holding "/tmp" and its zero leaves 5 available and gives
      // length 4.
      size_t available = std::min(length - kPathOffset, sizeof(sockaddr_un::sun_path));
      const void* zero = std::memchr(raw + kPathOffset, 0, available);
      pathLength = zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) -
                                              (raw + kPathOffset))
                        : available;
    }
    ZSmartPtr<ZString> path;
    ZString::stringWithBytes(path, raw + kPathOffset, pathLength, kZStringEncodingUTF8);
    if (!path) ZString::stringWithUTF8String(path, "");
    setLocal(path);
    return kZResultOK;
  }
  // A form that stops before the scope is accepted; the bytes it lacks stay zero in the local
  // copy.
  if (family == AF_INET6 && length >= offsetof(sockaddr_in6, sin6_scope_id)) {
    sockaddr_in6 form{};
    std::memcpy(&form, bytes, std::min(length, sizeof form));
    setIPv6(form.sin6_addr.s6_addr);
    if (port) *port = ntohs(form.sin6_port);
    return kZResultOK;
  }
  if (family == AF_INET && length >= offsetof(sockaddr_in, sin_zero)) {
    sockaddr_in form{};
    std::memcpy(&form, bytes, std::min(length, sizeof form));
    setIPv4(form.sin_addr.s_addr);
    if (port) *port = ntohs(form.sin_port);
    return kZResultOK;
  }
  zLog(kTag, this, 1, "unknown address family");
  // A known family whose form is too short also ends here. The old address is dropped, whereas the
  // check at the top fails without touching it.
  setNone();
  return kZResultFail;
}

ZResult ZSocketAddressPosix::getSocketAddress(int64_t port, void* buffer, size_t capacity,
                                              size_t* outLength) const {
  if (outLength) *outLength = 0;
  switch (m_kind) {
    case kZSocketFamilyIPv4: {
      // Room is checked before the port, so a call wrong in both gives the overflow result.
      if (capacity < sizeof(sockaddr_in) || !buffer) return kZResultOverflow;
      if (port < 0 || port > 65535) return kZResultFail;
      sockaddr_in form{};
      form.sin_family = AF_INET;
      form.sin_port = htons(static_cast<uint16_t>(port));
      form.sin_addr.s_addr = m_ipv4;
      std::memcpy(buffer, &form, sizeof form);
      if (outLength) *outLength = sizeof form;
      return kZResultOK;
    }
    case kZSocketFamilyIPv6: {
      if (capacity < sizeof(sockaddr_in6) || !buffer) return kZResultOverflow;
      if (port < 0 || port > 65535) return kZResultFail;
      sockaddr_in6 form{};
      form.sin6_family = AF_INET6;
      form.sin6_port = htons(static_cast<uint16_t>(port));
      std::memcpy(form.sin6_addr.s6_addr, m_ipv6, sizeof m_ipv6);
      std::memcpy(buffer, &form, sizeof form);
      if (outLength) *outLength = sizeof form;
      return kZResultOK;
    }
    case kZSocketFamilyLocal: {
      const char* path = m_path ? m_path->UTF8String() : "";
      size_t pathLength = std::strlen(path);
      if (pathLength > kMaxPathBytes) {
        zLog(kTag, this, 1, "local path of %zu bytes does not fit", pathLength);
        return kZResultOverflow;
      }
      if (capacity < sizeof(sockaddr_un) || !buffer) return kZResultOverflow;
      sockaddr_un form{};
      form.sun_family = AF_UNIX;
      std::memcpy(form.sun_path, path, pathLength);
      std::memcpy(buffer, &form, sizeof form);
      // Counts the path and its zero, not the whole structure: "/tmp/s" at offset 2 gives 2 + 6 +
      // 1 = 9. The zero comes from the cleared form. The copy is still full size, hence the
      // capacity check above.
      if (outLength) *outLength = kPathOffset + pathLength + 1;
      return kZResultOK;
    }
    default:
      return kZResultFail;
  }
}

void ZSocketAddressPosix::socketAddressData(ZSmartPtr<ZData>& out, int64_t port) const {
  // Cleared first, so that a failure below leaves null and not an earlier value.
  out = nullptr;
  sockaddr_storage storage{};
  sockaddr_un local{};
  void* buffer = m_kind == kZSocketFamilyLocal ? static_cast<void*>(&local)
                                               : static_cast<void*>(&storage);
  size_t capacity = m_kind == kZSocketFamilyLocal ? sizeof local : sizeof storage;
  size_t length = 0;
  if (getSocketAddress(port, buffer, capacity, &length).failed()) return;
  ZData::dataWithBytes(out, buffer, length);
}
