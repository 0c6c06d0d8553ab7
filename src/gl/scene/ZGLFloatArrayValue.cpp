/*
 * Blends float arrays element by element and measures how far along a curve a value lies. Both
 * operations cast the other values first and work on the length that all of them share.
 */
#include "gl/scene/ZGLFloatArrayValue.h"

#include <algorithm>

#include "gl/scene/math/ZGLAnimationCurve.h"

Z_CLASS_NAME_DEF(ZGLFloatArrayValue);

void ZGLFloatArrayValue::create(ZSmartPtr<ZGLFloatArrayValue>& out, size_t count) {
  out = new ZGLFloatArrayValue();
  out->m_values.resize(count);
  std::fill(out->m_values.begin(), out->m_values.end(), 0.0f);
}

void ZGLFloatArrayValue::interpolate(ZSmartPtr<ZObject>& out, const ZObject* to,
                                     const ZGLAnimationCurve& curve, float t) const {
  const ZGLFloatArrayValue* end = zCast<ZGLFloatArrayValue>(to);
  // A target of another class cannot be blended, so it becomes the result at once, whatever t is.
  if (end == nullptr) {
    out = const_cast<ZObject*>(to);
    return;
  }
  // Lengths 4 and 3 give a result of 3 floats.
  const size_t n = std::min(count(), end->count());
  ZSmartPtr<ZGLFloatArrayValue> value;
  create(value, n);
  float* r = value->values();
  for (size_t i = 0; i < n; ++i)
    r[i] = ZGLAnimationCurve::evaluate(curve, m_values[i], end->m_values[i], t);
  out = value.get();
}

float ZGLFloatArrayValue::timeOffset(const ZObject* from, const ZObject* to,
                                     const ZGLAnimationCurve& curve, float duration) const {
  const ZGLFloatArrayValue* start = zCast<ZGLFloatArrayValue>(from);
  const ZGLFloatArrayValue* end = zCast<ZGLFloatArrayValue>(to);
  if (start == nullptr || end == nullptr) return 0;
  // All three arrays are read, so the shortest bounds the loop.
  const size_t n = std::min({start->count(), count(), end->count()});
  return ZGLAnimationCurve::maxComponentTimeOffset(curve, start->values(), values(),
                                                   end->values(), n, duration);
}
