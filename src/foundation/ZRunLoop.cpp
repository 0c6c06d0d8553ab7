/*
 * Manages timer handles and the creation of run loops. A handle pairs a held loop with a timer id,
 * and cancelling, replacing or destroying it removes that timer from the loop. Loops come from the
 * class registry, and the shared one takes the same path under a mutex on first use.
 */
#include "foundation/ZRunLoop.h"

#include <pthread.h>

#include "foundation/ZClassFactory.h"

Z_CLASS_NAME_DEF(ZRunLoop);

namespace {
pthread_mutex_t gMainRunLoopMutex = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
}

ZRunLoopTimerHandle::ZRunLoopTimerHandle(ZRunLoop* runLoop, int64_t id)
    : m_runLoop(runLoop), m_id(id) {}

ZRunLoopTimerHandle::ZRunLoopTimerHandle(ZRunLoopTimerHandle&& other) noexcept
    : m_runLoop(std::move(other.m_runLoop)), m_id(std::exchange(other.m_id, -1)) {}

ZRunLoopTimerHandle& ZRunLoopTimerHandle::operator=(ZRunLoopTimerHandle&& other) noexcept {
  if (this != &other) {
    // The old timer goes first: once m_id is overwritten, nothing could remove it.
    cancel();
    m_runLoop = std::move(other.m_runLoop);
    m_id = std::exchange(other.m_id, -1);
  }
  return *this;
}

void ZRunLoopTimerHandle::cancel() {
  if (m_id < 0) return;
  if (m_runLoop) m_runLoop->removeTimer(m_id);
  m_runLoop = nullptr;
  m_id = -1;
}

int64_t ZRunLoop::resolveHostAsync(const ZString*, ZRunLoopResolveCompletion* completion,
                                   const char*) {
  // Holding the completion here frees one that arrives with count 0.
  ZSmartPtr<ZRunLoopResolveCompletion> dropped(completion);
  return -1;
}

void ZRunLoop::cancelResolve(int64_t) {}

void ZRunLoop::create(ZSmartPtr<ZRunLoop>& out) {
  ZSmartPtr<ZClassFactory> registry;
  ZClassFactory::sharedInstance(registry);
  createWithRegistry(out, registry);
}

void ZRunLoop::createWithRegistry(ZSmartPtr<ZRunLoop>& out, ZClassFactory* registry) {
  ZSmartPtr<ZObject> object;
  registry->createImplementation(object, ZClassFactory::kCompareAddress, kClassName, 0);
  out = object.cast<ZRunLoop>();
}

void ZRunLoop::mainRunLoop(ZSmartPtr<ZRunLoop>& out) {
  static ZSmartPtr<ZRunLoop> shared;
  pthread_mutex_lock(&gMainRunLoopMutex);
  // Tested under the mutex, so two first callers cannot create two loops; after a failed creation
  // it is still null and the next call tries again.
  if (!shared) create(shared);
  out = shared;
  pthread_mutex_unlock(&gMainRunLoopMutex);
}

namespace zdetail {
void retainRunLoop(ZRunLoop* runLoop) {
  if (runLoop) runLoop->retain();
}
void releaseRunLoop(ZRunLoop* runLoop) {
  if (runLoop) runLoop->release();
}
}  // namespace zdetail
