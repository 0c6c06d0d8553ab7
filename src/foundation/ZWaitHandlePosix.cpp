/*
 * Implements a wait handle on top of a ZWakeEvent. signal and reset change the event under the
 * mutex, while wait polls its descriptor without reading it, so one signal satisfies every wait
 * until a reset.
 */
#include "foundation/ZWaitHandlePosix.h"

#include <cerrno>
#include <climits>
#include <poll.h>

#include "foundation/ZLockGuard.h"
#include "foundation/ZLog.h"

Z_CLASS_NAME_DEF(ZWaitHandle);
Z_CLASS_NAME_DEF(ZWaitHandlePosix);

namespace {
const char kTag[] = "ZWaitHandlePosix";
}

ZWaitHandlePosix::ZWaitHandlePosix() { initRecursiveMutex(&m_mutex); }

ZWaitHandlePosix::~ZWaitHandlePosix() { pthread_mutex_destroy(&m_mutex); }

void ZWaitHandlePosix::create(ZSmartPtr<ZWaitHandlePosix>& out) {
  // A local holds the new handle until init has answered, so out receives either an opened handle
  // or null.
  ZSmartPtr<ZWaitHandlePosix> handle(new ZWaitHandlePosix);
  out = handle->init().succeeded() ? handle : nullptr;
}

ZResult ZWaitHandlePosix::init() {
  ZLockGuard guard(&m_mutex);
  return m_event.open();
}

void ZWaitHandlePosix::signal() {
  ZLockGuard guard(&m_mutex);
  // Signalling a signalled handle writes nothing.
  ZResult result = m_event.wake();
  // signal returns nothing, so a failure can only be logged; the event clears its flag then, and a
  // later signal tries again.
  if (result.failed()) zLog(kTag, this, 3, "wait handle signal fail %d", result.m_code);
}

void ZWaitHandlePosix::reset() {
  ZLockGuard guard(&m_mutex);
  // The mutex keeps a signal from landing between the test and the drain, and allows one drainer
  // at a time.
  if (m_event.pending()) m_event.drain();
}

// Takes no mutex: a sleeping waiter that held it would block the very signal it waits for.
ZResult ZWaitHandlePosix::wait(double seconds) {
  pollfd fd{m_event.descriptor(), POLLIN, 0};
  // poll counts whole milliseconds in an int: longer waits stop at its
  // limit (some 24 days) rather than overflow it.
  const double ms = seconds * 1000;
  // Fractions are cut off, so 0.0005 seconds becomes 0 and only checks the state.
  int timeout = seconds < 0 ? -1 : ms < INT_MAX ? static_cast<int>(ms) : INT_MAX;
  int ready;
  do {
    ready = poll(&fd, 1, timeout);
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) return kZResultTimeout;
  return (fd.revents & POLLIN) ? kZResultOK : kZResultFail;
}
