/*
 * Obtains the TLS implementation through the shared class registry, keeping callers independent of
 * the concrete class.
 */
#include "net/ZSSLStream.h"

#include "foundation/ZClassFactory.h"

Z_CLASS_NAME_DEF(ZSSLStream);

void ZSSLStream::create(ZSmartPtr<ZSSLStream>& out) {
  ZSmartPtr<ZClassFactory> registry;
  ZClassFactory::sharedInstance(registry);
  ZSmartPtr<ZObject> object;
  // Without a registry, object stays null.
  if (registry)
    registry->createImplementation(object, ZClassFactory::kCompareAddress, kClassName, 0);
  out = object.cast<ZSSLStream>();
}
