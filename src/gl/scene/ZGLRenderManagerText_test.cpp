/*
 * Covers picking identifiers, scaled fonts and text measuring. The picking tests follow an
 * identifier from allocation through its colour and pixel back to the object, and watch the free
 * ranges as identifiers leave and return. The font tests compare scaled sizes, while the measuring
 * test takes its expected values from a bitmap of its own, so it does not depend on exact font
 * metrics. Tests of static functions run without the scene fixture.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "foundation/ZString.h"
#include "gl/scene/ZGLRenderManager.h"
#include "gl/scene/imaging/MBitmapDrawing.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "gl/scene/imaging/ZFont.h"
#include "support/gl/SceneTestSupport.h"

namespace {

using wztest::GLSceneTest;
using wztest::RecordingNode;
using Range = ZGLRenderManager::PickingIdRange;

class ZGLRenderManagerTextTest : public GLSceneTest {};

ZSmartPtr<ZString> str(const char* text) {
  ZSmartPtr<ZString> s;
  ZString::stringWithUTF8String(s, text);
  return s;
}

// Imitates storing the colour in an 8-bit pixel. Rounding matters: a product that lands just below
// a whole number would lose one if it were cut off.
void pixelFor(uint32_t id, uint8_t pixel[4]) {
  float rgba[4];
  ZGLRenderManager::pickingColorForId(id, rgba);
  for (int i = 0; i < 4; ++i) pixel[i] = static_cast<uint8_t>(std::lround(rgba[i] * 255));
}

TEST_F(ZGLRenderManagerTextTest, IdentifiersComeFromTheTopAndNameTheirObject) {
  auto node = RecordingNode::make(manager);
  std::vector<uint32_t> ids;
  manager->allocatePickingIds(node, 3, ids);
  EXPECT_EQ(ids, (std::vector<uint32_t>{0xFFFFFC, 0xFFFFFD, 0xFFFFFE}));
  // A range is a start and a count. The full pool is 1 with 0xFFFFFE entries; taking three from
  // the top leaves the start alone and lowers the count to 0xFFFFFB.
  EXPECT_EQ(manager->freePickingIdRanges(), (std::vector<Range>{{1, 0xFFFFFB}}));
  frame();
  uint8_t pixel[4];
  pixelFor(0xFFFFFD, pixel);
  uint32_t id = 0;
  EXPECT_EQ(manager->objectForPixel(pixel, &id), node.get());
  EXPECT_EQ(id, 0xFFFFFDu);

  manager->releasePickingIds(ids);
  // The returned run touches the end of the free range, so both must merge into the single range
  // the pool began with.
  EXPECT_EQ(manager->freePickingIdRanges(), (std::vector<Range>{{1, 0xFFFFFE}}));
  frame();
  EXPECT_EQ(manager->objectForPixel(pixel, &id), nullptr);
}

// An exhausted allocation hands out 0; giving those back must not put 0
// among the free identifiers, where the next allocation would find it.
TEST_F(ZGLRenderManagerTextTest, ReleasingZeroLeavesTheRangesAlone) {
  manager->releasePickingIds({0, 0, 0});
  EXPECT_EQ(manager->freePickingIdRanges(), (std::vector<Range>{{1, 0xFFFFFE}}));
  auto node = RecordingNode::make(manager);
  std::vector<uint32_t> ids;
  manager->allocatePickingIds(node, 2, ids);
  // Zeros mixed in with real identifiers are skipped, while the two real ones still go back and
  // restore the full range.
  manager->releasePickingIds({0, ids[0], 0, ids[1]});
  EXPECT_EQ(manager->freePickingIdRanges(), (std::vector<Range>{{1, 0xFFFFFE}}));
}

TEST_F(ZGLRenderManagerTextTest, StoppedManagerKeepsItsRanges) {
  auto node = RecordingNode::make(manager);
  std::vector<uint32_t> ids;
  manager->allocatePickingIds(node, 4, ids);
  // A count of 0 returns before ids is touched, so the four identifiers from the first call
  // remain.
  manager->allocatePickingIds(node, 0, ids);
  EXPECT_EQ(ids.size(), 4u);
  manager->shutdown();
  // After shutdown the release returns early. The four identifiers stay out of the pool, leaving
  // 0xFFFFFE minus 4, which is 0xFFFFFA.
  manager->releasePickingIds(ids);
  EXPECT_EQ(manager->freePickingIdRanges(), (std::vector<Range>{{1, 0xFFFFFA}}));
}

TEST(ZGLRenderManagerPickingRunsTest, ReturnedRunsMergeWithTheirNeighbours) {
  struct Case {
    const char* name;
    std::vector<Range> ranges;
    std::vector<std::pair<uint64_t, uint64_t>> runs;
    std::vector<Range> expected;
  };
  // Every pair is a start and a count. In the first case 1 to 4 and 8 to 17 are free; 5 extends
  // the lower range, 7 the upper one, and 6 then joins them into 1 to 17. In the third, 7 to 9
  // meets 10 to 14 and becomes 7 with count 8.
  const Case cases[] = {
      {"fills the gap between two", {{1, 4}, {8, 10}}, {{5, 1}, {7, 1}, {6, 1}}, {{1, 17}}},
      {"before the first", {{10, 5}}, {{2, 3}}, {{2, 3}, {10, 5}}},
      {"joins the first at its start", {{10, 5}}, {{7, 3}}, {{7, 8}}},
      {"beyond every range", {{1, 2}}, {{9, 2}}, {{1, 2}, {9, 2}}},
      {"between two, touching neither", {{1, 2}, {20, 2}}, {{9, 2}}, {{1, 2}, {9, 2}, {20, 2}}},
      {"into no ranges", {}, {{4, 4}}, {{4, 4}}},
  };
  for (const Case& c : cases) {
    std::vector<Range> ranges = c.ranges;
    for (auto [start, count] : c.runs) ZGLRenderManager::returnPickingIdRun(ranges, start, count);
    EXPECT_EQ(ranges, c.expected) << c.name;
  }
}

TEST(ZGLRenderManagerPickingColorTest, ColoursDecodeBackToTheirIdentifiers) {
  float rgba[4];
  ZGLRenderManager::pickingColorForId(1, rgba);
  EXPECT_EQ(rgba[0], 1.0f / 255);
  EXPECT_EQ(rgba[1], 0.0f);
  EXPECT_EQ(rgba[2], 0.0f);
  EXPECT_EQ(rgba[3], 1.0f);
  ZGLRenderManager::pickingColorForId(65536, rgba);
  EXPECT_EQ(rgba[0], 0.0f);
  EXPECT_EQ(rgba[1], 0.0f);
  EXPECT_EQ(rgba[2], 1.0f / 255);
  uint8_t pixel[4];
  uint32_t wrong = 0;
  // Runs through the whole range the pool can hand out. Mismatches are counted and checked once,
  // which keeps millions of assertions out of the loop.
  for (uint32_t id = 1; id <= 0xFFFFFE; ++id) {
    pixelFor(id, pixel);
    wrong += ZGLRenderManager::pickingIdFromPixel(pixel) != id;
  }
  EXPECT_EQ(wrong, 0u);
  // The fourth byte is 0 here and must not affect the result. 0xFFFFFF lies just above the highest
  // identifier in the pool.
  const uint8_t opaqueWhite[4] = {0xFF, 0xFF, 0xFF, 0x00};
  EXPECT_EQ(ZGLRenderManager::pickingIdFromPixel(opaqueWhite), 0xFFFFFFu);
}

TEST(ZGLRenderManagerFontsTest, ScaledFontsAndTheirComparison) {
  ZSmartPtr<ZFont> font, scaled;
  ZFont::fontWithName(font, str("DejaVu Sans"), 12);
  ASSERT_TRUE(font);
  // The factors cancel out to exactly 1, so the very same font object must come back, not an equal
  // copy.
  ZGLRenderManager::scaledFont(scaled, font, 0.5f, 2.0f);
  EXPECT_EQ(scaled.get(), font.get());
  ZGLRenderManager::scaledFont(scaled, font, 2.0f, 1.0f);
  ASSERT_TRUE(scaled);
  EXPECT_EQ(scaled->pointSize(), 24);
  ZGLRenderManager::scaledFont(scaled, nullptr, 2.0f, 1.0f);
  EXPECT_FALSE(scaled);

  ZSmartPtr<ZFont> six, sixPointTwo, boldSix;
  ZFont::fontWithName(six, str("DejaVu Sans"), 6);
  ZFont::fontWithName(sixPointTwo, str("DejaVu Sans"), 6.2f);
  ZFont::fontWithName(boldSix, str("DejaVu Sans"), kZFontTraitBold, false, 6);
  // 6 times 2 equals 12. The next two fail for different reasons: 6.2 times 2 is 12.4, outside the
  // 0.1 tolerance, and the bold font has the right size but other traits.
  EXPECT_TRUE(ZGLRenderManager::isSameScaledFont(font, six, 2, 1));
  EXPECT_FALSE(ZGLRenderManager::isSameScaledFont(font, sixPointTwo, 2, 1));
  EXPECT_FALSE(ZGLRenderManager::isSameScaledFont(font, boldSix, 2, 1));
  EXPECT_TRUE(ZGLRenderManager::isSameScaledFont(nullptr, nullptr, 2, 1));
  EXPECT_FALSE(ZGLRenderManager::isSameScaledFont(font, nullptr, 1, 1));
}

TEST_F(ZGLRenderManagerTextTest, MeasuresOnItsOwnBitmapOrTheCallers) {
  ZSmartPtr<ZFont> font;
  ZFont::fontWithName(font, str("DejaVu Sans"), 20);
  ZSmartPtr<ZBitmap> own;
  ZBitmap::createPlatform(own, kZBitmapFormatBGRA32, nullptr);
  ASSERT_EQ(own->setSize(8, 8), kZResultOK);
  auto* drawing = zCast<MBitmapDrawing>(own.get());
  const auto text = str("Съешь же ещё этих мягких булок");
  // Uses the same limits as measureText, so the shared bitmap has to give the same size.
  const ZSize expected = drawing->textSize(text, font, 0, {1e6, 1e6});
  EXPECT_GT(expected.width, 200);
  const ZSize shared = manager->measureText(text, font);
  EXPECT_EQ(shared.width, expected.width);
  EXPECT_EQ(shared.height, expected.height);
  EXPECT_EQ(manager->measureText(text, font, own).width, expected.width);
  // The unwrapped text is wider than 200, so a limit of 150 forces it onto more lines: narrower,
  // but taller.
  const ZSize wrapped = manager->measureTextInSize(text, font, 2, nullptr, 150, 1e6);
  EXPECT_LE(wrapped.width, 150);
  EXPECT_GT(wrapped.height, expected.height);
  EXPECT_EQ(manager->textBounds(text, font).size.width, drawing->textBounds(text, font).size.width);
  std::vector<double> advances;
  manager->glyphAdvances(text, font, advances);
  // One advance for each of the 30 characters, spaces included, although the UTF-8 text has more
  // bytes than that.
  EXPECT_EQ(advances.size(), 30u);
  // A bitmap without a drawing interface measures nothing.
  ZSmartPtr<ZBitmapGeneric> plain;
  ZBitmapGeneric::create(plain, kZBitmapFormatBGRA32);
  ASSERT_TRUE(plain);
  EXPECT_EQ(manager->measureText(text, font, plain).width, 0);
}

}  // namespace

// fontconfig keeps its configuration and font cache for the life of the
// process and never frees them; that is not ours to report.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
