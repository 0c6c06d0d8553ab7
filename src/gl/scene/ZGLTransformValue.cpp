/*
 * Produces in-between matrices for an animation and the time offset for one that starts from a
 * value already under way. The type of the target picks the path: matrix blend, rotation blend, or
 * a plain jump to the target.
 */
#include "gl/scene/ZGLTransformValue.h"

#include "gl/scene/ZGLQuaternionValue.h"
#include "gl/scene/math/ZGLAnimationCurve.h"
#include "gl/scene/math/ZGLQuaternion.h"

Z_CLASS_NAME_DEF(ZGLTransformValue);

void ZGLTransformValue::create(ZSmartPtr<ZGLTransformValue>& out, const ZGLMatrix4& matrix) {
  out = new ZGLTransformValue(matrix);
}

void ZGLTransformValue::interpolate(ZSmartPtr<ZObject>& out, const ZObject* to,
                                    const ZGLAnimationCurve& curve, float t) const {
  ZGLMatrix4 blended;
  if (const ZGLTransformValue* end = zCast<ZGLTransformValue>(to)) {
    ZGLMatrix4::interpolate(blended, m_matrix, end->m_matrix, curve, t);
  } else if (const ZGLQuaternionValue* rotation = zCast<ZGLQuaternionValue>(to)) {
    // The curve does not shape this path; the rebuild divides by |q|^2, so
    // the blended quaternion need not be normalized.
    const ZGLQuaternion q =
        ZGLQuaternion::lerp(ZGLMatrix4::toQuaternion(m_matrix), rotation->quaternion(), t);
    // The copy comes first so that everything outside the rotation part is kept from this matrix.
    blended = m_matrix;
    ZGLMatrix4::setRotationFromQuaternion(blended, q);
  } else {
    // No blend exists for other types, so the target itself is the answer whatever t is.
    out = const_cast<ZObject*>(to);
    return;
  }
  ZSmartPtr<ZGLTransformValue> value;
  create(value, blended);
  out = value.get();
}

float ZGLTransformValue::timeOffset(const ZObject* from, const ZObject* to,
                                    const ZGLAnimationCurve& curve, float duration) const {
  const ZGLTransformValue* start = zCast<ZGLTransformValue>(from);
  const ZGLTransformValue* end = zCast<ZGLTransformValue>(to);
  // A quaternion target also ends here, so only matrix-to-matrix changes get an offset.
  if (start == nullptr || end == nullptr) return 0;
  return ZGLAnimationCurve::maxComponentTimeOffset(curve, start->m_matrix.m, m_matrix.m,
                                                   end->m_matrix.m, 16, duration);
}
