// An effect: a shader program with its uniforms. This base carries only
// what the render-state manager asks of every registered effect: release,
// restore, recreate and delete its program. It registers with the manager
// it is attached to and unregisters in its destructor.
//
// Threading: main thread only; the last reference may be dropped on another
// thread, and unregistering is locked.
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"

class ZGLStateManager;

class ZGLEffect : public ZObject {
  Z_DECLARE_CLASS(ZGLEffect, ZObject)

 public:
  ~ZGLEffect() override;

  // Keeps the manager (one more reference) and registers with it; a
  // previous manager's entry is removed first.
  void attach(ZGLStateManager* stateManager);
  ZGLStateManager* stateManager() const { return m_stateManager.get(); }

  // Drops its program; what they were made from stays known.
  virtual void releaseResources() = 0;
  // Rebuilds its program.
  virtual void restoreResources() = 0;
  // Forgets the GPU handles without deleting them (after a change of
  // context) and rebuilds them.
  virtual int32_t recreate() = 0;
  // Deletes its program now.
  virtual void destroyGPUObject() = 0;

 protected:
  ZGLEffect();

 private:
  ZSmartPtr<ZGLStateManager> m_stateManager;
};
