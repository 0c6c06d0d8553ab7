/*
 * Pairs an atomic count with a manual-reset event that tells waiters it is 0. Callers change the
 * count without a lock, and those that leave or reach 0 go on to settle, which corrects the event
 * under the mutex.
 */
#include "rdp/compat/wCountdownLatch.h"

#include "rdp/compat/CompatHandles.h"

wCountdownLatch* wCountdownLatch::create(int32_t initial) {
  auto* latch = new wCountdownLatch();
  latch->m_count.store(initial);
  latch->m_mutex = CreateMutex(nullptr, false, nullptr);
  latch->m_event = CreateEvent(nullptr, true, false, nullptr);
  if (!latch->m_mutex || !latch->m_event) {
    latch->destroy();
    return nullptr;
  }
  latch->settle();
  return latch;
}

void wCountdownLatch::destroy() {
  if (m_mutex) CloseHandle(m_mutex);
  if (m_event) CloseHandle(m_event);
  delete this;
}

bool wCountdownLatch::settle() {
  WaitForSingleObject(m_mutex, INFINITE);
  // The count is read afresh: if a signal reaches 0 but an add follows before this load, the event
  // stays unset and signal answers false.
  bool zero = m_count.load() == 0;
  bool changed = zero != m_set;
  if (changed) {
    if (zero)
      SetEvent(m_event);
    else
      ResetEvent(m_event);
    m_set = zero;
  }
  ReleaseMutex(m_mutex);
  return changed && zero;
}

void wCountdownLatch::addCount(int32_t n) {
  // Only a change to or from 0 touches the event: a busy pool submits
  // without a system call for it.
  int32_t before = m_count.fetch_add(n);
  if (before == 0 || before + n == 0) settle();
}

bool wCountdownLatch::signal(int32_t n) {
  int32_t before = m_count.fetch_sub(n);
  if (before == 0 || before - n == 0) return settle();
  return false;
}
