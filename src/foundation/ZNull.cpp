/*
 * Registers a creator for ZNull with the class registry and gets the shared instance from that
 * registry's singletons.
 */
#include "foundation/ZNull.h"

#include "foundation/ZClassFactory.h"

Z_CLASS_NAME_DEF(ZNull);

namespace {

ZObject* createNull() { return new ZNull; }
const ZClassRegistration gRegistration(ZNull::kClassName, &createNull);

}  // namespace

void ZNull::null(ZSmartPtr<ZNull>& out) {
  ZClassFactory::sharedSingleton(out);
}
