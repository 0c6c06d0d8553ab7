/*
 * Finds a proxy's handshake client by instantiating registered candidates one at a time, because
 * acceptsProxy() can only be asked of an instance.
 */
#include "net/ZProxyClient.h"

#include "foundation/ZClassFactory.h"

Z_CLASS_NAME_DEF(ZProxyClient);

void ZProxyClient::createForProxy(ZSmartPtr<ZProxyClient>& out, const ZProxyInfo* proxy) {
  // Cleared first so that the early returns and an exhausted search leave null.
  out = nullptr;
  if (!proxy) return;
  ZSmartPtr<ZClassFactory> registry;
  ZClassFactory::sharedInstance(registry);
  if (!registry) return;
  const uint64_t count = registry->implementationCount(ZClassFactory::kCompareAddress, kClassName);
  for (uint64_t i = 0; i < count; ++i) {
    ZSmartPtr<ZObject> object;
    registry->createImplementation(object, ZClassFactory::kCompareAddress, kClassName, i);
    ZSmartPtr<ZProxyClient> client(zCast<ZProxyClient>(object.get()));
    // A null client only skips this index; the search goes on.
    if (client && client->acceptsProxy(proxy)) {
      out = client;
      return;
    }
  }
}
