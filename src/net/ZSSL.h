// One TLS session: OpenSSL's session object over a ZOpenSSLBIO, the
// handshake in its blocking and run-loop forms, and the calls into OpenSSL
// for the plaintext streams. After a client handshake the server is checked
// (ZOpenSSLContext::verifyServerCertificate) unless the sslFlags say not to.
//
// A failure that ends the session sticks: a failed certificate check, a
// protocol or system error of OpenSSL. Every later handshake, read or write
// answers the same code without talking to the peer again, since OpenSSL's
// state after such an error cannot be resumed and an untrusted server must
// not get any data.
//
// Threading: the recursive mutex guards every field and every call into
// OpenSSL; callers on several threads take turns per call. Outside the
// handshake nothing waits on the inner streams while it is held. The
// asynchronous handshake's steps and completion run on its run loop's
// thread; completions are called with the mutex released.
#pragma once

#include <openssl/types.h>
#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "foundation/MRunLoopSource.h"
#include "foundation/ZObject.h"
#include "foundation/ZResult.h"
#include "foundation/ZSelector.h"

class ZArray;
class ZData;
class ZMutableData;
class ZOpenSSLBIO;
class ZOpenSSLContext;
class ZRunLoop;
class ZSSLCertificate;
class ZString;

class ZSSL : public ZObject {
  Z_DECLARE_CLASS(ZSSL, ZObject)

 public:
  // Called with (sender, result); the handshake's sender is null.
  using Completion = ZSelectorBase<ZObject*, ZResult>;

  enum : int32_t { kRoleServer = 0, kRoleClient = 1 };
  // OpenSSL's error categories (SSL_get_error) as the session records them.
  enum : int32_t {
    kErrorNone = 0,
    kErrorSSL = 1,
    kErrorWantRead = 2,
    kErrorWantWrite = 3,
    kErrorSyscall = 5,
    kErrorZeroReturn = 6,
  };

  ZSSL(int32_t role, ZOpenSSLBIO* bio, ZOpenSSLContext* context, const ZString* hostName,
       uint32_t sslFlags);
  ~ZSSL() override;

  // False when OpenSSL could not make the session object.
  bool isValid() const { return m_ssl != nullptr; }

  // Runs the handshake to its end on the calling thread: kZResultOK,
  // kZResultSocketEmpty / kZResultSocketInProgress when OpenSSL wants to
  // read / write, kZResultSSLFailed on a failure of the negotiation, or the
  // certificate check's code.
  ZResult handshake();
  // The same on the run loop's thread; the completion gets (null, result).
  void handshakeAsync(ZRunLoop* runLoop, Completion* completion);
  // Drops the read wait and the completion and cancels the inner
  // asynchronous write.
  void cancelHandshake();
  // Ends an asynchronous handshake under way with this failure, which
  // sticks: its completion gets it on the loop's thread. For the owner's
  // cancel of the inner streams, after which no read wait would end. Does
  // not wait for a blocking handshake: that one ends with the inner streams.
  void endHandshake(ZResult result);
  bool isHandshakeDone();

  // One SSL_read without waiting on the inner stream; answers the category
  // and stores it as the last TLS error. Queued OpenSSL errors are logged.
  // Records the read makes (a key update's answer) go out behind those of
  // a blocking write under way, sent by that writer; the reader never
  // waits on a writer's records.
  int32_t readRecord(void* buffer, uint64_t length, uint64_t* count);
  // The same with SSL_peek: the records that arrived are processed (a key
  // update, a session ticket) and any data stays for the next read, as
  // does a failure it met: every later read answers it.
  int32_t peekRecord();
  // One SSL_write of every byte. Without a run loop the records are sent
  // with the inner blocking write once the session's mutex is released
  // (the outcome goes to sent); with one they go to the inner asynchronous
  // writer, which reports to the completion. Answers the category.
  int32_t writeRecords(const void* bytes, uint64_t length, ZRunLoop* runLoop,
                       Completion* completion, ZResult* sent);

  int32_t lastError();
  // True when OpenSSL holds record bytes it read and a read has not taken:
  // a read may find data that the inner stream no longer has.
  bool hasPendingData();
  // The sticky failure, 0 while the session is sound.
  ZResult failure();
  void setFailure(ZResult failure);

  ZOpenSSLBIO* bio() const { return m_bio; }
  void peerCertificate(ZSmartPtr<ZSSLCertificate>& out);
  // The peer's certificates as it presented them, its own first; null for none.
  void peerCertificateChain(ZSmartPtr<ZArray>& out);
  // The certificate (SHA-256 of its DER form) that passes the client's
  // check whatever its chain and name; null for none.
  void setAcceptedCertificate(const ZData* sha256);

 private:
  // Sends the collected records with the inner blocking write, in the
  // order OpenSSL made them. A writer (counted in m_blockingWriters) waits
  // for the send mutex and sends until the buffer is empty; anyone else
  // sends only records no blocking writer is answerable for, and leaves
  // them to the thread that holds the send mutex, which looks again.
  ZResult flushRecords(bool writer);
  // readRecord() and peekRecord().
  int32_t receive(void* buffer, uint64_t length, uint64_t* count, bool peek);
  void lock() { pthread_mutex_lock(&m_mutex); }
  void unlock() { pthread_mutex_unlock(&m_mutex); }
  // The certificate check after a finished client handshake (or 0).
  ZResult handshakeFinished();
  // The peer's certificate is the accepted one; called with the mutex held.
  bool presentsAcceptedCertificate();
  void asyncStep();
  void readWaitEvent(MRunLoopSource* source, ZRunLoopEvent events);
  void writeFinished(ZObject* sender, ZResult result);
  // The answer for records a blocking write queued behind asynchronous
  // ones: a failure sticks.
  void queuedWriteFinished(ZObject* sender, ZResult result);
  // Removes the read wait's registration; called with the mutex held.
  void dropReadWait();
  // Ends the asynchronous handshake: takes its completion and calls it
  // with the mutex released.
  void completeAsync(ZResult result);

  pthread_mutex_t m_mutex;
  int32_t m_role;
  ZSmartPtr<ZOpenSSLBIO> m_bio;
  ZSmartPtr<ZOpenSSLContext> m_context;
  SSL* m_ssl = nullptr;
  bool m_handshakeDone = false;
  ZSmartPtr<ZString> m_hostName;
  ZSmartPtr<ZData> m_acceptedCertificate;
  uint32_t m_sslFlags;
  int32_t m_lastError = kErrorNone;
  // The failure a peek met, kept for the read that follows.
  int32_t m_peekFailure = kErrorNone;
  bool m_waitingForRead = false;
  ZSmartPtr<Completion> m_completion;
  // Whether m_completion is set, readable without the mutex.
  std::atomic<bool> m_asyncPending{false};
  ZSmartPtr<ZRunLoop> m_runLoop;
  ZSmartPtr<MRunLoopSource> m_readSource;
  ZResult m_failure = kZResultOK;
  // Records made outside the handshake and the asynchronous writes: a
  // blocking inner write under the mutex would stop a reader on another
  // thread, and with it a peer that waits for us to read before it reads.
  ZSmartPtr<ZMutableData> m_records;
  ZSmartPtr<ZMutableData> m_spareRecords;
  // Held while records go out; taken before the mutex, never after.
  pthread_mutex_t m_sendMutex;
  // Blocking writers from their SSL_write until their flush found the
  // buffer empty.
  int32_t m_blockingWriters = 0;
};
