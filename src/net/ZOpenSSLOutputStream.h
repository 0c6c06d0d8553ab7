// The plaintext output stream of a TLS session: writes are encrypted and
// leave through the inner output stream, blocking (write) or driven by a
// run loop (writeAsync). A blocking write runs the handshake first when it
// has not happened yet; an asynchronous write issued before the handshake
// holds a copy of its bytes, runs the handshake on the given run loop and
// writes them once it has succeeded.
//
// Threading: write() may run on one thread while another reads; the
// stream's mutex is released around the handshake and around the call
// into OpenSSL, so cancel() from another thread is seen. Asynchronous
// writes may be issued from any thread, also before the last one's
// completion; they leave in the order issued. Completions run on the run
// loop's thread with the stream's mutex released.
#pragma once

#include <deque>

#include <pthread.h>

#include "foundation/MOutputStreamAsyncWrite.h"
#include "net/MStreamSocketInfo.h"
#include "net/ZSSLOutputStream.h"

class ZInputStream;
class ZMutableData;
class ZSSL;

class ZOpenSSLOutputStream : public ZSSLOutputStream,
                             public MOutputStreamAsyncWrite,
                             public MStreamSocketInfo {
  Z_DECLARE_CLASS_WITH_INTERFACES(ZOpenSSLOutputStream, ZSSLOutputStream, MOutputStreamAsyncWrite,
                                  MStreamSocketInfo)

 public:
  ZOpenSSLOutputStream(ZSSL* session, ZInputStream* input, ZOutputStream* output);
  ~ZOpenSSLOutputStream() override;

  // kZResultOK; kZResultSocketInProgress when the session cannot go on
  // without more data (or the inner stream would block); kZResultCancelled
  // once cancelled, whatever else failed; kZResultFail for a TLS failure;
  // or the handshake's failure.
  ZResult write(const void* bytes, uint64_t length) override;
  // Cancels both inner streams too.
  ZResult cancel() override;
  // Always answers kZResultOK; the completion gets (inner output stream,
  // result) from the inner writer, or (this stream, code) when the write
  // failed before reaching it. Writes leave in the order they were issued,
  // also those held for the handshake.
  ZResult writeAsync(ZRunLoop* runLoop, const void* bytes, uint64_t length,
                     Completion* completion) override;
  // Stops a pending handshake's read wait and the inner asynchronous write;
  // no completion follows, but for one already handed to the run loop
  // (called from another thread, the loop may be running it).
  void cancelAsyncWrite() override;
  void socket(ZSmartPtr<ZSocket>& out) override;

 private:
  // Encrypts the bytes towards the inner asynchronous writer; a failure
  // goes to the completion on the run loop. Called without the mutex.
  void writeNow(ZRunLoop* runLoop, const void* bytes, uint64_t length, Completion* completion);
  void handshakeCompleted(ZObject* sender, ZResult result);
  // Calls the completion with (this stream, result) on the run loop.
  void postCompletion(ZRunLoop* runLoop, Completion* completion, ZResult result);

  pthread_mutex_t m_mutex;
  ZSmartPtr<ZSSL> m_session;
  ZSmartPtr<ZInputStream> m_input;
  ZSmartPtr<ZOutputStream> m_output;
  // Asynchronous writes issued before the held ones went out, in order; each
  // keeps its own copy of the bytes and its completion.
  struct PendingWrite {
    ZSmartPtr<ZMutableData> data;
    ZSmartPtr<Completion> completion;
    ZSmartPtr<ZRunLoop> runLoop;
  };
  std::deque<PendingWrite> m_pendingWrites;
  // Set while the handshake's completion hands the held writes on: later
  // writes queue behind them.
  bool m_releasingPending = false;
};
