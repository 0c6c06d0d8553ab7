/*
 * Runs one reverse look-up on a thread of its own and passes the name to the completions.
 * resolveAsync() holds the completions' targets and starts worker(), which looks up, invokes and
 * then releases them. The mutex covers only short copies of the fields, never the look-up or a
 * completion.
 */
#include "net/ZSocketHostResolver.h"

#include "foundation/ZString.h"
#include "foundation/ZThread.h"
#include "net/ZSocketAddress.h"

Z_CLASS_NAME_DEF(ZSocketHostResolver);

ZSocketHostResolver::ZSocketHostResolver(ZSocketAddress* address) : m_address(address) {
  initRecursiveMutex(&m_mutex);
}

ZSocketHostResolver::~ZSocketHostResolver() {
  // Must come before the list is cleared, since it finds the targets through that list.
  releaseTargets();
  m_completions.clear();
  pthread_mutex_destroy(&m_mutex);
}

void ZSocketHostResolver::addCompletion(Completion* completion) {
  if (!completion) return;
  pthread_mutex_lock(&m_mutex);
  m_completions.emplace_back(completion);
  pthread_mutex_unlock(&m_mutex);
}

void ZSocketHostResolver::resolveAsync() {
  pthread_mutex_lock(&m_mutex);
  // The thread pointer is never reset, so it also records that a resolution was started, even
  // after the worker has ended.
  if (!m_thread) {
    // Held before the thread starts, so an owner letting go of a target early cannot leave the
    // worker with a dead one.
    for (auto& completion : m_completions) completion->retainTarget();
    m_targetsHeld = true;
    ZSmartPtr<ZSelector> body;
    bindSelector(body, this, &ZSocketHostResolver::worker);
    ZThread::threadWithSelector(m_thread, body, "ZSocketAddressResolver", true);
    m_thread->start();
  }
  pthread_mutex_unlock(&m_mutex);
}

void ZSocketHostResolver::cancel() {
  pthread_mutex_lock(&m_mutex);
  m_cancelled = true;
  pthread_mutex_unlock(&m_mutex);
}

bool ZSocketHostResolver::isCancelled() {
  pthread_mutex_lock(&m_mutex);
  bool cancelled = m_cancelled;
  pthread_mutex_unlock(&m_mutex);
  return cancelled;
}

void ZSocketHostResolver::join() {
  pthread_mutex_lock(&m_mutex);
  ZSmartPtr<ZThread> thread = m_thread;
  pthread_mutex_unlock(&m_mutex);
  // Joined without the mutex: the worker needs it to finish, so waiting with it held would
  // deadlock. Before resolveAsync() there is no thread and this returns at once.
  if (thread) thread->join();
}

void ZSocketHostResolver::worker() {
  pthread_mutex_lock(&m_mutex);
  ZSmartPtr<ZSocketAddress> address = m_address;
  pthread_mutex_unlock(&m_mutex);

  ZSmartPtr<ZString> name;
  if (address) hostNameForAddress(name, address);

  pthread_mutex_lock(&m_mutex);
  bool cancelled = m_cancelled;
  std::vector<ZSmartPtr<Completion>> completions = m_completions;
  pthread_mutex_unlock(&m_mutex);
  if (!cancelled)
    for (auto& completion : completions) completion->invoke(this, address, name);
  // Reached after a cancel as well, so the targets are let go either way.
  releaseTargets();
}

// The flag is taken and cleared in one locked step, so the targets are released once although both
// the worker and the destructor call this.
void ZSocketHostResolver::releaseTargets() {
  pthread_mutex_lock(&m_mutex);
  bool held = m_targetsHeld;
  m_targetsHeld = false;
  std::vector<ZSmartPtr<Completion>> completions;
  if (held) completions = m_completions;
  pthread_mutex_unlock(&m_mutex);
  for (auto& completion : completions) completion->releaseTarget();
}
