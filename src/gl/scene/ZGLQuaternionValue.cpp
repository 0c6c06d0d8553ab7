/*
 * Builds quaternion values through a factory function, since the constructor is private.
 */
#include "gl/scene/ZGLQuaternionValue.h"

Z_CLASS_NAME_DEF(ZGLQuaternionValue);

void ZGLQuaternionValue::create(ZSmartPtr<ZGLQuaternionValue>& out,
                                const ZGLQuaternion& quaternion) {
  out = new ZGLQuaternionValue(quaternion);
}
