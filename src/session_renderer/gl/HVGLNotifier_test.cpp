// The notifier's size, placement, timing and hover behaviour in a scene on
// llvmpipe, and a message with a spinner as a picture to look at (set
// WZ_NOTIFIER_PNG to a path to keep it).
#include "session_renderer/gl/HVGLNotifier.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/ZDictionary.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"
#include "gl/scene/ZGLEvent.h"
#include "gl/scene/ZGLRenderManager.h"
#include "gl/scene/ZGLStateTransactionEntry.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "gl/widgets/ZGLButton.h"
#include "gl/widgets/ZGLLinkLabel.h"
#include "session_renderer/gl/HVGLSpinner.h"
#include "support/gl/GLRenderingTest.h"
#include "support/gl/GLWidgetTest.h"
#include "support/gl/SessionImages.h"

namespace {

using wztest::kGreyPixel;
using wztest::rgba;
using wztest::solidBitmap;

// The text lives as long as the returned pointer. In str("x").get() that pointer is a temporary,
// valid to the end of the full expression, so the raw result must not be kept in a local variable.
ZSmartPtr<ZString> str(const char* text) {
  ZSmartPtr<ZString> s;
  ZString::stringWithUTF8String(s, text);
  return s;
}

ZSmartPtr<ZNumber> num(double value) {
  ZSmartPtr<ZNumber> n;
  ZNumber::numberWithDouble(n, value);
  return n;
}

// Writes every notification it gets into one log, in order of arrival. Comparing the whole log
// therefore checks the order and shows that nothing else was reported. An empty log means that no
// selector was called.
class Observer : public ZObject {
 public:
  void hover(ZString* link, int32_t phase) {
    log.push_back("hover " + std::string(link->UTF8String()) + " " + std::to_string(phase));
  }
  void click(ZString* link) { log.push_back("click " + std::string(link->UTF8String())); }
  void action(ZGLControl*) { log.push_back("action"); }
  std::vector<std::string> log;
};

// Each test starts with a fresh notifier in the tree, still hidden and at its default position,
// kCentre. Setters only queue, so a test runs frame() before it reads back what it set. Paddings
// are plain fields and change at once.
class HVGLNotifierTest : public wztest::GLWidgetTest {
 protected:
  void SetUp() override {
    GLWidgetTest::SetUp();
    HVGLNotifier::create(notifier, manager.get());
    tree->addChild(notifier.get());
    frame();
  }
  void TearDown() override {
    // The fixture's own reference goes first, so that it does not outlive the scene the base class
    // takes down.
    notifier = nullptr;
    GLWidgetTest::TearDown();
  }

  // With no text and no paddings the notifier is exactly as large as its picture, which lets the
  // tests state sizes and origins as plain numbers. The fields are read by layout, so this has to
  // come before it.
  void noPaddings() {
    notifier->m_paddingLeft = notifier->m_paddingRight = 0;
    notifier->m_paddingBottom = notifier->m_paddingTop = 0;
  }
  // The event is dispatched inside the call, so the hovered object changes at once. What the hover
  // does to the alpha is queued and shows after the next frame().
  void pointerAt(ZPoint at) {
    ZSmartPtr<ZGLMouseEvent> move;
    ZGLMouseEvent::createMoved(move, at.x, at.y);
    manager->dispatchEvent(move.get());
  }
  // A press and a release at the same point.
  void click(ZPoint at) {
    for (bool pressed : {true, false}) {
      ZSmartPtr<ZGLMouseEvent> event;
      ZGLMouseEvent::createButton(event, ZGLMouseEvent::kLeft, pressed, at.x, at.y);
      manager->dispatchEvent(event.get());
    }
  }
  // The notifier laid out in the whole target.
  void layOut() {
    notifier->layout(ZRect{{0, 0}, {kWidth, kHeight}});
    frame();
  }
  ZPoint centreOf(const ZRect& r) const {
    return ZPoint{r.origin.x + r.size.width / 2, r.origin.y + r.size.height / 2};
  }

  ZSmartPtr<HVGLNotifier> notifier;
};

// Walks through the seven codes and one unknown code. The y axis points up: bottom places have the
// small y, 7 + 10 = 17, and top places the large one, 7 + 601 - 10 - 50 = 548. Left is 5 + 10 =
// 15, right is 5 + 800 - 10 - 200 = 595.
TEST_F(HVGLNotifierTest, PositionCodesPlaceTheNotifierInItsParent) {
  struct Case {
    int32_t code;
    ZPoint origin;
  };
  // A 200 x 50 notifier (its picture alone) in an 800 x 600 parent at
  // (5, 7), margins 10 on every side; the centred values are truncated.
  const Case cases[] = {
      {0, {305, 282}}, {1, {595, 17}},  {2, {595, 548}}, {3, {15, 17}},
      {4, {15, 548}},  {5, {305, 17}},  {6, {305, 548}},
  };
  noPaddings();
  notifier->imageSprite()->setBitmap(solidBitmap(200, 50, rgba(255, 0, 0, 255)).get());
  for (const Case& c : cases) {
    notifier->setPosition(c.code);
    // The position is queued by the setter. Without this frame, layout would still place the
    // notifier by the previous code.
    frame();
    // The odd height makes the truncation visible: centring gives 7 + (601 - 50) / 2 = 282.5, and
    // 282 is expected. Across, 5 + (800 - 200) / 2 = 305 comes out whole.
    notifier->layout(ZRect{{5, 7}, {800, 601}});
    frame();
    EXPECT_EQ(notifier->frame().origin.x, c.origin.x) << c.code;
    EXPECT_EQ(notifier->frame().origin.y, c.origin.y) << c.code;
    EXPECT_EQ(notifier->frame().size.width, 200) << c.code;
    EXPECT_EQ(notifier->frame().size.height, 50) << c.code;
  }
  // An unknown code leaves it where it is.
  notifier->setPosition(9);
  frame();
  // The parent is now much smaller, and the place left from code 6, (305, 548), lies outside it.
  // Finding the notifier still there shows that no placement was worked out for code 9.
  notifier->layout(ZRect{{0, 0}, {400, 300}});
  frame();
  EXPECT_EQ(notifier->frame().origin.x, 305);
  EXPECT_EQ(notifier->frame().origin.y, 548);
}

// With the parent at the origin the margins alone decide: 800 - 10 - 200 = 590 across and 600 - 10
// - 50 = 540 up.
TEST_F(HVGLNotifierTest, TopRightWithMarginsStandsAtTheCorner) {
  noPaddings();
  notifier->imageSprite()->setBitmap(solidBitmap(200, 50, rgba(255, 0, 0, 255)).get());
  notifier->setPosition(HVGLNotifier::kTopRight);
  frame();
  notifier->layout(ZRect{{0, 0}, {800, 600}});
  frame();
  EXPECT_EQ(notifier->frame().origin.x, 590);
  EXPECT_EQ(notifier->frame().origin.y, 540);
}

TEST_F(HVGLNotifierTest, AStyleWithoutPositionMeansBottomRight) {
  // The default differs from bottom right, so the later check proves that applying the style
  // changed the position.
  EXPECT_EQ(notifier->positionNow(), HVGLNotifier::kCentre);
  ZSmartPtr<ZMutableDictionary> style;
  ZMutableDictionary::dictionary(style);
  style->setObjectForKey(num(4).get(), str("paddingLeft").get());
  style->setObjectForKey(num(20).get(), str("marginBottom").get());
  style->setObjectForKey(str("not a number").get(), str("paddingTop").get());
  notifier->setStyle(style.get());
  frame();
  EXPECT_EQ(notifier->positionNow(), HVGLNotifier::kBottomRight);
  EXPECT_EQ(notifier->m_paddingLeft, 4);
  EXPECT_EQ(notifier->m_marginBottom, 20);
  // A value of another class counts as absent.
  EXPECT_EQ(notifier->m_paddingTop, 10);

  // The same dictionary object is changed and set again, so the style has to be read anew although
  // the pointer is the same.
  style->setObjectForKey(num(6).get(), str("position").get());
  notifier->setStyle(style.get());
  frame();
  EXPECT_EQ(notifier->positionNow(), HVGLNotifier::kTopCentre);
}

TEST_F(HVGLNotifierTest, TextAloneIsPaddedOnEverySide) {
  notifier->label()->setText(str("Connection restored").get());
  frame();
  layOut();
  // The text may be 240 * 2 / 3 = 160 points wide, and its height is in effect unlimited. For a
  // text long enough to wrap, the comparison holds only if layout measures with the same width.
  const ZSize text = notifier->label()->measuredTextSizeInSize(kWidth * 2 / 3, 1000000);
  // An empty measurement would let the checks below pass on the paddings alone.
  ASSERT_GT(text.width, 0);
  ASSERT_GT(text.height, 0);
  EXPECT_EQ(notifier->frame().size.width, text.width + 20);
  EXPECT_EQ(notifier->frame().size.height, text.height + 20);
  EXPECT_EQ(notifier->label()->frame().origin.x, 10);
  EXPECT_EQ(notifier->label()->frame().origin.y, 10);
  EXPECT_EQ(notifier->label()->frame().size.width, text.width);
}

TEST_F(HVGLNotifierTest, ThePictureStandsAboveTheText) {
  notifier->label()->setText(str("Paused").get());
  notifier->imageSprite()->setBitmap(solidBitmap(32, 32, rgba(0, 255, 0, 255)).get());
  frame();
  layOut();
  const ZSize text = notifier->label()->measuredTextSizeInSize(kWidth * 2 / 3, 1000000);
  // Three paddings of 10 are counted: under the text, between text and picture, and above the
  // picture. With a text 14 high, the notifier is 32 + 14 + 30 = 76 high, the picture starts at 76
  // - 10 - 32 = 34 and the text at 76 - 20 - 32 - 14 = 10.
  const double height = 32 + text.height + 30;
  EXPECT_EQ(notifier->frame().size.height, height);
  EXPECT_EQ(notifier->imageSprite()->frame().origin.y, height - 10 - 32);
  EXPECT_EQ(notifier->label()->frame().origin.y, std::trunc(height - 20 - 32 - text.height));
  EXPECT_EQ(notifier->label()->frame().origin.y, 10);
  // With the width its own, the narrower picture keeps to the left padding.
  EXPECT_EQ(notifier->imageSprite()->frame().origin.x, 10);
}

// The background is larger than the picture both ways, so it sets the size, and the picture goes
// to ((60 - 20) / 2, (40 - 10) / 2) = (20, 15).
TEST_F(HVGLNotifierTest, ALargerBackgroundEnlargesAndCentres) {
  noPaddings();
  notifier->imageSprite()->setBitmap(solidBitmap(20, 10, rgba(0, 255, 0, 255)).get());
  notifier->setBackground(solidBitmap(60, 40, rgba(200, 0, 0, 255)).get());
  frame();
  layOut();
  EXPECT_EQ(notifier->frame().size.width, 60);
  EXPECT_EQ(notifier->frame().size.height, 40);
  // Neither dimension kept: the picture is centred both ways.
  EXPECT_EQ(notifier->imageSprite()->frame().origin.x, 20);
  EXPECT_EQ(notifier->imageSprite()->frame().origin.y, 15);
  ASSERT_NE(notifier->canvasBitmap(), nullptr);
  EXPECT_EQ(notifier->canvasBitmap()->size().width, 60);
  EXPECT_EQ(notifier->canvasBitmap()->size().height, 40);

  notifier->show(0);
  frame();
  frame();
  // Centred in 240 x 160: the background at (90, 60), the picture inside.
  EXPECT_EQ(pixelAt(95, 65), rgba(200, 0, 0, 255));
  // The picture starts at 90 + 20 = 110 across and 60 + 15 = 75 up, so it covers 110 to 130 and 75
  // to 85, and this point is its middle. The one before lies in the background's border, the one
  // after to the left of the notifier.
  EXPECT_EQ(pixelAt(120, 80), rgba(0, 255, 0, 255));
  EXPECT_EQ(pixelAt(85, 80), kGreyPixel);
}

TEST_F(HVGLNotifierTest, TheBackgroundStretchesToTheContent) {
  notifier->label()->setText(str("A rather longer message").get());
  notifier->setBackground(solidBitmap(8, 8, rgba(0, 0, 200, 255)).get());
  frame();
  layOut();
  const ZRect f = notifier->frame();
  // Guards the premise: a text narrower than the 8 point background would not make it stretch.
  ASSERT_GT(f.size.width, 8);
  // Bitmaps have whole sizes, so a fraction in the notifier's size is dropped.
  EXPECT_EQ(notifier->canvasBitmap()->size().width, static_cast<int64_t>(f.size.width));
  EXPECT_EQ(notifier->canvasBitmap()->size().height, static_cast<int64_t>(f.size.height));
  notifier->show(0);
  frame();
  frame();
  // The padding around the text shows the background.
  EXPECT_EQ(pixelAt(static_cast<int>(f.origin.x) + 3, static_cast<int>(f.origin.y) + 3),
            rgba(0, 0, 200, 255));
}

TEST_F(HVGLNotifierTest, ACanvasTooLargeForAnyBitmapIsLeftOut) {
  noPaddings();
  notifier->imageSprite()->setBitmap(solidBitmap(20, 10, rgba(0, 255, 0, 255)).get());
  notifier->setBackground(solidBitmap(8, 8, rgba(0, 0, 200, 255)).get());
  // Points worth a millionth of a pixel: the canvas would need 20 million.
  notifier->setBitmapScale(1e-6f);
  frame();
  layOut();
  // Only the canvas is given up. The layout still runs to its end and the notifier gets its size
  // from the picture.
  EXPECT_EQ(notifier->canvasBitmap(), nullptr);
  EXPECT_EQ(notifier->frame().size.width, 20);
  notifier->setBitmapScale(1);
  frame();
  // The canvas is made during layout, so the restored scale brings it back only when layout runs
  // again.
  layOut();
  ASSERT_NE(notifier->canvasBitmap(), nullptr);
  EXPECT_EQ(notifier->canvasBitmap()->size().width, 20);
}

// Follows one pulse of 0.25 + 2 + 0.25 = 2.5 seconds. The frameAfter steps add up: 0.125 is half
// way up, 1.125 is in the hold, 2.375 is half way down and 2.575 is past the end.
TEST_F(HVGLNotifierTest, ShownTemporarilyItRisesHoldsAndFadesAway) {
  noPaddings();
  notifier->imageSprite()->setBitmap(solidBitmap(40, 20, rgba(255, 255, 255, 255)).get());
  layOut();
  notifier->showTemporarily(0.25f, 2.0f, 0.25f);
  frame();
  ZGLStateTransactionEntry* entry = notifier->transactionForKey(kZGLKeyAlpha);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->curve().kind, ZGLAnimationCurve::kPulse);
  // The thresholds are the ends of the rise and of the hold as truncated fractions of 65535: 0.25
  // / 2.5 gives 6553.5 and 2.25 / 2.5 gives 58981.5.
  EXPECT_EQ(entry->curve().firstThreshold(), 6553);
  EXPECT_EQ(entry->curve().secondThreshold(), 58981);
  EXPECT_FLOAT_EQ(entry->duration(), 2.5f);
  EXPECT_TRUE(notifier->isVisible());
  EXPECT_EQ(notifier->alphaNow(), 0.0f);
  frameAfter(0.125);
  EXPECT_NEAR(notifier->alphaNow(), 0.5f, 0.01f);
  // The label has an alpha of its own, which must follow the notifier's, or the text would not
  // fade with its bubble.
  EXPECT_NEAR(notifier->label()->alphaNow(), 0.5f, 0.01f);
  frameAfter(1.0);
  EXPECT_EQ(notifier->alphaNow(), 1.0f);
  frameAfter(1.25);
  EXPECT_NEAR(notifier->alphaNow(), 0.5f, 0.01f);
  EXPECT_TRUE(notifier->visibleNow());
  frameAfter(0.2);
  EXPECT_EQ(notifier->alphaNow(), 0.0f);
  EXPECT_FALSE(notifier->visibleNow());
  // The duration outlives the pulse, since a pointer that leaves later needs it to start a
  // fade-out.
  EXPECT_EQ(notifier->fadeOutDuration(), 0.25f);
}

// The pulse would end after 0.25 + 1 + 0.5 = 1.75 seconds. The pointer arrives at 0.5, during the
// hold, and the pulse is dropped for a steady alpha of 1. Once the pointer leaves, a new fade-out
// of 0.5 seconds runs: alpha is half at 0.25 and the notifier is hidden by 0.55.
TEST_F(HVGLNotifierTest, ThePointerKeepsATemporaryNotifierUp) {
  noPaddings();
  notifier->imageSprite()->setBitmap(solidBitmap(40, 20, rgba(255, 255, 255, 255)).get());
  layOut();
  notifier->showTemporarily(0.25f, 1.0f, 0.5f);
  frame();
  frameAfter(0.5);
  pointerAt(centreOf(notifier->frame()));
  frame();
  EXPECT_EQ(notifier->alphaNow(), 1.0f);
  EXPECT_FALSE(notifier->hasTimedTransaction(kZGLKeyAlpha));
  // Long past its time it is still up.
  frameAfter(5.0);
  EXPECT_EQ(notifier->alphaNow(), 1.0f);
  EXPECT_TRUE(notifier->visibleNow());
  // Moving within it changes nothing; leaving starts the fade-out.
  pointerAt(ZPoint{centreOf(notifier->frame()).x + 3, centreOf(notifier->frame()).y});
  frame();
  EXPECT_FALSE(notifier->hasTimedTransaction(kZGLKeyAlpha));
  // The notifier, 40 x 20 and centred in 240 x 160, covers (100, 70) to (140, 90), so this point
  // is well outside.
  pointerAt(ZPoint{2, 2});
  frame();
  frameAfter(0.25);
  EXPECT_NEAR(notifier->alphaNow(), 0.5f, 0.01f);
  frameAfter(0.3);
  EXPECT_FALSE(notifier->visibleNow());
}

TEST_F(HVGLNotifierTest, ThePointerBringsAFadingNotifierBack) {
  noPaddings();
  notifier->imageSprite()->setBitmap(solidBitmap(40, 20, rgba(255, 255, 255, 255)).get());
  layOut();
  notifier->show(0);
  frame();
  notifier->fadeOut(1.0f);
  frame();
  frameAfter(0.5);
  ASSERT_NEAR(notifier->alphaNow(), 0.5f, 0.01f);
  pointerAt(centreOf(notifier->frame()));
  frame();
  EXPECT_EQ(notifier->alphaNow(), 1.0f);
  pointerAt(ZPoint{2, 2});
  frame();
  frameAfter(1.1);
  EXPECT_FALSE(notifier->visibleNow());
}

// Unlike showTemporarily, show names no fade-out time, so there is nothing for the leaving pointer
// to start, and the notifier stays until fadeOut is called.
TEST_F(HVGLNotifierTest, AShownNotifierStaysWhenThePointerLeaves) {
  noPaddings();
  notifier->imageSprite()->setBitmap(solidBitmap(40, 20, rgba(255, 255, 255, 255)).get());
  layOut();
  notifier->show(0.25f);
  frame();
  frameAfter(0.3);
  EXPECT_EQ(notifier->alphaNow(), 1.0f);
  pointerAt(centreOf(notifier->frame()));
  frame();
  pointerAt(ZPoint{2, 2});
  frame();
  EXPECT_FALSE(notifier->hasTimedTransaction(kZGLKeyAlpha));
  frameAfter(10);
  EXPECT_EQ(notifier->alphaNow(), 1.0f);
  EXPECT_TRUE(notifier->visibleNow());
}

TEST_F(HVGLNotifierTest, ShowingUnderTheRestingPointerStartsHoverTracking) {
  noPaddings();
  notifier->imageSprite()->setBitmap(solidBitmap(40, 20, rgba(255, 255, 255, 255)).get());
  layOut();
  pointerAt(centreOf(notifier->frame()));
  // The notifier is still hidden, so the pointer over its place does not hover it. The location is
  // remembered, though, and the show below uses it.
  EXPECT_EQ(manager->hoveredObject(), nullptr);
  notifier->showTemporarily(0.1f, 0.5f, 0.1f);
  // Checked before any frame: the hover starts within the call to showTemporarily, without a new
  // pointer event. Two seconds later the pulse of 0.1 + 0.5 + 0.1 = 0.7 seconds would be long
  // over.
  EXPECT_EQ(manager->hoveredObject(), notifier.get());
  frame();
  // The hover that began at the show took the pulse over: it stays.
  frameAfter(2);
  EXPECT_TRUE(notifier->visibleNow());
  EXPECT_EQ(notifier->alphaNow(), 1.0f);
}

TEST_F(HVGLNotifierTest, ClicksEndAtTheNotifier) {
  ZSmartPtr<Observer> observer(new Observer());
  ZSmartPtr<ZGLButton> button;
  ZGLButton::create(button, manager.get());
  button->setNormalImage(solidBitmap(240, 160, rgba(0, 0, 0, 255)).get(), false);
  button->setFrame(ZRect{{0, 0}, {kWidth, kHeight}});
  button->m_actionEvents.add(newSelector(observer.get(), &Observer::action));
  // Taken out and added again after the button, so that the notifier lies on top of it. The
  // fixture's reference keeps it alive in between.
  tree->removeChild(notifier.get());
  tree->addChild(button.get());
  tree->addChild(notifier.get());
  noPaddings();
  notifier->imageSprite()->setBitmap(solidBitmap(40, 20, rgba(255, 255, 255, 255)).get());
  layOut();
  notifier->show(0);
  frame();
  frame();
  click(centreOf(notifier->frame()));
  EXPECT_TRUE(observer->log.empty());
  // The control case: outside the notifier the same click does reach the button. Without it, the
  // empty log above could also come from a button that never works.
  click(ZPoint{5, 5});
  EXPECT_EQ(observer->log, std::vector<std::string>{"action"});
}

// The observers get the link's address, not its visible text. One move onto the link gives phase 0
// and the move away phase 2. Phase 1 is missing because no second move is made over the link.
TEST_F(HVGLNotifierTest, LinkEventsReachTheObservers) {
  ZSmartPtr<Observer> observer(new Observer());
  notifier->m_linkHoverObservers.add(newSelector(observer.get(), &Observer::hover));
  notifier->m_linkClickObservers.add(newSelector(observer.get(), &Observer::click));
  notifier->label()->setText(str("<a href='https://example.com/help'>Help</a>").get());
  frame();
  layOut();
  notifier->show(0);
  frame();
  frame();
  // Pointer events use window coordinates, while the label's frame() is relative to the notifier.
  const ZRect label = notifier->label()->frameInWindow();
  const ZPoint on = centreOf(label);
  pointerAt(on);
  click(on);
  pointerAt(ZPoint{2, 2});
  EXPECT_EQ(observer->log,
            (std::vector<std::string>{"hover https://example.com/help 0",
                                      "click https://example.com/help",
                                      "hover https://example.com/help 2"}));
}

// A message with a picture over a session-like background, and a spinner,
// as a person sees them.
TEST_F(HVGLNotifierTest, Picture) {
  ZSmartPtr<ZColor> desk;
  ZColor::colorWithRGBA(desk, 40, 90, 160, 255);
  tree->setBackgroundColor(desk.get());
  ZSmartPtr<ZMutableDictionary> style;
  ZMutableDictionary::dictionary(style);
  style->setObjectForKey(wztest::bubbleImage().get(), str("background").get());
  style->setObjectForKey(num(HVGLNotifier::kTopCentre).get(), str("position").get());
  notifier->setStyle(style.get());
  notifier->label()->setText(
      str("Session <a href='https://example.com'>paused</a>").get());
  notifier->imageSprite()->setBitmap(wztest::spinnerImage(32).get());
  frame();
  layOut();
  notifier->show(0);
  ZSmartPtr<HVGLSpinner> spinner;
  HVGLSpinner::create(spinner, manager.get());
  spinner->setBitmap(wztest::spinnerImage(32).get());
  // Centred across: (240 - 32) / 2 = 104.
  spinner->setFrame(ZRect{{104, 20}, {32, 32}});
  tree->addChild(spinner.get());
  frame();
  frameAfter(0.2);
  // The bubble's dark fill behind the text, the desk around it.
  const ZRect f = notifier->frame();
  EXPECT_EQ(pixelAt(2, 2), rgba(40, 90, 160, 255));
  // Only a difference from the desk is asked for, as the fill's exact colour depends on the bubble
  // image and its stretching.
  EXPECT_NE(pixelAt(static_cast<int>(f.origin.x) + 4, static_cast<int>(f.origin.y) + 6),
            rgba(40, 90, 160, 255));
  // getenv returns null while the variable is unset, and savePicture has to report success then
  // too for the test to pass.
  EXPECT_TRUE(savePicture(std::getenv("WZ_NOTIFIER_PNG")));
}

}  // namespace

// Fontconfig keeps its configuration for the life of the process. Weak: the
// program's other text tests may say the same.
extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() {
  // LeakSanitizer calls this hook by its name and ignores leaks with a matching module, function
  // or file in their allocation stack.
  return "leak:libfontconfig.so\n";
}
