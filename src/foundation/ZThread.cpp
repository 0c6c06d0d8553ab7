/*
 * Keeps the state that threads share whatever their implementation: the name, the cancelled and
 * finished flags, the dictionary and the list of objects to cancel. A thread-local pointer, set
 * through setCurrent(), answers the questions about the calling thread. The flags and the list
 * change under the mutex, and the condition variable lets waitFinished() sleep until setFinished()
 * is called.
 */
#include "foundation/ZThread.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

#include "foundation/ZDictionary.h"
#include "foundation/ZSelector.h"
#include "foundation/ZThreadPosix.h"

Z_CLASS_NAME_DEF(ZThread);

namespace {
// A plain pointer that keeps nothing alive, so it must be reset before its thread object goes
// away.
thread_local ZThread* tCurrentThread = nullptr;
}  // namespace

ZThread::ZThread(const char* name) : m_name(name ? name : "") {
  initRecursiveMutex(&m_mutex);
  pthread_cond_init(&m_finishedCondition, nullptr);
}

ZThread::~ZThread() {
  for (MCancellable* c : m_cancellables) ZObject::releaseInterface(c);
  m_cancellables.clear();
  pthread_cond_destroy(&m_finishedCondition);
  pthread_mutex_destroy(&m_mutex);
}

void ZThread::threadWithSelector(ZSmartPtr<ZThread>& out, ZSelector* body, const char* name,
                                 bool registered) {
  ZSmartPtr<ZThreadPosix> thread;
  ZThreadPosix::create(thread, name, registered);
  thread->setSelector(body);
  // The caller's pointer takes over before the local one lets go at the end of the function.
  out = thread.get();
}

void ZThread::currentThread(ZSmartPtr<ZThread>& out) { out = tCurrentThread; }

const char* ZThread::currentThreadName() {
  // The text belongs to the thread object and is valid only as long as that object.
  return tCurrentThread ? tCurrentThread->name() : "Main";
}

bool ZThread::currentThreadIsCancelled() {
  return tCurrentThread ? tCurrentThread->isCancelled() : false;
}

void ZThread::setCurrent(ZThread* thread) { tCurrentThread = thread; }

void ZThread::selector(ZSmartPtr<ZSelector>& out) { out = nullptr; }

ZResult ZThread::setPriority(int32_t) { return kZResultNotImplemented; }

void ZThread::setName(const char*) {}

void ZThread::join() {}

void ZThread::threadDictionary(ZSmartPtr<ZMutableDictionary>& out) {
  lock();
  if (!m_dictionary) ZMutableDictionary::dictionary(m_dictionary);
  out = m_dictionary;
  unlock();
}

void ZThread::addCancellable(MCancellable* cancellable) {
  if (!cancellable) return;
  // Retained before it enters the list, so an entry visible to other threads is already held.
  // Adding the same object twice holds it twice and takes two removals.
  ZObject::retainInterface(cancellable);
  lock();
  m_cancellables.append(cancellable);
  unlock();
}

void ZThread::removeCancellable(MCancellable* cancellable) {
  bool found = false;
  lock();
  for (uint64_t i = 0; i < m_cancellables.count; ++i) {
    if (m_cancellables[i] == cancellable) {
      m_cancellables.removeAt(i);
      found = true;
      break;
    }
  }
  unlock();
  // Released outside the lock because this may be the last reference and run a destructor. A
  // pointer that was not in the list is left alone, which keeps the counts balanced.
  if (found) ZObject::releaseInterface(cancellable);
}

ZResult ZThread::cancel() {
  // Each copy holds its object, so a concurrent removal cannot free one
  // while it is being cancelled.
  ZVector<MCancellable*> copies;
  lock();
  m_cancelled = true;
  copies.replaceRange(0, 0, m_cancellables.items, m_cancellables.count);
  for (MCancellable* c : copies) ZObject::retainInterface(c);
  unlock();
  // Walks the copies with the lock released, so a cancellable may remove itself or others
  // meanwhile. A second cancel() calls those still listed again.
  for (MCancellable* c : copies) {
    ignoreResult(c->cancel(), "cancelling reports nothing the caller acts on");
    ZObject::releaseInterface(c);
  }
  return kZResultOK;
}

bool ZThread::isCancelled() {
  lock();
  bool cancelled = m_cancelled;
  unlock();
  return cancelled;
}

bool ZThread::isFinished() {
  lock();
  bool finished = m_finished;
  unlock();
  return finished;
}

void ZThread::setFinished() {
  lock();
  m_finished = true;
  pthread_cond_broadcast(&m_finishedCondition);
  unlock();
}

// The flag is tested in a loop because a condition wait can wake without cause. Do not call this
// with the lock already held: the wait may give up just one level of a recursive mutex, and
// setFinished() could then never get in.
void ZThread::waitFinished() {
  lock();
  while (!m_finished) pthread_cond_wait(&m_finishedCondition, &m_mutex);
  unlock();
}

// On Linux the main thread's id equals the process id.
bool isMainThread() { return gettid() == getpid(); }

void assertMainThread(const char* function) {
  if (isMainThread()) return;
  // stderr rather than the log: the line must be out before abort().
  std::fprintf(stderr, "%s called off the main thread\n", function ? function : "?");
  std::abort();
}

void sleepSeconds(double seconds) {
  // Written as a negation so that NaN returns here too.
  if (!(seconds > 0)) return;
  // Beyond a billion seconds the count would overflow the seconds field;
  // some thirty years is as long.
  if (seconds > 1e9) seconds = 1e9;
  timespec left;
  left.tv_sec = static_cast<time_t>(seconds);
  // For 2.25 seconds this gives 2 in tv_sec and 250000000 in tv_nsec.
  left.tv_nsec = static_cast<long>((seconds - static_cast<double>(left.tv_sec)) * 1e9);
  // A signal can end the sleep early; nanosleep then stores the time remaining in the same struct,
  // and the next round sleeps only that.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}
