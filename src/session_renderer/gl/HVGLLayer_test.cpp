// Frame placement of a layer's sprite: the record's frame turned into the
// holder's bottom-up terms, then turned about its centre.
#include "session_renderer/gl/HVGLLayer.h"

#include <gtest/gtest.h>

#include <cmath>

#include "gl/scene/math/ZGLMatrix4.h"
#include "gl/scene/math/ZGLVector4.h"
#include "session_renderer/gl/HVGLTiledSprite.h"
#include "session_renderer/layers/HVGLFrameBufferLayer.h"
#include "viewer/framebuffer/RFBFramebuffer.h"

namespace {

// Checks the conversion from a top-down remote frame to the holder's bottom-up one, and that
// asking twice for a record's GL side gives the same object.
TEST(HVGLLayerTest, TheFrameIsPlacedBottomUpInTheHolder) {
  ZSmartPtr<RFBFramebuffer> fb(new RFBFramebuffer(0));
  ZSmartPtr<HVGLFrameBufferLayer> record;
  HVGLFrameBufferLayer::create(record, fb.get());
  ZSmartPtr<HVGLLayer> side;
  HVGLLayer::forRecord(side, record.get());
  ASSERT_TRUE(side);
  ZSmartPtr<HVGLLayer> again;
  HVGLLayer::forRecord(again, record.get());
  EXPECT_EQ(again.get(), side.get());

  record->setFrameRect(ZIntRect{{110, 70}, {300, 200}});
  const ZRect r = side->frameInHolder(ZIntRect{{100, 50}, {800, 600}});
  EXPECT_EQ(r.origin.x, 10);
  // The screen's lower edge is 50 + 600 = 650 and the frame's is 70 + 200 = 270, so the frame
  // starts 380 above the bottom.
  EXPECT_EQ(r.origin.y, 650 - 270);
  EXPECT_EQ(r.size.width, 300);
  EXPECT_EQ(r.size.height, 200);
}

// Runs applyFrame for the rotation values 0 to 3 and checks both the box it sets and the transform
// that turns it.
TEST(HVGLLayerTest, ATurnSwapsTheFrameAndTurnsAboutItsCentre) {
  struct Case {
    int32_t rotation;
    ZRect frame;
  };
  const ZRect r{{10, 20}, {300, 200}};
  // For values 1 and 2 the expected box swaps the sides and has its origin at (r.y, -r.x). Value 3
  // keeps the size and negates both origin parts.
  const Case cases[] = {
      {0, r},
      // Quarter turns: frame (20, -10, 200, 300), centre (120, 140).
      {1, ZRect{{20, -10}, {200, 300}}},
      {2, ZRect{{20, -10}, {200, 300}}},
      {3, ZRect{{-10, -20}, {300, 200}}},
  };
  for (const Case& c : cases) {
    ZSmartPtr<HVGLTiledSprite> sprite;
    HVGLTiledSprite::create(sprite, nullptr);
    HVGLLayer::applyFrame(sprite.get(), r, c.rotation);
    const ZGLBBox& box = sprite->boundingBox();
    EXPECT_EQ(box.x, c.frame.origin.x) << c.rotation;
    EXPECT_EQ(box.y, c.frame.origin.y) << c.rotation;
    EXPECT_EQ(box.width, c.frame.size.width) << c.rotation;
    EXPECT_EQ(box.height, c.frame.size.height) << c.rotation;
    // The turn keeps the centre where it is and maps the placed frame onto
    // itself turned: its size seen through the transform is the unturned one.
    const ZGLMatrix4& m = sprite->localTransform();
    const float cx = static_cast<float>(box.x + box.width / 2);
    const float cy = static_cast<float>(box.y + box.height / 2);
    ZGLVector4 centre{cx, cy, 0, 1};
    ZGLMatrix4::transformPoint(m, centre);
    EXPECT_NEAR(centre.x, cx, 1e-3) << c.rotation;
    EXPECT_NEAR(centre.y, cy, 1e-3) << c.rotation;
    // One corner's distance from the centre shows the turned size. For value 1 the corner lies
    // (-100, -150) from the centre (120, 140) and must land 150 across and 100 up or down, half of
    // 300 x 200. Taking abs leaves the direction of the turn out of the check.
    ZGLVector4 corner{static_cast<float>(box.x), static_cast<float>(box.y), 0, 1};
    ZGLMatrix4::transformPoint(m, corner);
    const float halfW = static_cast<float>(c.rotation == 1 || c.rotation == 2 ? box.height
                                                                              : box.width) / 2;
    const float halfH = static_cast<float>(c.rotation == 1 || c.rotation == 2 ? box.width
                                                                              : box.height) / 2;
    EXPECT_NEAR(std::abs(corner.x - cx), halfW, 1e-3) << c.rotation;
    EXPECT_NEAR(std::abs(corner.y - cy), halfH, 1e-3) << c.rotation;
  }
}

}  // namespace
