/*
 * Feeds hand-made touch, mouse, pen and hover events to a control and compares the callbacks it
 * fires with an expected log. The helpers call the handlers directly, without the manager's
 * dispatch, so each result depends on the control's own rules. The control sits under a parent
 * that counts whatever reaches it, which shows whether events are consumed. Hint tests ask the
 * root overlay which control it serves and how opaque its label is.
 */
#include "gl/widgets/ZGLControl.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/ZString.h"
#include "gl/scene/ZGLEvent.h"
#include "gl/scene/ZGLRenderManager.h"
#include "gl/scene/ZGLTabletEvent.h"
#include "gl/scene/ZGLTouch.h"
#include "gl/widgets/ZGLButton.h"
#include "gl/widgets/ZGLNotifierRenderer.h"
#include "gl/widgets/ZGLTextLabel.h"
#include "support/gl/GLWidgetTest.h"

namespace {

// The control covers x 20 to 100 and y 20 to 60, so this is its centre, and kOutside misses it in
// both directions.
constexpr ZPoint kInside{60, 40};
constexpr ZPoint kOutside{200, 140};

// Appends one word and a space per callback, so a single string comparison checks the number and
// the order of the calls.
class Recorder : public ZObject {
 public:
  void down(ZGLControl*) { log += "down "; }
  void inside(ZGLControl*) { log += "inside "; }
  void outside(ZGLControl*) { log += "outside "; }
  std::string log;
};

// A parent that counts what its children pass up to it.
class CountingParent : public ZGLSprite {
 public:
  void handleMouse(ZGLMouseEvent*) override { ++passedUp; }
  void handleTouch(ZGLMultiTouchEvent*) override { ++passedUp; }
  void handleTablet(ZGLTabletEvent*) override { ++passedUp; }
  void handleHiLevel(ZGLHiLevelEvent*) override { ++passedUp; }
  int passedUp = 0;
};

ZSmartPtr<ZString> str(const char* text) {
  ZSmartPtr<ZString> out;
  ZString::stringWithUTF8String(out, text);
  return out;
}

class ZGLControlTest : public wztest::GLWidgetTest {
 protected:
  void SetUp() override {
    GLWidgetTest::SetUp();
    parent = new CountingParent();
    parent->attach(manager.get());
    tree->addChild(parent.get());
    ZGLControl::create(control, manager.get());
    control->setFrame(ZRect{{20, 20}, {80, 40}});
    // Added to the counting parent, not to the tree, so that an event passed up would be counted.
    parent->addChild(control.get());
    recorder = new Recorder();
    control->m_touchDownEvents.add(newSelector(recorder.get(), &Recorder::down));
    control->m_touchUpInsideEvents.add(newSelector(recorder.get(), &Recorder::inside));
    control->m_touchUpOutsideEvents.add(newSelector(recorder.get(), &Recorder::outside));
    frame();
  }
  void TearDown() override {
    control = nullptr;
    GLWidgetTest::TearDown();
  }
  ZGLNotifierRenderer* root() { return zCast<ZGLNotifierRenderer>(manager->rootRenderer()); }

  void mouse(bool pressed, ZPoint at, int32_t kind = ZGLMouseEvent::kButton) {
    ZSmartPtr<ZGLMouseEvent> event;
    ZGLMouseEvent::createButton(event, ZGLMouseEvent::kLeft, pressed, at.x, at.y);
    // Overwrites the kind after building a left-button event. A move or wheel event made this way
    // still carries the left button and the pressed flag, so only the kind check can reject it.
    event->m_kind = kind;
    control->handleMouse(event.get());
  }
  void touch(int32_t phase, ZPoint at) {
    ZSmartPtr<ZGLTouch> finger;
    ZGLTouch::create(finger, phase, at.x, at.y);
    ZSmartPtr<ZGLMultiTouchEvent> event;
    ZGLMultiTouchEvent::create(event, finger.get(), 1);
    control->handleTouch(event.get());
  }
  void pen(bool down, ZPoint at) {
    ZTabletPointEvent record;
    record.m_location = at;
    record.m_pressedButtons = down ? 1 : 0;
    ZSmartPtr<ZGLTabletPointEvent> event;
    ZGLTabletPointEvent::create(event, record);
    control->handleTablet(event.get());
  }
  void hover(ZGLControl* target, int32_t state) {
    ZSmartPtr<ZGLHoverEvent> event;
    // The point stays kInside for any target, even a button placed elsewhere; the base handler
    // decides by the state alone.
    ZGLHoverEvent::create(event, state, kInside.x, kInside.y);
    target->handleHiLevel(event.get());
  }
  float hintShown() {
    ZSmartPtr<ZGLTextLabel> label;
    root()->hintLabel(label);
    // A missing label counts as fully transparent, so callers need not tell the two apart.
    return label ? label->alphaNow() : 0.0f;
  }

  ZSmartPtr<CountingParent> parent;
  ZSmartPtr<ZGLControl> control;
  ZSmartPtr<Recorder> recorder;
};

TEST_F(ZGLControlTest, TouchAndPenReportOnePressAndItsEnd) {
  // An end with no press is ignored, as are the second began touch and the move. Only the first
  // began and the last end leave entries.
  touch(kZGLTouchEnded, kInside);
  touch(kZGLTouchBegan, kInside);
  touch(kZGLTouchBegan, kInside);
  touch(kZGLTouchMoved, kOutside);
  touch(kZGLTouchEnded, kOutside);
  EXPECT_EQ(recorder->log, "down outside ");
  recorder->log.clear();
  pen(false, kInside);
  pen(true, kInside);
  // A second pen-down event, although outside, neither presses again nor ends the press. The
  // release point alone decides, hence "inside".
  pen(true, kOutside);
  pen(false, kInside);
  EXPECT_EQ(recorder->log, "down inside ");
  EXPECT_FALSE(control->isTracking());
}

TEST_F(ZGLControlTest, MouseButtonsAreReportedWithoutAPressBefore) {
  // Unlike touch and pen, this release counts without a press, and both presses that follow are
  // logged.
  mouse(false, kInside);
  mouse(true, kInside);
  mouse(true, kInside);
  mouse(false, kOutside);
  // Moves and wheels are not presses.
  mouse(true, kInside, ZGLMouseEvent::kMoved);
  mouse(false, kInside, ZGLMouseEvent::kWheel);
  EXPECT_EQ(recorder->log, "inside down down outside ");
}

TEST_F(ZGLControlTest, ReactsWhileDisabledAndConsumesEverything) {
  // The base leaves the enabled flag to its subclasses.
  control->setEnabled(false);
  // Needed for enabledNow(), which reads the applied member.
  frame();
  EXPECT_FALSE(control->isEnabled());
  EXPECT_FALSE(control->enabledNow());
  mouse(true, kInside);
  touch(kZGLTouchBegan, kInside);
  // The touch above set the tracking flag that the pen shares, so this pen-up ends that press and
  // logs "outside" although no pen went down.
  pen(false, kOutside);
  hover(control.get(), kZGLEventBegan);
  // A high-level event that is not a hover: the handler drops it, and the parent's count must stay
  // 0.
  ZSmartPtr<ZGLMouseOverWindowEvent> left;
  ZGLMouseOverWindowEvent::createExited(left, 0, 0);
  control->handleHiLevel(left.get());
  EXPECT_EQ(recorder->log, "down down outside ");
  EXPECT_EQ(parent->passedUp, 0);
}

TEST_F(ZGLControlTest, HoverShowsAndHidesItsHint) {
  // Without a hint, hovering asks for nothing.
  hover(control.get(), kZGLEventBegan);
  EXPECT_FALSE(root()->isHintControl(control.get()));

  control->setHint(str("Send Ctrl-Alt-Del").get());
  frame();
  hover(control.get(), kZGLEventBegan);
  // The overlay knows its control at once, while the label's alpha is checked only after further
  // frames and a delay.
  EXPECT_TRUE(root()->isHintControl(control.get()));
  frame();
  frameAfter(1.0);
  frame();
  EXPECT_EQ(hintShown(), 1.0f);
  // A hover that merely continues must not end the hint.
  hover(control.get(), kZGLEventChanged);
  EXPECT_TRUE(root()->isHintControl(control.get()));
  hover(control.get(), kZGLEventEnded);
  EXPECT_FALSE(root()->isHintControl(control.get()));
  frame();
  frame();
  EXPECT_EQ(hintShown(), 0.0f);
}

TEST_F(ZGLControlTest, DisabledButtonStillShowsItsHintAndAPressHidesIt) {
  ZSmartPtr<ZGLButton> button;
  ZGLButton::create(button, manager.get());
  button->setFrame(ZRect{{120, 20}, {80, 40}});
  button->setHint(str("Disconnect").get());
  tree->addChild(button.get());
  button->setEnabled(false);
  frame();
  hover(button.get(), kZGLEventBegan);
  EXPECT_TRUE(root()->isHintControl(button.get()));
  // The disabled button does not take on its hovered state, yet the hint handling still runs.
  EXPECT_FALSE(button->hovered());
  hover(button.get(), kZGLEventEnded);
  EXPECT_FALSE(root()->isHintControl(button.get()));

  button->setEnabled(true);
  frame();
  hover(button.get(), kZGLEventBegan);
  EXPECT_TRUE(root()->isHintControl(button.get()));
  ZSmartPtr<ZGLMouseEvent> press;
  ZGLMouseEvent::createButton(press, ZGLMouseEvent::kLeft, true, 150, 40);
  // The point (150, 40) lies within the button. The press alone ends the hint, with no hover end
  // sent.
  button->handleMouse(press.get());
  EXPECT_FALSE(root()->isHintControl(button.get()));
}

}  // namespace
