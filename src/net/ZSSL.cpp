#include "net/ZSSL.h"

#include <arpa/inet.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>

#include <cerrno>

#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZInputStream.h"
#include "foundation/ZLockGuard.h"
#include "foundation/ZLog.h"
#include "foundation/ZOutputStream.h"
#include "foundation/ZRunLoop.h"
#include "foundation/ZString.h"
#include "net/ZHoldingSelector.h"
#include "net/ZOpenSSLBIO.h"
#include "net/ZOpenSSLCertificate.h"
#include "net/ZOpenSSLContext.h"

Z_CLASS_NAME_DEF(ZSSL);

namespace {

const char kTag[] = "ZSSL";

// How long the asynchronous handshake waits before it offers a record again
// that the inner writer could not take.
constexpr double kWriteRetrySeconds = 0.01;

bool isAddress(const char* host) {
  unsigned char buffer[16];
  return inet_pton(AF_INET, host, buffer) == 1 || inet_pton(AF_INET6, host, buffer) == 1;
}

// Kept at its largest size: it is filled and emptied for every write.
void newRecordBuffer(ZSmartPtr<ZMutableData>& out) {
  ZMutableData::data(out);
  out->storage().flags |= ZVectorNeverShrink;
}

int32_t categoryOf(SSL* ssl, int returned) {
  return returned == 1 ? ZSSL::kErrorNone : SSL_get_error(ssl, returned);
}

}  // namespace

ZSSL::ZSSL(int32_t role, ZOpenSSLBIO* bio, ZOpenSSLContext* context, const ZString* hostName,
           uint32_t sslFlags)
    : m_role(role),
      m_bio(bio),
      m_context(context),
      m_hostName(const_cast<ZString*>(hostName)),
      m_sslFlags(sslFlags) {
  initRecursiveMutex(&m_mutex);
  pthread_mutex_init(&m_sendMutex, nullptr);
  newRecordBuffer(m_records);
  if (bio) bio->setWriteBuffer(m_records);
  if (!context || !context->context() || !bio) return;
  m_ssl = SSL_new(context->context());
  if (!m_ssl) return;
  SSL_set_mode(m_ssl, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  const char* host = hostName ? hostName->UTF8String() : nullptr;
  // Server Name Indication carries names only, never address literals.
  if (m_role == kRoleClient && host && *host && !isAddress(host))
    SSL_set_tlsext_host_name(m_ssl, host);
  BIO* b = bio->bio();
  if (!b || BIO_up_ref(b) != 1) {
    SSL_free(m_ssl);
    m_ssl = nullptr;
    return;
  }
  SSL_set_bio(m_ssl, b, b);
}

ZSSL::~ZSSL() {
  SSL_free(m_ssl);
  pthread_mutex_destroy(&m_sendMutex);
  pthread_mutex_destroy(&m_mutex);
}

bool ZSSL::isHandshakeDone() {
  lock();
  bool done = m_handshakeDone;
  unlock();
  return done;
}

int32_t ZSSL::lastError() {
  lock();
  int32_t error = m_lastError;
  unlock();
  return error;
}

bool ZSSL::hasPendingData() {
  lock();
  const bool pending = m_ssl && SSL_has_pending(m_ssl) == 1;
  unlock();
  return pending;
}

ZResult ZSSL::failure() {
  lock();
  ZResult failure = m_failure;
  unlock();
  return failure;
}

void ZSSL::setFailure(ZResult failure) {
  lock();
  if (m_failure == kZResultOK) m_failure = failure;
  unlock();
}

ZResult ZSSL::handshakeFinished() {
  m_handshakeDone = true;
  if (m_role != kRoleClient || (m_sslFlags & kZSSLFlagNoVerify)) return kZResultOK;
  ZResult result = ZOpenSSLContext::verifyServerCertificate(m_ssl, m_hostName, m_sslFlags);
  if (result.failed() && presentsAcceptedCertificate()) {
    zLog(kTag, this, 2, "the server's certificate fails the check (%d) but was accepted",
         static_cast<int>(result));
    result = kZResultOK;
  }
  if (result.failed()) m_failure = result;
  return result;
}

bool ZSSL::presentsAcceptedCertificate() {
  if (!m_acceptedCertificate) return false;
  X509* peer = SSL_get0_peer_certificate(m_ssl);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!peer || X509_digest(peer, EVP_sha256(), digest, &length) != 1) return false;
  return length == m_acceptedCertificate->length() &&
         CRYPTO_memcmp(digest, m_acceptedCertificate->bytes(), length) == 0;
}

ZResult ZSSL::handshake() {
  lock();
  ZResult result = kZResultOK;
  if (m_failure.failed()) {
    result = m_failure;
  } else if (!m_ssl) {
    result = kZResultSSLFailed;
  } else if (!m_handshakeDone) {
    m_bio->setReadBlocking(true);
    m_bio->setWriteBlocking(true);
    ERR_clear_error();
    int returned = m_role == kRoleClient ? SSL_connect(m_ssl) : SSL_accept(m_ssl);
    int32_t category = categoryOf(m_ssl, returned);
    int error = errno;
    switch (category) {
      case kErrorNone:
        result = handshakeFinished();
        break;
      case kErrorSSL:
        while (unsigned long code = ERR_get_error()) {
          char text[512];
          ERR_error_string_n(code, text, sizeof text);
          zLog(kTag, this, 3, "ssl err [%s]", text);
        }
        result = kZResultSSLFailed;
        break;
      case kErrorWantRead:
        result = kZResultSocketEmpty;
        break;
      case kErrorWantWrite:
        result = kZResultSocketInProgress;
        break;
      case kErrorSyscall:
        zLog(kTag, this, 3, "errno %d", error);
        result = kZResultSSLFailed;
        break;
      default:
        result = kZResultSSLFailed;
        break;
    }
    if (result == kZResultSSLFailed) m_failure = result;
    // From here on records wait for the session's mutex to be released.
    m_bio->setWriteBlocking(false);
  }
  unlock();
  return result;
}

void ZSSL::handshakeAsync(ZRunLoop* runLoop, Completion* completion) {
  ZSmartPtr<Completion> held(completion);
  if (!runLoop) {
    if (held) held->invoke(nullptr, kZResultFail);
    return;
  }
  lock();
  m_completion = held;
  m_asyncPending = held != nullptr;
  m_runLoop = runLoop;
  m_bio->setReadBlocking(false);
  m_bio->setWriteBlocking(false);
  m_bio->setAsyncCompletion(newHoldingSelector(this, &ZSSL::writeFinished));
  m_bio->setRunLoop(runLoop);
  unlock();
  ZSmartPtr<ZSelector> step;
  bindSelector(step, this, &ZSSL::asyncStep);
  runLoop->performSelector(step, false);
}

void ZSSL::asyncStep() {
  lock();
  if (!m_completion) {
    // Cancelled, or ended by a failed write.
    unlock();
    return;
  }
  if (m_failure.failed()) return completeAsync(m_failure);
  if (m_handshakeDone) return completeAsync(kZResultOK);
  if (!m_ssl) return completeAsync(kZResultFail);

  ERR_clear_error();
  int returned = m_role == kRoleClient ? SSL_connect(m_ssl) : SSL_accept(m_ssl);
  int32_t category = categoryOf(m_ssl, returned);
  switch (category) {
    case kErrorNone:
      return completeAsync(handshakeFinished());
    case kErrorWantRead: {
      if (m_waitingForRead) break;
      ZSmartPtr<MRunLoopSource> source;
      m_bio->input()->runLoopSource(source);
      // Without a source of its own, the inner stream is polled itself.
      if (!source) source = static_cast<MRunLoopSourcePoll*>(m_bio->input());
      m_waitingForRead = true;
      m_readSource = source;
      ZSmartPtr<ZRunLoop> loop = m_runLoop;
      unlock();
      ZSmartPtr<ZRunLoopSourceHandler> handler = newHoldingSelector(this, &ZSSL::readWaitEvent);
      ZResult added = loop->addSource(source, kZRunLoopEventReadable, handler, "ZSSL wait read");
      lock();
      // A cancel between the two locks dropped a wait not yet registered:
      // the registration made since must not outlive it.
      const bool stillWanted = m_waitingForRead && m_readSource.get() == source.get();
      if (added.failed()) {
        if (!stillWanted) return unlock();
        m_waitingForRead = false;
        m_readSource = nullptr;
        m_failure = added;
        return completeAsync(added);
      }
      unlock();
      if (!stillWanted)
        ignoreResult(loop->removeSource(source, kZRunLoopEventReadable),
                     "a source already gone needs no removing");
      return;
    }
    case kErrorWantWrite: {
      // The inner writer did not take a record; offer it again shortly.
      ZSmartPtr<ZRunLoop> loop = m_runLoop;
      unlock();
      ZSmartPtr<ZSelector> step;
      bindSelector(step, this, &ZSSL::asyncStep);
      loop->performSelectorAfterDelay(step, kWriteRetrySeconds);
      return;
    }
    default:
      zLog(kTag, this, 3, "SSL connect error: %d, SSL_ERROR: %d", returned, category);
      ERR_clear_error();
      m_failure = kZResultSSLFailed;
      return completeAsync(kZResultFail);
  }
  unlock();
}

void ZSSL::readWaitEvent(MRunLoopSource* source, ZRunLoopEvent) {
  lock();
  // The loop may hand over another interface of the same source (a socket
  // registered as its MRunLoopSource comes back as its native source), so
  // the objects behind them are compared.
  bool expected = m_waitingForRead && m_readSource && source &&
                  m_readSource->object() == source->object();
  ZSmartPtr<ZRunLoop> loop = m_runLoop;
  if (expected) {
    m_waitingForRead = false;
    m_readSource = nullptr;
  }
  unlock();
  // Every event of this registration ends it; the step registers anew.
  if (loop)
    ignoreResult(loop->removeSource(source, kZRunLoopEventReadable),
                 "a source already gone needs no removing");
  if (expected) asyncStep();
}

void ZSSL::writeFinished(ZObject*, ZResult result) {
  if (result.succeeded()) return;
  zLog(kTag, this, 3, "write fail");
  lock();
  // The last records of a handshake are still on their way when it
  // completes: one lost after that leaves the session as broken as one
  // lost before, and later calls must learn of it.
  if (m_failure == kZResultOK) m_failure = result;
  if (!m_completion) {
    unlock();
    return;
  }
  dropReadWait();
  completeAsync(result);
}

void ZSSL::queuedWriteFinished(ZObject*, ZResult result) {
  if (result.succeeded()) return;
  zLog(kTag, this, 3, "write fail");
  setFailure(result);
}

void ZSSL::dropReadWait() {
  if (!m_waitingForRead) return;
  m_waitingForRead = false;
  ZSmartPtr<MRunLoopSource> source = std::move(m_readSource);
  ZSmartPtr<ZRunLoop> loop = m_runLoop;
  // The loop takes its own lock and calls handlers with it released, which
  // then take this mutex: it is released around the call.
  unlock();
  if (loop && source)
    ignoreResult(loop->removeSource(source, kZRunLoopEventReadable),
                 "a source already gone needs no removing");
  lock();
}

void ZSSL::completeAsync(ZResult result) {
  ZSmartPtr<Completion> completion = std::move(m_completion);
  m_asyncPending = false;
  // The adapter's watcher holds this session; letting it go breaks the
  // cycle. Later writes outside a plaintext asynchronous write block.
  m_bio->setAsyncCompletion(nullptr);
  unlock();
  if (completion) completion->invoke(nullptr, result);
}

void ZSSL::endHandshake(ZResult result) {
  // A blocking handshake holds the mutex until its inner read ends, which
  // only the owner's cancel of the inner streams, next, brings about.
  if (!m_asyncPending) return;
  lock();
  if (!m_completion) return unlock();
  // The read wait holds this session and the session its loop: a wait on
  // a cancelled socket would never end, nor let either go.
  dropReadWait();
  if (m_failure.succeeded()) m_failure = result;
  ZSmartPtr<ZRunLoop> loop = m_runLoop;
  unlock();
  ZSmartPtr<ZSelector> step;
  bindSelector(step, this, &ZSSL::asyncStep);
  if (loop) loop->performSelector(step, false);
}

void ZSSL::cancelHandshake() {
  lock();
  dropReadWait();
  m_completion = nullptr;
  m_asyncPending = false;
  m_bio->setAsyncCompletion(nullptr);
  ZSmartPtr<ZRunLoop> loop = m_runLoop;
  unlock();
  if (loop) loop->cancelSelectors(this);
  m_bio->cancelAsyncWrite();
}

int32_t ZSSL::readRecord(void* buffer, uint64_t length, uint64_t* count) {
  return receive(buffer, length, count, false);
}

int32_t ZSSL::peekRecord() {
  uint8_t byte = 0;
  return receive(&byte, 1, nullptr, true);
}

int32_t ZSSL::receive(void* buffer, uint64_t length, uint64_t* count, bool peek) {
  ZLockGuard guard(&m_mutex);
  if (!m_ssl) return kErrorSSL;
  // A failure a peek met is the next read's answer: OpenSSL answers a
  // second call after it as an end or a broken connection.
  if (!peek && m_peekFailure != kErrorNone) {
    m_lastError = m_peekFailure;
    return m_peekFailure;
  }
  m_bio->setReadBlocking(false);
  ERR_clear_error();
  size_t got = 0;
  int32_t category = categoryOf(m_ssl, peek ? SSL_peek_ex(m_ssl, buffer, length, &got)
                                            : SSL_read_ex(m_ssl, buffer, length, &got));
  m_lastError = category;
  if (peek && (category == kErrorSSL || category == kErrorSyscall)) m_peekFailure = category;
  if (category == kErrorNone) {
    if (count) *count = got;
  } else {
    while (unsigned long code = ERR_get_error()) {
      char text[512];
      ERR_error_string_n(code, text, sizeof text);
      zLog(kTag, this, 3, "SSL Err %d - %s", static_cast<int>(code), text);
    }
  }
  // Reading may make records of its own (a key update's answer). While a
  // blocking writer's records wait in the buffer, that writer sends these
  // with its own: the reader must not wait on a write the peer may take
  // only once the reader has read what it echoes.
  bool records = m_records->length() > 0 && m_blockingWriters == 0;
  guard.unlock();
  if (records)
    ignoreResult(flushRecords(false),
                 "a failed flush is kept by the stream and reported to the next writer");
  return category;
}

int32_t ZSSL::writeRecords(const void* bytes, uint64_t length, ZRunLoop* runLoop,
                           Completion* completion, ZResult* sent) {
  // Records for the asynchronous writer must not pass a batch that a
  // blocking write is sending.
  ZLockGuard sending(&m_sendMutex, ZLockGuard::Deferred{});
  if (runLoop) sending.lock();
  ZLockGuard guard(&m_mutex);
  if (!m_ssl) return kErrorSSL;
  m_bio->setWriteBlocking(false);
  ZSmartPtr<ZOpenSSLWriteBatch> batch;
  if (runLoop) {
    m_bio->setRunLoop(runLoop);
    // Records a reader left (a key update's answer) were made before this
    // write's and must reach the peer first.
    if (m_records->length() > 0 && m_bio->asyncWriter()) {
      ZSmartPtr<ZMutableData> left = std::move(m_records);
      m_records = m_spareRecords ? std::move(m_spareRecords) : ZSmartPtr<ZMutableData>();
      if (!m_records) newRecordBuffer(m_records);
      m_bio->setWriteBuffer(m_records);
      ZResult queued = m_bio->queueAsync(left->bytes(), left->length(),
                                         newHoldingSelector(this, &ZSSL::queuedWriteFinished));
      left->setLength(0);
      m_spareRecords = std::move(left);
      if (queued.failed() && m_failure == kZResultOK) m_failure = queued;
    }
    m_bio->setAsyncCompletion(completion);
    // The write's records each get a completion of their own; the caller's
    // runs once, after the last.
    batch = new ZOpenSSLWriteBatch(runLoop, completion);
    m_bio->setAsyncBatch(batch);
  } else {
    // Counted until its flush finds the buffer empty: every record in it
    // until then is this writer's to send.
    ++m_blockingWriters;
  }
  ERR_clear_error();
  size_t written = 0;
  int32_t category = categoryOf(m_ssl, SSL_write_ex(m_ssl, bytes, length, &written));
  m_lastError = category;
  // The inner writer holds the completions now; the adapter must not hand
  // them to writes that later reads cause.
  if (runLoop) {
    m_bio->setAsyncCompletion(nullptr);
    m_bio->setAsyncBatch(nullptr);
  }
  if (category != kErrorNone) ERR_clear_error();
  guard.unlock();
  if (runLoop) {
    sending.unlock();
    // A reader may have left records while the send mutex was taken here.
    ignoreResult(flushRecords(false),
                 "a failed flush is kept by the stream and reported to the next writer");
  }
  if (batch) {
    // A failed write is reported by the caller.
    if (category == kErrorNone)
      batch->seal();
    else
      batch->abandon();
  }
  ZResult flushed = runLoop ? ZResult(kZResultOK) : flushRecords(true);
  if (sent) *sent = flushed;
  return category;
}

ZResult ZSSL::flushRecords(bool writer) {
  for (;;) {
    ZLockGuard sending(&m_sendMutex, ZLockGuard::Deferred{});
    if (writer) {
      sending.lock();
    } else if (!sending.tryLock()) {
      // The thread that holds it looks again once it lets go.
      return kZResultOK;
    }
    ZResult result = kZResultOK;
    for (;;) {
      ZLockGuard guard(&m_mutex);
      // A blocking writer sends its records and any made before them.
      if (!writer && m_blockingWriters > 0) break;
      if (m_failure.failed() || m_records->length() == 0) {
        result = m_failure;
        if (writer) {
          --m_blockingWriters;
          writer = false;
        }
        break;
      }
      ZSmartPtr<ZMutableData> batch = std::move(m_records);
      m_records = m_spareRecords ? std::move(m_spareRecords) : ZSmartPtr<ZMutableData>();
      if (!m_records) newRecordBuffer(m_records);
      m_bio->setWriteBuffer(m_records);
      ZResult sent;
      if (m_bio->asyncInFlight() > 0 && m_bio->asyncWriter() && m_bio->runLoop()) {
        // Earlier records still wait with the inner asynchronous writer;
        // sent past them, these would reach the peer out of order.
        sent = m_bio->queueAsync(batch->bytes(), batch->length(),
                                 newHoldingSelector(this, &ZSSL::queuedWriteFinished));
      } else {
        guard.unlock();
        sent = m_bio->output()->write(batch->bytes(), batch->length());
        guard.lock();
      }
      batch->setLength(0);
      m_spareRecords = std::move(batch);
      // The next turn ends the flush, and a writer's count with it.
      if (sent.failed() && m_failure == kZResultOK) m_failure = sent;
    }
    sending.unlock();
    if (result.failed()) return result;
    // Records a reader left while the send mutex was taken here.
    ZLockGuard guard(&m_mutex);
    if (m_records->length() == 0 || m_blockingWriters > 0) return kZResultOK;
  }
}

void ZSSL::setAcceptedCertificate(const ZData* sha256) {
  lock();
  m_acceptedCertificate = const_cast<ZData*>(sha256);
  unlock();
}

void ZSSL::peerCertificateChain(ZSmartPtr<ZArray>& out) {
  out = nullptr;
  ZSmartPtr<ZMutableArray> chain;
  lock();
  // A client's view of the chain starts with the server's own certificate.
  STACK_OF(X509)* presented = m_ssl ? SSL_get_peer_cert_chain(m_ssl) : nullptr;
  if (presented && sk_X509_num(presented) > 0) {
    ZMutableArray::create(chain);
    for (int i = 0; i < sk_X509_num(presented); ++i) {
      ZSmartPtr<ZOpenSSLCertificate> certificate;
      ZOpenSSLCertificate::certificateWithX509(certificate, sk_X509_value(presented, i));
      if (certificate) chain->addObject(certificate);
    }
  }
  unlock();
  out = chain.get();
}

void ZSSL::peerCertificate(ZSmartPtr<ZSSLCertificate>& out) {
  out = nullptr;
  lock();
  X509* peer = m_ssl ? SSL_get0_peer_certificate(m_ssl) : nullptr;
  ZSmartPtr<ZOpenSSLCertificate> certificate;
  ZOpenSSLCertificate::certificateWithX509(certificate, peer);
  unlock();
  out = certificate.get();
}
