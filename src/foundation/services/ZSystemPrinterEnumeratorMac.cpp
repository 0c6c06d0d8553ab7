/*
 * Asks the CUPS library for its destinations and turns each named plain queue into a
 * ZSystemPrinterInfo, keeping their order.
 */
#include "foundation/services/ZSystemPrinterEnumeratorMac.h"

#include "foundation/ZArray.h"
#include "foundation/ZString.h"
#include "foundation/services/ZCupsFunctions.h"
#include "foundation/services/ZSystemPrinterInfo.h"

Z_CLASS_NAME_DEF(ZSystemPrinterEnumeratorMac);

ZObject* ZSystemPrinterEnumeratorMac::createInstance() { return new ZSystemPrinterEnumeratorMac; }

void ZSystemPrinterEnumeratorMac::printers(ZSmartPtr<ZMutableArray>& out) {
  ZMutableArray::create(out);
  // Without the library there are no printers to offer.
  const ZCupsFunctions* cups = zCups();
  if (!cups) return;
  cups_dest_t* dests = nullptr;
  int count = cups->cupsGetDests(&dests);
  for (int i = 0; i < count; ++i) {
    const cups_dest_t& dest = dests[i];
    // An instance is a saved set of options for a queue, so it would list that queue again.
    if (dest.instance || !dest.name) continue;
    ZSmartPtr<ZString> name;
    ZString::stringWithUTF8String(name, dest.name);
    if (!name) continue;
    ZSmartPtr<ZSystemPrinterInfo> info(new ZSystemPrinterInfo(name, dest.is_default != 0));
    out->addObject(info);
  }
  // The caller of cupsGetDests owns the array and frees it with the count it returned.
  cups->cupsFreeDests(count, dests);
}
