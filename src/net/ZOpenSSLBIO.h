// The adapter through which OpenSSL reads and writes TLS records: a BIO of
// our own type whose callbacks use the inner input and output streams, so
// that OpenSSL never touches a socket. Reads either wait (readFully with
// the inner stream's time-out) or only take what has come; writes either
// block or go through the inner stream's asynchronous writer on a run loop.
//
// Threading: used under the owning session's mutex only; the BIO's data
// pointer is this object, which the session keeps alive as long as the BIO.
#pragma once

#include <openssl/types.h>
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"
#include "foundation/MOutputStreamAsyncWrite.h"

class ZInputStream;
class ZMutableData;
class ZOutputStream;
class ZRunLoop;
struct bio_method_st;

// One plaintext asynchronous write whose bytes OpenSSL cuts into several
// records: each record goes to the inner writer with a completion of its
// own, and the write's completion runs once, on the run loop, after the
// last record's, with the first failure or 0. An inner writer may call a
// completion once for every time it was handed it (as it sends in parts),
// so the records must not share one.
class ZOpenSSLWriteBatch : public ZObject {
  Z_DECLARE_CLASS(ZOpenSSLWriteBatch, ZObject)

 public:
  using Completion = MOutputStreamAsyncWrite::Completion;

  ZOpenSSLWriteBatch(ZRunLoop* runLoop, Completion* completion);
  ~ZOpenSSLWriteBatch() override;

  // A completion for one more record.
  void recordCompletion(ZSmartPtr<Completion>& out);
  // Every record is handed over; the completion follows the last one's.
  void seal();
  // The write failed before reaching the inner writer: the caller reports
  // it, so the completion never runs from here.
  void abandon();

 private:
  void recordDone(ZObject* sender, ZResult result);
  // Calls the completion on the loop when the last record is done; takes
  // the mutex.
  void finishIfDone();

  pthread_mutex_t m_mutex;
  ZSmartPtr<ZRunLoop> m_runLoop;
  ZSmartPtr<Completion> m_completion;
  ZSmartPtr<ZObject> m_sender;
  uint64_t m_queued = 0;
  uint64_t m_done = 0;
  bool m_sealed = false;
  ZResult m_result = kZResultOK;
};

class ZOpenSSLBIO : public ZObject {
  Z_DECLARE_CLASS(ZOpenSSLBIO, ZObject)

 public:
  ZOpenSSLBIO(ZInputStream* input, ZOutputStream* output);
  ~ZOpenSSLBIO() override;

  // The BIO over the streams, made on first use; null when OpenSSL cannot
  // make one. The adapter keeps a reference of its own.
  BIO* bio();

  void setRunLoop(ZRunLoop* runLoop);
  ZRunLoop* runLoop() const { return m_runLoop; }
  void setReadBlocking(bool blocking) { m_readBlocking = blocking; }
  void setWriteBlocking(bool blocking) { m_writeBlocking = blocking; }
  // Where writes outside the handshake and the asynchronous writes collect,
  // so that they reach the inner stream after the session's lock is gone.
  void setWriteBuffer(ZMutableData* buffer) { m_writeBuffer = buffer; }
  // Passed to every asynchronous inner write.
  void setAsyncCompletion(MOutputStreamAsyncWrite::Completion* completion);
  // While set, each asynchronous inner write gets a completion of the batch
  // instead.
  void setAsyncBatch(ZOpenSSLWriteBatch* batch) { m_asyncBatch = batch; }
  // The last failed inner read or write; 0 until one fails.
  ZResult lastInnerError() const { return m_lastInnerError; }
  // Records handed to the inner asynchronous writer whose completion has
  // not come yet (or been dropped).
  int64_t asyncInFlight() const { return m_inFlight->load(); }
  // Hands bytes to the inner asynchronous writer on the adapter's run loop,
  // counted like the records OpenSSL writes; the inner writer's answer.
  ZResult queueAsync(const void* bytes, uint64_t length,
                     MOutputStreamAsyncWrite::Completion* completion);
  // The inner output stream's asynchronous writer; null when it has none.
  MOutputStreamAsyncWrite* asyncWriter() const { return m_asyncWriter; }
  void cancelAsyncWrite();

  ZInputStream* input() const { return m_input; }
  ZOutputStream* output() const { return m_output; }

 private:
  static int bioWrite(BIO* bio, const char* buffer, int length);
  static int bioRead(BIO* bio, char* buffer, int length);
  static int bioPuts(BIO* bio, const char* text);
  static int bioGets(BIO* bio, char* buffer, int length);
  static long bioCtrl(BIO* bio, int command, long number, void* pointer);
  static int bioCreate(BIO* bio);
  static int bioDestroy(BIO* bio);
  int write(BIO* bio, const char* buffer, int length);
  int read(BIO* bio, char* buffer, int length);

  ZSmartPtr<ZRunLoop> m_runLoop;
  ZSmartPtr<ZInputStream> m_input;
  ZSmartPtr<ZOutputStream> m_output;
  ZSmartPtr<MOutputStreamAsyncWrite> m_asyncWriter;
  bio_method_st* m_method = nullptr;
  BIO* m_bio = nullptr;
  bool m_readBlocking = false;
  bool m_writeBlocking = false;
  ZSmartPtr<MOutputStreamAsyncWrite::Completion> m_asyncCompletion;
  ZSmartPtr<ZOpenSSLWriteBatch> m_asyncBatch;
  std::shared_ptr<std::atomic<int64_t>> m_inFlight = std::make_shared<std::atomic<int64_t>>(0);
  ZMutableData* m_writeBuffer = nullptr;
  ZResult m_lastInnerError = kZResultOK;
};
