// The abstract base of the GPU resources (textures, frame buffers, programs,
// vertex buffers): each keeps the render-state manager that made it, and
// can drop, rebuild or delete its GPU object when the manager asks. Only the
// state manager's factories create them, so a resource always matches its
// manager's backend.
//
// Threading: main thread only (the GPU context is current there); the last
// reference may be dropped elsewhere, which is why registries are locked.
#pragma once

#include "foundation/ZObject.h"

class ZGLStateManager;

class ZGLPlatformObject : public ZObject {
  Z_DECLARE_CLASS(ZGLPlatformObject, ZObject)

 public:
  ~ZGLPlatformObject() override;

  // Keeps the new manager (one more reference) and releases the previous.
  virtual void attach(ZGLStateManager* stateManager);
  // Drops the GPU object; what it held stays known for restoreResources.
  virtual void releaseResources() = 0;
  // Rebuilds the GPU object from what it kept.
  virtual void restoreResources() = 0;
  // Deletes the GPU object now.
  virtual void destroyGPUObject() = 0;

  ZGLStateManager* stateManager() const { return m_stateManager.get(); }

 protected:
  ZGLPlatformObject();

 private:
  ZSmartPtr<ZGLStateManager> m_stateManager;
};
