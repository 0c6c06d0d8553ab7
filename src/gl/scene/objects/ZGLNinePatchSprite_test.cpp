/*
 * Follows one nine-patch sprite in a render tree through its texture slots: created from an array
 * with a gap, given a new filter, then cleared with null. It inspects the slots rather than any
 * drawing, and each change is followed by frame() because the setters only take effect there.
 */
#include "gl/scene/objects/ZGLNinePatchSprite.h"

#include <gtest/gtest.h>

#include "foundation/ZNull.h"
#include "gl/scene/gpu/ZGLTexture.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "gl/scene/objects/ZGLRenderTree.h"
#include "support/gl/SceneTestSupport.h"

namespace {

using wztest::GLSceneTest;

class ZGLNinePatchSpriteTest : public GLSceneTest {
 protected:
  static ZSmartPtr<ZBitmap> bitmap(int64_t width, int64_t height) {
    ZSmartPtr<ZBitmapGeneric> b;
    ZBitmapGeneric::create(b, kZBitmapFormatRGBA32);
    EXPECT_EQ(b->setSize(width, height), kZResultOK);
    return ZSmartPtr<ZBitmap>(b.get());
  }
  // Nine bitmaps of 4 × 3 pixels with a ZNull for the centre.
  static ZSmartPtr<ZArray> withoutCentre() {
    // The gap is an explicit ZNull, so the array still has nine entries and the later pieces keep
    // their numbers.
    ZSmartPtr<ZMutableArray> list;
    ZMutableArray::create(list);
    ZSmartPtr<ZNull> none;
    ZNull::null(none);
    for (int i = 0; i < 9; ++i) {
      if (i == 4)
        list->addObject(none.get());
      else
        list->addObject(bitmap(4, 3).get());
    }
    return ZSmartPtr<ZArray>(list.get());
  }
};

TEST_F(ZGLNinePatchSpriteTest, TexturesPerPieceWithAGapForAMissingOne) {
  ZSmartPtr<ZGLRenderTree> tree;
  ZGLRenderTree::create(tree, manager.get());
  tree->setFrame(ZRect{{0, 0}, {100, 100}});
  manager->addRenderTree(tree.get());
  ZSmartPtr<ZGLNinePatchSprite> sprite;
  ZGLNinePatchSprite::create(sprite, manager.get());
  sprite->setFrame(ZRect{{10, 10}, {50, 40}});
  sprite->setPatchBitmaps(withoutCentre().get());
  sprite->setBitmap(bitmap(8, 8).get());  // not the sprite's picture: ignored
  tree->addChild(sprite.get());
  frame();

  ZMutableArray* textures = sprite->patchTextures();
  ASSERT_NE(textures, nullptr);
  ASSERT_EQ(textures->count(), 9u);
  for (uint64_t i = 0; i < 9; ++i) {
    auto* texture = zCast<ZGLTexture>(textures->objectAtIndexUnretained(i));
    if (i == 4) {
      EXPECT_EQ(texture, nullptr);
      // A failed texture cast alone would also fit an empty slot; this shows that the placeholder
      // itself is there.
      EXPECT_NE(zCast<ZNull>(textures->objectAtIndexUnretained(i)), nullptr);
      continue;
    }
    ASSERT_NE(texture, nullptr) << i;
    EXPECT_EQ(texture->size().width, 4);
    EXPECT_EQ(texture->size().height, 3);
  }
  // The 8 x 8 bitmap set above left no texture on the sprite.
  EXPECT_EQ(sprite->texture(), nullptr);


  // The textures already exist, so this tests the update of live slots, not the filter given at
  // creation. The list pointer fetched earlier stays usable because a filter change doesn't
  // replace the list.
  sprite->setTextureFilter(kZGLTextureFilterPoint);
  frame();
  for (uint64_t i = 0; i < 9; ++i)
    if (auto* texture = zCast<ZGLTexture>(textures->objectAtIndexUnretained(i)))
      EXPECT_EQ(texture->filter(), kZGLTextureFilterPoint) << i;

  sprite->setPatchBitmaps(nullptr);
  frame();
  // Null removes the list altogether, unlike an array of gaps, which would leave nine ZNull slots.
  EXPECT_EQ(sprite->patchTextures(), nullptr);
  ZSmartPtr<ZArray> kept;
  sprite->patchBitmaps(kept);
  EXPECT_EQ(kept, nullptr);
}

}  // namespace
