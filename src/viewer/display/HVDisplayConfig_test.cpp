/*
 * Exercises the configuration through HVDisplayConfigMac::build with made-up displays, so no real
 * screen is needed. Small helpers make modes and sources from logical sizes and turn rectangles
 * and objects into text for comparison. The tests cover the physical arrangement and bounds, the
 * point conversions and lookups, the filtering of mode lists, and equality with the printed
 * descriptions.
 */
#include "viewer/display/HVDisplayConfig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZLog.h"
#include "foundation/ZString.h"
#include "viewer/displayinfo/HVDisplayInfo.h"
#include "viewer/displayinfo/HVDisplayMode.h"

namespace {

// The sizes passed in are logical; the physical ones are multiplied by the scale, so 1440x900 at
// 2.0 gives 2880x1800. The depth is 0 throughout.
ZSmartPtr<HVDisplayMode> mode(uint32_t id, int64_t w, int64_t h, double scale = 1.0,
                              double hz = 60, bool interlaced = false) {
  return ZSmartPtr<HVDisplayMode>(new HVDisplayMode(
      id, static_cast<int64_t>(w * scale), static_cast<int64_t>(h * scale), w, h, hz, 0, scale,
      interlaced));
}

// The only mode offered is the current one, with identifier 100 + id, so a test can tell which
// display a mode belongs to: display 2 has mode 102.
HVDisplaySource display(uint32_t id, ZIntRect bounds, double scale) {
  HVDisplaySource s;
  s.displayId = id;
  s.bounds = bounds;
  s.current = mode(100 + id, bounds.size.width, bounds.size.height, scale);
  s.offered.push_back(s.current);
  return s;
}

ZSmartPtr<HVDisplayConfigMac> build(const std::vector<HVDisplaySource>& displays) {
  ZSmartPtr<HVDisplayConfigMac> config;
  // The first display serves as the main one, and 0 stands in when the list is empty.
  HVDisplayConfigMac::build(config, displays.empty() ? 0 : displays[0].displayId, displays, "t");
  return config;
}

std::string text(const ZIntRect& r) {
  return std::to_string(r.origin.x) + "," + std::to_string(r.origin.y) + " " +
         std::to_string(r.size.width) + "x" + std::to_string(r.size.height);
}

std::string text(const ZObject* object) {
  ZSmartPtr<ZString> s;
  object->description(s);
  return s ? s->stdString() : "";
}

TEST(HVDisplayConfigTest, DoubleScaleDisplaysGrowAwayFromTheOriginAndPushTheirNeighbours) {
  struct Case {
    const char* name;
    std::vector<HVDisplaySource> displays;
    std::vector<std::string> physical;
    std::string physicalBounds, logicalBounds;
  };
  // In the first case the left display doubles to 2880 wide and pushes its neighbour from 1440 to
  // 2880, so the bounds are 2880 + 1920 = 4800 wide and 1800 high. Its growth in height then moves
  // nothing, because the two rectangles only touch.
  const Case cases[] = {
      {"retina left of a plain display",
       {display(1, {{0, 0}, {1440, 900}}, 2.0), display(2, {{1440, 0}, {1920, 1080}}, 1.0)},
       {"0,0 2880x1800", "2880,0 1920x1080"},
       "0,0 4800x1800",
       "0,0 3360x1080"},
      {"retina left of the origin",
       {display(1, {{0, 0}, {1920, 1080}}, 1.0), display(2, {{-1440, 0}, {1440, 900}}, 2.0)},
       {"0,0 1920x1080", "-2880,0 2880x1800"},
       "-2880,0 4800x1800",
       "-1440,0 3360x1080"},
      {"retina across the origin",
       {display(1, {{-100, 0}, {400, 300}}, 2.0)},
       {"-200,0 800x600"},
       "-200,0 800x600",
       "-100,0 400x300"},
      {"other scales keep their rectangle",
       {display(1, {{0, 0}, {1000, 800}}, 1.5), display(2, {{1000, 0}, {500, 400}}, 3.0)},
       {"0,0 1000x800", "1000,0 500x400"},
       "0,0 1500x800",
       "0,0 1500x800"},
      {"a push travels on through a chain of displays",
       {display(1, {{0, 0}, {100, 100}}, 2.0), display(2, {{100, 0}, {100, 100}}, 1.0),
        display(3, {{200, 0}, {100, 100}}, 1.0)},
       {"0,0 200x200", "200,0 100x100", "300,0 100x100"},
       "0,0 400x200",
       "0,0 300x100"},
      {"bounds always hold the origin",
       {display(1, {{500, 500}, {100, 100}}, 1.0)},
       {"500,500 100x100"},
       "0,0 600x600",
       "0,0 600x600"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZSmartPtr<HVDisplayConfigMac> config = build(c.displays);
    // Stops the case on a wrong count, since the loop below indexes the displays by the expected
    // list.
    ASSERT_EQ(config->displays()->count(), c.physical.size());
    for (size_t i = 0; i < c.physical.size(); ++i) {
      auto* info = zCast<HVDisplayInfo>(config->displays()->objectAtIndexUnretained(i));
      EXPECT_EQ(text(info->physicalRect()), c.physical[i]) << i;
      // The arrangement must leave the logical rectangle equal to the source bounds, even for a
      // display that was enlarged or pushed.
      EXPECT_EQ(text(info->logicalRect()), text(c.displays[i].bounds)) << i;
      EXPECT_EQ(text(config->displayRect(info->displayId())), c.physical[i]);
    }
    EXPECT_EQ(text(config->physicalBounds()), c.physicalBounds);
    EXPECT_EQ(text(config->logicalBounds()), c.logicalBounds);
  }
}

TEST(HVDisplayConfigTest, PointConversions) {
  ZSmartPtr<HVDisplayConfigMac> config =
      build({display(1, {{0, 0}, {1440, 900}}, 2.0), display(2, {{1440, 0}, {1920, 1080}}, 1.0)});
  struct Case {
    int64_t x, y;
    int32_t result;
    int64_t lx, ly;
  };
  // The second display starts at 2880 physically and at 1440 logically, so x = 3000 is 120 into
  // it. The point 2879,1799 is the last one inside the first display, and 4800 is just past the
  // right edge, which does not belong to the display.
  const Case physical[] = {
      {3000, 100, 0, 1440 + 120, 100},  // the plain display
      {3, 5, 0, 1, 2},                  // halved on the retina display, remainder dropped
      {2879, 1799, 0, 1439, 899},
      {4800, 0, -1, 7, 7},  // right of everything: out unchanged
      {-1, 0, -1, 7, 7},
  };
  for (const Case& c : physical) {
    // The 7,7 start value shows up again in the failing rows, which proves that out was not
    // written.
    ZIntPoint out{7, 7};
    EXPECT_EQ(config->physicalToLogical(c.x, c.y, out), c.result) << c.x << "," << c.y;
    EXPECT_EQ(out.x, c.lx);
    EXPECT_EQ(out.y, c.ly);
  }
  ZPoint p{7, 7};
  // Unlike the integer conversion above, this one keeps the halves: 3,5 becomes 1.5,2.5.
  EXPECT_EQ(config->scaleToLogical(1, 3, 5, p), 0);
  EXPECT_DOUBLE_EQ(p.x, 1.5);
  EXPECT_DOUBLE_EQ(p.y, 2.5);
  EXPECT_EQ(config->scaleToLogical(2, 3, 5, p), 0);
  EXPECT_DOUBLE_EQ(p.x, 3);
  // Only the logical origin is added: 1440 + 10 = 1450, with y unchanged as that origin is 0.
  EXPECT_EQ(config->displayToGlobal(2, 10, 20, p), 0);
  EXPECT_DOUBLE_EQ(p.x, 1450);
  EXPECT_DOUBLE_EQ(p.y, 20);
  // Set back to 7 so that the two failing calls can be seen to leave the point alone.
  p = ZPoint{7, 7};
  EXPECT_EQ(config->scaleToLogical(9, 3, 5, p), -1);
  EXPECT_EQ(config->displayToGlobal(9, 3, 5, p), -1);
  EXPECT_DOUBLE_EQ(p.x, 7);
  EXPECT_EQ(text(config->displayRect(9)), "0,0 0x0");
  EXPECT_EQ(config->displayById(9), nullptr);
  EXPECT_EQ(config->modeById(2, 102)->logicalWidth(), 1920);
  // Mode 101 exists, but on display 1; the lookup does not go beyond the display asked for.
  EXPECT_EQ(config->modeById(2, 101), nullptr);
}

TEST(HVDisplayConfigTest, TheModeListKeepsTheBestRateOfEachSizeAndTheCurrentMode) {
  struct Case {
    const char* name;
    uint32_t current;
    std::vector<uint32_t> kept;
    bool logsMissingCurrent;
  };
  // 1 and 2: 1920x1080 at 60 and 59.94 Hz; 3: interlaced; 4: another size;
  // 5: the same size at another depth-free scale; 6: an equal duplicate of 4.
  const auto offered = [] {
    // Mode 5 is 960x540 at scale 2, so its physical size equals that of mode 1. Its logical size
    // differs, which is why it stays at only 30 Hz. The two modes numbered 4 have equal rates, so
    // neither removes the other.
    return std::vector<ZSmartPtr<HVDisplayMode>>{
        mode(1, 1920, 1080, 1, 60),         mode(2, 1920, 1080, 1, 59.94),
        mode(3, 1920, 1080, 1, 60, true),   mode(4, 1280, 720, 1, 50),
        mode(5, 960, 540, 2, 30),           mode(4, 1280, 720, 1, 50)};
  };
  // With mode 1 current, mode 2 goes for its lower rate and mode 3 for being interlaced. Each of
  // them stays when it is current itself. Mode 9 comes last because build appends a missing
  // current mode.
  const Case cases[] = {
      {"60 Hz current", 1, {1, 4, 5, 4}, false},
      {"59.94 Hz current stays", 2, {1, 2, 4, 5, 4}, false},
      {"interlaced current stays", 3, {1, 3, 4, 5, 4}, false},
      {"a current mode not offered is added", 9, {1, 4, 5, 4, 9}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HVDisplaySource s;
    s.displayId = 1;
    s.bounds = {{0, 0}, {1920, 1080}};
    s.offered = offered();
    // Identifiers 1 to 3 sit at index identifier - 1. Mode 9 is made separately and is not in the
    // offered list.
    s.current = c.current == 9 ? mode(9, 800, 600) : s.offered[c.current - 1];
    // Must exist before build runs, as the message is logged during that call.
    ZLogCapture capture;
    ZSmartPtr<HVDisplayConfigMac> config = build({s});
    auto* info = zCast<HVDisplayInfo>(config->displays()->objectAtIndexUnretained(0));
    std::vector<uint32_t> kept;
    for (uint64_t i = 0; i < info->modes()->count(); ++i)
      kept.push_back(zCast<HVDisplayMode>(info->modes()->objectAtIndexUnretained(i))->modeId());
    EXPECT_EQ(kept, c.kept);
    EXPECT_EQ(info->currentMode()->modeId(), c.current);
    EXPECT_EQ(capture.contains("display mode list does not have current mode."),
              c.logsMissingCurrent);
  }
}

TEST(HVDisplayConfigTest, ModeEqualityAndDescriptions) {
  ZSmartPtr<HVDisplayMode> a = mode(0x2a, 1440, 900, 2.0);
  EXPECT_TRUE(a->isEqual(mode(0x2a, 1440, 900, 2.0)));
  // A scale that is off by 5e-8 still counts as equal, while 5e-7 does not, so the tolerance lies
  // between the two.
  EXPECT_TRUE(a->isEqual(ZSmartPtr<HVDisplayMode>(
      new HVDisplayMode(0x2a, 2880, 1800, 1440, 900, 60, 0, 2.0 + 5e-8, false))));
  EXPECT_FALSE(a->isEqual(ZSmartPtr<HVDisplayMode>(
      new HVDisplayMode(0x2a, 2880, 1800, 1440, 900, 60, 0, 2.0 + 5e-7, false))));
  EXPECT_FALSE(a->isEqual(mode(0x2b, 1440, 900, 2.0)));
  // matches() accepts modes that differ only in their identifier, where isEqual() does not.
  EXPECT_TRUE(a->matches(*mode(0x2b, 1440, 900, 2.0)));
  EXPECT_FALSE(a->isEqual(mode(0x2a, 1440, 900, 2.0, 60, true)));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  ZSmartPtr<HVDisplayMode> n = mode(1, 10, 10, 1, nan);
  // NaN is unequal to itself, so a mode with such a rate is not even equal to the same object.
  EXPECT_FALSE(n->isEqual(n));
  EXPECT_FALSE(a->isEqual(nullptr));
  EXPECT_EQ(text(a),
            "{2a: logical 1440x900, physical 2880x1800, 60.00 Hz, 0 bpp, scale 2.0000 i 0}\n");

  // Identifiers print in hexadecimal: display 0x10 is 16, its mode is 100 + 16 = 116, and that
  // appears as 74.
  ZSmartPtr<HVDisplayConfigMac> config = build({display(0x10, {{0, 0}, {100, 50}}, 1.0)});
  EXPECT_EQ(text(config),
            "<HVDisplayConfig mainDisplay: 10, physical: 0:0 100x50, logical: 0:0 100x50\n"
            "<ZDisplayInfo 10: cm 74 phys 0x0:100x50 log 0x0:100x50\n"
            "{74: logical 100x50, physical 100x50, 60.00 Hz, 0 bpp, scale 1.0000 i 0}\n>>");
  EXPECT_TRUE(config->isEqual(config));
  // A second build from the same values is not equal. Rectangles and main display agree, so the
  // difference comes from comparing the display arrays.
  EXPECT_FALSE(config->isEqual(build({display(0x10, {{0, 0}, {100, 50}}, 1.0)})));
  EXPECT_FALSE(config->isEqual(a));
}

}  // namespace
