#include "gl/widgets/ZGLBar.h"

#include <gtest/gtest.h>

#include "foundation/ZNumber.h"
#include "gl/scene/ZGLModel.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "gl/scene/imaging/ZBitmapCanvas.h"
#include "support/gl/GLWidgetTest.h"

namespace {

using wztest::solidBitmap;

constexpr uint32_t kRed = 0xFF2020D0u;
constexpr uint32_t kGreen = 0xFF20B020u;
constexpr uint32_t kBlue = 0xFFD02020u;

// 32 × 8: columns 0-9 the start cap (red), 10-21 the middle (green),
// 22-31 the end cap (blue).
ZSmartPtr<ZBitmap> barImage() {
  ZSmartPtr<ZBitmap> image = solidBitmap(32, 8, kGreen);
  ZSmartPtr<ZBitmapCanvas> canvas;
  ZBitmapCanvas::create(canvas, image.get());
  canvas->fillRect(kRed, ZIntRect{{0, 0}, {10, 8}});
  canvas->fillRect(kBlue, ZIntRect{{22, 0}, {10, 8}});
  return image;
}

class ZGLBarTest : public wztest::GLWidgetTest {
 protected:
  ZSmartPtr<ZGLBar> makeBar(float startCap, float endCap) {
    ZSmartPtr<ZGLBar> bar;
    ZGLBar::create(bar, manager.get());
    bar->setBitmap(barImage().get());
    bar->setTextureStops(10 / 32.0f, 12 / 32.0f, 20 / 32.0f, 22 / 32.0f);
    bar->setStartCap(startCap);
    bar->setEndCap(endCap);
    bar->setFrame(ZRect{{20, 20}, {200, 20}});
    tree->addChild(bar.get());
    frame();
    return bar;
  }
  // x of vertex i of the bar's mesh.
  static float vertexX(ZGLBar* bar, int i) { return bar->model()->values()[i * 5]; }
};

// Drawn on the OpenGL backend: the caps keep their length, the middle
// strip stretches over the rest.
TEST_F(ZGLBarTest, CapsKeepTheirLengthAndTheMiddleStretches) {
  // The colours at bar x 10, 50, 100 and 190.
  struct Case {
    float startCap, endCap;
    uint32_t colours[4];
  };
  const Case cases[] = {
      {20, 20, {kRed, kGreen, kGreen, kBlue}},
      {0, 0, {kGreen, kGreen, kGreen, kGreen}},
      {60, 0, {kRed, kRed, kGreen, kGreen}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.startCap << " / " << c.endCap);
    ZSmartPtr<ZGLBar> bar = makeBar(c.startCap, c.endCap);
    const int xs[4] = {10, 50, 100, 190};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(pixelAt(20 + xs[i], 30), c.colours[i]) << xs[i];
    EXPECT_EQ(pixelAt(10, 30), wztest::kGreyPixel);
    EXPECT_EQ(pixelAt(120, 45), wztest::kGreyPixel);
    bar->removeFromParent();
    frame();
  }
}

TEST_F(ZGLBarTest, BarNarrowerThanItsCapsFoldsItsMiddleBack) {
  ZSmartPtr<ZGLBar> bar = makeBar(20, 20);
  bar->setFrame(ZRect{{20, 20}, {30, 20}});
  frame();
  // The middle runs from x 20 back to x 10: nothing clamps it.
  EXPECT_EQ(vertexX(bar.get(), 4), 20.0f);
  EXPECT_EQ(vertexX(bar.get(), 5), 10.0f);
  EXPECT_EQ(vertexX(bar.get(), 9), 30.0f);
}

TEST_F(ZGLBarTest, MeshWaitsForATextureAndIgnoresAncestorOffsets) {
  ZSmartPtr<ZGLBar> bar;
  ZGLBar::create(bar, manager.get());
  bar->setTextureStops(10 / 32.0f, 12 / 32.0f, 20 / 32.0f, 22 / 32.0f);
  // Placed inside a sprite at (40, 40): a bar draws at its own origin.
  ZSmartPtr<ZGLSprite> holder;
  ZGLSprite::create(holder, manager.get());
  holder->setFrame(ZRect{{40, 40}, {100, 100}});
  holder->addChild(bar.get());
  tree->addChild(holder.get());
  bar->setFrame(ZRect{{20, 20}, {200, 20}});
  frame();
  // No texture when the rectangle was set: no mesh yet.
  bar->setBitmap(barImage().get());
  frame();
  EXPECT_EQ(vertexX(bar.get(), 9), 0.0f);
  EXPECT_EQ(pixelAt(120, 30), wztest::kGreyPixel);
  bar->setFrame(ZRect{{20, 20}, {200, 20}});
  frame();
  EXPECT_EQ(vertexX(bar.get(), 9), 200.0f);
  EXPECT_EQ(pixelAt(120, 30), kGreen);
  EXPECT_EQ(pixelAt(120, 70), wztest::kGreyPixel);
}

TEST_F(ZGLBarTest, StopsAndCapsAreWriteOnlyAndNullIsZero) {
  ZSmartPtr<ZGLBar> bar = makeBar(20, 20);
  ZSmartPtr<ZObject> read;
  for (uint32_t key : {kZGLBarKeyTextureStops, kZGLBarKeyStartCap, kZGLBarKeyEndCap}) {
    bar->getProperty(read, key);
    EXPECT_EQ(read.get(), nullptr) << key;
  }
  ZSmartPtr<ZNumber> notStops;
  ZNumber::numberWithInt(notStops, 4);
  bar->setProperty(notStops.get(), kZGLBarKeyTextureStops);
  bar->setProperty(nullptr, kZGLBarKeyStartCap);
  frame();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(bar->textureStops()[i], 0.0f) << i;
  EXPECT_EQ(bar->startCap(), 0.0f);
  EXPECT_EQ(bar->endCap(), 20.0f);
}

}  // namespace
