/*
 * Drives a toolbar with three buttons and a queue layouter through real frames, then checks pixels
 * read back, the state of the scene objects and what a listener noted from the selectors.
 * ZGLToolbarTest builds the bar; its mouse() stands in for the event dispatcher, and resize()
 * changes the width and runs a frame. Pixels and positions are current only after frame(), so the
 * tests run one before checking them. CountingParent serves the input test, where events that
 * climb out of a node are counted.
 */
#include "gl/widgets/ZGLToolbar.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/ZArray.h"
#include "gl/scene/ZGLEvent.h"
#include "gl/scene/ZGLGestureEvents.h"
#include "gl/scene/ZGLRenderManager.h"
#include "gl/scene/ZGLTabletEvent.h"
#include "gl/scene/ZGLTouch.h"
#include "gl/widgets/ZGLButton.h"
#include "gl/widgets/ZGLLayouterQueue.h"
#include "support/gl/GLWidgetTest.h"

namespace {

using wztest::solidBitmap;

constexpr uint32_t kBarPixel = 0xFF402010u;
constexpr uint32_t kIndicatorPixel = 0xFF00D0FFu;
const uint32_t kFaces[] = {0xFF2020E0u, 0xFF20C020u, 0xFFE06020u};

// The pressed face: half as bright, so a stuck press shows.
constexpr uint32_t pushedFace(uint32_t face) { return ((face >> 1) & 0x007F7F7Fu) | 0xFF000000u; }

// Counts what reaches it from below and what the toolbar tells.
class Listener : public ZObject {
 public:
  // Finds the sender by pointer identity, so one selector serves all the buttons. The pointers in
  // buttons are only compared here, not followed.
  void action(ZGLControl* control) {
    for (size_t i = 0; i < buttons.size(); ++i)
      if (buttons[i] == control) ++actions[i];
  }
  void doubleTap(ZGLToolbar*) { ++doubleTaps; }
  // Appends instead of keeping the last state, so a repeated or missing call shows up in the
  // string as well as a wrong one.
  void overflowChanged(ZGLToolbar*, bool shown) { overflow += shown ? "shown " : "hidden "; }

  // Runs parallel to actions: SetUp adds one entry to each per button, and the shared index ties a
  // count to its button.
  std::vector<ZGLControl*> buttons;
  std::vector<int> actions;
  int doubleTaps = 0;
  std::string overflow;
};

// A parent that counts the events its children pass up.
class CountingParent : public ZGLSprite {
 public:
  // None of these overrides calls the base, so an event ends here and each count says how many
  // events the child let through.
  void handleMouse(ZGLMouseEvent*) override { ++mouse; }
  void handleTablet(ZGLTabletEvent*) override { ++tablet; }
  void handleHiLevel(ZGLHiLevelEvent*) override { ++hiLevel; }
  void handleTouch(ZGLMultiTouchEvent*) override { ++touch; }
  int mouse = 0, tablet = 0, hiLevel = 0, touch = 0;
};

class ZGLToolbarTest : public wztest::GLWidgetTest {
 protected:
  void SetUp() override {
    GLWidgetTest::SetUp();
    listener = new Listener();
    ZGLToolbar::create(toolbar, manager.get());
    toolbar->setBitmap(solidBitmap(4, 4, kBarPixel).get());
    toolbar->setFrame(ZRect{{20, 40}, {200, 48}});
    ZGLLayouterQueue::create(queue);
    queue->m_insetLeft = queue->m_insetRight = 8;
    queue->m_spacing = 8;
    toolbar->setLayouter(queue.get());
    toolbar->m_doubleTapEvents.add(newSelector(listener.get(), &Listener::doubleTap));
    toolbar->m_overflowChangedEvents.add(newSelector(listener.get(), &Listener::overflowChanged));
    tree->addChild(toolbar.get());
    for (uint32_t face : kFaces) {
      ZSmartPtr<ZGLButton> button;
      ZGLButton::create(button, manager.get());
      // An empty frame: the natural size is the image's.
      button->setFrame(ZRect{});
      button->setNormalImage(solidBitmap(40, 32, face).get(), false);
      // The pushed colour halves each channel, and the mask removes the bit that slides in from
      // the channel above: 0xFF2020E0 becomes 0xFF101070.
      button->setPushedImage(solidBitmap(40, 32, pushedFace(face)).get(), false);
      button->m_actionEvents.add(newSelector(listener.get(), &Listener::action));
      listener->buttons.push_back(button.get());
      listener->actions.push_back(0);
      toolbar->addChild(button.get());
      buttons.push_back(button);
    }
    frame();
    toolbar->requestLayout();
    frame();
  }
  // Members would otherwise live until the fixture's destructor, which runs after TearDown, so the
  // buttons and the toolbar are let go before the base class takes its own things down.
  void TearDown() override {
    buttons.clear();
    toolbar = nullptr;
    GLWidgetTest::TearDown();
  }

  ZSmartPtr<ZGLSprite> makeIndicator() {
    ZSmartPtr<ZGLSprite> indicator;
    ZGLSprite::create(indicator, manager.get());
    indicator->setFrame(ZRect{});
    indicator->setBitmap(solidBitmap(12, 10, kIndicatorPixel).get());
    return indicator;
  }
  // Keeps the origin and the height, so only the room along the row changes.
  void resize(double width) {
    toolbar->setFrame(ZRect{{20, 40}, {width, 48}});
    frame();
  }

  // What the dispatcher does for a located mouse event: the topmost child
  // under the pointer takes it, else the toolbar.
  void mouse(bool pressed, double x, double y) {
    ZSmartPtr<ZGLMouseEvent> event;
    ZGLMouseEvent::createButton(event, ZGLMouseEvent::kLeft, pressed, x, y);
    ZSmartPtr<ZArray> children;
    toolbar->children(children);
    // Children later in the array lie on top, so the walk runs backwards. The test comes before
    // the decrement: with three children i is 2, 1, 0, and with none the body is skipped without
    // the unsigned index wrapping.
    for (uint64_t i = children->count(); i-- > 0;) {
      auto* child = zCast<ZGLSceneObject>(children->objectAtIndexUnretained(i));
      if (child && child->isDisplayedNow() && child->hitTestMouse(event.get())) {
        child->handleMouse(event.get());
        return;
      }
    }
    if (toolbar->hitTestMouse(event.get())) toolbar->handleMouse(event.get());
  }

  ZSmartPtr<Listener> listener;
  ZSmartPtr<ZGLToolbar> toolbar;
  ZSmartPtr<ZGLLayouterQueue> queue;
  std::vector<ZSmartPtr<ZGLButton>> buttons;
};

// The bar is 200 x 48 at (20, 40); the buttons, 40 x 32, sit 8 apart
// from x 8 and 8 up, so their centres are at window x 48, 96 and 144,
// y 64.
TEST_F(ZGLToolbarTest, DrawsItsButtonsInARowAndEachPressActsOnce) {
  struct Spot {
    int x, y;
    uint32_t pixel;
  };
  // In window points the buttons span x 28 to 68, 76 to 116 and 124 to 164, and y 48 to 80. So
  // (29, 49) and (163, 79) lie just inside opposite corners of the row and 72 falls in a gap. The
  // bar spans x 20 to 220 and y 40 to 88, which leaves 10, 230 and y 95 outside it.
  const Spot spots[] = {
      {48, 64, kFaces[0]},          {96, 64, kFaces[1]},           {144, 64, kFaces[2]},
      {29, 49, kFaces[0]},          {163, 79, kFaces[2]},          {72, 64, kBarPixel},
      {200, 64, kBarPixel},         {48, 45, kBarPixel},           {48, 85, kBarPixel},
      {10, 64, wztest::kGreyPixel}, {230, 64, wztest::kGreyPixel}, {48, 95, wztest::kGreyPixel},
  };
  for (const Spot& s : spots) {
    SCOPED_TRACE(std::to_string(s.x) + "," + std::to_string(s.y));
    EXPECT_EQ(pixelAt(s.x, s.y), s.pixel);
  }
  // getenv gives null when the variable is not set, and the expectation has to hold in that case
  // too.
  EXPECT_TRUE(savePicture(std::getenv("WZ_TOOLBAR_PNG")));

  const int centres[] = {48, 96, 144};
  for (size_t i = 0; i < buttons.size(); ++i) {
    SCOPED_TRACE("button " + std::to_string(i));
    mouse(true, centres[i], 64);
    frame();
    // Held down: drawn pushed.
    EXPECT_EQ(pixelAt(centres[i], 64), pushedFace(kFaces[i]));
    mouse(false, centres[i], 64);
    frame();
    EXPECT_EQ(pixelAt(centres[i], 64), kFaces[i]);
    // Counts add up over the loop: after the second button's release they are 1, 1, 0. A press
    // that acted twice or reached a neighbour would break the pattern.
    for (size_t j = 0; j < buttons.size(); ++j) EXPECT_EQ(listener->actions[j], j <= i ? 1 : 0);
  }
  // Between the buttons: the bar takes it and nothing acts.
  mouse(true, 72, 64);
  mouse(false, 72, 64);
  EXPECT_EQ(listener->actions, (std::vector<int>{1, 1, 1}));
}

TEST_F(ZGLToolbarTest, IndicatorShowsWhileTheButtonsDoNotFit) {
  // The bar is still 200 wide here and the row needs 152, so the indicator starts hidden, and the
  // listener is not told of a state that did not change.
  ZSmartPtr<ZGLSprite> indicator = makeIndicator();
  toolbar->setOverflowIndicator(indicator.get());
  frame();
  EXPECT_FALSE(indicator->isVisible());
  EXPECT_EQ(listener->overflow, "");

  // 8 + 40 + 8 + 40 + 8 + 40 + 8 = 152 fit in 152; in less, the
  // indicator's 12 points are kept free as well.
  struct Step {
    double width;
    size_t buttonsShown;
    const char* told;
  };
  // The texts build up, as the log is not cleared between steps. At 151 the row gets 151 - 12 =
  // 139: two buttons need 104 and fit, three need 152. At 100 it gets 88, enough for one button
  // (56); the state stays overflowed, so no second "shown " is added. At 120 it gets 108, enough
  // for two again.
  const Step steps[] = {
      {152, 3, ""},
      {151, 2, "shown "},
      {100, 1, "shown "},
      {152, 3, "shown hidden "},
      {120, 2, "shown hidden shown "},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.width);
    resize(s.width);
    EXPECT_EQ(listener->overflow, s.told);
    // Buttons are dropped from the end of the row, so the ones shown are a prefix and the first
    // stays at the left inset.
    for (size_t i = 0; i < buttons.size(); ++i)
      EXPECT_EQ(buttons[i]->isDisplayedNow(), i < s.buttonsShown) << "button " << i;
    EXPECT_EQ(buttons[0]->frame().origin.x, 8);
    const bool overflowed = s.buttonsShown < buttons.size();
    EXPECT_EQ(queue->m_overflowed != 0, overflowed);
    EXPECT_EQ(indicator->isDisplayedNow(), overflowed);
    if (!overflowed) continue;
    // Right end, centred: (W - 12, (48 - 10) / 2).
    const ZRect f = indicator->frame();
    EXPECT_EQ(f.origin.x, s.width - 12);
    EXPECT_EQ(f.origin.y, 19);
    EXPECT_EQ(f.size.width, 12);
    EXPECT_EQ(f.size.height, 10);
  }
  // The picture at 120 points: two buttons, the indicator at the right
  // end, window x 128 to 140.
  EXPECT_EQ(pixelAt(134, 64), kIndicatorPixel);
  // The indicator covers window y 59 to 69, so 55 is bar below it. The second button ends at x 116
  // and the indicator starts at 128, which leaves 120 to the bar; the bar itself ends at 140.
  EXPECT_EQ(pixelAt(134, 55), kBarPixel);
  EXPECT_EQ(pixelAt(96, 64), kFaces[1]);
  EXPECT_EQ(pixelAt(120, 64), kBarPixel);
  EXPECT_EQ(pixelAt(145, 64), wztest::kGreyPixel);
  EXPECT_TRUE(savePicture(std::getenv("WZ_TOOLBAR_OVERFLOW_PNG")));

  // Another layout that still overflows says nothing new.
  toolbar->requestLayout();
  frame();
  EXPECT_EQ(listener->overflow, "shown hidden shown ");
}

TEST_F(ZGLToolbarTest, NaturalSizeLeavesTheIndicatorOut) {
  // The bounds are invalidated before both readings, so that two measurements are compared. 152 is
  // the row with its insets and spacing; 32 is the height of a button alone.
  toolbar->invalidateLayoutBounds();
  const ZGLLayoutBounds without = toolbar->layoutBounds();
  EXPECT_EQ(without.width, 152);
  EXPECT_EQ(without.height, 32);
  ZSmartPtr<ZGLSprite> indicator = makeIndicator();
  toolbar->setOverflowIndicator(indicator.get());
  // Makes the row overflow, so the indicator is visible when the bar is measured. Counted as a
  // fourth item it would add 12 + 8 and give 172 instead of 152.
  resize(100);
  // Fatal on failure: with a hidden indicator the comparison below would prove nothing.
  ASSERT_TRUE(indicator->isVisible());
  toolbar->invalidateLayoutBounds();
  const ZGLLayoutBounds with = toolbar->layoutBounds();
  EXPECT_EQ(with.width, without.width);
  EXPECT_EQ(with.height, without.height);
  EXPECT_EQ(with.minimumWidth, without.minimumWidth);
  // Measuring gave the indicator its visibility back.
  EXPECT_TRUE(indicator->isVisible());
  frame();
  EXPECT_TRUE(indicator->isDisplayedNow());
}

TEST_F(ZGLToolbarTest, ReplacingTheIndicatorSwapsTheChild) {
  ZSmartPtr<ZGLSprite> first = makeIndicator();
  ZSmartPtr<ZGLSprite> second = makeIndicator();
  toolbar->setOverflowIndicator(first.get());
  // No frame runs between the two calls, so the swap has to work for an indicator that was never
  // laid out.
  toolbar->setOverflowIndicator(second.get());
  frame();
  ZSmartPtr<ZArray> children;
  toolbar->children(children);
  EXPECT_FALSE(children->containsObject(first.get()));
  EXPECT_TRUE(children->containsObject(second.get()));
  toolbar->setOverflowIndicator(nullptr);
  frame();
  toolbar->children(children);
  EXPECT_FALSE(children->containsObject(second.get()));
  // The count catches a leftover child that the two identity checks would miss.
  EXPECT_EQ(children->count(), buttons.size());
  // Without an indicator an overflowing row has nothing to show.
  resize(60);
  // One button needs 56 and two need 104, so at 60 the layouter does record the overflow; it is
  // the toolbar that tells the listener nothing.
  EXPECT_TRUE(queue->m_overflowed);
  EXPECT_EQ(listener->overflow, "");
}

TEST_F(ZGLToolbarTest, PointerInputStopsAtTheBarButTouchesGoOn) {
  // A plain sprite in the toolbar's place passes everything up: the
  // control case for the toolbar's own handlers.
  struct Case {
    const char* name;
    bool toolbar;
    int mouse, tablet, hiLevel;
  };
  // The numbers are what the parent should receive. Touch has no column because both kinds of node
  // must pass it on.
  const Case cases[] = {{"toolbar", true, 0, 0, 0}, {"sprite", false, 1, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZSmartPtr<CountingParent> parent(new CountingParent());
    parent->attach(manager.get());
    ZSmartPtr<ZGLSprite> node;
    if (c.toolbar) {
      ZSmartPtr<ZGLToolbar> bar;
      ZGLToolbar::create(bar, manager.get());
      // node outlives this block and needs its own hold on the toolbar, since bar ends here.
      node = bar.get();
    } else {
      ZGLSprite::create(node, manager.get());
    }
    parent->addChild(node.get());
    frame();
    ZSmartPtr<ZGLMouseEvent> press;
    ZGLMouseEvent::createButton(press, ZGLMouseEvent::kLeft, true, 72, 64);
    // Handlers are called on the node directly, without a hit test, so the counts depend on what
    // the handler does and not on where the node lies.
    node->handleMouse(press.get());
    // Holds in both cases: stopping at the bar counts as handling, and so does ending in the
    // parent's override.
    EXPECT_FALSE(press->m_unhandled);
    ZTabletPointEvent record;
    record.m_location = ZPoint{72, 64};
    record.m_inContact = true;
    record.m_pressedButtons = 1;
    ZSmartPtr<ZGLTabletPointEvent> pen;
    ZGLTabletPointEvent::create(pen, record);
    node->handleTablet(pen.get());
    ZSmartPtr<ZGLHoverEvent> hover;
    ZGLHoverEvent::create(hover, kZGLEventBegan, 72, 64);
    node->handleHiLevel(hover.get());
    EXPECT_EQ(parent->mouse, c.mouse);
    EXPECT_EQ(parent->tablet, c.tablet);
    EXPECT_EQ(parent->hiLevel, c.hiLevel);
    ZSmartPtr<ZGLTouch> finger;
    ZGLTouch::create(finger, kZGLTouchBegan, 72, 64);
    ZSmartPtr<ZGLMultiTouchEvent> touch;
    ZGLMultiTouchEvent::create(touch, finger.get(), 1);
    node->handleTouch(touch.get());
    EXPECT_EQ(parent->touch, 1);
    node->removeFromParent();
    frame();
  }
}

TEST_F(ZGLToolbarTest, DoubleTapIsTold) {
  // Only a tap count of exactly two is told; a single tap and the third of a run must leave the
  // total at 1.
  for (uint64_t taps : {1u, 2u, 3u}) {
    ZSmartPtr<ZGLTapEvent> tap;
    ZGLTapEvent::create(tap, 1, taps, 72, 64);
    toolbar->handleHiLevel(tap.get());
  }
  EXPECT_EQ(listener->doubleTaps, 1);
}

}  // namespace
