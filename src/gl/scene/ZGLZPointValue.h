// The animatable point value (x, y in doubles), as held by offset
// properties. Blending narrows each component to float, so an interpolated
// point carries single precision.
//
// Threading: immutable after creation; any thread.
#pragma once

#include "foundation/ZGeometry.h"
#include "foundation/ZObject.h"
#include "gl/scene/MGLInterpolatable.h"

class ZGLZPointValue : public ZObject, public MGLInterpolatable {
  Z_DECLARE_CLASS_WITH_INTERFACES(ZGLZPointValue, ZObject, MGLInterpolatable)

 public:
  static void create(ZSmartPtr<ZGLZPointValue>& out, const ZPoint& point);

  const ZPoint& point() const { return m_point; }

  void interpolate(ZSmartPtr<ZObject>& out, const ZObject* to, const ZGLAnimationCurve& curve,
                   float t) const override;
  float timeOffset(const ZObject* from, const ZObject* to, const ZGLAnimationCurve& curve,
                   float duration) const override;

 private:
  explicit ZGLZPointValue(const ZPoint& point) : m_point(point) {}

  const ZPoint m_point;
};
