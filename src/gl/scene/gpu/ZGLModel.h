// A model of vertices and indices. This base carries only what the
// render-state manager asks of every registered model: release, restore,
// recreate and delete its vertex buffers. It registers with the manager it
// is attached to and unregisters in its destructor.
//
// Threading: main thread only; the last reference may be dropped on another
// thread, and unregistering is locked.
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"

class ZGLStateManager;

class ZGLModel : public ZObject {
  Z_DECLARE_CLASS(ZGLModel, ZObject)

 public:
  ~ZGLModel() override;

  // Keeps the manager (one more reference) and registers with it; a
  // previous manager's entry is removed first.
  void attach(ZGLStateManager* stateManager);
  ZGLStateManager* stateManager() const { return m_stateManager.get(); }

  // Drops its vertex buffers; what they were made from stays known.
  virtual void releaseResources() = 0;
  // Rebuilds its vertex buffers.
  virtual void restoreResources() = 0;
  // Forgets the GPU handles without deleting them (after a change of
  // context) and rebuilds them.
  virtual int32_t recreate() = 0;
  // Deletes its vertex buffers now.
  virtual void destroyGPUObject() = 0;

 protected:
  ZGLModel();

 private:
  ZSmartPtr<ZGLStateManager> m_stateManager;
};
