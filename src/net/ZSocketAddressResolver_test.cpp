/*
 * Exercises the look-up itself and the worker around it: numeric texts, names, reports,
 * cancellation, joining and a thread that fails to start. ZTestSlowResolver holds the worker
 * inside resolve(), so a test can call waitEntered(), act at a known point and then open() the
 * look-up. ZTestListener records what completions deliver, and ZTestWaiter runs resolveAndWait()
 * on a ZThread that a test can cancel. A slow resolver has to be opened before its worker is
 * joined, or the join would not return.
 */
#include "net/ZSocketAddressResolver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZLog.h"
#include "foundation/ZString.h"
#include "foundation/ZThread.h"
#include "foundation/ZThreadPosix.h"
#include "net/ZSocketAddress.h"
#include "net/ZSocketAddressResolverPosix.h"
#include "support/SilentNameServer.h"
#include "support/Wait.h"

namespace {

using Clock = std::chrono::steady_clock;

ZSmartPtr<ZString> str(const char* text) {
  ZSmartPtr<ZString> out;
  ZString::stringWithUTF8String(out, text);
  return out;
}

// Null gives an empty list. An entry that is no address or has no text becomes "?", so it shows up
// in a comparison instead of shortening the list.
std::vector<std::string> texts(const ZArray* addresses) {
  std::vector<std::string> out;
  if (!addresses) return out;
  for (uint64_t i = 0; i < addresses->count(); ++i) {
    auto* address = zCast<ZSocketAddress>(addresses->objectAtIndexUnretained(i));
    ZSmartPtr<ZString> text;
    if (address) address->addressText(text);
    out.push_back(text ? text->UTF8String() : "?");
  }
  return out;
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// A name that the system resolver refuses without asking any server.
const std::string kBadName = std::string(64, 'a') + ".test";

// Collects the completions' reports.
class ZTestListener : public ZObject {
  Z_DECLARE_CLASS(ZTestListener, ZObject)
 public:
  // The waiting test counts m_hosts, so the other fields are filled under the same lock before it
  // can see the new count.
  void done(ZSocketAddressResolver*, ZString* host, ZArray* addresses) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hosts.push_back(host ? host->UTF8String() : "<null>");
    m_addresses = texts(addresses);
    m_thread = std::this_thread::get_id();
    m_changed.notify_all();
  }
  // The predicate also accepts reports made before the wait began. After 10 seconds the result is
  // false, so a missing report fails the test instead of hanging it.
  bool waitForCalls(size_t n) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_hosts.size() >= n; });
  }
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::string> m_hosts;
  std::vector<std::string> m_addresses;
  std::thread::id m_thread;
};
Z_CLASS_NAME_DEF(ZTestListener);

// A look-up that blocks until the test opens it.
class ZTestSlowResolver : public ZSocketAddressResolver {
  Z_DECLARE_CLASS(ZTestSlowResolver, ZSocketAddressResolver)
 public:
  // Notes the host and the worker, announces its entry and blocks until open(), without looking at
  // cancellation, like a look-up stuck in the system. Once opened it gives the IPv4 loopback
  // address, so a null result in a test means that the wait ended before the look-up did.
  void resolve(ZSmartPtr<ZArray>& out, const ZString* host) override {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_seen = host ? host->UTF8String() : "<null>";
    ZThread::currentThread(m_worker);
    m_entered = true;
    m_changed.notify_all();
    m_changed.wait(lock, [&] { return m_open; });
    ZSmartPtr<ZSocketAddress> address;
    ZSocketAddress::loopbackIPv4(address);
    ZSmartPtr<ZArray> array;
    ZArray::arrayWithObject(array, address);
    out = array;
  }
  void waitEntered() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [&] { return m_entered; });
  }
  void open() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_open = true;
    m_changed.notify_all();
  }
  // Separate from the resolver's own mutex, which the worker does not hold during resolve();
  // cancel() and isRunning() therefore still work while the look-up is blocked.
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_entered = false;
  bool m_open = false;
  std::string m_seen;
  // Set before m_entered under the lock, so it can be read once waitEntered() has returned.
  ZSmartPtr<ZThread> m_worker;
};
Z_CLASS_NAME_DEF(ZTestSlowResolver);

// Looks up on the test's own thread with a fresh resolver. start() is not involved, so the host is
// not trimmed.
ZSmartPtr<ZArray> resolveNow(const char* host) {
  ZSmartPtr<ZSocketAddressResolverPosix> resolver;
  ZSocketAddressResolverPosix::create(resolver);
  ZSmartPtr<ZArray> out;
  resolver->resolve(out, str(host));
  return out;
}

TEST(ZSocketAddressResolverTest, ResolvesNumericTextsAndBracketedLiterals) {
  EXPECT_EQ(texts(resolveNow("127.0.0.1")), std::vector<std::string>{"127.0.0.1"});
  // The address text writes the last group with four digits, hence "::0001" for ::1.
  EXPECT_EQ(texts(resolveNow("::1")), std::vector<std::string>{"::0001"});
  // Brackets as in URLs are removed; a text of just the brackets is not.
  EXPECT_EQ(texts(resolveNow("[::1]")), texts(resolveNow("::1")));
  ZLogCapture log;
  EXPECT_FALSE(resolveNow("[]"));
  EXPECT_FALSE(log.lines().empty());
  // rfind() from position 0 tests for a prefix; the error text after it comes from the system and
  // is not compared.
  EXPECT_EQ(log.lines().front().rfind("getaddrinfo [] error: ", 0), 0u) << log.lines().front();
}

TEST(ZSocketAddressResolverTest, ResolvesNamesFromTheHostsFile) {
  auto addresses = texts(resolveNow("localhost"));
  ASSERT_FALSE(addresses.empty());
  // Searched for rather than compared with the whole list, as a system may also map localhost to
  // ::1.
  EXPECT_TRUE(contains(addresses, "127.0.0.1"));
}

TEST(ZSocketAddressResolverTest, EmptyAndUnknownNamesGiveNull) {
  ZLogCapture log;
  EXPECT_FALSE(resolveNow(""));
  EXPECT_TRUE(log.lines().empty());  // no look-up at all
  // The first label has 64 letters, one more than DNS allows, so the failure does not depend on a
  // network.
  EXPECT_FALSE(resolveNow(kBadName.c_str()));
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].rfind("getaddrinfo " + kBadName + " error: ", 0), 0u);
}

TEST(ZSocketAddressResolverTest, ResolveFirstGivesOneAddressOrNull) {
  ZSmartPtr<ZSocketAddress> first;
  ZSocketAddressResolverPosix::resolveFirst(first, str("127.0.0.1"));
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->isLoopback());
  ZSocketAddressResolverPosix::resolveFirst(first, str("localhost"));
  EXPECT_TRUE(first);

  ZLogCapture log;
  // first still holds the address found above, so the null expected next also shows that a failed
  // look-up clears the output.
  ZSocketAddressResolverPosix::resolveFirst(first, str(kBadName.c_str()));
  EXPECT_FALSE(first);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].rfind("getaddrinfo " + kBadName + " error: ", 0), 0u);
  // No bracket removal here.
  ZSocketAddressResolverPosix::resolveFirst(first, str("[::1]"));
  EXPECT_FALSE(first);
}

TEST(ZSocketAddressResolverTest, AsyncResolutionTrimsTheHostAndReportsOnTheWorker) {
  ZSmartPtr<ZTestListener> listener = new ZTestListener;
  ZSmartPtr<ZSocketAddressResolverPosix> resolver;
  ZSocketAddressResolverPosix::create(resolver);
  resolver->addCompletion(newSelector(listener.get(), &ZTestListener::done));
  resolver->resolveAsync(str("  127.0.0.1 \n"));
  ASSERT_TRUE(listener->waitForCalls(1));
  // The report comes before the worker clears m_running and releases the listener, so waiting for
  // the call alone would be too early for the last two checks.
  resolver->join();
  EXPECT_EQ(listener->m_hosts, std::vector<std::string>{"127.0.0.1"});
  EXPECT_EQ(listener->m_addresses, std::vector<std::string>{"127.0.0.1"});
  EXPECT_NE(listener->m_thread, std::this_thread::get_id());
  EXPECT_FALSE(resolver->isRunning());
  EXPECT_EQ(listener->retainCount(), 1);

  // The worker thread stays: no second look-up from this resolver.
  resolver->resolveAsync(str("::1"));
  // Returns at once: the resolver still holds its first thread, which has already ended.
  resolver->join();
  EXPECT_EQ(listener->m_hosts.size(), 1u);
}

TEST(ZSocketAddressResolverTest, UnknownNameReachesTheCompletionsAsNull) {
  ZSmartPtr<ZTestListener> listener = new ZTestListener;
  ZSmartPtr<ZSocketAddressResolverPosix> resolver;
  ZSocketAddressResolverPosix::create(resolver);
  resolver->addCompletion(newSelector(listener.get(), &ZTestListener::done));
  ZSmartPtr<ZArray> result;
  resolver->resolveAndWait(result, str(kBadName.c_str()));
  EXPECT_FALSE(result);
  // Satisfied without a wait, since resolveAndWait() returned after the completions had run.
  ASSERT_TRUE(listener->waitForCalls(1));
  EXPECT_TRUE(listener->m_addresses.empty());
}

TEST(ZSocketAddressResolverTest, ResolveAndWaitReturnsTheResultAndCanRunAgain) {
  ZSmartPtr<ZSocketAddressResolverPosix> resolver;
  ZSocketAddressResolverPosix::create(resolver);
  resolver->addCompletion(nullptr);  // ignored
  ZSmartPtr<ZArray> result;
  resolver->resolveAndWait(result, str("127.0.0.1"));
  EXPECT_EQ(texts(result), std::vector<std::string>{"127.0.0.1"});
  // Works because the first call dropped its thread and start() resets m_finished; without that
  // reset the old result would come back.
  resolver->resolveAndWait(result, str("::1"));
  EXPECT_EQ(texts(result), std::vector<std::string>{"::0001"});
}

TEST(ZSocketAddressResolverTest, CancelWakesTheWaiterAndSilencesTheCompletions) {
  ZSmartPtr<ZTestListener> listener = new ZTestListener;
  ZSmartPtr<ZTestSlowResolver> resolver = new ZTestSlowResolver;
  resolver->addCompletion(newSelector(listener.get(), &ZTestListener::done));
  std::atomic<bool> returned{false};
  ZSmartPtr<ZArray> result;
  // The waiter writes result, so the test reads it after joining this thread.
  std::thread waiter([&] {
    resolver->resolveAndWait(result, str("slow"));
    returned = true;
  });
  resolver->waitEntered();
  EXPECT_EQ(resolver->m_seen, "slow");
  EXPECT_TRUE(resolver->isRunning());
  // The completion's target is held while the worker runs.
  EXPECT_EQ(listener->retainCount(), 2);
  ignoreResult(resolver->cancel(), "only the cancellation matters here");
  // The look-up is still shut here, so the join succeeds only if cancel() woke the waiter.
  waiter.join();
  EXPECT_TRUE(returned);
  // Null, as the worker has had no chance to store a result yet.
  EXPECT_FALSE(result);

  resolver->open();
  // The worker still finishes, stores its result and calls nothing; it
  // lets go of the completion's target as it ends, just after it stops
  // counting as running.
  auto deadline = Clock::now() + std::chrono::seconds(10);
  // join() would not wait here, because resolveAndWait() dropped the thread on its way out; the
  // state is polled instead, for 10 seconds at most.
  while ((resolver->isRunning() || listener->retainCount() > 1) && Clock::now() < deadline)
    std::this_thread::yield();
  EXPECT_FALSE(resolver->isRunning());
  EXPECT_TRUE(listener->m_hosts.empty());
  EXPECT_EQ(listener->retainCount(), 1);
}

// The waiter's own thread is cancelled: the wait ends as well.
class ZTestWaiter : public ZObject {
  Z_DECLARE_CLASS(ZTestWaiter, ZObject)
 public:
  // Body of a ZThread, so currentThread() gives the thread that resolveAndWait() will register the
  // resolver with. The fields have to be set before that thread starts.
  void run() {
    if (m_cancelFirst) {
      ZSmartPtr<ZThread> self;
      ZThread::currentThread(self);
      ignoreResult(self->cancel(), "only the cancellation matters here");
    }
    ZSmartPtr<ZArray> result;
    m_resolver->resolveAndWait(result, m_host);
    m_done = true;
  }
  ZSmartPtr<ZSocketAddressResolver> m_resolver;
  ZSmartPtr<ZString> m_host;
  bool m_cancelFirst = false;
  // Atomic, because a test polls it while run() may still be going.
  std::atomic<bool> m_done{false};
};
Z_CLASS_NAME_DEF(ZTestWaiter);

TEST(ZSocketAddressResolverTest, CancellingTheWaitingThreadEndsTheWait) {
  ZSmartPtr<ZTestSlowResolver> resolver = new ZTestSlowResolver;
  ZSmartPtr<ZTestWaiter> waiter = new ZTestWaiter;
  waiter->m_resolver = resolver.get();
  waiter->m_host = str("slow");
  ZSmartPtr<ZSelector> body;
  bindSelector(body, waiter.get(), &ZTestWaiter::run);
  ZSmartPtr<ZThread> thread;
  ZThread::threadWithSelector(thread, body, "waiter", false);
  thread->start();
  resolver->waitEntered();
  ignoreResult(thread->cancel(), "only the cancellation matters here");
  // Joined before the look-up opens, so it ends only if the cancel got through.
  thread->join();
  EXPECT_TRUE(waiter->m_done);
  // The thread passes its cancel on to the resolver registered with it, which stays cancelled
  // afterwards.
  EXPECT_TRUE(resolver->isCancelled());
  resolver->open();
  resolver->join();
}

TEST(ZSocketAddressResolverTest, JoinWaitsForTheWorker) {
  ZSmartPtr<ZTestSlowResolver> resolver = new ZTestSlowResolver;
  resolver->resolveAsync(str("slow"));
  resolver->waitEntered();
  std::atomic<bool> joined{false};
  std::thread joiner([&] {
    resolver->join();
    joined = true;
  });
  // Gives a join that wrongly returns early the time to do so. A joiner that is slow to start
  // cannot fail the test, as joined is then still false.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(joined);
  resolver->open();
  joiner.join();
  // The worker clears m_running before it ends, so this holds as soon as the join returns.
  EXPECT_FALSE(resolver->isRunning());
}

// A thread already cancelled does not start to wait.
TEST(ZSocketAddressResolverTest, ACancelledThreadDoesNotWait) {
  ZSmartPtr<ZTestSlowResolver> resolver = new ZTestSlowResolver;
  ZSmartPtr<ZTestWaiter> waiter = new ZTestWaiter;
  waiter->m_resolver = resolver.get();
  waiter->m_host = str("slow");
  waiter->m_cancelFirst = true;
  ZSmartPtr<ZSelector> body;
  bindSelector(body, waiter.get(), &ZTestWaiter::run);
  ZSmartPtr<ZThread> thread;
  ZThread::threadWithSelector(thread, body, "waiter", false);
  thread->start();
  // Checked while the look-up is still shut, so m_done can come only from a wait that was skipped.
  EXPECT_TRUE(wztest::waitUntil([&] { return waiter->m_done.load(); }, 10));
  // The cancelled caller still launched a worker through start(); it has to be let out of
  // resolve() to end.
  resolver->open();
  thread->join();
  resolver->join();
}

// Cancelling the worker, as shutdown does, ends the wait as well; a
// waiting thread that returned is no longer tied to the resolver.
TEST(ZSocketAddressResolverTest, CancellingTheWorkerEndsTheWait) {
  ZSmartPtr<ZTestSlowResolver> resolver = new ZTestSlowResolver;
  std::atomic<bool> returned{false};
  std::thread waiter([&] {
    ZSmartPtr<ZArray> result;
    resolver->resolveAndWait(result, str("slow"));
    returned = true;
  });
  resolver->waitEntered();
  ASSERT_TRUE(resolver->m_worker);
  // start() registered the resolver with its worker, so this cancel reaches the resolver and wakes
  // the waiter.
  ignoreResult(resolver->m_worker->cancel(), "only the cancellation matters here");
  // Polled rather than joined, so that a stranded waiter is reported before the look-up opens.
  EXPECT_TRUE(wztest::waitUntil([&] { return returned.load(); }, 10));
  resolver->open();
  waiter.join();
  resolver->join();
}

// Shutdown cancels the worker and joins it: with a name server that does
// not answer, the worker stops waiting for the system's look-up instead
// of keeping the program from ending for the server's whole time-out.
TEST(ZSocketAddressResolverTest, ACancelledWorkerDoesNotWaitForASilentNameServer) {
  wztest::SilentNameServer silent;
  // If inside() is false the test ends here, having checked nothing.
  if (!silent.inside()) return;
  ZSmartPtr<ZSocketAddressResolverPosix> resolver;
  ZSocketAddressResolverPosix::create(resolver);
  ZSmartPtr<ZTestListener> listener = new ZTestListener;
  resolver->addCompletion(newSelector(listener.get(), &ZTestListener::done));
  resolver->resolveAsync(str("wz-silent.example"));
  // Gives the worker time to get into the look-up; the check that follows shows that no quick
  // answer ended it.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(resolver->isRunning());
  const Clock::time_point before = Clock::now();
  ignoreResult(resolver->cancel(), "only the cancellation matters here");
  resolver->join();
  // The worker looks at the flag every 50 ms, so the join normally takes a fraction of a second;
  // 10 seconds leaves room for a busy machine.
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - before).count(), 10);
  EXPECT_FALSE(resolver->isRunning());
  EXPECT_TRUE(listener->m_hosts.empty());
}

TEST(ZSocketAddressResolverTest, AWaiterThatReturnedIsNotCancelledWithItsThread) {
  ZSmartPtr<ZSocketAddressResolverPosix> resolver;
  ZSocketAddressResolverPosix::create(resolver);
  ZSmartPtr<ZTestWaiter> waiter = new ZTestWaiter;
  waiter->m_resolver = resolver.get();
  waiter->m_host = str("127.0.0.1");
  ZSmartPtr<ZSelector> body;
  bindSelector(body, waiter.get(), &ZTestWaiter::run);
  ZSmartPtr<ZThread> thread;
  ZThread::threadWithSelector(thread, body, "waiter", false);
  thread->start();
  // Once joined, run() has left resolveAndWait(), which took the resolver off the thread. The
  // cancel that follows therefore has nothing to pass on to it.
  thread->join();
  ASSERT_TRUE(waiter->m_done);
  ignoreResult(thread->cancel(), "only the cancellation matters here");
  EXPECT_FALSE(resolver->isCancelled());
}

TEST(ZSocketAddressResolverTest, AWorkerThatCannotStartDoesNotStrandTheWaiter) {
  // Each thread creation now fails with EAGAIN, which takes start() into its branch for a worker
  // that did not start.
  ZThreadPosix::setCreateFunctionForTesting(
      [](pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) { return EAGAIN; });
  ZSmartPtr<ZTestListener> listener = new ZTestListener;
  ZSmartPtr<ZSocketAddressResolverPosix> resolver;
  ZSocketAddressResolverPosix::create(resolver);
  resolver->addCompletion(newSelector(listener.get(), &ZTestListener::done));
  ZSmartPtr<ZArray> result;
  // Returns because start() itself sets m_finished; otherwise the loop would wait for a worker
  // that does not exist.
  resolver->resolveAndWait(result, str("127.0.0.1"));
  // Reset before the checks, so that later tests get real threads again.
  ZThreadPosix::setCreateFunctionForTesting(nullptr);
  EXPECT_FALSE(result);
  EXPECT_FALSE(resolver->isRunning());
  // One reference is the test's own; the retain taken for the worker was given back when the start
  // failed.
  EXPECT_EQ(listener->retainCount(), 1);
}

}  // namespace
