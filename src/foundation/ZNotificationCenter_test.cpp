/*
 * Drives a ZNotificationCenter with observers that append to a shared log, which shows both who
 * was called and in what order. The fixture gives the tests built on it a center and a log of
 * their own, so no observation leaks from one to the next. A hook run inside an observer's call
 * lets a test change the list or post again in the middle of a delivery. A second observer type
 * covers destruction during a post, and the deferred case runs the main thread's loop until its
 * notification arrives.
 */
#include "foundation/ZNotificationCenter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/ZNotification.h"
#include "foundation/ZString.h"
#include "foundation/ZThread.h"
#include "platform/appkit/ZMainThreadLoop.h"

namespace {

ZSmartPtr<ZString> str(const char* text) {
  ZSmartPtr<ZString> s;
  ZString::stringWithUTF8String(s, text);
  return s;
}

// Logs "name notification" for each call, then records the thread and its own retain count before
// it runs the optional hook. The log is a raw pointer, so the fixture that owns it must outlive
// the observer.
class ZTestObserver : public ZObject {
  Z_DECLARE_CLASS(ZTestObserver, ZObject)
 public:
  ZTestObserver(const char* name, std::vector<std::string>* log) : m_name(name), m_log(log) {}
  void observe(ZNotification* n) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_log->push_back(m_name + " " + n->name()->stdString());
    m_onMain = isMainThread();
    m_retainCountInCall = retainCount();
    // The hook runs last and with the lock still held, so the log entry of an outer call precedes
    // those of any post made from the hook.
    if (m_onObserve) m_onObserve(n);
  }
  std::string m_name;
  std::vector<std::string>* m_log;
  std::recursive_mutex m_mutex;  // an observer may be called again from its own call
  bool m_onMain = false;
  int32_t m_retainCountInCall = 0;
  std::function<void(ZNotification*)> m_onObserve;
};
Z_CLASS_NAME_DEF(ZTestObserver);

class ZNotificationCenterTest : public ::testing::Test {
 protected:
  ZSmartPtr<ZTestObserver> observer(const char* name) {
    return ZSmartPtr<ZTestObserver>(new ZTestObserver(name, &log));
  }
  void observe(ZTestObserver* o, const char* name, const ZObject* sender = nullptr) {
    center->addObserver(newSelector(o, &ZTestObserver::observe), str(name), sender);
  }
  void post(const char* name, ZObject* sender = nullptr) {
    center->postNotificationName(str(name), sender, nullptr);
  }
  ZSmartPtr<ZNotificationCenter> center{new ZNotificationCenter};
  std::vector<std::string> log;
};

TEST_F(ZNotificationCenterTest, DeliversToMatchingObserversInRegistrationOrder) {
  auto a = observer("a"), b = observer("b");
  observe(a, "Changed");
  observe(b, "Changed");
  observe(a, "Other");
  post("Changed");
  EXPECT_EQ(log, (std::vector<std::string>{"a Changed", "b Changed"}));
  EXPECT_EQ(a->m_retainCountInCall, 2);  // the target is held for the call
  // The count is back to the one reference of the local pointer although two observations of a are
  // still registered, so registering does not retain the target.
  EXPECT_EQ(a->retainCount(), 1);
  log.clear();
  post("Nobody");
  EXPECT_TRUE(log.empty());
}

// The post from theirs and the one without a sender reach only the unrestricted observer; the post
// from mine reaches both. A null sender on the post is therefore no wildcard, unlike a null sender
// on the observation.
TEST_F(ZNotificationCenterTest, SenderFilterAcceptsOnlyThatSender) {
  ZSmartPtr<ZObject> mine(new ZObject), theirs(new ZObject);
  auto a = observer("a"), any = observer("any");
  observe(a, "N", mine);
  observe(any, "N");
  post("N", theirs);
  post("N", nullptr);
  post("N", mine);
  EXPECT_EQ(log, (std::vector<std::string>{"any N", "any N", "a N", "any N"}));
}

TEST_F(ZNotificationCenterTest, RemoveObserverByTargetNameAndSender) {
  ZSmartPtr<ZObject> sender(new ZObject);
  auto a = observer("a"), b = observer("b");
  observe(a, "One");
  observe(a, "Two");
  observe(a, "Two", sender);
  observe(b, "One");
  // Takes away only the observation limited to this sender. The unrestricted one for "Two" remains
  // and gives the single log entry below; with both in place there would be two.
  center->removeObserver(a, str("Two"), sender);
  post("Two", sender);
  EXPECT_EQ(log, std::vector<std::string>{"a Two"});
  log.clear();
  // A null sender here matches whatever sender the observation has, so the remaining "Two" goes
  // while "One" stays.
  center->removeObserver(a, str("Two"), nullptr);
  post("Two");
  EXPECT_TRUE(log.empty());
  observe(a, "Three");
  center->removeObserver(a, nullptr, nullptr);  // every name
  post("One");
  post("Three");
  EXPECT_EQ(log, std::vector<std::string>{"b One"});
}

// The first post reaches a, skips b because it was removed before its turn, and goes on to c and
// then to late, which was appended during the delivery. The second post finds just c and late, and
// as a's hook does not run again, late is registered once.
TEST_F(ZNotificationCenterTest, ObserversMayChangeTheListDuringDelivery) {
  auto a = observer("a"), b = observer("b"), c = observer("c"), late = observer("late");
  // a removes itself and b, then adds a late observer of the same name.
  a->m_onObserve = [&](ZNotification*) {
    center->removeObserver(a, nullptr, nullptr);
    center->removeObserver(b, nullptr, nullptr);
    observe(late, "N");
  };
  observe(a, "N");
  observe(b, "N");
  observe(c, "N");
  post("N");
  EXPECT_EQ(log, (std::vector<std::string>{"a N", "c N", "late N"}));
  log.clear();
  post("N");
  EXPECT_EQ(log, (std::vector<std::string>{"c N", "late N"}));
}

// An observer that removes itself in its destructor, as the file transfer
// manager does, while another thread posts: once its last release has
// begun, it gets no call and no count that would destroy it a second time.
class ZDyingObserver : public ZObject {
  Z_DECLARE_CLASS(ZDyingObserver, ZObject)
 public:
  ZDyingObserver(ZNotificationCenter* center, std::function<void()> whileDying)
      : m_center(center), m_whileDying(std::move(whileDying)) {}
  // The flag is set first so that a call arriving while the hook runs is counted. The observation
  // is still registered at that point, which is the window under test; it is removed only
  // afterwards.
  ~ZDyingObserver() override {
    dying = true;
    m_whileDying();
    m_center->removeObserver(this, nullptr, nullptr);
    ++destroyed;
  }
  void observe(ZNotification*) {
    if (dying) ++callsWhileDying;
  }
  // These counters are static because the test reads them after the object is gone, and atomic
  // because the posting thread may touch them.
  static inline std::atomic<int> destroyed{0};
  static inline std::atomic<int> callsWhileDying{0};
  std::atomic<bool> dying{false};

 private:
  ZNotificationCenter* m_center;
  std::function<void()> m_whileDying;
};
Z_CLASS_NAME_DEF(ZDyingObserver);

TEST_F(ZNotificationCenterTest, ObserverDyingDuringAPostIsNotCalledOrDestroyedTwice) {
  // Static counters keep their values between runs in one process, so they are reset here.
  ZDyingObserver::destroyed = 0;
  ZDyingObserver::callsWhileDying = 0;
  ZNotificationCenter* posting = center.get();
  // The destructor, before it removes the observer, waits for a post made
  // on another thread meanwhile.
  auto* o = new ZDyingObserver(posting, [posting] {
    std::thread poster([posting] { posting->postNotificationName(str("N"), nullptr, nullptr); });
    poster.join();
  });
  // A new object starts without a reference; this takes the single one that the release below
  // gives up.
  o->retain();
  center->addObserver(newSelector(o, &ZDyingObserver::observe), str("N"), nullptr);
  // An ordinary delivery while the observer is alive: any reference taken for the call must be
  // given back without destroying it.
  post("N");
  // Starts the destructor on this thread, which blocks in join until the other thread's post has
  // returned. A count raised from zero and dropped again by that post would run the destructor
  // twice and make destroyed 2.
  o->release();
  EXPECT_EQ(ZDyingObserver::destroyed, 1);
  EXPECT_EQ(ZDyingObserver::callsWhileDying, 0);
}

TEST_F(ZNotificationCenterTest, ObserverMayPostFromItsCallback) {
  auto a = observer("a");
  a->m_onObserve = [&](ZNotification* n) {
    // Only "First" posts again, so the nesting ends after one level.
    if (n->name()->stdString() == "First") post("Second");
  };
  observe(a, "First");
  observe(a, "Second");
  post("First");
  EXPECT_EQ(log, (std::vector<std::string>{"a First", "a Second"}));
}

TEST_F(ZNotificationCenterTest, MainThreadPostDeliversLaterOnTheMainThread) {
  auto a = observer("a");
  observe(a, "Async");
  ZSmartPtr<ZObject> info(new ZObject);
  std::thread other([&] { center->postNotificationNameOnMainThread(str("Async"), nullptr, info); });
  other.join();
  // Joining proves that the post returned, and the log is still empty because the main thread has
  // not run its loop since.
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(info->retainCount(), 2);  // the pending notification holds it
  // The remaining checks need the delivery to have happened, so a timeout ends the test here.
  ASSERT_TRUE(ZMainThreadLoop::runUntil([&] { return log.size() == 1; }, 10));
  EXPECT_TRUE(a->m_onMain);
  EXPECT_EQ(info->retainCount(), 1);
}

TEST_F(ZNotificationCenterTest, NotificationHoldsItsFields) {
  ZSmartPtr<ZObject> sender(new ZObject), info(new ZObject);
  ZSmartPtr<ZNotification> n;
  ZNotification::notificationWithName(n, str("N"), sender, info);
  EXPECT_EQ(n->sender(), sender.get());
  EXPECT_EQ(n->userInfo(), info.get());
  EXPECT_EQ(n->name()->stdString(), "N");
  EXPECT_EQ(sender->retainCount(), 2);
  n = nullptr;
  EXPECT_EQ(sender->retainCount(), 1);
}

TEST(ZNotificationCenterDefaultTest, DefaultCenterIsOneObject) {
  ZSmartPtr<ZNotificationCenter> a, b;
  ZNotificationCenter::defaultCenter(a);
  ZNotificationCenter::defaultCenter(b);
  // Without this check two null pointers would pass as the same object.
  ASSERT_TRUE(a);
  EXPECT_EQ(a.get(), b.get());
}

}  // namespace
