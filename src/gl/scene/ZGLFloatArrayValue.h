// The animatable array of floats. Values of different lengths blend over
// the shorter length.
//
// Threading: the creator fills the array before it shares the value;
// afterwards it is immutable and any thread may read it.
#pragma once

#include <cstddef>

#include "foundation/ZObject.h"
#include "foundation/ZVector.h"
#include "gl/scene/MGLInterpolatable.h"

class ZGLFloatArrayValue : public ZObject, public MGLInterpolatable {
  Z_DECLARE_CLASS_WITH_INTERFACES(ZGLFloatArrayValue, ZObject, MGLInterpolatable)

 public:
  // Room for count floats, all 0, for the creator to fill.
  static void create(ZSmartPtr<ZGLFloatArrayValue>& out, size_t count);

  float* values() { return m_values.items; }
  const float* values() const { return m_values.items; }
  size_t count() const { return m_values.count; }

  void interpolate(ZSmartPtr<ZObject>& out, const ZObject* to, const ZGLAnimationCurve& curve,
                   float t) const override;
  float timeOffset(const ZObject* from, const ZObject* to, const ZGLAnimationCurve& curve,
                   float duration) const override;

 private:
  ZGLFloatArrayValue() = default;

  ZVector<float> m_values;
};
