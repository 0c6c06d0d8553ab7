// The animatable bounding-box value of scene nodes (origin and size in
// doubles). Blending narrows each component to float, so an interpolated
// box carries single precision.
//
// Threading: immutable after creation; any thread.
#pragma once

#include "gl/scene/math/ZGLBBox.h"
#include "foundation/ZObject.h"
#include "gl/scene/MGLInterpolatable.h"

class ZGLBBoxValue : public ZObject, public MGLInterpolatable {
  Z_DECLARE_CLASS_WITH_INTERFACES(ZGLBBoxValue, ZObject, MGLInterpolatable)

 public:
  static void create(ZSmartPtr<ZGLBBoxValue>& out, const ZGLBBox& box);

  const ZGLBBox& box() const { return m_box; }

  void interpolate(ZSmartPtr<ZObject>& out, const ZObject* to, const ZGLAnimationCurve& curve,
                   float t) const override;
  float timeOffset(const ZObject* from, const ZObject* to, const ZGLAnimationCurve& curve,
                   float duration) const override;

 private:
  explicit ZGLBBoxValue(const ZGLBBox& box) : m_box(box) {}

  const ZGLBBox m_box;
};
