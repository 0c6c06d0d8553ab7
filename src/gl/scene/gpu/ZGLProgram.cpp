#include "gl/scene/gpu/ZGLProgram.h"

Z_CLASS_NAME_DEF(ZGLProgram);

ZGLProgram::ZGLProgram() = default;
