// The in-session alert's answers, timing, buttons and layout in a scene on
// llvmpipe, and the alert as a picture to look at (set WZ_ALERT_PNG to a
// path to keep it).
#include "session_renderer/gl/HVGLAlert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "foundation/ZDictionary.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"
#include "gl/scene/ZGLEvent.h"
#include "gl/scene/ZGLRenderManager.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "gl/scene/imaging/ZColor.h"
#include "gl/widgets/ZGLButton.h"
#include "gl/widgets/ZGLLinkLabel.h"
#include "support/gl/GLRenderingTest.h"
#include "support/gl/GLWidgetTest.h"
#include "support/gl/SessionImages.h"

namespace {

using wztest::color;
using wztest::rgba;
using wztest::solidBitmap;

// The temporary returned here lives until the end of the full expression it stands in, so
// str("x").get() may be passed straight into a call, but the bare pointer must not be kept past
// that statement. The same goes for num below.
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

// R, G, B, A of a pixel of a format-2 bitmap, rows from the top.
uint32_t bitmapPixel(ZBitmap* bitmap, int64_t x, int64_t y) {
  // Four bytes a pixel, stored blue, green, red, alpha; indices 2, 1, 0, 3 put them in the order
  // rgba takes. Nothing checks x and y, so they must lie inside the bitmap.
  const uint8_t* p = bitmap->rowPointer(y) + x * 4;
  return rgba(p[2], p[1], p[0], p[3]);
}

// Stands at the receiving end of both the alert and the button below it. Each result is appended
// rather than overwriting the last one, so a second report for one question shows as a second
// element.
class Results : public ZObject {
 public:
  void ended(HVGLAlert*, int32_t result) { seen.push_back(result); }
  void action(ZGLControl*) { ++clicksBelow; }
  std::vector<int32_t> seen;
  int clicksBelow = 0;
};

class HVGLAlertTest : public wztest::GLWidgetTest {
 protected:
  // The button joins the tree before the alert, so the alert lies over it and gets the first
  // chance at a click. A click that the alert lets through is counted in clicksBelow.
  void SetUp() override {
    GLWidgetTest::SetUp();
    results = new Results();
    // What lies below: a button over the whole view that counts clicks.
    ZGLButton::create(below, manager.get());
    below->setNormalImage(solidBitmap(kWidth, kHeight, rgba(40, 90, 160, 255)).get(), false);
    below->setFrame(ZRect{{0, 0}, {kWidth, kHeight}});
    below->m_actionEvents.add(newSelector(results.get(), &Results::action));
    tree->addChild(below.get());
    HVGLAlert::create(alert, manager.get());
    alert->m_resultObservers.add(newSelector(results.get(), &Results::ended));
    tree->addChild(alert.get());
    frame();
    // The pointer rests in a corner, away from where the alert stands.
    pointerAt(ZPoint{kWidth - 2, kHeight - 2});
  }
  // The fixture's references to the widgets go before the base class takes its scene down.
  void TearDown() override {
    alert = nullptr;
    below = nullptr;
    GLWidgetTest::TearDown();
  }

  // As the renderer asks: show, apply the style, lay out in the view.
  void ask(double duration, ZDictionary* style = nullptr, const char* title = "Allow") {
    ZSmartPtr<ZMutableDictionary> centred;
    if (style)
      mutableDictionaryCopy(centred, style);
    else
      ZMutableDictionary::dictionary(centred);
    // Only the dictionary made here gets position 0. A test that passes its own style has to set
    // the position itself, as the two that do so show.
    if (!style) centred->setObjectForKey(num(0).get(), str("position").get());
    alert->show(str("Share the screen with the viewer?").get(), str(title).get(), centred.get(),
                duration);
    // One frame on each side of the layout: what show changed can be taken up before the layout
    // measures, and what the layout changed before a test reads positions.
    frame();
    alert->layout(ZRect{{0, 0}, {kWidth, kHeight}});
    frame();
  }
  // Time passes in steps of 0.1 s. Adding 0.5 rounds the count to the nearest whole, so a product
  // that falls just short of one loses no frame: 5.3 gives 53 frames, 0.9 gives 9.
  void run(double seconds) {
    for (int i = 0; i < static_cast<int>(seconds * 10 + 0.5); ++i) frameAfter(0.1);
  }
  void pointerAt(ZPoint at) {
    ZSmartPtr<ZGLMouseEvent> move;
    ZGLMouseEvent::createMoved(move, at.x, at.y);
    manager->dispatchEvent(move.get());
  }
  // Press and release go out at the same point with no frame between them or after them, so a test
  // that checks results right after a click sees what the events alone did.
  void click(ZPoint at) {
    for (bool pressed : {true, false}) {
      ZSmartPtr<ZGLMouseEvent> event;
      ZGLMouseEvent::createButton(event, ZGLMouseEvent::kLeft, pressed, at.x, at.y);
      manager->dispatchEvent(event.get());
    }
  }
  static ZPoint middle(const ZRect& r) {
    return ZPoint{r.origin.x + r.size.width / 2, r.origin.y + r.size.height / 2};
  }
  // Worked out anew on each call from the button's current frame, so it is of use only after ask
  // has laid the alert out.
  ZPoint yesPoint() const { return middle(alert->yesButton()->frameInWindow()); }

  ZSmartPtr<Results> results;
  ZSmartPtr<ZGLButton> below;
  ZSmartPtr<HVGLAlert> alert;
};

TEST_F(HVGLAlertTest, UnansweredItFadesOutAndReportsOnce) {
  ask(5);
  EXPECT_TRUE(alert->awaitingAnswer());
  EXPECT_EQ(alert->fadeOutDuration(), 0.25f);
  // Five seconds of display and 0.25 s of fading make 5.25 s. The test wants no result yet after
  // 5.3 s and exactly one by 5.7 s, which leaves a few frames of play at the end.
  run(5.3);
  EXPECT_TRUE(results->seen.empty());
  EXPECT_TRUE(alert->visibleNow());
  run(0.4);
  EXPECT_EQ(results->seen, std::vector<int32_t>{HVGLAlert::kFadedOut});
  EXPECT_FALSE(alert->awaitingAnswer());
  EXPECT_FALSE(alert->visibleNow());
  run(3);
  EXPECT_EQ(results->seen.size(), 1u);
}

TEST_F(HVGLAlertTest, TheYesButtonAnswersOnce) {
  ask(5);
  run(0.5);
  click(yesPoint());
  EXPECT_EQ(results->seen, std::vector<int32_t>{HVGLAlert::kYes});
  EXPECT_FALSE(alert->awaitingAnswer());
  run(0.5);
  EXPECT_FALSE(alert->visibleNow());
  // Six seconds outlast the five the alert was given, so a display time still running after the
  // answer would add a kFadedOut here.
  run(6);
  EXPECT_EQ(results->seen.size(), 1u);
  EXPECT_EQ(results->clicksBelow, 0);
}

TEST_F(HVGLAlertTest, TheCloseButtonShowsUnderThePointerAndAnswers) {
  // A duration of -1 sets no time limit, so whatever result arrives comes from the click.
  ask(-1);
  run(0.5);
  EXPECT_FALSE(alert->closeButton()->visibleNow());
  pointerAt(middle(alert->frameInWindow()));
  run(0.3);
  EXPECT_TRUE(alert->closeButton()->visibleNow());
  EXPECT_EQ(alert->closeButton()->alphaNow(), 1.0f);
  click(middle(alert->closeButton()->frameInWindow()));
  EXPECT_EQ(results->seen, std::vector<int32_t>{HVGLAlert::kClosed});
  run(0.5);
  EXPECT_FALSE(alert->visibleNow());
  EXPECT_FALSE(alert->closeButton()->visibleNow());
}

TEST_F(HVGLAlertTest, AnAlertUntilAnsweredStaysUp) {
  ask(-1);
  run(0.5);
  // Pointer on, then off again: with a timed alert this starts the display time anew, and here it
  // must not start one. The 30 s that follow would show it.
  pointerAt(middle(alert->frameInWindow()));
  frame();
  pointerAt(ZPoint{2, 2});
  run(30);
  EXPECT_TRUE(alert->visibleNow());
  EXPECT_EQ(alert->alphaNow(), 1.0f);
  EXPECT_TRUE(results->seen.empty());
}

TEST_F(HVGLAlertTest, ThePointerHoldsATimedAlertAndLeavingStartsItsTimeAgain) {
  // The pointer arrives halfway through the one second and stays for three, well past the time the
  // alert would have had by itself.
  ask(1);
  run(0.5);
  pointerAt(middle(alert->frameInWindow()));
  run(3);
  EXPECT_TRUE(alert->visibleNow());
  EXPECT_EQ(alert->alphaNow(), 1.0f);
  pointerAt(ZPoint{2, 2});
  // The close button goes at once, the alert after its display time.
  run(0.9);
  EXPECT_EQ(alert->alphaNow(), 1.0f);
  EXPECT_EQ(alert->closeButton()->alphaNow(), 0.0f);
  EXPECT_TRUE(results->seen.empty());
  // This makes 0.9 + 0.7 = 1.6 s since the pointer left, more than one second of display plus 0.25
  // s of fading.
  run(0.7);
  EXPECT_EQ(results->seen, std::vector<int32_t>{HVGLAlert::kFadedOut});
}

TEST_F(HVGLAlertTest, AZeroDurationTakesItDownWithoutAResult) {
  ask(-1);
  run(0.5);
  // Asked again with duration 0 while the first question is still open: the alert fades, and the
  // open question ends without any of the results being reported.
  ask(0);
  EXPECT_FALSE(alert->awaitingAnswer());
  run(0.5);
  EXPECT_FALSE(alert->visibleNow());
  EXPECT_TRUE(results->seen.empty());
}

TEST_F(HVGLAlertTest, WhileNotWaitingClicksReachWhatLiesBelow) {
  ask(5);
  run(0.5);
  // Taken once, so that both clicks land on the same spot whatever the alert does after the first.
  const ZPoint yes = yesPoint();
  click(yes);
  ASSERT_EQ(results->seen.size(), 1u);
  EXPECT_EQ(results->clicksBelow, 0);
  // Still fading: the click at its place goes through.
  click(yes);
  EXPECT_EQ(results->seen.size(), 1u);
  EXPECT_EQ(results->clicksBelow, 1);
}

TEST_F(HVGLAlertTest, TheButtonsTakeTheDefaultBackgrounds) {
  ask(-1);
  struct Case {
    const char* state;
    ZSmartPtr<ZBitmap> image;
    uint8_t grey;
  };
  ZGLButton* yes = alert->yesButton();
  // The last column is the grey level expected for each state. The images start out null and are
  // filled by the four getters below.
  Case cases[] = {{"normal", nullptr, 114},
                  {"pushed", nullptr, 146},
                  {"hovered", nullptr, 130},
                  {"disabled", nullptr, 84}};
  yes->normalImage(cases[0].image, false);
  yes->pushedImage(cases[1].image, false);
  yes->hoveredImage(cases[2].image, false);
  yes->disabledImage(cases[3].image, false);
  for (Case& c : cases) {
    ASSERT_TRUE(c.image) << c.state;
    const ZIntSize size = c.image->size();
    // Two pixels in from the left edge at half height is past the rounded corners and left of the
    // title, so the plain background is read.
    EXPECT_EQ(bitmapPixel(c.image.get(), 2, size.height / 2), rgba(c.grey, c.grey, c.grey, 255))
        << c.state;
    // Rounded corners.
    EXPECT_EQ(bitmapPixel(c.image.get(), 0, 0) >> 24, 0u) << c.state;
  }
  // The title is drawn into every state image; white on the three active ones.
  int white = 0;
  const ZIntSize size = cases[0].image->size();
  for (int64_t y = 0; y < size.height; ++y)
    for (int64_t x = 0; x < size.width; ++x)
      if (bitmapPixel(cases[0].image.get(), x, y) == rgba(255, 255, 255, 255)) ++white;
  // Glyph edges are blended with the grey, so only fully covered pixels count as white. The low
  // bound proves that a title is there without depending on the font's exact shapes.
  EXPECT_GT(white, 10);
  EXPECT_TRUE(yes->isEnabled());
}

TEST_F(HVGLAlertTest, ADisabledYesButtonShowsSoAndIgnoresClicks) {
  ZSmartPtr<ZMutableDictionary> style;
  ZMutableDictionary::dictionary(style);
  style->setObjectForKey(num(0).get(), str("position").get());
  ZSmartPtr<ZNumber> no;
  ZNumber::numberWithBool(no, false);
  style->setObjectForKey(no.get(), str("yesButtonEnabled").get());
  style->setObjectForKey(color(200, 0, 0).get(), str("disabledButtonBackground").get());
  ask(-1, style.get());
  run(0.5);
  EXPECT_FALSE(alert->yesButton()->isEnabled());
  // The disabled image is what shows: red, at the button's left edge.
  const ZRect button = alert->yesButton()->frameInWindow();
  EXPECT_EQ(pixelAt(static_cast<int>(button.origin.x) + 2,
                    static_cast<int>(button.origin.y + button.size.height / 2)),
            rgba(200, 0, 0, 255));
  click(yesPoint());
  EXPECT_TRUE(results->seen.empty());
  EXPECT_TRUE(alert->awaitingAnswer());
  // A disabled button still swallows the click: it neither answers nor lets it fall through to the
  // button underneath.
  EXPECT_EQ(results->clicksBelow, 0);
}

TEST_F(HVGLAlertTest, TheCloseCrossFollowsTheContentScale) {
  alert->setContentScale(2);
  frame();
  ZSmartPtr<ZBitmap> cross;
  // The first colour is the cross, the second the disc behind it.
  alert->closeCross(cross, color(255, 255, 255).get(), color(114, 114, 114).get());
  ASSERT_TRUE(cross);
  EXPECT_EQ(cross->size().width, 32);
  EXPECT_EQ(cross->size().height, 32);
  // A circle of radius 16 about (16, 16): filled at its rim, clear in the
  // corners, crossed in white in the middle.
  EXPECT_EQ(bitmapPixel(cross.get(), 16, 1), rgba(114, 114, 114, 255));
  EXPECT_EQ(bitmapPixel(cross.get(), 1, 16), rgba(114, 114, 114, 255));
  // (1, 1) lies 15 across and 15 down from the centre, about 21 away and so outside the radius of
  // 16, while (16, 1) is 15 away and inside.
  EXPECT_EQ(bitmapPixel(cross.get(), 1, 1) >> 24, 0u);
  EXPECT_EQ(bitmapPixel(cross.get(), 16, 16), rgba(255, 255, 255, 255));
  // (19, 19) lies on one diagonal arm and (12, 19), four left and three down, within the thickness
  // of the other. (16, 8) is straight above the centre, between the arms, and shows the disc.
  EXPECT_EQ(bitmapPixel(cross.get(), 19, 19), rgba(255, 255, 255, 255));
  EXPECT_EQ(bitmapPixel(cross.get(), 12, 19), rgba(255, 255, 255, 255));
  EXPECT_EQ(bitmapPixel(cross.get(), 16, 8), rgba(114, 114, 114, 255));
}

TEST_F(HVGLAlertTest, TheTextStandsAboveTheButton) {
  ask(-1);
  // The text wraps at two thirds of the view's width; the huge height leaves its number of lines
  // free.
  const ZSize text = alert->label()->measuredTextSizeInSize(kWidth * 2 / 3, 1000000);
  ZSmartPtr<ZBitmap> image;
  alert->yesButton()->normalImage(image, false);
  ASSERT_TRUE(image);
  const double bw = static_cast<double>(image->size().width);
  const double bh = static_cast<double>(image->size().height);
  // Ten units of margin on each side, and ten between text and button. With a text 201 wide and a
  // button 60 wide the width is 221, the label starts at 10 and the button at 80, cut down from
  // 80.5.
  const double width = 20 + std::max(bw, text.width);
  const double height = 20 + text.height + bh + 10;
  EXPECT_EQ(alert->frame().size.width, width);
  EXPECT_EQ(alert->frame().size.height, height);
  EXPECT_EQ(alert->label()->frame().origin.x, std::trunc((width - text.width) / 2));
  // Frames count y upwards, unlike bitmap rows: the button stands on the bottom margin at 10, and
  // the text starts ten above the button's top.
  EXPECT_EQ(alert->label()->frame().origin.y, std::trunc(10 + bh + 10));
  EXPECT_EQ(alert->yesButton()->frame().origin.x, std::trunc((width - bw) / 2));
  EXPECT_EQ(alert->yesButton()->frame().origin.y, 10);
  EXPECT_EQ(alert->yesButton()->frame().size.height, bh);
  EXPECT_EQ(alert->closeButton()->frame().origin.x, std::trunc(width - 16));
  EXPECT_EQ(alert->closeButton()->frame().origin.y, std::trunc(height - 20.8));
  // Centred in the view.
  EXPECT_EQ(alert->frame().origin.x, std::trunc((kWidth - width) / 2));
}

// The alert over a session, the pointer on it, as a person sees it.
TEST_F(HVGLAlertTest, Picture) {
  ZSmartPtr<ZMutableDictionary> style;
  ZMutableDictionary::dictionary(style);
  style->setObjectForKey(num(0).get(), str("position").get());
  style->setObjectForKey(wztest::bubbleImage().get(), str("background").get());
  ask(-1, style.get(), "Share");
  run(0.5);
  // Six units in from the left edge is on the alert but beside its centred yes button, so the
  // close button appears while the yes button isn't hovered.
  pointerAt(ZPoint{alert->frameInWindow().origin.x + 6, middle(alert->frameInWindow()).y});
  run(0.5);
  EXPECT_TRUE(alert->closeButton()->visibleNow());
  const ZRect close = alert->closeButton()->frameInWindow();
  // Halfway across and one pixel in from the edge is the disc's rim, which the arms of the cross
  // don't reach.
  EXPECT_EQ(pixelAt(static_cast<int>(close.origin.x) + 8, static_cast<int>(close.origin.y) + 1),
            rgba(114, 114, 114, 255));
  // With the variable unset getenv gives null, and savePicture is expected to report success then
  // too.
  EXPECT_TRUE(savePicture(std::getenv("WZ_ALERT_PNG")));
}

}  // namespace
