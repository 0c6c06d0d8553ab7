#include "app/dispatch/HVEventsHelper.h"

#include "foundation/ZClassFactory.h"

Z_CLASS_NAME_DEF(HVEventsHelper);

void HVEventsHelper::instance(ZSmartPtr<HVEventsHelper>& out) {
  ZClassFactory::sharedSingleton(out);
}
