// The animatable four-float vector value. Interpolation blends x, y and z
// and gives a point (w = 1); the time offset weighs all four components.
//
// Threading: immutable after creation; any thread.
#pragma once

#include "foundation/ZObject.h"
#include "gl/scene/MGLInterpolatable.h"
#include "gl/scene/math/ZGLVector4.h"

class ZGLVectorValue : public ZObject, public MGLInterpolatable {
  Z_DECLARE_CLASS_WITH_INTERFACES(ZGLVectorValue, ZObject, MGLInterpolatable)

 public:
  static void create(ZSmartPtr<ZGLVectorValue>& out, const ZGLVector4& vector);

  const ZGLVector4& vector() const { return m_vector; }

  void interpolate(ZSmartPtr<ZObject>& out, const ZObject* to, const ZGLAnimationCurve& curve,
                   float t) const override;
  float timeOffset(const ZObject* from, const ZObject* to, const ZGLAnimationCurve& curve,
                   float duration) const override;

 private:
  explicit ZGLVectorValue(const ZGLVector4& vector) : m_vector(vector) {}

  const ZGLVector4 m_vector;
};
