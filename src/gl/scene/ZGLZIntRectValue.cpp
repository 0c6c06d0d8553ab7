/*
 * Creates the object that carries an integer rectangle through transactions.
 */
#include "gl/scene/ZGLZIntRectValue.h"

Z_CLASS_NAME_DEF(ZGLZIntRectValue);

void ZGLZIntRectValue::create(ZSmartPtr<ZGLZIntRectValue>& out, const ZIntRect& rect) {
  out = new ZGLZIntRectValue(rect);
}
