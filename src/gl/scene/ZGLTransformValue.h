// The animatable transform value: a 4x4 matrix. Towards another transform
// it blends the sixteen elements with the curve (not a decomposition);
// towards a ZGLQuaternionValue it turns its rotation part along the
// straight blend of the two quaternions and keeps everything else.
//
// Threading: immutable after creation; any thread.
#pragma once

#include "foundation/ZObject.h"
#include "gl/scene/MGLInterpolatable.h"
#include "gl/scene/math/ZGLMatrix4.h"

class ZGLTransformValue : public ZObject, public MGLInterpolatable {
  Z_DECLARE_CLASS_WITH_INTERFACES(ZGLTransformValue, ZObject, MGLInterpolatable)

 public:
  static void create(ZSmartPtr<ZGLTransformValue>& out, const ZGLMatrix4& matrix);

  const ZGLMatrix4& matrix() const { return m_matrix; }

  void interpolate(ZSmartPtr<ZObject>& out, const ZObject* to, const ZGLAnimationCurve& curve,
                   float t) const override;
  float timeOffset(const ZObject* from, const ZObject* to, const ZGLAnimationCurve& curve,
                   float duration) const override;

 private:
  explicit ZGLTransformValue(const ZGLMatrix4& matrix) : m_matrix(matrix) {}

  const ZGLMatrix4 m_matrix;
};
