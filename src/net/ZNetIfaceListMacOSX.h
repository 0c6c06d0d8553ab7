// ZNetIfaceList over getifaddrs, with the link state and display names of
// the system configuration (an rtnetlink link dump here) and the default
// gateway from the routing table.
//
// Threading: as ZNetIfaceList.
#pragma once

#include "net/ZNetIfaceList.h"

class ZNetIfaceListMacOSX : public ZNetIfaceList {
  Z_DECLARE_CLASS(ZNetIfaceListMacOSX, ZNetIfaceList)

 public:
  static ZObject* createInstance();

  void interfaces(ZSmartPtr<ZMutableArray>& out, bool all) override;
  ZResult defaultGateway(ZSmartPtr<ZSocketAddress>& out) override;

 private:
  ZNetIfaceListMacOSX() = default;
};
