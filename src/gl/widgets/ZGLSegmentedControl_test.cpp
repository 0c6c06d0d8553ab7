/*
 * Runs a three-segment control inside a widget test scene and checks its layout, drawn pixels,
 * radio behaviour and changes of count. The fixture dresses the segments with images of different
 * sizes, so a misplaced or swapped segment shows up in the numbers. Clicks go to the buttons as
 * mouse press and release, and a recorder on m_segmentSelectedEvents notes what the control
 * reports. The tests call frame() after changes that have to be applied before they are checked.
 */
#include "gl/widgets/ZGLSegmentedControl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/ZArray.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "gl/widgets/ZGLButton.h"
#include "support/gl/GLWidgetTest.h"
#include "support/gl/WidgetEvents.h"

namespace {

using wztest::sendMouseButton;
using wztest::solidBitmap;

// Logs each callback in order. The button pointers are not retained, so they may be used only
// while something else holds the segments.
class SelectionRecorder : public ZObject {
 public:
  void selected(ZGLButton* button, int64_t index) {
    indices.push_back(index);
    buttons.push_back(button);
  }
  std::vector<int64_t> indices;
  std::vector<ZGLButton*> buttons;
};

// Segments of 30, 40 and 20 × 20, 24, 16 points, off images grey and on
// images orange; the container at (10, 10).
class ZGLSegmentedControlTest : public wztest::GLWidgetTest {
 protected:
  static constexpr int kWidths[3] = {30, 40, 20};
  static constexpr int kHeights[3] = {20, 24, 16};

  // The recorder is attached before any segment exists, so no activation can be missed. The frame
  // has zero size, which makes computeLayoutBounds fall back on the segment sums, and the closing
  // frame() lets the tests start from an applied layout.
  void SetUp() override {
    GLWidgetTest::SetUp();
    ZGLSegmentedControl::create(control, manager.get());
    recorder = new SelectionRecorder();
    control->m_segmentSelectedEvents.add(newSelector(recorder.get(), &SelectionRecorder::selected));
    control->setSegmentCount(3);
    for (int64_t i = 0; i < 3; ++i)
      dressSegment(i, solidBitmap(kWidths[i], kHeights[i], 0xFF909090u),
                   solidBitmap(kWidths[i], kHeights[i], 0xFF1080F0u));
    control->setFrame(ZRect{{10, 10}, {0, 0}});
    tree->addChild(control.get());
    frame();
  }
  void TearDown() override {
    // Released here because the member would otherwise hold the control until the fixture is
    // destroyed, after the base TearDown has run.
    control = nullptr;
    GLWidgetTest::TearDown();
  }

  // The local reference ends on return, so the raw pointer is good only while the control still
  // holds that segment. An index out of range gives null.
  ZGLButton* segment(int64_t i) {
    ZSmartPtr<ZGLButton> out;
    control->segmentAt(out, i);
    return out.get();
  }
  void dressSegment(int64_t i, ZSmartPtr<ZBitmap> off, ZSmartPtr<ZBitmap> on) {
    segment(i)->setNormalImage(off.get(), false);
    segment(i)->setNormalImage(on.get(), true);
  }
  // A click in the middle of segment i, in window points.
  void click(int64_t i) {
    // The middles are 0 + 15, 30 + 20 and 70 + 10, moved right by the container's x of 10. The y
    // of 15 is 5 points into the container, inside even the 16-point segment.
    const double x = 10 + (i == 0 ? 15 : i == 1 ? 50 : 80);
    sendMouseButton(segment(i), true, {x, 15});
    sendMouseButton(segment(i), false, {x, 15});
    frame();
  }
  // One character per segment in index order, so "010" means only the middle one is on.
  std::string onStates() {
    std::string states;
    for (int64_t i = 0; i < control->segmentCount(); ++i) states += segment(i)->isOn() ? '1' : '0';
    return states;
  }

  ZSmartPtr<ZGLSegmentedControl> control;
  ZSmartPtr<SelectionRecorder> recorder;
};

TEST_F(ZGLSegmentedControlTest, SegmentsSitSideBySideAtTheirImageSizes) {
  const double xs[3] = {0, 30, 70};
  for (int64_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const ZRect f = segment(i)->frameNow();
    EXPECT_EQ(f.origin.x, xs[i]);
    EXPECT_EQ(f.origin.y, 0);
    EXPECT_EQ(f.size.width, kWidths[i]);
    EXPECT_EQ(f.size.height, kHeights[i]);
  }
  // The natural size adds widths and heights up.
  const ZGLLayoutBounds bounds = control->computeLayoutBounds();
  // 30 + 40 + 20 is 90 and 20 + 24 + 16 is 60.
  EXPECT_EQ(bounds.width, 90);
  EXPECT_EQ(bounds.height, 60);
  // A size of its own is kept, and does not stretch the segments.
  control->setFrame(ZRect{{10, 10}, {200, 0}});
  frame();
  EXPECT_EQ(control->computeLayoutBounds().width, 200);
  EXPECT_EQ(control->computeLayoutBounds().height, 60);
  EXPECT_EQ(segment(2)->frameNow().size.width, 20);
  // Drawn on the OpenGL backend, each at its place; the container itself
  // draws nothing.
  EXPECT_EQ(pixelAt(25, 20), 0xFF909090u);
  // The third segment covers x 80 to 100 and y 10 to 26, so (95, 12) hits it while (95, 28) just
  // misses it.
  EXPECT_EQ(pixelAt(95, 12), 0xFF909090u);
  EXPECT_EQ(pixelAt(95, 28), wztest::kGreyPixel);
  // x 150 is within the container's own 200 points but past the last segment, which ends at 100.
  EXPECT_EQ(pixelAt(150, 15), wztest::kGreyPixel);
}

TEST_F(ZGLSegmentedControlTest, ExclusiveSegmentsActAsARadioGroup) {
  control->setExclusive(true);
  frame();
  struct Step {
    int64_t clicked;
    const char* on;
  };
  // Clicking the segment that is on turns it off, leaving none.
  const Step steps[] = {{1, "010"}, {2, "001"}, {0, "100"}, {0, "000"}, {2, "001"}};
  std::vector<int64_t> expected;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.clicked);
    click(step.clicked);
    EXPECT_EQ(onStates(), step.on);
    // Every click is expected in the log, including the one that turns its segment off.
    expected.push_back(step.clicked);
  }
  EXPECT_EQ(recorder->indices, expected);
  EXPECT_EQ(recorder->buttons.back(), segment(2));
  // The on image is drawn.
  EXPECT_EQ(pixelAt(95, 20), 0xFF1080F0u);
  EXPECT_EQ(pixelAt(25, 20), 0xFF909090u);

  control->selectSegment(0);
  EXPECT_EQ(onStates(), "100");
  // 3 is the first index past the end. The selection made just before has to survive all of these.
  for (int64_t outside : {-1, 3, 99}) control->selectSegment(outside);
  EXPECT_EQ(onStates(), "100");
}

// Without the exclusive flag a click is still reported but changes no on state, and selectSegment
// returns early.
TEST_F(ZGLSegmentedControlTest, PlainSegmentsDoNotToggle) {
  click(1);
  click(1);
  EXPECT_EQ(onStates(), "000");
  EXPECT_EQ(recorder->indices, (std::vector<int64_t>{1, 1}));
  control->selectSegment(1);
  EXPECT_EQ(onStates(), "000");
  // Switching exclusive on reaches every segment.
  control->setExclusive(true);
  for (int64_t i = 0; i < 3; ++i) EXPECT_TRUE(segment(i)->toggles());
  control->setExclusive(false);
  for (int64_t i = 0; i < 3; ++i) EXPECT_FALSE(segment(i)->toggles());
}

TEST_F(ZGLSegmentedControlTest, CountShrinksAndGrowsWithFreshSegments) {
  ZSmartPtr<ZGLButton> dropped(segment(2));
  // Holding the old first button keeps its address from being reused, so the later comparison with
  // the new segment 0 really proves that a fresh button was made.
  ZSmartPtr<ZGLButton> kept(segment(0));
  control->setSegmentCount(2);
  frame();
  EXPECT_EQ(control->segmentCount(), 2);
  EXPECT_EQ(control->childrenNow()->count(), 2u);
  // A dropped segment no longer tells the container anything.
  dropped->fireAction();
  EXPECT_TRUE(recorder->indices.empty());

  control->setSegmentCount(0);
  frame();
  EXPECT_EQ(control->segmentCount(), 0);
  EXPECT_EQ(control->childrenNow()->count(), 0u);
  control->setExclusive(true);
  control->setSegmentCount(2);
  frame();
  EXPECT_EQ(control->childrenNow()->count(), 2u);
  EXPECT_NE(segment(0), kept.get());
  // New segments toggle at once when the container is exclusive.
  EXPECT_TRUE(segment(0)->toggles());
  EXPECT_TRUE(segment(1)->toggles());

  ZSmartPtr<ZGLButton> none;
  for (int64_t outside : {-1, 2, 40}) {
    control->segmentAt(none, outside);
    EXPECT_EQ(none.get(), nullptr) << outside;
  }
  // setSegmentCount is never called on this control, so its array is still null and the calls take
  // that branch, not the range check.
  ZSmartPtr<ZGLSegmentedControl> empty;
  ZGLSegmentedControl::create(empty, manager.get());
  empty->segmentAt(none, 0);
  EXPECT_EQ(none.get(), nullptr);
  empty->selectSegment(0);
  EXPECT_EQ(empty->segmentCount(), 0);
}

}  // namespace
