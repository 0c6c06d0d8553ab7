/*
 * Asks the class factory for an implementation registered under this class's name; without a
 * registry the result is null.
 */
#include "foundation/services/ZRandomStream.h"

#include "foundation/ZClassFactory.h"

Z_CLASS_NAME_DEF(ZRandomStream);

void ZRandomStream::create(ZSmartPtr<ZRandomStream>& out) {
  ZSmartPtr<ZClassFactory> registry;
  ZClassFactory::sharedInstance(registry);
  ZSmartPtr<ZObject> object;
  if (registry) registry->createImplementation(object, ZClassFactory::kCompareAddress, kClassName, 0);
  out = object.cast<ZRandomStream>();
}
