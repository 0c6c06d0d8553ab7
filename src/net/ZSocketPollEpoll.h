// ZSocketPoll over epoll, with an eventfd for wake-ups and timerfds for
// kernel timers. Descriptors are watched level-triggered. A read side that
// reached its end is reported readable without the end bit while bytes
// remain to be read, then readable with the end bit.
//
// A system socket (ZSocketPosix) stays open while it is watched: the poll
// holds a use of its descriptor, so a cancel or close from another thread
// shuts it down (which the wait reports as an end) but frees the descriptor
// only once the watch is removed. Without that the kernel would drop the
// watch silently with the descriptor, and whoever waited on it would wait
// for ever.
//
// Threading: as ZSocketPoll. Waking takes no lock, so it may be called from
// any context; several wakes before the next wait cost one counter write
// (ZWakeEvent). It calls nothing back: ready events are returned.
#pragma once

#include <unordered_map>

#include "foundation/ZWakeEvent.h"
#include "net/ZSocketPoll.h"

class ZSocketPosix;

class ZSocketPollEpoll : public ZSocketPoll {
  Z_DECLARE_CLASS(ZSocketPollEpoll, ZSocketPoll)

 public:
  static ZObject* createInstance();
  ZSocketPollEpoll();
  ~ZSocketPollEpoll() override;

  // True for the system's sockets (ZSocketPosix).
  bool canHandle(const ZObject* source) override;
  ZResult addSource(MRunLoopSourceNative* source, uint32_t kinds) override;
  ZResult modifySource(MRunLoopSourceNative* source, uint32_t kinds) override;
  ZResult removeSource(MRunLoopSourceNative* source) override;
  ZResult wait(ZSocketPollEvent* events, uint32_t capacity, uint32_t* count,
               int64_t timeoutMicroseconds) override;
  bool canWake() override { return true; }
  void wake() override;
  bool supportsTimers() override { return true; }
  ZResult addTimer(int64_t* id, bool repeats, void* user, double seconds) override;
  ZResult removeTimer(int64_t id) override;

 private:
  struct Watch {
    MRunLoopSourceNative* source;  // not held; the loop holds its sources
    uint32_t kinds;
    // The socket whose descriptor use this watch holds, or null.
    ZSocketPosix* socket;
  };
  struct Timer {
    int64_t id;
    void* user;
    bool repeats;
  };

  ZResult control(int operation, int fd, uint32_t kinds);
  // Ends the watch of fd; under the mutex. The socket whose use must be
  // released (without the mutex), or null.
  ZSocketPosix* dropWatch(int fd);
  void dropTimer(int fd);

  int m_epoll = -1;
  ZWakeEvent m_wake;
  int64_t m_nextTimerId = 1;
  std::unordered_map<int, Watch> m_watches;
  // The descriptor each source was watched under: a closed socket answers
  // -1 for its own.
  std::unordered_map<const MRunLoopSourceNative*, int> m_descriptors;
  std::unordered_map<int, Timer> m_timers;  // by timerfd
};
