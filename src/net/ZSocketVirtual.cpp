/*
 * Puts the socket interface on top of one connection handle and the dispatcher it shares with
 * other sockets. Binding, connecting, accepting and sending are passed to the dispatcher, while
 * receiving and the waits for a connection or for data work on the handle under its mutex. Those
 * waits copy the handle's state while locked, unlock, and only then turn the copy into a result.
 * Waiting to write is different: it asks the dispatcher for room in the shared carrier. The run
 * loop's poll is built from the same waits with a time of zero.
 */
#include "net/ZSocketVirtual.h"

#include <algorithm>
#include <chrono>

#include "foundation/ZCondition.h"
#include "foundation/ZLog.h"
#include "foundation/ZString.h"
#include "net/ZSocketDispatcherVirtual.h"
#include "net/ZSocketEndpoint.h"
#include "net/ZSocketHandleVirtual.h"

Z_CLASS_NAME_DEF(ZSocketVirtual);

namespace {

const char kTag[] = "ZSocketVirtual";

using Clock = std::chrono::steady_clock;

// Seconds left until the deadline; negative seconds (no limit) stay so.
double secondsLeft(double seconds, Clock::time_point start) {
  if (seconds < 0) return -1;
  double left = seconds - std::chrono::duration<double>(Clock::now() - start).count();
  // Clamped at 0 because a negative value would mean no limit: 2 seconds with 2.5 gone gives 0,
  // not -0.5, which a wait could take as endless.
  return left > 0 ? left : 0;
}

// A limit of 0 has no time left from the start, so the wait loops below test their condition once
// and do not block.
bool timeLeft(double seconds, Clock::time_point start) {
  return seconds < 0 || secondsLeft(seconds, start) > 0;
}

}  // namespace

// The one place that checks both pointers: the methods and the destructor use them unchecked. If
// either is null, out becomes null.
void ZSocketVirtual::create(ZSmartPtr<ZSocketVirtual>& out, ZSocketDispatcherVirtual* dispatcher,
                            ZSocketHandleVirtual* handle) {
  out = dispatcher && handle ? new ZSocketVirtual(dispatcher, handle) : nullptr;
}

ZSocketVirtual::ZSocketVirtual(ZSocketDispatcherVirtual* dispatcher,
                               ZSocketHandleVirtual* handle)
    : m_dispatcher(dispatcher), m_handle(handle) {}

ZSocketVirtual::~ZSocketVirtual() {
  zLog(kTag, this, 3, "dtor");
  m_dispatcher->closeHandle(m_handle);
}

void ZSocketVirtual::description(ZSmartPtr<ZString>& out) const {
  ZString::stringWithLiteral(out, "<ZSocketVirtual>");
}

// Takes the socket's own lock, not the handle's. The waits call this after releasing the handle's
// mutex, so the two locks are never nested here.
bool ZSocketVirtual::isCancelled() const {
  lock();
  bool cancelled = m_cancelled;
  unlock();
  return cancelled;
}

ZResult ZSocketVirtual::bind(const ZSocketEndpoint* endpoint) {
  if (!endpoint) return kZResultInvalidArguments;
  return m_dispatcher->bindHandle(m_handle, endpoint->port());
}

ZResult ZSocketVirtual::connect(ZSocketEndpoint* endpoint) {
  if (!endpoint) return kZResultInvalidArguments;
  return m_dispatcher->connectHandle(m_handle, endpoint->port());
}

ZResult ZSocketVirtual::recvFrom(void* buffer, uint64_t capacity, uint64_t* outLength,
                                 ZSmartPtr<ZSocketEndpoint>*) {
  if (outLength) *outLength = 0;
  m_handle->lock();
  ZResult result = kZResultOK;
  ZRingBuffer& ring = m_handle->receiveBuffer();
  // A carrier that ended in order (-103) has delivered what came before
  // its end: that is read first, like the bytes before a close.
  const bool failed = m_handle->state() == ZSocketHandleVirtual::kFailed;
  // A failure other than the orderly end wins over bytes still in the ring. With 10 bytes left,
  // kZResultEOF lets them be read first, while any other error is returned at once and the bytes
  // stay unread.
  if (failed && (m_handle->error() != kZResultEOF || ring.usedBytes() == 0)) {
    result = ZResult(m_handle->error());
  } else if (ring.usedBytes() > 0) {
    uint64_t count = std::min(capacity, ring.usedBytes());
    ring.read(buffer, count);
    // Tells a thread waiting on the space condition that the ring has room again; without this,
    // data held back by a full ring could stay stuck.
    m_handle->spaceCondition()->broadcast();
    if (outLength) *outLength = count;
    addBytesRead(count);
  } else {
    // An empty ring is the end only on a closed handle; in the other states that get here, the
    // caller may try again.
    result = m_handle->state() == ZSocketHandleVirtual::kClosed ? kZResultEOF
                                                                : kZResultSocketEmpty;
  }
  m_handle->unlock();
  return result;
}

ZResult ZSocketVirtual::sendTo(const void* data, uint64_t length, uint64_t* outSent,
                               const ZSocketEndpoint*) {
  uint64_t sent = 0;
  ZResult result = m_dispatcher->sendData(m_handle, data, length, &sent);
  // The count is handed out whatever the result, and it can be less than length, so callers
  // continue from it.
  if (outSent) *outSent = sent;
  if (sent > 0) addBytesWritten(sent);
  return result;
}

ZResult ZSocketVirtual::waitConnected(double seconds) {
  const Clock::time_point start = Clock::now();
  m_handle->lock();
  while (m_handle->state() == ZSocketHandleVirtual::kConnecting && !m_handle->isCancelled() &&
         timeLeft(seconds, start))
    ignoreResult(m_handle->stateCondition()->wait(m_handle->mutex(), secondsLeft(seconds, start)),
                 "the condition is checked again after waking");
  // State, error and cancellation are copied under one lock, so that the result describes a single
  // moment even if the handle changes right after the unlock.
  const ZSocketHandleVirtual::State state = m_handle->state();
  const int32_t error = m_handle->error();
  const bool handleCancelled = m_handle->isCancelled();
  m_handle->unlock();
  if (handleCancelled || isCancelled()) return kZResultCancelled;
  switch (state) {
    // Still connecting after the loop, without a cancel, means the time ran out.
    case ZSocketHandleVirtual::kConnecting:
      return kZResultSocketInProgress;
    case ZSocketHandleVirtual::kConnected:
      return kZResultOK;
    case ZSocketHandleVirtual::kFailed:
      return ZResult(error);
    default:
      zLog(kTag, this, 3, "wrong state for poll connect %d", static_cast<int>(state));
      return kZResultFail;
  }
}

ZResult ZSocketVirtual::pollRead(double seconds) {
  const Clock::time_point start = Clock::now();
  m_handle->lock();
  auto ready = [this] {
    switch (m_handle->state()) {
      case ZSocketHandleVirtual::kConnected:
        return m_handle->receiveBuffer().usedBytes() > 0;
      case ZSocketHandleVirtual::kListening:
        return m_handle->hasPendingRequest();
      default:
        return true;  // nothing more will come: answer at once
    }
  };
  // The state condition has to be signalled for arriving data and queued requests too, not just
  // state changes, since this loop waits on nothing else.
  while (!ready() && !m_handle->isCancelled() && timeLeft(seconds, start))
    ignoreResult(m_handle->stateCondition()->wait(m_handle->mutex(), secondsLeft(seconds, start)),
                 "the condition is checked again after waking");
  const ZSocketHandleVirtual::State state = m_handle->state();
  const bool hasData = m_handle->receiveBuffer().usedBytes() > 0;
  const bool hasRequest = m_handle->hasPendingRequest();
  const int32_t error = m_handle->error();
  const bool handleCancelled = m_handle->isCancelled();
  m_handle->unlock();
  // Cancellation comes before everything else, even when unread data is waiting.
  if (handleCancelled || isCancelled()) return kZResultCancelled;
  switch (state) {
    case ZSocketHandleVirtual::kConnected:
      return hasData ? kZResultOK : kZResultSocketEmpty;
    case ZSocketHandleVirtual::kFailed:
      // Must agree with recvFrom, which still hands out bytes left before an orderly end but not
      // those before another failure.
      return hasData && error == kZResultEOF ? ZResult(kZResultOK) : ZResult(error);
    case ZSocketHandleVirtual::kClosed:
      return hasData ? kZResultOK : kZResultEOF;
    case ZSocketHandleVirtual::kListening:
      return hasRequest ? kZResultOK : kZResultSocketEmpty;
    default:
      zLog(kTag, this, 3, "wrong state for pollRead - %d", static_cast<int>(state));
      return kZResultFail;
  }
}

ZResult ZSocketVirtual::pollWrite(double seconds) {
  const Clock::time_point start = Clock::now();
  for (;;) {
    if (isCancelled()) return kZResultCancelled;
    // Waits in slices, so that a cancel is noticed within one.
    double slice = seconds < 0 ? 1.0 : std::min(secondsLeft(seconds, start), 1.0);
    // A limit of 2.5 seconds is waited as about 1, 1 and 0.5. The call is given no handle, so
    // kZResultOK speaks of the carrier's room and not of this connection's state.
    ZResult result = m_dispatcher->waitForFrameRoom(slice);
    if (isCancelled()) return kZResultCancelled;
    if (result != kZResultSocketInProgress) return result;
    // Checked after the wait, so a limit of 0 still gets one try.
    if (!timeLeft(seconds, start)) return kZResultSocketInProgress;
  }
}

ZResult ZSocketVirtual::pollReadWrite(bool*, bool*, double) { return kZResultNotImplemented; }

void ZSocketVirtual::localEndpoint(ZSmartPtr<ZSocketEndpoint>& out) {
  out = nullptr;
  m_handle->lock();
  const uint16_t number = m_handle->localNumber();
  m_handle->unlock();
  // Number 0 stands for no port, and out then stays null.
  if (number != 0) ZSocketEndpoint::ipv4(out, 0, number);
}

void ZSocketVirtual::remoteEndpoint(ZSmartPtr<ZSocketEndpoint>& out) {
  out = nullptr;
  m_handle->lock();
  const uint16_t number = m_handle->remoteNumber();
  m_handle->unlock();
  if (number != 0) ZSocketEndpoint::ipv4(out, 0, number);
}

// Sets two flags: pollWrite looks only at the socket's own, while the loops in waitConnected and
// pollRead test the handle's. The dispatcher is not cancelled, so its other sockets go on.
void ZSocketVirtual::cancel() {
  lock();
  m_cancelled = true;
  unlock();
  m_handle->cancel();
}

ZResult ZSocketVirtual::listen(int32_t backlog) {
  m_handle->lock();
  // Set before the state changes, under the same lock, so that nobody holding the lock sees a
  // listening handle with an old backlog.
  m_handle->setBacklog(backlog);
  ZResult result = m_handle->setState(ZSocketHandleVirtual::kListening);
  m_handle->unlock();
  return result;
}

ZResult ZSocketVirtual::accept(ZSmartPtr<ZSocket>& out) {
  ZSmartPtr<ZSocketVirtual> accepted;
  ZResult result = m_dispatcher->accept(m_handle, accepted);
  // Overwrites out on failure as well, so an earlier socket does not remain in it.
  out = accepted.get();
  return result;
}

// Never blocks for a time of its own. Results that mean "not yet" set no bit, and a cancelled
// socket reports kZRunLoopEventError for whichever event was asked for.
ZRunLoopEvent ZSocketVirtual::poll(ZRunLoopEvent events) {
  ZRunLoopEvent ready = kZRunLoopEventNone;
  if (events & kZRunLoopEventReadable) {
    ZResult result = pollRead(0);
    if (result == kZResultEOF)
      ready |= kZRunLoopEventEnd;
    else if (result == kZResultOK)
      ready |= kZRunLoopEventReadable;
    else if (result != kZResultSocketEmpty)
      ready |= kZRunLoopEventError;
  }
  if (events & kZRunLoopEventWritable) {
    ZResult result = waitConnected(0);
    if (result != kZResultOK && result != kZResultSocketInProgress) {
      ready |= kZRunLoopEventError;
    } else if (result == kZResultOK) {
      // Asked only once connected: carrier room alone would make a socket that is still connecting
      // look writable.
      result = m_dispatcher->waitForFrameRoom(0);
      if (result == kZResultEOF)
        ready |= kZRunLoopEventEnd;
      else if (result == kZResultOK)
        ready |= kZRunLoopEventWritable;
      else if (result != kZResultSocketInProgress)
        ready |= kZRunLoopEventError;
    }
  }
  return ready;
}

// Looks at carrier room alone, without checking that this socket is connected or not cancelled;
// poll checks both.
bool ZSocketVirtual::canWrite() { return m_dispatcher->waitForFrameRoom(0) == kZResultOK; }
