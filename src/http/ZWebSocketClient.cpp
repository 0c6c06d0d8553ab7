/*
 * Finds a registered implementation through the shared class registry, so callers never name a
 * concrete class; without a registry the result is null.
 */
#include "http/ZWebSocketClient.h"

#include "foundation/ZClassFactory.h"

Z_CLASS_NAME_DEF(ZWebSocketClient);

void ZWebSocketClient::create(ZSmartPtr<ZWebSocketClient>& out) {
  out = nullptr;
  ZSmartPtr<ZClassFactory> registry;
  ZClassFactory::sharedInstance(registry);
  if (!registry) return;
  ZSmartPtr<ZObject> object;
  registry->createImplementation(object, ZClassFactory::kCompareAddress, kClassName, 0);
  out = zCast<ZWebSocketClient>(object.get());
}
