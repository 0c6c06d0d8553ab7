/*
 * Tests the pool's key matching, expiry and order without opening a connection. Each pool test
 * makes its own manager, returns entries built from a Key, and asks for them through take(), which
 * supplies the clock value so that no test has to wait. Entries are compared by pointer, since the
 * pool must give back the very object it was given. The last test goes through the class registry
 * instead and checks that there is one shared manager.
 */
#include "http/ZHTTPConnectionManager.h"

#include <gtest/gtest.h>

#include "foundation/ZString.h"
#include "http/HTTPTesting_test.h"
#include "net/ZHostEndpoint.h"
#include "net/ZProxyInfo.h"

using httptest::str;

namespace {

struct Key {
  const char* scheme;
  const char* host;
  int64_t port;
  const char* proxyHost;  // null: direct
  bool verifies;
};

ZSmartPtr<ZHostEndpoint> endpointOf(const Key& k) {
  ZSmartPtr<ZHostEndpoint> out;
  ZHostEndpoint::create(out, str(k.host), k.port);
  return out;
}

// A direct key gives a null proxy, not an empty one, because matches() tells the two kinds apart
// by null. The port is fixed, so two proxied keys differ by proxy host alone.
ZSmartPtr<ZProxyInfo> proxyOf(const Key& k) {
  ZSmartPtr<ZProxyInfo> out;
  if (k.proxyHost) ZProxyInfo::create(out, str("http"), str(k.proxyHost), 3128, nullptr, nullptr);
  return out;
}

// The streams are null because neither the lookup nor the return reads them.
ZSmartPtr<ZHTTPConnectionEntry> entryFor(const Key& k) {
  return new ZHTTPConnectionEntry(str(k.scheme), endpointOf(k), proxyOf(k), k.verifies, nullptr,
                                  nullptr, false);
}

ZSmartPtr<ZHTTPConnectionEntry> take(ZHTTPConnectionManager* manager, const Key& k,
                                     double now) {
  ZSmartPtr<ZHTTPConnectionEntry> out;
  manager->takeEntryAt(out, str(k.scheme), endpointOf(k), proxyOf(k), k.verifies, now);
  return out;
}

const Key kPooled{"https", "example.test", 443, nullptr, true};

TEST(ZHTTPConnectionManagerTest, HandsAnEntryOnlyToTheSameKindOfConnection) {
  struct Case {
    const char* what;
    Key asked;
    bool reused;
  } cases[] = {
      {"same key", kPooled, true},
      {"plain http to the same port", {"http", "example.test", 443, nullptr, true}, false},
      {"other host", {"https", "other.test", 443, nullptr, true}, false},
      {"other port", {"https", "example.test", 8443, nullptr, true}, false},
      {"through a proxy", {"https", "example.test", 443, "proxy.test", true}, false},
      {"unchecked entry to a checking request",
       {"https", "example.test", 443, nullptr, false},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZSmartPtr<ZHTTPConnectionManager> manager = new ZHTTPConnectionManager;
    ZSmartPtr<ZHTTPConnectionEntry> entry = entryFor(kPooled);
    manager->returnEntry(entry);
    // One second after the stamp is well within the 60, so the key alone decides the result.
    ZSmartPtr<ZHTTPConnectionEntry> got = take(manager, c.asked, entry->lastUsed() + 1);
    EXPECT_EQ(got.get() == entry.get(), c.reused);
    // A mismatch must leave the entry idle, hence a count of 1 when it was refused.
    EXPECT_EQ(manager->idleCount(), c.reused ? 0u : 1u);
  }
}

TEST(ZHTTPConnectionManagerTest, ProxiedAndDirectEntriesNeverCross) {
  ZSmartPtr<ZHTTPConnectionManager> manager = new ZHTTPConnectionManager;
  const Key proxied{"http", "example.test", 80, "proxy.test", true};
  const Key direct{"http", "example.test", 80, nullptr, true};
  const Key otherProxy{"http", "example.test", 80, "other-proxy.test", true};
  ZSmartPtr<ZHTTPConnectionEntry> viaProxy = entryFor(proxied);
  manager->returnEntry(viaProxy);
  // Both refused lookups must leave the entry in place, or the last one would find nothing.
  EXPECT_EQ(take(manager, direct, viaProxy->lastUsed()), nullptr);
  EXPECT_EQ(take(manager, otherProxy, viaProxy->lastUsed()), nullptr);
  EXPECT_EQ(take(manager, proxied, viaProxy->lastUsed()).get(), viaProxy.get());
}

// A connection made without the certificate check never carries a request
// that asks for it.
TEST(ZHTTPConnectionManagerTest, UncheckedEntryServesOnlyUncheckedRequests) {
  ZSmartPtr<ZHTTPConnectionManager> manager = new ZHTTPConnectionManager;
  const Key unchecked{"https", "example.test", 443, nullptr, false};
  ZSmartPtr<ZHTTPConnectionEntry> entry = entryFor(unchecked);
  manager->returnEntry(entry);
  EXPECT_EQ(take(manager, kPooled, entry->lastUsed()), nullptr);
  EXPECT_EQ(take(manager, unchecked, entry->lastUsed()).get(), entry.get());
}

TEST(ZHTTPConnectionManagerTest, ReusesForFiftyNineSecondsThenDrops) {
  ZSmartPtr<ZHTTPConnectionManager> manager = new ZHTTPConnectionManager;
  ZSmartPtr<ZHTTPConnectionEntry> entry = entryFor(kPooled);
  manager->returnEntryAt(entry, 1000);
  EXPECT_EQ(take(manager, kPooled, 1059).get(), entry.get());

  // At 1060 this entry is 60 seconds old and stale, while the later one, stamped 1030, is 30
  // seconds old and usable.
  manager->returnEntryAt(entry, 1000);
  ZSmartPtr<ZHTTPConnectionEntry> later = entryFor(kPooled);
  manager->returnEntryAt(later, 1030);
  // The stale one is dropped and the walk goes on to the later entry.
  EXPECT_EQ(take(manager, kPooled, 1060).get(), later.get());
  EXPECT_EQ(manager->idleCount(), 0u);

  // The test still holds its own reference, so the entry the pool dropped can be returned again.
  // At 1061 its age is 61 and no other entry is left to find.
  manager->returnEntryAt(entry, 1000);
  EXPECT_EQ(take(manager, kPooled, 1061), nullptr);
  EXPECT_EQ(manager->idleCount(), 0u);
}

TEST(ZHTTPConnectionManagerTest, OldestFirstAndTakingRemoves) {
  ZSmartPtr<ZHTTPConnectionManager> manager = new ZHTTPConnectionManager;
  manager->returnEntry(nullptr);
  EXPECT_EQ(manager->idleCount(), 0u);
  ZSmartPtr<ZHTTPConnectionEntry> first = entryFor(kPooled);
  ZSmartPtr<ZHTTPConnectionEntry> second = entryFor(kPooled);
  manager->returnEntry(first);
  manager->returnEntry(second);
  // The second stamp is the later one, so neither entry has a last-used time after this clock
  // value.
  const double now = second->lastUsed();
  EXPECT_EQ(take(manager, kPooled, now).get(), first.get());
  EXPECT_EQ(take(manager, kPooled, now).get(), second.get());
  EXPECT_EQ(take(manager, kPooled, now), nullptr);
}

TEST(ZHTTPConnectionManagerTest, SharedIsOneInstance) {
  ZSmartPtr<ZHTTPConnectionManager> a;
  ZSmartPtr<ZHTTPConnectionManager> b;
  ZHTTPConnectionManager::shared(a);
  ZHTTPConnectionManager::shared(b);
  // Without this check two null pointers would compare equal below and pass.
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a.get(), b.get());
}

}  // namespace
