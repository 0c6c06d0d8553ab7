// A write-behind buffer: write() copies the bytes into a ring and returns,
// and a writer thread of the buffer's own ("ZDestStreamingBuffer") pushes
// them into the destination stream, the largest contiguous span at a time.
// Producers thus never block on a slow destination unless the ring is full.
//
// The destination can be swapped or detached (null) at any time; bytes
// still in the ring go to whichever destination is set when the writer
// thread takes them, and wait while there is none. A byte leaves the ring
// only after the destination's write returned, so flush() means delivered.
//
// The first failing destination write stops the buffer: blocked producers
// are woken, its code is handed once to the error listeners (on the writer
// thread, with the buffer's mutex released, so a listener may use the
// buffer and wait for other threads that do), and every later write(),
// flush() and waitForSpace() answers it. cancel() stops the buffer with
// kZResultCancelled, drops what the ring still holds and wakes every
// waiter; releasing the last reference cancels too, and both end the
// writer thread before returning.
//
// Threading: every operation may be called from any thread. The buffer's
// recursive mutex guards the ring, the error, the destination and the
// listeners; it is released while the destination writes and while the
// listeners run. Owns its ring, its writer thread and a reference on the
// destination.
#pragma once

#include <atomic>
#include <cstdint>
#include <pthread.h>
#include <vector>

#include "foundation/MDestStreamBuffer.h"
#include "foundation/MOutputStreamFlush.h"
#include "foundation/ZOutputStream.h"
#include "foundation/ZRingBuffer.h"
#include "foundation/ZSelector.h"

class ZCondition;
class ZLockGuard;
class ZThread;

class ZDestStreamingBuffer : public ZOutputStream,
                             public MDestStreamBuffer,
                             public MOutputStreamFlush {
 public:
  // Written out rather than through Z_DECLARE_CLASS_WITH_INTERFACES because
  // the class needs its own destroy().
  Z_CLASS_NAME_DECL;
  const char* className() const override { return kClassName; }
  void* castTo(const char* name) const override {
    return zCastWithInterfaces<ZDestStreamingBuffer, ZOutputStream, MDestStreamBuffer,
                               MOutputStreamFlush>(this, name);
  }
  ZObject* object() const override { return ZOutputStream::object(); }
  // The last release on the writer thread itself (from a listener) leaves
  // the deletion to that thread's end, as it cannot wait for itself.
  void destroy() override;

  using ErrorListener = ZSelectorBase<ZDestStreamingBuffer*, ZResult>;

  // A running buffer in front of destination (null: none yet) whose ring
  // holds capacity bytes rounded up to a power of two (at least 8).
  static void create(ZSmartPtr<ZDestStreamingBuffer>& out, ZOutputStream* destination,
                     uint64_t capacity);
  ~ZDestStreamingBuffer() override;

  // Copies all bytes in, waiting for space while the ring is full:
  // kZResultOK, or the buffer's error (the destination's failure,
  // kZResultCancelled after cancel). A write larger than the ring goes in
  // piecewise as the ring drains.
  ZResult write(const void* bytes, uint64_t length) override;
  // Stops the buffer: error kZResultCancelled, the destination cancelled,
  // waiters woken, the writer thread ended. Pending bytes are dropped.
  ZResult cancel() override;
  uint64_t capacity() override;
  uint64_t freeBytes() override;
  // Waits until every buffered byte has reached the destination:
  // kZResultOK, or the buffer's error when it stopped first.
  ZResult flush() override;

  // Replaces the destination; buffered bytes go to the new one.
  void setDestination(ZOutputStream* destination);
  // kZResultOK when at least bytes are free; otherwise waits once, for at
  // most seconds (not at all when seconds <= 0), for the ring to drain:
  // then kZResultOK when enough came free, kZResultSocketInProgress when
  // not. The buffer's error comes first.
  ZResult waitForSpace(uint64_t bytes, double seconds);
  // Takes over a listener (on the writer thread with (buffer, code)) for the
  // destination's failure.
  void addErrorListener(ErrorListener* listener);
  // Drops every listener whose target is the object. Called on another
  // thread than the writer's, it returns only after a listener call in
  // progress has ended, so the target may go then; do not call it holding
  // a lock a listener takes.
  void removeErrorListeners(const ZObject* target);

 private:
  ZDestStreamingBuffer(ZOutputStream* destination, uint64_t capacity);
  void startWriter();
  void writerLoop();
  // Joins the writer thread unless called on it, and drops it.
  void stopWriter();
  bool onWriterThread();
  // Calls the listeners with the mutex released; the guard holds it again
  // on return.
  void notifyErrorListeners(ZLockGuard& guard, ZResult code);

  pthread_mutex_t m_mutex;
  ZSmartPtr<ZCondition> m_dataCondition;   // bytes were added, or a destination came
  int32_t m_error = 0;
  ZSmartPtr<ZCondition> m_spaceCondition;  // bytes left the ring, or the buffer stopped
  ZSmartPtr<ZOutputStream> m_destination;
  // The destination the writer thread is in a write to, which may have
  // been replaced meanwhile; null between writes.
  ZSmartPtr<ZOutputStream> m_writing;
  ZRingBuffer m_ring;
  ZSmartPtr<ZThread> m_thread;
  std::vector<ZSmartPtr<ErrorListener>> m_errorListeners;
  bool m_notifyingListeners = false;
  ZSmartPtr<ZCondition> m_listenersIdle;   // the listener calls have ended
  std::atomic<int32_t> m_destroyCalls{0};
  bool m_deleteWhenWriterEnds = false;
};
