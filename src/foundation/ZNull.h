// ZNull: the one object that stands for "no value" inside collections and
// converted data (JSON null, a null in the binary coding).
//
// The shared instance is a singleton of the class registry, which keeps it
// until the registry shuts down.
//
// Threading: immutable; the shared instance may be used on any thread.
#pragma once

#include "foundation/ZObject.h"

class ZNull : public ZObject {
  Z_DECLARE_CLASS(ZNull, ZObject)

 public:
  // The shared instance, created by the registry on first request; null
  // once the registry has shut down.
  static void null(ZSmartPtr<ZNull>& out);

  uint64_t hash() const override { return 0; }
};
