/*
 * Feeds OpenSSL from an inner input stream and carries its records to an inner output stream.
 * OpenSSL calls the static BIO functions, which find the adapter through the BIO's data pointer
 * and go on to read() or write(), where the stream's result becomes a byte count, an end of file
 * or a retry flag. An asynchronous record is counted by an InFlight object and, while a batch is
 * set, answers to that batch, which reports once after it is sealed and its records have answered.
 */
#include "net/ZOpenSSLBIO.h"

#include <openssl/bio.h>

#include <cstring>

#include "foundation/ZData.h"
#include "foundation/ZInputStream.h"
#include "foundation/ZLog.h"
#include "foundation/ZOutputStream.h"
#include "foundation/ZRunLoop.h"
#include "net/ZHoldingSelector.h"

Z_CLASS_NAME_DEF(ZOpenSSLBIO);
Z_CLASS_NAME_DEF(ZOpenSSLWriteBatch);

namespace {

const char kTag[] = "ZOpenSSLBIO";

// One record (or batch) with the inner asynchronous writer: counted until
// its completion runs or the writer drops it, then passes the answer on.
class InFlight : public ZObject {
 public:
  InFlight(std::shared_ptr<std::atomic<int64_t>> count, MOutputStreamAsyncWrite::Completion* next)
      : m_count(std::move(count)), m_next(next) {
    ++*m_count;
  }
  ~InFlight() override {
    // A completion dropped without a call must lower the count too. The exchange lets just the
    // first of done() and the destructor do it, so three calls of done() still take off one,
    // although each of them is passed on.
    if (!m_done.exchange(true)) --*m_count;
  }
  const char* className() const override { return "ZOpenSSLBIO.InFlight"; }
  void done(ZObject* sender, ZResult result) {
    if (!m_done.exchange(true)) --*m_count;
    if (m_next) m_next->invoke(sender, result);
  }

 private:
  // Shared with the adapter, so that a record that outlives it still has a counter to lower.
  std::shared_ptr<std::atomic<int64_t>> m_count;
  ZSmartPtr<MOutputStreamAsyncWrite::Completion> m_next;
  std::atomic<bool> m_done{false};
};

MOutputStreamAsyncWrite::Completion* counted(std::shared_ptr<std::atomic<int64_t>> count,
                                             MOutputStreamAsyncWrite::Completion* next) {
  return newHoldingSelector(new InFlight(std::move(count), next), &InFlight::done);
}

}  // namespace

ZOpenSSLWriteBatch::ZOpenSSLWriteBatch(ZRunLoop* runLoop, Completion* completion)
    : m_runLoop(runLoop), m_completion(completion) {
  pthread_mutex_init(&m_mutex, nullptr);
}

ZOpenSSLWriteBatch::~ZOpenSSLWriteBatch() { pthread_mutex_destroy(&m_mutex); }

void ZOpenSSLWriteBatch::recordCompletion(ZSmartPtr<Completion>& out) {
  pthread_mutex_lock(&m_mutex);
  // Counted before the completion is handed out, so that a quick answer cannot get ahead of the
  // count.
  ++m_queued;
  pthread_mutex_unlock(&m_mutex);
  out = newHoldingSelector(this, &ZOpenSSLWriteBatch::recordDone);
}

void ZOpenSSLWriteBatch::seal() {
  pthread_mutex_lock(&m_mutex);
  m_sealed = true;
  pthread_mutex_unlock(&m_mutex);
  // The records may all have answered before the sealing, or there may have been none (0 done of 0
  // queued). No later recordDone() would then finish the batch, so the check is needed here as
  // well.
  finishIfDone();
}

void ZOpenSSLWriteBatch::abandon() {
  pthread_mutex_lock(&m_mutex);
  m_completion = nullptr;
  pthread_mutex_unlock(&m_mutex);
}

void ZOpenSSLWriteBatch::recordDone(ZObject* sender, ZResult result) {
  pthread_mutex_lock(&m_mutex);
  ++m_done;
  if (!m_sender) m_sender = sender;
  // The first failure stays: after success, failure A and failure B the batch reports A.
  if (result.failed() && m_result.succeeded()) m_result = result;
  pthread_mutex_unlock(&m_mutex);
  finishIfDone();
}

void ZOpenSSLWriteBatch::finishIfDone() {
  pthread_mutex_lock(&m_mutex);
  // Two answers for two records are not the end while the batch is unsealed, since a third record
  // may follow. An empty completion means that the batch was abandoned or has already reported.
  if (!m_sealed || m_done < m_queued || !m_completion) {
    pthread_mutex_unlock(&m_mutex);
    return;
  }
  ZSmartPtr<Completion> completion = std::move(m_completion);
  ZSmartPtr<ZSelector> bound;
  completion->bind(bound, m_sender, m_result);
  ZSmartPtr<ZRunLoop> runLoop = m_runLoop;
  // Unlocked before the call, since without a run loop the completion runs right here and may come
  // back to this batch.
  pthread_mutex_unlock(&m_mutex);
  // Always from the loop: sealing happens on the writer's thread.
  if (runLoop)
    runLoop->performSelector(bound, false);
  else
    bound->invoke();
}

ZOpenSSLBIO::ZOpenSSLBIO(ZInputStream* input, ZOutputStream* output)
    : m_input(input), m_output(output) {
  // Stays null when the output stream has no asynchronous writer; write() then falls back to a
  // plain write.
  m_asyncWriter = zCast<MOutputStreamAsyncWrite>(static_cast<ZObject*>(output));
}

ZOpenSSLBIO::~ZOpenSSLBIO() {
  // The BIO goes before the method table it points to. Both calls accept null, as when bio() was
  // never called.
  BIO_free(m_bio);
  BIO_meth_free(m_method);
}

BIO* ZOpenSSLBIO::bio() {
  if (m_bio) return m_bio;
  // The table is kept when BIO_new() fails, so a later call tries again without making a second
  // one.
  if (!m_method) {
    m_method = BIO_meth_new(BIO_TYPE_SOURCE_SINK, "ZOpenSSLBIO");
    if (!m_method) return nullptr;
    BIO_meth_set_write(m_method, &ZOpenSSLBIO::bioWrite);
    BIO_meth_set_read(m_method, &ZOpenSSLBIO::bioRead);
    BIO_meth_set_puts(m_method, &ZOpenSSLBIO::bioPuts);
    BIO_meth_set_gets(m_method, &ZOpenSSLBIO::bioGets);
    BIO_meth_set_ctrl(m_method, &ZOpenSSLBIO::bioCtrl);
    BIO_meth_set_create(m_method, &ZOpenSSLBIO::bioCreate);
    BIO_meth_set_destroy(m_method, &ZOpenSSLBIO::bioDestroy);
  }
  m_bio = BIO_new(m_method);
  if (m_bio) BIO_set_data(m_bio, this);
  return m_bio;
}

void ZOpenSSLBIO::setRunLoop(ZRunLoop* runLoop) { m_runLoop = runLoop; }

void ZOpenSSLBIO::setAsyncCompletion(MOutputStreamAsyncWrite::Completion* completion) {
  m_asyncCompletion = completion;
}

void ZOpenSSLBIO::cancelAsyncWrite() {
  if (m_asyncWriter) m_asyncWriter->cancelAsyncWrite();
}

int ZOpenSSLBIO::write(BIO* bio, const char* buffer, int length) {
  ZResult result;
  // The record is only collected here, yet OpenSSL is told that all of it went out. A later
  // failure to send it therefore cannot show as a result of this call.
  if (!m_writeBlocking && !m_asyncCompletion && m_writeBuffer) {
    m_writeBuffer->appendBytes(buffer, static_cast<uint64_t>(length));
    BIO_clear_retry_flags(bio);
    return length;
  }
  if (m_writeBlocking || !m_asyncCompletion) {
    result = m_output->write(buffer, static_cast<uint64_t>(length));
  } else if (m_asyncWriter) {
    ZSmartPtr<MOutputStreamAsyncWrite::Completion> completion = m_asyncCompletion;
    if (m_asyncBatch) m_asyncBatch->recordCompletion(completion);
    result = m_asyncWriter->writeAsync(m_runLoop, buffer, static_cast<uint64_t>(length),
                                       counted(m_inFlight, completion));
  } else {
    zLog(kTag, this, 3, "write react on read");
    result = m_output->write(buffer, static_cast<uint64_t>(length));
  }
  BIO_clear_retry_flags(bio);
  if (result == kZResultOK) return length;
  if (result == kZResultSocketInProgress) {
    // The bytes were not taken: OpenSSL must offer the same record again.
    BIO_set_retry_write(bio);
  }
  // Reached with or without the retry flag. With it, OpenSSL reports that it wants to write again;
  // without it, the -1 is a failed write.
  m_lastInnerError = result;
  return -1;
}

ZResult ZOpenSSLBIO::queueAsync(const void* bytes, uint64_t length,
                                MOutputStreamAsyncWrite::Completion* completion) {
  // Held first, so that a completion nothing else holds is released on the early return too.
  ZSmartPtr<MOutputStreamAsyncWrite::Completion> held(completion);
  if (!m_asyncWriter || !m_runLoop) return kZResultFail;
  return m_asyncWriter->writeAsync(m_runLoop, bytes, length, counted(m_inFlight, held));
}

int ZOpenSSLBIO::read(BIO* bio, char* buffer, int length) {
  uint64_t count = 0;
  ZResult result;
  if (m_readBlocking) {
    result = m_input->readFully(buffer, static_cast<uint64_t>(length), &count);
    // The stream ended partway: if 5 bytes were asked for and 3 came, those 3 are delivered. An
    // end without any byte goes on to the -1 below.
    if (result == kZResultEOF && count > 0) {
      BIO_clear_retry_flags(bio);
      return static_cast<int>(count);
    }
  } else {
    result = m_input->read(buffer, static_cast<uint64_t>(length), &count);
    if (result == kZResultEOF) {
      BIO_clear_retry_flags(bio);
      return 0;
    }
    // A stream that claims success without a byte has nothing yet.
    if (result == kZResultOK && count == 0) result = kZResultSocketEmpty;
  }
  BIO_clear_retry_flags(bio);
  if (result == kZResultOK) return static_cast<int>(count);
  if (result == kZResultSocketEmpty) BIO_set_retry_read(bio);
  m_lastInnerError = result;
  return -1;
}

int ZOpenSSLBIO::bioWrite(BIO* bio, const char* buffer, int length) {
  auto* self = static_cast<ZOpenSSLBIO*>(BIO_get_data(bio));
  // A length of 0 answers 0; a missing adapter or buffer, or a negative length, answers -1.
  if (!self || !buffer || length <= 0) return length == 0 ? 0 : -1;
  return self->write(bio, buffer, length);
}

int ZOpenSSLBIO::bioRead(BIO* bio, char* buffer, int length) {
  auto* self = static_cast<ZOpenSSLBIO*>(BIO_get_data(bio));
  if (!self || !buffer || length <= 0) return length == 0 ? 0 : -1;
  return self->read(bio, buffer, length);
}

int ZOpenSSLBIO::bioPuts(BIO* bio, const char* text) {
  return bioWrite(bio, text, static_cast<int>(strlen(text)));
}

int ZOpenSSLBIO::bioGets(BIO*, char*, int) { return -1; }

long ZOpenSSLBIO::bioCtrl(BIO*, int command, long, void*) {
  // OpenSSL flushes during the handshake and takes an answer of 0 as failure, so the flush has to
  // report success.
  return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int ZOpenSSLBIO::bioCreate(BIO* bio) {
  // OpenSSL refuses to read or write through a BIO that is not marked as initialised.
  BIO_set_init(bio, 1);
  return 1;
}

int ZOpenSSLBIO::bioDestroy(BIO* bio) {
  BIO_set_init(bio, 0);
  return 1;
}
