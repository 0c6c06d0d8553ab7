#include "platform/systemconfiguration/RouteTable.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/systemconfiguration/RouteNetlink.h"
#include "support/NetNamespace.h"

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
    EXPECT_EQ(scnl::RouteTable::hasDefaultRoute(netlink.get()), step.hasDefaultRoute);
  }
}

}  // namespace
