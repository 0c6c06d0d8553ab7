// The tile grid of the tiled sprites over the recording state manager: how a
// bitmap is cut into tiles, which rectangles they read, and the sizes and
// rectangles that must not divide by zero or read outside the pixels.
#include "gl/scene/objects/ZGLTiledSprite.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "gl/scene/ZGLZIntSizeValue.h"
#include "gl/scene/gpu/ZGLTexture.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "gl/scene/objects/ZGLUpdatableTiledSprite.h"
#include "support/gl/SceneTestSupport.h"

namespace {

using wztest::GLSceneTest;

// The size is checked here, so a refused size shows up as a failure of its own and not as a wrong
// grid later. The generic bitmap is handed back through its base class, with a new reference taken
// before b gives up its own.
ZSmartPtr<ZBitmap> bitmapOf(int64_t width, int64_t height) {
  ZSmartPtr<ZBitmapGeneric> b;
  ZBitmapGeneric::create(b, kZBitmapFormatBGRA32);
  EXPECT_EQ(b->setSize(width, height), kZResultOK);
  return ZSmartPtr<ZBitmap>(b.get());
}

// Origin and size both have to match, so two empty rectangles at different places count as
// different; a result cut to nothing therefore has to be all zero.
bool sameRect(const ZIntRect& a, const ZIntRect& b) {
  return a.origin.x == b.origin.x && a.origin.y == b.origin.y && a.size.width == b.size.width &&
         a.size.height == b.size.height;
}

// Gives failure messages x, y, width and height in the order the case tables list them.
std::string text(const ZIntRect& r) {
  return "(" + std::to_string(r.origin.x) + ", " + std::to_string(r.origin.y) + ", " +
         std::to_string(r.size.width) + ", " + std::to_string(r.size.height) + ")";
}

// The setters go through the render manager, so spriteOver runs a frame to have the tile size and
// the bitmap applied before a test looks at them. The sprite is put in no tree, so the tests build
// the grid themselves with rebuildTiles or updateTiles.
class ZGLTiledSpriteTest : public GLSceneTest {
 protected:
  // A tile of 0 keeps the default tile size.
  ZSmartPtr<ZGLTiledSprite2> spriteOver(ZBitmap* bitmap, int64_t tile) {
    ZSmartPtr<ZGLTiledSprite2> sprite;
    ZGLTiledSprite2::create(sprite, manager.get());
    if (tile > 0) sprite->setTileSize(ZIntSize{tile, tile});
    sprite->setBitmap(bitmap);
    frame();
    return sprite;
  }
};

// Columns and rows are the source size divided by the tile size, rounded up: 600 / 256 gives 3 and
// 300 / 256 gives 2. Indices start at the bottom row while bitmap y starts at the top, so tile 0
// of that case begins at y 256 with 300 - 256 = 44 rows left, and tile 5 begins at x 512 with 88
// columns left.
TEST_F(ZGLTiledSpriteTest, CutsTheBitmapIntoTilesFromTheBottomRow) {
  struct Case {
    int64_t width, height, tile;
    int32_t columns, rows;
    // Tile 0 (bottom left) and the last tile (top right).
    ZIntRect first, last;
  };
  const Case cases[] = {
      // The bottom row is the short one and reads the bitmap's lowest rows.
      {600, 300, 256, 3, 2, {{0, 256}, {256, 44}}, {{512, 0}, {88, 256}}},
      {512, 256, 256, 2, 1, {{0, 0}, {256, 256}}, {{256, 0}, {256, 256}}},
      {1, 1, 256, 1, 1, {{0, 0}, {1, 1}}, {{0, 0}, {1, 1}}},
      {257, 1, 256, 2, 1, {{0, 0}, {256, 1}}, {{256, 0}, {1, 1}}},
      {5, 7, 1, 5, 7, {{0, 6}, {1, 1}}, {{4, 0}, {1, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    ZSmartPtr<ZGLTiledSprite2> sprite = spriteOver(bitmapOf(c.width, c.height).get(), c.tile);
    sprite->rebuildTiles();
    EXPECT_EQ(sprite->tileColumns(), c.columns);
    EXPECT_EQ(sprite->tileRows(), c.rows);
    const uint64_t count = static_cast<uint64_t>(c.columns * c.rows);
    EXPECT_TRUE(sameRect(sprite->tileBitmapRect(0), c.first)) << text(sprite->tileBitmapRect(0));
    EXPECT_TRUE(sameRect(sprite->tileBitmapRect(count - 1), c.last))
        << text(sprite->tileBitmapRect(count - 1));
    ASSERT_NE(sprite->tileTexture(count - 1), nullptr);
    // The count is one past the last index, where the lookup has to answer null.
    EXPECT_EQ(sprite->tileTexture(count), nullptr);
    EXPECT_TRUE(sprite->tileTexture(count - 1)->hasImage());
    EXPECT_FALSE(sprite->tilesDirty());
  }
}

TEST_F(ZGLTiledSpriteTest, ReusesTexturesAcrossRebuilds) {
  ZSmartPtr<ZGLTiledSprite2> sprite = spriteOver(bitmapOf(600, 300).get(), 256);
  sprite->rebuildTiles();
  // The extra reference keeps the old texture alive. If it were freed, a new one could land at the
  // same address and the comparison below would pass by chance.
  ZSmartPtr<ZGLTexture> first(sprite->tileTexture(0));
  // Half the width leaves 300 / 256, rounded up, so 2 columns, and a smaller grid must still keep
  // the texture of tile 0.
  sprite->setSourceRectNow(ZIntRect{{0, 0}, {300, 300}});
  sprite->rebuildTiles();
  EXPECT_EQ(sprite->tileColumns(), 2);
  EXPECT_EQ(sprite->tileTexture(0), first.get());
}

TEST_F(ZGLTiledSpriteTest, TileSizesOfZeroOrLessAreIgnored) {
  ZSmartPtr<ZGLTiledSprite2> sprite = spriteOver(bitmapOf(600, 300).get(), 256);
  // One bad side refuses the whole size: had {0, 16} changed the height alone, 300 rows would need
  // 19 tile rows instead of 2.
  for (const ZIntSize size : {ZIntSize{0, 0}, ZIntSize{0, 16}, ZIntSize{-16, 16}}) {
    sprite->setTileSize(size);
    frame();
    sprite->rebuildTiles();
    // Without the check the grid divides by a zero (or negative) tile size.
    EXPECT_EQ(sprite->tileSizeNow().width, 256);
    EXPECT_EQ(sprite->tileColumns(), 3);
    EXPECT_EQ(sprite->tileRows(), 2);
  }
}

// Every tile texture within the GL's limit, whatever the tile size asked.
void expectTexturesWithin(const ZGLTiledSpriteBase& sprite, int64_t limit) {
  const uint64_t count = static_cast<uint64_t>(sprite.tileColumns() * sprite.tileRows());
  // An empty grid would let the loop below pass without looking at a single texture.
  ASSERT_GT(count, 0u);
  for (uint64_t i = 0; i < count; ++i) {
    const ZGLTexture* texture = sprite.tileTexture(i);
    ASSERT_NE(texture, nullptr);
    EXPECT_TRUE(texture->hasImage());
    EXPECT_LE(texture->size().width, limit) << "tile " << i;
    EXPECT_LE(texture->size().height, limit) << "tile " << i;
  }
}

TEST_F(ZGLTiledSpriteTest, TilesStayWithinTheTextureLimit) {
  // A limit of 100 makes small bitmaps need several tiles: 250 x 120 becomes 3 x 2, with 50
  // columns left for the last tile.
  recorder->setResult("maxTextureSize", 100);
  struct Case {
    int64_t width, height, tile;
    int32_t columns, rows;
    // The last tile (top right).
    ZIntRect last;
  };
  const Case cases[] = {
      // The default tile size, cut to the limit.
      {250, 120, 0, 3, 2, {{200, 0}, {50, 100}}},
      {100, 100, 0, 1, 1, {{0, 0}, {100, 100}}},
      {250, 120, 1000, 3, 2, {{200, 0}, {50, 100}}},
      // Smaller tiles are kept.
      {250, 120, 64, 4, 2, {{192, 0}, {58, 64}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " tile " +
                 std::to_string(c.tile));
    ZSmartPtr<ZGLTiledSprite2> sprite = spriteOver(bitmapOf(c.width, c.height).get(), c.tile);
    sprite->rebuildTiles();
    EXPECT_EQ(sprite->tileColumns(), c.columns);
    EXPECT_EQ(sprite->tileRows(), c.rows);
    const uint64_t count = static_cast<uint64_t>(c.columns * c.rows);
    EXPECT_TRUE(sameRect(sprite->tileBitmapRect(count - 1), c.last))
        << text(sprite->tileBitmapRect(count - 1));
    expectTexturesWithin(*sprite, 100);
    // The size asked stays what the property reads.
    if (c.tile > 0) EXPECT_EQ(sprite->tileSize().width, c.tile);
  }
}

TEST_F(ZGLTiledSpriteTest, PixelScaledTilesStayWithinTheTextureLimit) {
  recorder->setResult("maxTextureSize", 100);
  ZSmartPtr<ZGLTiledSprite> sprite;
  ZGLTiledSprite::create(sprite, manager.get());
  // The frame has the bitmap's size because canRebuild waits until the two match at the content
  // scale.
  sprite->setFrame(ZRect{{0, 0}, {600, 300}});
  // In tile units: 300 x 150 at two pixels per unit covers the 600 x 300 bitmap.
  sprite->setSourceSize(ZIntSize{300, 150});
  sprite->setPixelScale(2.0);
  sprite->setBitmap(bitmapOf(600, 300).get());
  frame();
  sprite->rebuildTiles();
  // 50 units of two pixels each.
  EXPECT_EQ(sprite->gridTileSizeNow().width, 50);
  // 300 / 50 gives 6 columns and 150 / 50 gives 3 rows, so index 17 is the top right tile. It
  // starts at unit 250, which is pixel 500.
  EXPECT_EQ(sprite->tileColumns(), 6);
  EXPECT_EQ(sprite->tileRows(), 3);
  EXPECT_TRUE(sameRect(sprite->tileBitmapRect(17), ZIntRect{{500, 0}, {100, 100}}))
      << text(sprite->tileBitmapRect(17));
  expectTexturesWithin(*sprite, 100);
}

TEST_F(ZGLTiledSpriteTest, TileRectanglesStayInsideTheBitmap) {
  ZSmartPtr<ZBitmap> bitmap = bitmapOf(100, 50);
  ZSmartPtr<ZGLTiledSprite2> sprite = spriteOver(bitmap.get(), 64);
  struct Case {
    ZIntRect source;
    int64_t x, y;
    ZIntRect expected;
  };
  // Adding an origin and a size near this value would overflow, which is undefined for signed
  // integers, so the cut has to avoid the plain sum.
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  // In the first case the 64 wide tile spans x from -10 to 54, and the 50 high source spans y from
  // -20 to 30, which leaves 54 x 30 at the origin. A tile with no pixel inside the bitmap gives
  // the all zero rectangle.
  const Case cases[] = {
      // A negative origin would read before the first pixel.
      {{{-10, -20}, {100, 50}}, 0, 0, {{0, 0}, {54, 30}}},
      {{{-200, 0}, {100, 50}}, 0, 0, {}},
      // Past the right and bottom edges.
      {{{90, 40}, {64, 64}}, 0, 0, {{90, 40}, {10, 10}}},
      {{{0, 0}, {kMax, kMax}}, 64, 0, {{64, 0}, {36, 50}}},
      {{{kMax - 1, 0}, {10, 10}}, 0, 0, {}},
  };
  for (const Case& c : cases) {
    // The grid is not rebuilt between cases: tileRect has to answer for the rectangle just set.
    sprite->setSourceRectNow(c.source);
    const ZIntRect r = sprite->tileRect(c.x, c.y);
    EXPECT_TRUE(sameRect(r, c.expected)) << text(c.source) << " gave " << text(r);
  }
  // The rectangle runs from -5 to 5 on both axes, of which 0 to 4 lies in the bitmap.
  EXPECT_TRUE(sameRect(ZGLTiledSpriteBase::clipToBitmap(ZIntRect{{-5, -5}, {10, 10}}, {4, 4}),
                       ZIntRect{{0, 0}, {4, 4}}));
}

TEST_F(ZGLTiledSpriteTest, RefusesMoreTilesThanTheLimit) {
  // Tiles of one pixel would make 200 x 200 = 40000 of them, above kMaxTiles (16384), so no grid
  // is made and the counts keep their initial 0.
  ZSmartPtr<ZGLTiledSprite2> sprite = spriteOver(bitmapOf(200, 200).get(), 1);
  sprite->rebuildTiles();
  EXPECT_EQ(sprite->tileColumns(), 0);
  EXPECT_EQ(sprite->tileTexture(0), nullptr);
  // A refusal does not stick: a source of 8 x 4 needs 32 tiles and is built by the next call.
  sprite->setSourceRectNow(ZIntRect{{0, 0}, {8, 4}});
  sprite->rebuildTiles();
  EXPECT_EQ(sprite->tileColumns() * sprite->tileRows(), 32);
}

TEST_F(ZGLTiledSpriteTest, SourceRectangleMarksTheGridOnlyWhenItChanges) {
  ZSmartPtr<ZGLTiledSprite2> sprite = spriteOver(bitmapOf(64, 64).get(), 16);
  sprite->rebuildTiles();
  // Applying the bitmap already made all of it the source, so this rectangle equals the current
  // one and must not cost a rebuild.
  sprite->setSourceRect(ZIntRect{{0, 0}, {64, 64}});
  frame();
  EXPECT_FALSE(sprite->tilesDirty());
  sprite->setBitmap(nullptr);
  frame();
  EXPECT_TRUE(sameRect(sprite->sourceRectNow(), ZIntRect{}));
}

TEST_F(ZGLTiledSpriteTest, PixelScaleAloneKeepsTheGrid) {
  ZSmartPtr<ZGLTiledSprite> sprite;
  ZGLTiledSprite::create(sprite, manager.get());
  sprite->setTileSize(ZIntSize{256, 256});
  sprite->setFrame(ZRect{{0, 0}, {600, 300}});
  sprite->setSourceSize(ZIntSize{600, 300});
  sprite->setBitmap(bitmapOf(600, 300).get());
  frame();
  // An empty region has nothing to upload; the call builds the grid that the new bitmap and sizes
  // made due.
  sprite->updateTiles(ZIntRect{});
  EXPECT_EQ(sprite->tileColumns(), 3);
  EXPECT_FALSE(sprite->tilesDirty());
  sprite->setPixelScale(2.0);
  frame();
  EXPECT_FALSE(sprite->tilesDirty());
  // A bitmap wider than the frame at the content scale waits for the frame.
  sprite->setBitmap(bitmapOf(1200, 300).get());
  frame();
  // 1200 pixels do not match the 600 wide frame, so the rebuild is put off, nothing is uploaded
  // and the mark stays set for a later attempt.
  EXPECT_FALSE(sprite->updateTiles(ZIntRect{}));
  EXPECT_TRUE(sprite->tilesDirty());
}

TEST_F(ZGLTiledSpriteTest, DirtyRegionsUniteUntilTheUpdate) {
  ZSmartPtr<ZGLUpdatableTiledSprite2> sprite;
  ZGLUpdatableTiledSprite2::create(sprite, manager.get());
  sprite->setTileSize(ZIntSize{16, 16});
  sprite->setBitmap(bitmapOf(64, 64).get());
  frame();
  // Building first unsets the mark and the region. With the grid still due, the update below would
  // rebuild it instead of sending regions.
  sprite->rebuildTiles();
  sprite->addDirtyRect(ZIntRect{{1, 1}, {2, 2}});
  sprite->addDirtyRect(ZIntRect{{20, 30}, {4, 4}});
  frame();
  // The union runs from 1 to 20 + 4 = 24 across and from 1 to 30 + 4 = 34 down, hence 23 x 33.
  EXPECT_TRUE(sameRect(sprite->dirtyRegionNow().rect, ZIntRect{{1, 1}, {23, 33}}));
  // Drops the calls recorded while the grid was built, so that only the update is counted.
  recorder->clearCalls();
  sprite->requestTileUpdate();
  frame();
  EXPECT_FALSE(sprite->dirtyRegionNow().dirty);
  // Rows 0 to 2 and columns 0 and 1 of the top: six tiles, each its part.
  size_t regions = 0;
  for (const std::string& call : recorder->calls())
    regions += call.find(".updateRegion(") != std::string::npos;
  EXPECT_EQ(regions, 6u);
}

}  // namespace
