// ZSocketAddressResolver over getaddrinfo: every IPv6 and IPv4 address of
// the name, in the system's order (which carries its family preference),
// without de-duplication. A bracketed IPv6 literal ("[::1]") is looked up
// without its brackets.
//
// A cancelled resolver (or a cancelled calling thread) stops waiting for
// the system's look-up, which then ends by itself.
//
// Threading: as ZSocketAddressResolver; resolveFirst() runs on the caller.
#pragma once

#include "net/ZSocketAddressResolver.h"

class ZSocketAddress;

class ZSocketAddressResolverPosix : public ZSocketAddressResolver {
  Z_DECLARE_CLASS(ZSocketAddressResolverPosix, ZSocketAddressResolver)

 public:
  static void create(ZSmartPtr<ZSocketAddressResolverPosix>& out);

  void resolve(ZSmartPtr<ZArray>& out, const ZString* host) override;
  // The first IPv6 or IPv4 address of the name, or null; no thread.
  static void resolveFirst(ZSmartPtr<ZSocketAddress>& out, const ZString* host);

 private:
  ZSocketAddressResolverPosix() = default;
};
