/*
 * Creates the object that carries a uniform location, and defines its class name.
 */
#include "gl/scene/ZGLUniformValue.h"

Z_CLASS_NAME_DEF(ZGLUniformValue);

void ZGLUniformValue::create(ZSmartPtr<ZGLUniformValue>& out,
                             const ZGLUniformLocation& location) {
  out = new ZGLUniformValue(location);
}
