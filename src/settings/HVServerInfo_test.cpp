#include "settings/HVServerInfo.h"

#include <gtest/gtest.h>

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
  ZSmartPtr<ZArray> list;
  info->connections(list);
  EXPECT_EQ(endpoints(list), "VNC 5900,RDP 3389,RDP 3390,SSH 22");
  ZSmartPtr<ZMutableArray> screens;
  info->screenConnections(screens);
  EXPECT_EQ(endpoints(screens), "VNC 5900,RDP 3389,RDP 3390");
  EXPECT_EQ(info->indexOfConnection(str("connectionTypeRDP"), 3390), 2u);
  EXPECT_EQ(info->indexOfConnectionType(str("connectionTypeHVP")), ZNotFound);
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

TEST(HVServerInfoTest, EqualityCapabilitiesAndDescription) {
  ZSmartPtr<HVServerInfo> a(new HVServerInfo), b(new HVServerInfo);
  for (HVServerInfo* info : {a.get(), b.get()}) {
    info->setName(str("Box"));
    info->setHost(str("box.local"));
    info->addHVPConnection(5500, true);
  }
  EXPECT_TRUE(a->isEqual(b));
  b->addConnection(str("connectionTypeVNC"), 5901);
  EXPECT_FALSE(a->isEqual(b));

  ZSmartPtr<ZMutableArray> caps;
  ZMutableArray::create(caps);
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

  a->setOperatingSystem(str("linux"));
  ZSmartPtr<ZString> d;
  a->description(d);
  EXPECT_EQ(text(d), "<HVServerInfo: name Box host box.local os linux  \nconnectionTypeHVP on 5500:>>>");
}

}  // namespace
