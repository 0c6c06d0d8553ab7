#include "gl/scene/ZGLEvent.h"

Z_CLASS_NAME_DEF(ZGLEvent);
Z_CLASS_NAME_DEF(ZGLTouchEvent);
Z_CLASS_NAME_DEF(ZGLMouseEvent);
Z_CLASS_NAME_DEF(ZGLTabletEvent);
Z_CLASS_NAME_DEF(ZGLHiLevelEvent);
Z_CLASS_NAME_DEF(ZGLMouseOverWindowEvent);
