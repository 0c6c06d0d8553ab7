/*
 * Builds a box whose own layout pass leaves the children's frames as they were.
 */
#include "gl/widgets/ZGLLayouterBox.h"

Z_CLASS_NAME_DEF(ZGLLayouterBox);

void ZGLLayouterBox::create(ZSmartPtr<ZGLLayouterBox>& out) { out = new ZGLLayouterBox(); }

ZGLLayoutBounds ZGLLayouterBox::measure(ZGLSceneObject*) { return {}; }

void ZGLLayouterBox::layoutChildren(ZGLSceneObject*) {}
