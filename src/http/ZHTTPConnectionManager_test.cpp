#include "http/ZHTTPConnectionManager.h"

#include <gtest/gtest.h>

#include "foundation/ZMonotonicClock.h"
#include "http/HTTPTesting_test.h"
#include "net/ZHostEndpoint.h"
#include "net/ZProxyInfo.h"

using httptest::str;

namespace {

ZSmartPtr<ZHostEndpoint> endpoint(const char* host, int64_t port) {
  ZSmartPtr<ZHostEndpoint> out;
  ZHostEndpoint::create(out, str(host), port);
  return out;
}

ZSmartPtr<ZProxyInfo> proxy(const char* type) {
  if (!type) return nullptr;
  ZSmartPtr<ZProxyInfo> out;
  ZProxyInfo::create(out, str(type), str("p"), 3128, nullptr, nullptr);
  return out;
}

struct Key {
  const char* scheme;
  const char* host;
  int64_t port;
  const char* proxyType;
  bool verifies;
};

ZSmartPtr<ZHTTPConnectionEntry> entry(const Key& k) {
  return new ZHTTPConnectionEntry(str(k.scheme), endpoint(k.host, k.port), proxy(k.proxyType),
                                  k.verifies, nullptr, nullptr, false);
}

ZSmartPtr<ZHTTPConnectionEntry> take(ZHTTPConnectionManager* m, const Key& k) {
  ZSmartPtr<ZHTTPConnectionEntry> out;
  m->takeEntry(out, str(k.scheme), endpoint(k.host, k.port), proxy(k.proxyType), k.verifies);
  return out;
}

}  // namespace

TEST(ZHTTPConnectionManagerTest, ReusesOnlyForTheSameSchemeHostPortProxyAndCheck) {
  const Key kept{"https", "h", 443, nullptr, true};
  struct Case {
    const char* what;
    Key asked;
    bool reused;
  } cases[] = {
      {"same key", kept, true},
      {"plain scheme", {"http", "h", 443, nullptr, true}, false},
      {"other host", {"https", "g", 443, nullptr, true}, false},
      {"other port", {"https", "h", 8443, nullptr, true}, false},
      {"through a proxy", {"https", "h", 443, "https", true}, false},
      {"certificate check off", {"https", "h", 443, nullptr, false}, false},
  };
  for (const Case& c : cases) {
    ZSmartPtr<ZHTTPConnectionManager> m = new ZHTTPConnectionManager;
    m->returnEntry(entry(kept));
    EXPECT_EQ(static_cast<bool>(take(m, c.asked)), c.reused) << c.what;
    EXPECT_EQ(m->idleCount(), c.reused ? 0u : 1u) << c.what;
  }
  // A connection made without the check never serves one that wants it.
  ZSmartPtr<ZHTTPConnectionManager> m = new ZHTTPConnectionManager;
  m->returnEntry(entry({"https", "h", 443, nullptr, false}));
  EXPECT_FALSE(take(m, kept));
  ZSmartPtr<ZHTTPConnectionManager> viaProxy = new ZHTTPConnectionManager;
  viaProxy->returnEntry(entry({"https", "h", 443, "https", true}));
  EXPECT_FALSE(take(viaProxy, kept));
  EXPECT_TRUE(take(viaProxy, {"https", "h", 443, "https", true}));
}

TEST(ZHTTPConnectionManagerTest, TakesTheOldestFreshEntryOnce) {
  const Key key{"http", "h", 80, nullptr, true};
  ZSmartPtr<ZHTTPConnectionManager> m = new ZHTTPConnectionManager;
  ZSmartPtr<ZHTTPConnectionEntry> first = entry(key);
  ZSmartPtr<ZHTTPConnectionEntry> second = entry(key);
  ZSmartPtr<ZHTTPConnectionEntry> stale = entry(key);
  m->returnEntry(stale);
  m->returnEntry(first);
  m->returnEntry(second);
  const uint64_t now = monotonicMicroseconds();
  stale->setLastUsed(now - 60 * 1000000ull);
  first->setLastUsed(now - 59 * 1000000ull);
  EXPECT_EQ(take(m, key).get(), first.get());
  EXPECT_EQ(take(m, key).get(), second.get());
  EXPECT_FALSE(take(m, key));
  EXPECT_EQ(m->idleCount(), 0u) << "the stale entry was dropped";
}

TEST(ZHTTPConnectionManagerTest, KeepsABoundedNumberOfIdleEntries) {
  ZSmartPtr<ZHTTPConnectionManager> m = new ZHTTPConnectionManager;
  for (uint64_t i = 0; i < ZHTTPConnectionManager::kMaxIdle + 5; ++i)
    m->returnEntry(entry({"http", "h", static_cast<int64_t>(1000 + i), nullptr, true}));
  EXPECT_EQ(m->idleCount(), ZHTTPConnectionManager::kMaxIdle);
  EXPECT_FALSE(take(m, {"http", "h", 1000, nullptr, true})) << "the oldest gave way";
  EXPECT_TRUE(take(m, {"http", "h", 1005, nullptr, true}));
  ZSmartPtr<ZHTTPConnectionManager> a;
  ZSmartPtr<ZHTTPConnectionManager> b;
  ZHTTPConnectionManager::shared(a);
  ZHTTPConnectionManager::shared(b);
  EXPECT_TRUE(a && a.get() == b.get());
}
