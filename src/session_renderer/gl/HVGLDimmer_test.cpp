// The dimmer's colour as llvmpipe draws it, and whether input passes it.
#include "session_renderer/gl/HVGLDimmer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

#include "gl/scene/ZGLEvent.h"
#include "gl/scene/ZGLRenderManager.h"
#include "gl/scene/imaging/ZColor.h"
#include "gl/widgets/ZGLButton.h"
#include "support/gl/GLRenderingTest.h"
#include "support/gl/GLWidgetTest.h"
#include "support/gl/SessionImages.h"

namespace {

using wztest::color;
using wztest::rgba;
using wztest::solidBitmap;

// Each channel of a pixel within one step of the expected one.
::testing::AssertionResult near(uint32_t actual, uint32_t expected) {
  // Blending and conversion to bytes may round either way, so a channel of 127 matches 128, while
  // 126 does not.
  for (int shift = 0; shift < 32; shift += 8) {
    const int a = static_cast<int>((actual >> shift) & 0xFF);
    const int e = static_cast<int>((expected >> shift) & 0xFF);
    if (std::abs(a - e) > 1)
      return ::testing::AssertionFailure() << std::hex << actual << " is not near " << expected;
  }
  return ::testing::AssertionSuccess();
}

// The target of the button's action; its count tells whether a click got through the dimmer.
class Counter : public ZObject {
 public:
  void action(ZGLControl*) { ++clicks; }
  int clicks = 0;
};

// Sets a dimmer over x 20 to 119 and y 20 to 99 of a black scene, so a test can read (60, 60) as a
// covered pixel and (10, 10) as an uncovered one. Each test changes the dimmer, runs a frame where
// the change is queued, and then reads pixels or stored values.
class HVGLDimmerTest : public wztest::GLWidgetTest {
 protected:
  void SetUp() override {
    GLWidgetTest::SetUp();
    tree->setBackgroundColor(color(0, 0, 0).get());
    HVGLDimmer::create(dimmer, manager.get());
    dimmer->setFrame(ZRect{{20, 20}, {100, 80}});
    tree->addChild(dimmer.get());
    frame();
  }
  void TearDown() override {
    // Dropped first, so that the fixture holds no sprite while the base class tears down the
    // scene.
    dimmer = nullptr;
    GLWidgetTest::TearDown();
  }
  void click(ZPoint at) {
    // A click is a press and then a release at the same point. Both go through the manager's
    // dispatch, so the dimmer's own handlers take part.
    for (bool pressed : {true, false}) {
      ZSmartPtr<ZGLMouseEvent> event;
      ZGLMouseEvent::createButton(event, ZGLMouseEvent::kLeft, pressed, at.x, at.y);
      manager->dispatchEvent(event.get());
    }
  }

  ZSmartPtr<HVGLDimmer> dimmer;
};

TEST_F(HVGLDimmerTest, TheColourIsDrawnTimesAlphaAndTranslucency) {
  struct Case {
    float alpha;
    bool translucent;
    float drawn[4];
  };
  // 48 / 255 is 0.1882; times 0.7 it is 0.1318, and at half alpha 0.0659. As bytes the last two
  // round to 34 and 17.
  const Case cases[] = {
      {1.0f, false, {48 / 255.0f, 48 / 255.0f, 48 / 255.0f, 1.0f}},
      {1.0f, true, {0.1318f, 0.1318f, 0.1318f, 0.7f}},
      {0.5f, true, {0.0659f, 0.0659f, 0.0659f, 0.35f}},
  };
  dimmer->setColor(color(48, 48, 48, 255).get());
  for (const Case& c : cases) {
    dimmer->setAlpha(c.alpha);
    dimmer->m_translucent = c.translucent;
    frame();
    float drawn[4];
    dimmer->drawnColor(drawn);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(drawn[i], c.drawn[i], 1e-4) << c.alpha << " " << i;
    // Over black the pixel is the premultiplied colour itself.
    const auto grey = static_cast<uint8_t>(c.drawn[0] * 255 + 0.5f);
    EXPECT_TRUE(near(pixelAt(60, 60), rgba(grey, grey, grey, 255))) << c.alpha;
    // Outside the dimmer's frame the background must stay untouched.
    EXPECT_EQ(pixelAt(10, 10), rgba(0, 0, 0, 255));
  }
}

TEST_F(HVGLDimmerTest, ThePremultipliedColourDimsWhatLiesBelow) {
  tree->setBackgroundColor(color(255, 255, 255).get());
  dimmer->setColor(color(255, 0, 0, 128).get());
  frame();
  // Red is stored already multiplied by alpha, 1 x 128 / 255, so the red and alpha components are
  // equal.
  const float* stored = dimmer->colorNow();
  EXPECT_NEAR(stored[0], 128 / 255.0f, 1e-6);
  EXPECT_EQ(stored[1], 0.0f);
  EXPECT_NEAR(stored[3], 128 / 255.0f, 1e-6);
  // 128 + 255 x (1 - 128 / 255) = 255 red, 127 green and blue.
  EXPECT_TRUE(near(pixelAt(60, 60), rgba(255, 127, 127, 255)));
}

TEST_F(HVGLDimmerTest, WithoutAColourNothingShows) {
  tree->setBackgroundColor(color(255, 255, 255).get());
  // No frame runs before the stored colour is read, which shows that setColorNow takes effect at
  // once. The setColor call further down needs a frame first.
  dimmer->setColorNow(color(10, 10, 10, 255).get());
  EXPECT_EQ(dimmer->colorNow()[3], 1.0f);
  dimmer->setColorNow(nullptr);
  frame();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(dimmer->colorNow()[i], 0.0f);
  EXPECT_EQ(pixelAt(60, 60), rgba(255, 255, 255, 255));
  // A value of another class counts as none.
  dimmer->setColor(color(10, 10, 10, 255).get());
  frame();
  // A real colour was applied just before, so a zero alpha afterwards can only come from the reset
  // and not from a dimmer that never had a colour.
  dimmer->setProperty(solidBitmap(2, 2, 0).get(), kHVGLDimmerKeyColor);
  frame();
  EXPECT_EQ(dimmer->colorNow()[3], 0.0f);
}

TEST_F(HVGLDimmerTest, InputPassesUnlessItBlocks) {
  ZSmartPtr<Counter> counter(new Counter());
  ZSmartPtr<ZGLButton> button;
  ZGLButton::create(button, manager.get());
  button->setNormalImage(solidBitmap(100, 80, rgba(0, 0, 255, 255)).get(), false);
  button->setFrame(ZRect{{20, 20}, {100, 80}});
  button->m_actionEvents.add(newSelector(counter.get(), &Counter::action));
  // Taking the dimmer out and adding it last puts it above the button. Both have the same frame,
  // so the click at (60, 60) falls on both.
  tree->removeChild(dimmer.get());
  tree->addChild(button.get());
  tree->addChild(dimmer.get());
  dimmer->setColor(color(0, 0, 0, 128).get());
  frame();
  click(ZPoint{60, 60});
  EXPECT_EQ(counter->clicks, 1);
  // The flag is a plain member, so it needs no frame. A count that stays at 1 shows that the
  // second click did not reach the button.
  dimmer->m_blocksEvents = true;
  click(ZPoint{60, 60});
  EXPECT_EQ(counter->clicks, 1);
}

// A dimmer over half of a desktop-like scene, as a person sees it (set
// WZ_DIMMER_PNG to a path to keep it).
TEST_F(HVGLDimmerTest, Picture) {
  tree->setBackgroundColor(color(40, 90, 160).get());
  ZSmartPtr<ZGLSprite> window;
  ZGLSprite::create(window, manager.get());
  window->setBitmap(solidBitmap(140, 90, rgba(245, 245, 245, 255)).get());
  window->setFrame(ZRect{{50, 35}, {140, 90}});
  ZSmartPtr<ZGLSprite> title;
  ZGLSprite::create(title, manager.get());
  title->setBitmap(solidBitmap(140, 12, rgba(200, 60, 50, 255)).get());
  // The title takes the highest 12 rows of the window: 113 + 12 = 125 = 35 + 90.
  title->setFrame(ZRect{{50, 113}, {140, 12}});
  tree->removeChild(dimmer.get());
  tree->addChild(window.get());
  tree->addChild(title.get());
  tree->addChild(dimmer.get());
  // The dimmer ends at x = 120 while the window spans 50 to 190, so the window is cut into a
  // dimmed and an untouched part.
  dimmer->setFrame(ZRect{{0, 0}, {120, kHeight}});
  dimmer->setColor(color(48, 48, 48, 255).get());
  // The fill adds 48 x 0.7 = 33.6 and lets 0.3 of the scene through, so the desk (40, 90, 160)
  // becomes about (45.6, 60.6, 81.6).
  dimmer->m_translucent = true;
  frame();
  // Dimmed: the desk and the window's left part; the right half as it was.
  EXPECT_TRUE(near(pixelAt(10, 10), rgba(46, 60, 82, 255)));
  EXPECT_TRUE(near(pixelAt(200, 10), rgba(40, 90, 160, 255)));
  // The window's 245 x 0.3 + 33.6 is 107.1.
  EXPECT_TRUE(near(pixelAt(100, 60), rgba(107, 107, 107, 255)));
  EXPECT_EQ(pixelAt(150, 60), rgba(245, 245, 245, 255));
  EXPECT_TRUE(savePicture(std::getenv("WZ_DIMMER_PNG")));
}

}  // namespace
