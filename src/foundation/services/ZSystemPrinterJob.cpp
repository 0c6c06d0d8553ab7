/*
 * Makes a printer job through the class registry; out ends up null when there is no registry or no
 * implementation to create.
 */
#include "foundation/services/ZSystemPrinterJob.h"

#include "foundation/ZClassFactory.h"

Z_CLASS_NAME_DEF(ZSystemPrinterJob);

void ZSystemPrinterJob::create(ZSmartPtr<ZSystemPrinterJob>& out) {
  ZSmartPtr<ZClassFactory> registry;
  ZClassFactory::sharedInstance(registry);
  ZSmartPtr<ZObject> object;
  if (registry)
    registry->createImplementation(object, ZClassFactory::kCompareAddress, kClassName, 0);
  out = object.cast<ZSystemPrinterJob>();
}
