/*
 * Asks the class registry for an implementation by interface name; with no registry or no match,
 * out becomes null.
 */
#include "net/ZARPQuery.h"

#include "foundation/ZClassFactory.h"

Z_CLASS_NAME_DEF(ZARPQuery);

void ZARPQuery::create(ZSmartPtr<ZARPQuery>& out) {
  ZSmartPtr<ZClassFactory> registry;
  ZClassFactory::sharedInstance(registry);
  ZSmartPtr<ZObject> object;
  if (registry)
    registry->createImplementation(object, ZClassFactory::kCompareAddress, kClassName, 0);
  out = object.cast<ZARPQuery>();
}
