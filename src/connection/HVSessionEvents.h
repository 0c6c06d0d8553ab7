// The events of one protocol session, queued under the connection's mutex
// and delivered on the session thread once it holds none of it, so that
// an observer may take its own locks and call back into the connection
// from any thread. The VNC session uses it; the HVP and RDP sessions take
// the same shape (src/connection/README.md).
//
// Threading: post() and drop() with the mutex held, from any thread;
// deliver() on the session thread with the mutex not held. The mutex is
// taken through HVSessionGuard: when the session thread lets go of its
// last hold, the guard runs deliver(). Each event runs in order, each
// callback only while it is still listed, its target held for the call.
// Nothing here calls out with the mutex held.
#pragma once

#include <pthread.h>

#include <deque>
#include <functional>
#include <tuple>
#include <type_traits>
#include <vector>

#include "foundation/ZLockGuard.h"
#include "foundation/ZSelector.h"

class HVSessionEvents {
 public:
  // The connection's recursive mutex, which outlives this queue.
  explicit HVSessionEvents(pthread_mutex_t& mutex) : m_mutex(mutex) {}
  HVSessionEvents(const HVSessionEvents&) = delete;
  HVSessionEvents& operator=(const HVSessionEvents&) = delete;

  pthread_mutex_t& mutex() { return m_mutex; }

  // Queues the event for the list with its arguments (objects held);
  // mutex held.
  template <class... A>
  void post(ZSelectorList<A...>& list, std::type_identity_t<A>... args);
  // Session thread, mutex not held: runs the queued events in order,
  // those posted meanwhile too.
  void deliver();
  // Mutex held: forgets the events not delivered yet. The caller lets
  // them go (their held arguments) after it releases the mutex.
  std::deque<std::function<void()>> drop();

  // The session thread says when it starts and when it ends (mutex held);
  // only it delivers.
  void enterSessionThread();
  void leaveSessionThread();
  bool onSessionThread() const;

 private:
  friend class HVSessionGuard;

  template <class... A, class... S>
  void deliverTo(ZSelectorList<A...>& list, S&... stored);

  pthread_mutex_t& m_mutex;
  std::deque<std::function<void()>> m_events;
  // How often the holder of the mutex holds it through a guard.
  int m_guardDepth = 0;
  pthread_t m_sessionThreadId{};
  bool m_sessionThreadRunning = false;
  // Session thread only: deliver() is running.
  bool m_delivering = false;
};

// The session's mutex for a scope (taken again after unlock() as needed);
// the session thread's last release delivers the queued events.
class HVSessionGuard {
 public:
  explicit HVSessionGuard(HVSessionEvents& events) : m_events(events) { lock(); }
  ~HVSessionGuard() { unlock(); }
  HVSessionGuard(const HVSessionGuard&) = delete;
  HVSessionGuard& operator=(const HVSessionGuard&) = delete;
  void lock();
  void unlock();
  bool isLocked() const { return m_locked; }

 private:
  HVSessionEvents& m_events;
  bool m_locked = false;
};

namespace hvsessiondetail {

template <class T>
inline T* rawOf(const ZSmartPtr<T>& held) {
  return held.get();
}
template <class T>
inline const T& rawOf(const T& value) {
  return value;
}

}  // namespace hvsessiondetail

template <class... A>
void HVSessionEvents::post(ZSelectorList<A...>& list, std::type_identity_t<A>... args) {
  m_events.emplace_back([this, &list, held = std::make_tuple(zdetail::StoredArg<A>(args)...)] {
    std::apply([&](const auto&... stored) { deliverTo(list, stored...); }, held);
  });
}

template <class... A, class... S>
void HVSessionEvents::deliverTo(ZSelectorList<A...>& list, S&... stored) {
  std::vector<typename ZSelectorList<A...>::Callback*> callbacks;
  {
    ZLockGuard guard(&m_mutex);
    list.beginDelivery(callbacks);
  }
  for (auto* callback : callbacks) {
    bool listed;
    {
      ZLockGuard guard(&m_mutex);
      listed = list.isListed(callback);
    }
    if (listed) callback->invoke(hvsessiondetail::rawOf(stored)...);
    callback->releaseTarget();
  }
  ZLockGuard guard(&m_mutex);
  list.endDelivery();
}
