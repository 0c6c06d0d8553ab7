/*
 * Checks a single cookie on its own, without the jar: parsing a Set-Cookie field, the domains a
 * host may set, host and path matching, expiry, and the text forms written back. Most tests are
 * tables whose rows go through the cookie() helper, which returns null for a refused field; rows
 * that expect a refusal test for that null before any attribute is read. Expiry is checked by
 * passing times to isExpiredAt(), so no test has to wait.
 */
#include "http/ZHTTPCookie.h"

#include <gtest/gtest.h>

#include "foundation/ZDate.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZLog.h"
#include "http/HTTPTesting_test.h"

using httptest::str;
using httptest::text;

namespace {

// The default request path /a/b gives a cookie without a Path attribute the path /a; tests that
// depend on another host or path pass their own.
ZSmartPtr<ZHTTPCookie> cookie(const std::string& header, const char* host = "example.org",
                              const char* path = "/a/b") {
  ZSmartPtr<ZHTTPCookie> out;
  ZHTTPCookie::createFromHeader(out, str(header), str(host), str(path));
  return out;
}

std::string value(const ZHTTPCookie* c, const char* name) {
  ZSmartPtr<ZString> v;
  c->values()->stringForKey(v, str(name));
  return text(v);
}

}  // namespace

TEST(ZHTTPCookieTest, ParsesNameValueAndAttributes) {
  ZSmartPtr<ZHTTPCookie> c = cookie("sid=abc; Path=/; HttpOnly");
  ASSERT_TRUE(c);
  EXPECT_EQ(value(c, "sid"), "abc");
  EXPECT_EQ(text(c->path()), "/");
  // The leading dot is there although no Domain was given, so the domain text cannot tell a
  // host-only cookie from a domain cookie; the flag has to.
  EXPECT_EQ(text(c->domain()), ".example.org");
  EXPECT_TRUE(c->isHostOnly());
  EXPECT_TRUE(c->isHTTPOnly());
  EXPECT_FALSE(c->isSecure());
  // -1 is what maxAge() gives when the field has no Max-Age.
  EXPECT_EQ(c->maxAge(), -1);

  // Percent escapes are decoded, so %41 becomes A, but a "+" stays a plus and does not turn into a
  // blank as it would in form data.
  ZSmartPtr<ZHTTPCookie> pairs = cookie("a=1,b=%41+");
  ASSERT_TRUE(pairs);
  EXPECT_EQ(value(pairs, "a"), "1");
  EXPECT_EQ(value(pairs, "b"), "A+");
  // RFC 6265 default-path: the request path up to its last "/".
  EXPECT_EQ(text(pairs->path()), "/a");
  // The path /x has no "/" after the first, so the default is the root.
  EXPECT_EQ(text(cookie("a=1", "h", "/x")->path()), "/");
  // A Path that does not start with "/" is ignored, and the default-path of /x/y is used.
  EXPECT_EQ(text(cookie("a=1; Path=relative", "h", "/x/y")->path()), "/x");
  // A request path that does not start with "/" falls back to the root as well.
  EXPECT_EQ(text(cookie("a=1", "h", "relative/x")->path()), "/");
  // A cookie named like an attribute is a cookie, not the attribute.
  EXPECT_EQ(text(cookie("path=/z", "h", "/x/y")->path()), "/x");
  // Blanks around the pair are not part of it; no host gives no domain.
  ZSmartPtr<ZHTTPCookie> spaced = cookie(" sid=abc ; Path=/", "");
  ASSERT_TRUE(spaced);
  EXPECT_EQ(value(spaced, "sid"), "abc");
  EXPECT_FALSE(spaced->domain());

  ZSmartPtr<ZHTTPCookie> empty = cookie("a=; path=/");
  ASSERT_TRUE(empty);
  EXPECT_EQ(value(empty, "a"), "");
  // A "," that ends the pairs adds no empty one; one between them does.
  ZSmartPtr<ZHTTPCookie> trailing = cookie("a=1,");
  ASSERT_TRUE(trailing);
  EXPECT_EQ(value(trailing, "a"), "1");
  EXPECT_EQ(trailing->values()->count(), 1u);
  // One bad pair refuses the whole field, even when the others are sound: a=1,=2 fails for its
  // empty name and a=1,,b=2 for the empty pair in the middle. A broken percent escape is refused
  // in a name as well as in a value.
  for (const char* bad : {"", "=1", "novalue", "a=1,=2", "a=1,,b=2", ",", "a=%zz", "%zz=1"})
    EXPECT_FALSE(cookie(bad)) << bad;
}

// The flags go by the attribute's name: a value after "=" is ignored.
TEST(ZHTTPCookieTest, FlagsGoByTheAttributeName) {
  // Names are compared without regard to case and with blanks around them removed, so "SECURE =
  // no" sets the flag in spite of its value. The whole name must match: Secured and HttpOnlyX set
  // nothing.
  struct Case {
    const char* header;
    bool secure;
    bool httpOnly;
  } cases[] = {
      {"a=1; Secure; HttpOnly", true, true},
      {"a=1; Secure=true", true, false},
      {"a=1; secure=", true, false},
      {"a=1; SECURE = no", true, false},
      {"a=1; HttpOnly=x", false, true},
      {"a=1; Secured; HttpOnlyX=1", false, false},
  };
  for (const Case& c : cases) {
    ZSmartPtr<ZHTTPCookie> parsed = cookie(c.header);
    ASSERT_TRUE(parsed) << c.header;
    EXPECT_EQ(parsed->isSecure(), c.secure) << c.header;
    EXPECT_EQ(parsed->isHTTPOnly(), c.httpOnly) << c.header;
  }
}

TEST(ZHTTPCookieTest, AcceptsOnlyDomainsTheHostMaySet) {
  struct Case {
    const char* header;
    const char* host;
    const char* domain;  // null: refused
    bool hostOnly;
  } cases[] = {
      {"a=1; Domain=example.org", "www.example.org", ".example.org", false},
      {"a=1; Domain=.Example.ORG", "www.example.org", ".example.org", false},
      {"a=1; Domain=www.example.org", "www.example.org", ".www.example.org", false},
      {"a=1", "www.example.org", ".www.example.org", true},
      {"a=1", "WWW.Example.org", ".www.example.org", true},
      {"a=1; Domain=example.org", "WWW.Example.ORG", ".example.org", false},
      {"a=1; Domain=", "www.example.org", ".www.example.org", true},
      {"a=1; Domain=other.org", "www.example.org", nullptr, false},
      {"a=1; Domain=ample.org", "www.example.org", nullptr, false},
      {"a=1; Domain=org", "example.org", nullptr, false},
      {"a=1; Domain=org.", "example.org.", nullptr, false},
      {"a=1; Domain=.org.", "www.example.org.", nullptr, false},
      {"a=1; Domain=example.org.", "www.example.org.", ".example.org.", false},
      {"a=1; Domain=sub.example.org", "example.org", nullptr, false},
      {"a=1; Domain=0.0.1", "127.0.0.1", nullptr, false},
      {"a=1; Domain=127.0.0.1", "127.0.0.1", ".127.0.0.1", false},
      // IPv6 addresses with dots in them, bare or in brackets.
      {"a=1; Domain=2.3.4", "::ffff:1.2.3.4", nullptr, false},
      {"a=1; Domain=2.3.4]", "[::ffff:1.2.3.4]", nullptr, false},
  };
  for (const Case& c : cases) {
    ZSmartPtr<ZHTTPCookie> parsed = cookie(c.header, c.host);
    if (!c.domain) {
      // The host is part of the message because the same Domain can be accepted from one host and
      // refused from another.
      EXPECT_FALSE(parsed) << c.header << " from " << c.host;
      continue;
    }
    ASSERT_TRUE(parsed) << c.header;
    EXPECT_EQ(text(parsed->domain()), c.domain) << c.header;
    EXPECT_EQ(parsed->isHostOnly(), c.hostOnly) << c.header;
  }
}

// The whole list counts, private section included (github.io), as browsers
// take it; a name the list does not know is a suffix by its "*" rule.
TEST(ZHTTPCookieTest, RefusesPublicSuffixDomainsExceptFromTheSuffixItself) {
  struct Case {
    const char* header;
    const char* host;
    const char* domain;  // null: refused
    bool hostOnly;
  } cases[] = {
      {"a=1; Domain=co.uk", "www.example.co.uk", nullptr, false},
      {"a=1; Domain=.CO.uk", "www.example.co.uk", nullptr, false},
      {"a=1; Domain=co.uk.", "www.example.co.uk.", nullptr, false},
      {"a=1; Domain=com.au", "shop.example.com.au", nullptr, false},
      {"a=1; Domain=com", "example.com", nullptr, false},
      {"a=1; Domain=github.io", "alice.github.io", nullptr, false},
      {"a=1; Domain=s3.amazonaws.com", "bucket.s3.amazonaws.com", nullptr, false},
      // Below a suffix a domain is an ordinary one.
      {"a=1; Domain=example.co.uk", "www.example.co.uk", ".example.co.uk", false},
      {"a=1; Domain=.Example.Com.AU", "shop.example.com.au", ".example.com.au", false},
      {"a=1; Domain=alice.github.io", "www.alice.github.io", ".alice.github.io", false},
      {"a=1; Domain=example.co.uk.", "www.example.co.uk.", ".example.co.uk.", false},
      // The suffix naming the host itself keeps the cookie to that host.
      {"a=1; Domain=co.uk", "co.uk", ".co.uk", true},
      {"a=1; Domain=.GitHub.io", "github.io", ".github.io", true},
      {"a=1; Domain=com.au", "COM.AU", ".com.au", true},
      {"a=1; Domain=github.io.", "github.io.", ".github.io.", true},
      {"a=1; Domain=localhost", "localhost", ".localhost", true},
      // Addresses have no suffixes.
      {"a=1; Domain=10.0.0.1", "10.0.0.1", ".10.0.0.1", false},
      {"a=1; Domain=::1", "::1", ".::1", false},
      {"a=1; Domain=0.0.1", "10.0.0.1", nullptr, false},
  };
  for (const Case& c : cases) {
    ZSmartPtr<ZHTTPCookie> parsed = cookie(c.header, c.host);
    if (!c.domain) {
      EXPECT_FALSE(parsed) << c.header << " from " << c.host;
      continue;
    }
    ASSERT_TRUE(parsed) << c.header << " from " << c.host;
    EXPECT_EQ(text(parsed->domain()), c.domain) << c.header;
    EXPECT_EQ(parsed->isHostOnly(), c.hostOnly) << c.header;
  }
  // A host-only cookie of a suffix goes to that host, not the sites below.
  ZSmartPtr<ZHTTPCookie> suffix = cookie("a=1; Domain=co.uk", "co.uk");
  ASSERT_TRUE(suffix);
  EXPECT_TRUE(suffix->matchesHost("co.uk"));
  EXPECT_FALSE(suffix->matchesHost("www.example.co.uk"));
}

TEST(ZHTTPCookieTest, MatchesHostsAndPathsAsRFC6265Says) {
  ZSmartPtr<ZHTTPCookie> hostOnly = cookie("a=1; Path=/a", "example.org");
  ZSmartPtr<ZHTTPCookie> domain = cookie("a=1; Domain=example.org", "example.org");
  // badexample.org ends with the text example.org, but the character before it is not a dot, so it
  // is another site.
  struct Case {
    const char* host;
    bool hostOnlyMatches;
    bool domainMatches;
  } hosts[] = {
      {"example.org", true, true},        {"EXAMPLE.org", true, true},
      {"www.example.org", false, true},   {"badexample.org", false, false},
      {"example.org.evil", false, false}, {"org", false, false},
  };
  for (const Case& c : hosts) {
    EXPECT_EQ(hostOnly->matchesHost(c.host), c.hostOnlyMatches) << c.host;
    EXPECT_EQ(domain->matchesHost(c.host), c.domainMatches) << c.host;
  }
  // A prefix is not enough by itself: /ab starts with /a but goes on inside the same segment. A
  // cookie path ending in "/" marks the boundary itself, so /a/ covers /a/x but not the shorter
  // /a. An empty cookie path matches nothing.
  struct PathCase {
    const char* request;
    const char* cookie;
    bool matches;
  } paths[] = {
      {"/a", "/a", true},   {"/a/b/c", "/a", true}, {"/ab", "/a", false},
      {"/b", "/a", false},  {"/", "/a", false},     {"/anything", "/", true},
      {"/a/", "/a/", true}, {"/a/x", "/a/", true},  {"/a", "/a/", false},
      {"/a", "", false},
  };
  for (const PathCase& c : paths)
    EXPECT_EQ(ZHTTPCookie::pathMatches(c.request, c.cookie), c.matches)
        << c.request << " vs " << c.cookie;
  // An empty domain is a tail of any text, and in "org." the last character is even a dot; it must
  // still not match.
  EXPECT_FALSE(ZHTTPCookie::domainMatches("org.", ""));
}

TEST(ZHTTPCookieTest, ExpiresByMaxAgeBeforeExpires) {
  // Read before the cookies are parsed, so it may lie slightly before the moment their Max-Age
  // counts from. A Max-Age of 0 has to count as expired even then.
  const double now = currentTimeSince1970();
  // Max-Age=3600 falls between the two times checked, so it is valid at first and expired after
  // 7200 seconds. The largest 32-bit value is 2147483647, and one more is held at that limit
  // instead of wrapping to a negative age that would expire at once. In the last row the
  // unreadable second Expires does not wipe out the first.
  struct Case {
    const char* header;
    bool expiredNow;
    bool expiredInTwoHours;
  } cases[] = {
      {"a=1", false, false},
      {"a=1; Max-Age=3600", false, true},
      {"a=1; Max-Age=0", true, true},
      {"a=1; Max-Age=-5", true, true},
      {"a=1; Expires=Thu, 01-Jan-1970 00:00:01 GMT", true, true},
      {"a=1; Expires=Thu, 01 Jan 1970 00:00:01 GMT", true, true},
      {"a=1; Expires=Fri, 01-Jan-2100 00:00:00 GMT", false, false},
      {"a=1; Expires=Thu, 01-Jan-1970 00:00:01 GMT; Max-Age=3600", false, true},
      {"a=1; Max-Age=99999999999", false, false},
      {"a=1; Max-Age=-99999999999", true, true},
      // A max-age that is no decimal is ignored.
      {"a=1; Max-Age=12a", false, false},
      {"a=1; Max-Age=", false, false},
      {"a=1; Max-Age=-", false, false},
      // One past the 32-bit range stays the longest, not a negative, and
      // still wins over an Expires, however many digits it has.
      {"a=1; Max-Age=2147483648", false, false},
      {"a=1; Max-Age=99999999999; Expires=Thu, 01-Jan-1970 00:00:01 GMT", false, false},
      {"a=1; Expires=Thu, 01-Jan-1970 00:00:01 GMT; Max-Age=99999999999999999999999", false,
       false},
      // Leading zeros do not make a number longer.
      {"a=1; Max-Age=000000000003600", false, true},
      {"a=1; Max-Age=000000000000", true, true},
      {"a=1; Expires=Thu, 01-Jan-1970 00:00:01 GMT; Expires=garbage", true, true},
  };
  for (const Case& c : cases) {
    ZSmartPtr<ZHTTPCookie> parsed = cookie(c.header);
    ASSERT_TRUE(parsed) << c.header;
    EXPECT_EQ(parsed->isExpiredAt(now), c.expiredNow) << c.header;
    EXPECT_EQ(parsed->isExpiredAt(now + 7200), c.expiredInTwoHours) << c.header;
  }
  // The expiry's own second is expired.
  ZSmartPtr<ZHTTPCookie> dated = cookie("a=1; Expires=Tue, 01-Jan-2030 00:00:00 GMT");
  // 1893456000 is the start of 2030 in UTC, so these two lines test the second before the expiry
  // and the expiry itself.
  EXPECT_FALSE(dated->isExpiredAt(1893455999));
  EXPECT_TRUE(dated->isExpiredAt(1893456000));
}

TEST(ZHTTPCookieTest, ParsesExpiresDates) {
  // The weekday is not checked against the date: 1 January 2030 is a Tuesday, yet the rows saying
  // Thu are accepted. Two-digit years, hour 24, minute 60 and second 60 are refused, as are years
  // just outside 1970 to 2100. A comma at the very end is tolerated, but text after it is not.
  struct Case {
    const char* text;
    double since1970;  // < 0: no date
  } cases[] = {
      {"Thu, 01-Jan-2030 00:00:00 GMT", 1893456000}, {"Thu, 01 Jan 2030 00:00:00 GMT", 1893456000},
      {"thu, 01-jan-2030 00:00:00 GMT", 1893456000}, {"Thu, 01-Jan-30 00:00:00 GMT", -1},
      {"Thu, 01-Foo-2030 00:00:00 GMT", -1},         {"Thu, 01-Jan-2030 24:00:00 GMT", -1},
      {"Thu 01-Jan-2030 00:00:00 GMT", -1},          {"", -1},
      {"Thu, 01-Jan-2030 00:00 GMT", -1},           {"Thu, 01-Jan 00:00:00 GMT", -1},
      {"Thu, 32-Jan-2030 00:00:00 GMT", -1},
      {"Wed, 31-Dec-1969 23:59:59 GMT", -1},          {"Sat, 01-Jan-2101 00:00:00 GMT", -1},
      {"Thu, 01-Jan-2030 00:60:00 GMT", -1},          {"Thu, 01-Jan-2030 00:00:60 GMT", -1},
      {"Thu, 01-Jan-2030 00:00:00 GMT, x", -1},      {"Thu, 01-Jan-2030 00:00:00 GMT,", 1893456000},
  };
  for (const Case& c : cases) {
    ZSmartPtr<ZDate> date;
    ZHTTPCookie::parseExpires(date, str(c.text));
    // A negative number can stand for "no date" because years before 1970 are refused, so no
    // accepted date is below zero.
    if (c.since1970 < 0) {
      EXPECT_FALSE(date) << c.text;
    } else {
      ASSERT_TRUE(date) << c.text;
      EXPECT_EQ(date->timeIntervalSince1970(), c.since1970) << c.text;
    }
  }
}

TEST(ZHTTPCookieTest, WritesSetCookieAndCookieForms) {
  ZSmartPtr<ZHTTPCookie> c = new ZHTTPCookie;
  c->setValue(str("sid"), str("abc"));
  c->setDomain(str(".example.org"));
  c->setPath(str("/"));
  ZSmartPtr<ZString> header;
  c->setCookieHeader(header);
  // The Set-Cookie form carries the attributes, with the domain in quotes and a Version at the
  // end; the Cookie form checked next has the pair alone.
  EXPECT_EQ(text(header), "sid=abc; Domain=\".example.org\"; Path=/; Version=\"1\"");
  c->cookieHeader(header);
  EXPECT_EQ(text(header), "sid=abc");
  // An expiry is written in UTC in the cookie date form.
  ZSmartPtr<ZHTTPCookie> expiring =
      cookie("sid=abc; Path=/; Expires=Tue, 01-Jan-2030 00:00:00 GMT");
  ASSERT_TRUE(expiring);
  expiring->setCookieHeader(header);
  EXPECT_NE(text(header).find("; Expires=Tue, 01-Jan-2030 00:00:00 GMT"), std::string::npos)
      << text(header);

  ZLogCapture log;
  ZSmartPtr<ZHTTPCookie> spaced = new ZHTTPCookie;
  spaced->setValue(str("a"), str("b c"));
  spaced->cookieHeader(header);
  EXPECT_EQ(text(header), "a=bc");
  // The message ends with the offending character, here a blank, which is why the text has two
  // spaces at its end.
  EXPECT_TRUE(log.contains("Bad cookie char  "));
  // One line for the first bad character of a text, not one per character.
  ZLogCapture once;
  // Setting the name again replaces its value. The blank and the ";" are both dropped, giving bcd,
  // but only the first of them is logged.
  spaced->setValue(str("a"), str("b c;d"));
  spaced->cookieHeader(header);
  EXPECT_EQ(text(header), "a=bcd");
  size_t lines = 0;
  for (const std::string& line : once.lines())
    if (line.find("Bad cookie char") != std::string::npos) ++lines;
  EXPECT_EQ(lines, 1u);
}

TEST(ZHTTPCookieTest, DescriptionHidesValues) {
  ZSmartPtr<ZString> description;
  cookie("sid=s3cret; Secure")->description(description);
  // The value must be absent while the name and the flag still show, so a log of the cookie stays
  // useful without giving away the secret.
  EXPECT_EQ(text(description).find("s3cret"), std::string::npos) << text(description);
  EXPECT_NE(text(description).find("sid"), std::string::npos);
  EXPECT_NE(text(description).find(" secure "), std::string::npos);
}
