// A rotation value holding a quaternion. Not animatable itself: it is the
// target a transform value turns towards (see ZGLTransformValue).
//
// Threading: immutable after creation; any thread.
#pragma once

#include "foundation/ZObject.h"
#include "gl/scene/math/ZGLQuaternion.h"

class ZGLQuaternionValue : public ZObject {
  Z_DECLARE_CLASS(ZGLQuaternionValue, ZObject)

 public:
  static void create(ZSmartPtr<ZGLQuaternionValue>& out, const ZGLQuaternion& quaternion);

  const ZGLQuaternion& quaternion() const { return m_quaternion; }

 private:
  explicit ZGLQuaternionValue(const ZGLQuaternion& quaternion) : m_quaternion(quaternion) {}

  const ZGLQuaternion m_quaternion;
};
