// ZNull: the one object that stands for "no value" inside collections and
// converted data (JSON null, a null in the binary coding).
//
// Threading: immutable; the shared instance may be used on any thread.
#pragma once

#include "foundation/ZObject.h"

class ZNull : public ZObject {
  Z_DECLARE_CLASS(ZNull, ZObject)

 public:
  // The shared instance, created on first request.
  static void null(ZSmartPtr<ZNull>& out);

  uint64_t hash() const override { return 0; }
};
