#include "net/ZSocketOutputStream.h"

#include <iterator>
#include <utility>

#include "foundation/ZData.h"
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
    m_runLoop->removeSource(m_socket->runLoopSource(), kZRunLoopEventWritable);
  pthread_mutex_destroy(&m_mutex);
}

void ZSocketOutputStream::description(ZSmartPtr<ZString>& out) const {
  auto* mutex = const_cast<pthread_mutex_t*>(&m_mutex);
  pthread_mutex_lock(mutex);
  ZSmartPtr<ZSocket> socket = m_socket;
  pthread_mutex_unlock(mutex);
  if (socket)
    socket->description(out);
  else
    ZOutputStream::description(out);
}

ZResult ZSocketOutputStream::write(const void* bytes, uint64_t length) {
  pthread_mutex_lock(&m_mutex);
  ZSmartPtr<ZSocket> socket = m_socket;
  if (!socket) {
    pthread_mutex_unlock(&m_mutex);
    return kZResultFail;
  }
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
    pthread_mutex_unlock(&m_mutex);
    ZResult waited = socket->pollWrite(seconds);
    pthread_mutex_lock(&m_mutex);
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
  pthread_mutex_unlock(&m_mutex);
  return result;
}

ZResult ZSocketOutputStream::cancel() {
  if (isCancelled()) return kZResultOK;
  ZOutputStream::cancel();
  pthread_mutex_lock(&m_mutex);
  ZSmartPtr<ZRunLoop> runLoop = m_runLoop;
  std::vector<Waiter> waiters = std::move(m_waiters);
  m_waiters.clear();
  // Before the socket closes: a closed descriptor can no longer be taken
  // out of the loop's poll.
  unregister();
  if (m_socket) m_socket->cancel();
  pthread_mutex_unlock(&m_mutex);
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
  pthread_mutex_lock(&m_mutex);
  if (!m_socket) {
    pthread_mutex_unlock(&m_mutex);
    return kZResultFail;
  }
  if (!m_pendingData) ZMutableData::data(m_pendingData);
  if (!m_runLoop) {
    ZResult registered =
        runLoop->addSource(m_socket->runLoopSource(), kZRunLoopEventWritable,
                           newHoldingSelector(this, &ZSocketOutputStream::writeEvent), kTag);
    if (registered.failed()) {
      pthread_mutex_unlock(&m_mutex);
      return kZResultFail;
    }
    m_runLoop = runLoop;
  }
  if (length > 0) m_pendingData->appendBytes(bytes, length);
  m_queuedTotal += length;
  // The same completion again (a TLS session hands one per record) covers
  // the later bytes as well; another one waits for its own bytes.
  if (held && !m_waiters.empty() && m_waiters.back().completion == held)
    m_waiters.back().endMark = m_queuedTotal;
  else if (held)
    m_waiters.push_back(Waiter{std::move(held), m_queuedTotal});
  pthread_mutex_unlock(&m_mutex);
  return kZResultOK;
}

void ZSocketOutputStream::writeEvent(MRunLoopSource*, ZRunLoopEvent events) {
  pthread_mutex_lock(&m_mutex);
  if (!m_runLoop || !m_socket) {
    pthread_mutex_unlock(&m_mutex);
    return;
  }
  std::vector<Waiter> done;
  ZResult result = kZResultOK;
  if (events & kZRunLoopEventError) {
    result = kZResultFail;
  } else if (m_pendingData && m_pendingData->length() > 0) {
    uint64_t sent = 0;
    result = m_socket->sendTo(m_pendingData->bytes(), m_pendingData->length(), &sent, nullptr);
    if (result == kZResultSocketInProgress) {
      pthread_mutex_unlock(&m_mutex);
      return;
    }
    if (result == kZResultOK) {
      addBytesWritten(sent);
      m_pendingData->removeBytes(0, sent);
      m_sentTotal += sent;
    } else if (events & kZRunLoopEventEnd) {
      // A hang-up of the peer's sending side alone leaves writing possible;
      // only a send that fails after one means the peer has gone.
      result = kZResultEOF;
    }
  }

  if (result == kZResultOK && m_pendingData && m_pendingData->length() > 0) {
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
  pthread_mutex_unlock(&m_mutex);
  finish(done, result);
}

void ZSocketOutputStream::finish(std::vector<Waiter>& waiters, ZResult result) {
  for (Waiter& waiter : waiters)
    if (waiter.completion) waiter.completion->invoke(this, result);
}

void ZSocketOutputStream::unregister() {
  if (!m_runLoop) return;
  ZSmartPtr<ZRunLoop> runLoop = std::move(m_runLoop);
  m_runLoop = nullptr;
  if (m_socket) runLoop->removeSource(m_socket->runLoopSource(), kZRunLoopEventWritable);
}

void ZSocketOutputStream::cancelAsyncWrite() {
  pthread_mutex_lock(&m_mutex);
  unregister();
  std::vector<Waiter> dropped = std::move(m_waiters);
  m_waiters.clear();
  pthread_mutex_unlock(&m_mutex);
}

void ZSocketOutputStream::socket(ZSmartPtr<ZSocket>& out) {
  pthread_mutex_lock(&m_mutex);
  out = m_socket;
  pthread_mutex_unlock(&m_mutex);
}
