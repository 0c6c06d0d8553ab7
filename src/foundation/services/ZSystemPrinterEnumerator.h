// The service that lists the local print queues; its implementation is
// registered under this class's name and found through the class registry.
//
// Threading: an enumerator holds no state; any thread may ask it.
#pragma once

#include "foundation/ZObject.h"

class ZMutableArray;

class ZSystemPrinterEnumerator : public ZObject {
  Z_DECLARE_CLASS(ZSystemPrinterEnumerator, ZObject)

 public:
  // A new array of ZSystemPrinterInfo, one per queue (saved instances of a
  // queue are not listed), in the print system's order; empty when there
  // are none or the print system cannot be reached.
  virtual void printers(ZSmartPtr<ZMutableArray>& out) = 0;
};
