// The abstract GPU copy of a model's vertices and indices; backends
// implement it and the state manager's createVertexBuffer makes it. Not
// registered: its model releases and rebuilds it.
//
// Threading: main thread only.
#pragma once

#include "gl/scene/gpu/ZGLPlatformObject.h"

class ZGLVertexBuffer : public ZGLPlatformObject {
  Z_DECLARE_CLASS(ZGLVertexBuffer, ZGLPlatformObject)

 protected:
  ZGLVertexBuffer();
};
