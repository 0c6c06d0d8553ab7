/*
 * Runs resolve() on a worker thread and hands the outcome to a waiter, to completions or to both.
 * start() sets up the worker under the mutex; worker() stores the result, invokes the completions
 * and then sets m_finished, which ends the loop in resolveAndWait(). m_running also records that
 * the retains start() took on the completions' targets are still to be given back.
 */
#include "net/ZSocketAddressResolver.h"

#include "foundation/ZArray.h"
#include "foundation/ZCondition.h"
#include "foundation/ZString.h"
#include "foundation/ZThread.h"
#include "foundation/ZThreadPosix.h"

Z_CLASS_NAME_DEF(ZSocketAddressResolver);

ZSocketAddressResolver::ZSocketAddressResolver() : m_finishedCondition(new ZCondition) {
  initRecursiveMutex(&m_mutex);
}

ZSocketAddressResolver::~ZSocketAddressResolver() {
  if (m_running)
    for (auto& completion : m_completions) completion->releaseTarget();
  m_completions.clear();
  m_result = nullptr;
  m_host = nullptr;
  m_thread = nullptr;
  m_finishedCondition = nullptr;
  pthread_mutex_destroy(&m_mutex);
}

void ZSocketAddressResolver::addCompletion(Completion* completion) {
  if (!completion) return;
  pthread_mutex_lock(&m_mutex);
  m_completions.emplace_back(completion);
  pthread_mutex_unlock(&m_mutex);
}

// The caller must hold the mutex. That also keeps a worker that runs at once from reading m_host
// before the set-up is complete.
void ZSocketAddressResolver::start(const ZString* host) {
  ZSmartPtr<ZString> trimmed;
  if (host) host->stringByTrimmingWhitespace(trimmed);
  m_host = trimmed;
  // resolveAsync() leaves m_thread set, so a later start ends here; resolveAndWait() clears it and
  // can run again.
  if (m_thread) return;
  m_running = true;
  m_finished = false;
  for (auto& completion : m_completions) completion->retainTarget();
  ZSmartPtr<ZSelector> body;
  bindSelector(body, this, &ZSocketAddressResolver::worker);
  ZThread::threadWithSelector(m_thread, body, "ZSocketAddressResolver", true);
  // Shutdown cancels registered threads: that must wake our waiters too.
  m_thread->addCancellable(this);
  m_thread->start();
  auto* posix = zCast<ZThreadPosix>(static_cast<ZObject*>(m_thread.get()));
  if (posix && !posix->isStarted()) {
    // No worker will ever report: finish here, with no result.
    m_thread->removeCancellable(this);
    for (auto& completion : m_completions) completion->releaseTarget();
    m_running = false;
    m_finished = true;
    m_finishedCondition->broadcast();
  }
}

void ZSocketAddressResolver::resolveAsync(const ZString* host) {
  pthread_mutex_lock(&m_mutex);
  start(host);
  pthread_mutex_unlock(&m_mutex);
}

void ZSocketAddressResolver::resolveAndWait(ZSmartPtr<ZArray>& out, const ZString* host) {
  // The caller's own cancellation ends the wait as well.
  ZSmartPtr<ZThread> caller;
  ZThread::currentThread(caller);
  if (caller) {
    // Registered first, asked second: a cancel between the two would be missed in the reverse
    // order.
    caller->addCancellable(this);
    if (caller->isCancelled())
      ignoreResult(cancel(), "cancelling reports nothing the caller acts on");
  }

  pthread_mutex_lock(&m_mutex);
  start(host);
  while (!m_finished && !m_cancelled)
    ignoreResult(m_finishedCondition->wait(&m_mutex, -1),
                 "the condition is checked again after waking");
  m_thread = nullptr;
  out = m_result;
  pthread_mutex_unlock(&m_mutex);

  if (caller) caller->removeCancellable(this);
}

ZResult ZSocketAddressResolver::cancel() {
  pthread_mutex_lock(&m_mutex);
  m_cancelled = true;
  m_finishedCondition->broadcast();
  pthread_mutex_unlock(&m_mutex);
  return kZResultOK;
}

bool ZSocketAddressResolver::isCancelled() {
  pthread_mutex_lock(&m_mutex);
  bool cancelled = m_cancelled;
  pthread_mutex_unlock(&m_mutex);
  return cancelled;
}

bool ZSocketAddressResolver::isRunning() {
  pthread_mutex_lock(&m_mutex);
  bool running = m_running;
  pthread_mutex_unlock(&m_mutex);
  return running;
}

void ZSocketAddressResolver::join() {
  pthread_mutex_lock(&m_mutex);
  // Joined through a copy, outside the mutex: the worker needs the mutex to finish, so holding it
  // here would deadlock.
  ZSmartPtr<ZThread> thread = m_thread;
  pthread_mutex_unlock(&m_mutex);
  if (thread) thread->join();
}

void ZSocketAddressResolver::worker() {
  ZSmartPtr<ZThread> self;
  ZThread::currentThread(self);

  pthread_mutex_lock(&m_mutex);
  // Copied, since a later start() may replace m_host during the look-up.
  ZSmartPtr<ZString> host = m_host;
  pthread_mutex_unlock(&m_mutex);
  ZSmartPtr<ZArray> result;
  resolve(result, host);
  pthread_mutex_lock(&m_mutex);
  m_result = result;

  if (!m_cancelled && !m_completions.empty()) {
    // A copy, because addCompletion() may change the vector while the mutex is released.
    // Cancellation is tested once, before the first call.
    std::vector<ZSmartPtr<Completion>> completions = m_completions;
    pthread_mutex_unlock(&m_mutex);
    for (auto& completion : completions) completion->invoke(this, host, result);
    pthread_mutex_lock(&m_mutex);
  }
  std::vector<ZSmartPtr<Completion>> held;
  if (m_running) {
    held = m_completions;
    m_running = false;
  }
  // Set after the completions have run, so a waiter that is not cancelled returns after them.
  m_finished = true;
  m_finishedCondition->broadcast();
  pthread_mutex_unlock(&m_mutex);

  // Released outside the mutex, as letting go of a target may run its destructor.
  for (auto& completion : held) completion->releaseTarget();
  if (self) self->removeCancellable(this);
}
