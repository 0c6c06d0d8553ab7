// ZSocketHostResolver over getnameinfo, asking for a name (NI_NAMEREQD).
//
// Threading: as ZSocketHostResolver.
#pragma once

#include "net/ZSocketHostResolver.h"

class ZSocketHostResolverPosix : public ZSocketHostResolver {
  Z_DECLARE_CLASS(ZSocketHostResolverPosix, ZSocketHostResolver)

 public:
  static void create(ZSmartPtr<ZSocketHostResolverPosix>& out, ZSocketAddress* address);

  void hostNameForAddress(ZSmartPtr<ZString>& out, const ZSocketAddress* address) override;

 private:
  explicit ZSocketHostResolverPosix(ZSocketAddress* address) : ZSocketHostResolver(address) {}
};
