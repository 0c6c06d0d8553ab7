/*
 * Exercises how a textured object handles its bitmap, model, effect and bounding box. Each test
 * attaches a fresh object to the fixture's manager. Textures and boxes are checked after frame()
 * has run, while counts, numbers and sizes are read straight after the setters.
 */
#include "gl/scene/objects/ZGLShadedObject.h"

#include <gtest/gtest.h>

#include "gl/scene/ZGLBBoxValue.h"
#include "gl/scene/ZGLModel.h"
#include "gl/scene/gpu/ZGLTexture.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "gl/scene/objects/ZGLVertexRepo.h"
#include "support/gl/SceneTestSupport.h"

namespace {

using wztest::GLSceneTest;

class ZGLShadedObjectTest : public GLSceneTest {
 protected:
  ZSmartPtr<ZGLTexturedObject> textured() {
    ZSmartPtr<ZGLTexturedObject> object(new ZGLTexturedObject());
    object->attach(manager.get());
    return object;
  }
  static ZSmartPtr<ZBitmap> bitmap(int w, int h) {
    ZSmartPtr<ZBitmapGeneric> b;
    ZBitmapGeneric::create(b, kZBitmapFormatBGRA32);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and so do
    // not compile in a function that returns one.
    EXPECT_EQ(b->setSize(w, h), kZResultOK);
    return ZSmartPtr<ZBitmap>(b.get());
  }
};

TEST_F(ZGLShadedObjectTest, BitmapsReuseTheTextureUntilClearedAndKeepTheFilter) {
  auto object = textured();
  object->setTextureFilter(0);  // before any bitmap: only stored
  frame();
  EXPECT_EQ(object->texture(), nullptr);
  object->setBitmap(bitmap(4, 4).get());
  frame();
  ZGLTexture* first = object->texture();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->filter(), 0);
  object->setBitmap(bitmap(8, 8).get());
  frame();
  // The same pointer although the size went from 4x4 to 8x8: a new bitmap goes into the texture
  // already there.
  EXPECT_EQ(object->texture(), first);
  object->setBitmap(nullptr);
  frame();
  EXPECT_EQ(object->texture(), nullptr);
  // Set while there is no texture, so the one made for the next bitmap has to pick up the stored
  // filter.
  object->setTextureFilter(1);
  object->setBitmap(bitmap(2, 2).get());
  frame();
  ASSERT_NE(object->texture(), nullptr);
  EXPECT_EQ(object->texture()->filter(), 1);
}

TEST_F(ZGLShadedObjectTest, ModelsGiveCountsAndTheirBox) {
  auto object = textured();
  object->setModel(2);
  EXPECT_EQ(object->triangleCount(), 2);
  EXPECT_EQ(object->modelNumber(), 2);
  frame();
  EXPECT_EQ(object->boundingBox().width, 1.0);
  object->setModel(4);
  EXPECT_EQ(object->vertexCount(), 24);
  object->setModel(999);  // unknown: clears the model and the box
  frame();
  EXPECT_EQ(object->model(), nullptr);
  EXPECT_TRUE(object->boundingBox().isEmpty());
}

TEST_F(ZGLShadedObjectTest, AModelWithAnEmptyBoxLeavesTheObjectsBox) {
  auto object = textured();
  ZSmartPtr<ZGLModel> flat;
  // With all coordinates zero the model has no extent, which makes its box empty.
  const float values[] = {0, 0, 0};
  ZGLModel::createWithVertices(flat, values, 3, nullptr, 0, false, ZGLVertexLayout::init(77));
  ZSmartPtr<ZGLBBoxValue> box;
  ZGLBBoxValue::create(box, ZGLBBox{1, 2, 3, 4, 5, 6});
  object->applyProperty(box.get(), kZGLKeyBoundingBox);
  object->setModelObject(flat.get());
  frame();
  // 4 is the width in the box {1, 2, 3, 4, 5, 6} applied above; had the model's empty box replaced
  // it, this would be 0.
  EXPECT_EQ(object->boundingBox().width, 4.0);
}

TEST_F(ZGLShadedObjectTest, EffectsComeFromTheRepositoryByNumber) {
  auto object = textured();
  object->setEffect(12345);
  // A number the repository does not know leaves the object with effect id 0.
  EXPECT_EQ(object->effectId(), 0);
}

TEST_F(ZGLShadedObjectTest, BitmapSizeInPointsFollowsTheScales) {
  auto object = textured();
  object->setBitmap(bitmap(101, 50).get());
  object->setContentScale(2.0f);
  int32_t w = 0, h = 0;
  // No frame() runs first, so the size must already reflect both setters.
  object->bitmapSizeInPoints(w, h);
  EXPECT_EQ(w, 51);  // 50.5 rounds away from zero
  EXPECT_EQ(h, 25);
}

}  // namespace
