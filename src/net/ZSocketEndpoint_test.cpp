/*
 * Exercises endpoints through their text, their ordering, the system's socket-address forms and
 * URLs. The helpers turn plain C strings into endpoints and URLs and hand descriptions back as
 * std::string, so that one comparison covers address and port together. Several tests refill a
 * pointer that already holds an endpoint, which shows that a factory refusing its input also
 * clears the old value. Nothing here opens a socket or asks a name server.
 */
#include "net/ZSocketEndpoint.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>

#include "foundation/ZData.h"
#include "foundation/ZString.h"
#include "foundation/ZURL.h"

namespace {

// Gives null when the text is no numeric address, so a caller that dereferences the result at once
// must pass a numeric one.
ZSmartPtr<ZSocketEndpoint> endpoint(const char* text, int64_t port) {
  ZSmartPtr<ZSocketEndpoint> out;
  ZSocketEndpoint::createFromCString(out, text, port);
  return out;
}

// The result is a std::string copy because the ZString is released on return, and a bare UTF-8
// pointer into it could dangle.
std::string describe(const ZObject* object) {
  ZSmartPtr<ZString> text;
  object->description(text);
  return text->UTF8String();
}

ZSmartPtr<ZURL> url(const char* text) {
  ZSmartPtr<ZString> string;
  ZString::stringWithUTF8String(string, text);
  ZSmartPtr<ZURL> out;
  ZURL::URLWithString(out, string);
  return out;
}

TEST(ZSocketEndpointTest, DescribesAddressAndPort) {
  EXPECT_EQ(describe(endpoint("10.0.0.1", 5900)), "10.0.0.1:5900");
  // No brackets: the port follows the last group.
  EXPECT_EQ(describe(endpoint("fd00::2", 443)), "fd00::0002:443");
  ZSmartPtr<ZString> path;
  ZString::stringWithUTF8String(path, "/run/wz.sock");
  ZSmartPtr<ZSocketEndpoint> local;
  ZSocketEndpoint::local(local, path);
  // A local endpoint describes itself as the bare path; its port of -1 must not show up as ":-1".
  EXPECT_EQ(describe(local), "/run/wz.sock");
  EXPECT_EQ(local->port(), -1);
  EXPECT_FALSE(endpoint("not an address", 1));
}

TEST(ZSocketEndpointTest, EqualsHashesComparesAndCopies) {
  EXPECT_TRUE(endpoint("1.2.3.4", 80)->isEqual(endpoint("1.2.3.4", 80)));
  EXPECT_FALSE(endpoint("1.2.3.4", 80)->isEqual(endpoint("1.2.3.4", 81)));
  EXPECT_FALSE(endpoint("1.2.3.4", 80)->isEqual(endpoint("1.2.3.5", 80)));
  // Two separate but equal objects must hash alike, or a hashed container would miss one when
  // asked with the other.
  EXPECT_EQ(endpoint("1.2.3.4", 80)->hash(), endpoint("1.2.3.4", 80)->hash());
  // The addresses tie, so the port decides: 80 sorts before 81.
  EXPECT_EQ(endpoint("1.2.3.4", 80)->compare(endpoint("1.2.3.4", 81)), -1);
  EXPECT_EQ(endpoint("1.2.3.5", 1)->compare(endpoint("1.2.3.4", 81)), 1);
  EXPECT_EQ(endpoint("::1", 1)->compare(endpoint("::1", 1)), 0);
  EXPECT_EQ(endpoint("::1", 2)->compare(endpoint("::1", 1)), 1);
  // Null sorts before an endpoint, so comparing with it needs no check by the caller.
  EXPECT_EQ(endpoint("::1", 1)->compare(nullptr), 1);

  ZSmartPtr<ZObject> copy;
  auto original = endpoint("::1", 22);
  original->copy(copy);
  // copy() answers a plain ZObject, so the class is confirmed before the endpoint's own methods
  // are used.
  auto* e = zCast<ZSocketEndpoint>(copy.get());
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->isEqual(original));
  // A copy owns its address: updating it leaves the original alone.
  EXPECT_NE(e->address(), original->address());
}

TEST(ZSocketEndpointTest, ReadsAndWritesSystemForms) {
  sockaddr_in6 form{};
  form.sin6_family = AF_INET6;
  // System forms hold the port in network byte order, while the endpoint reports it in host order,
  // hence 50123 in the description below.
  form.sin6_port = htons(50123);
  inet_pton(AF_INET6, "2001:db8:1:2:3:4:5:6", &form.sin6_addr);
  ZSmartPtr<ZSocketEndpoint> sender;
  ZSocketEndpoint::fromSocketAddress(sender, &form, sizeof form);
  ASSERT_TRUE(sender);
  EXPECT_EQ(describe(sender), "2001:0db8:0001:0002:0003:0004:0005:0006:50123");

  // Updated in place from another form, keeping the same address object.
  ZSocketAddress* before = sender->address();
  sockaddr_in in4{};
  in4.sin_family = AF_INET;
  in4.sin_port = htons(7);
  in4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The family changes from IPv6 to IPv4 here, so the update has to replace kind, bytes and port
  // together; a leftover from the longer address would show in the description.
  ASSERT_EQ(sender->setFromSocketAddress(&in4, sizeof in4), kZResultOK);
  EXPECT_EQ(sender->address(), before);
  EXPECT_EQ(describe(sender), "127.0.0.1:7");

  ZSmartPtr<ZData> data;
  sender->socketAddressData(data);
  ZSmartPtr<ZSocketEndpoint> back;
  // The data form must keep both address and port, since equality needs the two.
  ZSocketEndpoint::fromSocketAddressData(back, data);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->isEqual(sender));

  // The system form of the endpoint carries its port.
  sockaddr_in written{};
  size_t length = 0;
  ASSERT_EQ(sender->getSocketAddress(&written, sizeof written, &length), kZResultOK);
  EXPECT_EQ(length, sizeof written);
  EXPECT_EQ(ntohs(written.sin_port), 7);

  sockaddr_storage other{};
  // AF_PACKET is a genuine Linux family, but neither IPv4, IPv6 nor local, so it must be refused.
  // The pointer still holds the endpoint from the round trip above, which proves that the refusal
  // clears it.
  other.ss_family = AF_PACKET;
  ZSocketEndpoint::fromSocketAddress(back, &other, sizeof other);
  EXPECT_FALSE(back);
  EXPECT_EQ(sender->setFromSocketAddress(&other, sizeof other), kZResultFail);
  ZSocketEndpoint::fromSocketAddressData(back, nullptr);
  EXPECT_FALSE(back);
}

TEST(ZSocketEndpointTest, LocalSystemFormsCarryNoPort) {
  sockaddr_un form{};
  form.sun_family = AF_UNIX;
  // The copy stops one byte short of the array, and the form was zeroed, so the path is sure to
  // end in a NUL.
  strncpy(form.sun_path, "/run/wz.sock", sizeof form.sun_path - 1);
  ZSmartPtr<ZSocketEndpoint> local;
  // The whole structure's size is passed, not the path's length, so the path has to end at its
  // first NUL rather than take in the padding.
  ZSocketEndpoint::fromSocketAddress(local, &form, sizeof form);
  ASSERT_TRUE(local);
  EXPECT_EQ(local->port(), -1);
  EXPECT_EQ(describe(local), "/run/wz.sock");

  auto updated = endpoint("10.0.0.1", 5900);
  ASSERT_EQ(updated->setFromSocketAddress(&form, sizeof form), kZResultOK);
  // The old port 5900 must not survive the change to a local address.
  EXPECT_EQ(updated->port(), -1);
  EXPECT_EQ(describe(updated), "/run/wz.sock");
}

TEST(ZSocketEndpointTest, ConvertsToAndFromURLs) {
  // One row per URL. A null description marks a URL that must be refused; a null last field only
  // skips the text comparison.
  struct Case {
    const char* url;
    const char* description;  // null: no endpoint
    const char* again;        // the endpoint's own URL; null: not checked
  } cases[] = {
      {"ip://10.0.0.1:5900", "10.0.0.1:5900", "ip://10.0.0.1:5900"},
      {"ip://10.0.0.1", "10.0.0.1:0", nullptr},
      {"ip://[::1]:22", "::0001:22", "ip://[::0001]:22"},
      {"unix:///tmp/wz.sock", "/tmp/wz.sock", "unix:///tmp/wz.sock"},
      {"ip://example.com:80", nullptr, nullptr},
      {"http://10.0.0.1:80", nullptr, nullptr},
      {"ip://", nullptr, nullptr},
      {"ip:///x", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    auto parsed = url(c.url);
    // Even the rows that expect no endpoint must parse as URLs, so that the refusal is known to
    // come from fromURL().
    ASSERT_TRUE(parsed) << c.url;
    // Starts from an unrelated endpoint, so a refused URL that left the pointer untouched would
    // fail the null check.
    ZSmartPtr<ZSocketEndpoint> e = endpoint("10.9.9.9", 9);
    ZSocketEndpoint::fromURL(e, parsed);
    if (!c.description) {
      EXPECT_FALSE(e) << c.url;
      continue;
    }
    ASSERT_TRUE(e) << c.url;
    EXPECT_EQ(describe(e), c.description) << c.url;

    // Back to a URL and again to an endpoint.
    ZSmartPtr<ZURL> again;
    e->toURL(again);
    ASSERT_TRUE(again) << c.url;
    if (e->port() == 0) continue;  // port 0 has no URL text
    ZSmartPtr<ZString> text;
    again->absoluteString(text);
    // Wrapping one side in std::string compares the characters; two C pointers would be compared
    // by address.
    if (c.again) EXPECT_EQ(text->UTF8String(), std::string(c.again));
    auto reparsed = url(text->UTF8String());
    ASSERT_TRUE(reparsed) << text->UTF8String();
    ZSmartPtr<ZSocketEndpoint> roundTrip;
    ZSocketEndpoint::fromURL(roundTrip, reparsed);
    ASSERT_TRUE(roundTrip) << text->UTF8String();
    EXPECT_TRUE(roundTrip->isEqual(e)) << text->UTF8String();
  }
  ZSmartPtr<ZSocketEndpoint> none = endpoint("10.9.9.9", 9);
  ZSocketEndpoint::fromURL(none, nullptr);
  EXPECT_FALSE(none);
}

}  // namespace
