/*
 * Drives the slider widgets with made-up mouse, pen and touch input and checks the values told,
 * the knob's frames and the pixels drawn. The fixture builds a slider from plain-coloured images,
 * hooks a recorder to its three event lists, puts it in the tree and draws a frame; a test then
 * sends events and compares what the recorder collected. value() is read straight after a setter
 * or an event, while the applied state (valueNow(), the knob's frame) is mostly read after a
 * further frame(). A mouse release takes its final value from the root renderer's pointer
 * location, so tests set that location before releasing.
 */
#include "gl/widgets/ZGLSlider.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "foundation/ZNumber.h"
#include "gl/scene/ZGLRenderManager.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "gl/scene/imaging/ZBitmapCanvas.h"
#include "gl/scene/imaging/ZColor.h"
#include "gl/widgets/ZGLButton.h"
#include "gl/widgets/ZGLDiscreteSlider.h"
#include "gl/widgets/ZGLNotifierRenderer.h"
#include "gl/widgets/ZGLProgressBar.h"
#include "gl/widgets/ZGLScrollBar.h"
#include "gl/widgets/ZGLSegmentedControl.h"
#include "gl/widgets/ZGLTickedSlider.h"
#include "support/gl/GLWidgetTest.h"
#include "support/gl/WidgetEvents.h"

namespace {

using wztest::Finger;
using wztest::sendMouseButton;
using wztest::sendMouseMove;
using wztest::sendPen;
using wztest::solidBitmap;

// What the three lists told, with the value the slider answered then.
class ValueRecorder : public ZObject {
 public:
  // The value is read during the call, so each entry is what a real listener would have seen at
  // that moment.
  void changing(ZGLControl* control) { changingValues.push_back(valueOf(control)); }
  void changed(ZGLControl* control) { changedValues.push_back(valueOf(control)); }
  void applied(ZGLControl* control) { appliedValues.push_back(valueOf(control)); }

  void listenTo(ZGLSlider* slider) {
    slider->m_valueChangingEvents.add(newSelector(this, &ValueRecorder::changing));
    slider->m_valueChangedEvents.add(newSelector(this, &ValueRecorder::changed));
    slider->m_valueAppliedEvents.add(newSelector(this, &ValueRecorder::applied));
  }
  // Removal goes by the target object alone, so the selectors made in listenTo() need not be kept.
  void stopListening(ZGLSlider* slider) {
    slider->m_valueChangingEvents.removeFromSelectorList(this);
    slider->m_valueChangedEvents.removeFromSelectorList(this);
    slider->m_valueAppliedEvents.removeFromSelectorList(this);
  }

  // Entries stay in order of arrival. Tests compare whole vectors, so an extra or missing event
  // fails as surely as a wrong value.
  std::vector<float> changingValues, changedValues, appliedValues;

 private:
  static float valueOf(ZGLControl* control) {
    auto* slider = zCast<ZGLSlider>(control);
    // Slider values run from 0 to 1, so -1 marks a sender that is not a slider and cannot pass for
    // a real value.
    return slider ? slider->value() : -1.0f;
  }
};

// A track image: the filled look on the left half, the empty look on the
// right, the same from top to bottom.
ZSmartPtr<ZBitmap> trackImage(uint32_t filled, uint32_t empty) {
  // The whole image starts in the empty colour, which leaves only the left half to paint: {20, 10}
  // is a size, so columns 0 to 19 become filled.
  ZSmartPtr<ZBitmap> image = solidBitmap(40, 10, empty);
  ZSmartPtr<ZBitmapCanvas> canvas;
  ZBitmapCanvas::create(canvas, image.get());
  canvas->fillRect(filled, ZIntRect{{0, 0}, {20, 10}});
  return image;
}

// The colours differ so that a single pixel tells which part was drawn there: filled track, empty
// track or knob.
constexpr uint32_t kFilled = 0xFFD07020u;
constexpr uint32_t kEmpty = 0xFFE0E0E0u;
constexpr uint32_t kKnob = 0xFF2020F0u;
constexpr uint32_t kKnobPushed = 0xFF101080u;

// The sliders below sit at (20, 20), 200 × 30 points, with a 20 × 20 knob:
// the knob spans x 20 + 180 v to 40 + 180 v and y 20 to 40, and a pointer
// at x gives the value (x - 30) / 180.
constexpr ZRect kSliderFrame{{20, 20}, {200, 30}};

// Tests that need empty lists for each case put in a new recorder before they call make(), because
// dress() hooks up whichever recorder is current.
class ZGLSliderTest : public wztest::GLWidgetTest {
 protected:
  void SetUp() override {
    GLWidgetTest::SetUp();
    // This has to exist before make() runs: dress() uses it without a null check.
    recorder = new ValueRecorder();
  }

  // Fits ZGLSlider and classes derived from it that have their own static create(), since dress()
  // takes the base pointer.
  template <class Slider>
  ZSmartPtr<Slider> make(const ZRect& rect = kSliderFrame) {
    ZSmartPtr<Slider> slider;
    Slider::create(slider, manager.get());
    dress(slider.get(), rect);
    return slider;
  }

  // The closing frame() lets the images and the frame take effect, so the knob has its place
  // before a test sends the first event.
  void dress(ZGLSlider* slider, const ZRect& rect) {
    slider->setBitmap(trackImage(kFilled, kEmpty).get());
    slider->knob()->setNormalImage(solidBitmap(20, 20, kKnob).get(), false);
    slider->knob()->setPushedImage(solidBitmap(20, 20, kKnobPushed).get(), false);
    slider->setFrame(rect);
    tree->addChild(slider);
    recorder->listenTo(slider);
    frame();
  }

  void setPointer(ZPoint at) {
    auto* root = zCast<ZGLNotifierRenderer>(manager->rootRenderer());
    // A failed ASSERT leaves only this helper, which must return void for it to compile. The
    // calling test goes on, marked as failed, with the pointer location unchanged.
    ASSERT_NE(root, nullptr);
    root->setPointerLocation(at);
  }

  ZSmartPtr<ValueRecorder> recorder;
};

// The press at x 30 meets the centre of the knob at value 0, so the drag starts without a jump. By
// (x - 30) / 180 the moves to 120 and 66 give 0.5 and 0.2, while 300 gives 1.67 before the limit
// and -50 gives -0.44, held to 1 and 0.
TEST_F(ZGLSliderTest, MouseDragReportsExactValuesAndEndsAtThePointer) {
  ZSmartPtr<ZGLSlider> slider = make<ZGLSlider>();
  sendMouseButton(slider.get(), true, {30, 30});
  EXPECT_TRUE(slider->isDragging());
  EXPECT_EQ(manager->trackingObject(), slider.get());
  EXPECT_TRUE(slider->knob()->isPushed());
  EXPECT_TRUE(recorder->changedValues.empty());

  for (double x : {120.0, 66.0, 300.0, -50.0}) sendMouseMove(slider.get(), {x, 35});
  EXPECT_EQ(recorder->changingValues, (std::vector<float>{0.5f, 0.2f, 1.0f, 0.0f}));
  // (165 - 30) / 180 = 0.75. A y of 80 is outside the slider's frame, which ends at 50, yet the
  // drag goes on.
  sendMouseMove(slider.get(), {165, 80});
  EXPECT_FLOAT_EQ(slider->value(), 0.75f);

  // Released far outside: the last pointer location the overlay saw gives
  // the final value.
  setPointer({75, 30});
  // The event's own x of 500 would end at 1.0; the 0.25 expected below is (75 - 30) / 180 from the
  // pointer location.
  sendMouseButton(slider.get(), false, {500, 500});
  EXPECT_FALSE(slider->isDragging());
  EXPECT_EQ(manager->trackingObject(), nullptr);
  EXPECT_FALSE(slider->knob()->isPushed());
  ASSERT_EQ(recorder->changedValues.size(), 1u);
  EXPECT_FLOAT_EQ(recorder->changedValues[0], 0.25f);

  // The applied value catches up with this frame. The knob's x is relative to the slider, so 180 ×
  // 0.25 = 45 without the slider's own 20.
  frame();
  EXPECT_FLOAT_EQ(slider->valueNow(), 0.25f);
  EXPECT_DOUBLE_EQ(slider->knob()->frameNow().origin.x, 45.0);
  // A move after the release changes nothing.
  sendMouseMove(slider.get(), {120, 30});
  // Four moves from the loop and the one to x 165 make five; the release was told on the changed
  // list only.
  EXPECT_EQ(recorder->changingValues.size(), 5u);
}

// A press on the knob starts a drag and leaves the value alone. Elsewhere the value first jumps to
// the press point, and a drag follows only if the moved knob then lies under the press.
TEST_F(ZGLSliderTest, PressAwayFromTheKnobJumpsAndGrabsTheMovedKnob) {
  struct Case {
    const char* what;
    float start;
    bool inverted;
    ZPoint at;
    float value;
    bool jumped, dragging;
  };
  // A press at x 112 keeps 0.5, though the formula would give about 0.46, because the knob covers
  // 110 to 130. At x 165 the value becomes 0.75 and the knob moves to 155 to 175, under the press;
  // at y 45 the same jump leaves the press outside the knob's y 20 to 40. At x 230 the value stops
  // at 1 and the knob ends at x 220, short of the press. Inverted, 0.75 reads as 1 - 0.75 = 0.25.
  const Case cases[] = {
      {"on the knob", 0.0f, false, {30, 30}, 0.0f, false, true},
      {"near the knob's edge", 0.5f, false, {112, 30}, 0.5f, false, true},
      {"on the track", 0.0f, false, {165, 30}, 0.75f, true, true},
      {"above the moved knob", 0.0f, false, {165, 45}, 0.75f, true, false},
      {"past the end", 0.0f, false, {230, 30}, 1.0f, true, false},
      {"inverted, on the track", 0.0f, true, {165, 30}, 0.25f, true, true},
  };
  using Press = std::function<void(ZGLSlider*, bool, ZPoint)>;
  const std::pair<const char*, Press> inputs[] = {
      {"mouse", [](ZGLSlider* s, bool down, ZPoint at) { sendMouseButton(s, down, at); }},
      {"pen", [](ZGLSlider* s, bool down, ZPoint at) { sendPen(s, down, at); }},
  };
  for (const auto& [input, press] : inputs) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(input) + ", " + c.what);
      recorder = new ValueRecorder();
      ZSmartPtr<ZGLSlider> slider = make<ZGLSlider>();
      slider->setInverted(c.inverted);
      slider->setValue(c.start);
      // The knob has to be at the start value's place before the press, since the outcome depends
      // on where the knob is.
      frame();
      press(slider.get(), true, c.at);
      EXPECT_FLOAT_EQ(slider->value(), c.value);
      // A jump is told on the changed list at the press itself, before any release.
      EXPECT_EQ(recorder->changedValues.size(), c.jumped ? 1u : 0u);
      EXPECT_EQ(slider->isDragging(), c.dragging);
      EXPECT_EQ(manager->trackingObject(), c.dragging ? slider.get() : nullptr);
      // Only a grabbed knob needs a release; the other cases have left no tracking object behind.
      if (c.dragging) {
        setPointer(c.at);
        press(slider.get(), false, c.at);
        EXPECT_FALSE(slider->isDragging());
        EXPECT_EQ(manager->trackingObject(), nullptr);
      }
      // The next case puts its slider at the same place, so this one leaves the tree first.
      recorder->stopListening(slider.get());
      slider->removeFromParent();
      frame();
    }
  }
}

// The reach is 12 points beyond either edge of the knob, x 98 to 142 at value 0.5, so 142 still
// grabs and 143 does not. Unlike a mouse press, a touch outside that reach does not make the value
// jump.
TEST_F(ZGLSliderTest, TouchGrabsWithinTwelvePointsOfTheKnob) {
  // At 0.5 the knob spans x 110 to 130.
  struct Case {
    double x;
    bool grabs;
  };
  const Case cases[] = {{100, true}, {97, false}, {142, true}, {143, false}, {120, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    recorder = new ValueRecorder();
    ZSmartPtr<ZGLSlider> slider = make<ZGLSlider>();
    slider->setValue(0.5f);
    frame();
    Finger finger;
    // The height is not looked at.
    finger.send(slider.get(), kZGLTouchBegan, {c.x, 140});
    EXPECT_EQ(slider->isDragging(), c.grabs);
    EXPECT_EQ(slider->knob()->isPushed(), c.grabs);
    EXPECT_FLOAT_EQ(slider->value(), 0.5f);
    // The move gives (66 - 30) / 180 = 0.2 and the end (84 - 30) / 180 = 0.3, taken from the touch
    // itself, as no pointer location is set here. Touches that began at 100, 120 and 142 all give
    // these values, so the distance between finger and knob at the start plays no part.
    finger.send(slider.get(), kZGLTouchMoved, {66, 30});
    finger.send(slider.get(), kZGLTouchEnded, {84, 30});
    if (c.grabs) {
      EXPECT_EQ(recorder->changingValues, std::vector<float>{0.2f});
      EXPECT_EQ(recorder->changedValues, std::vector<float>{0.3f});
    } else {
      EXPECT_TRUE(recorder->changingValues.empty());
      EXPECT_TRUE(recorder->changedValues.empty());
      EXPECT_FLOAT_EQ(slider->value(), 0.5f);
    }
    EXPECT_FALSE(slider->isDragging());
    EXPECT_FALSE(slider->knob()->isPushed());
    recorder->stopListening(slider.get());
    slider->removeFromParent();
  }
}

// A slider no wider than its knob has no track length to divide by: input
// leaves the value alone instead of making it infinite or not a number.
TEST_F(ZGLSliderTest, SliderNoWiderThanItsKnobIgnoresPositions) {
  // Slider width less knob width is 0, -8 and -20 here, so both a zero and a negative track length
  // are tried.
  for (double width : {20.0, 12.0, 0.0}) {
    SCOPED_TRACE(width);
    recorder = new ValueRecorder();
    ZSmartPtr<ZGLSlider> slider = make<ZGLSlider>(ZRect{{20, 20}, {width, 30}});
    slider->setValue(0.5f);
    frame();
    sendMouseButton(slider.get(), true, {28, 30});
    sendMouseMove(slider.get(), {100, 30});
    setPointer({100, 30});
    sendMouseButton(slider.get(), false, {100, 30});
    Finger finger;
    finger.send(slider.get(), kZGLTouchBegan, {25, 30});
    finger.send(slider.get(), kZGLTouchMoved, {60, 30});
    finger.send(slider.get(), kZGLTouchEnded, {60, 30});
    // On a wider slider a pen press this far from the knob would make the value jump; here it must
    // tell nothing.
    sendPen(slider.get(), true, {200, 30});
    sendPen(slider.get(), false, {200, 30});
    frame();
    EXPECT_TRUE(recorder->changingValues.empty());
    EXPECT_TRUE(recorder->changedValues.empty());
    EXPECT_FLOAT_EQ(slider->valueNow(), 0.5f);
    // The knob is placed from the value, so a value gone wrong would show in its position too.
    EXPECT_TRUE(std::isfinite(slider->knob()->frameNow().origin.x));
    EXPECT_EQ(manager->trackingObject(), nullptr);
    recorder->stopListening(slider.get());
    slider->removeFromParent();
  }
}

// Five positions lie 0.25 apart. The drag tells the plain (138 - 30) / 180 = 0.6 with the knob at
// 180 × 0.6 = 108; the release goes to the nearest position, 0.5, which is index 2 with the knob
// at x 90.
TEST_F(ZGLSliderTest, DiscreteSliderSnapsOnReleaseOnly) {
  ZSmartPtr<ZGLDiscreteSlider> slider = make<ZGLDiscreteSlider>();
  slider->setPositions(5);
  frame();
  sendMouseButton(slider.get(), true, {30, 30});
  // 0.6 of the way.
  sendMouseMove(slider.get(), {138, 30});
  EXPECT_EQ(recorder->changingValues, std::vector<float>{0.6f});
  EXPECT_FALSE(slider->isSnapped());
  frame();
  // 0.6 has no exact float form, so the knob may miss 108 by a hair. 0.5 is exact, which allows
  // the strict check after the release.
  EXPECT_NEAR(slider->knob()->frameNow().origin.x, 108.0, 1e-4);
  setPointer({138, 30});
  sendMouseButton(slider.get(), false, {138, 30});
  EXPECT_EQ(recorder->changedValues, std::vector<float>{0.5f});
  EXPECT_TRUE(slider->isSnapped());
  EXPECT_EQ(slider->index(), 2);
  frame();
  EXPECT_DOUBLE_EQ(slider->knob()->frameNow().origin.x, 90.0);
  EXPECT_EQ(slider->indexNow(), 2);

  struct Case {
    int32_t index;
    float value;
  };
  // With five positions the last index is 4: index 3 gives 3 / 4 = 0.75, 9 is held to 4 and -4 to
  // 0.
  for (const Case& c : {Case{0, 0.0f}, Case{3, 0.75f}, Case{9, 1.0f}, Case{-4, 0.0f}}) {
    slider->setIndex(c.index);
    EXPECT_FLOAT_EQ(slider->value(), c.value) << c.index;
  }
  // This takes effect at once: valueNow() already answers 1 / 4 without a frame in between.
  slider->applyIndexNow(1);
  EXPECT_FLOAT_EQ(slider->valueNow(), 0.25f);
  slider->moveToLast();
  EXPECT_FLOAT_EQ(slider->value(), 1.0f);
}

// One position means no steps, so dividing by positions - 1 would be a division by zero. Setting
// the count must also keep the earlier 0.4 and not pull it to a position.
TEST_F(ZGLSliderTest, DiscreteSliderWithOnePositionIgnoresDrags) {
  ZSmartPtr<ZGLDiscreteSlider> slider = make<ZGLDiscreteSlider>();
  slider->setValue(0.4f);
  slider->setPositions(1);
  frame();
  // 30 + 180 × 0.4 = 102 is the knob's centre, where a press on an ordinary slider would start a
  // drag.
  sendMouseButton(slider.get(), true, {102, 30});
  sendMouseMove(slider.get(), {150, 30});
  setPointer({150, 30});
  sendMouseButton(slider.get(), false, {150, 30});
  slider->moveToLast();
  slider->setIndex(3);
  frame();
  EXPECT_TRUE(recorder->changingValues.empty());
  EXPECT_TRUE(recorder->changedValues.empty());
  EXPECT_FLOAT_EQ(slider->valueNow(), 0.4f);
  EXPECT_EQ(slider->index(), 0);
  // The knob stays where the value puts it, not at a position of a step
  // that does not exist.
  EXPECT_NEAR(slider->knob()->frameNow().origin.x, 72.0, 1e-4);
}

TEST_F(ZGLSliderTest, AnimatedValueTellsOnlyTheAppliedList) {
  ZSmartPtr<ZGLSlider> slider = make<ZGLSlider>();
  // Entries left from setting up the slider are dropped, so the list holds the animation's steps
  // alone.
  recorder->appliedValues.clear();
  slider->animateValue(1.0f, 1.0f, 0.0f);
  // Five frames of 0.25 add up to 1.25, past the animation's length of 1, so the last value has to
  // be the target itself.
  for (int i = 0; i < 5; ++i) frameAfter(0.25);
  // A lower bound leaves open whether the first frame, or the one past the end, tells a value as
  // well.
  EXPECT_GE(recorder->appliedValues.size(), 4u);
  EXPECT_FLOAT_EQ(slider->valueNow(), 1.0f);
  for (size_t i = 1; i < recorder->appliedValues.size(); ++i)
    EXPECT_GE(recorder->appliedValues[i], recorder->appliedValues[i - 1]);
  EXPECT_TRUE(recorder->changingValues.empty());
  EXPECT_TRUE(recorder->changedValues.empty());
  EXPECT_DOUBLE_EQ(slider->knob()->frameNow().origin.x, 180.0);
}

TEST_F(ZGLSliderTest, DisabledSliderIgnoresInputAndDisablesItsKnob) {
  ZSmartPtr<ZGLSlider> slider = make<ZGLSlider>();
  slider->setEnabled(false);
  frame();
  EXPECT_FALSE(slider->knob()->enabledNow());
  // x 165 would make the value jump and x 30 would grab the knob, so both ways into a drag are
  // tried.
  sendMouseButton(slider.get(), true, {165, 30});
  sendPen(slider.get(), true, {30, 30});
  Finger finger;
  finger.send(slider.get(), kZGLTouchBegan, {30, 30});
  finger.send(slider.get(), kZGLTouchMoved, {120, 30});
  EXPECT_FALSE(slider->isDragging());
  EXPECT_TRUE(recorder->changedValues.empty());
  EXPECT_TRUE(recorder->changingValues.empty());
  EXPECT_EQ(manager->trackingObject(), nullptr);
  // The knob takes over the slider's alpha as it does the enabled state, even while the slider is
  // disabled.
  slider->setAlpha(0.5f);
  frame();
  EXPECT_FLOAT_EQ(slider->knob()->alphaNow(), 0.5f);
}

// Each side is the larger of the two images: max(40, 20) = 40 wide and max(10, 20) = 20 high. The
// slider's own frame is empty, so the size cannot have come from there.
TEST_F(ZGLSliderTest, NaturalSizeIsRaisedToTheKnob) {
  ZSmartPtr<ZGLSlider> slider = make<ZGLSlider>(ZRect{{20, 20}, {0, 0}});
  const ZGLLayoutBounds bounds = slider->computeLayoutBounds();
  // The track image is 40 × 10, the knob 20 × 20.
  EXPECT_EQ(bounds.width, 40);
  EXPECT_EQ(bounds.height, 20);
}

// The track's colours along its middle row, drawn on the OpenGL backend:
// filled up to the knob's centre, empty after it.
TEST_F(ZGLSliderTest, TrackIsFilledUpToTheKnob) {
  struct Case {
    float value;
    bool inverted;
  };
  // These cases make 180 × shown a whole number (90, 45 and 135), so the cast to int below drops
  // nothing.
  for (const Case& c : {Case{0.5f, false}, Case{0.25f, false}, Case{0.25f, true}}) {
    SCOPED_TRACE(::testing::Message() << c.value << (c.inverted ? " inverted" : ""));
    ZSmartPtr<ZGLSlider> slider = make<ZGLSlider>();
    slider->setValue(c.value);
    slider->setInverted(c.inverted);
    frame();
    // Inverting mirrors the position, not the colours: 0.25 inverted puts the knob's centre at 30
    // + 135 = 165, with the filled part still on its left.
    const float shown = c.inverted ? 1 - c.value : c.value;
    // The track runs from x 30 to 210, y 25 to 35; the knob covers 20
    // points around x 30 + 180 v.
    const int knobCentre = 30 + static_cast<int>(180 * shown);
    EXPECT_EQ(pixelAt(knobCentre, 30), kKnob);
    // The knob reaches 10 points to either side of its centre, so 15 points away the track shows.
    // The samples at 35 and 205 check that the colours hold out to the ends.
    EXPECT_EQ(pixelAt(knobCentre - 15, 30), kFilled);
    EXPECT_EQ(pixelAt(knobCentre + 15, 30), kEmpty);
    EXPECT_EQ(pixelAt(35, 30), kFilled);
    EXPECT_EQ(pixelAt(205, 30), kEmpty);
    // Above the track, outside the knob: the background.
    EXPECT_EQ(pixelAt(knobCentre + 15, 38), wztest::kGreyPixel);
    recorder->stopListening(slider.get());
    slider->removeFromParent();
  }
}

// The alpha of the tick layer's pixel column x in its middle row.
uint8_t tickAlphaAt(ZGLSliderTicks* ticks, int64_t x) {
  // A missing bitmap or row reads as fully transparent, so it shows up as absent marks and not as
  // a crash.
  ZBitmap* pixels = ticks->bitmapNow();
  if (!pixels) return 0;
  pixels->lock();
  const uint8_t* row = pixels->rowPointer(pixels->size().height / 2);
  // Pixels take four bytes with alpha last, so column 10 reads byte 43. x is not checked against
  // the width; the caller stays below the layer's 200. The byte is copied out before the unlock.
  const uint8_t alpha = row ? row[x * 4 + 3] : 0;
  pixels->unlock();
  return alpha;
}

TEST_F(ZGLSliderTest, TickedSliderDrawsAMarkUnderEachPosition) {
  ZSmartPtr<ZGLTickedSlider> slider = make<ZGLTickedSlider>();
  slider->setPositions(3);
  frame();
  // This pointer is used through all later changes, so the slider has to keep the same layer and
  // redraw it, not replace it.
  ZGLSliderTicks* ticks = slider->ticks();
  ASSERT_NE(ticks, nullptr);
  // The layer spans the slider's width, 10 points high, inset 0.
  EXPECT_EQ(ticks->frameNow().size.width, 200);
  EXPECT_EQ(ticks->frameNow().size.height, 10);
  ASSERT_NE(ticks->bitmapNow(), nullptr);
  // The knob's centre at 0, 0.5 and 1: 10, 100, 190 (one-pixel lines).
  struct Case {
    int32_t positions;
    std::vector<int64_t> marks;
  };
  // Marks start at 10 and lie 180 / (positions - 1) apart, 45 for five positions. A single
  // position has no step and keeps just the mark at 10.
  const Case cases[] = {
      {3, {10, 100, 190}},
      {5, {10, 55, 100, 145, 190}},
      {1, {10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.positions);
    slider->setPositions(c.positions);
    frame();
    std::vector<int64_t> marks;
    for (int64_t x = 0; x < 200; ++x)
      if (tickAlphaAt(ticks, x) > 128) marks.push_back(x);
    EXPECT_EQ(marks, c.marks);
  }
  // Inset and length place the layer again at once, in either order.
  slider->setTickInset(4);
  slider->setTickLength(6);
  frame();
  // The layer is measured back from the y 30 edge of the slider: length 6 and inset 4 give 20, and
  // later 8 and 1 give 21.
  EXPECT_EQ(ticks->frameNow().origin.y, 30 - 6 - 4);
  EXPECT_EQ(ticks->frameNow().size.height, 6);
  slider->setTickLength(8);
  slider->setTickInset(1);
  frame();
  EXPECT_EQ(ticks->frameNow().origin.y, 30 - 8 - 1);
  EXPECT_EQ(ticks->frameNow().size.height, 8);
}

// A slider made with plain new has no render manager. Its setters then leave the defaults in
// place: a width of 1 and a colour object other than the one passed.
TEST_F(ZGLSliderTest, TickKeysBeforeAttachAreDropped) {
  ZSmartPtr<ZGLTickedSlider> loose(new ZGLTickedSlider());
  loose->setTickWidth(3);
  ZSmartPtr<ZColor> red;
  ZColor::colorWithRGBA(red, 255, 0, 0, 255);
  loose->setTickColor(red.get());
  EXPECT_FLOAT_EQ(loose->tickWidthNow(), 1.0f);
  ASSERT_NE(loose->tickColorNow(), nullptr);
  EXPECT_NE(loose->tickColorNow(), red.get());

  ZSmartPtr<ZGLTickedSlider> slider = make<ZGLTickedSlider>();
  slider->setTickWidth(3);
  slider->setTickColor(red.get());
  frame();
  EXPECT_FLOAT_EQ(slider->tickWidthNow(), 3.0f);
  EXPECT_EQ(slider->tickColorNow(), red.get());
  // Null is kept as a value of its own here; the default colour does not come back.
  slider->setTickColor(nullptr);
  frame();
  EXPECT_EQ(slider->tickColorNow(), nullptr);
}

// Every widget of this family on the OpenGL backend in one picture, kept
// as a PNG (WZ_SLIDERS_PNG names the file) to look at: a segmented control
// with its middle segment on, a progress bar at 40 %, a horizontal and a
// vertical scroll knob, a slider at 0.3 and a ticked slider at its third
// of five positions.
TEST_F(ZGLSliderTest, WidgetsShowOnTheOpenGLBackend) {
  // The image starts in the rim colour and the fill is painted 2 pixels in from each side, so w
  // and h must be above 4 for any fill to show.
  auto face = [](int64_t w, int64_t h, uint32_t fill, uint32_t rim) {
    ZSmartPtr<ZBitmap> image = solidBitmap(w, h, rim);
    ZSmartPtr<ZBitmapCanvas> canvas;
    ZBitmapCanvas::create(canvas, image.get());
    canvas->fillRect(fill, ZIntRect{{2, 2}, {w - 4, h - 4}});
    return image;
  };
  ZSmartPtr<ZGLSegmentedControl> segments;
  ZGLSegmentedControl::create(segments, manager.get());
  segments->setExclusive(true);
  segments->setSegmentCount(3);
  for (int64_t i = 0; i < 3; ++i) {
    ZSmartPtr<ZGLButton> segment;
    segments->segmentAt(segment, i);
    // The flag picks the state an image is for: false for off, true for on.
    segment->setNormalImage(face(50, 24, 0xFFF0F0F0u, 0xFF505050u).get(), false);
    segment->setNormalImage(face(50, 24, 0xFFF09030u, 0xFF505050u).get(), true);
  }
  // The size is left at zero, yet the 50 × 24 images set the layout: segments start at x 20, 70
  // and 120, so their centres are 45, 95 and 145 at y 136.
  segments->setFrame(ZRect{{20, 124}, {0, 0}});
  tree->addChild(segments.get());
  frame();
  segments->selectSegment(1);

  ZSmartPtr<ZGLProgressBar> progress;
  ZGLProgressBar::create(progress, manager.get());
  progress->setBitmap(trackImage(0xFF30B030u, kEmpty).get());
  progress->setFrame(ZRect{{20, 100}, {200, 10}});
  progress->setProgress(0.4f);
  tree->addChild(progress.get());

  ZSmartPtr<ZBitmap> knobImage = face(8, 8, 0xFF808080u, 0xFF404040u);
  ZSmartPtr<ZGLScrollBar> across;
  ZGLScrollBar::create(across, manager.get());
  across->setBitmap(knobImage.get());
  across->setFrame(ZRect{{20, 84}, {200, 8}});
  // The offset counts from the bar's own origin: 20 + 60 = 80, and a length of 80 ends at 160.
  across->setKnobOffset(60);
  across->setKnobLength(80);
  tree->addChild(across.get());
  ZSmartPtr<ZGLScrollBar> down;
  ZGLScrollBar::create(down, manager.get());
  // Offset and length now run along the height: 10 + 30 = 40, ending at 90.
  down->m_vertical = true;
  down->setBitmap(knobImage.get());
  down->setFrame(ZRect{{222, 10}, {14, 140}});
  down->setKnobOffset(30);
  down->setKnobLength(50);
  tree->addChild(down.get());

  ZSmartPtr<ZGLSlider> slider = make<ZGLSlider>(ZRect{{20, 50}, {200, 30}});
  slider->setValue(0.3f);
  ZSmartPtr<ZGLTickedSlider> ticked = make<ZGLTickedSlider>(ZRect{{20, 8}, {200, 32}});
  ticked->setPositions(5);
  // Index 2 of five is value 0.5, so the knob's centre is at x 30 + 90 = 120.
  ticked->setIndex(2);
  frame();
  frame();

  // Segments: off, on, off.
  EXPECT_EQ(pixelAt(45, 136), 0xFFF0F0F0u);
  EXPECT_EQ(pixelAt(95, 136), 0xFFF09030u);
  EXPECT_EQ(pixelAt(145, 136), 0xFFF0F0F0u);
  // Progress: filled to 40 % of the width between the caps.
  EXPECT_EQ(pixelAt(60, 105), 0xFF30B030u);
  EXPECT_EQ(pixelAt(150, 105), kEmpty);
  // Scroll knobs: 80 to 160 across, 40 to 90 up the right edge.
  EXPECT_EQ(pixelAt(100, 88), 0xFF808080u);
  EXPECT_EQ(pixelAt(170, 88), wztest::kGreyPixel);
  EXPECT_EQ(pixelAt(232, 65), 0xFF808080u);
  EXPECT_EQ(pixelAt(232, 120), wztest::kGreyPixel);
  // The slider's knob at 0.3: x 74 to 94.
  EXPECT_EQ(pixelAt(84, 60), kKnob);
  EXPECT_EQ(pixelAt(60, 60), kFilled);
  EXPECT_EQ(pixelAt(120, 60), kEmpty);
  // The ticked slider's knob in the middle, a mark above each position.
  EXPECT_EQ(pixelAt(120, 18), kKnob);
  // The tick layer takes the 10 points up to y 40, so y 35 is its middle. The first mark is at 20
  // + 10 = 30 and one pixel wide, so the background is back at x 32.
  EXPECT_EQ(pixelAt(30, 35), 0xFF000000u);
  EXPECT_EQ(pixelAt(32, 35), wztest::kGreyPixel);
  // getenv() gives null when the variable is not set, and savePicture() is expected to answer true
  // then as well.
  EXPECT_TRUE(savePicture(std::getenv("WZ_SLIDERS_PNG")));
}

}  // namespace
