/*
 * Hands out a new object holding its own copy of the margins.
 */
#include "gl/scene/ZGLMarginValue.h"

Z_CLASS_NAME_DEF(ZGLMarginValue);

void ZGLMarginValue::create(ZSmartPtr<ZGLMarginValue>& out, const ZGLMargins& margins) {
  out = new ZGLMarginValue(margins);
}
