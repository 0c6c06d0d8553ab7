// The animatable rectangle value (x, y, width, height in doubles), as held
// by frame properties. Blending narrows each component to float, so an
// interpolated rectangle carries single precision.
//
// Threading: immutable after creation; any thread.
#pragma once

#include "foundation/ZGeometry.h"
#include "foundation/ZObject.h"
#include "gl/scene/MGLInterpolatable.h"

class ZGLRectValue : public ZObject, public MGLInterpolatable {
  Z_DECLARE_CLASS_WITH_INTERFACES(ZGLRectValue, ZObject, MGLInterpolatable)

 public:
  static void create(ZSmartPtr<ZGLRectValue>& out, const ZRect& rect);

  const ZRect& rect() const { return m_rect; }

  void interpolate(ZSmartPtr<ZObject>& out, const ZObject* to, const ZGLAnimationCurve& curve,
                   float t) const override;
  float timeOffset(const ZObject* from, const ZObject* to, const ZGLAnimationCurve& curve,
                   float duration) const override;

 private:
  explicit ZGLRectValue(const ZRect& rect) : m_rect(rect) {}

  const ZRect m_rect;
};
