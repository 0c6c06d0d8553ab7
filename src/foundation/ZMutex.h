// A recursive mutex as an object, for code that passes a mutex around.
//
// Threading: lock() and unlock() may be called from any thread; the thread
// that locked it unlocks it.
#pragma once

#include <pthread.h>

#include "foundation/ZObject.h"

class ZMutex : public ZObject {
  Z_DECLARE_CLASS(ZMutex, ZObject)

 public:
  ZMutex() { initRecursiveMutex(&m_mutex); }
  ~ZMutex() override { pthread_mutex_destroy(&m_mutex); }

  void lock() { pthread_mutex_lock(&m_mutex); }
  void unlock() { pthread_mutex_unlock(&m_mutex); }
  pthread_mutex_t* mutex() { return &m_mutex; }

 private:
  pthread_mutex_t m_mutex;
};
