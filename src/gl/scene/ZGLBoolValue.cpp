/*
 * Creates boxed booleans, whose value is fixed at construction.
 */
#include "gl/scene/ZGLBoolValue.h"

Z_CLASS_NAME_DEF(ZGLBoolValue);

void ZGLBoolValue::create(ZSmartPtr<ZGLBoolValue>& out, bool value) {
  out = new ZGLBoolValue(value);
}
