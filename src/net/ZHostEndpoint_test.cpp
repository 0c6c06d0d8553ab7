/*
 * Pins down equality, hashing and the printed form of ZHostEndpoint, including endpoints without a
 * host.
 */
#include "net/ZHostEndpoint.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/ZString.h"

namespace {

// A null host leaves text null, which makes an endpoint with no host string at all.
ZSmartPtr<ZHostEndpoint> endpoint(const char* host, int64_t port) {
  ZSmartPtr<ZString> text;
  if (host) ZString::stringWithUTF8String(text, host);
  ZSmartPtr<ZHostEndpoint> out;
  ZHostEndpoint::create(out, text, port);
  return out;
}

std::string describe(const ZHostEndpoint* e) {
  ZSmartPtr<ZString> text;
  e->description(text);
  return text ? text->stdString() : "<null>";
}

TEST(ZHostEndpointTest, EqualInHostAndPortAlone) {
  auto base = endpoint("example.org", 443);
  struct Case {
    const char* host;
    int64_t port;
    bool equal;
  } cases[] = {{"example.org", 443, true},
               {"example.org", 444, false},
               {"example.net", 443, false},
               {nullptr, 443, false}};
  for (const Case& c : cases) {
    auto other = endpoint(c.host, c.port);
    EXPECT_EQ(base->isEqual(other), c.equal) << (c.host ? c.host : "(none)") << ":" << c.port;
    // Hashes are compared for equal pairs only, since unequal ones may collide.
    if (c.equal) {
      EXPECT_EQ(base->hash(), other->hash());
    }
  }
  EXPECT_TRUE(endpoint(nullptr, 1)->isEqual(endpoint(nullptr, 1)));
  // This string reads just like base's description, yet it is another class, so the cast in
  // isEqual gives null and the answer is false.
  ZSmartPtr<ZString> text;
  ZString::stringWithUTF8String(text, "example.org:443");
  EXPECT_FALSE(base->isEqual(text));
  EXPECT_FALSE(base->isEqual(nullptr));
}

TEST(ZHostEndpointTest, DescribesHostColonPort) {
  EXPECT_EQ(describe(endpoint("example.org", 443)), "example.org:443");
  // IPv6 hosts get no brackets, so only the last colon marks off the port.
  EXPECT_EQ(describe(endpoint("::1", 5900)), "::1:5900");
  EXPECT_EQ(describe(endpoint(nullptr, 0)), ":0");
}

}  // namespace
