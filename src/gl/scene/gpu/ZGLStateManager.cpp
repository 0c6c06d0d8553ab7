#include "gl/scene/gpu/ZGLStateManager.h"

Z_CLASS_NAME_DEF(ZGLStateManager);
