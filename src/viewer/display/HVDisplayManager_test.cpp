// What the display manager's base does for every implementation: which
// mode it remembers for a display and which it puts back.
#include "viewer/display/HVDisplayManager.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "viewer/display/HVDisplayConfig.h"
#include "viewer/displayinfo/HVDisplayMode.h"

namespace {

ZSmartPtr<HVDisplayMode> mode(uint32_t id, int64_t width, double hz = 60) {
  return ZSmartPtr<HVDisplayMode>(
      new HVDisplayMode(id, width, width / 2, width, width / 2, hz, 0, 1, false));
}

// Two displays: 1 in mode 10 (also offering 11 and 12), 2 in mode 20.
ZSmartPtr<HVDisplayConfig> twoDisplays(uint32_t firstCurrent) {
  HVDisplaySource first, second;
  first.displayId = 1;
  first.bounds = {{0, 0}, {1000, 500}};
  first.offered = {mode(10, 1000), mode(11, 800), mode(12, 640)};
  first.current = first.offered[firstCurrent - 10];
  second.displayId = 2;
  second.bounds = {{1000, 0}, {2000, 1000}};
  second.offered = {mode(20, 2000)};
  second.current = second.offered[0];
  ZSmartPtr<HVDisplayConfigMac> config;
  HVDisplayConfigMac::build(config, 1, {first, second}, "t");
  return ZSmartPtr<HVDisplayConfig>(config.get());
}

// Switching is recorded, not done; the configuration is the test's.
class RecordingManager : public HVDisplayManager {
 public:
  void startMonitoring() override {}
  void stopMonitoring() override {}
  int32_t applyMode(uint32_t displayId, HVDisplayMode* mode) override {
    if (!mode) return -1;
    rememberMode(displayId);
    applied.emplace_back(displayId, mode->modeId());
    return 0;
  }
  void setConfiguration(HVDisplayConfig* config) { replaceConfiguration(config); }

  std::vector<std::pair<uint32_t, uint32_t>> applied;
};

using Applied = std::vector<std::pair<uint32_t, uint32_t>>;

TEST(HVDisplayManagerTest, OnlyTheFirstSwitchOfADisplayIsRemembered) {
  ZSmartPtr<RecordingManager> manager(new RecordingManager);
  manager->setConfiguration(twoDisplays(10));
  manager->applyMode(1, mode(11, 800));
  manager->setConfiguration(twoDisplays(11));
  manager->applyMode(1, mode(12, 640));
  manager->applyMode(2, mode(20, 2000));
  manager->applied.clear();
  EXPECT_EQ(manager->restoreModes(), 0);
  EXPECT_EQ(manager->applied, (Applied{{1, 10}, {2, 20}}));
  // The entries stay: a second restore applies them again.
  manager->applied.clear();
  manager->restoreModes();
  EXPECT_EQ(manager->applied, (Applied{{1, 10}, {2, 20}}));
}

TEST(HVDisplayManagerTest, ARememberedModeTheDisplayNoLongerOffersIsNotApplied) {
  ZSmartPtr<RecordingManager> manager(new RecordingManager);
  manager->setConfiguration(twoDisplays(11));
  manager->applyMode(1, mode(10, 1000));
  manager->applyMode(9, mode(10, 1000));  // unknown to the configuration: not remembered
  // Mode 11 at a higher rate now: the 60 Hz one is filtered out.
  HVDisplaySource only;
  only.displayId = 1;
  only.bounds = {{0, 0}, {1000, 500}};
  only.offered = {mode(10, 1000), mode(13, 800, 75), mode(11, 800, 60)};
  only.current = only.offered[0];
  ZSmartPtr<HVDisplayConfigMac> rebuilt;
  HVDisplayConfigMac::build(rebuilt, 1, {only}, "t");
  manager->setConfiguration(rebuilt);
  manager->applied.clear();
  manager->restoreModes();
  EXPECT_TRUE(manager->applied.empty());
}

TEST(HVDisplayManagerTest, WithoutAConfigurationNothingIsRememberedOrRestored) {
  ZSmartPtr<RecordingManager> manager(new RecordingManager);
  ZSmartPtr<HVDisplayConfig> none;
  manager->currentConfiguration(none);
  EXPECT_FALSE(none);
  manager->applyMode(1, mode(11, 800));
  manager->setConfiguration(twoDisplays(10));
  manager->applied.clear();
  manager->restoreModes();
  EXPECT_TRUE(manager->applied.empty());
}

}  // namespace
