/*
 * Makes save panels through the class registry, on the main thread only, so that callers need not
 * name the implementation they get.
 */
#include "foundation/services/ZSavePanel.h"
#include "foundation/ZThread.h"

#include "foundation/ZClassFactory.h"

Z_CLASS_NAME_DEF(ZSavePanel);

void ZSavePanel::create(ZSmartPtr<ZSavePanel>& out) {
  ZAssertMainThread();
  out = nullptr;
  ZSmartPtr<ZClassFactory> registry;
  ZClassFactory::sharedInstance(registry);
  if (!registry) return;
  ZSmartPtr<ZObject> object;
  registry->createImplementation(object, ZClassFactory::kCompareAddress, kClassName, 0);
  out = zCast<ZSavePanel>(object.get());
}
