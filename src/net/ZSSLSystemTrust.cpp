/*
 * Obtains the platform's trust evaluator through the shared class registry, so this code names no
 * concrete class.
 */
#include "net/ZSSLSystemTrust.h"

#include "foundation/ZClassFactory.h"

Z_CLASS_NAME_DEF(ZSSLSystemTrust);

void ZSSLSystemTrust::create(ZSmartPtr<ZSSLSystemTrust>& out) {
  ZSmartPtr<ZClassFactory> registry;
  ZClassFactory::sharedInstance(registry);
  ZSmartPtr<ZObject> object;
  if (registry)
    registry->createImplementation(object, ZClassFactory::kCompareAddress, kClassName, 0);
  // Replaces whatever out held before.
  out = object.cast<ZSSLSystemTrust>();
}
