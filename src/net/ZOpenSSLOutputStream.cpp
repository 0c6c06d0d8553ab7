#include "net/ZOpenSSLOutputStream.h"

#include <cerrno>

#include "foundation/ZData.h"
#include "foundation/ZInputStream.h"
#include "foundation/ZLockGuard.h"
#include "foundation/ZLog.h"
#include "foundation/ZRunLoop.h"
#include "net/ZHoldingSelector.h"
#include "net/ZSSL.h"
#include "net/ZSocket.h"

Z_CLASS_NAME_DEF(ZOpenSSLOutputStream);

namespace {

const char kTag[] = "ZSSL";

}  // namespace

ZOpenSSLOutputStream::ZOpenSSLOutputStream(ZSSL* session, ZInputStream* input,
                                           ZOutputStream* output)
    : m_session(session), m_input(input), m_output(output) {
  initRecursiveMutex(&m_mutex);
}

ZOpenSSLOutputStream::~ZOpenSSLOutputStream() { pthread_mutex_destroy(&m_mutex); }

ZResult ZOpenSSLOutputStream::write(const void* bytes, uint64_t length) {
  ZLockGuard guard(&m_mutex);
  ZSmartPtr<ZSSL> session = m_session;
  guard.unlock();
  // Cancelling closes the inner streams, which fails the session too (a
  // broken pipe, a reset): the cancel is the cause, so it is the answer.
  if (isCancelled()) return kZResultCancelled;
  ZResult handshake = session->handshake();
  if (isCancelled()) return kZResultCancelled;
  if (handshake == kZResultSocketEmpty) return kZResultSocketInProgress;
  if (handshake.failed()) return handshake;
  if (length == 0) return kZResultOK;

  // In slices, so that the records waiting to go out stay few.
  const uint64_t kSlice = 64 * 1024;
  for (uint64_t offset = 0; offset < length;) {
    uint64_t slice = length - offset < kSlice ? length - offset : kSlice;
    ZResult sent = kZResultOK;
    int32_t category = session->writeRecords(static_cast<const uint8_t*>(bytes) + offset, slice,
                                             nullptr, nullptr, &sent);
    int error = errno;
    if (isCancelled()) return kZResultCancelled;
    switch (category) {
      case ZSSL::kErrorNone:
        if (sent.failed()) {
          zLog(kTag, this, 3, "ssl write errno %d", error);
          session->setFailure(kZResultFail);
          return kZResultFail;
        }
        addBytesWritten(slice);
        offset += slice;
        continue;
      case ZSSL::kErrorWantRead:
      case ZSSL::kErrorWantWrite:
        return kZResultSocketInProgress;
      case ZSSL::kErrorSyscall:
        zLog(kTag, this, 3, "ssl write errno %d", error);
        break;
      default:
        zLog(kTag, this, 3, "SSL write problem %d", category);
        break;
    }
    session->setFailure(kZResultFail);
    return kZResultFail;
  }
  return kZResultOK;
}

ZResult ZOpenSSLOutputStream::cancel() {
  ignoreResult(ZOutputStream::cancel(), "cancelling reports nothing the caller acts on");
  // First: the closing socket would otherwise wake the handshake's wait
  // and fail it as a broken connection.
  m_session->endHandshake(kZResultCancelled);
  ignoreResult(m_input->cancel(), "cancelling reports nothing the caller acts on");
  ignoreResult(m_output->cancel(), "cancelling reports nothing the caller acts on");
  return kZResultOK;
}

ZResult ZOpenSSLOutputStream::writeAsync(ZRunLoop* runLoop, const void* bytes, uint64_t length,
                                         Completion* completion) {
  ZSmartPtr<ZOpenSSLOutputStream> self(this);
  ZSmartPtr<Completion> held(completion);
  ZLockGuard guard(&m_mutex);
  ZSmartPtr<ZSSL> session = m_session;
  ZResult failure = session->failure();
  if (failure.failed()) {
    guard.unlock();
    postCompletion(runLoop, held, failure);
    return kZResultOK;
  }
  // Writes held for the handshake go first, also once it has ended and
  // they are on their way out.
  bool queued = !m_pendingWrites.empty() || m_releasingPending;
  if (!queued && session->isHandshakeDone()) {
    guard.unlock();
    writeNow(runLoop, bytes, length, held);
    return kZResultOK;
  }
  PendingWrite pending;
  ZMutableData::dataWithBytes(pending.data, bytes, length);
  pending.completion = held;
  pending.runLoop = runLoop;
  m_pendingWrites.push_back(std::move(pending));
  guard.unlock();
  // Writes issued while the handshake runs queue behind the first, so no
  // caller's bytes or completion are lost; the handshake under way serves
  // them all.
  if (!queued)
    session->handshakeAsync(runLoop,
                            newHoldingSelector(this, &ZOpenSSLOutputStream::handshakeCompleted));
  return kZResultOK;
}

void ZOpenSSLOutputStream::handshakeCompleted(ZObject*, ZResult result) {
  ZLockGuard guard(&m_mutex);
  zLog(kTag, this, 3, "didHandshake, result %d", static_cast<int32_t>(result));
  m_releasingPending = true;
  // One at a time and in order; writes issued meanwhile join the queue's
  // end, so none passes one issued before it.
  while (!m_pendingWrites.empty()) {
    PendingWrite write = std::move(m_pendingWrites.front());
    m_pendingWrites.pop_front();
    guard.unlock();
    if (result.failed()) {
      if (write.completion) write.completion->invoke(this, result);
    } else {
      writeNow(write.runLoop, write.data ? write.data->bytes() : nullptr,
               write.data ? write.data->length() : 0, write.completion);
    }
    guard.lock();
  }
  m_releasingPending = false;
}

void ZOpenSSLOutputStream::writeNow(ZRunLoop* runLoop, const void* bytes, uint64_t length,
                                    Completion* completion) {
  if (length == 0) {
    // Nothing reaches the inner writer, so nothing else would call it.
    postCompletion(runLoop, completion, kZResultOK);
    return;
  }
  int32_t category = m_session->writeRecords(bytes, length, runLoop, completion, nullptr);
  if (category == ZSSL::kErrorNone) {
    addBytesWritten(length);
    return;
  }
  ZResult result = kZResultFail;
  if (category == ZSSL::kErrorWantRead || category == ZSSL::kErrorWantWrite) {
    result = kZResultSocketInProgress;
  } else {
    zLog(kTag, this, 3, "SSL write problem %d", category);
    m_session->setFailure(result);
  }
  postCompletion(runLoop, completion, result);
}

void ZOpenSSLOutputStream::postCompletion(ZRunLoop* runLoop, Completion* completion,
                                          ZResult result) {
  if (!completion) return;
  ZSmartPtr<ZSelector> bound;
  completion->bind(bound, this, result);
  if (runLoop) {
    runLoop->performSelector(bound, false);
  } else {
    bound->invoke();
  }
}

void ZOpenSSLOutputStream::cancelAsyncWrite() {
  ZLockGuard guard(&m_mutex);
  std::deque<PendingWrite> dropped = std::move(m_pendingWrites);
  m_pendingWrites.clear();
  ZSmartPtr<ZSSL> session = m_session;
  guard.unlock();
  session->cancelHandshake();
}

void ZOpenSSLOutputStream::socket(ZSmartPtr<ZSocket>& out) {
  out = nullptr;
  if (auto* info = zCast<MStreamSocketInfo>(static_cast<ZObject*>(m_output.get())))
    info->socket(out);
}
