// The system's run loop (the implementation of ZRunLoop): a thread that
// wants asynchronous network work creates one, attaches sources, timers and
// callbacks, and runs it; everything it dispatches runs on the thread inside
// run(). Each pass waits on a ZSocketPoll for descriptor events, asks the
// polled sources, runs the queued callbacks in the order queued, then fires
// the timers and delayed callbacks that are due (newest first).
// A registration made after a wait began hears none of the events it
// collected (they were for a registration it replaced); a readiness that
// still holds is reported in the next pass.
//
// Waiting: while a polled source is registered a pass waits at most 10 ms;
// otherwise it sleeps until the next timer is due, the time limit, or at
// most 60 s, and any change made from another thread wakes it at once. A
// callback queued or delayed from the running thread itself needs no
// wake-up: the pass runs it, or the next pass does not wait.
// Timers and delays run on the monotonic clock.
//
// Host names are resolved on a resolver thread of their own (one per
// resolution); the result is posted back, and the completion runs on the
// loop's thread. cancelResolve() never waits for a look-up: once it has
// returned, the completion of that resolution does not start (one that had
// already started on the loop's thread runs to its end).
//
// Threading: every operation takes the loop's recursive mutex and may be
// called from any thread. The running thread holds the mutex for a whole
// pass and releases it only while it waits and while a handler or callback
// runs, so those may call any operation, including stop() and removing
// their own registration. One thread at a time runs the loop.
#pragma once

#include <array>
#include <atomic>
#include <deque>
#include <pthread.h>
#include <unordered_map>

#include "foundation/ZRunLoop.h"

class ZSocketAddressResolver;
class ZSocketPoll;

class ZIOLoop : public ZRunLoop {
  Z_DECLARE_CLASS(ZIOLoop, ZRunLoop)

 public:
  static void create(ZSmartPtr<ZIOLoop>& out);
  static ZObject* createInstance();
  ZIOLoop();
  ~ZIOLoop() override;

  ZResult run(double seconds) override;
  ZResult runUntilStopped() override;
  void stop() override;
  void performSelector(ZSelector* selector, bool wait) override;
  void performSelectorAfterDelay(ZSelector* selector, double seconds) override;
  void cancelSelectors(const ZObject* target) override;
  // cancelSelectors() under the name the loop's callers know it by.
  void cancelPerformSelectors(const ZObject* target) { cancelSelectors(target); }
  uint64_t sourceCount() override;
  ZResult addSource(MRunLoopSource* source, ZRunLoopEvent kind, ZRunLoopSourceHandler* handler,
                    const char* tag) override;
  ZResult removeSource(MRunLoopSource* source, ZRunLoopEvent kind) override;
  uint64_t timerCount() override;
  void addTimer(ZRunLoopTimerHandle& out, ZRunLoopTimerSelector* selector, bool repeats,
                const char* tag, double seconds) override;
  void removeTimer(int64_t id) override;
  int64_t resolveHostAsync(const ZString* host, ZRunLoopResolveCompletion* completion,
                           const char* tag) override;
  void cancelResolve(int64_t id) override;
  void dumpDebugInfo() override;

  bool isStopped() const { return m_stopped.load(std::memory_order_acquire); }
  // Lets a test reach ids beyond 32 bits without making 2^31 timers.
  void setNextTimerIdForTesting(int64_t id);

 private:
  // A doubly linked list, newest entry first, whose removed entries are kept
  // for reuse so that steady-state registration allocates nothing. Entries
  // are taken out in constant time.
  template <class Entry>
  struct List {
    Entry* head = nullptr;
    Entry* free = nullptr;
    uint64_t count = 0;

    Entry* add();
    void remove(Entry* entry);
    void destroy();
  };
  struct NativeEntry {
    NativeEntry* next = nullptr;
    NativeEntry* previous = nullptr;
    ZSmartPtr<MRunLoopSourceNative> source;
    ZSmartPtr<ZRunLoopSourceHandler> handler;
    ZRunLoopEvent kind = 0;
    const char* tag = nullptr;
    // When it was made: events collected before then belong to a removed
    // registration whose source may have had the same address.
    uint64_t serial = 0;
    void clear();
  };
  struct PollEntry {
    PollEntry* next = nullptr;
    PollEntry* previous = nullptr;
    ZSmartPtr<MRunLoopSourcePoll> source;
    ZSmartPtr<ZRunLoopSourceHandler> handler;
    ZRunLoopEvent kind = 0;
    const char* tag = nullptr;
    bool visited = false;
    // When it was made: one made during a pass is asked in the next.
    uint64_t serial = 0;
    void clear();
  };
  struct TimerEntry {
    TimerEntry* next = nullptr;
    TimerEntry* previous = nullptr;
    int64_t id = -1;  // -1 for a delayed callback
    ZSmartPtr<ZRunLoopTimerSelector> timer;
    ZSmartPtr<ZSelector> delayed;  // its target is held while it waits
    bool repeats = false;
    double fireTime = 0;  // monotonic seconds
    double interval = 0;
    const char* tag = nullptr;
    void clear();
  };
  struct ResolveEntry {
    ResolveEntry* next = nullptr;
    ResolveEntry* previous = nullptr;
    int64_t id = -1;
    ZSmartPtr<ZRunLoopResolveCompletion> completion;  // its target is held
    ZSmartPtr<ZSocketAddressResolver> resolver;
    const char* tag = nullptr;
    void clear();
  };

  // A source's entries by kind: [0] readable, [1] writable.
  template <class Entry>
  using Index = std::unordered_map<const void*, std::array<Entry*, 2>>;
  template <class Entry>
  static Entry* findIn(const Index<Entry>& index, const void* source, ZRunLoopEvent kind);
  template <class Entry>
  static void indexEntry(Index<Entry>& index, Entry* entry, const void* source);
  template <class Entry>
  static void unindexEntry(Index<Entry>& index, Entry* entry, const void* source);

  void lock() const { pthread_mutex_lock(&m_mutex); }
  void unlock() const { pthread_mutex_unlock(&m_mutex); }
  NativeEntry* findNative(const MRunLoopSourceNative* source, ZRunLoopEvent kind) const;
  PollEntry* findPolled(const MRunLoopSourcePoll* source, ZRunLoopEvent kind) const;
  bool hasPolled(const MRunLoopSourcePoll* source) const;
  void dispatchNative(MRunLoopSourceNative* source, ZRunLoopEvent kind, uint32_t bits,
                      uint64_t batchSerial);
  bool checkPolledSources();
  void runPerformQueue();
  bool fireTimers();
  int64_t nextTimerDueMicroseconds() const;
  // Wakes the wait when a polled source's readiness may have changed.
  void sourceChanged(MRunLoopSourcePoll* source);
  // On the resolver's thread: posts the result to the loop's thread.
  void resolverFinished(ZSocketAddressResolver* resolver, ZString* host, ZArray* addresses);
  // On the loop's thread: hands the result to the resolution's completion.
  void resolveCompleted(ZSocketAddressResolver* resolver, ZString* host, ZArray* addresses);
  // Takes the entry out of the list; the caller cancels the resolver and
  // drops the completion's target once the mutex is released.
  // Whether the calling thread is the one inside run(); under the mutex.
  bool onRunThread() const;
  void takeResolve(ResolveEntry* entry, ZSmartPtr<ZRunLoopResolveCompletion>& completion,
                   ZSmartPtr<ZSocketAddressResolver>& resolver);

  mutable pthread_mutex_t m_mutex;
  std::atomic<bool> m_stopped{false};
  ZSmartPtr<ZSocketPoll> m_poll;
  List<NativeEntry> m_natives;
  List<PollEntry> m_polled;
  // The registrations by source, so that an event, an add or a remove finds
  // its entry without walking the lists.
  Index<NativeEntry> m_nativeIndex;
  Index<PollEntry> m_polledIndex;
  List<TimerEntry> m_timers;
  int64_t m_nextTimerId = 0;
  List<ResolveEntry> m_resolves;
  int64_t m_nextResolveId = 0;
  // Each queued callback's target is held until it has run or is dropped.
  std::deque<ZSmartPtr<ZSelector>> m_performQueue;
  // The thread inside run() and how deep (a handler may run the loop
  // again), under the mutex.
  pthread_t m_runThread{};
  int m_runDepth = 0;
  // The serial of the last registration made, under the mutex.
  uint64_t m_lastSerial = 0;
};
