#include "net/ZSocketAddressResolverPosix.h"

#include <netdb.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>

#include "foundation/ZArray.h"
#include "foundation/ZLog.h"
#include "foundation/ZString.h"
#include "net/ZSocketAddress.h"

Z_CLASS_NAME_DEF(ZSocketAddressResolverPosix);

namespace {

const char kTag[] = "ZSocketAddressResolver";

// The list of the system resolver for the name, or null after logging why.
addrinfo* lookUp(const std::string& host) {
  addrinfo hints{};
  hints.ai_flags = AI_ADDRCONFIG;
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  int error = getaddrinfo(host.c_str(), nullptr, &hints, &list);
  if (error != 0) {
    zLog(kTag, nullptr, 3, "getaddrinfo %s error: %s", host.c_str(), gai_strerror(error));
    return nullptr;
  }
  return list;
}

// The entry as an address, or null for a family other than the two.
void addressOf(ZSmartPtr<ZSocketAddress>& out, const addrinfo* entry) {
  out = nullptr;
  if (entry->ai_family == AF_INET6 && entry->ai_addrlen >= sizeof(sockaddr_in6)) {
    const auto* form = reinterpret_cast<const sockaddr_in6*>(entry->ai_addr);
    ZSocketAddress::ipv6(out, form->sin6_addr.s6_addr);
  } else if (entry->ai_family == AF_INET && entry->ai_addrlen >= sizeof(sockaddr_in)) {
    const auto* form = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
    ZSocketAddress::ipv4(out, form->sin_addr.s_addr);
  }
}

}  // namespace

void ZSocketAddressResolverPosix::create(ZSmartPtr<ZSocketAddressResolverPosix>& out) {
  out = new ZSocketAddressResolverPosix;
}

void ZSocketAddressResolverPosix::resolve(ZSmartPtr<ZArray>& out, const ZString* host) {
  out = nullptr;
  if (!host || host->length() == 0) return;
  const std::string text = ZSocketAddress::withoutBrackets(host->stdString());
  addrinfo* list = lookUp(text);
  if (!list) return;
  ZSmartPtr<ZMutableArray> addresses;
  ZMutableArray::create(addresses);
  for (const addrinfo* entry = list; entry; entry = entry->ai_next) {
    ZSmartPtr<ZSocketAddress> address;
    addressOf(address, entry);
    if (address) addresses->addObject(address);
  }
  freeaddrinfo(list);
  if (addresses->count() > 0) out = addresses.get();
}

void ZSocketAddressResolverPosix::resolveFirst(ZSmartPtr<ZSocketAddress>& out,
                                               const ZString* host) {
  out = nullptr;
  if (!host || host->length() == 0) return;
  addrinfo* list = lookUp(host->UTF8String());
  if (!list) return;
  for (const addrinfo* entry = list; entry && !out; entry = entry->ai_next) addressOf(out, entry);
  freeaddrinfo(list);
}
