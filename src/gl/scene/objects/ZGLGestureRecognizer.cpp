/*
 * Decides which touches a recognizer may take and supplies the failing default handler.
 */
#include "gl/scene/objects/ZGLGestureRecognizer.h"

#include "gl/scene/ZGLTouch.h"

Z_CLASS_NAME_DEF(ZGLGestureRecognizer);
Z_CLASS_NAME_DEF(ZGLMultiTouchRecognizer);
Z_CLASS_NAME_DEF(ZGLTouchCountedRecognizer);

// While the recognizer has no owner, only touches without one pass.
bool ZGLGestureRecognizer::acceptsTouch(const ZGLTouch* touch) const {
  if (!touch || touch->ended()) return false;
  return !touch->owner() || touch->owner() == m_owner;
}

int32_t ZGLMultiTouchRecognizer::handleMultiTouch(ZGLMultiTouchEvent*) { return kFailed; }
