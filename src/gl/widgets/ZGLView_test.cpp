/*
 * Checks when a software-drawn view repaints and what reaches the screen. StripedView counts its
 * drawings and keeps the last pixel rectangle, so a test can change a view, run frame() and
 * compare the count. makeView() hands out views that are already in the tree and have passed one
 * frame without being marked, which makes every later drawing the result of the test's own steps.
 */
#include "gl/widgets/ZGLView.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "foundation/ZString.h"
#include "gl/scene/ZGLRenderManager.h"
#include "gl/scene/gpu/ZGLTexture.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "gl/scene/imaging/ZBitmapCanvas.h"
#include "gl/scene/imaging/ZColor.h"
#include "support/gl/GLWidgetTest.h"

namespace {

constexpr uint32_t kBackground = 0xFF30A0F0u;
constexpr uint32_t kStripe = 0xFF1010C0u;

// Counts its drawings and paints a stripe over the top quarter of the
// background, to show which way up the picture arrives.
class StripedView : public ZGLView {
 public:
  void drawContents(const ZRect& pixels, ZBitmapCanvas* canvas) override {
    // The base fills the whole bitmap, so it has to run before the stripe is painted.
    ZGLView::drawContents(pixels, canvas);
    ++draws;
    lastPixels = pixels;
    if (striped)
      canvas->fillRect(kStripe, ZIntRect{{0, 0},
                                         {static_cast<int64_t>(pixels.size.width),
                                          static_cast<int64_t>(pixels.size.height / 4)}});
  }
  int draws = 0;
  bool striped = false;
  ZRect lastPixels;
};

class ZGLViewTest : public wztest::GLWidgetTest {
 protected:
  ZSmartPtr<StripedView> makeView(float scale = 1) {
    ZSmartPtr<StripedView> view(new StripedView());
    view->attach(manager.get());
    ZSmartPtr<ZColor> colour;
    ZColor::colorWithValue(colour, kBackground);
    view->m_backgroundColor = colour;
    view->setContentScale(scale);
    tree->addChild(view.get());
    frame();
    return view;
  }
};

TEST_F(ZGLViewTest, DrawsItsBackgroundAtTheContentScale) {
  ZSmartPtr<StripedView> plain = makeView(2);
  ZSmartPtr<StripedView> striped = makeView(1);
  striped->striped = true;
  // Both views have been through a frame, yet neither had been marked, so nothing was drawn.
  EXPECT_EQ(plain->draws, 0);
  plain->setFrame(ZRect{{20, 30}, {80, 60}});
  striped->setFrame(ZRect{{130, 30}, {80, 100}});
  frame();
  EXPECT_EQ(plain->draws, 1);
  ASSERT_NE(plain->texture(), nullptr);
  // 80 x 60 points at scale 2 make 160 x 120 pixels, while the view still covers 80 x 60 points of
  // the window.
  EXPECT_EQ(plain->texture()->size().width, 160);
  EXPECT_EQ(plain->texture()->size().height, 120);
  EXPECT_EQ(plain->lastPixels.size.width, 160);
  EXPECT_EQ(plain->lastPixels.size.height, 120);
  EXPECT_FALSE(plain->needsRedraw());

  struct Spot {
    int x, y;
    uint32_t pixel;
  };
  // The striped view spans window y 30 to 130. Its stripe is 100 / 4 = 25 rows from the top of the
  // bitmap, and window y grows upwards, so it lands on y 105 to 130: 120 is stripe, 100 and 40 are
  // background.
  const Spot spots[] = {
      {60, 60, kBackground},         {21, 31, kBackground},        {99, 89, kBackground},
      {110, 60, wztest::kGreyPixel}, {60, 95, wztest::kGreyPixel}, {170, 40, kBackground},
      {170, 120, kStripe},           {170, 100, kBackground},      {170, 140, wztest::kGreyPixel},
  };
  for (const Spot& s : spots) {
    SCOPED_TRACE(std::to_string(s.x) + "," + std::to_string(s.y));
    EXPECT_EQ(pixelAt(s.x, s.y), s.pixel);
  }
  EXPECT_TRUE(savePicture(std::getenv("WZ_VIEW_PNG")));

  // A content value that is no bitmap leaves the picture alone.
  ZSmartPtr<ZString> text;
  ZString::stringWithUTF8String(text, "no bitmap");
  plain->setProperty(text.get(), kZGLViewKeyContentBitmap);
  frame();
  EXPECT_EQ(pixelAt(60, 60), kBackground);
}

TEST_F(ZGLViewTest, RedrawsWhenItsSizeChanges) {
  struct Case {
    const char* name;
    ZRect to;
    int draws;
  };
  const ZRect from{{10, 10}, {50, 40}};
  // draws counts only what the second setFrame causes; the first one always costs one drawing.
  const Case cases[] = {
      {"same frame", from, 0},
      {"moved only", ZRect{{30, 20}, {50, 40}}, 0},
      {"new height", ZRect{{10, 10}, {50, 41}}, 1},
      {"new width", ZRect{{10, 10}, {51, 40}}, 1},
      {"both", ZRect{{10, 10}, {20, 20}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZSmartPtr<StripedView> view = makeView();
    view->setFrame(from);
    frame();
    ASSERT_EQ(view->draws, 1);
    view->setFrame(c.to);
    frame();
    EXPECT_EQ(view->draws, 1 + c.draws);
    // Also true for a move without a redraw, because the old drawing had the same size. At scale 1
    // points and pixels agree.
    EXPECT_EQ(view->lastPixels.size.width, c.to.size.width);
    EXPECT_EQ(view->lastPixels.size.height, c.to.size.height);
    view->removeFromParent();
    frame();
  }
}

TEST_F(ZGLViewTest, EmptyFrameWaitsMarkedForASize) {
  // The negative width goes the same way as zero: no bitmap is made, the mark stays and no texture
  // appears.
  for (ZSize empty : {ZSize{0, 0}, ZSize{40, 0}, ZSize{-5, 10}}) {
    SCOPED_TRACE(std::to_string(empty.width) + " x " + std::to_string(empty.height));
    ZSmartPtr<StripedView> view = makeView();
    view->setFrame(ZRect{{10, 10}, empty});
    // Marked explicitly, so the case does not rest on setFrame seeing a change of size.
    view->setNeedsRedraw();
    frame();
    EXPECT_EQ(view->draws, 0);
    EXPECT_TRUE(view->needsRedraw());
    EXPECT_EQ(view->texture(), nullptr);
    view->setFrame(ZRect{{10, 10}, {30, 20}});
    frame();
    // The mark left from before and the one from the new size merge into a single drawing.
    EXPECT_EQ(view->draws, 1);
    EXPECT_FALSE(view->needsRedraw());
    view->removeFromParent();
    frame();
  }
}

TEST_F(ZGLViewTest, RedrawAskedOffTheMainThreadWaitsForTheEndOfDeferring) {
  ZSmartPtr<StripedView> view = makeView();
  view->setFrame(ZRect{{10, 10}, {30, 20}});
  frame();
  ASSERT_EQ(view->draws, 1);

  manager->beginDeferring(false);
  // Joined at once, so the request is complete before the next frame and the outcome does not
  // depend on timing.
  std::thread([&view] { view->setNeedsRedraw(); }).join();
  frame();
  EXPECT_EQ(view->draws, 1);
  manager->endDeferring(false);
  frame();
  EXPECT_EQ(view->draws, 2);

  // On the main thread, deferring does not hold it back.
  manager->beginDeferring(false);
  view->setNeedsRedraw();
  frame();
  EXPECT_EQ(view->draws, 3);
  // No deferred mark was left behind, so the end of deferring brings no fourth drawing.
  manager->endDeferring(false);
  frame();
  EXPECT_EQ(view->draws, 3);

  // Without deferring, another thread's request is drawn at once.
  std::thread([&view] { view->setNeedsRedraw(); }).join();
  frame();
  EXPECT_EQ(view->draws, 4);
}

}  // namespace
