// What the OpenGL state manager needs of a frame buffer to draw into it: its
// GL framebuffer name. The OpenGL frame buffer implements it, so that the
// state manager and the frame buffer need not know each other's classes.
//
// Threading: the rendering thread, with the GL context current.
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"

class MGLOpenGLRenderTarget : public MObject {
  Z_DECLARE_INTERFACE(MGLOpenGLRenderTarget)

 public:
  // The GL framebuffer object; 0 while there is none.
  virtual uint32_t glFrameBufferName() const = 0;
};
