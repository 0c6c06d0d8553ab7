#include "platform/systemconfiguration/RouteTable.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/systemconfiguration/RouteNetlink.h"
#include "support/NetNamespace.h"
#include "support/Wait.h"

namespace {

// A default route leads out only while its link has a carrier: when the
// other end of a veth pair goes down, the kernel keeps the route but marks
// it "linkdown".
TEST(RouteTableTest, DefaultRouteCountsOnlyOverALinkWithCarrier) {
  wztest::NetNamespace space;
  if (!space.ok()) GTEST_SKIP() << space.reason();
  ASSERT_TRUE(space.addLinkPair("v0", "v1") && space.addLinkPair("w0", "w1"));
  ASSERT_TRUE(space.ip({"addr", "add", "10.9.0.1/24", "dev", "v0"}));
  ASSERT_TRUE(space.ip({"addr", "add", "fd00:9::1/64", "dev", "w0", "nodad"}));
  std::unique_ptr<scnl::RouteNetlink> netlink;
  {
    wztest::NetNamespace::Enter inside(space);
    ASSERT_TRUE(inside.ok());
    netlink = scnl::RouteNetlink::open(0);
  }
  ASSERT_TRUE(netlink);
  struct Step {
    std::vector<std::string> command;
    int hasDefaultRoute;
  } steps[] = {
      {{"link", "set", "w1", "down"}, 0},
      {{"route", "add", "default", "via", "10.9.0.254", "dev", "v0"}, 1},
      {{"link", "set", "v1", "down"}, 0},
      {{"route", "add", "default", "via", "fd00:9::254", "dev", "w0"}, 0},
      {{"link", "set", "w1", "up"}, 1},
      {{"link", "set", "w1", "down"}, 0},
      {{"link", "set", "v1", "up"}, 1},
  };
  for (const Step& step : steps) {
    std::string text;
    for (const std::string& word : step.command) text += word + " ";
    SCOPED_TRACE(text);
    ASSERT_TRUE(space.ip(step.command));
    // The kernel marks a carrier's change on the routes a moment later.
    int found = -2;
    wztest::waitUntil(
        [&] {
          found = scnl::RouteTable::hasDefaultRoute(netlink.get());
          return found == step.hasDefaultRoute;
        },
        5);
    EXPECT_EQ(found, step.hasDefaultRoute);
  }
}

// The default gateway of a single route, and of a route over several next
// hops (the first that leads somewhere); none without a default route.
TEST(RouteTableTest, DefaultGatewayOfSingleAndMultipathRoutes) {
  wztest::NetNamespace space;
  if (!space.ok()) GTEST_SKIP() << space.reason();
  ASSERT_TRUE(space.addLinkPair("v0", "v1") && space.addLinkPair("w0", "w1"));
  ASSERT_TRUE(space.ip({"addr", "add", "10.9.0.1/24", "dev", "v0"}));
  ASSERT_TRUE(space.ip({"addr", "add", "10.8.0.1/24", "dev", "w0"}));
  struct Step {
    std::vector<std::string> command;
    scnl::RouteTable::Result result;
    const char* gateway;
  } steps[] = {
      {{"link", "set", "v1", "up"}, scnl::RouteTable::kNotFound, ""},
      {{"route", "add", "default", "via", "10.9.0.254", "dev", "v0"}, scnl::RouteTable::kFound,
       "10.9.0.254"},
      {{"route", "replace", "default", "nexthop", "via", "10.8.0.254", "dev", "w0", "nexthop",
        "via", "10.9.0.254", "dev", "v0"},
       scnl::RouteTable::kFound, "10.8.0.254"},
      {{"link", "set", "w1", "down"}, scnl::RouteTable::kFound, "10.9.0.254"},
      {{"route", "del", "default"}, scnl::RouteTable::kNotFound, ""},
  };
  for (const Step& step : steps) {
    std::string text;
    for (const std::string& word : step.command) text += word + " ";
    SCOPED_TRACE(text);
    ASSERT_TRUE(space.ip(step.command));
    scnl::RouteTable::Result result = scnl::RouteTable::kDumpFailed;
    std::string gateway;
    auto look = [&] {
      std::vector<uint8_t> form;
      wztest::NetNamespace::Enter inside(space);
      if (!inside.ok()) return false;
      result = scnl::RouteTable::defaultGateway(form);
      gateway.clear();
      if (form.size() == sizeof(sockaddr_in)) {
        sockaddr_in address;
        std::memcpy(&address, form.data(), sizeof address);
        char buffer[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &address.sin_addr, buffer, sizeof buffer);
        gateway = buffer;
      }
      return result == step.result && gateway == step.gateway;
    };
    // The kernel marks a carrier's change on the routes a moment later.
    wztest::waitUntil(look, 5);
    EXPECT_EQ(result, step.result);
    EXPECT_EQ(gateway, step.gateway);
  }
}

}  // namespace
