#include "foundation/MRunLoopSource.h"

Z_CLASS_NAME_DEF(MRunLoopSource);
Z_CLASS_NAME_DEF(MRunLoopSourceNative);
Z_CLASS_NAME_DEF(MRunLoopSourcePoll);

MRunLoopSourcePoll::MRunLoopSourcePoll() { initRecursiveMutex(&m_runLoopMutex); }

MRunLoopSourcePoll::~MRunLoopSourcePoll() {
  m_runLoopCallbacks.destroy();
  pthread_mutex_destroy(&m_runLoopMutex);
}

void MRunLoopSourcePoll::addRunLoopCallback(ChangeCallback* callback) {
  pthread_mutex_lock(&m_runLoopMutex);
  m_runLoopCallbacks.add(callback);
  pthread_mutex_unlock(&m_runLoopMutex);
}

void MRunLoopSourcePoll::removeRunLoopCallbacks(const ZObject* target) {
  pthread_mutex_lock(&m_runLoopMutex);
  m_runLoopCallbacks.removeFromSelectorList(target);
  pthread_mutex_unlock(&m_runLoopMutex);
}

uint64_t MRunLoopSourcePoll::runLoopCallbackCount() {
  pthread_mutex_lock(&m_runLoopMutex);
  uint64_t count = m_runLoopCallbacks.count();
  pthread_mutex_unlock(&m_runLoopMutex);
  return count;
}

void MRunLoopSourcePoll::runLoopSourceChanged() {
  // Held across the calls so that a loop cannot delete its callback while
  // it runs; the loops' callbacks only wake their poll and take no lock.
  pthread_mutex_lock(&m_runLoopMutex);
  m_runLoopCallbacks.invoke(this);
  pthread_mutex_unlock(&m_runLoopMutex);
}
