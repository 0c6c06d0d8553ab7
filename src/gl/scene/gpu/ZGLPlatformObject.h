// The abstract base of the GPU resources (textures, frame buffers, programs,
// vertex buffers): each keeps the render-state manager that made it, and
// can drop, rebuild or delete its GPU objects when the manager asks. Only the
// state manager's factories create them, so a resource always matches its
// manager's backend.
//
// Results: kZResultOK, kZResultFail, kZResultNotImplemented (a slot the
// backend leaves out).
//
// Threading: main thread only (the GPU context is current there); the last
// reference may be dropped elsewhere, which is why registries are locked.
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"

class ZGLStateManager;

class ZGLPlatformObject : public ZObject {
  Z_DECLARE_CLASS(ZGLPlatformObject, ZObject)

 public:
  ~ZGLPlatformObject() override;

  // Keeps the new manager (one more reference) and releases the previous.
  virtual void setStateManager(ZGLStateManager* stateManager);
  // Drops the GPU handles before the GPU context goes away; what they were
  // made from stays known for restore.
  virtual int32_t suspend() = 0;
  // Rebuilds the GPU handles after suspend.
  virtual int32_t restore() = 0;
  // Frees every GPU object held, now.
  virtual void releaseGPUResources() = 0;

  ZGLStateManager* stateManager() const { return m_stateManager.get(); }

 protected:
  ZGLPlatformObject();

 private:
  ZSmartPtr<ZGLStateManager> m_stateManager;
};
