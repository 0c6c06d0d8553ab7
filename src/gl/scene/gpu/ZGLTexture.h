// The abstract GPU texture of the toolkit; the backends implement it. A
// texture is made only by its state manager's factories, registers with the
// manager when attached and unregisters in its destructor, so that the
// manager can release, restore or recreate every live texture together.
//
// Threading: main thread only (the GPU context is current there). The last
// reference may be dropped on another thread; unregistering is locked.
#pragma once

#include "gl/scene/gpu/ZGLPlatformObject.h"

class ZGLTexture : public ZGLPlatformObject {
  Z_DECLARE_CLASS(ZGLTexture, ZGLPlatformObject)

 public:
  ~ZGLTexture() override;

  // Keeps the manager and registers with it; a previous manager's entry is
  // removed first, so one texture has one entry.
  void attach(ZGLStateManager* stateManager) override;
  // Forgets the GPU handle without deleting it (the context that made it is
  // gone) and rebuilds as restoreResources does.
  virtual int32_t recreate() = 0;

 protected:
  ZGLTexture();
};
