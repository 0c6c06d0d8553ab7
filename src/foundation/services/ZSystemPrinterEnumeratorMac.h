// The printer list over CUPS: every destination that is a plain queue (not
// a saved instance of one), as the CUPS client library reports it from the
// server it is configured for.
//
// Threading: stateless; any thread.
#pragma once

#include "foundation/services/ZSystemPrinterEnumerator.h"

class ZSystemPrinterEnumeratorMac : public ZSystemPrinterEnumerator {
  Z_DECLARE_CLASS(ZSystemPrinterEnumeratorMac, ZSystemPrinterEnumerator)

 public:
  static ZObject* createInstance();

  void printers(ZSmartPtr<ZMutableArray>& out) override;
};
