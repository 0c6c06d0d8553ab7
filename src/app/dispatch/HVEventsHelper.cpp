#include "app/dispatch/HVEventsHelper.h"

#include "foundation/ZClassFactory.h"
#include "foundation/ZThread.h"

Z_CLASS_NAME_DEF(HVEventsHelper);

void HVEventsHelper::instance(ZSmartPtr<HVEventsHelper>& out) {
  ZAssertMainThread();
  ZClassFactory::sharedSingleton(out);
}
