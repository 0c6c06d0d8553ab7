#include "settings/HVServerInfo.h"

#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <string>

#include "foundation/ZArray.h"
#include "settings/HVCloudHosts.h"
#include "settings/SettingsTesting_test.h"

namespace {

using namespace settingstest;

std::string endpoints(ZArray* list) {
  std::string out;
  for (uint64_t i = 0; i < list->count(); ++i) {
    auto* c = zCast<HVServerInfoConnection>(list->objectAtIndexUnretained(i));
    std::string type = text(c->type());
    out += (out.empty() ? "" : ",") + type.substr(std::string("connectionType").size()) + " " +
           std::to_string(c->port());
  }
  return out;
}

TEST(HVServerInfoTest, EndpointsSortByRankKeepingArrivalOrder) {
  ZSmartPtr<HVServerInfo> info(new HVServerInfo);
  info->addConnection(str("connectionTypeRDP"), 3390);
  info->addVNCConnection(5900, 3, 8);
  info->addConnection(str("connectionTypeSSH"), 22);
  info->addConnection(str("connectionTypeRDP"), 3389);
  info->addVNCConnection(5902, 3, 8);
  info->addVNCConnection(5901, 3, 8);
  info->addHVPConnection(5500, false);
  ZSmartPtr<ZArray> list;
  info->connections(list);
  EXPECT_EQ(endpoints(list), "VNC 5900,HVP 5500,VNC 5902,VNC 5901,RDP 3389,RDP 3390,SSH 22");
  ZSmartPtr<ZMutableArray> screens;
  info->screenConnections(screens);
  EXPECT_EQ(endpoints(screens), "VNC 5900,HVP 5500,VNC 5902,VNC 5901,RDP 3389,RDP 3390");
  auto* hvp = zCast<HVServerInfoConnection>(list->objectAtIndexUnretained(1));
  ASSERT_TRUE(hvp);
  EXPECT_FALSE(hvp->isTCP());
  EXPECT_EQ(info->indexOfConnection(str("connectionTypeRDP"), 3390), 5u);
  EXPECT_EQ(info->indexOfConnection(str("connectionTypeRDP"), 5900), ZNotFound);
  EXPECT_EQ(info->indexOfConnection(str("connectionTypeVNC"), 3390), ZNotFound);
  EXPECT_EQ(info->indexOfConnectionType(str("connectionTypeRDP")), 4u);
  EXPECT_EQ(info->indexOfConnectionType(str("connectionTypeTelnet")), ZNotFound);
  ZSmartPtr<HVServerInfo> empty(new HVServerInfo);
  EXPECT_EQ(empty->indexOfConnectionType(str("connectionTypeHVP")), ZNotFound);
}

TEST(HVServerInfoTest, RanksPreferTheStandardPortOfEachKind) {
  const struct {
    const char *type;
    int64_t port;
    int rank;
  } cases[] = {
      {"connectionTypeVNC", 5900, 0},   {"connectionTypeVNC", 5901, 1},
      {"connectionTypeRDP", 3389, 100}, {"connectionTypeRDP", 3390, 101},
      {"connectionTypeSSH", 22, 200},   {"connectionTypeSSH", 2222, 201},
      {"connectionTypeHVP", 5500, 0},   {"telnet", 23, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.port));
    ZSmartPtr<HVServerInfoConnection> connection(
        new HVServerInfoConnection(str(c.type), c.port, 0, 0));
    EXPECT_EQ(connection->rank(), c.rank);
  }
}

TEST(HVServerInfoTest, EndpointsAreEqualByTypeAndPort) {
  ZSmartPtr<HVServerInfoConnection> vnc(
      new HVServerInfoConnection(str("connectionTypeVNC"), 5900, 3, 8));
  const struct {
    const char *type;
    int64_t port;
    bool equal;
  } cases[] = {
      {"connectionTypeVNC", 5900, true},
      {"connectionTypeVNC", 5901, false},
      {"connectionTypeRDP", 5900, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.port));
    ZSmartPtr<HVServerInfoConnection> other(new HVServerInfoConnection(str(c.type), c.port, 0, 0));
    EXPECT_EQ(vnc->isEqual(other), c.equal);
  }
  EXPECT_FALSE(vnc->isEqual(str("connectionTypeVNC")));
}

TEST(HVServerInfoTest, CloudMachineIDAndAvailability) {
  ZSmartPtr<ZString> suffix;
  hvCloudHostSuffix(suffix);
  ZSmartPtr<HVServerInfo> info(new HVServerInfo);
  ZSmartPtr<ZString> id;
  info->setHost(suffix);
  info->cloudMachineID(id);
  ASSERT_TRUE(id);
  EXPECT_EQ(text(id), "");

  info->setHost(str("M1" + text(suffix)));
  info->cloudMachineID(id);
  EXPECT_EQ(text(id), "M1");
  info->setLocalAvailable(true);
  EXPECT_FALSE(info->isAvailable()) << "a cloud computer needs the cloud flag";
  info->setCloudAvailable(true);
  EXPECT_TRUE(info->isAvailable());

  ZSmartPtr<HVServerInfo> local(new HVServerInfo);
  local->setHost(str("box.local"));
  local->cloudMachineID(id);
  EXPECT_FALSE(id);
  EXPECT_FALSE(local->isAvailable());
  local->addConnection(str("connectionTypeVNC"), 5900);
  EXPECT_TRUE(local->isAvailable());
}

// Either the cloud's or the general flag makes a cloud computer available;
// a local one takes the local or the general flag, or any endpoint.
TEST(HVServerInfoTest, AvailabilityFlagsByKindOfComputer) {
  ZSmartPtr<ZString> suffix;
  hvCloudHostSuffix(suffix);
  const struct {
    bool cloud;
    bool available;
    bool cloudAvailable;
    bool localAvailable;
    bool expected;
  } cases[] = {
      {true, true, false, false, true},   {true, false, true, false, true},
      {true, false, false, false, false}, {false, true, false, false, true},
      {false, false, false, true, true},  {false, false, true, false, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.cloud << c.available << c.cloudAvailable
                                    << c.localAvailable);
    ZSmartPtr<HVServerInfo> info(new HVServerInfo);
    info->setHost(c.cloud ? str("M1" + text(suffix)) : str("box.local"));
    info->setAvailable(c.available);
    info->setCloudAvailable(c.cloudAvailable);
    info->setLocalAvailable(c.localAvailable);
    EXPECT_EQ(info->isAvailable(), c.expected);
  }
}

// With no cloud host suffix configured no host is a cloud computer.
TEST(HVServerInfoTest, EmptyCloudSuffixMakesNoCloudComputers) {
  ZSmartPtr<ZString> suffix;
  hvCloudHostSuffix(suffix);
  hvSetHostSuffixes(str(""), nullptr);
  ZSmartPtr<HVServerInfo> info(new HVServerInfo);
  info->setHost(str("box.local"));
  ZSmartPtr<ZString> id;
  info->cloudMachineID(id);
  hvSetHostSuffixes(suffix, nullptr);
  EXPECT_FALSE(id);
}

TEST(HVServerInfoTest, EqualityCapabilitiesAndDescription) {
  ZSmartPtr<HVServerInfo> a(new HVServerInfo), b(new HVServerInfo);
  for (HVServerInfo* info : {a.get(), b.get()}) {
    info->setName(str("Box"));
    info->setHost(str("box.local"));
    info->addHVPConnection(5500, true);
  }
  EXPECT_TRUE(a->isEqual(b));
  EXPECT_FALSE(a->isEqual(str("Box")));
  const std::function<void(HVServerInfo*)> changes[] = {
      [](HVServerInfo* info) { info->addConnection(str("connectionTypeVNC"), 5901); },
      [](HVServerInfo* info) { info->setName(str("Other")); },
      [](HVServerInfo* info) { info->setHost(str("other.local")); },
      [](HVServerInfo* info) { info->setAddresses(str("10.0.0.9")); },
  };
  for (size_t i = 0; i < std::size(changes); ++i) {
    SCOPED_TRACE(i);
    ZSmartPtr<HVServerInfo> changed(new HVServerInfo);
    changed->setName(str("Box"));
    changed->setHost(str("box.local"));
    changed->addHVPConnection(5500, true);
    changes[i](changed);
    EXPECT_FALSE(a->isEqual(changed));
    EXPECT_FALSE(changed->isEqual(a));
  }

  ZSmartPtr<ZMutableArray> caps;
  ZMutableArray::create(caps);
  caps->addObject(str("files"));
  a->setCapabilities(caps);
  EXPECT_FALSE(a->hasChat());
  caps->addObject(str("chat"));
  a->setCapabilities(caps);
  EXPECT_TRUE(a->hasChat());
  a->setCapabilities(nullptr);
  EXPECT_FALSE(a->hasChat());
  ZSmartPtr<ZMutableDictionary> permissions;
  ZMutableDictionary::createEmpty(permissions);
  permissions->setObjectForKey(boolean(true), str("allow_system_actions"));
  a->setPermissions(permissions);
  EXPECT_TRUE(a->allowsSystemActions());
  EXPECT_FALSE(a->allowsSystemReporting());
  permissions->setObjectForKey(boolean(true), str("allow_system_reporting"));
  permissions->setObjectForKey(boolean(false), str("allow_system_actions"));
  a->setPermissions(permissions);
  EXPECT_FALSE(a->allowsSystemActions());
  EXPECT_TRUE(a->allowsSystemReporting());

  a->setOperatingSystem(str("linux"));
  ZSmartPtr<ZString> d;
  a->description(d);
  EXPECT_EQ(text(d), "<HVServerInfo: name Box host box.local os linux  \nconnectionTypeHVP on 5500:>>>");
  a->setAddresses(str("10.0.0.9"));
  a->setServerUid(str("U1"));
  a->description(d);
  EXPECT_EQ(text(d),
            "<HVServerInfo: name Box host box.local os linux  addr 10.0.0.9 serveruid: U1 \n"
            "connectionTypeHVP on 5500:>>>");
}

}  // namespace
