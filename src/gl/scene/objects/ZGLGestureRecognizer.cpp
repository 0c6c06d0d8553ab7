#include "gl/scene/objects/ZGLGestureRecognizer.h"

Z_CLASS_NAME_DEF(ZGLGestureRecognizer);
