#include "net/ZNetworkReachabilityApple.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/appkit/ZMainThreadLoop.h"
#include "support/NetNamespace.h"

namespace {

class Observer : public ZObject {
  Z_DECLARE_CLASS(Observer, ZObject)

 public:
  void changed(bool reachable) { verdicts.push_back(reachable); }
  std::vector<bool> verdicts;
};
Z_CLASS_NAME_DEF(Observer);

TEST(ZNetworkReachabilityTest, RegistryGivesTheSystemReachability) {
  ZSmartPtr<ZNetworkReachability> reachability;
  ZNetworkReachability::create(reachability);
  ASSERT_TRUE(reachability);
  EXPECT_STREQ(reachability->className(), "ZNetworkReachabilityApple");
}

// The verdict follows the namespace's default route: an address alone
// gives no way out; a default route does; removing the address takes the
// route with it.
TEST(ZNetworkReachabilityTest, NotifiesOnTheMainThreadWhenAddressesAndRoutesChange) {
  wztest::NetNamespace space;
  if (!space.ok()) GTEST_SKIP() << space.reason();
  ASSERT_TRUE(space.addLinkPair("v0", "v1"));

  ZSmartPtr<ZNetworkReachability> reachability;
  {
    wztest::NetNamespace::Enter inside(space);
    ASSERT_TRUE(inside.ok());
    ZNetworkReachability::create(reachability);
  }
  ASSERT_TRUE(reachability);
  ZSmartPtr<Observer> observer(new Observer);
  reachability->addCallback(newSelector(observer.get(), &Observer::changed));

  auto lastIs = [&](bool verdict) {
    return ZMainThreadLoop::runUntil(
        [&] { return !observer->verdicts.empty() && observer->verdicts.back() == verdict; }, 10);
  };
  ASSERT_TRUE(space.ip({"addr", "add", "10.9.0.1/24", "dev", "v0"}));
  EXPECT_TRUE(lastIs(false));
  ASSERT_TRUE(space.ip({"route", "add", "default", "via", "10.9.0.254", "dev", "v0"}));
  EXPECT_TRUE(lastIs(true));
  ASSERT_TRUE(space.ip({"addr", "del", "10.9.0.1/24", "dev", "v0"}));
  EXPECT_TRUE(lastIs(false));

  // A removed observer hears nothing more, while one still listed does.
  ZSmartPtr<Observer> remaining(new Observer);
  reachability->addCallback(newSelector(remaining.get(), &Observer::changed));
  reachability->removeCallbacks(observer);
  const size_t heard = observer->verdicts.size();
  ASSERT_TRUE(space.ip({"addr", "add", "10.9.0.1/24", "dev", "v0"}));
  EXPECT_TRUE(ZMainThreadLoop::runUntil([&] { return !remaining->verdicts.empty(); }, 10));
  EXPECT_EQ(observer->verdicts.size(), heard);
  reachability->removeCallbacks(remaining);
}

// A default route over a link that has lost its carrier (the other end of
// the cable is gone) leads nowhere; the way out is back with the carrier.
TEST(ZNetworkReachabilityTest, FollowsTheCarrierOfTheDefaultRoutesLink) {
  wztest::NetNamespace space;
  if (!space.ok()) GTEST_SKIP() << space.reason();
  ASSERT_TRUE(space.addLinkPair("v0", "v1"));
  ASSERT_TRUE(space.ip({"addr", "add", "10.9.0.1/24", "dev", "v0"}));
  ZSmartPtr<ZNetworkReachability> reachability;
  {
    wztest::NetNamespace::Enter inside(space);
    ASSERT_TRUE(inside.ok());
    ZNetworkReachability::create(reachability);
  }
  ASSERT_TRUE(reachability);
  ZSmartPtr<Observer> observer(new Observer);
  reachability->addCallback(newSelector(observer.get(), &Observer::changed));
  auto lastIs = [&](bool verdict) {
    return ZMainThreadLoop::runUntil(
        [&] { return !observer->verdicts.empty() && observer->verdicts.back() == verdict; }, 10);
  };
  ASSERT_TRUE(space.ip({"route", "add", "default", "via", "10.9.0.254", "dev", "v0"}));
  EXPECT_TRUE(lastIs(true));
  ASSERT_TRUE(space.ip({"link", "set", "v1", "down"}));
  EXPECT_TRUE(lastIs(false));
  ASSERT_TRUE(space.ip({"link", "set", "v1", "up"}));
  EXPECT_TRUE(lastIs(true));
  reachability->removeCallbacks(observer);
}

}  // namespace
