#include "foundation/ZURL.h"

#include "foundation/ZLog.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/ZDictionary.h"

namespace {

ZSmartPtr<ZString> str(const char* text) {
  ZSmartPtr<ZString> s;
  ZString::stringWithUTF8String(s, text);
  return s;
}

ZSmartPtr<ZURL> parse(const char* text) {
  ZSmartPtr<ZURL> url;
  ZURL::URLWithString(url, str(text));
  return url;
}

std::string text(const ZString* s) { return s ? s->stdString() : std::string("<null>"); }

std::string full(const ZURL* url) {
  ZSmartPtr<ZString> s;
  url->absoluteString(s);
  return text(s);
}

std::string describe(const ZObject* o) {
  ZSmartPtr<ZString> s;
  o->description(s);
  return text(s);
}

struct Parts {
  std::string scheme, user, password, host;
  int port;  // -1: none
  std::string path, query, fragment;
};

Parts partsOf(const ZURL* url) {
  ZSmartPtr<ZString> s;
  Parts p;
  url->scheme(s), p.scheme = text(s);
  url->user(s), p.user = text(s);
  url->password(s), p.password = text(s);
  url->host(s), p.host = text(s);
  ZSmartPtr<ZNumber> port;
  url->port(port);
  p.port = port ? port->intValue() : -1;
  url->path(s), p.path = text(s);
  url->query(s), p.query = text(s);
  url->fragment(s), p.fragment = text(s);
  return p;
}

TEST(ZURLTest, ParsesAndPrints) {
  const std::string N = "<null>";
  struct Case {
    const char* text;
    Parts parts;
    const char* absolute;
  };
  const Case cases[] = {
      // The examples of RFC 3986 that have an authority part.
      {"ftp://ftp.is.co.za/rfc/rfc1808.txt",
       {"ftp", N, N, "ftp.is.co.za", -1, "/rfc/rfc1808.txt", N, N}, nullptr},
      {"http://www.ietf.org/rfc/rfc2396.txt",
       {"http", N, N, "www.ietf.org", 80, "/rfc/rfc2396.txt", N, N}, nullptr},
      // The last "?" starts the query.
      {"ldap://[2001:db8::7]/c=GB?objectClass?one",
       {"ldap", N, N, "[2001:db8::7]", -1, "/c=GB?objectClass", "one", N}, nullptr},
      {"telnet://192.0.2.16:80/", {"telnet", N, N, "192.0.2.16", 80, "/", N, N}, nullptr},
      {"foo://example.com:8042/over/there?name=ferret#nose",
       {"foo", N, N, "example.com", 8042, "/over/there", "name=ferret", "nose"}, nullptr},
      // The product's own schemes.
      {"vnc://alice:s3cret@host.example:5901/",
       {"vnc", "alice", "s3cret", "host.example", 5901, "/", N, N}, nullptr},
      {"vnc://alice:s3cret@host.example:5900/",
       {"vnc", "alice", "s3cret", "host.example", 5900, "/", N, N},
       "vnc://alice:s3cret@host.example/"},
      {"ws://host", {"ws", N, N, "host", 80, "", N, N}, nullptr},
      {"wss://host:443/x", {"wss", N, N, "host", 443, "/x", N, N}, "wss://host/x"},
      {"ws://host:8080", {"ws", N, N, "host", 8080, "", N, N}, nullptr},
      {"ws://[::1]:8080/a", {"ws", N, N, "[::1]", 8080, "/a", N, N}, nullptr},
      {"ws://[::1]/a", {"ws", N, N, "[::1]", 80, "/a", N, N}, nullptr},
      {"rdp://a:b:81/", {"rdp", N, N, "a:b", 81, "/", N, N}, nullptr},
      {"ws://host/a%20b", {"ws", N, N, "host", 80, "/a b", N, N}, "ws://host/a b"},
      {"ws://host/p?x=1?y=2", {"ws", N, N, "host", 80, "/p?x=1", "y=2", N}, nullptr},
      {"ws://host/p#a#b", {"ws", N, N, "host", 80, "/p#a", N, "b"}, nullptr},
      {"file:///tmp/a", {"file", N, N, "", -1, "/tmp/a", N, N}, nullptr},
      {"ssh://bob@h", {"ssh", "bob", N, "h", 22, "", N, N}, nullptr},
      {"https://h:65535/?", {"https", N, N, "h", 65535, "/", "", N}, "https://h:65535/"},
      {"http://u:@h/", {"http", "u", "", "h", 80, "/", N, N}, "http://u:@h/"},
      // The user part ends at the last "@" of the authority.
      {"vnc://alice:hun@ter2@host/", {"vnc", "alice", "hun@ter2", "host", 5900, "/", N, N},
       nullptr},
      {"vnc://a@b:c@d@host:5901", {"vnc", "a@b", "c@d", "host", 5901, "", N, N}, nullptr},
      {"ws://host/a@b", {"ws", N, N, "host", 80, "/a@b", N, N}, nullptr},
      // A "?" or "#" before the path's "/" belongs to the authority.
      {"vnc://a?b/p?q", {"vnc", N, N, "a?b", 5900, "/p", "q", N}, nullptr},
      {"vnc://u:p?w#x@h:5901/p#f", {"vnc", "u", "p?w#x", "h", 5901, "/p", N, "f"}, nullptr},
      // Without a path the last "?" and "#" still start the query and fragment.
      {"ws://h?a=1#f", {"ws", N, N, "h", 80, "", "a=1", "f"}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto url = parse(c.text);
    ASSERT_TRUE(url);
    Parts p = partsOf(url);
    EXPECT_EQ(p.scheme, c.parts.scheme);
    EXPECT_EQ(p.user, c.parts.user);
    EXPECT_EQ(p.password, c.parts.password);
    EXPECT_EQ(p.host, c.parts.host);
    EXPECT_EQ(p.port, c.parts.port);
    EXPECT_EQ(p.path, c.parts.path);
    EXPECT_EQ(p.query, c.parts.query);
    EXPECT_EQ(p.fragment, c.parts.fragment);
    EXPECT_EQ(full(url), c.absolute ? c.absolute : c.text);
  }
}

TEST(ZURLTest, RejectsTextsWithoutAuthorityOrBadParts) {
  const char* cases[] = {
      "mailto:John.Doe@example.com",
      "news:comp.infosystems.www.servers.unix",
      "tel:+1-816-555-1212",
      "urn:example:animal:ferret:nose",
      "file:/x",
      "http:/",
      "http:",
      "no colon at all",
      "ws://[::1",
      "ws://host/a%zz",
      "ws://host:ab/",
      "ws://host:/",
      "ws://[::1]:/",
      "ws://host:0/",
      "ws://host:65536/",
      "ws://host:-80/",
      "ws://host:99999999999999999999/",
  };
  for (const char* c : cases) EXPECT_FALSE(parse(c)) << c;
  ZLogCapture log;
  EXPECT_FALSE(parse("file:/x"));
  EXPECT_TRUE(log.contains("notimpl"));
  ZSmartPtr<ZURL> url;
  ZURL::URLWithString(url, nullptr);
  EXPECT_FALSE(url);
}

TEST(ZURLTest, RedactsPasswordAndSecretParametersInDescription) {
  struct Case {
    const char* text;
    const char* description;
  };
  const Case cases[] = {
      {"vnc://alice:s3cret@host:5901/", "<url: vnc://alice:<REDACTED>@host:5901/>"},
      {"https://h/p?user=bob&password=x&token=y&Ticket=z&a=1#access_token=q&n=2",
       "<url: https://h/p?user=bob&password=<REDACTED>&token=<REDACTED>&Ticket=<REDACTED>"
       "&a=1#access_token=<REDACTED>&n=2>"},
      {"ws://host/a", "<url: ws://host/a>"},
      {"ws://bob@host", "<url: ws://bob@host>"},
      {"vnc://alice:hun@ter2@host/", "<url: vnc://alice:<REDACTED>@host/>"},
      {"vnc://alice:a@b:c@host:5901", "<url: vnc://alice:<REDACTED>@host:5901>"},
      {"ws://h?token=t", "<url: ws://h?token=<REDACTED>>"},
      // The query begins at the last "?", the fragment at its "#": secrets
      // left in the path or the query by a second one, and escaped keys
      // (the parameters read them decoded).
      {"rdp://host/?password=hunter2?x=1", "<url: rdp://host/?password=<REDACTED>?x=1>"},
      {"rdp://host/a#token=t?x=1", "<url: rdp://host/a#token=<REDACTED>?x=1>"},
      {"https://h/p?x=1#a=1#token=t", "<url: https://h/p?x=1#a=1#token=<REDACTED>>"},
      {"https://h/p?pass%77ord=hunter2", "<url: https://h/p?pass%77ord=<REDACTED>>"},
      {"https://h/p?a=1&b=2&c=3&token=t", "<url: https://h/p?a=1&b=2&c=3&token=<REDACTED>>"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(parse(c.text)), c.description);
  // The full text itself is unchanged.
  EXPECT_EQ(full(parse("vnc://alice:s3cret@host:5901/")), "vnc://alice:s3cret@host:5901/");
}

TEST(ZURLTest, EqualityHashAndCopy) {
  auto a = parse("wss://host:443/x");
  auto b = parse("wss://host/x");
  EXPECT_TRUE(a->isEqual(b));
  EXPECT_EQ(a->hash(), b->hash());
  EXPECT_FALSE(a->isEqual(parse("wss://host/y")));
  EXPECT_FALSE(a->isEqual(str("wss://host/x")));
  EXPECT_FALSE(a->isEqual(nullptr));
  ZSmartPtr<ZObject> c;
  a->copy(c);
  ASSERT_TRUE(zCast<ZURL>(c.get()));
  EXPECT_NE(c.get(), static_cast<ZObject*>(a.get()));
  EXPECT_TRUE(c->isEqual(a));
  ZSmartPtr<ZObject> m;
  a->mutableCopy(m);
  EXPECT_FALSE(m);
  // Built from parts without a port, it equals the parsed URL with the
  // scheme's default port, and hashes the same.
  ZSmartPtr<ZURL> built;
  ZURL::URLWithComponents(built, str("wss"), str("host"), nullptr, str("/x"), nullptr, nullptr,
                          nullptr);
  EXPECT_TRUE(built->isEqual(b));
  EXPECT_EQ(built->hash(), b->hash());
}

TEST(ZURLTest, CopyKeepsPartsThatHoldDelimiters) {
  struct Case {
    const char *host, *path, *query, *user, *password;
  };
  const Case cases[] = {
      {"a?b", "/p", nullptr, nullptr, nullptr},
      {"a?b", "/p", "q=1", nullptr, nullptr},
      {"a?b", nullptr, nullptr, nullptr, nullptr},
      {"a#b", nullptr, "q=1", nullptr, nullptr},
      {"h", "/p", nullptr, "u", "p?w#x"},
      {"h", nullptr, nullptr, "u", "p?w"},
      {"h", "/", nullptr, "u@corp", "hun@ter2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " " + (c.password ? c.password : ""));
    ZSmartPtr<ZURL> url;
    ZURL::URLWithComponents(url, str("vnc"), str(c.host), nullptr,
                            c.path ? str(c.path) : nullptr, c.query ? str(c.query) : nullptr,
                            c.user ? str(c.user) : nullptr,
                            c.password ? str(c.password) : nullptr);
    ZSmartPtr<ZObject> object;
    url->copy(object);
    auto* copy = zCast<ZURL>(object.get());
    ASSERT_TRUE(copy);
    Parts a = partsOf(url), b = partsOf(copy);
    EXPECT_EQ(b.host, a.host);
    EXPECT_EQ(b.user, a.user);
    EXPECT_EQ(b.password, a.password);
    EXPECT_EQ(b.path, a.path);
    EXPECT_EQ(b.query, a.query);
    EXPECT_TRUE(copy->isEqual(url));
  }
}

TEST(ZURLTest, ComponentsAreHeldAsGiven) {
  ZSmartPtr<ZURL> url;
  ZURL::URLWithComponents(url, str("rdp"), str("h"), nullptr, str("/a b"), str("q=1"),
                          str("u"), str("p"));
  EXPECT_EQ(full(url), "rdp://u:p@h/a b?q=1");  // no port, whatever the scheme
  ZSmartPtr<ZNumber> port;
  ZNumber::numberWithInt(port, 3390);
  ZURL::URLWithComponents(url, str("rdp"), str("h"), port, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(full(url), "rdp://h:3390");
  ZSmartPtr<ZString> pq;
  url->pathQueryString(pq);
  EXPECT_EQ(text(pq), "/");
  parse("http://h/a%2Fb?x=1#f")->pathQueryString(pq);
  EXPECT_EQ(text(pq), "/a/b?x=1#f");
}

TEST(ZURLTest, DefaultPorts) {
  struct Case {
    const char* scheme;
    int port;
  };
  const Case cases[] = {{"http", 80},  {"ws", 80},   {"https", 443}, {"wss", 443},
                        {"vnc", 5900}, {"ssh", 22},  {"rdp", 3389},  {"HTTP", -1},
                        {"ftp", -1},   {"", -1}};
  for (const auto& c : cases) {
    ZSmartPtr<ZNumber> n;
    ZURL::defaultPortForScheme(n, str(c.scheme));
    EXPECT_EQ(n ? n->intValue() : -1, c.port) << c.scheme;
  }
  // An unknown scheme answers null, also into a pointer that held a port.
  ZSmartPtr<ZNumber> held;
  ZURL::defaultPortForScheme(held, str("http"));
  ZURL::defaultPortForScheme(held, str("ftp"));
  EXPECT_FALSE(held);
  ZSmartPtr<ZNumber> a, b;
  ZURL::defaultPortForScheme(a, str("ws"));
  ZURL::defaultPortForScheme(b, str("http"));
  EXPECT_EQ(a.get(), b.get());
}

TEST(ZURLTest, ParametersFromQueryAndFragment) {
  ZSmartPtr<ZMutableDictionary> d;
  ZURL::parametersFromString(d, str("a=1&b&c=x+y%21&a=2"));
  EXPECT_EQ(d->count(), 2u);
  ZSmartPtr<ZString> v;
  d->stringForKey(v, str("a"));
  EXPECT_EQ(text(v), "2");
  d->stringForKey(v, str("c"));
  EXPECT_EQ(text(v), "x y!");
  ZURL::parametersFromString(d, str(""));
  EXPECT_EQ(d->count(), 0u);
  ZURL::parametersFromString(d, nullptr);
  EXPECT_EQ(d->count(), 0u);
  ZURL::parametersFromString(d, str("k=%zz&e="));
  d->stringForKey(v, str("k"));
  EXPECT_EQ(text(v), "%zz");  // kept as written
  d->stringForKey(v, str("e"));
  EXPECT_EQ(text(v), "");

  ZSmartPtr<ZDictionary> p;
  parse("ws://h/?a=1#a=2&b=3")->parameters(p);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->count(), 2u);
  p->stringForKey(v, str("a"));
  EXPECT_EQ(text(v), "2");
  p->stringForKey(v, str("b"));
  EXPECT_EQ(text(v), "3");
  parse("ws://h/#k=v")->parameters(p);
  ASSERT_TRUE(p);
  p->stringForKey(v, str("k"));
  EXPECT_EQ(text(v), "v");
  parse("ws://h/")->parameters(p);
  EXPECT_FALSE(p);
  parse("ws://h/?")->parameters(p);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->count(), 0u);
}

TEST(ZURLTest, QueryStringFromDictionary) {
  ZSmartPtr<ZMutableDictionary> d;
  ZMutableDictionary::dictionary(d);
  d->setObjectForKey(str(""), str("k"));
  ZSmartPtr<ZString> q;
  ZURL::queryStringFromDictionary(q, d);
  EXPECT_EQ(text(q), "k");
  d->removeAllObjects();
  d->setObjectForKey(str("a b/c:d&e=f+g"), str("x/y"));
  ZURL::queryStringFromDictionary(q, d);
  EXPECT_EQ(text(q), "x%2Fy=a%20b%2Fc%3Ad%26e%3Df%2Bg");
  d->setObjectForKey(str("2"), str("n"));
  ZURL::queryStringFromDictionary(q, d);
  EXPECT_NE(text(q).find("&"), std::string::npos);
  // Parsing it back gives the same pairs, whatever the texts hold.
  ZSmartPtr<ZMutableDictionary> plain;
  ZMutableDictionary::dictionary(plain);
  plain->setObjectForKey(str("v 1"), str("k1"));
  plain->setObjectForKey(str("\xC3\xA9"), str("k2"));
  plain->setObjectForKey(str("c&e=f"), str("k3"));
  plain->setObjectForKey(str("1+1 #x ?y %41"), str("k=4&"));
  plain->setObjectForKey(str("a+b"), str("k+5#"));
  ZURL::queryStringFromDictionary(q, plain);
  ZSmartPtr<ZMutableDictionary> back;
  ZURL::parametersFromString(back, q);
  EXPECT_TRUE(back->isEqual(plain)) << text(q);
  // Also as the query of a URL, where a "#" would end it.
  ZSmartPtr<ZDictionary> fromURL;
  parse(("http://h/p?" + text(q)).c_str())->parameters(fromURL);
  ASSERT_TRUE(fromURL);
  EXPECT_TRUE(fromURL->isEqual(plain)) << text(q);
  ZURL::queryStringFromDictionary(q, nullptr);
  EXPECT_EQ(text(q), "");
}

}  // namespace
