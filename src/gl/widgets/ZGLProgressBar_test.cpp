/*
 * Checks the progress bar both by its numbers and by its pixels. The fixture puts one bar of 200
 * by 10 points at (20, 20), with a bitmap whose left half is the filled tone and right half the
 * empty one. A test changes a property, runs a frame so that the vertices are rebuilt, and then
 * reads the model's values or the drawn picture.
 */
#include "gl/widgets/ZGLProgressBar.h"

#include <gtest/gtest.h>

#include <functional>

#include "foundation/ZNumber.h"
#include "gl/scene/ZGLModel.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "gl/scene/imaging/ZBitmapCanvas.h"
#include "support/gl/GLWidgetTest.h"

namespace {

using wztest::solidBitmap;

constexpr uint32_t kFilled = 0xFF30B030u;
constexpr uint32_t kEmpty = 0xFFE0E0E0u;

class ZGLProgressBarTest : public wztest::GLWidgetTest {
 protected:
  void SetUp() override {
    GLWidgetTest::SetUp();
    ZGLProgressBar::create(bar, manager.get());
    // 40 points wide: both caps are truncate(0.42 × 40) = 16 points.
    ZSmartPtr<ZBitmap> image = solidBitmap(40, 10, kEmpty);
    ZSmartPtr<ZBitmapCanvas> canvas;
    ZBitmapCanvas::create(canvas, image.get());
    canvas->fillRect(kFilled, ZIntRect{{0, 0}, {20, 10}});
    bar->setBitmap(image.get());
    bar->setFrame(ZRect{{20, 20}, {200, 10}});
    tree->addChild(bar.get());
    frame();
  }
  void TearDown() override {
    bar = nullptr;
    GLWidgetTest::TearDown();
  }
  // x of vertex i, and y of it.
  float vertexX(int i) const { return bar->model()->values()[i * 5]; }
  // A vertex takes five floats, with y second. Vertices 8 to 15 form the second row, so vertex 15
  // has the bar's height as its y.
  float vertexY(int i) const { return bar->model()->values()[i * 5 + 1]; }

  ZSmartPtr<ZGLProgressBar> bar;
};

TEST_F(ZGLProgressBarTest, FilledPartEndsAtTheFraction) {
  struct Case {
    const char* what;
    std::function<void(ZGLProgressBar*)> set;
    float stored;
    float fillEnd;
  };
  // Sets the property directly and so avoids the clamp in setProgress: 1.5 stays 1.5, and the fill
  // ends at 168 × 1.5 + 16 = 268, past the bar's own width.
  auto raw = [](double value) {
    return [value](ZGLProgressBar* b) {
      ZSmartPtr<ZNumber> number;
      ZNumber::numberWithDouble(number, value);
      b->setProperty(number.get(), kZGLProgressBarKeyProgress);
    };
  };
  // The filled part ends at truncate((200 - 16 - 16) × f + 16).
  const Case cases[] = {
      {"empty", [](ZGLProgressBar* b) { b->setProgress(0); }, 0, 16},
      {"full", [](ZGLProgressBar* b) { b->setProgress(1); }, 1, 184},
      {"half", [](ZGLProgressBar* b) { b->setProgress(0.5f); }, 0.5f, 100},
      {"above one", [](ZGLProgressBar* b) { b->setProgress(1.5f); }, 1, 184},
      {"below zero", [](ZGLProgressBar* b) { b->setProgress(-1); }, 0, 16},
      {"key set past one", raw(1.5), 1.5f, 268},
      {"inverted quarter",
       [](ZGLProgressBar* b) {
         // Inversion affects only what is drawn: progress() still reports 0.25, while the track
         // uses 0.75 and ends at 168 × 0.75 + 16 = 142.
         b->setProgress(0.25f);
         b->setInverted(true);
       },
       0.25f, 142},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one bar, so the inversion set by one must not carry over into the next.
    bar->setInverted(false);
    c.set(bar.get());
    frame();
    EXPECT_FLOAT_EQ(bar->progress(), c.stored);
    // These four vertices are the end of the filled part and the start of the empty one, in both
    // rows; they must meet without a gap.
    for (int i : {3, 4, 11, 12}) EXPECT_EQ(vertexX(i), c.fillEnd) << i;
    EXPECT_EQ(vertexX(7), 200.0f);
    EXPECT_EQ(vertexY(15), 10.0f);
  }
}

TEST_F(ZGLProgressBarTest, DrawsFilledThenEmpty) {
  bar->setProgress(0.5f);
  frame();
  // The filled part runs to x 20 + 100.
  EXPECT_EQ(pixelAt(25, 25), kFilled);
  // The samples at 110 and 130 lie on either side of the fill end at 120. Those at 25 and 215 lie
  // in the caps, which keep their tone whatever the fraction, and 225 is beyond the bar's end at
  // 220.
  EXPECT_EQ(pixelAt(110, 25), kFilled);
  EXPECT_EQ(pixelAt(130, 25), kEmpty);
  EXPECT_EQ(pixelAt(215, 25), kEmpty);
  EXPECT_EQ(pixelAt(225, 25), wztest::kGreyPixel);
  bar->setInverted(true);
  bar->setProgress(0.25f);
  frame();
  // 75 % shown: to x 20 + 142.
  EXPECT_EQ(pixelAt(155, 25), kFilled);
  EXPECT_EQ(pixelAt(170, 25), kEmpty);
}

TEST_F(ZGLProgressBarTest, AnimatesAndReadsInRange) {
  bar->animateProgress(1.0f, 1.0f, 0.0f);
  // The first frame starts the animation's clock.
  frameAfter(0.5);
  // Half of the one-second animation has passed here, so the value is strictly between its ends;
  // the next frame takes the total to 1.1 seconds and must land exactly on the target.
  frameAfter(0.5);
  EXPECT_GT(bar->progressNow(), 0.0f);
  EXPECT_LT(bar->progressNow(), 1.0f);
  frameAfter(0.6);
  EXPECT_FLOAT_EQ(bar->progressNow(), 1.0f);
  bar->setProgressInRange(0.3f);
  // No frame runs between setting and reading, so the getter has to return the new value before a
  // prepare pass has used it.
  EXPECT_FLOAT_EQ(bar->progressInRange(), 0.3f);
}

TEST_F(ZGLProgressBarTest, VerticalTrackKeepsItsVertices) {
  bar->setProgress(0.5f);
  frame();
  bar->m_vertical = true;
  bar->setProgress(1.0f);
  frame();
  // 100 is the fill end for 0.5 from before the switch to vertical; a rebuilt track at 1.0 would
  // have given 184.
  EXPECT_EQ(vertexX(3), 100.0f);
}

}  // namespace
