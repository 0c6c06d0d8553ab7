// ZARPQuery over the kernel's neighbour table (an rtnetlink dump of the
// calling thread's network namespace).
//
// Threading: as ZARPQuery.
#pragma once

#include "net/ZARPQuery.h"

class ZARPQueryApple : public ZObject, public ZARPQuery {
  Z_DECLARE_CLASS_WITH_INTERFACES(ZARPQueryApple, ZObject, ZARPQuery)

 public:
  static ZObject* createInstance();

  ZResult lookup(const ZSocketAddress* address, ZSmartPtr<ZData>& out) override;
};
