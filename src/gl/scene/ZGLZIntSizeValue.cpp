/*
 * Creates the object that carries an integer size through transactions.
 */
#include "gl/scene/ZGLZIntSizeValue.h"

Z_CLASS_NAME_DEF(ZGLZIntSizeValue);

void ZGLZIntSizeValue::create(ZSmartPtr<ZGLZIntSizeValue>& out, const ZIntSize& size) {
  out = new ZGLZIntSizeValue(size);
}
