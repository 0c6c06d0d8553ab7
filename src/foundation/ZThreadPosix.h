// ZThread over POSIX threads.
//
// Lifecycle: created (not started) -> started -> finished when the body has
// returned. The body runs with one count on the thread object and one on the
// body, so the owner may drop its reference once started. A thread that is
// neither joined nor detached when it dies is joined (or detached, when it
// dies on itself). A registered thread holds its body's target from start
// to end and is known to the class registry for that time.
//
// Threading: every operation may be called from any thread.
#pragma once

#include "foundation/ZThread.h"

class ZClassFactory;

class ZThreadPosix : public ZThread {
  Z_DECLARE_CLASS(ZThreadPosix, ZThread)

 public:
  // A new thread object, not started, priority 1.
  static void create(ZSmartPtr<ZThreadPosix>& out, const char* name, bool registered);
  // A thread registered with the given registry rather than the shared one.
  static void createRegisteredWith(ZSmartPtr<ZThreadPosix>& out, const char* name,
                                   ZClassFactory* registry);
  ~ZThreadPosix() override;

  void selector(ZSmartPtr<ZSelector>& out) override;
  // Stored until the start and applied then; applied at once on a started
  // thread: 0 asks for real-time round-robin scheduling at its highest
  // priority, any other value for normal scheduling. -1 when refused.
  ZResult setPriority(int32_t priority) override;
  void setSelector(ZSelector* body) override;
  // Creates the platform thread once; a second start does nothing.
  void start() override;
  // Names the calling platform thread (the kernel keeps 15 bytes of it);
  // the object's own name is not changed.
  void setName(const char* name) override;
  void join() override;

  bool isStarted();

  // Replaces pthread_create for every later start, so that tests can make
  // a start fail; null restores it.
  using CreateFunction = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static void setCreateFunctionForTesting(CreateFunction create);
  bool isRegistered() const { return m_registry != nullptr; }

 private:
  ZThreadPosix(const char* name, ZClassFactory* registry);
  static void* threadMain(void* self);
  void run();
  ZResult applyPriority(int32_t priority);

  pthread_t m_handle{};
  pthread_t m_joiner{};
  ZSmartPtr<ZSelector> m_body;
  ZClassFactory* const m_registry;  // held; null when not registered
  bool m_started = false;
  bool m_joined = false;
  int32_t m_priority = 1;
};
