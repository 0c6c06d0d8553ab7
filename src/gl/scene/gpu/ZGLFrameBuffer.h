// The abstract render target: draws go into an attached texture. Backends
// implement it; the state manager's createFrameBuffer makes it. It
// registers with its manager when attached and unregisters in its
// destructor.
//
// Threading: main thread only; the last reference may be dropped on another
// thread, and unregistering is locked.
#pragma once

#include <cstdint>

#include "gl/scene/gpu/ZGLPlatformObject.h"

class ZGLTexture;

class ZGLFrameBuffer : public ZGLPlatformObject {
  Z_DECLARE_CLASS(ZGLFrameBuffer, ZGLPlatformObject)

 public:
  ~ZGLFrameBuffer() override;

  // Keeps the manager and registers with it; a previous manager's entry is
  // removed first.
  void attach(ZGLStateManager* stateManager) override;
  // Makes the texture the colour target, replacing a previous one; -1 for
  // a null texture.
  virtual int32_t attachTexture(ZGLTexture* texture) = 0;

 protected:
  ZGLFrameBuffer();
};
