// A connected socket as a byte sink: a blocking write that waits for
// writability (up to the stream time-out per wait) until every byte is
// sent, and an asynchronous write that queues bytes and sends them as a
// run loop reports the socket writable.
//
// Asynchronous writes queue up: bytes go out in the order given, and each
// distinct completion is called once its own bytes have been sent (or the
// write failed); a completion handed again before it ran covers the later
// bytes too. The queue is bounded (kAsyncWriteLimit): while the peer does
// not take the bytes, a write that would pass the bound is refused with
// kZResultSocketInProgress; the caller tries again once an earlier
// completion has run. The blocking write neither waits for nor merges with
// queued bytes. A pending asynchronous write keeps the stream (and its
// loop) alive until it completes, fails or is cancelled.
//
// Threading: write() on one thread at a time; cancel(), writeAsync() and
// cancelAsyncWrite() from any thread. The recursive mutex guards the socket
// and the queue; it is released while write() waits and around every
// completion. Completions run on the run loop's thread.
#pragma once

#include <pthread.h>

#include <vector>

#include "foundation/MOutputStreamAsyncWrite.h"
#include "foundation/MRunLoopSource.h"
#include "foundation/ZOutputStream.h"
#include "net/MStreamSocketInfo.h"

class ZMutableData;
class ZRunLoop;
class ZSocket;

class ZSocketOutputStream : public ZOutputStream,
                            public MOutputStreamAsyncWrite,
                            public MStreamSocketInfo {
  Z_DECLARE_CLASS_WITH_INTERFACES(ZSocketOutputStream, ZOutputStream, MOutputStreamAsyncWrite,
                                  MStreamSocketInfo)

 public:
  // Most bytes the asynchronous writer queues while the peer does not take
  // them. Room for the largest message the layers above send (16 MiB), cut
  // into TLS records, behind bytes already waiting.
  static constexpr uint64_t kAsyncWriteLimit = 32u << 20;

  static void create(ZSmartPtr<ZSocketOutputStream>& out, ZSocket* socket);
  ~ZSocketOutputStream() override;

  // The socket's description.
  void description(ZSmartPtr<ZString>& out) const override;

  // 0 once every byte is sent; -2 when one wait for writability outlasts
  // the time-out, -3 when cancelled meanwhile, -1 without a socket, or the
  // socket's failure.
  ZResult write(const void* bytes, uint64_t length) override;
  // Cancels (and so closes) the socket, which stays referenced; a pending
  // asynchronous write ends with -3.
  ZResult cancel() override;
  // Queues a copy of the bytes: 0; kZResultSocketInProgress when they would
  // take the queue past kAsyncWriteLimit (a write into an empty queue is
  // always taken); kZResultFail without a socket. Nothing is sent before
  // the loop runs: bytes written into an empty queue are tried on its next
  // pass, the rest waits until it reports the socket writable.
  ZResult writeAsync(ZRunLoop* runLoop, const void* bytes, uint64_t length,
                     Completion* completion) override;
  // Stops watching for writability and drops every completion; the bytes
  // stay queued.
  void cancelAsyncWrite() override;
  void socket(ZSmartPtr<ZSocket>& out) override;

 private:
  struct Waiter {
    ZSmartPtr<Completion> completion;
    uint64_t endMark;  // queued-byte total at which its bytes are all sent
  };

  explicit ZSocketOutputStream(ZSocket* socket);
  void writeEvent(MRunLoopSource* source, ZRunLoopEvent events);
  // On the loop, a pass after a write into an empty queue: sends what is
  // queued and completes it, or watches the socket for the rest.
  void sendQueued();
  // Removes the writability registration; under the mutex.
  void unregister();
  // Under the mutex, as the waiters leave the queue: holds each target, so
  // that neither an earlier completion of the batch nor an owner letting
  // go on another thread (cancelAsyncWrite() no longer reaches them) frees
  // it before its call; drops a waiter whose target is already going.
  static void holdTargets(std::vector<Waiter>& waiters);
  // Calls each waiter with (this, result), without the mutex, then lets go
  // of the targets holdTargets() held.
  void finish(std::vector<Waiter>& waiters, ZResult result);

  pthread_mutex_t m_mutex;
  ZSmartPtr<ZSocket> m_socket;
  // Queued bytes; the first m_pendingOffset of them are sent already.
  ZSmartPtr<ZMutableData> m_pendingData;
  uint64_t m_pendingOffset = 0;
  std::vector<Waiter> m_waiters;
  ZSmartPtr<ZRunLoop> m_runLoop;
  // Totals of bytes ever queued and ever sent by the asynchronous writer;
  // their difference is what the queue holds.
  uint64_t m_queuedTotal = 0;
  uint64_t m_sentTotal = 0;
  // A sendQueued pass is asked for, on this loop.
  bool m_sendScheduled = false;
  ZSmartPtr<ZRunLoop> m_scheduledLoop;
};
