/*
 * Asks the class registry for an implementation under this class's own name; without a registry,
 * the caller's pointer ends up null.
 */
#include "net/ZMultipleHandleWait.h"

#include "foundation/ZClassFactory.h"

Z_CLASS_NAME_DEF(ZMultipleHandleWait);

void ZMultipleHandleWait::create(ZSmartPtr<ZMultipleHandleWait>& out) {
  ZSmartPtr<ZClassFactory> registry;
  ZClassFactory::sharedInstance(registry);
  ZSmartPtr<ZObject> object;
  if (registry)
    registry->createImplementation(object, ZClassFactory::kCompareAddress, kClassName, 0);
  out = object.cast<ZMultipleHandleWait>();
}
