/*
 * Wraps a copy of the three distances in a new value that stays constant.
 */
#include "gl/widgets/ZGLPageButtonsMarginValue.h"

Z_CLASS_NAME_DEF(ZGLPageButtonsMarginValue);

void ZGLPageButtonsMarginValue::create(ZSmartPtr<ZGLPageButtonsMarginValue>& out,
                                       const ZGLPageButtonsMargins& margins) {
  out = new ZGLPageButtonsMarginValue(margins);
}
