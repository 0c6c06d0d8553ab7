#include "net/ZOpenSSLInputStream.h"

#include "foundation/ZLog.h"
#include "foundation/ZMonotonicClock.h"
#include "foundation/ZOutputStream.h"
#include "net/ZOpenSSLBIO.h"
#include "net/ZSSL.h"
#include "net/ZSocket.h"

Z_CLASS_NAME_DEF(ZOpenSSLInputStream);

namespace {

const char kTag[] = "ZSSL";

}  // namespace

ZOpenSSLInputStream::ZOpenSSLInputStream(ZSSL* session, ZInputStream* input, ZOutputStream* output)
    : m_session(session), m_input(input), m_output(output) {
  initRecursiveMutex(&m_mutex);
}

ZOpenSSLInputStream::~ZOpenSSLInputStream() { pthread_mutex_destroy(&m_mutex); }

ZResult ZOpenSSLInputStream::waitForDataWithTimeout(double seconds) {
  return wait(seconds, nullptr);
}

ZResult ZOpenSSLInputStream::waitForDataOrWake(double seconds, const ZWakeEvent& wake) {
  return wait(seconds, &wake);
}

ZResult ZOpenSSLInputStream::wait(double seconds, const ZWakeEvent* wake) {
  pthread_mutex_lock(&m_mutex);
  ZSmartPtr<ZSSL> session = m_session;
  pthread_mutex_unlock(&m_mutex);
  ZResult handshake = session->handshake();
  if (handshake.failed()) return handshake;
  switch (session->lastError()) {
    case ZSSL::kErrorNone:
      // A read or write that went through says nothing of what is to come:
      // only bytes OpenSSL already holds are there without waiting.
      if (session->hasPendingData()) return kZResultOK;
      [[fallthrough]];
    case ZSSL::kErrorWantRead: {
      // A record without data (a key update, a session ticket) makes the
      // inner stream readable as well: it is processed here and the wait
      // goes on, so that a reader never blocks on "ready" with nothing.
      const uint64_t start = monotonicMicroseconds();
      double left = seconds;
      for (;;) {
        ZResult result = wake ? m_input->waitForDataOrWake(left, *wake)
                              : m_input->waitForDataWithTimeout(left);
        // The next read sees the end too and tells a close notification
        // from a connection cut short.
        if (result == kZResultEOF) return kZResultOK;
        if (result != kZResultOK) return result;
        if (session->peekRecord() != ZSSL::kErrorWantRead) return kZResultOK;
        if (seconds < 0) continue;
        left = seconds - static_cast<double>(monotonicMicroseconds() - start) / 1e6;
        if (left <= 0) return kZResultSocketEmpty;
      }
    }
    case ZSSL::kErrorWantWrite:
      zLog(kTag, this, 3, "wait wri");
      return kZResultOK;
    default:
      return kZResultOK;
  }
}

ZResult ZOpenSSLInputStream::read(void* buffer, uint64_t length, uint64_t* bytesRead) {
  pthread_mutex_lock(&m_mutex);
  ZResult result = m_session->handshake();
  if (result.failed()) {
    pthread_mutex_unlock(&m_mutex);
    // A cancel (of this stream or the output) closes the inner streams
    // under the handshake: it is the cause.
    return isCancelled() || m_input->isCancelled() ? ZResult(kZResultCancelled) : result;
  }
  if (bytesRead) *bytesRead = 0;
  if (length == 0) {
    pthread_mutex_unlock(&m_mutex);
    return kZResultOK;
  }
  uint64_t count = 0;
  int32_t category = m_session->readRecord(buffer, length, &count);
  bool fatal = false;
  switch (category) {
    case ZSSL::kErrorNone:
      if (bytesRead) *bytesRead = count;
      addBytesRead(count);
      result = kZResultOK;
      break;
    case ZSSL::kErrorWantRead:
      result = kZResultSocketEmpty;
      break;
    case ZSSL::kErrorWantWrite:
      zLog(kTag, this, 3, "wait write on read!");
      result = kZResultSocketEmpty;
      break;
    case ZSSL::kErrorZeroReturn:
      result = kZResultEOF;
      break;
    case ZSSL::kErrorSyscall: {
      ZResult inner = m_session->bio()->lastInnerError();
      if (inner == kZResultOK || inner == kZResultSocketInProgress ||
          inner == kZResultSocketEmpty) {
        zLog(kTag, this, 3, "SSL syscall error");
        result = kZResultSocketReset;
      } else {
        zLog(kTag, this, 3, "SSL Error: %d", static_cast<int32_t>(inner));
        result = inner;
      }
      fatal = true;
      break;
    }
    default:
      if (isCancelled()) {
        result = kZResultCancelled;
      } else {
        zLog(kTag, this, 3, "SSL read problem %d", category);
        result = kZResultFail;
      }
      fatal = true;
      break;
  }
  if (fatal) m_session->setFailure(result);
  pthread_mutex_unlock(&m_mutex);
  return result;
}

ZResult ZOpenSSLInputStream::cancel() {
  setCancelled();
  // First: the closing socket would otherwise wake the handshake's wait
  // and fail it as a broken connection.
  m_session->endHandshake(kZResultCancelled);
  ignoreResult(m_input->cancel(), "cancelling reports nothing the caller acts on");
  ignoreResult(m_output->cancel(), "cancelling reports nothing the caller acts on");
  return kZResultOK;
}

void ZOpenSSLInputStream::runLoopSource(ZSmartPtr<MRunLoopSource>& out) {
  m_input->runLoopSource(out);
}

void ZOpenSSLInputStream::socket(ZSmartPtr<ZSocket>& out) {
  out = nullptr;
  if (auto* info = zCast<MStreamSocketInfo>(static_cast<ZObject*>(m_input.get())))
    info->socket(out);
}
