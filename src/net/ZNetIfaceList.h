// The machine's network interfaces with their addresses and link state,
// each described by a dictionary ("name", "friendlyName", "orderIndex",
// "address", "addresses", "netmask", "bcast", "address_v6", "ether",
// "isLinkActive", "up", "loopback"), and every local address of the active
// interfaces. An interface is active when its link is active and it has an
// IPv4 or IPv6 address. ZNetIfaceListMacOSX is the implementation the class
// registry knows under "ZNetIfaceList".
//
// Threading: any thread; every call reads the system afresh.
#pragma once

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"

class ZMutableArray;
class ZMutableDictionary;
class ZSocketAddress;
class ZString;

class ZNetIfaceList : public ZObject {
  Z_DECLARE_CLASS(ZNetIfaceList, ZObject)

 public:
  // A new instance of the first registered implementation, or null.
  static void create(ZSmartPtr<ZNetIfaceList>& out);

  // Name -> interface record, of every or of the active interfaces.
  void allInterfacesByName(ZSmartPtr<ZMutableDictionary>& out);
  void activeInterfacesByName(ZSmartPtr<ZMutableDictionary>& out);
  // The interface records in enumeration order.
  virtual void interfaces(ZSmartPtr<ZMutableArray>& out, bool all) = 0;
  // The active interface with the smallest "orderIndex" (below 9999), or
  // null.
  void primaryInterfaceName(ZSmartPtr<ZString>& out);
  // The gateway of the first default route: 0, or -1 (always here).
  virtual ZResult defaultGateway(ZSmartPtr<ZSocketAddress>& out);
  // Every address of every active interface, interface by interface.
  void allAddresses(ZSmartPtr<ZMutableArray>& out);

  // Whether a record counts as active.
  static bool isActive(const ZMutableDictionary* record);

 protected:
  ZNetIfaceList() = default;
};
