// The GPU context of the OpenGL backend: whatever OpenGL context is current
// on the rendering thread, with the surface's parameters. Host views that
// own a platform context derive from it and make their context current in
// lock(); this class only serialises frames: lock() and unlock() take and
// give back a recursive mutex, so a host that renders from more than one
// thread draws one frame at a time.
//
// Threading: parameters as ZGLContext (main thread). lock() and unlock()
// from any thread, paired on the thread that locked.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "gl/scene/gpu/ZGLContext.h"

class ZGLOpenGLContext : public ZGLContext {
  Z_DECLARE_CLASS(ZGLOpenGLContext, ZGLContext)

 public:
  ZGLOpenGLContext();
  ~ZGLOpenGLContext() override;

  // A context carrying a copy of the parameters.
  static void create(ZSmartPtr<ZGLOpenGLContext>& out, const ZGLContextParams& params);

  void lock() override;
  void unlock() override;

  // Any thread. Starts a new generation of GPU objects.
  void noteContextLost() { ++m_generation; }
  // Any thread. Counts the losses noted so far.
  uint64_t generation() const { return m_generation.load(); }

 private:
  pthread_mutex_t m_frameLock;
  std::atomic<uint64_t> m_generation{0};
};
