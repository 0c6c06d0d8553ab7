/*
 * Wraps an eventfd with a pending flag that lets only the first wake after a drain write to it.
 */
#include "foundation/ZWakeEvent.h"

#include <cerrno>
#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

ZWakeEvent::~ZWakeEvent() {
  if (m_descriptor >= 0) close(m_descriptor);
}

ZResult ZWakeEvent::open() {
  if (m_descriptor >= 0) return kZResultOK;
  // Non-blocking, so that draining an empty descriptor returns instead of sleeping.
  int descriptor = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (descriptor < 0) return resultFromLastErrno();
  m_descriptor = descriptor;
  return kZResultOK;
}

ZResult ZWakeEvent::wake() {
  if (m_descriptor < 0) return kZResultNotReady;
  // The exchange picks one writer: among threads waking at once, only the one that saw false goes
  // on to write.
  if (m_pending.exchange(true, std::memory_order_acq_rel)) return kZResultOK;
  uint64_t one = 1;
  ssize_t written;
  do {
    written = write(m_descriptor, &one, sizeof one);
  } while (written < 0 && errno == EINTR);
  if (written == sizeof one) return kZResultOK;
  ZResult result = written < 0 ? resultFromLastErrno() : ZResult(kZResultFail);
  // Nothing was written, so nothing will be drained: the next wake must try again.
  m_pending.store(false, std::memory_order_release);
  return result;
}

void ZWakeEvent::drain() {
  if (m_descriptor < 0) return;
  uint64_t count;
  // One read takes the whole counter and sets it to zero, so only an interrupted read is repeated.
  while (read(m_descriptor, &count, sizeof count) < 0 && errno == EINTR) {
  }
  m_pending.store(false, std::memory_order_release);
}
