#include "platform/systemconfiguration/RouteNetlink.h"

#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <cstring>
#include <utility>
#include <vector>

namespace {

struct Attribute {
  uint16_t type;
  size_t payload;
  // rta_len as written; 0: the true one.
  uint16_t claimed = 0;
};

// A route message in a heap block of exactly its length, so that a read
// past it is reported: each attribute is padded to 4 bytes but the last,
// as a sender of hostile messages may leave it.
std::vector<uint8_t> routeMessage(const std::vector<Attribute>& attributes) {
  std::vector<uint8_t> bytes(NLMSG_LENGTH(sizeof(rtmsg)), 0);
  for (size_t i = 0; i < attributes.size(); ++i) {
    const Attribute& a = attributes[i];
    rtattr head = {};
    head.rta_len = a.claimed ? a.claimed : static_cast<uint16_t>(RTA_LENGTH(a.payload));
    head.rta_type = a.type;
    const size_t at = bytes.size();
    const size_t length = RTA_LENGTH(a.payload);
    bytes.resize(at + (i + 1 < attributes.size() ? RTA_ALIGN(length) : length), 0xA5);
    std::memcpy(bytes.data() + at, &head, sizeof head);
  }
  bytes.shrink_to_fit();
  auto* header = reinterpret_cast<nlmsghdr*>(bytes.data());
  header->nlmsg_len = static_cast<uint32_t>(bytes.size());
  header->nlmsg_type = RTM_NEWROUTE;
  return bytes;
}

// (type, payload length) of each attribute visited.
std::vector<std::pair<int, size_t>> walk(const std::vector<uint8_t>& message, size_t fixed) {
  std::vector<std::pair<int, size_t>> seen;
  scnl::RouteNetlink::forEachAttribute(
      reinterpret_cast<const nlmsghdr*>(message.data()), fixed, [&](const rtattr* attribute) {
        size_t length = 0;
        const uint8_t* data = scnl::RouteNetlink::attributeData(attribute, &length);
        volatile uint8_t sum = 0;
        for (size_t i = 0; i < length; ++i) sum = static_cast<uint8_t>(sum + data[i]);
        seen.emplace_back(attribute->rta_type, length);
      });
  return seen;
}

TEST(RouteNetlinkTest, AttributeWalkStaysInsideTheMessage) {
  using Seen = std::vector<std::pair<int, size_t>>;
  struct Case {
    const char* what;
    std::vector<Attribute> attributes;
    Seen seen;
  } cases[] = {
      {"none", {}, {}},
      {"two aligned", {{RTA_GATEWAY, 4}, {RTA_OIF, 4}}, {{RTA_GATEWAY, 4}, {RTA_OIF, 4}}},
      {"odd one padded before another", {{RTA_TABLE, 1}, {RTA_OIF, 4}},
       {{RTA_TABLE, 1}, {RTA_OIF, 4}}},
      // The message's length is no multiple of 4: rounding the last
      // attribute up must end the walk.
      {"odd-length last", {{RTA_GATEWAY, 4}, {RTA_TABLE, 1}}, {{RTA_GATEWAY, 4}, {RTA_TABLE, 1}}},
      {"odd-length only", {{RTA_TABLE, 3}}, {{RTA_TABLE, 3}}},
      {"longer than what remains", {{RTA_GATEWAY, 4}, {RTA_OIF, 4, 12}}, {{RTA_GATEWAY, 4}}},
      {"shorter than its head", {{RTA_OIF, 4, 2}, {RTA_GATEWAY, 4}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(walk(routeMessage(c.attributes), sizeof(rtmsg)), c.seen);
  }
}

TEST(RouteNetlinkTest, MessageShorterThanItsFixedPartHasNoAttributes) {
  const std::vector<uint8_t> message = routeMessage({{RTA_GATEWAY, 4}});
  EXPECT_TRUE(walk(message, message.size()).empty());
  EXPECT_TRUE(walk(message, 1000).empty());
}

}  // namespace
