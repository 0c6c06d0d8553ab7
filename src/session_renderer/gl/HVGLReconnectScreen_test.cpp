// The reconnect screen's states, layout and input, and both its faces as
// pictures to look at (set WZ_RECONNECT_PNG and WZ_DISPLAY_SLEEP_PNG to
// paths to keep them).
#include "session_renderer/gl/HVGLReconnectScreen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "foundation/ZString.h"
#include "gl/scene/ZGLEvent.h"
#include "gl/scene/ZGLRenderManager.h"
#include "gl/scene/imaging/ZColor.h"
#include "gl/widgets/ZGLButton.h"
#include "gl/widgets/ZGLNotifierRenderer.h"
#include "gl/widgets/ZGLTextLabel.h"
#include "session_renderer/gl/HVGLSpinner.h"
#include "support/gl/GLRenderingTest.h"
#include "support/gl/GLWidgetTest.h"
#include "support/gl/SessionImages.h"

namespace {

using wztest::color;
using wztest::rgba;
using wztest::solidBitmap;

ZSmartPtr<ZString> str(const char* text) {
  ZSmartPtr<ZString> s;
  ZString::stringWithUTF8String(s, text);
  return s;
}

// Derives from ZObject so that a selector can hold it as its target.
class Counter : public ZObject {
 public:
  void action(ZGLControl*) { ++clicks; }
  int clicks = 0;
};

// Stacks the screen over a button that fills the view, so a click that passes the dimmer shows up
// in counter->clicks and a pixel tells whether the dim was drawn.
class HVGLReconnectScreenTest : public wztest::GLWidgetTest {
 protected:
  void SetUp() override {
    GLWidgetTest::SetUp();
    // What a host view sets: the view rectangle the dim covers.
    zCast<ZGLNotifierRenderer>(manager->rootRenderer())
        ->setViewRect(ZRect{{0, 0}, {kWidth, kHeight}});
    // The remote screen below: a button that counts the clicks reaching it.
    counter = new Counter();
    ZGLButton::create(remote, manager.get());
    remote->setNormalImage(solidBitmap(kWidth, kHeight, rgba(40, 90, 160, 255)).get(), false);
    remote->setFrame(ZRect{{0, 0}, {kWidth, kHeight}});
    remote->m_actionEvents.add(newSelector(counter.get(), &Counter::action));
    tree->addChild(remote.get());
    HVGLReconnectScreen::create(screen, manager.get());
    // Starts hidden, so that what becomes visible later is the work of applyReconnectText.
    screen->setVisible(false);
    // The icon sizes, 32 here and 48 for the picture, return in the layout expectations below.
    screen->spinner()->setBitmap(wztest::spinnerImage(32).get());
    screen->image()->setBitmap(wztest::displaySleepImage(48).get());
    tree->addChild(screen.get());
    frame();
  }
  void TearDown() override {
    // Scene references are dropped before the base class takes the scene down.
    screen = nullptr;
    remote = nullptr;
    GLWidgetTest::TearDown();
  }
  void click(ZPoint at) {
    // A press and a release at the same point make one click on the button.
    for (bool pressed : {true, false}) {
      ZSmartPtr<ZGLMouseEvent> event;
      ZGLMouseEvent::createButton(event, ZGLMouseEvent::kLeft, pressed, at.x, at.y);
      manager->dispatchEvent(event.get());
    }
  }
  // As the renderer does it: the text, then a layout pass when asked.
  void setText(const char* text, bool reconnecting, const ZRect& visible) {
    // The temporary string lives until the whole condition has been evaluated, so the raw pointer
    // stays valid during the call.
    if (screen->applyReconnectText(text ? str(text).get() : nullptr, reconnecting)) {
      // Lets the new visibility take effect first, since layout does nothing while the screen is
      // not displayed.
      frame();
      screen->layout(visible);
    }
    frame();
  }

  ZSmartPtr<Counter> counter;
  ZSmartPtr<ZGLButton> remote;
  ZSmartPtr<HVGLReconnectScreen> screen;
};

TEST_F(HVGLReconnectScreenTest, ItStartsAsADarkScreenThatHoldsInputBack) {
  EXPECT_TRUE(screen->m_translucent);
  EXPECT_TRUE(screen->m_blocksEvents);
  float drawn[4];
  screen->drawnColor(drawn);
  // The colour is premultiplied: 48 / 255 * 0.7 = 0.1318.
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(drawn[i], 0.1318f, 1e-4);
  EXPECT_NEAR(drawn[3], 0.7f, 1e-6);
  EXPECT_FALSE(screen->spinner()->visibleNow());
  EXPECT_FALSE(screen->image()->visibleNow());
  EXPECT_EQ(screen->effectId(), 4);
}

TEST_F(HVGLReconnectScreenTest, ReconnectingShowsTheSpinnerAboveTheText) {
  // Smaller than the view and off its origin, so that centring in this rectangle and covering the
  // view give different numbers.
  const ZRect visible{{20, 10}, {200, 140}};
  setText("Reconnecting…", true, visible);
  EXPECT_TRUE(screen->visibleNow());
  EXPECT_TRUE(screen->spinner()->visibleNow());
  EXPECT_FALSE(screen->image()->visibleNow());
  EXPECT_TRUE(screen->m_blocksEvents);
  const ZSize text = screen->label()->measuredTextSize();
  ASSERT_GT(text.width, 0);
  const ZRect icon = screen->spinner()->frame();
  const ZRect label = screen->label()->frame();
  const double blockY = (140 - 32 - text.height) * 0.5 + 10;
  // (200 - 32) / 2 + 20 = 104.
  EXPECT_EQ(icon.origin.x, std::trunc((200 - 32) * 0.5 + 20));
  // The icon starts where the text ends, on top of it with y pointing up.
  EXPECT_EQ(icon.origin.y, std::trunc(blockY + text.height));
  EXPECT_EQ(icon.size.width, 32);
  EXPECT_EQ(label.origin.x, std::trunc((200 - text.width) * 0.5 + 20));
  EXPECT_EQ(label.origin.y, std::trunc(blockY));
  EXPECT_EQ(label.size.height, text.height);
  // The dim covers the whole view, not just the remote screen's part.
  EXPECT_EQ(screen->frame().size.width, kWidth);
  EXPECT_EQ(screen->frame().size.height, kHeight);
  // Outside the visible rectangle yet under the dim, so the click must still be held back.
  click(ZPoint{5, 5});
  EXPECT_EQ(counter->clicks, 0);
}

TEST_F(HVGLReconnectScreenTest, DisplaySleepShowsThePictureAndLetsInputThrough) {
  // Empty text is not the same as none: the screen is shown, with the picture.
  setText("", false, ZRect{{0, 0}, {kWidth, kHeight}});
  EXPECT_TRUE(screen->visibleNow());
  EXPECT_FALSE(screen->spinner()->visibleNow());
  EXPECT_TRUE(screen->image()->visibleNow());
  EXPECT_FALSE(screen->m_blocksEvents);
  EXPECT_EQ(screen->image()->frame().origin.x, (kWidth - 48) / 2);
  // Holds because the empty text has no height; a text 16 high would lift the picture by 8.
  EXPECT_EQ(screen->image()->frame().origin.y, (kHeight - 48) / 2);
  click(ZPoint{120, 80});
  click(ZPoint{5, 5});
  // Both clicks reach the button, although the dimmer is drawn above it.
  EXPECT_EQ(counter->clicks, 2);
}

TEST_F(HVGLReconnectScreenTest, ClearingTheTextHidesTheScreenAndNothingElse) {
  setText("Reconnecting…", true, ZRect{{0, 0}, {kWidth, kHeight}});
  const ZRect icon = screen->spinner()->frame();
  // Passes false on purpose: if the flag were taken over with no text, the spinner would hide and
  // input blocking would end.
  setText(nullptr, false, ZRect{{0, 0}, {kWidth, kHeight}});
  EXPECT_FALSE(screen->visibleNow());
  EXPECT_TRUE(screen->spinner()->visibleNow());
  EXPECT_FALSE(screen->image()->visibleNow());
  EXPECT_TRUE(screen->m_blocksEvents);
  // Hidden, it lays nothing out.
  screen->layout(ZRect{{50, 50}, {20, 20}});
  frame();
  // Still the position from the first layout, not one centred in the small rectangle.
  EXPECT_EQ(screen->spinner()->frame().origin.x, icon.origin.x);
  // The hidden screen neither draws nor takes clicks.
  EXPECT_EQ(pixelAt(5, 5), rgba(40, 90, 160, 255));
  // The click gets through although m_blocksEvents is still true, since the screen is hidden.
  click(ZPoint{5, 5});
  EXPECT_EQ(counter->clicks, 1);
}

TEST_F(HVGLReconnectScreenTest, Pictures) {
  setText("Reconnecting to office-mac…", true, ZRect{{0, 0}, {kWidth, kHeight}});
  frameAfter(0.3);
  // The dim over the remote screen: 70 % of dark grey over it.
  const uint32_t dimmed = pixelAt(5, 5);
  // Red is 40 * 0.3 + 48 * 0.7 = 45.6, and blue 160 * 0.3 + 48 * 0.7 = 81.6.
  EXPECT_NEAR(static_cast<int>(dimmed & 0xFF), 46, 1);
  EXPECT_NEAR(static_cast<int>((dimmed >> 16) & 0xFF), 82, 1);
  EXPECT_TRUE(savePicture(std::getenv("WZ_RECONNECT_PNG")));
  setText("", false, ZRect{{0, 0}, {kWidth, kHeight}});
  EXPECT_TRUE(savePicture(std::getenv("WZ_DISPLAY_SLEEP_PNG")));
}

}  // namespace
