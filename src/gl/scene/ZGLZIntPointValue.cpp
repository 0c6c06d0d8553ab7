/*
 * Creates the object that carries an integer point through transactions.
 */
#include "gl/scene/ZGLZIntPointValue.h"

Z_CLASS_NAME_DEF(ZGLZIntPointValue);

void ZGLZIntPointValue::create(ZSmartPtr<ZGLZIntPointValue>& out, const ZIntPoint& point) {
  out = new ZGLZIntPointValue(point);
}
