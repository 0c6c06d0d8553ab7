// The waiting primitive under the I/O loop: watches native descriptors for
// readability and writability, returns batches of ready events within a
// time-out, and (where the implementation can) is woken from another thread.
// Implementations register with the class registry under "ZSocketPoll";
// ZSocketPollEpoll is the one on this platform. The I/O loop is its only
// user.
//
// Threading: every operation may be called from any thread; wait() holds
// the poll's lock only around its bookkeeping, never during the kernel call.
#pragma once

#include <cstdint>
#include <pthread.h>

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"

class MRunLoopSourceNative;

// Bits of a ready event. The first four are the run loop's event bits.
enum : uint32_t {
  kZSocketPollReadable = 1,
  kZSocketPollWritable = 2,
  kZSocketPollError = 4,
  kZSocketPollEnd = 8,
  kZSocketPollTimer = 16,
};

// One ready item: the source its descriptor was registered with (or a
// timer's user value) and the bits above.
struct ZSocketPollEvent {
  void* user;
  uint32_t events;
};

class ZSocketPoll : public ZObject {
  Z_DECLARE_CLASS(ZSocketPoll, ZObject)

 public:
  // The most events one wait returns.
  static constexpr uint32_t kMaxEvents = 64;

  // The first registered implementation, or null.
  static void create(ZSmartPtr<ZSocketPoll>& out);

  ~ZSocketPoll() override;

  // Whether this poll can watch the object; null answers false.
  virtual bool canHandle(const ZObject* source) = 0;
  // Watches the source's descriptor for the kinds (1 read, 2 write).
  virtual ZResult addSource(MRunLoopSourceNative* source, uint32_t kinds) = 0;
  // Makes the watched kinds exactly the given ones.
  virtual ZResult modifySource(MRunLoopSourceNative* source, uint32_t kinds) = 0;
  // Stops watching the descriptor; always 0.
  virtual ZResult removeSource(MRunLoopSourceNative* source) = 0;
  // Waits at most the microseconds (negative: without limit) and fills at
  // most capacity (and never more than 64) records: 0 when some were
  // filled, -102 when none (a time-out or only a wake-up), or the system's
  // error as a result code.
  virtual ZResult wait(ZSocketPollEvent* events, uint32_t capacity, uint32_t* count,
                       int64_t timeoutMicroseconds) = 0;
  virtual bool canWake() { return false; }
  // Makes a pending or the next wait() return at once.
  virtual void wake() {}
  virtual bool supportsTimers() { return false; }
  // A kernel timer that reports the user value with bit 16.
  virtual ZResult addTimer(int64_t* id, bool repeats, void* user, double seconds);
  virtual ZResult removeTimer(int64_t id);

 protected:
  ZSocketPoll();

  pthread_mutex_t m_mutex;
};
