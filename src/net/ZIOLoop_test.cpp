#include "net/ZIOLoop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZLog.h"
#include "foundation/ZObjectExecutor.h"
#include "foundation/ZStreamTesting.h"
#include "foundation/ZString.h"
#include "foundation/ZThread.h"
#include "foundation/ZThreadPosix.h"
#include "net/ZNetTesting.h"
#include "net/ZSocketAddress.h"
#include "support/LoopbackPeer.h"
#include "support/Wait.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point begin) {
  return std::chrono::duration<double>(Clock::now() - begin).count();
}

// Records what the loop calls on it; every call notes the thread it ran on.
class ZTestTarget : public ZObject {
  Z_DECLARE_CLASS(ZTestTarget, ZObject)
 public:
  void note(const char* what) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_log.emplace_back(what);
    m_thread = std::this_thread::get_id();
  }
  void number(int value) { note(std::to_string(value).c_str()); }
  void noteAndStop(const char* what, ZRunLoop* loop) {
    note(what);
    loop->stop();
  }
  void queueFromInside(ZRunLoop* loop) {
    note("A");
    ZSmartPtr<ZSelector> c;
    bindSelector(c, this, &ZTestTarget::noteAndStop, "C", loop);
    loop->performSelector(c, false);
  }
  // On a timer: queues (or delays by 0 s) a callback that stops the loop,
  // from the loop's own thread.
  void queueStopOnTimer(ZRunLoop* loop, int64_t) {
    note("timer");
    ZSmartPtr<ZSelector> s;
    bindSelector(s, this, &ZTestTarget::noteAndStop, "queued", loop);
    loop->performSelector(s, false);
  }
  void delayStopOnTimer(ZRunLoop* loop, int64_t) {
    note("timer");
    ZSmartPtr<ZSelector> s;
    bindSelector(s, this, &ZTestTarget::noteAndStop, "queued", loop);
    loop->performSelectorAfterDelay(s, 0);
  }
  void onTimer(ZRunLoop* loop, int64_t id) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_log.push_back("timer " + std::to_string(id));
    m_timerLoop = loop;
    m_fireTimes.push_back(Clock::now());
  }
  std::vector<std::string> log() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_log;
  }
  size_t count(const std::string& what) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<size_t>(std::count(m_log.begin(), m_log.end(), what));
  }

  std::mutex m_mutex;
  std::vector<std::string> m_log;
  std::thread::id m_thread;
  ZRunLoop* m_timerLoop = nullptr;
  std::vector<Clock::time_point> m_fireTimes;
};
Z_CLASS_NAME_DEF(ZTestTarget);

// A descriptor as a native run-loop source.
class ZTestFd : public ZObject, public MRunLoopSourceNative {
  Z_DECLARE_CLASS_WITH_INTERFACES(ZTestFd, ZObject, MRunLoopSourceNative, MRunLoopSource)
 public:
  explicit ZTestFd(int fd) : m_fd(fd) {}
  ~ZTestFd() override { close(m_fd); }
  int32_t nativeDescriptor() const override { return m_fd; }
  MRunLoopSource* source() { return static_cast<MRunLoopSourceNative*>(this); }
  int m_fd;
};
Z_CLASS_NAME_DEF(ZTestFd);

// A source that reports readiness itself.
class ZTestPolled : public ZObject, public MRunLoopSourcePoll {
  Z_DECLARE_CLASS_WITH_INTERFACES(ZTestPolled, ZObject, MRunLoopSourcePoll, MRunLoopSource)
 public:
  ZRunLoopEvent poll(ZRunLoopEvent events) override {
    ++m_polls;
    return (events & m_ready.load()) ? m_ready.load() : 0;
  }
  MRunLoopSource* source() { return static_cast<MRunLoopSourcePoll*>(this); }
  std::atomic<ZRunLoopEvent> m_ready{0};
  std::atomic<int> m_polls{0};
};
Z_CLASS_NAME_DEF(ZTestPolled);

// A source of neither kind.
class ZTestNoKind : public ZObject, public MRunLoopSource {
  Z_DECLARE_CLASS_WITH_INTERFACES(ZTestNoKind, ZObject, MRunLoopSource)
};
Z_CLASS_NAME_DEF(ZTestNoKind);

// Reacts to source events; may remove sources or stop the loop.
class ZTestHandler : public ZObject {
  Z_DECLARE_CLASS(ZTestHandler, ZObject)
 public:
  explicit ZTestHandler(ZRunLoop* loop) : m_loop(loop) {}
  void onEvent(MRunLoopSource* source, ZRunLoopEvent bits) {
    // Consumed before the event is recorded: a test that waits for the record
    // and then makes the source ready again must not see that cleared.
    if (auto* polled = zCast<ZTestPolled>(source)) polled->m_ready = 0;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_events.push_back(bits);
      m_sources.push_back(source);
    }
    if (auto* fd = zCast<ZTestFd>(source); fd && (bits & kZRunLoopEventReadable)) {
      char buffer[64];
      while (read(fd->m_fd, buffer, sizeof buffer) > 0) {
      }
    }
    for (auto& r : m_removeOnEvent)
      ignoreResult(m_loop->removeSource(r.first, r.second),
                   "the test checks the outcome, not this call");
    if (m_stopAfter > 0 && eventCount() >= m_stopAfter) m_loop->stop();
  }
  size_t eventCount() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events.size();
  }
  std::vector<ZRunLoopEvent> events() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
  }
  ZRunLoopSourceHandler* handler() { return newSelector(this, &ZTestHandler::onEvent); }

  ZRunLoop* m_loop;
  std::mutex m_mutex;
  std::vector<ZRunLoopEvent> m_events;
  std::vector<MRunLoopSource*> m_sources;
  std::vector<std::pair<MRunLoopSource*, ZRunLoopEvent>> m_removeOnEvent;
  size_t m_stopAfter = 0;
};
Z_CLASS_NAME_DEF(ZTestHandler);

struct Pair {
  ZSmartPtr<ZTestFd> a, b;
};

Pair makePair() {
  int fds[2];
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
  return Pair{ZSmartPtr<ZTestFd>(new ZTestFd(fds[0])), ZSmartPtr<ZTestFd>(new ZTestFd(fds[1]))};
}

ZSmartPtr<ZIOLoop> makeLoop() {
  ZSmartPtr<ZIOLoop> loop;
  ZIOLoop::create(loop);
  return loop;
}

// Runs the loop on its own thread until it is stopped.
struct LoopThread {
  explicit LoopThread(ZIOLoop* l) : loop(l), thread([this] { result = loop->run(30); }) {}
  ~LoopThread() {
    loop->stop();
    thread.join();
  }
  ZSmartPtr<ZIOLoop> loop;
  ZResult result = kZResultOK;
  std::thread thread;
};

using wztest::waitUntil;

TEST(ZIOLoopTest, RegistryMakesIOLoopForRunLoop) {
  ZSmartPtr<ZRunLoop> loop;
  ZRunLoop::create(loop);
  ASSERT_TRUE(loop);
  EXPECT_NE(zCast<ZIOLoop>(loop.get()), nullptr);
  EXPECT_STREQ(loop->className(), "ZIOLoop");
}

TEST(ZIOLoopTest, MainRunLoopIsCreatedOnceAcrossThreads) {
  ZRunLoop* seen[4] = {};
  std::vector<std::thread> threads;
  for (auto& s : seen)
    threads.emplace_back([&s] {
      ZSmartPtr<ZRunLoop> loop;
      ZRunLoop::mainRunLoop(loop);
      s = loop.get();
    });
  for (auto& t : threads) t.join();
  ASSERT_NE(seen[0], nullptr);
  for (ZRunLoop* s : seen) EXPECT_EQ(s, seen[0]);
}

TEST(ZIOLoopTest, IdleRunTimesOutAndStoppedRunReturnsAtOnce) {
  ZSmartPtr<ZIOLoop> loop = makeLoop();
  auto begin = Clock::now();
  EXPECT_EQ(loop->run(0.2), kZResultSocketEmpty);
  EXPECT_GE(secondsSince(begin), 0.2);
  EXPECT_LT(secondsSince(begin), 5.0);

  loop->stop();
  begin = Clock::now();
  EXPECT_EQ(loop->run(10), kZResultOK);
  EXPECT_LT(secondsSince(begin), 1.0);
}

// Zero seconds, like a negative number, set no limit: the run lasts until
// it is stopped.
TEST(ZIOLoopTest, RunsWithoutALimitLastUntilStopped) {
  for (double seconds : {0.0, -1.0}) {
    SCOPED_TRACE(seconds);
    ZSmartPtr<ZIOLoop> loop = makeLoop();
    ZSmartPtr<ZTestTarget> target(new ZTestTarget);
    ZSmartPtr<ZSelector> s;
    bindSelector(s, target.get(), &ZTestTarget::noteAndStop, "stop",
                 static_cast<ZRunLoop*>(loop.get()));
    loop->performSelectorAfterDelay(s, 0.05);
    ignoreResult(loop->run(seconds), "the test checks the outcome, not this call");
    EXPECT_EQ(target->log(), std::vector<std::string>{"stop"});
  }
}

TEST(ZIOLoopTest, PerformFromAnotherThreadWakesAnIdleLoop) {
  ZSmartPtr<ZIOLoop> loop = makeLoop();
  ZSmartPtr<ZTestTarget> target(new ZTestTarget);
  auto begin = Clock::now();
  std::thread poster([&] {
    ZSmartPtr<ZSelector> s;
    bindSelector(s, target.get(), &ZTestTarget::noteAndStop, "posted",
                 static_cast<ZRunLoop*>(loop.get()));
    loop->performSelector(s, true);
  });
  ignoreResult(loop->run(30),
               "the test checks the outcome, not this call");  // idle: sleeps up to 60 s per wait
                                                               // unless woken
  poster.join();
  EXPECT_LT(secondsSince(begin), 10.0);
  EXPECT_EQ(target->log(), std::vector<std::string>{"posted"});
  EXPECT_EQ(target->m_thread, std::this_thread::get_id());
  EXPECT_EQ(target->retainCount(), 1);
}

TEST(ZIOLoopTest, QueuedCallbacksRunInOrderIncludingOnesQueuedMeanwhile) {
  ZSmartPtr<ZIOLoop> loop = makeLoop();
  ZSmartPtr<ZTestTarget> target(new ZTestTarget);
  ZSmartPtr<ZSelector> a, b;
  bindSelector(a, target.get(), &ZTestTarget::queueFromInside, static_cast<ZRunLoop*>(loop.get()));
  bindSelector(b, target.get(), &ZTestTarget::note, "B");
  loop->performSelector(a, false);
  loop->performSelector(b, false);
  EXPECT_EQ(target->retainCount(), 3);  // each queued callback holds its target
  ignoreResult(loop->run(10), "the test checks the outcome, not this call");
  EXPECT_EQ(target->log(), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(target->retainCount(), 1);
}

TEST(ZIOLoopTest, PostsWithARunLoopGoToThatLoop) {
  ZSmartPtr<ZIOLoop> loop = makeLoop();
  ZSmartPtr<ZTestTarget> target(new ZTestTarget);
  ZSelectorList<int> list;
  list.add(newPostedSelector(target.get(), &ZTestTarget::number, loop.get()));
  EXPECT_EQ(loop->retainCount(), 2);  // the posted callback holds its loop
  std::thread other([&] {
    list.invoke(1);
    ZSmartPtr<ZSelector> s;
    bindSelector(s, target.get(), &ZTestTarget::note, "second");
    performSelectorOnRunLoop(s, loop, false);
    bindSelector(s, target.get(), &ZTestTarget::noteAndStop, "delayed",
                 static_cast<ZRunLoop*>(loop.get()));
    performSelectorAfterDelay(s, loop, 0.01);
  });
  other.join();
  EXPECT_TRUE(target->log().empty());
  ignoreResult(loop->run(10), "the test checks the outcome, not this call");
  EXPECT_EQ(target->log(), (std::vector<std::string>{"1", "second", "delayed"}));
  EXPECT_EQ(target->m_thread, std::this_thread::get_id());
  list.removeAll();
  EXPECT_EQ(loop->retainCount(), 1);
}

TEST(ZIOLoopTest, DelayedCallbackRunsAfterItsDelayHoldingItsTarget) {
  ZSmartPtr<ZIOLoop> loop = makeLoop();
  ZSmartPtr<ZTestTarget> target(new ZTestTarget);
  ZSmartPtr<ZSelector> s;
  bindSelector(s, target.get(), &ZTestTarget::noteAndStop, "late",
               static_cast<ZRunLoop*>(loop.get()));
  auto begin = Clock::now();
  loop->performSelectorAfterDelay(s, 0.05);
  s = nullptr;
  EXPECT_EQ(target->retainCount(), 2);
  EXPECT_EQ(loop->timerCount(), 1u);
  ignoreResult(loop->run(10), "the test checks the outcome, not this call");
  EXPECT_GE(secondsSince(begin), 0.05);
  EXPECT_EQ(target->log(), std::vector<std::string>{"late"});
  EXPECT_EQ(loop->timerCount(), 0u);
  EXPECT_EQ(target->retainCount(), 1);
}

TEST(ZIOLoopTest, DelayedCallbackFromAnotherThreadWakesTheLoop) {
  ZSmartPtr<ZIOLoop> loop = makeLoop();
  ZSmartPtr<ZTestTarget> target(new ZTestTarget);
  auto begin = Clock::now();
  std::thread poster([&] {
    ZSmartPtr<ZSelector> s;
    bindSelector(s, target.get(), &ZTestTarget::noteAndStop, "delayed",
                 static_cast<ZRunLoop*>(loop.get()));
    loop->performSelectorAfterDelay(s, 0.02);
  });
  ignoreResult(loop->run(30), "the test checks the outcome, not this call");
  poster.join();
  EXPECT_LT(secondsSince(begin), 10.0);
  EXPECT_EQ(target->log(), std::vector<std::string>{"delayed"});
}

TEST(ZIOLoopTest, CancelDropsQueuedAndDelayedCallbacksButNotTimers) {
  ZSmartPtr<ZIOLoop> loop = makeLoop();
  ZSmartPtr<ZTestTarget> x(new ZTestTarget);
  ZSmartPtr<ZTestTarget> y(new ZTestTarget);
  ZSmartPtr<ZSelector> s;
  bindSelector(s, x.get(), &ZTestTarget::note, "x queued");
  loop->performSelector(s, false);
  bindSelector(s, x.get(), &ZTestTarget::note, "x delayed");
  loop->performSelectorAfterDelay(s, 0);
  bindSelector(s, y.get(), &ZTestTarget::note, "y queued");
  loop->performSelector(s, false);
  ZRunLoopTimerHandle timer;
  loop->addTimer(timer, newSelector(x.get(), &ZTestTarget::onTimer), false, "x timer", 0);
  EXPECT_EQ(x->retainCount(), 3);

  loop->cancelSelectors(x);
  EXPECT_EQ(x->retainCount(), 1);
  EXPECT_EQ(loop->timerCount(), 1u);
  bindSelector(s, y.get(), &ZTestTarget::noteAndStop, "y stop", static_cast<ZRunLoop*>(loop.get()));
  loop->performSelectorAfterDelay(s, 0.01);
  ignoreResult(loop->run(10), "the test checks the outcome, not this call");
  EXPECT_EQ(x->log(), std::vector<std::string>{"timer 0"});
  EXPECT_EQ(y->log(), (std::vector<std::string>{"y queued", "y stop"}));
}

TEST(ZIOLoopTest, StopFromACallbackEndsTheRunAndRefusesLaterWork) {
  ZSmartPtr<ZIOLoop> loop = makeLoop();
  ZSmartPtr<ZTestTarget> target(new ZTestTarget);
  ZSmartPtr<ZSelector> s;
  bindSelector(s, target.get(), &ZTestTarget::noteAndStop, "stop",
               static_cast<ZRunLoop*>(loop.get()));
  loop->performSelector(s, false);
  ZLogCapture log;
  auto begin = Clock::now();
  ignoreResult(loop->run(30), "the test checks the outcome, not this call");
  EXPECT_LT(secondsSince(begin), 10.0);
  EXPECT_TRUE(loop->isStopped());

  bindSelector(s, target.get(), &ZTestTarget::note, "refused");
  loop->performSelector(s, false);
  loop->performSelectorAfterDelay(s, 0);
  EXPECT_TRUE(log.contains("runloop is stopped, ignoring performselector"));
  EXPECT_TRUE(log.contains("runloop is stopped, ignoring performselectorafterdelay"));
  EXPECT_EQ(target->retainCount(), 1);
  EXPECT_EQ(loop->timerCount(), 0u);
  EXPECT_EQ(target->log(), std::vector<std::string>{"stop"});
}

TEST(ZIOLoopTest, StopDropsQueuedCallbacksAndReleasesTheirTargets) {
  ZSmartPtr<ZIOLoop> loop = makeLoop();
  ZSmartPtr<ZTestTarget> target(new ZTestTarget);
  ZSmartPtr<ZSelector> s;
  bindSelector(s, target.get(), &ZTestTarget::note, "never");
  loop->performSelector(s, false);
  EXPECT_EQ(target->retainCount(), 2);
  ZLogCapture log;
  loop->stop();
  EXPECT_EQ(target->retainCount(), 1);
  EXPECT_EQ(log.lines().size(), 1u);
  loop->stop();  // a second stop says nothing
  EXPECT_EQ(log.lines().size(), 1u);
}

TEST(ZIOLoopTest, DestroyingALoopReleasesWhatItHolds) {
  ZSmartPtr<ZTestTarget> target(new ZTestTarget);
  ZSmartPtr<ZTestPolled> polled(new ZTestPolled);
  {
    ZSmartPtr<ZIOLoop> loop = makeLoop();
    ZSmartPtr<ZSelector> s;
    bindSelector(s, target.get(), &ZTestTarget::note, "never");
    loop->performSelector(s, false);
    loop->performSelectorAfterDelay(s, 100);
    ZSmartPtr<ZTestHandler> handler(new ZTestHandler(loop));
    EXPECT_EQ(
        loop->addSource(polled->source(), kZRunLoopEventReadable, handler->handler(), "polled"),
        kZResultOK);
    EXPECT_EQ(polled->runLoopCallbackCount(), 1u);
  }
  EXPECT_EQ(target->retainCount(), 1);
  EXPECT_EQ(polled->retainCount(), 1);
  EXPECT_EQ(polled->runLoopCallbackCount(), 0u);
  EXPECT_TRUE(target->log().empty());
}

// A loop destroyed while it still watches a socket lets go of the use of
// its descriptor: closing the socket then frees the descriptor.
TEST(ZIOLoopTest, DestroyingALoopLetsGoOfTheSocketsItWatches) {
  const size_t before = wztest::openDescriptors();
  {
    wztest::Pair pair = wztest::connectedPair(kZSocketFamilyIPv4);
    ASSERT_TRUE(pair.client && pair.server);
    auto* source = zCast<MRunLoopSourceNative>(static_cast<ZObject*>(pair.client.get()));
    ASSERT_NE(source, nullptr);
    ZSmartPtr<ZIOLoop> loop = makeLoop();
    ZSmartPtr<ZTestHandler> handler(new ZTestHandler(loop));
    ASSERT_EQ(loop->addSource(source, kZRunLoopEventReadable, handler->handler(), "socket"),
              kZResultOK);
    loop = nullptr;
  }
  EXPECT_EQ(wztest::openDescriptors(), before);
}

TEST(ZIOLoopTest, OneShotAndRepeatingTimers) {
  ZSmartPtr<ZIOLoop> loop = makeLoop();
  ZSmartPtr<ZTestTarget> target(new ZTestTarget);
  ZRunLoopTimerHandle once, repeating;
  loop->addTimer(once, newSelector(target.get(), &ZTestTarget::onTimer), false, "once", 0.01);
  loop->addTimer(repeating, newSelector(target.get(), &ZTestTarget::onTimer), true, "again", 0.03);
  EXPECT_EQ(once.id(), 0);
  EXPECT_EQ(repeating.id(), 1);
  EXPECT_EQ(loop->timerCount(), 2u);
  EXPECT_EQ(target->retainCount(), 1);  // a timer holds its target only while it fires

  auto begin = Clock::now();
  while (target->count("timer 1") < 3 && secondsSince(begin) < 10)
    ignoreResult(loop->run(0.05), "the test checks the outcome, not this call");
  EXPECT_EQ(target->count("timer 0"), 1u);
  EXPECT_GE(target->count("timer 1"), 3u);
  EXPECT_EQ(target->m_timerLoop, loop.get());
  EXPECT_EQ(loop->timerCount(), 1u);  // the one-shot entry is gone
  // Each repetition is counted from the pass that found the previous due,
  // so repetitions never come in a burst. The times are taken in the
  // callbacks, which a loaded machine may delay a few milliseconds after
  // their pass began: half the interval is the bound.
  std::vector<Clock::time_point> times = target->m_fireTimes;
  for (size_t i = 2; i < times.size(); ++i)
    EXPECT_GE(times[i] - times[i - 1], std::chrono::milliseconds(15));

  repeating.cancel();
  EXPECT_EQ(loop->timerCount(), 0u);
  EXPECT_EQ(repeating.id(), -1);
  ZLogCapture log;
  once.cancel();  // it has fired: the loop no longer knows the id
  EXPECT_EQ(once.id(), -1);
  loop->removeTimer(42);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"timer entry 0 not found",
                                                   "timer entry 42 not found"}));
}

// Timer ids are 64-bit: the callback gets the id its handle holds, beyond
// 32 bits too.
TEST(ZIOLoopTest, TimerCallbackGetsTheWholeId) {
  ZSmartPtr<ZIOLoop> loop = makeLoop();
  ZSmartPtr<ZTestTarget> target(new ZTestTarget);
  loop->setNextTimerIdForTesting(INT32_MAX);
  ZRunLoopTimerHandle below, beyond, far;
  loop->addTimer(below, newSelector(target.get(), &ZTestTarget::onTimer), false, "t", 0);
  loop->addTimer(beyond, newSelector(target.get(), &ZTestTarget::onTimer), false, "t", 0);
  loop->setNextTimerIdForTesting((int64_t{1} << 32) + 7);
  loop->addTimer(far, newSelector(target.get(), &ZTestTarget::onTimer), false, "t", 0);
  auto begin = Clock::now();
  while (target->log().size() < 3 && secondsSince(begin) < 10)
    ignoreResult(loop->run(0.01), "the test checks the outcome, not this call");
  EXPECT_EQ(target->log(), (std::vector<std::string>{"timer 4294967303", "timer 2147483648",
                                                     "timer 2147483647"}));
}

// Stands in for the loop of a handle's earlier timer. Removing that timer
// lasts until the real loop has no timer pending: a new timer made live
// before its handle is filled in fires in between.
class ZTestSlowLoop : public ZIdleRunLoop {
  Z_DECLARE_CLASS(ZTestSlowLoop, ZRunLoop)
 public:
  explicit ZTestSlowLoop(ZRunLoop* real) : m_real(real) {}
  void removeTimer(int64_t) override {
    wztest::waitUntil([&] { return m_real->timerCount() == 0; });
  }

 private:
  ZRunLoop* m_real;
};
Z_CLASS_NAME_DEF(ZTestSlowLoop);

class ZTestHandleReader : public ZObject {
  Z_DECLARE_CLASS(ZTestHandleReader, ZObject)
 public:
  void fired(ZRunLoop*, int64_t id) {
    m_seen = m_handle.id();
    m_firedId = id;
    m_done = true;
  }
  ZRunLoopTimerHandle m_handle;
  std::atomic<int64_t> m_seen{-2};
  std::atomic<int64_t> m_firedId{-3};
  std::atomic<bool> m_done{false};
};
Z_CLASS_NAME_DEF(ZTestHandleReader);

// A callback may cancel or detach its timer through the handle, so the
// handle names the timer before the timer can fire, even when it is added
// from another thread.
TEST(ZIOLoopTest, TimerHandleIsFilledInBeforeTheTimerFires) {
  ZSmartPtr<ZIOLoop> loop;
  ZIOLoop::create(loop);
  std::thread runner(
      [&] { ignoreResult(loop->runUntilStopped(), "the test checks the outcome, not this call"); });
  ZSmartPtr<ZTestHandleReader> reader(new ZTestHandleReader);
  ZSmartPtr<ZTestSlowLoop> earlier(new ZTestSlowLoop(loop));
  reader->m_handle = ZRunLoopTimerHandle(earlier, 777);
  loop->addTimer(reader->m_handle, newSelector(reader.get(), &ZTestHandleReader::fired), false,
                 "t", 0);
  EXPECT_TRUE(wztest::waitUntil([&] { return reader->m_done.load(); }));
  EXPECT_EQ(reader->m_seen.load(), reader->m_firedId.load());
  loop->stop();
  runner.join();
}

TEST(ZIOLoopTest, DestroyingTheHandleRemovesTheTimer) {
  ZSmartPtr<ZIOLoop> loop = makeLoop();
  ZSmartPtr<ZTestTarget> target(new ZTestTarget);
  {
    ZRunLoopTimerHandle handle;
    loop->addTimer(handle, newSelector(target.get(), &ZTestTarget::onTimer), true, "t", 0);
    EXPECT_EQ(loop->timerCount(), 1u);
  }
  EXPECT_EQ(loop->timerCount(), 0u);
  EXPECT_EQ(loop->run(0.02), kZResultSocketEmpty);
  EXPECT_TRUE(target->log().empty());
}

// The usual owner of a repeating timer: it holds the handle, and its
// destructor (run by the last release, here on another thread than the
// loop's) removes the timer. Until it does, the loop must not call it or
// take a count that would destroy it a second time.
class ZTimerOwner : public ZObject {
  Z_DECLARE_CLASS(ZTimerOwner, ZObject)
 public:
  explicit ZTimerOwner(ZRunLoop* loop) {
    loop->addTimer(m_timer, newSelector(this, &ZTimerOwner::fired), true, "owner", 0.001);
  }
  ~ZTimerOwner() override {
    dying = true;
    // Long enough for the loop to find the timer due many times.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    m_timer.cancel();
    ++destroyed;
  }
  void fired(ZRunLoop*, int64_t) {
    ++calls;
    if (dying) ++callsWhileDying;
  }
  static inline std::atomic<int> destroyed{0};
  static inline std::atomic<int> callsWhileDying{0};
  std::atomic<int> calls{0};
  std::atomic<bool> dying{false};

 private:
  ZRunLoopTimerHandle m_timer;
};
Z_CLASS_NAME_DEF(ZTimerOwner);

TEST(ZIOLoopTest, TimerOwnerDyingOnAnotherThreadIsNotCalledOrDestroyedTwice) {
  ZSmartPtr<ZIOLoop> loop = makeLoop();
  ZTimerOwner::destroyed = 0;
  ZTimerOwner::callsWhileDying = 0;
  std::thread running(
      [&] { ignoreResult(loop->run(-1), "the test checks the outcome, not this call"); });
  auto* owner = new ZTimerOwner(loop.get());
  owner->retain();
  const auto begin = Clock::now();
  while (owner->calls < 3 && secondsSince(begin) < 10)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_GE(owner->calls, 3);
  owner->release();
  loop->stop();
  running.join();
  EXPECT_EQ(ZTimerOwner::destroyed, 1);
  EXPECT_EQ(ZTimerOwner::callsWhileDying, 0);
}

// Called once per pass by a source that stays ready.
class ZPassCounter : public ZObject {
  Z_DECLARE_CLASS(ZPassCounter, ZObject)
 public:
  void onEvent(MRunLoopSource*, ZRunLoopEvent) { ++passes; }
  std::atomic<long> passes{0};
};
Z_CLASS_NAME_DEF(ZPassCounter);

// The owner of a registration whose source stays ready, like a stream's
// reader: its destructor (run by the last release, on another thread than
// the loop's) removes the registration once the loop has made a few more
// passes, in which the loop must not call it or take a count on it.
class ZSourceOwner : public ZObject {
  Z_DECLARE_CLASS(ZSourceOwner, ZObject)
 public:
  ZSourceOwner(ZRunLoop* loop, MRunLoopSource* source, ZPassCounter* passes)
      : m_loop(loop), m_source(source), m_passes(passes) {
    EXPECT_EQ(loop->addSource(source, kZRunLoopEventReadable,
                              newSelector(this, &ZSourceOwner::onEvent), "owner"),
              kZResultOK);
  }
  ~ZSourceOwner() override {
    dying = true;
    // A release that raced a call ends on the loop's thread, which makes no
    // pass until this returns.
    if (m_loopThread.load() != std::this_thread::get_id()) {
      const long start = m_passes->passes;
      waitUntil([&] { return m_passes->passes >= start + 3; });
    }
    ignoreResult(m_loop->removeSource(m_source, kZRunLoopEventReadable),
                 "the test checks the outcome, not this call");
    ++destroyed;
  }
  void onEvent(MRunLoopSource*, ZRunLoopEvent) {
    m_loopThread = std::this_thread::get_id();
    ++calls;
    if (dying) ++callsWhileDying;
  }
  static inline std::atomic<int> destroyed{0};
  static inline std::atomic<int> callsWhileDying{0};
  std::atomic<int> calls{0};
  std::atomic<bool> dying{false};

 private:
  ZRunLoop* m_loop;
  MRunLoopSource* m_source;
  ZSmartPtr<ZPassCounter> m_passes;
  std::atomic<std::thread::id> m_loopThread{};
};
Z_CLASS_NAME_DEF(ZSourceOwner);

TEST(ZIOLoopTest, SourceOwnerDyingOnAnotherThreadIsNotCalledOrDestroyedTwice) {
  for (bool polledSource : {false, true}) {
    SCOPED_TRACE(polledSource ? "polled source" : "native source");
    ZSmartPtr<ZIOLoop> loop = makeLoop();
    Pair counted = makePair(), owned = makePair();
    ASSERT_EQ(write(counted.b->m_fd, "x", 1), 1);
    ASSERT_EQ(write(owned.b->m_fd, "x", 1), 1);
    ZSmartPtr<ZPassCounter> passes(new ZPassCounter);
    ASSERT_EQ(loop->addSource(counted.a->source(), kZRunLoopEventReadable,
                              newSelector(passes.get(), &ZPassCounter::onEvent), "passes"),
              kZResultOK);
    ZSmartPtr<ZTestPolled> polled(new ZTestPolled);
    polled->m_ready = kZRunLoopEventReadable;
    ZSourceOwner::destroyed = 0;
    ZSourceOwner::callsWhileDying = 0;
    auto* owner =
        new ZSourceOwner(loop, polledSource ? polled->source() : owned.a->source(), passes);
    owner->retain();
    {
      LoopThread running(loop);
      ASSERT_TRUE(waitUntil([&] { return owner->calls >= 1; }));
      owner->release();
    }
    EXPECT_EQ(ZSourceOwner::destroyed, 1);
    EXPECT_EQ(ZSourceOwner::callsWhileDying, 0);
    EXPECT_EQ(loop->removeSource(counted.a->source(), kZRunLoopEventReadable), kZResultOK);
    EXPECT_EQ(loop->sourceCount(), 0u);
  }
}

// A timer and a delayed callback wait their delay: those due in a minute
// have not run when one due at once has ended the run.
TEST(ZIOLoopTest, TimersAndDelayedCallbacksWaitTheirDelay) {
  ZSmartPtr<ZIOLoop> loop = makeLoop();
  ZSmartPtr<ZTestTarget> later(new ZTestTarget), soon(new ZTestTarget);
  ZRunLoopTimerHandle minute, now;
  loop->addTimer(minute, newSelector(later.get(), &ZTestTarget::onTimer), false, "minute", 60);
  ZSmartPtr<ZSelector> delayed;
  bindSelector(delayed, later.get(), &ZTestTarget::note, "delayed");
  loop->performSelectorAfterDelay(delayed, 60);
  loop->addTimer(now, newSelector(soon.get(), &ZTestTarget::queueStopOnTimer), false, "now", 0);
  ignoreResult(loop->run(30), "the test checks the outcome, not this call");
  EXPECT_EQ(soon->log(), (std::vector<std::string>{"timer", "queued"}));
  EXPECT_TRUE(later->log().empty());
  EXPECT_EQ(loop->timerCount(), 2u);
}

// A timer or a polled source added from another thread wakes a loop that
// sleeps with nothing to do, whose wait would otherwise last up to 60 s.
TEST(ZIOLoopTest, TimerOrPolledSourceAddedFromAnotherThreadWakesASleepingLoop) {
  for (bool timer : {true, false}) {
    SCOPED_TRACE(timer ? "timer" : "polled source");
    ZSmartPtr<ZIOLoop> loop = makeLoop();
    ZSmartPtr<ZTestTarget> target(new ZTestTarget);
    ZSmartPtr<ZTestPolled> polled(new ZTestPolled);
    polled->m_ready = kZRunLoopEventReadable;
    ZSmartPtr<ZTestHandler> handler(new ZTestHandler(loop));
    ZRunLoopTimerHandle handle;
    {
      LoopThread running(loop);
      // Once this has run, the pass ends in the long wait.
      ZSmartPtr<ZSelector> probe;
      bindSelector(probe, target.get(), &ZTestTarget::note, "probe");
      loop->performSelector(probe, false);
      ASSERT_TRUE(waitUntil([&] { return target->count("probe") == 1; }));
      if (timer)
        loop->addTimer(handle, newSelector(target.get(), &ZTestTarget::onTimer), false, "t", 0);
      else
        ASSERT_EQ(loop->addSource(polled->source(), kZRunLoopEventReadable, handler->handler(),
                                  "p"),
                  kZResultOK);
      EXPECT_TRUE(
          waitUntil([&] { return target->count("timer 0") == 1 || handler->eventCount() == 1; }));
    }
    if (!timer)
      ignoreResult(loop->removeSource(polled->source(), kZRunLoopEventReadable),
                   "the test checks the outcome, not this call");
  }
}

TEST(ZIOLoopTest, TimersDueInOnePassFireNewestFirst) {
  ZSmartPtr<ZIOLoop> loop = makeLoop();
  ZSmartPtr<ZTestTarget> target(new ZTestTarget);
  ZRunLoopTimerHandle first, second;
  loop->addTimer(first, newSelector(target.get(), &ZTestTarget::onTimer), false, "first", 0);
  loop->addTimer(second, newSelector(target.get(), &ZTestTarget::onTimer), false, "second", 0);
  auto begin = Clock::now();
  while (target->log().size() < 2 && secondsSince(begin) < 10)
    ignoreResult(loop->run(0.01), "the test checks the outcome, not this call");
  EXPECT_EQ(target->log(), (std::vector<std::string>{"timer 1", "timer 0"}));
}

// A callback queued or delayed from the loop's own thread wakes nobody;
// the loop must still run it at once rather than sleep its idle wait
// (here: a timer queues it after the perform queue has run, and then no
// timer is left).
TEST(ZIOLoopTest, CallbackQueuedOnTheLoopThreadByATimerRunsWithoutAWake) {
  struct Case {
    const char* name;
    void (ZTestTarget::*onTimer)(ZRunLoop*, int64_t);
  } cases[] = {
      {"queued", &ZTestTarget::queueStopOnTimer},
      {"delayed by 0", &ZTestTarget::delayStopOnTimer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZSmartPtr<ZIOLoop> loop = makeLoop();
    ZSmartPtr<ZTestTarget> target(new ZTestTarget);
    ZRunLoopTimerHandle handle;
    loop->addTimer(handle, newSelector(target.get(), c.onTimer), false, "t", 0.01);
    auto begin = Clock::now();
    ignoreResult(
        loop->run(30),
        "the test checks the outcome, not this call");  // idle: a wait would last up to 60 s
    EXPECT_LT(secondsSince(begin), 10.0);
    EXPECT_EQ(target->log(), (std::vector<std::string>{"timer", "queued"}));
  }
}

TEST(ZIOLoopTest, TimerAddedFromAnotherThreadWakesAnIdleLoop) {
  ZSmartPtr<ZIOLoop> loop = makeLoop();
  ZSmartPtr<ZTestHandler> stopper(new ZTestHandler(loop));
  ZSmartPtr<ZTestTarget> target(new ZTestTarget);
  ZRunLoopTimerHandle handle;
  std::thread adder([&] {
    loop->addTimer(handle, newSelector(target.get(), &ZTestTarget::onTimer), false, "t", 0.01);
    ZSmartPtr<ZSelector> s;
    bindSelector(s, target.get(), &ZTestTarget::noteAndStop, "stop",
                 static_cast<ZRunLoop*>(loop.get()));
    // Far enough behind the timer that a loop thread held off the processor
    // still finds the timer due first.
    loop->performSelectorAfterDelay(s, 0.5);
  });
  auto begin = Clock::now();
  ignoreResult(loop->run(30), "the test checks the outcome, not this call");
  adder.join();
  EXPECT_LT(secondsSince(begin), 10.0);
  EXPECT_EQ(target->log(), (std::vector<std::string>{"timer 0", "stop"}));
}

TEST(ZIOLoopTest, NativeSourceDeliversReadEventsOnTheLoopThread) {
  ZSmartPtr<ZIOLoop> loop = makeLoop();
  Pair p = makePair();
  ZSmartPtr<ZTestHandler> handler(new ZTestHandler(loop));
  handler->m_stopAfter = 1;
  ASSERT_EQ(loop->addSource(p.a->source(), kZRunLoopEventReadable, handler->handler(), "a"),
            kZResultOK);
  EXPECT_EQ(loop->sourceCount(), 1u);
  EXPECT_EQ(p.a->retainCount(), 2);
  std::thread writer([&] { ASSERT_EQ(write(p.b->m_fd, "ping", 4), 4); });
  ignoreResult(loop->run(30), "the test checks the outcome, not this call");
  writer.join();
  ASSERT_EQ(handler->events(), std::vector<ZRunLoopEvent>{kZRunLoopEventReadable});
  EXPECT_EQ(handler->m_sources[0], p.a->source());

  EXPECT_EQ(loop->removeSource(p.a->source(), kZRunLoopEventReadable), kZResultOK);
  EXPECT_EQ(loop->sourceCount(), 0u);
  EXPECT_EQ(p.a->retainCount(), 1);
  EXPECT_EQ(loop->removeSource(p.a->source(), kZRunLoopEventReadable), kZResultFail);
}

TEST(ZIOLoopTest, ReadAndWriteRegistrationsShareOneWatch) {
  ZSmartPtr<ZIOLoop> loop = makeLoop();
  Pair p = makePair();
  ZSmartPtr<ZTestHandler> reader(new ZTestHandler(loop));
  ZSmartPtr<ZTestHandler> writer(new ZTestHandler(loop));
  ASSERT_EQ(loop->addSource(p.a->source(), kZRunLoopEventReadable, reader->handler(), "r"), 0);
  ASSERT_EQ(loop->addSource(p.a->source(), kZRunLoopEventWritable, writer->handler(), "w"), 0);
  ASSERT_EQ(write(p.b->m_fd, "x", 1), 1);
  ignoreResult(loop->run(0.02), "the test checks the outcome, not this call");
  EXPECT_GE(reader->eventCount(), 1u);
  EXPECT_GE(writer->eventCount(), 1u);
  EXPECT_EQ(reader->events()[0], kZRunLoopEventReadable);
  EXPECT_EQ(writer->events()[0], kZRunLoopEventWritable);

  // Without the read registration the descriptor is still watched for write.
  ASSERT_EQ(loop->removeSource(p.a->source(), kZRunLoopEventReadable), kZResultOK);
  size_t readsBefore = reader->eventCount(), writesBefore = writer->eventCount();
  ASSERT_EQ(write(p.b->m_fd, "y", 1), 1);
  ignoreResult(loop->run(0.02), "the test checks the outcome, not this call");
  EXPECT_EQ(reader->eventCount(), readsBefore);
  EXPECT_GT(writer->eventCount(), writesBefore);

  ASSERT_EQ(loop->removeSource(p.a->source(), kZRunLoopEventWritable), kZResultOK);
  writesBefore = writer->eventCount();
  EXPECT_EQ(loop->run(0.02), kZResultSocketEmpty);
  EXPECT_EQ(writer->eventCount(), writesBefore);
}

TEST(ZIOLoopTest, RegisteringTheSameSourceAndKindAgainKeepsTheFirstHandler) {
  ZSmartPtr<ZIOLoop> loop = makeLoop();
  Pair p = makePair();
  ZSmartPtr<ZTestHandler> first(new ZTestHandler(loop));
  ZSmartPtr<ZTestHandler> second(new ZTestHandler(loop));
  first->m_stopAfter = 1;
  ASSERT_EQ(loop->addSource(p.a->source(), kZRunLoopEventReadable, first->handler(), "1"), 0);
  ASSERT_EQ(loop->addSource(p.a->source(), kZRunLoopEventReadable, second->handler(), "2"), 0);
  EXPECT_EQ(loop->sourceCount(), 1u);
  ASSERT_EQ(write(p.b->m_fd, "x", 1), 1);
  ignoreResult(loop->run(10), "the test checks the outcome, not this call");
  EXPECT_EQ(first->eventCount(), 1u);
  EXPECT_EQ(second->eventCount(), 0u);
}

// Registrations are found by source, and taken out wherever they sit in the
// loop's lists: the first, the last, neighbours, one of a source's two kinds.
TEST(ZIOLoopTest, SourcesRemovedInAnyOrderLeaveTheOthersTheirHandlers) {
  ZSmartPtr<ZIOLoop> loop = makeLoop();
  constexpr size_t kCount = 12;
  std::vector<Pair> pairs;
  std::vector<ZSmartPtr<ZTestHandler>> handlers;
  for (size_t i = 0; i < kCount; ++i) {
    pairs.push_back(makePair());
    handlers.emplace_back(new ZTestHandler(loop));
    ASSERT_EQ(loop->addSource(pairs[i].a->source(), kZRunLoopEventReadable,
                              handlers[i]->handler(), "r"),
              kZResultOK);
  }
  ZSmartPtr<ZTestHandler> writes(new ZTestHandler(loop));
  ASSERT_EQ(loop->addSource(pairs[5].a->source(), kZRunLoopEventWritable, writes->handler(), "w"),
            kZResultOK);
  const std::set<size_t> removed = {0, 5, 6, 11};
  for (size_t i : {6u, 0u, 11u, 5u})
    ASSERT_EQ(loop->removeSource(pairs[i].a->source(), kZRunLoopEventReadable), kZResultOK) << i;
  EXPECT_EQ(loop->sourceCount(), kCount - removed.size() + 1);

  for (Pair& p : pairs) ASSERT_EQ(write(p.b->m_fd, "x", 1), 1);
  ignoreResult(loop->run(0.05), "the test checks the outcome, not this call");
  for (size_t i = 0; i < kCount; ++i)
    EXPECT_EQ(handlers[i]->eventCount() > 0, removed.count(i) == 0) << i;
  EXPECT_GT(writes->eventCount(), 0u);

  for (size_t i : {3u, 10u, 1u, 7u, 2u, 9u, 4u, 8u})
    ASSERT_EQ(loop->removeSource(pairs[i].a->source(), kZRunLoopEventReadable), kZResultOK) << i;
  ASSERT_EQ(loop->removeSource(pairs[5].a->source(), kZRunLoopEventWritable), kZResultOK);
  EXPECT_EQ(loop->sourceCount(), 0u);
  EXPECT_EQ(loop->removeSource(pairs[3].a->source(), kZRunLoopEventReadable), kZResultFail);

  // A registration made again reuses a freed entry and works as before.
  const size_t before = handlers[3]->eventCount();
  ASSERT_EQ(loop->addSource(pairs[3].a->source(), kZRunLoopEventReadable, handlers[3]->handler(),
                            "again"),
            kZResultOK);
  ASSERT_EQ(write(pairs[3].b->m_fd, "y", 1), 1);
  ignoreResult(loop->run(0.05), "the test checks the outcome, not this call");
  EXPECT_GT(handlers[3]->eventCount(), before);
  EXPECT_EQ(loop->removeSource(pairs[3].a->source(), kZRunLoopEventReadable), kZResultOK);
}

TEST(ZIOLoopTest, ClosedPeerIsReportedWithTheEndBit) {
  ZSmartPtr<ZIOLoop> loop = makeLoop();
  Pair p = makePair();
  ZSmartPtr<ZTestHandler> handler(new ZTestHandler(loop));
  handler->m_removeOnEvent.push_back({p.a->source(), kZRunLoopEventReadable});
  handler->m_stopAfter = 1;
  ASSERT_EQ(loop->addSource(p.a->source(), kZRunLoopEventReadable, handler->handler(), "a"), 0);
  p.b = nullptr;
  ignoreResult(loop->run(10), "the test checks the outcome, not this call");
  EXPECT_EQ(handler->events(),
            std::vector<ZRunLoopEvent>{kZRunLoopEventReadable | kZRunLoopEventEnd});
}

// A connection reset by its peer is reported with the error bit beside the
// end.
TEST(ZIOLoopTest, ResetPeerIsReportedWithTheErrorAndEndBits) {
  uint16_t port = 0;
  const int listener = wztest::listenOnLoopback(0, &port, 1);
  ASSERT_GE(listener, 0);
  ZSmartPtr<ZTestFd> client(new ZTestFd(wztest::connectToLoopback(port)));
  ASSERT_GE(client->m_fd, 0);
  const int accepted = accept(listener, nullptr, nullptr);
  close(listener);
  ASSERT_GE(accepted, 0);
  const linger reset{1, 0};
  ASSERT_EQ(setsockopt(accepted, SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
  close(accepted);

  ZSmartPtr<ZIOLoop> loop = makeLoop();
  ZSmartPtr<ZTestHandler> handler(new ZTestHandler(loop));
  handler->m_removeOnEvent.push_back({client->source(), kZRunLoopEventReadable});
  handler->m_stopAfter = 1;
  ASSERT_EQ(loop->addSource(client->source(), kZRunLoopEventReadable, handler->handler(), "c"), 0);
  ignoreResult(loop->run(10), "the test checks the outcome, not this call");
  EXPECT_EQ(handler->events(),
            std::vector<ZRunLoopEvent>{kZRunLoopEventReadable | kZRunLoopEventError |
                                       kZRunLoopEventEnd});
}

TEST(ZIOLoopTest, EventOfASourceRemovedInTheSameBatchIsSkippedWithALog) {
  ZSmartPtr<ZIOLoop> loop = makeLoop();
  Pair one = makePair(), two = makePair();
  ZSmartPtr<ZTestHandler> handler(new ZTestHandler(loop));
  // Whichever is dispatched first removes both; the other's event is stale.
  handler->m_removeOnEvent = {{one.a->source(), kZRunLoopEventReadable},
                              {two.a->source(), kZRunLoopEventReadable}};
  ASSERT_EQ(loop->addSource(one.a->source(), kZRunLoopEventReadable, handler->handler(), "1"), 0);
  ASSERT_EQ(loop->addSource(two.a->source(), kZRunLoopEventReadable, handler->handler(), "2"), 0);
  ASSERT_EQ(write(one.b->m_fd, "x", 1), 1);
  ASSERT_EQ(write(two.b->m_fd, "x", 1), 1);
  ZLogCapture log;
  ignoreResult(loop->run(0.05), "the test checks the outcome, not this call");
  EXPECT_EQ(handler->eventCount(), 1u);
  EXPECT_EQ(loop->sourceCount(), 0u);
  bool stale = false;
  for (const std::string& line : log.lines())
    stale = stale || line.find("warn: entry not found for") != std::string::npos;
  EXPECT_TRUE(stale);
}

// A connection that can be reconnected: the same object on a fresh pair.
class ZTestConn : public ZObject, public MRunLoopSourceNative {
  Z_DECLARE_CLASS_WITH_INTERFACES(ZTestConn, ZObject, MRunLoopSourceNative, MRunLoopSource)
 public:
  ZTestConn() { open(); }
  ~ZTestConn() override { shut(); }
  void open() {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
    m_fd = fds[0];
    m_peer = fds[1];
  }
  void shut() {
    if (m_fd >= 0) close(m_fd);
    if (m_peer >= 0) close(m_peer);
    m_fd = m_peer = -1;
  }
  int32_t nativeDescriptor() const override { return m_fd; }
  MRunLoopSource* source() { return static_cast<MRunLoopSourceNative*>(this); }
  int m_fd = -1;
  int m_peer = -1;
  // Events heard since the registration that a handler made again.
  std::vector<ZRunLoopEvent> m_afterAgain;
  bool m_again = false;
};
Z_CLASS_NAME_DEF(ZTestConn);

// Whichever of two connections is dispatched first registers the other one
// again (reconnected, or on the same descriptor) while the other's event is
// still in the batch.
class ZTestReRegistrar : public ZObject {
  Z_DECLARE_CLASS(ZTestReRegistrar, ZObject)
 public:
  void onEvent(MRunLoopSource* source, ZRunLoopEvent bits) {
    ZTestConn* self = zCast<ZTestConn>(static_cast<MObject*>(source)->object());
    if (self->m_again) self->m_afterAgain.push_back(bits);
    char buffer[64];
    while (read(self->m_fd, buffer, sizeof buffer) > 0) {
    }
    if (bits & kZRunLoopEventEnd)
      ignoreResult(m_loop->removeSource(source, kZRunLoopEventReadable),
                   "the test checks the outcome, not this call");
    if (m_done) return;
    m_done = true;
    ZTestConn* other = self == m_conns[0].get() ? m_conns[1].get() : m_conns[0].get();
    ignoreResult(m_loop->removeSource(other->source(), kZRunLoopEventReadable),
                 "the test checks the outcome, not this call");
    if (m_reconnect) {
      other->shut();
      other->open();
    }
    other->m_again = true;
    EXPECT_EQ(m_loop->addSource(other->source(), kZRunLoopEventReadable,
                                newSelector(this, &ZTestReRegistrar::onEvent), "again"),
              kZResultOK);
  }
  ZIOLoop* m_loop = nullptr;
  bool m_reconnect = false;
  bool m_done = false;
  ZSmartPtr<ZTestConn> m_conns[2];
};
Z_CLASS_NAME_DEF(ZTestReRegistrar);

// An event collected before a registration was made belongs to the one it
// replaced: a reconnection must not hear of the old connection's hang-up.
// An event that is still true after the registration comes in a later pass.
TEST(ZIOLoopTest, RegistrationMadeDuringABatchGetsOnlyItsOwnEvents) {
  struct Case {
    const char* name;
    bool reconnect;
    bool closePeers;  // else the peers write a byte
    std::vector<ZRunLoopEvent> expected;
  } cases[] = {
      {"reconnected, old peers hung up", true, true, {}},
      {"same descriptor, data waiting", false, false, {kZRunLoopEventReadable}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZSmartPtr<ZIOLoop> loop = makeLoop();
    ZSmartPtr<ZTestReRegistrar> r(new ZTestReRegistrar);
    r->m_loop = loop;
    r->m_reconnect = c.reconnect;
    for (auto& conn : r->m_conns) {
      conn = new ZTestConn;
      ASSERT_EQ(loop->addSource(conn->source(), kZRunLoopEventReadable,
                                newSelector(r.get(), &ZTestReRegistrar::onEvent), "first"),
                kZResultOK);
    }
    // Both ready before the run: one wait reports both.
    for (auto& conn : r->m_conns) {
      if (c.closePeers) {
        close(conn->m_peer);
        conn->m_peer = -1;
      } else {
        ASSERT_EQ(write(conn->m_peer, "x", 1), 1);
      }
    }
    ignoreResult(loop->run(0.05), "the test checks the outcome, not this call");
    ASSERT_TRUE(r->m_done);
    ZTestConn* again = r->m_conns[0]->m_again ? r->m_conns[0].get() : r->m_conns[1].get();
    EXPECT_EQ(again->m_afterAgain, c.expected);
    // The new registration hears what does happen to it.
    ASSERT_EQ(write(again->m_peer, "y", 1), 1);
    ignoreResult(loop->run(0.05), "the test checks the outcome, not this call");
    std::vector<ZRunLoopEvent> expected = c.expected;
    expected.push_back(kZRunLoopEventReadable);
    EXPECT_EQ(again->m_afterAgain, expected);
    for (auto& conn : r->m_conns)
      ignoreResult(loop->removeSource(conn->source(), kZRunLoopEventReadable),
                   "the test checks the outcome, not this call");
  }
}

TEST(ZIOLoopTest, PolledSourceIsAskedEveryPassAndWokenByItsChangeCallback) {
  ZSmartPtr<ZIOLoop> loop = makeLoop();
  ZSmartPtr<ZTestPolled> polled(new ZTestPolled);
  ZSmartPtr<ZTestHandler> handler(new ZTestHandler(loop));
  ASSERT_EQ(loop->addSource(polled->source(), kZRunLoopEventReadable, handler->handler(), "p"),
            kZResultOK);
  ASSERT_EQ(loop->addSource(polled->source(), kZRunLoopEventWritable, handler->handler(), "p"),
            kZResultOK);
  EXPECT_EQ(polled->runLoopCallbackCount(), 1u);
  EXPECT_EQ(loop->sourceCount(), 2u);
  {
    LoopThread running(loop);
    // Noticed by the 10 ms polling alone.
    polled->m_ready = kZRunLoopEventReadable;
    ASSERT_TRUE(waitUntil([&] { return handler->eventCount() >= 1; }));
    // And through the change callback.
    polled->m_ready = kZRunLoopEventWritable | kZRunLoopEventEnd;
    polled->runLoopSourceChanged();
    ASSERT_TRUE(waitUntil([&] { return handler->eventCount() >= 2; }));
  }
  EXPECT_EQ(handler->events()[0], kZRunLoopEventReadable);
  EXPECT_EQ(handler->events()[1], kZRunLoopEventWritable | kZRunLoopEventEnd);
  EXPECT_GT(polled->m_polls, 2);

  EXPECT_EQ(loop->removeSource(polled->source(), kZRunLoopEventReadable), kZResultOK);
  EXPECT_EQ(polled->runLoopCallbackCount(), 1u);  // still registered for write
  EXPECT_EQ(loop->removeSource(polled->source(), kZRunLoopEventWritable), kZResultOK);
  EXPECT_EQ(polled->runLoopCallbackCount(), 0u);
  EXPECT_EQ(polled->retainCount(), 1);
}

// Always ready; its handler takes its registration out and puts it back, as
// a reader that finishes one read and starts the next does. It stops doing
// so after two seconds, so that a loop that never leaves the pass still
// ends.
class ZTestReAdding : public ZObject, public MRunLoopSourcePoll {
  Z_DECLARE_CLASS_WITH_INTERFACES(ZTestReAdding, ZObject, MRunLoopSourcePoll, MRunLoopSource)
 public:
  ZRunLoopEvent poll(ZRunLoopEvent events) override { return events & kZRunLoopEventReadable; }
  MRunLoopSource* source() { return static_cast<MRunLoopSourcePoll*>(this); }
  void onEvent(MRunLoopSource*, ZRunLoopEvent) {
    ++m_calls;
    ignoreResult(m_loop->removeSource(source(), kZRunLoopEventReadable),
                 "the test checks the outcome, not this call");
    if (secondsSince(m_begin) < 2.0)
      EXPECT_EQ(m_loop->addSource(source(), kZRunLoopEventReadable,
                                  newSelector(this, &ZTestReAdding::onEvent), "again"),
                kZResultOK);
  }
  ZIOLoop* m_loop = nullptr;
  Clock::time_point m_begin = Clock::now();
  long m_calls = 0;
};
Z_CLASS_NAME_DEF(ZTestReAdding);

// A registration made during the pass that asks the polled sources is asked
// in the next pass: the loop still reaches its timers and its stop.
TEST(ZIOLoopTest, PolledSourceRegisteredAgainByItsHandlerWaitsForTheNextPass) {
  ZSmartPtr<ZIOLoop> loop = makeLoop();
  ZSmartPtr<ZTestReAdding> polled(new ZTestReAdding);
  ZSmartPtr<ZTestTarget> target(new ZTestTarget);
  polled->m_loop = loop;
  ASSERT_EQ(loop->addSource(polled->source(), kZRunLoopEventReadable,
                            newSelector(polled.get(), &ZTestReAdding::onEvent), "first"),
            kZResultOK);
  ZRunLoopTimerHandle timer;
  loop->addTimer(timer, newSelector(target.get(), &ZTestTarget::queueStopOnTimer), false, "t",
                 0.02);
  auto begin = Clock::now();
  ignoreResult(loop->run(10), "the test checks the outcome, not this call");
  EXPECT_LT(secondsSince(begin), 1.0);
  EXPECT_EQ(target->log(), (std::vector<std::string>{"timer", "queued"}));
  EXPECT_GE(polled->m_calls, 1);
  ignoreResult(loop->removeSource(polled->source(), kZRunLoopEventReadable),
               "the test checks the outcome, not this call");
}

// A polled source that turns ready without calling its change callback is
// still found: a loop with polled sources never sleeps long.
TEST(ZIOLoopTest, PolledSourceThatTurnsReadySilentlyIsFoundByPolling) {
  ZSmartPtr<ZIOLoop> loop = makeLoop();
  ZSmartPtr<ZTestTarget> target(new ZTestTarget);
  ZSmartPtr<ZTestPolled> polled(new ZTestPolled);
  ZSmartPtr<ZTestHandler> handler(new ZTestHandler(loop));
  ASSERT_EQ(loop->addSource(polled->source(), kZRunLoopEventReadable, handler->handler(), "p"),
            kZResultOK);
  {
    LoopThread running(loop);
    // The pass that runs this has asked the source already; it ends in a wait.
    ZSmartPtr<ZSelector> probe;
    bindSelector(probe, target.get(), &ZTestTarget::note, "probe");
    loop->performSelector(probe, false);
    ASSERT_TRUE(waitUntil([&] { return target->count("probe") == 1; }));
    polled->m_ready = kZRunLoopEventReadable;
    EXPECT_TRUE(waitUntil([&] { return handler->eventCount() == 1; }));
  }
  ignoreResult(loop->removeSource(polled->source(), kZRunLoopEventReadable),
               "the test checks the outcome, not this call");
}

TEST(ZIOLoopTest, ChangeCallbackWakesAnIdleLoopWithoutPolling) {
  ZSmartPtr<ZIOLoop> loop = makeLoop();
  ZSmartPtr<ZTestPolled> polled(new ZTestPolled);
  ZSmartPtr<ZTestHandler> handler(new ZTestHandler(loop));
  handler->m_stopAfter = 1;
  ASSERT_EQ(loop->addSource(polled->source(), kZRunLoopEventReadable, handler->handler(), "p"), 0);
  std::thread changer([&] {
    polled->m_ready = kZRunLoopEventReadable;
    polled->runLoopSourceChanged();
  });
  auto begin = Clock::now();
  ignoreResult(loop->run(30), "the test checks the outcome, not this call");
  changer.join();
  EXPECT_LT(secondsSince(begin), 10.0);
  EXPECT_EQ(handler->eventCount(), 1u);
}

TEST(ZIOLoopTest, RemovalErrorsAndRefusedSources) {
  ZSmartPtr<ZIOLoop> loop = makeLoop();
  ZSmartPtr<ZTestPolled> polled(new ZTestPolled);
  ZSmartPtr<ZTestNoKind> neither(new ZTestNoKind);
  ZSmartPtr<ZTestHandler> handler(new ZTestHandler(loop));
  ZLogCapture log;
  EXPECT_EQ(loop->removeSource(nullptr, kZRunLoopEventReadable), kZResultFail);
  EXPECT_EQ(loop->removeSource(polled->source(), kZRunLoopEventReadable), kZResultFail);
  EXPECT_EQ(loop->addSource(static_cast<MRunLoopSource*>(neither.get()), kZRunLoopEventReadable,
                            handler->handler(), "x"),
            kZResultFail);
  EXPECT_EQ(loop->sourceCount(), 0u);
  ASSERT_EQ(log.lines().size(), 2u);
  EXPECT_EQ(log.lines()[0], "trying to remove null source!");
  EXPECT_EQ(log.lines()[1].rfind("failed to find native source ", 0), 0u);
  EXPECT_NE(log.lines()[1].find(" for event 1"), std::string::npos);
}

TEST(ZIOLoopTest, DumpListsWhatIsRegistered) {
  ZSmartPtr<ZIOLoop> loop = makeLoop();
  Pair p = makePair();
  ZSmartPtr<ZTestHandler> handler(new ZTestHandler(loop));
  ZSmartPtr<ZTestTarget> target(new ZTestTarget);
  EXPECT_EQ(loop->addSource(p.a->source(), kZRunLoopEventReadable, handler->handler(), "socket"),
            kZResultOK);
  ZRunLoopTimerHandle timer;
  loop->addTimer(timer, newSelector(target.get(), &ZTestTarget::onTimer), false, nullptr, 100);
  ZSmartPtr<ZSelector> s;
  bindSelector(s, target.get(), &ZTestTarget::note, "x");
  loop->performSelector(s, false);
  ZLogCapture log;
  loop->dumpDebugInfo();
  std::vector<std::string> lines = log.lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].rfind("RunLoop ", 0), 0u);
  EXPECT_EQ(lines[1], "non free native source socket");
  EXPECT_EQ(lines[2], "timer <notag>");
  EXPECT_EQ(lines[3], "selector");
}

}  // namespace

namespace {

// A name that the system resolver refuses without asking any server.
const std::string kUnresolvableName = std::string(64, 'a') + ".test";

// Records resolve completions: what each reported and on which thread.
class ZTestResolveTarget : public ZObject {
  Z_DECLARE_CLASS(ZTestResolveTarget, ZObject)
 public:
  struct Call {
    int32_t id;
    std::string host;
    bool resolved;
    std::vector<std::string> addresses;
    std::thread::id thread;
  };
  void done(int32_t id, ZString* host, ZArray* addresses) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_cancelled.count(id)) ++m_afterCancel;
    Call call{id, host ? host->stdString() : "<null>", addresses != nullptr, {},
              std::this_thread::get_id()};
    for (uint64_t i = 0; addresses && i < addresses->count(); ++i) {
      auto* address = zCast<ZSocketAddress>(addresses->objectAtIndexUnretained(i));
      ZSmartPtr<ZString> text;
      if (address) address->addressText(text);
      call.addresses.push_back(text ? text->stdString() : "?");
    }
    m_calls.push_back(std::move(call));
  }
  ZRunLoopResolveCompletion* completion() {
    return newSelector(this, &ZTestResolveTarget::done);
  }
  // Marks the id as cancelled once cancelResolve() has returned.
  void noteCancelled(int64_t id) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_cancelled.insert(static_cast<int32_t>(id));
  }
  void cancelOnLoop(ZIOLoop* loop, int64_t id) {
    loop->cancelResolve(id);
    noteCancelled(id);
  }
  std::vector<Call> calls() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
  }
  size_t callCount() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls.size();
  }

  std::mutex m_mutex;
  std::vector<Call> m_calls;
  std::set<int32_t> m_cancelled;
  int m_afterCancel = 0;
};
Z_CLASS_NAME_DEF(ZTestResolveTarget);

ZSmartPtr<ZString> hostString(const std::string& text) {
  ZSmartPtr<ZString> s;
  ZString::stringWithStdString(s, text);
  return s;
}

// A resolver worker holds the loop until it has posted its result, and a
// posted result holds it until it has run: back at the baseline, every
// resolution started so far is over.
bool waitForResolversToFinish(ZIOLoop* loop, int32_t baseline) {
  return waitUntil([&] { return loop->retainCount() == baseline; });
}

TEST(ZIOLoopTest, ResolvesHostsAndCompletesOnTheLoopThread) {
  struct Case {
    std::string host;
    bool resolved;
    const char* mustContain;
  };
  const Case cases[] = {
      {"localhost", true, "127.0.0.1"},
      {"127.0.0.1", true, "127.0.0.1"},
      {"  127.0.0.1\n", true, "127.0.0.1"},
      {kUnresolvableName, false, nullptr},
  };
  ZSmartPtr<ZIOLoop> loop = makeLoop();
  ZSmartPtr<ZTestResolveTarget> target(new ZTestResolveTarget);
  std::vector<int64_t> ids;
  {
    ZLogCapture log;  // the unresolvable name is logged by the resolver
    LoopThread running(loop);
    for (const auto& c : cases)
      ids.push_back(loop->resolveHostAsync(hostString(c.host), target->completion(), "test"));
    ASSERT_TRUE(waitUntil([&] { return target->callCount() == std::size(cases); }));
    for (const auto& call : target->calls()) EXPECT_EQ(call.thread, running.thread.get_id());
  }
  EXPECT_EQ(ids, (std::vector<int64_t>{0, 1, 2, 3}));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const auto calls = target->calls();
    auto call = std::find_if(calls.begin(), calls.end(),
                             [&](const auto& k) { return k.id == static_cast<int32_t>(ids[i]); });
    ASSERT_NE(call, calls.end()) << c.host;
    EXPECT_EQ(call->resolved, c.resolved) << c.host;
    if (c.mustContain) {
      EXPECT_NE(std::find(call->addresses.begin(), call->addresses.end(), c.mustContain),
                call->addresses.end())
          << c.host;
    }
  }
  EXPECT_EQ(target->retainCount(), 1);
}

TEST(ZIOLoopTest, ResolveCancelledBeforeItsResultNeverCompletes) {
  ZSmartPtr<ZIOLoop> loop = makeLoop();
  ZSmartPtr<ZTestResolveTarget> target(new ZTestResolveTarget);
  const int32_t baseline = loop->retainCount();
  int64_t cancelled = loop->resolveHostAsync(hostString("127.0.0.1"), target->completion(), "x");
  // The pending resolution holds the completion's target.
  EXPECT_EQ(target->retainCount(), 2);
  auto begin = Clock::now();
  loop->cancelResolve(cancelled);
  target->noteCancelled(cancelled);
  EXPECT_LT(secondsSince(begin), 1.0);
  EXPECT_EQ(target->retainCount(), 1);
  loop->cancelResolve(cancelled);  // again: ignored
  loop->cancelResolve(12345);      // never issued: ignored

  LoopThread running(loop);
  ASSERT_TRUE(waitForResolversToFinish(loop, baseline + 1));
  // A later resolution still completes; the cancelled one never did.
  int64_t later = loop->resolveHostAsync(hostString("127.0.0.1"), target->completion(), "y");
  ASSERT_TRUE(waitUntil([&] { return target->callCount() == 1; }));
  EXPECT_EQ(target->calls()[0].id, later);
  EXPECT_EQ(target->m_afterCancel, 0);
}

// Cancelled on the loop's own thread, no completion can be under way, so
// none may follow. Cancelled from another thread, a completion that had
// already started may still finish; either way each resolution completes
// at most once and lets go of its target.
TEST(ZIOLoopTest, CancelRacingTheResultNeverCompletesAfterItReturns) {
  ZSmartPtr<ZIOLoop> loop = makeLoop();
  ZSmartPtr<ZTestResolveTarget> target(new ZTestResolveTarget);
  const int32_t baseline = loop->retainCount();
  LoopThread running(loop);
  constexpr int kRounds = 80;
  for (int i = 0; i < kRounds; ++i) {
    int64_t id = loop->resolveHostAsync(hostString("127.0.0.1"), target->completion(), nullptr);
    // Cancel at different points: before the look-up, while the result is
    // queued, or after the completion ran.
    auto until = Clock::now() + std::chrono::microseconds((i / 2) * 40);
    while (Clock::now() < until) std::this_thread::yield();
    if (i % 2) {
      loop->cancelResolve(id);
    } else {
      ZSmartPtr<ZSelector> cancel;
      bindSelector(cancel, target.get(), &ZTestResolveTarget::cancelOnLoop, loop.get(), id);
      loop->performSelector(cancel, false);
    }
  }
  ASSERT_TRUE(waitForResolversToFinish(loop, baseline + 1));
  std::set<int32_t> completed;
  for (const auto& call : target->calls())
    EXPECT_TRUE(completed.insert(call.id).second) << "twice: " << call.id;
  std::lock_guard<std::mutex> lock(target->m_mutex);
  EXPECT_EQ(target->m_cancelled.size(), static_cast<size_t>(kRounds / 2));
  EXPECT_EQ(target->m_afterCancel, 0);
  EXPECT_EQ(target->retainCount(), 1);
}

TEST(ZIOLoopTest, ManyConcurrentResolvesEachCompleteOnce) {
  ZSmartPtr<ZIOLoop> loop = makeLoop();
  ZSmartPtr<ZTestResolveTarget> target(new ZTestResolveTarget);
  constexpr int kThreads = 4;
  constexpr int kPerThread = 16;
  LoopThread running(loop);
  std::mutex idsMutex;
  std::vector<int64_t> ids;
  std::vector<std::thread> starters;
  for (int t = 0; t < kThreads; ++t)
    starters.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        const char* host = (i + t) % 2 ? "localhost" : "127.0.0.1";
        int64_t id = loop->resolveHostAsync(hostString(host), target->completion(), "many");
        std::lock_guard<std::mutex> lock(idsMutex);
        ids.push_back(id);
      }
    });
  for (auto& s : starters) s.join();
  ASSERT_TRUE(waitUntil([&] { return target->callCount() == kThreads * kPerThread; }));

  std::sort(ids.begin(), ids.end());
  std::vector<int64_t> expected(kThreads * kPerThread);
  for (size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<int64_t>(i);
  EXPECT_EQ(ids, expected);
  std::set<int32_t> completed;
  for (const auto& call : target->calls()) {
    EXPECT_TRUE(completed.insert(call.id).second) << "twice: " << call.id;
    EXPECT_EQ(call.thread, running.thread.get_id());
    EXPECT_TRUE(call.resolved) << call.host;
  }
}

TEST(ZIOLoopTest, DestroyingALoopDropsItsPendingResolves) {
  ZSmartPtr<ZTestResolveTarget> target(new ZTestResolveTarget);
  {
    ZSmartPtr<ZIOLoop> loop = makeLoop();
    const int32_t baseline = loop->retainCount();
    loop->stop();
    ZLogCapture log;
    // On a stopped loop the result cannot be posted; the entry stays until
    // the loop goes.
    loop->resolveHostAsync(hostString("127.0.0.1"), target->completion(), "pending");
    ASSERT_TRUE(waitForResolversToFinish(loop, baseline));
    EXPECT_EQ(target->retainCount(), 2);
    loop->dumpDebugInfo();
    const auto lines = log.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "runloop is stopped, ignoring performselector"),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "resolve pending"), lines.end());
  }
  EXPECT_EQ(target->retainCount(), 1);
  EXPECT_EQ(target->callCount(), 0u);
}

TEST(ZIOLoopTest, ResolveWhoseThreadCannotStartCompletesWithoutAddresses) {
  ZSmartPtr<ZIOLoop> loop = makeLoop();
  ZSmartPtr<ZTestResolveTarget> target(new ZTestResolveTarget);
  ZThreadPosix::setCreateFunctionForTesting(
      [](pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) { return EAGAIN; });
  int64_t id;
  {
    ZLogCapture log;  // the failed thread start is logged
    id = loop->resolveHostAsync(hostString(" 127.0.0.1 "), target->completion(), nullptr);
  }
  ZThreadPosix::setCreateFunctionForTesting(nullptr);
  LoopThread running(loop);
  ASSERT_TRUE(waitUntil([&] { return target->callCount() == 1; }));
  const auto call = target->calls()[0];
  EXPECT_EQ(call.id, id);
  EXPECT_EQ(call.host, "127.0.0.1");
  EXPECT_FALSE(call.resolved);
  EXPECT_EQ(call.thread, running.thread.get_id());
  // The loop lets go of the completion's target just after calling it.
  EXPECT_TRUE(waitUntil([&] { return target->retainCount() == 1; }));
}

TEST(ZIOLoopTest, ResolveWithoutCompletionIsRefused) {
  ZSmartPtr<ZIOLoop> loop = makeLoop();
  EXPECT_EQ(loop->resolveHostAsync(hostString("127.0.0.1"), nullptr, nullptr), -1);
}

}  // namespace
