/*
 * Drives the cookie jar from Set-Cookie text to the pairs a request would carry. Most tests build
 * a fresh manager, feed it cookies made by the parser or by hand, and then look at two things: the
 * text sent() derives from cookieFor(), and the number of entries in the live array from
 * cookies(). Because each of those managers is separate, no test sees the cookies of another. The
 * cases cover matching, replacement, deletion, the size limits and the refusal of public suffixes.
 */
#include "http/ZHTTPCookieManager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZDictionary.h"
#include "http/HTTPTesting_test.h"
#include "http/ZHTTPCookie.h"

using httptest::str;
using httptest::text;

namespace {

// One Set-Cookie field together with the host and path of the request it answers; the parser needs
// both for the default domain and path.
struct SetCookie {
  const char* header;
  const char* host;
  const char* path;
};

ZSmartPtr<ZHTTPCookieManager> jar(std::initializer_list<SetCookie> fields) {
  ZSmartPtr<ZHTTPCookieManager> manager = new ZHTTPCookieManager;
  for (const SetCookie& f : fields) {
    ZSmartPtr<ZHTTPCookie> cookie;
    ZHTTPCookie::createFromHeader(cookie, str(f.header), str(f.host), str(f.path));
    // A field the parser refuses gives null and is skipped, so a test can expect an empty jar from
    // it.
    if (cookie) manager->setCookie(cookie);
  }
  return manager;
}

// The Cookie field for the request, with its pairs sorted; "" for none.
std::string sent(ZHTTPCookieManager* manager, const char* host, const char* path,
                 bool secure = false) {
  ZSmartPtr<ZHTTPCookie> cookie;
  manager->cookieFor(cookie, str(host), str(path), secure);
  if (!cookie) return "";
  std::vector<std::string> pairs;
  ZDictionaryIterator it(cookie->values(), true);
  ZSmartPtr<ZObject> name;
  ZSmartPtr<ZObject> value;
  while (it.nextKeyAndValue(name, value))
    pairs.push_back(text(zCast<ZString>(name.get())) + "=" + text(zCast<ZString>(value.get())));
  // Sorting makes the expected text independent of the dictionary's order. It also means that this
  // helper shows which value won for a name, but not the order in which the pairs would be sent.
  std::sort(pairs.begin(), pairs.end());
  std::string out;
  for (const std::string& p : pairs) out += (out.empty() ? "" : "; ") + p;
  return out;
}

}  // namespace

TEST(ZHTTPCookieManagerTest, SendsCookiesOnlyWhereRFC6265Allows) {
  ZSmartPtr<ZHTTPCookieManager> m = jar({
      {"host=1", "example.org", "/"},
      {"wide=2; Domain=example.org", "example.org", "/"},
      {"deep=3; Path=/a", "example.org", "/"},
      {"tls=4; Secure", "example.org", "/"},
  });
  struct Case {
    const char* host;
    const char* path;
    bool secure;
    const char* cookies;
  } cases[] = {
      {"example.org", "/", false, "host=1; wide=2"},
      {"example.org", "/", true, "host=1; tls=4; wide=2"},
      {"example.org", "/a/b/c", false, "deep=3; host=1; wide=2"},
      {"example.org", "/ab", false, "host=1; wide=2"},
      {"www.example.org", "/", false, "wide=2"},
      {"ample.org", "/", false, ""},
      {"le.org", "/", false, ""},
      {"org", "/", false, ""},
      {"example.org.evil", "/", false, ""},
      {"other.net", "/", false, ""},
      {"example.org", "", false, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(sent(m, c.host, c.path, c.secure), c.cookies)
        << c.host << c.path << (c.secure ? " secure" : "");
}

// Each case is queried at h.org/x, so cookies for / and for /x both match and the longer path
// decides. In the last case both paths are / and the stored domains are equal; the host-only
// cookie was stored first, so its a=1 is sent although two entries exist.
TEST(ZHTTPCookieManagerTest, StoresOneCookiePerNameDomainAndPath) {
  struct Case {
    const char* what;
    std::vector<SetCookie> fields;
    const char* sentForX;
    uint64_t stored;
  } cases[] = {
      {"paths / and /x are two cookies",
       {{"a=1; Path=/", "h.org", "/"}, {"a=2; Path=/x", "h.org", "/x"}},
       "a=2",
       2},
      {"same slot replaces", {{"a=1", "h.org", "/"}, {"a=2", "h.org", "/"}}, "a=2", 1},
      {"other names stay", {{"a=1", "h.org", "/"}, {"b=2", "h.org", "/"}}, "a=1; b=2", 2},
      {"pairs are stored apart", {{"a=1,b=2", "h.org", "/"}, {"a=3", "h.org", "/"}}, "a=3; b=2", 2},
      {"max-age 0 deletes", {{"a=1", "h.org", "/"}, {"a=; Max-Age=0", "h.org", "/"}}, "", 0},
      {"max-age 0 deletes a set value",
       {{"a=1", "h.org", "/"}, {"a=x; Max-Age=0", "h.org", "/"}},
       "",
       0},
      {"past expiry deletes",
       {{"a=1", "h.org", "/"}, {"a=x; Expires=Thu, 01 Jan 1970 00:00:01 GMT", "h.org", "/"}},
       "",
       0},
      {"host-only and domain cookies differ",
       {{"a=1", "h.org", "/"}, {"a=2; Domain=h.org", "h.org", "/"}},
       "a=1",
       2},
  };
  for (const Case& c : cases) {
    ZSmartPtr<ZHTTPCookieManager> m = new ZHTTPCookieManager;
    for (const SetCookie& f : c.fields) {
      ZSmartPtr<ZHTTPCookie> cookie;
      ZHTTPCookie::createFromHeader(cookie, str(f.header), str(f.host), str(f.path));
      if (cookie) m->setCookie(cookie);
    }
    EXPECT_EQ(sent(m, "h.org", "/x"), c.sentForX) << c.what;
    ZSmartPtr<ZMutableArray> all;
    m->cookies(all);
    EXPECT_EQ(all->count(), c.stored) << c.what;
  }
}

// A cookie made by hand does not pass the parser's public-suffix check.
TEST(ZHTTPCookieManagerTest, StoresNoDomainCookieForAPublicSuffix) {
  // The mixed-case row needs both halves of the check: setCookie() strips the leading dot, and
  // isPublicSuffix() copes with the case and the trailing dot. The host-only .co.uk is stored
  // because it goes to that one host, and the address because addresses have no suffixes.
  struct Case {
    const char* domain;
    bool hostOnly;
    bool stored;
  } cases[] = {
      {".co.uk", false, false},         {"co.uk", false, false},
      {".GitHub.IO.", false, false},    {".co.uk", true, true},
      {".example.co.uk", false, true},  {".127.0.0.1", false, true},
  };
  for (const Case& c : cases) {
    ZSmartPtr<ZHTTPCookieManager> m = new ZHTTPCookieManager;
    ZSmartPtr<ZHTTPCookie> cookie = new ZHTTPCookie;
    cookie->setValue(str("a"), str("1"));
    cookie->setDomain(str(c.domain));
    cookie->setPath(str("/"));
    cookie->setHostOnly(c.hostOnly);
    m->setCookie(cookie);
    ZSmartPtr<ZMutableArray> all;
    m->cookies(all);
    EXPECT_EQ(all->count(), c.stored ? 1u : 0u) << c.domain << (c.hostOnly ? " host-only" : "");
  }
  // Here the parser already refuses the field, so setCookie() is not reached and the jar stays
  // empty.
  EXPECT_EQ(sent(jar({{"a=1; Domain=co.uk", "www.example.co.uk", "/"}}), "other.co.uk", "/"),
            "");
}

TEST(ZHTTPCookieManagerTest, ForgetsExpiredCookiesAndBoundsTheJar) {
  ZSmartPtr<ZHTTPCookieManager> m = new ZHTTPCookieManager;
  ZSmartPtr<ZHTTPCookie> soon;
  ZHTTPCookie::createFromHeader(soon, str("a=1; Max-Age=1"), str("h.org"), str("/"));
  // Setting the age to 0 after parsing makes the cookie expired at once, so the test need not wait
  // a second.
  soon->setMaxAge(0);
  m->setCookie(soon);
  EXPECT_EQ(sent(m, "h.org", "/"), "");

  // Adding n50 gives h.org its 51st cookie and pushes out n0. After n59 the names n10 to n59 are
  // left, which is 50, and the cookie of other.org makes 51 entries.
  for (int i = 0; i < 60; ++i) {
    // Another domain's cookie among them is no part of h.org's limit.
    if (i == 1) {
      ZSmartPtr<ZHTTPCookie> other;
      ZHTTPCookie::createFromHeader(other, str("o=1"), str("other.org"), str("/"));
      m->setCookie(other);
    }
    ZSmartPtr<ZHTTPCookie> c;
    ZHTTPCookie::createFromHeader(c, str("n" + std::to_string(i) + "=v"), str("h.org"), str("/"));
    m->setCookie(c);
  }
  ZSmartPtr<ZMutableArray> all;
  m->cookies(all);
  EXPECT_EQ(all->count(), ZHTTPCookieManager::kMaxPerDomain + 1);
  // The "n" and the "=" keep the search exact: n10= or n20= does not contain n0=.
  EXPECT_EQ(sent(m, "h.org", "/").find("n0="), std::string::npos) << "the oldest gave way";
  EXPECT_EQ(sent(m, "other.org", "/"), "o=1");

  ZSmartPtr<ZHTTPCookie> big;
  // Three bytes of name and 5000 of value exceed the 4096 a pair may have.
  ZHTTPCookie::createFromHeader(big, str("big=" + std::string(5000, 'x')), str("g.org"), str("/"));
  m->setCookie(big);
  EXPECT_EQ(sent(m, "g.org", "/"), "");
}

// One field carrying more pairs than a domain may keep: its first pairs
// are stored and the rest ignored, instead of each pair in turn pushing
// out the one before.
TEST(ZHTTPCookieManagerTest, TakesOnlyTheFirstPairsOfAFieldADomainMayKeep) {
  const uint64_t limit = ZHTTPCookieManager::kMaxPerDomain;
  std::string header;
  for (uint64_t i = 0; i < limit + 10; ++i)
    header += (header.empty() ? "" : ",") + ("n" + std::to_string(i)) + "=v";
  ZSmartPtr<ZHTTPCookie> cookie;
  ZHTTPCookie::createFromHeader(cookie, str(header), str("h.org"), str("/"));
  ASSERT_TRUE(cookie);
  // The field's pairs in the cookie's own order.
  std::vector<std::string> pairs;
  // setCookie() walks the same dictionary with the same kind of iterator, so the first 50 names
  // seen here are the ones it takes, whatever order the header had.
  ZDictionaryIterator it(cookie->values(), true);
  ZSmartPtr<ZString> name;
  while (it.nextString(name)) pairs.push_back(text(name) + "=v");
  // The parser itself keeps all 60 pairs; the limit is applied when the cookie is stored.
  ASSERT_EQ(pairs.size(), limit + 10);
  // Cut before sorting: the other way round would pick the first 50 names by alphabet instead of
  // by the cookie's order.
  pairs.resize(limit);
  std::sort(pairs.begin(), pairs.end());
  std::string first;
  for (const std::string& p : pairs) first += (first.empty() ? "" : "; ") + p;

  ZSmartPtr<ZHTTPCookieManager> m = new ZHTTPCookieManager;
  m->setCookie(cookie);
  ZSmartPtr<ZMutableArray> all;
  m->cookies(all);
  EXPECT_EQ(all->count(), limit);
  EXPECT_EQ(sent(m, "h.org", "/"), first);
}

TEST(ZHTTPCookieManagerTest, SharedManagerIsTheRegistrySingleton) {
  ZSmartPtr<ZHTTPCookieManager> a;
  ZSmartPtr<ZHTTPCookieManager> b;
  // Only the identity of the two pointers is compared. Nothing is stored in the shared jar, so it
  // cannot affect other tests.
  ZHTTPCookieManager::shared(a);
  ZHTTPCookieManager::shared(b);
  ASSERT_TRUE(a);
  EXPECT_EQ(a.get(), b.get());
}

// A stored cookie keeps the attributes of the field it came from.
TEST(ZHTTPCookieManagerTest, StoredCookiesKeepTheirAttributes) {
  ZSmartPtr<ZHTTPCookieManager> m = jar({{"a=1; Max-Age=3600; HttpOnly; Secure", "h.org", "/"}});
  ZSmartPtr<ZMutableArray> all;
  m->cookies(all);
  ASSERT_EQ(all->count(), 1u);
  // What is stored is the one-pair copy made by copyWithPair(), so these checks show that the
  // attributes survive the copying.
  auto* stored = zCast<ZHTTPCookie>(all->objectAtIndexUnretained(0));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->maxAge(), 3600);
  EXPECT_TRUE(stored->isHTTPOnly());
  EXPECT_TRUE(stored->isSecure());
  // The request must be secure here, or the Secure cookie would be held back.
  EXPECT_EQ(sent(m, "h.org", "/", true), "a=1");
  m->setCookie(nullptr);
  m->cookies(all);
  EXPECT_EQ(all->count(), 1u);
}
