/*
 * Checks when events posted to HVSessionEvents reach their observers. A test posts to a selector
 * list under an HVSessionGuard, and what matters is which thread lets go of the guard and whether
 * that was its outermost one. SessionObserver writes each call into a log shared with the fixture,
 * which the tests then compare as plain strings. The fixture owns the mutex that guards, events
 * and observers all use, and its onSessionThread() wraps a body in enterSessionThread() and
 * leaveSessionThread().
 */
#include "connection/HVSessionEvents.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <string>
#include <thread>
#include <vector>

#include "foundation/ZString.h"

namespace {

// Notes each call with whether the session's mutex was free during it
// (asked from another thread: the mutex is recursive).
class SessionObserver : public ZObject {
  Z_DECLARE_CLASS(SessionObserver, ZObject)
 public:
  SessionObserver(std::string name, pthread_mutex_t* mutex, std::vector<std::string>* log)
      : m_name(std::move(name)), m_mutex(mutex), m_log(log) {}

  // A trylock from the calling thread would succeed even if that thread held the recursive mutex,
  // so a short-lived thread tries instead. A free mutex logs "a 1", a held one "a 1 LOCKED", which
  // fails the exact comparison in the tests.
  void onValue(int value) {
    bool free = false;
    std::thread probe([&] {
      if (pthread_mutex_trylock(m_mutex) == 0) {
        free = true;
        pthread_mutex_unlock(m_mutex);
      }
    });
    // The join must come before the log line, because the probe thread writes the flag read there.
    probe.join();
    m_log->push_back(m_name + " " + std::to_string(value) + (free ? "" : " LOCKED"));
    // Runs inside the delivery itself, so the list changes while its callbacks are being called.
    if (m_removeFrom) m_removeFrom->removeFromSelectorList(m_victim);
  }
  void onText(ZString* text, int value) {
    m_log->push_back(m_name + " " + text->stdString() + " " + std::to_string(value));
  }

  // Both are set together by a test that wants this observer to remove another one; null means it
  // only logs.
  ZSelectorList<int>* m_removeFrom = nullptr;
  const ZObject* m_victim = nullptr;

 private:
  std::string m_name;
  pthread_mutex_t* m_mutex;
  std::vector<std::string>* m_log;
};
Z_CLASS_NAME_DEF(SessionObserver);

class HVSessionEventsTest : public ::testing::Test {
 protected:
  HVSessionEventsTest() {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // Recursive because the tests nest guards on one thread.
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&m_mutex, &attr);
    pthread_mutexattr_destroy(&attr);
  }
  ~HVSessionEventsTest() override { pthread_mutex_destroy(&m_mutex); }

  // Runs the body on a thread that says it is the session thread.
  void onSessionThread(const std::function<void()>& body) {
    std::thread session([&] {
      {
        // This guard closes before the body runs, so the body starts without the mutex and its own
        // guard is the outermost one.
        HVSessionGuard guard(m_events);
        m_events.enterSessionThread();
      }
      body();
      // Declared at the lambda's level, so it is released only after leaveSessionThread() has run
      // under it.
      HVSessionGuard guard(m_events);
      m_events.leaveSessionThread();
    });
    session.join();
  }

  pthread_mutex_t m_mutex;
  HVSessionEvents m_events{m_mutex};
  std::vector<std::string> m_log;
};

TEST_F(HVSessionEventsTest, SessionThreadDeliversInOrderOnItsLastReleaseWithTheMutexFree) {
  ZSmartPtr<SessionObserver> observer(new SessionObserver("a", &m_mutex, &m_log));
  ZSelectorList<int> list;
  list.add(newSelector(observer.get(), &SessionObserver::onValue));
  onSessionThread([&] {
    HVSessionGuard outer(m_events);
    {
      HVSessionGuard inner(m_events);
      m_events.post(list, 1);
      m_events.post(list, 2);
    }
    // Closing the inner guard is not the last release: the outer one still holds the mutex, so
    // both events must still be waiting.
    EXPECT_TRUE(m_log.empty()) << "delivered while the mutex was still held";
    outer.unlock();
    EXPECT_EQ(m_log, (std::vector<std::string>{"a 1", "a 2"}));
  });
}

TEST_F(HVSessionEventsTest, OtherThreadsOnlyQueueForTheSessionThread) {
  ZSmartPtr<SessionObserver> observer(new SessionObserver("a", &m_mutex, &m_log));
  ZSelectorList<int> list;
  list.add(newSelector(observer.get(), &SessionObserver::onValue));
  {
    // Marks the test's own thread as the session thread without running a body, so that the test
    // can choose when it next releases the mutex.
    HVSessionGuard guard(m_events);
    m_events.enterSessionThread();
  }
  // The test's thread took the session's part above; another thread posts.
  std::thread other([&] {
    HVSessionGuard guard(m_events);
    m_events.post(list, 7);
  });
  // After the join the other thread has released its last guard, so an empty log shows that this
  // release delivered nothing.
  other.join();
  EXPECT_TRUE(m_log.empty()) << "a thread other than the session's delivered";
  { HVSessionGuard guard(m_events); }
  // The empty guard just above posts nothing itself; its release on the session thread is what
  // delivers the 7 queued by the other thread.
  EXPECT_EQ(m_log, (std::vector<std::string>{"a 7"}));
  HVSessionGuard guard(m_events);
  m_events.leaveSessionThread();
}

TEST_F(HVSessionEventsTest, CallbackRemovedByAnEarlierOneIsNotCalled) {
  ZSmartPtr<SessionObserver> first(new SessionObserver("first", &m_mutex, &m_log));
  ZSmartPtr<SessionObserver> second(new SessionObserver("second", &m_mutex, &m_log));
  ZSelectorList<int> list;
  list.add(newSelector(first.get(), &SessionObserver::onValue));
  list.add(newSelector(second.get(), &SessionObserver::onValue));
  // The first observer is also first in the list, so it removes the second before the second's
  // turn in the same event.
  first->m_removeFrom = &list;
  first->m_victim = second.get();
  onSessionThread([&] {
    HVSessionGuard guard(m_events);
    m_events.post(list, 1);
    m_events.post(list, 2);
  });
  // The second observer was in the list at both posts, so its absence shows that removal counts at
  // delivery and not at posting.
  EXPECT_EQ(m_log, (std::vector<std::string>{"first 1", "first 2"}));
}

TEST_F(HVSessionEventsTest, ArgumentsAreHeldUntilDeliveredAndDroppedEventsNeverRun) {
  ZSmartPtr<SessionObserver> observer(new SessionObserver("a", &m_mutex, &m_log));
  ZSelectorList<ZString*, int> list;
  list.add(newSelector(observer.get(), &SessionObserver::onText));
  ZSmartPtr<ZString> text;
  ZString::stringWithUTF8String(text, "kept");
  // Taken as a baseline, so the test depends only on the change in the count.
  const auto before = text->retainCount();
  {
    HVSessionGuard guard(m_events);
    m_events.post(list, text.get(), 1);
    EXPECT_EQ(text->retainCount(), before + 1) << "the queued event does not hold its argument";
    // The result is kept in a variable so that it outlives the unlock below. Without that explicit
    // unlock it would be destroyed before the guard, while the mutex is still held.
    auto dropped = m_events.drop();
    guard.unlock();
  }
  EXPECT_EQ(text->retainCount(), before) << "a dropped event kept its argument";
  onSessionThread([&] {
    HVSessionGuard guard(m_events);
    m_events.post(list, text.get(), 2);
    text = nullptr;  // only the queued event holds it now
  });
  // No "a kept 1" appears, so the dropped event did not run later with the second one.
  EXPECT_EQ(m_log, (std::vector<std::string>{"a kept 2"}));
}

}  // namespace
