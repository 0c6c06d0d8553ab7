// The dirty rectangles of the updatable tiled sprites over the recording
// state manager: which tiles an update touches and what each receives.
#include "gl/scene/objects/ZGLUpdatableTiledSprite.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include "gl/scene/imaging/ZBitmap.h"
#include "support/gl/SceneTestSupport.h"

namespace {

using wztest::GLSceneTest;

// Runs the same cases on both sprite classes through templates, which works because their setters
// and accessors share names.
class ZGLUpdatableTiledSpriteTest : public GLSceneTest {
 protected:
  static ZSmartPtr<ZBitmap> bitmapOf(int64_t width, int64_t height) {
    ZSmartPtr<ZBitmapGeneric> b;
    ZBitmapGeneric::create(b, kZBitmapFormatBGRA32);
    EXPECT_EQ(b->setSize(width, height), kZResultOK);
    return ZSmartPtr<ZBitmap>(b.get());
  }
  // Both variants over a 64 × 48 bitmap in 16 × 16 tiles (4 × 3), the grid
  // built by a first update.
  template <typename Sprite>
  static ZSmartPtr<Sprite> makeSprite(ZGLRenderManager* manager, ZBitmap* bitmap) {
    ZSmartPtr<Sprite> sprite;
    Sprite::create(sprite, manager);
    sprite->setFrame(ZRect{{0, 0}, {64, 48}});
    sprite->setTileSize(ZIntSize{16, 16});
    // ZGLTiledSprite2 takes its source from the bitmap, while this variant needs the size set
    // before it has a grid to build.
    if constexpr (std::is_same_v<Sprite, ZGLUpdatableTiledSprite>)
      sprite->setSourceSize(ZIntSize{64, 48});
    sprite->setBitmap(bitmap);
    return sprite;
  }

  template <typename Sprite>
  void runDirtyCases() {
    // The corner case keeps 64 - 56 = 8 columns and 48 - 40 = 8 rows, at (8, 8) inside the last
    // tile. The union case runs from (1, 1) to (44, 34), which touches columns 0 to 2 and rows 0
    // to 2, so 9 tiles, though the rectangles themselves lie in fewer.
    const struct {
      const char* name;
      std::vector<ZIntRect> rects;
      size_t tiles;
      const char* firstRegion;  // the first tile's part, when one
    } cases[] = {
        {"beyond the corner: cut", {ZIntRect{{56, 40}, {100, 100}}}, 1, "(true,8,8,8x8,"},
        {"wholly to the right", {ZIntRect{{70, 0}, {10, 10}}}, 0, nullptr},
        {"wholly below", {ZIntRect{{0, 48}, {10, 10}}}, 0, nullptr},
        {"before the origin: cut", {ZIntRect{{-10, -10}, {20, 20}}}, 1, "(true,0,0,10x10,"},
        {"two: their union", {ZIntRect{{1, 1}, {2, 2}}, ZIntRect{{40, 30}, {4, 4}}}, 9, nullptr},
        {"none", {}, 0, nullptr},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      ZSmartPtr<Sprite> sprite = makeSprite<Sprite>(manager.get(), bitmapOf(64, 48).get());
      // This first update builds the grid and uploads whole tiles; its calls are dropped below so
      // that only the dirty update is counted.
      sprite->requestTileUpdate();
      frame();
      ASSERT_EQ(sprite->tileColumns(), 4);
      ASSERT_EQ(sprite->tileRows(), 3);
      recorder->clearCalls();
      for (const ZIntRect& r : c.rects) sprite->addDirtyRect(r);
      sprite->requestTileUpdate();
      frame();
      const std::vector<std::string> calls = uploads();
      EXPECT_EQ(calls.size(), c.tiles);
      // A full upload here would mean that the grid was rebuilt instead of patched.
      for (const std::string& call : calls)
        EXPECT_NE(call.find(".updateRegion("), std::string::npos) << call;
      if (c.firstRegion && !calls.empty())
        EXPECT_NE(calls[0].find(c.firstRegion), std::string::npos) << calls[0];
      // Holds also for regions outside the bitmap: they upload nothing but are still used up.
      EXPECT_FALSE(sprite->dirtyRegionNow().dirty);
    }
  }

  // The texture calls of the last frame that wrote pixels.
  std::vector<std::string> uploads() const {
    std::vector<std::string> out;
    for (const std::string& call : recorder->calls())
      if (call.find(".updateRegion(") != std::string::npos ||
          call.find(".uploadPixels(") != std::string::npos)
        out.push_back(call);
    return out;
  }
};

TEST_F(ZGLUpdatableTiledSpriteTest, DirtyRectanglesUploadTheTilesTheyTouch) {
  runDirtyCases<ZGLUpdatableTiledSprite>();
  runDirtyCases<ZGLUpdatableTiledSprite2>();
}

TEST_F(ZGLUpdatableTiledSpriteTest, AnUpdateBuildsAPendingGridWithoutADirtyRectangle) {
  // Not in a tree: only the update uploads.
  ZSmartPtr<ZGLUpdatableTiledSprite> sprite =
      makeSprite<ZGLUpdatableTiledSprite>(manager.get(), bitmapOf(64, 48).get());
  frame();
  EXPECT_TRUE(sprite->tilesDirty());
  EXPECT_TRUE(uploads().empty());
  sprite->requestTileUpdate();
  frame();
  EXPECT_FALSE(sprite->tilesDirty());
  // All 4 x 3 tiles are sent, although no rectangle was added.
  EXPECT_EQ(uploads().size(), 12u);

  ZSmartPtr<ZGLUpdatableTiledSprite2> other =
      makeSprite<ZGLUpdatableTiledSprite2>(manager.get(), bitmapOf(64, 48).get());
  frame();
  // The direct call needs no request or further frame, and answers true because the pending grid
  // was built.
  EXPECT_TRUE(other->uploadDirtyRegion());
  EXPECT_FALSE(other->tilesDirty());
}

}  // namespace
