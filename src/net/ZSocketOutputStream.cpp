#include "net/ZSocketOutputStream.h"

#include <iterator>
#include <utility>

#include "foundation/ZData.h"
#include "foundation/ZLockGuard.h"
#include "foundation/ZRunLoop.h"
#include "foundation/ZString.h"
#include "net/ZHoldingSelector.h"
#include "net/ZSocket.h"

Z_CLASS_NAME_DEF(ZSocketOutputStream);

namespace {

const char kTag[] = "ZSocketOutputStream";

}  // namespace

void ZSocketOutputStream::create(ZSmartPtr<ZSocketOutputStream>& out, ZSocket* socket) {
  out = new ZSocketOutputStream(socket);
}

ZSocketOutputStream::ZSocketOutputStream(ZSocket* socket) : m_socket(socket) {
  initRecursiveMutex(&m_mutex);
}

ZSocketOutputStream::~ZSocketOutputStream() {
  // The registration holds this stream, so none is left by now; a loop
  // torn down first has dropped it already.
  if (m_runLoop && m_socket)
    ignoreResult(m_runLoop->removeSource(m_socket->runLoopSource(), kZRunLoopEventWritable),
                 "a source already gone needs no removing");
  pthread_mutex_destroy(&m_mutex);
}

void ZSocketOutputStream::description(ZSmartPtr<ZString>& out) const {
  ZLockGuard guard(const_cast<pthread_mutex_t*>(&m_mutex));
  ZSmartPtr<ZSocket> socket = m_socket;
  guard.unlock();
  if (socket)
    socket->description(out);
  else
    ZOutputStream::description(out);
}

ZResult ZSocketOutputStream::write(const void* bytes, uint64_t length) {
  ZLockGuard guard(&m_mutex);
  ZSmartPtr<ZSocket> socket = m_socket;
  if (!socket) return kZResultFail;
  const auto* p = static_cast<const uint8_t*>(bytes);
  uint64_t offset = 0;
  ZResult result = kZResultOK;
  while (offset < length) {
    uint64_t sent = 0;
    result = socket->sendTo(p + offset, length - offset, &sent, nullptr);
    if (result == kZResultOK) {
      addBytesWritten(sent);
      offset += sent;
      continue;
    }
    if (result != kZResultSocketInProgress) break;
    // The time-out bounds each wait, not the whole write.
    const double seconds = timeout();
    guard.unlock();
    ZResult waited = socket->pollWrite(seconds);
    guard.lock();
    if (isCancelled()) {
      result = kZResultCancelled;
      break;
    }
    if (waited == kZResultSocketInProgress) {
      result = kZResultTimeout;
      break;
    }
    if (waited.failed()) {
      result = waited;
      break;
    }
    result = kZResultOK;
  }
  return result;
}

ZResult ZSocketOutputStream::cancel() {
  if (isCancelled()) return kZResultOK;
  ignoreResult(ZOutputStream::cancel(), "cancelling reports nothing the caller acts on");
  ZLockGuard guard(&m_mutex);
  ZSmartPtr<ZRunLoop> runLoop = m_runLoop ? m_runLoop : m_scheduledLoop;
  std::vector<Waiter> waiters = std::move(m_waiters);
  m_waiters.clear();
  m_sendScheduled = false;
  m_scheduledLoop = nullptr;
  // Before the socket closes: a closed descriptor can no longer be taken
  // out of the loop's poll.
  unregister();
  if (m_socket) m_socket->cancel();
  guard.unlock();
  // Nothing will be sent any more; a caller waiting for a completion must
  // not wait for ever.
  for (Waiter& waiter : waiters) {
    if (!waiter.completion || !runLoop) continue;
    ZSmartPtr<ZSelector> bound;
    waiter.completion->bind(bound, this, kZResultCancelled);
    runLoop->performSelector(bound, false);
  }
  return kZResultOK;
}

ZResult ZSocketOutputStream::writeAsync(ZRunLoop* runLoop, const void* bytes, uint64_t length,
                                        Completion* completion) {
  ZSmartPtr<Completion> held(completion);
  if (!runLoop) return kZResultFail;
  ZLockGuard guard(&m_mutex);
  if (!m_socket) return kZResultFail;
  if (!m_pendingData) ZMutableData::data(m_pendingData);
  // A write into an idle stream is tried on the loop's next pass without
  // watching the socket first: usually the socket takes it whole, which
  // saves a registration and a wait (a relay's every chunk).
  const bool trySoon = length > 0 && length <= kAsyncWriteLimit &&
                       m_queuedTotal == m_sentTotal && !isCancelled();
  // Watched before the bound is checked: bytes queued by a writer that has
  // cancelled must drain, or a refused caller could never fit.
  if (!m_runLoop && !m_sendScheduled && !trySoon) {
    ZResult registered =
        runLoop->addSource(m_socket->runLoopSource(), kZRunLoopEventWritable,
                           newHoldingSelector(this, &ZSocketOutputStream::writeEvent), kTag);
    if (registered.failed()) return kZResultFail;
    m_runLoop = runLoop;
  }
  // A write into an empty queue is taken whatever its size, so no write is
  // refused for ever; its copy costs no more than the caller's own bytes.
  const uint64_t queued = m_queuedTotal - m_sentTotal;
  if (length > 0 && queued > 0 &&
      (queued >= kAsyncWriteLimit || length > kAsyncWriteLimit - queued))
    return kZResultSocketInProgress;
  if (length > 0) m_pendingData->appendBytes(bytes, length);
  m_queuedTotal += length;
  // The same completion again (a TLS session hands one per record) covers
  // the later bytes as well; another one waits for its own bytes.
  if (held && !m_waiters.empty() && m_waiters.back().completion == held)
    m_waiters.back().endMark = m_queuedTotal;
  else if (held)
    m_waiters.push_back(Waiter{std::move(held), m_queuedTotal});
  if (trySoon && !m_runLoop && !m_sendScheduled) {
    m_sendScheduled = true;
    m_scheduledLoop = runLoop;
    // The loop holds the stream (the selector's target) until it ran; from
    // the loop's own thread this costs no wake-up.
    ZSmartPtr<ZSelector> step;
    bindSelector(step, this, &ZSocketOutputStream::sendQueued);
    runLoop->performSelectorAfterDelay(step, 0);
  }
  return kZResultOK;
}

void ZSocketOutputStream::sendQueued() {
  ZLockGuard guard(&m_mutex);
  if (!m_sendScheduled) return;  // cancelled meanwhile
  m_sendScheduled = false;
  ZSmartPtr<ZRunLoop> runLoop = std::move(m_scheduledLoop);
  if (!m_socket || m_runLoop || m_queuedTotal == m_sentTotal) return;
  uint64_t sent = 0;
  ZResult result = m_socket->sendTo(m_pendingData->bytes() + m_pendingOffset,
                                    m_queuedTotal - m_sentTotal, &sent, nullptr);
  if (result == kZResultOK) {
    addBytesWritten(sent);
    m_sentTotal += sent;
    m_pendingOffset += sent;
  }
  if (result == kZResultOK && m_queuedTotal == m_sentTotal) {
    m_pendingData = nullptr;
    m_pendingOffset = 0;
    std::vector<Waiter> done = std::move(m_waiters);
    m_waiters.clear();
    holdTargets(done);
    guard.unlock();
    finish(done, kZResultOK);
    return;
  }
  // The rest (or the failure, which the event then meets again and
  // reports) goes the watched way.
  if (runLoop->addSource(m_socket->runLoopSource(), kZRunLoopEventWritable,
                         newHoldingSelector(this, &ZSocketOutputStream::writeEvent), kTag)
          .succeeded()) {
    m_runLoop = runLoop;
    return;
  }
  // Nothing would ever call the waiters (a cancelled socket): they hear
  // the failure now.
  std::vector<Waiter> failed = std::move(m_waiters);
  m_waiters.clear();
  holdTargets(failed);
  guard.unlock();
  finish(failed, result.failed() ? result : ZResult(kZResultFail));
}

void ZSocketOutputStream::writeEvent(MRunLoopSource*, ZRunLoopEvent events) {
  ZLockGuard guard(&m_mutex);
  if (!m_runLoop || !m_socket) return;
  std::vector<Waiter> done;
  ZResult result = kZResultOK;
  if (events & kZRunLoopEventError) {
    result = kZResultFail;
  } else if (m_queuedTotal > m_sentTotal) {
    uint64_t sent = 0;
    result = m_socket->sendTo(m_pendingData->bytes() + m_pendingOffset,
                              m_queuedTotal - m_sentTotal, &sent, nullptr);
    if (result == kZResultSocketInProgress) return;
    if (result == kZResultOK) {
      addBytesWritten(sent);
      m_sentTotal += sent;
      m_pendingOffset += sent;
      // Sent bytes leave the front in bulk, not per send, so the queue is
      // not moved whole every time the socket takes a little; an empty
      // queue gives its memory back.
      if (m_queuedTotal == m_sentTotal) {
        m_pendingData = nullptr;
        m_pendingOffset = 0;
      } else if (m_pendingOffset >= m_pendingData->length() / 2) {
        m_pendingData->removeBytes(0, m_pendingOffset);
        m_pendingOffset = 0;
      }
    } else if (events & kZRunLoopEventEnd) {
      // A hang-up of the peer's sending side alone leaves writing possible;
      // only a send that fails after one means the peer has gone.
      result = kZResultEOF;
    }
  }

  if (result == kZResultOK && m_queuedTotal > m_sentTotal) {
    size_t finished = 0;
    while (finished < m_waiters.size() && m_waiters[finished].endMark <= m_sentTotal) ++finished;
    done.assign(std::make_move_iterator(m_waiters.begin()),
                std::make_move_iterator(m_waiters.begin() + static_cast<ptrdiff_t>(finished)));
    m_waiters.erase(m_waiters.begin(), m_waiters.begin() + static_cast<ptrdiff_t>(finished));
  } else {
    // Everything sent, or the write failed (the bytes stay queued).
    done = std::move(m_waiters);
    m_waiters.clear();
    unregister();
  }
  holdTargets(done);
  guard.unlock();
  finish(done, result);
}

void ZSocketOutputStream::holdTargets(std::vector<Waiter>& waiters) {
  for (Waiter& waiter : waiters)
    if (waiter.completion && !waiter.completion->tryRetainTarget()) waiter.completion = nullptr;
}

void ZSocketOutputStream::finish(std::vector<Waiter>& waiters, ZResult result) {
  for (Waiter& waiter : waiters)
    if (waiter.completion) waiter.completion->invoke(this, result);
  for (Waiter& waiter : waiters)
    if (waiter.completion) waiter.completion->releaseTarget();
}

void ZSocketOutputStream::unregister() {
  if (!m_runLoop) return;
  ZSmartPtr<ZRunLoop> runLoop = std::move(m_runLoop);
  m_runLoop = nullptr;
  if (m_socket)
    ignoreResult(runLoop->removeSource(m_socket->runLoopSource(), kZRunLoopEventWritable),
                 "a source already gone needs no removing");
}

void ZSocketOutputStream::cancelAsyncWrite() {
  ZLockGuard guard(&m_mutex);
  unregister();
  // A pass already asked for sends nothing now.
  m_sendScheduled = false;
  ZSmartPtr<ZRunLoop> scheduledLoop = std::move(m_scheduledLoop);
  std::vector<Waiter> dropped = std::move(m_waiters);
  m_waiters.clear();
  // The completions' targets are let go of without the mutex.
  guard.unlock();
}

void ZSocketOutputStream::socket(ZSmartPtr<ZSocket>& out) {
  ZLockGuard guard(&m_mutex);
  out = m_socket;
}
