// ZSocketAddress over the system's socket-address structures: sockaddr_in,
// sockaddr_in6 (flow information and scope 0) and sockaddr_un.
//
// Threading: as ZSocketAddress.
#pragma once

#include "net/ZSocketAddress.h"

class ZSocketAddressPosix : public ZSocketAddress {
  Z_DECLARE_CLASS(ZSocketAddressPosix, ZSocketAddress)

 public:
  // An address of kind none.
  static void create(ZSmartPtr<ZSocketAddressPosix>& out);
  ZSocketAddressPosix() = default;

  ZResult setFromSocketAddress(const void* bytes, size_t length, int64_t* port) override;
  void socketAddressData(ZSmartPtr<ZData>& out, int64_t port) const override;
  // A local path longer than the structure holds gives -4 too: a cut path
  // would name another socket.
  ZResult getSocketAddress(int64_t port, void* buffer, size_t capacity,
                           size_t* outLength) const override;

  using ZSocketAddress::setIPv4;
  using ZSocketAddress::setIPv6;
  using ZSocketAddress::setLocal;
};
