// The abstract GPU form of one effect's shader code; backends implement it
// and the state manager's createProgram makes it. Not registered: its
// effect releases and rebuilds it.
//
// Threading: main thread only.
#pragma once

#include "gl/scene/gpu/ZGLPlatformObject.h"

class ZGLProgram : public ZGLPlatformObject {
  Z_DECLARE_CLASS(ZGLProgram, ZGLPlatformObject)

 protected:
  ZGLProgram();
};
