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

// A reachability made inside a private network namespace with a veth pair
// ("v0" here, "v1" the other end), and an observer of its verdicts.
class ZNetworkReachabilityNamespaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!m_space.ok()) GTEST_SKIP() << m_space.reason();
    ASSERT_TRUE(m_space.addLinkPair("v0", "v1"));
    {
      wztest::NetNamespace::Enter inside(m_space);
      ASSERT_TRUE(inside.ok());
      ZNetworkReachability::create(m_reachability);
    }
    ASSERT_TRUE(m_reachability);
    m_reachability->addCallback(newSelector(m_observer.get(), &Observer::changed));
  }
  void TearDown() override {
    if (m_reachability) m_reachability->removeCallbacks(m_observer);
  }
  // Whether the last verdict heard becomes verdict within 10 s.
  bool lastIs(bool verdict) {
    return ZMainThreadLoop::runUntil(
        [&] { return !m_observer->verdicts.empty() && m_observer->verdicts.back() == verdict; },
        10);
  }

  wztest::NetNamespace m_space;
  ZSmartPtr<ZNetworkReachability> m_reachability;
  ZSmartPtr<Observer> m_observer{new Observer};
};

// The verdict follows the namespace's default route: an address alone
// gives no way out; a default route does; removing the address takes the
// route with it.
TEST_F(ZNetworkReachabilityNamespaceTest, NotifiesOnTheMainThreadWhenAddressesAndRoutesChange) {
  ASSERT_TRUE(m_space.ip({"addr", "add", "10.9.0.1/24", "dev", "v0"}));
  EXPECT_TRUE(lastIs(false));
  ASSERT_TRUE(m_space.ip({"route", "add", "default", "via", "10.9.0.254", "dev", "v0"}));
  EXPECT_TRUE(lastIs(true));
  ASSERT_TRUE(m_space.ip({"addr", "del", "10.9.0.1/24", "dev", "v0"}));
  EXPECT_TRUE(lastIs(false));

  // A removed observer hears nothing more, while one still listed does.
  ZSmartPtr<Observer> remaining(new Observer);
  m_reachability->addCallback(newSelector(remaining.get(), &Observer::changed));
  m_reachability->removeCallbacks(m_observer);
  const size_t heard = m_observer->verdicts.size();
  ASSERT_TRUE(m_space.ip({"addr", "add", "10.9.0.1/24", "dev", "v0"}));
  EXPECT_TRUE(ZMainThreadLoop::runUntil([&] { return !remaining->verdicts.empty(); }, 10));
  EXPECT_EQ(m_observer->verdicts.size(), heard);
  m_reachability->removeCallbacks(remaining);
}

// A default route over a link that has lost its carrier (the other end of
// the cable is gone) leads nowhere; the way out is back with the carrier.
TEST_F(ZNetworkReachabilityNamespaceTest, FollowsTheCarrierOfTheDefaultRoutesLink) {
  ASSERT_TRUE(m_space.ip({"addr", "add", "10.9.0.1/24", "dev", "v0"}));
  ASSERT_TRUE(m_space.ip({"route", "add", "default", "via", "10.9.0.254", "dev", "v0"}));
  EXPECT_TRUE(lastIs(true));
  ASSERT_TRUE(m_space.ip({"link", "set", "v1", "down"}));
  EXPECT_TRUE(lastIs(false));
  ASSERT_TRUE(m_space.ip({"link", "set", "v1", "up"}));
  EXPECT_TRUE(lastIs(true));
}

}  // namespace
