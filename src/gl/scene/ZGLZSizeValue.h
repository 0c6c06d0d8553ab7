// The animatable size value (width, height in doubles). Blending narrows
// each component to float, so an interpolated size carries single
// precision.
//
// Threading: immutable after creation; any thread.
#pragma once

#include "foundation/ZGeometry.h"
#include "foundation/ZObject.h"
#include "gl/scene/MGLInterpolatable.h"

class ZGLZSizeValue : public ZObject, public MGLInterpolatable {
  Z_DECLARE_CLASS_WITH_INTERFACES(ZGLZSizeValue, ZObject, MGLInterpolatable)

 public:
  static void create(ZSmartPtr<ZGLZSizeValue>& out, const ZSize& size);

  const ZSize& size() const { return m_size; }

  void interpolate(ZSmartPtr<ZObject>& out, const ZObject* to, const ZGLAnimationCurve& curve,
                   float t) const override;
  float timeOffset(const ZObject* from, const ZObject* to, const ZGLAnimationCurve& curve,
                   float duration) const override;

 private:
  explicit ZGLZSizeValue(const ZSize& size) : m_size(size) {}

  const ZSize m_size;
};
