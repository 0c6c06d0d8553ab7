/*
 * Blends vectors along a curve and works out the time offset of a vector between two others. Each
 * blend yields a new object, so values already handed out never change.
 */
#include "gl/scene/ZGLVectorValue.h"

#include "gl/scene/math/ZGLAnimationCurve.h"

Z_CLASS_NAME_DEF(ZGLVectorValue);

void ZGLVectorValue::create(ZSmartPtr<ZGLVectorValue>& out, const ZGLVector4& vector) {
  out = new ZGLVectorValue(vector);
}

void ZGLVectorValue::interpolate(ZSmartPtr<ZObject>& out, const ZObject* to,
                                 const ZGLAnimationCurve& curve, float t) const {
  const ZGLVectorValue* end = zCast<ZGLVectorValue>(to);
  // A target of another type cannot be blended, so it is returned as it is, for any t.
  if (end == nullptr) {
    out = const_cast<ZObject*>(to);
    return;
  }
  ZSmartPtr<ZGLVectorValue> value;
  create(value, ZGLVector4::interpolate(m_vector, end->m_vector, curve, t));
  out = value.get();
}

float ZGLVectorValue::timeOffset(const ZObject* from, const ZObject* to,
                                 const ZGLAnimationCurve& curve, float duration) const {
  const ZGLVectorValue* start = zCast<ZGLVectorValue>(from);
  const ZGLVectorValue* end = zCast<ZGLVectorValue>(to);
  // Without two vector ends there is nothing to measure against, so the offset is zero.
  if (start == nullptr || end == nullptr) return 0;
  const ZGLVector4& f = start->m_vector;
  const ZGLVector4& e = end->m_vector;
  // The helper compares the arrays index by index, so all three must list the components in the
  // same order.
  const float fs[] = {f.x, f.y, f.z, f.w};
  const float cs[] = {m_vector.x, m_vector.y, m_vector.z, m_vector.w};
  const float es[] = {e.x, e.y, e.z, e.w};
  return ZGLAnimationCurve::maxComponentTimeOffset(curve, fs, cs, es, 4, duration);
}
