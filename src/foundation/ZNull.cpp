#include "foundation/ZNull.h"

Z_CLASS_NAME_DEF(ZNull);

void ZNull::null(ZSmartPtr<ZNull>& out) {
  // Held for the life of the process; thread-safe first creation.
  static ZNull* const shared = [] {
    auto* instance = new ZNull;
    instance->retain();
    return instance;
  }();
  out = shared;
}
