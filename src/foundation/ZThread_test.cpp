/*
 * Runs threads, cancellation and condition waits on real platform threads. Most thread tests bind
 * a method of a recording body to a selector, make an unregistered thread from it, start it and
 * read what the body recorded once a join or a count shows that it has ended. A body that must
 * still be running during a check sets a flag under its own mutex, then sleeps on a condition
 * until its thread is cancelled and something wakes it. The selector takes no count on the body,
 * so the test has to keep it alive.
 */
#include "foundation/ZThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "foundation/ZClassFactory.h"
#include "foundation/ZCondition.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZString.h"
#include "foundation/ZLog.h"
#include "foundation/ZMutex.h"
#include "foundation/ZSelector.h"
#include "foundation/ZThreadPosix.h"
#include "support/Wait.h"

namespace {

using Clock = std::chrono::steady_clock;

// A body that records what it saw of the thread it runs on.
class ZTestBody : public ZObject {
  Z_DECLARE_CLASS(ZTestBody, ZObject)
 public:
  // The plain fields are written without a lock; a test reads them after join(), which orders
  // these writes before the reads.
  void run() {
    ++runs;
    ZSmartPtr<ZThread> current;
    ZThread::currentThread(current);
    seenThread = current.get();
    seenName = ZThread::currentThreadName();
    char kernelName[32] = {};
    pthread_getname_np(pthread_self(), kernelName, sizeof kernelName);
    seenKernelName = kernelName;
    seenMain = isMainThread();
  }
  // Runs until its thread is cancelled, then says so.
  void runUntilCancelled() {
    pthread_mutex_lock(mutex.mutex());
    // Set with the mutex held, so a test that checks the flag under the same mutex cannot miss the
    // broadcast between its check and its wait.
    started = true;
    condition.broadcast();
    // The thread knows nothing of this condition. Without a broadcast, a cancel is noticed only
    // when the 10-second wait runs out.
    while (!ZThread::currentThreadIsCancelled())
      ignoreResult(condition.wait(mutex.mutex(), 10), "the test checks the state after waking");
    pthread_mutex_unlock(mutex.mutex());
  }

  std::atomic<int> runs{0};
  ZThread* seenThread = nullptr;
  std::string seenName;
  std::string seenKernelName;
  // Starts true, so that finding false also proves that run() stored its answer.
  bool seenMain = true;
  ZMutex mutex;
  ZCondition condition;
  bool started = false;
};
Z_CLASS_NAME_DEF(ZTestBody);

class ZTestCancellable : public ZObject, public MCancellable {
  Z_DECLARE_CLASS_WITH_INTERFACES(ZTestCancellable, ZObject, MCancellable)
 public:
  // Neither the log nor the body to wake is held: both must outlive the last cancel.
  ZTestCancellable(std::vector<std::string>* log, std::string name, ZTestBody* wake = nullptr)
      : m_log(log), m_name(std::move(name)), m_wake(wake) {}
  ZResult cancel() override {
    m_log->push_back(m_name);
    if (m_wake) {
      // Holding the mutex keeps the broadcast from falling between the body's look at the cancel
      // flag and its wait, where it would be lost.
      pthread_mutex_lock(m_wake->mutex.mutex());
      m_wake->condition.broadcast();
      pthread_mutex_unlock(m_wake->mutex.mutex());
    }
    return kZResultOK;
  }

 private:
  std::vector<std::string>* m_log;
  std::string m_name;
  ZTestBody* m_wake;
};
Z_CLASS_NAME_DEF(ZTestCancellable);

// The thread is not registered, so start() does not retain the body. The thread holds the
// selector, but the caller must keep the body until the thread has ended.
ZSmartPtr<ZThread> makeThread(ZTestBody* body, void (ZTestBody::*method)(), const char* name) {
  ZSmartPtr<ZSelector> selector;
  bindSelector(selector, body, method);
  ZSmartPtr<ZThread> thread;
  ZThread::threadWithSelector(thread, selector, name, false);
  return thread;
}

TEST(ZThreadTest, MainThreadHasNoThreadObjectAndIsCalledMain) {
  ZSmartPtr<ZThread> current;
  ZThread::currentThread(current);
  EXPECT_EQ(current.get(), nullptr);
  EXPECT_STREQ(ZThread::currentThreadName(), "Main");
  EXPECT_FALSE(ZThread::currentThreadIsCancelled());
  EXPECT_TRUE(isMainThread());
}

TEST(ZThreadTest, MainThreadCheckPassesOnMainAndStopsAnotherThread) {
#ifdef NDEBUG
  GTEST_SKIP() << "the check is compiled out of release builds";
#else
  ZAssertMainThread();
  // Earlier tests leave threads parked; forking among them is unsafe.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(std::thread([] { ZAssertMainThread(); }).join(),
               "called off the main thread");
#endif
}

// The name has 30 bytes. The object keeps them all, while the kernel gets the first 15; the byte
// after the cut is a plain letter, so the cut needs no step back.
TEST(ZThreadTest, BodySeesItsThreadAndNameAndKernelGetsShortName) {
  ZSmartPtr<ZTestBody> body(new ZTestBody);
  ZSmartPtr<ZThread> thread =
      makeThread(body, &ZTestBody::run, "ZSocketDispatcherVirtualReader");
  EXPECT_EQ(zCast<ZThreadPosix>(static_cast<ZObject*>(thread.get()))->isStarted(), false);
  thread->start();
  thread->join();
  EXPECT_EQ(body->runs, 1);
  EXPECT_EQ(body->seenThread, thread.get());
  EXPECT_EQ(body->seenName, "ZSocketDispatcherVirtualReader");
  EXPECT_STREQ(thread->name(), "ZSocketDispatcherVirtualReader");
  EXPECT_EQ(body->seenKernelName, "ZSocketDispatch");
  EXPECT_FALSE(body->seenMain);
  EXPECT_TRUE(thread->isFinished());
}

// The name has 17 bytes, so the cut starts at 15. Counted from 0, byte 15 is 0xA9, a continuation
// byte (0xA9 & 0xC0 is 0x80), and the cut moves to 14. Byte 14 is 0xC3, which begins a character,
// so 14 bytes remain.
TEST(ZThreadTest, LongNameIsCutAtACharacterBoundary) {
  ZSmartPtr<ZTestBody> body(new ZTestBody);
  // 14 ASCII bytes, then a two-byte character across the 15-byte limit.
  ZSmartPtr<ZThread> thread = makeThread(body, &ZTestBody::run, "abcdefghijklmn\xC3\xA9z");
  thread->start();
  thread->join();
  EXPECT_EQ(body->seenKernelName, "abcdefghijklmn");
}

// start() raises the count to 2, and run() gives that count back as its last step, after marking
// the thread joined and detaching it. Waiting for 1 therefore makes sure that the later join finds
// both flags set and leaves the detached handle alone.
TEST(ZThreadTest, ThreadThatEndsByItselfIsDetachedAndLaterJoinSkips) {
  ZSmartPtr<ZTestBody> body(new ZTestBody);
  ZSmartPtr<ZThread> thread = makeThread(body, &ZTestBody::run, "quick");
  ZLogCapture log;
  thread->start();
  // The body's own count is dropped after it detached itself.
  ASSERT_TRUE(wztest::waitUntil([&] { return thread->retainCount() == 1; }));
  thread->join();
  EXPECT_TRUE(log.contains("skipping join 1 created 1 joined"));
}

// Two owners stopping the same thread both join it: neither may return
// while the body still runs.
TEST(ZThreadTest, EveryJoinerWaitsForTheBodysEnd) {
  // One caller marks the thread joined and blocks in pthread_join; the other finds the mark and
  // blocks in waitFinished(). The scheduler decides which is which, so both are checked alike.
  ZSmartPtr<ZTestBody> body(new ZTestBody);
  ZSmartPtr<ZThread> thread = makeThread(body, &ZTestBody::runUntilCancelled, "joined twice");
  thread->start();
  pthread_mutex_lock(body->mutex.mutex());
  while (!body->started)
    ignoreResult(body->condition.wait(body->mutex.mutex(), 10),
                 "the test checks the state after waking");
  pthread_mutex_unlock(body->mutex.mutex());
  auto joiner = [&] {
    thread->join();
    return thread->isFinished();
  };
  auto first = std::async(std::launch::async, joiner);
  auto second = std::async(std::launch::async, joiner);
  EXPECT_EQ(first.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(1)), std::future_status::timeout);
  ignoreResult(thread->cancel(), "only the cancellation matters here");
  // The body sees the cancel at its next wake, not only when its wait ends.
  pthread_mutex_lock(body->mutex.mutex());
  body->condition.broadcast();
  pthread_mutex_unlock(body->mutex.mutex());
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(second.get());
}

// Reads the process's virtual size, which counts the whole mapping of a stack even where no page
// was touched. Returns -1 when the file cannot be opened or has no such line.
long mappedKilobytes() {
  FILE* status = fopen("/proc/self/status", "r");
  char line[256];
  long kilobytes = -1;
  while (status && fgets(line, sizeof line, status))
    if (sscanf(line, "VmSize: %ld", &kilobytes) == 1) break;
  if (status) fclose(status);
  return kilobytes;
}

// A stop path reached from the thread's own body joins its own thread. The
// join cannot wait for itself; the thread must still be detached at its
// end, or its stack stays mapped for good.
TEST(ZThreadTest, ThreadThatJoinsItselfGivesItsStackBack) {
  // The loop runs 17 threads: round -1 sets the baseline, and the 16 after it are measured.
  const int kThreads = 16;
  size_t stackSize = 0;
  long before = 0;
  for (int i = -1; i < kThreads; ++i) {
    ZSmartPtr<ZThread> thread;
    ZSmartPtr<ZSelector> body;
    codeSelector(body, [&] {
      ZSmartPtr<ZThread> self;
      ZThread::currentThread(self);
      // Takes the branch that returns without marking the thread joined, which leaves run() to
      // detach it at the end.
      self->join();
      pthread_attr_t attr;
      pthread_getattr_np(pthread_self(), &attr);
      pthread_attr_getstacksize(&attr, &stackSize);
      pthread_attr_destroy(&attr);
    });
    ZThread::threadWithSelector(thread, body, "joins itself", false);
    thread->start();
    ASSERT_TRUE(wztest::waitUntil([&] { return thread->retainCount() == 1; }));
    // The first thread's stack is the one the others may reuse.
    if (i < 0) before = mappedKilobytes();
  }
  long grown = mappedKilobytes() - before;
  // With 8 MB stacks, for example, 16 leaked ones would add 131072 kB, and the limit is 8192 * 16
  // / 2 = 65536 kB. Half leaves room for other mappings.
  EXPECT_LT(grown, static_cast<long>(stackSize / 1024) * kThreads / 2)
      << "stack of " << stackSize / 1024 << " kB";
}

TEST(ZThreadTest, JoinOfUnstartedThreadSkips) {
  ZSmartPtr<ZTestBody> body(new ZTestBody);
  ZSmartPtr<ZThread> thread = makeThread(body, &ZTestBody::run, "never");
  ZLogCapture log;
  thread->join();
  EXPECT_TRUE(log.contains("skipping join 0 created 0 joined"));
  EXPECT_EQ(body->runs, 0);
}

TEST(ZThreadTest, JoinBeforeStartLeavesALaterJoinToJoin) {
  ZSmartPtr<ZTestBody> body(new ZTestBody);
  ZSmartPtr<ZThread> thread = makeThread(body, &ZTestBody::runUntilCancelled, "early");
  std::vector<std::string> cancelled;
  ZSmartPtr<ZTestCancellable> wake(new ZTestCancellable(&cancelled, "wake", body));
  thread->addCancellable(wake.get());
  ZLogCapture log;
  thread->join();
  // The early join left m_joined false. Had it set the flag, run() would not detach the thread and
  // the join below would skip it.
  thread->start();
  pthread_mutex_lock(body->mutex.mutex());
  while (!body->started)
    ignoreResult(body->condition.wait(body->mutex.mutex(), 10),
                 "the test checks the state after waking");
  pthread_mutex_unlock(body->mutex.mutex());
  // Ends the body once the join below is waiting for it.
  auto canceller = std::async(std::launch::async, [&] {
    // The pause lets the other thread reach its join first. If the body ended before that, it
    // would detach itself and the join would log a second skip, failing the exact comparison at
    // the end.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ignoreResult(thread->cancel(), "only the cancellation matters here");
  });
  thread->join();
  canceller.wait();
  EXPECT_TRUE(thread->isFinished());
  // Only the early join skipped; the later one reclaimed the thread.
  EXPECT_EQ(log.lines(), std::vector<std::string>{"skipping join 0 created 0 joined"});
}

TEST(ZThreadTest, StartTwiceRunsOneThread) {
  ZSmartPtr<ZTestBody> body(new ZTestBody);
  ZSmartPtr<ZThread> thread = makeThread(body, &ZTestBody::run, "twice");
  thread->start();
  // m_started is not cleared when the body ends, so this call returns early whether the body is
  // still running or already done.
  thread->start();
  thread->join();
  EXPECT_EQ(body->runs, 1);
}

TEST(ZThreadTest, OwnerMayDropThreadRightAfterStart) {
  ZSmartPtr<ZTestBody> body(new ZTestBody);
  // Made here rather than by makeThread() because the selector's count is what later shows that
  // the thread object was destroyed.
  ZSmartPtr<ZSelector> selector;
  bindSelector(selector, body.get(), &ZTestBody::run);
  {
    ZSmartPtr<ZThread> thread;
    ZThread::threadWithSelector(thread, selector, "dropped", false);
    thread->start();
  }
  // The thread object lets go of its body only when it is destroyed, on its
  // own thread. Waiting for that keeps the detached thread from still running
  // while the process exits.
  EXPECT_TRUE(wztest::waitUntil([&] { return body->runs == 1 && selector->retainCount() == 1; }));
}

TEST(ZThreadTest, CancelSetsFlagAndCallsCancellablesInOrder) {
  std::vector<std::string> log;
  ZSmartPtr<ZTestBody> body(new ZTestBody);
  ZSmartPtr<ZTestCancellable> first(new ZTestCancellable(&log, "first", body));
  ZSmartPtr<ZTestCancellable> second(new ZTestCancellable(&log, "second"));
  ZSmartPtr<ZTestCancellable> removed(new ZTestCancellable(&log, "removed"));
  ZSmartPtr<ZThread> thread = makeThread(body, &ZTestBody::runUntilCancelled, "worker");
  thread->addCancellable(first.get());
  thread->addCancellable(removed.get());
  thread->addCancellable(second.get());
  thread->removeCancellable(removed.get());
  EXPECT_EQ(removed->retainCount(), 1);
  EXPECT_EQ(first->retainCount(), 2);

  thread->start();
  pthread_mutex_lock(body->mutex.mutex());
  while (!body->started) ASSERT_EQ(body->condition.wait(body->mutex.mutex(), 10), kZResultOK);
  pthread_mutex_unlock(body->mutex.mutex());
  EXPECT_FALSE(thread->isCancelled());

  ignoreResult(thread->cancel(), "only the cancellation matters here");
  thread->join();
  EXPECT_TRUE(thread->isCancelled());
  EXPECT_EQ(log, (std::vector<std::string>{"first", "second"}));
  thread.reset();
  EXPECT_EQ(first->retainCount(), 1);
}

TEST(ZThreadTest, CancelThroughTheInterfaceIsTheSame) {
  std::vector<std::string> log;
  ZSmartPtr<ZTestBody> body(new ZTestBody);
  ZSmartPtr<ZThread> thread = makeThread(body, &ZTestBody::run, "iface");
  ZSmartPtr<ZTestCancellable> c(new ZTestCancellable(&log, "c"));
  thread->addCancellable(c.get());
  // The thread is not started: cancelling works on the object alone, without a platform thread.
  MCancellable* asCancellable = zCast<MCancellable>(static_cast<ZObject*>(thread.get()));
  ASSERT_NE(asCancellable, nullptr);
  ignoreResult(asCancellable->cancel(), "only the cancellation matters here");
  EXPECT_TRUE(thread->isCancelled());
  EXPECT_EQ(log, std::vector<std::string>{"c"});
}

TEST(ZThreadTest, ThreadDictionaryIsOnePerThreadAndKeepsValues) {
  ZSmartPtr<ZTestBody> body(new ZTestBody);
  ZSmartPtr<ZThread> thread = makeThread(body, &ZTestBody::run, "dict");
  ZSmartPtr<ZMutableDictionary> first, second;
  thread->threadDictionary(first);
  thread->threadDictionary(second);
  ASSERT_TRUE(first);
  EXPECT_EQ(first.get(), second.get());
  ZSmartPtr<ZString> key, value;
  ZString::stringWithUTF8String(key, "k");
  ZString::stringWithUTF8String(value, "v");
  first->setObjectForKey(value, key);
  ZSmartPtr<ZObject> got;
  second->objectForKey(got, key);
  EXPECT_EQ(got.get(), value.get());
}

TEST(ZThreadTest, PriorityIsStoredBeforeStart) {
  ZSmartPtr<ZTestBody> body(new ZTestBody);
  ZSmartPtr<ZThread> thread = makeThread(body, &ZTestBody::run, "prio");
  // Before the start the value is just stored. As it differs from 1, start() applies it; any value
  // but 0 selects normal scheduling, so the test does not depend on a right to real-time priority.
  EXPECT_EQ(thread->setPriority(5), kZResultOK);
  thread->start();
  thread->join();
  EXPECT_EQ(body->runs, 1);
}

TEST(ZThreadTest, RegisteredThreadIsKnownToTheSharedRegistryWhileItRuns) {
  ZSmartPtr<ZClassFactory> registry;
  ZClassFactory::sharedInstance(registry);
  uint64_t before = registry->registeredThreadCount();
  ZSmartPtr<ZTestBody> body(new ZTestBody);
  ZSmartPtr<ZSelector> selector;
  bindSelector(selector, body.get(), &ZTestBody::runUntilCancelled);
  ZSmartPtr<ZThread> thread;
  ZThread::threadWithSelector(thread, selector, "registered", true);
  thread->start();
  pthread_mutex_lock(body->mutex.mutex());
  while (!body->started) ASSERT_EQ(body->condition.wait(body->mutex.mutex(), 10), kZResultOK);
  pthread_mutex_unlock(body->mutex.mutex());
  // start() registers the thread before creating it, so this count does not depend on how far the
  // body has got.
  EXPECT_EQ(registry->registeredThreadCount(), before + 1);
  EXPECT_EQ(body->retainCount(), 2);  // the running registered thread holds its target

  ignoreResult(thread->cancel(), "only the cancellation matters here");
  pthread_mutex_lock(body->mutex.mutex());
  body->condition.broadcast();
  pthread_mutex_unlock(body->mutex.mutex());
  thread->join();
  EXPECT_EQ(registry->registeredThreadCount(), before);
  // run() releases the target before it reports the thread finished, so the count is back when
  // join() returns.
  EXPECT_EQ(body->retainCount(), 1);
}

int failingCreate(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) { return EAGAIN; }

TEST(ZThreadTest, FailedStartLogsAndLeavesThreadUnstarted) {
  ZSmartPtr<ZTestBody> body(new ZTestBody);
  ZSmartPtr<ZThread> thread = makeThread(body, &ZTestBody::run, "fails");
  ZLogCapture log;
  // The replacement holds for the whole process, so it is taken back right after the one start
  // that must fail.
  ZThreadPosix::setCreateFunctionForTesting(&failingCreate);
  thread->start();
  ZThreadPosix::setCreateFunctionForTesting(nullptr);
  EXPECT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].rfind("failed to create thread with reason ", 0), 0u);
  EXPECT_FALSE(zCast<ZThreadPosix>(static_cast<ZObject*>(thread.get()))->isStarted());
  EXPECT_EQ(thread->retainCount(), 1);
  thread->join();
  EXPECT_TRUE(log.contains("skipping join 0 created 0 joined"));
}

TEST(ZConditionTest, TimedWaits) {
  ZMutex mutex;
  ZCondition condition;
  mutex.lock();
  auto begin = Clock::now();
  // A limit of 0 times out without a signal. The lower bound below rests on the 0.05-second wait;
  // a wait may end late, so no upper bound is checked.
  EXPECT_EQ(condition.waitWithMutex(&mutex, 0), kZResultTimeout);
  EXPECT_EQ(condition.wait(mutex.mutex(), 0.05), kZResultTimeout);
  EXPECT_GE(Clock::now() - begin, std::chrono::milliseconds(50));
  mutex.unlock();
}

// No limit, and limits past any clock (NaN among them), wait for the
// broadcast alike.
TEST(ZConditionTest, UnlimitedWaitEndsOnBroadcast) {
  // -1 asks for no limit. 1e12 seconds is 1e21 nanoseconds, beyond a signed 64-bit count (about
  // 9.2e18); 1e300 does not fit even as seconds; NaN makes every ordered comparison false, so a
  // simple range check can let it through.
  for (double seconds : {-1.0, 1e12, 1e300, std::nan("")}) {
    ZMutex mutex;
    ZCondition condition;
    bool flag = false;
    std::atomic<bool> waiting{false};
    pthread_t helper;
    struct Args {
      ZMutex* mutex;
      ZCondition* condition;
      bool* flag;
      std::atomic<bool>* waiting;
    } args{&mutex, &condition, &flag, &waiting};
    pthread_create(
        &helper, nullptr,
        [](void* p) -> void* {
          auto* a = static_cast<Args*>(p);
          while (!a->waiting->load()) sched_yield();
          // The test sets waiting while it holds the mutex, so this lock succeeds only after the
          // wait below has released it. The broadcast therefore cannot come before the wait.
          a->mutex->lock();
          *a->flag = true;
          a->condition->broadcast();
          a->mutex->unlock();
          return nullptr;
        },
        &args);
    mutex.lock();
    waiting = true;
    while (!flag) EXPECT_EQ(condition.wait(mutex.mutex(), seconds), kZResultOK) << seconds;
    mutex.unlock();
    pthread_join(helper, nullptr);
  }
}

TEST(ZThreadTest, SleepSecondsSleepsAtLeastThatLong) {
  auto begin = Clock::now();
  sleepSeconds(0.02);
  EXPECT_GE(Clock::now() - begin, std::chrono::milliseconds(20));
  sleepSeconds(-1);
}

}  // namespace
