// Finds the hardware (MAC) address of an IPv4 neighbour in the system's
// ARP table, so that it can be kept for a later wake-up. ZARPQueryApple is
// the implementation the class registry knows under "ZARPQuery".
//
// Threading: lookup() may be called from any thread.
#pragma once

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"

class ZData;
class ZSocketAddress;

class ZARPQuery : public MObject {
  Z_DECLARE_INTERFACE(ZARPQuery)

 public:
  // A new instance of the first registered implementation, or null.
  static void create(ZSmartPtr<ZARPQuery>& out);

  // 0 with a new 6-byte address in out; -1 when the address is not IPv4,
  // has no complete entry, or the table cannot be read.
  virtual ZResult lookup(const ZSocketAddress* address, ZSmartPtr<ZData>& out) = 0;
};
