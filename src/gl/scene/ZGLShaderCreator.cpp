#include "gl/scene/ZGLShaderCreator.h"

Z_CLASS_NAME_DEF(ZGLShaderCreator);
