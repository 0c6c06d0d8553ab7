/*
 * Creates open panels through the class registry, so callers need not name a concrete class.
 */
#include "foundation/services/ZOpenPanel.h"
#include "foundation/ZThread.h"

#include "foundation/ZClassFactory.h"

Z_CLASS_NAME_DEF(ZOpenPanel);

void ZOpenPanel::create(ZSmartPtr<ZOpenPanel>& out) {
  ZAssertMainThread();
  out = nullptr;
  ZSmartPtr<ZClassFactory> registry;
  ZClassFactory::sharedInstance(registry);
  // out is already null here, so the caller gets no panel.
  if (!registry) return;
  ZSmartPtr<ZObject> object;
  registry->createImplementation(object, ZClassFactory::kCompareAddress, kClassName, 0);
  out = zCast<ZOpenPanel>(object.get());
}
