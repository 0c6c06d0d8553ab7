/*
 * Carries out the state changes, request queue and data delivery of a virtual connection. Each
 * operation takes the handle's mutex, changes the fields and wakes waiters before letting go, so a
 * waiter that holds the mutex while it checks cannot miss a change.
 */
#include "net/ZSocketHandleVirtual.h"

#include <cstring>

#include "foundation/ZCondition.h"
#include "foundation/ZData.h"
#include "foundation/ZLog.h"

Z_CLASS_NAME_DEF(ZSocketHandleVirtual);

namespace {
const char kTag[] = "ZSocketHandleVirtual";
}  // namespace

void ZSocketHandleVirtual::create(ZSmartPtr<ZSocketHandleVirtual>& out, uint16_t localNumber) {
  out = new ZSocketHandleVirtual(localNumber);
}

// The mutex is recursive because the operations below lock it themselves, and a caller may already
// hold it through lock().
ZSocketHandleVirtual::ZSocketHandleVirtual(uint16_t localNumber)
    : m_receive(kReceiveCapacity), m_localNumber(localNumber) {
  initRecursiveMutex(&m_mutex);
  m_stateCondition = new ZCondition;
  m_spaceCondition = new ZCondition;
}

ZSocketHandleVirtual::~ZSocketHandleVirtual() {
  m_pending.clear();
  pthread_mutex_destroy(&m_mutex);
}

void ZSocketHandleVirtual::signalAll() {
  m_stateCondition->broadcast();
  m_spaceCondition->broadcast();
}

// Repeating a state is refused too, except for closed and failed: a second kConnecting finds the
// state no longer idle. Nothing leads back to kIdle, so a handle is not reused. Closing after a
// failure keeps the stored error.
ZResult ZSocketHandleVirtual::setState(State state, int32_t error) {
  lock();
  bool allowed = false;
  switch (state) {
    case kConnecting:
    case kListening:
      allowed = m_state == kIdle;
      break;
    case kConnected:
      allowed = m_state == kIdle || m_state == kConnecting;
      break;
    case kClosed:
    case kFailed:
      allowed = true;
      break;
    case kIdle:
      break;
  }
  if (allowed) {
    m_state = state;
    if (state == kFailed) m_error = error;
  } else {
    zLog(kTag, this, 3, "fail state");
  }
  signalAll();
  unlock();
  return allowed ? kZResultOK : kZResultFail;
}

void ZSocketHandleVirtual::cancel() {
  lock();
  m_cancelled = true;
  signalAll();
  unlock();
}

bool ZSocketHandleVirtual::queueRequest(const uint8_t header[5], ZData* body) {
  lock();
  // A backlog of -1 means no limit and 0 refuses every request; with 2, a third request is refused
  // until takeRequest() frees a place.
  bool queued = m_backlog == -1 || m_pending.size() < static_cast<uint64_t>(m_backlog);
  if (queued) {
    PendingRequest request;
    std::memcpy(request.header, header, sizeof(request.header));
    request.body = body;
    m_pending.push_back(std::move(request));
    m_stateCondition->broadcast();
  }
  unlock();
  return queued;
}

bool ZSocketHandleVirtual::takeRequest(PendingRequest& out) {
  lock();
  bool taken = !m_pending.empty();
  if (taken) {
    out = std::move(m_pending.front());
    m_pending.erase(m_pending.begin());
  }
  unlock();
  return taken;
}

uint64_t ZSocketHandleVirtual::deliver(const uint8_t* bytes, uint64_t length) {
  lock();
  // Clips to the free room: 1500 bytes offered with 1000 free stores 1000 and answers 1000. The
  // caller keeps the other 500 and must offer them again. With no room nothing is written and
  // nobody is woken.
  uint64_t count = length < m_receive.freeBytes() ? length : m_receive.freeBytes();
  if (count > 0) {
    m_receive.write(bytes, count);
    m_stateCondition->broadcast();
  }
  unlock();
  return count;
}
