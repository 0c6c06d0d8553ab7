/*
 * Counts the guards' holds on the connection's mutex and runs the queued events when the session
 * thread gives up its last one. The queue and the count change under the mutex. Events run outside
 * it, so they may take other locks.
 */
#include "connection/HVSessionEvents.h"

void HVSessionGuard::lock() {
  if (m_locked) return;
  pthread_mutex_lock(&m_events.m_mutex);
  ++m_events.m_guardDepth;
  m_locked = true;
}

void HVSessionGuard::unlock() {
  if (!m_locked) return;
  m_locked = false;
  const bool last = --m_events.m_guardDepth == 0;
  const bool deliver = last && !m_events.m_events.empty() && m_events.onSessionThread();
  pthread_mutex_unlock(&m_events.m_mutex);
  if (deliver) m_events.deliver();
}

void HVSessionEvents::enterSessionThread() {
  m_sessionThreadId = pthread_self();
  m_sessionThreadRunning = true;
}

void HVSessionEvents::leaveSessionThread() { m_sessionThreadRunning = false; }

bool HVSessionEvents::onSessionThread() const {
  return m_sessionThreadRunning && pthread_equal(pthread_self(), m_sessionThreadId);
}

std::deque<std::function<void()>> HVSessionEvents::drop() {
  std::deque<std::function<void()>> dropped = std::move(m_events);
  m_events.clear();
  return dropped;
}

void HVSessionEvents::deliver() {
  // An event that takes and releases a guard comes back here; returning leaves newly queued events
  // to the outer loop, in order.
  if (m_delivering) return;
  m_delivering = true;
  for (;;) {
    std::function<void()> event;
    {
      ZLockGuard guard(&m_mutex);
      if (m_events.empty()) break;
      event = std::move(m_events.front());
      m_events.pop_front();
    }
    event();
  }
  m_delivering = false;
}
