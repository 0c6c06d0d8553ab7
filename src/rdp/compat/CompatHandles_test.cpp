/*
 * Exercises the handle calls from outside: events through their descriptor and through waits,
 * mutexes across threads, and threads that run until a flag lets them go. Timed checks set only a
 * lower bound on the elapsed time, so a slow machine does not fail them. The thread tests share
 * gThreadGo and gThreadRuns and put both back before starting a thread.
 */
#include "rdp/compat/CompatHandles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <poll.h>
#include <thread>

#include "foundation/ZLog.h"
#include "support/Wait.h"

namespace {

using Clock = std::chrono::steady_clock;

// Owns an event for one scope, so it is closed even when an ASSERT leaves the test early.
struct EventHandle {
  EventHandle() : h(CreateEvent(nullptr, true, false, nullptr)) {}
  ~EventHandle() { CloseHandle(h); }
  HANDLE h;
};

// A poll with timeout 0 looks at the descriptor without reading it, so the event's state stays as
// it was.
bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) == 1;
}

TEST(CompatHandlesTest, EventIsSignalledFromSetUntilOneReset) {
  EventHandle event;
  ASSERT_NE(event.h, nullptr);
  int fd = GetEventFileDescriptor(event.h);
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(readable(fd));
  EXPECT_EQ(WaitForSingleObject(event.h, 0), WAIT_TIMEOUT);
  EXPECT_FALSE(ResetEvent(event.h));

  // Set twice on purpose: the single ResetEvent further down must still leave the event quiet.
  EXPECT_TRUE(SetEvent(event.h));
  EXPECT_TRUE(SetEvent(event.h));
  EXPECT_TRUE(readable(fd));
  // A wait consumes nothing.
  EXPECT_EQ(WaitForSingleObject(event.h, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event.h, INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(ResetEvent(event.h));
  EXPECT_FALSE(readable(fd));
  EXPECT_EQ(WaitForSingleObject(event.h, 0), WAIT_TIMEOUT);
}

TEST(CompatHandlesTest, AutoResetAndIgnoredInitialStateAreLogged) {
  ZLogCapture log;
  HANDLE event = CreateEvent(nullptr, false, true, nullptr);
  ASSERT_NE(event, nullptr);
  EXPECT_TRUE(log.contains("CreateEvent: auto-reset events not yet implemented"));
  // The initial state was asked for as signalled, yet a look times out.
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(CloseHandle(event));
}

TEST(CompatHandlesTest, WaitResultsFollowTheTimeout) {
  struct Case {
    const char* name;
    bool signalled;
    uint32_t timeout;
    uint32_t result;
  };
  const Case cases[] = {
      {"signalled, look", true, 0, WAIT_OBJECT_0},
      {"signalled, finite", true, 50, WAIT_OBJECT_0},
      {"signalled, infinite", true, INFINITE, WAIT_OBJECT_0},
      {"quiet, look", false, 0, WAIT_TIMEOUT},
      {"quiet, finite", false, 30, WAIT_TIMEOUT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EventHandle event;
    if (c.signalled) SetEvent(event.h);
    auto start = Clock::now();
    EXPECT_EQ(WaitForSingleObject(event.h, c.timeout), c.result);
    if (c.result == WAIT_TIMEOUT) EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(c.timeout));
  }
  HANDLE closed = CreateEvent(nullptr, true, false, nullptr);
  CloseHandle(closed);
  int notAHandle = 0;
  // Null, the address of an ordinary variable and a handle already closed are all missing from the
  // table. The INFINITE wait must therefore fail at once; if it were accepted, the test would
  // hang.
  for (HANDLE bad : {HANDLE(nullptr), HANDLE(&notAHandle), closed}) {
    EXPECT_EQ(WaitForSingleObject(bad, 0), WAIT_FAILED);
    EXPECT_EQ(WaitForSingleObject(bad, INFINITE), WAIT_FAILED);
    EXPECT_FALSE(SetEvent(bad));
    EXPECT_FALSE(CloseHandle(bad));
    EXPECT_EQ(GetEventFileDescriptor(bad), -1);
  }
}

TEST(CompatHandlesTest, WaitEndsWhenAnotherThreadSets) {
  EventHandle event;
  // It makes no difference whether the set or the wait comes first, as the event stays signalled
  // until it is reset.
  std::thread setter([&] { SetEvent(event.h); });
  EXPECT_EQ(WaitForSingleObject(event.h, INFINITE), WAIT_OBJECT_0);
  setter.join();
}

TEST(CompatHandlesTest, WaitForMultipleAnswersTheLowestReadyIndex) {
  EventHandle a, b, c;
  HANDLE events[] = {a.h, b.h, c.h};
  EXPECT_EQ(WaitForMultipleObjects(3, events, false, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForMultipleObjects(3, events, false, 20), WAIT_TIMEOUT);
  SetEvent(c.h);
  EXPECT_EQ(WaitForMultipleObjects(3, events, false, INFINITE), WAIT_OBJECT_0 + 2);
  // The event at index 2 is still signalled, so the next wait finds two ready and must answer with
  // the lower index, 1.
  SetEvent(b.h);
  EXPECT_EQ(WaitForMultipleObjects(3, events, false, 0), WAIT_OBJECT_0 + 1);

  HANDLE mutex = CreateMutex(nullptr, false, nullptr);
  // The event in front is quiet, so only refusing the mutex ends this infinite wait.
  HANDLE withMutex[] = {a.h, mutex};
  EXPECT_EQ(WaitForMultipleObjects(2, withMutex, false, INFINITE), WAIT_FAILED);
  EXPECT_EQ(WaitForMultipleObjects(0, events, false, 0), WAIT_FAILED);
  // The count is checked before any handle is read, so the three-element array is not overrun.
  EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS + 1, events, false, 0), WAIT_FAILED);
  ZLogCapture log;
  EXPECT_EQ(WaitForMultipleObjects(3, events, true, 0), WAIT_FAILED);
  EXPECT_TRUE(log.contains("WaitForMultipleObjects: bWaitAll not implemented"));
  CloseHandle(mutex);
}

TEST(CompatHandlesTest, MutexWaitHonoursItsTimeout) {
  HANDLE mutex = CreateMutex(nullptr, false, nullptr);
  ASSERT_EQ(WaitForSingleObject(mutex, INFINITE), WAIT_OBJECT_0);
  // The owner may take it again.
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
  // Two locks and one release leave the mutex held at one level, so the other thread below must
  // time out on both of its waits.
  EXPECT_TRUE(ReleaseMutex(mutex));

  std::atomic<uint32_t> look{1}, finite{1};
  std::thread other([&] {
    look = WaitForSingleObject(mutex, 0);
    finite = WaitForSingleObject(mutex, 40);
    // Not the owner: releasing fails.
    EXPECT_FALSE(ReleaseMutex(mutex));
  });
  other.join();
  EXPECT_EQ(look.load(), WAIT_TIMEOUT);
  EXPECT_EQ(finite.load(), WAIT_TIMEOUT);

  // The second release frees the mutex at last, and the taker can then lock it well within its
  // timeout.
  EXPECT_TRUE(ReleaseMutex(mutex));
  std::thread taker([&] {
    finite = WaitForSingleObject(mutex, 5000);
    ReleaseMutex(mutex);
  });
  taker.join();
  EXPECT_EQ(finite.load(), WAIT_OBJECT_0);
  EventHandle event;
  EXPECT_FALSE(ReleaseMutex(event.h));
  EXPECT_TRUE(CloseHandle(mutex));
}

std::atomic<bool> gThreadGo{false};
std::atomic<int> gThreadRuns{0};

// Holds the thread back until the test raises gThreadGo, so waits made before that meet a thread
// that is still running.
uint32_t waitingThread(void*) {
  wztest::waitUntil([] { return gThreadGo.load(); }, 30);
  gThreadRuns++;
  return 0;
}

TEST(CompatHandlesTest, ThreadWaitHonoursItsTimeoutAndEndsAtTheThreadsEnd) {
  gThreadGo = false;
  gThreadRuns = 0;
  uint32_t id = 7;
  HANDLE thread = CreateThread(nullptr, 0, waitingThread, nullptr, 0, &id);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_TIMEOUT);
  auto start = Clock::now();
  EXPECT_EQ(WaitForSingleObject(thread, 30), WAIT_TIMEOUT);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(30));
  gThreadGo = true;
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  // The count was raised before the routine returned, so it must show once the wait has reported
  // the end.
  EXPECT_EQ(gThreadRuns.load(), 1);
  // A second wait on an ended thread answers at once.
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(CloseHandle(thread));
  // The first close removed the handle from the table, so the second finds nothing.
  EXPECT_FALSE(CloseHandle(thread));
}

TEST(CompatHandlesTest, ThreadHandleClosedWhileRunningLeavesTheThreadToEnd) {
  gThreadGo = false;
  gThreadRuns = 0;
  // Passing a stack size also covers the branch that applies one, raised to the system's minimum
  // if that is larger.
  HANDLE thread = CreateThread(nullptr, 64 * 1024, waitingThread, nullptr, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  EXPECT_TRUE(CloseHandle(thread));
  gThreadGo = true;
  // With the handle closed there is nothing left to wait on; the run counter is the only sign that
  // the thread went on to its end.
  EXPECT_TRUE(wztest::waitUntil([] { return gThreadRuns.load() == 1; }, 30));
}

}  // namespace
