/*
 * Gets a new verifier from the class registry, and supplies a base verify() that passes nothing.
 */
#include "http/ZCSVerifier.h"

#include "foundation/ZClassFactory.h"
#include "foundation/ZString.h"

Z_CLASS_NAME_DEF(ZCSVerifier);

void ZCSVerifier::create(ZSmartPtr<ZCSVerifier>& out) {
  // Cleared first, so a missing registry leaves null rather than the caller's earlier object.
  out = nullptr;
  ZSmartPtr<ZClassFactory> registry;
  ZClassFactory::sharedInstance(registry);
  if (!registry) return;
  ZSmartPtr<ZObject> object;
  registry->createImplementation(object, ZClassFactory::kCompareAddress, kClassName, 0);
  out = zCast<ZCSVerifier>(object.get());
}

void ZCSVerifier::verify(ZSmartPtr<ZString>& out, const ZString*, const ZString*,
                         const ZString*) {
  out = nullptr;
}
