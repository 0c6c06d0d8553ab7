/*
 * Checks the dot's creation defaults, its circular hit area, the touch diameter property and its
 * press handling. The fixture supplies the manager, the tree and frame(), which the tests call
 * after setting properties so that the values arrive before members are read or events are sent.
 */
#include "gl/widgets/ZGLPageButton.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/ZNumber.h"
#include "gl/scene/ZGLEvent.h"
#include "gl/scene/ZGLTabletEvent.h"
#include "gl/scene/ZGLTouch.h"
#include "gl/scene/ZGLRenderManager.h"
#include "support/gl/GLWidgetTest.h"
#include "support/gl/WidgetEvents.h"

namespace {

using wztest::solidBitmap;

// Action target that counts its calls, so a test can tell one action from none or several.
class Counter : public ZObject {
 public:
  void action(ZGLControl*) { ++actions; }
  int actions = 0;
};

class ZGLPageButtonTest : public wztest::GLWidgetTest {
 protected:
  // Gives the dot the model and effect that create() leaves unset, then adds it to the tree. Frame
  // and diameter are still only set, not yet framed, when it returns.
  ZSmartPtr<ZGLPageButton> makeDot(const ZRect& frame, double diameter) {
    ZSmartPtr<ZGLPageButton> dot;
    ZGLPageButton::create(dot, manager.get());
    dot->setModel(2);
    dot->setEffect(3);
    dot->setFrame(frame);
    dot->setTouchDiameter(diameter);
    tree->addChild(dot.get());
    return dot;
  }
};

TEST_F(ZGLPageButtonTest, CreateLeavesModelAndEffectToTheCreator) {
  ZSmartPtr<ZGLPageButton> dot;
  ZGLPageButton::create(dot, manager.get());
  EXPECT_EQ(dot->renderManager(), manager.get());
  EXPECT_EQ(dot->model(), nullptr);
  EXPECT_EQ(dot->effect(), nullptr);
  EXPECT_FALSE(dot->m_cullable);
  // The member's initial value, read through the property getter with no diameter ever set.
  EXPECT_DOUBLE_EQ(dot->touchDiameter(), 10.0);
}

TEST_F(ZGLPageButtonTest, HitIsTheCircleAroundTheFrameCentre) {
  struct Case {
    ZRect frame;
    double diameter;
    ZPoint at;
    bool hit;
  };
  const ZRect square{{0, 0}, {10, 10}};
  // The square's centre is (5, 5). With diameter 10 the limit is 25: (5, 10) gives exactly 25 and
  // hits, while (9, 9) gives 16 + 16 = 32 and misses although it lies inside the frame. With
  // diameter 20 the limit is 100, so the corner at 50 hits.
  const Case cases[] = {
      {square, 10, {5, 10}, true},    // on the circle
      {square, 10, {10, 10}, false},  // the frame's corner lies outside it
      {square, 10, {5, 5}, true},
      {square, 10, {0, 5}, true},
      {square, 10, {9, 9}, false},
      {square, 20, {10, 10}, true},   // wider than the dot
      {square, 20, {5, 15.1}, false},
      {square, 0, {5, 5}, true},      // only the centre
      {square, 0, {5, 5.01}, false},
      {{{100, 40}, {8, 4}}, 13, {104, 48.5}, true},
      {{{100, 40}, {8, 4}}, 13, {104, 48.6}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.diameter) + " at " + std::to_string(c.at.x) + "," +
                 std::to_string(c.at.y));
    ZSmartPtr<ZGLPageButton> dot = makeDot(c.frame, c.diameter);
    EXPECT_EQ(dot->hitTestPoint(c.at), c.hit);
    // The sprite's four hit tests go through the point test.
    ZSmartPtr<ZGLMouseEvent> mouse;
    ZGLMouseEvent::createMoved(mouse, c.at.x, c.at.y);
    EXPECT_EQ(dot->hitTestMouse(mouse.get()), c.hit);
    ZSmartPtr<ZGLTouch> touch;
    ZGLTouch::create(touch, kZGLTouchBegan, c.at.x, c.at.y);
    EXPECT_EQ(dot->hitTestTouch(touch.get()), c.hit);
    // Each case makes its own dot, so the old one leaves the tree before the next is added.
    dot->removeFromParent();
  }
}

TEST_F(ZGLPageButtonTest, TouchDiameterPropertyAndOtherKeys) {
  ZSmartPtr<ZGLPageButton> dot = makeDot(ZRect{{0, 0}, {10, 10}}, 17.5);
  // propertyValue() reads the member, so the diameter set in makeDot() has to be applied first.
  frame();
  ZSmartPtr<ZObject> value;
  dot->propertyValue(value, kZGLPageButtonKeyTouchDiameter);
  auto* number = zCast<ZNumber>(value.get());
  ASSERT_NE(number, nullptr);
  EXPECT_DOUBLE_EQ(number->doubleValue(), 17.5);

  // Absent and foreign values give zero.
  ZSmartPtr<ZColor> notANumber;
  ZColor::whiteColor(notANumber);
  ZObject* const absentValues[] = {nullptr, notANumber.get()};
  for (ZObject* absent : absentValues) {
    // A non-zero diameter comes first in each round, so the 0 must come from the absent value and
    // not from the round before.
    dot->setTouchDiameter(3);
    frame();
    dot->setProperty(absent, kZGLPageButtonKeyTouchDiameter);
    frame();
    EXPECT_DOUBLE_EQ(dot->touchDiameter(), 0.0);
  }

  // The button's own keys still reach the button.
  dot->setOn(true);
  frame();
  EXPECT_TRUE(dot->onNow());
}

TEST_F(ZGLPageButtonTest, PressInsideTheCircleActsOnceOutsideItNever) {
  ZSmartPtr<ZGLPageButton> dot = makeDot(ZRect{{40, 40}, {20, 20}}, 20);
  // With toggling on, a completed click also changes the on state, which gives the cases a second
  // result to check.
  dot->setToggles(true);
  ZSmartPtr<Counter> counter(new Counter());
  dot->m_actionEvents.add(newSelector(counter.get(), &Counter::action));
  frame();

  struct Case {
    const char* name;
    ZPoint releasedAt;
    int actions;
    bool on;
  };
  // The circle has centre (50, 50) and radius 10. The release at (59, 59) gives 81 + 81 = 162,
  // above the limit of 100.
  const Case cases[] = {
      {"centre", {50, 50}, 1, true},
      // Inside the frame, outside the circle: the release misses.
      {"frame corner", {59, 59}, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first case leaves the dot on; without this reset the second would start from the wrong
    // state.
    dot->setOn(false);
    frame();
    counter->actions = 0;
    wztest::sendMouseButton(dot.get(), true, {50, 50});
    wztest::sendMouseButton(dot.get(), false, c.releasedAt);
    frame();
    EXPECT_EQ(counter->actions, c.actions);
    EXPECT_EQ(dot->isOn(), c.on);
  }

  counter->actions = 0;
  wztest::Finger finger;
  finger.send(dot.get(), kZGLTouchBegan, {50, 50});
  // The finger lifts away from where it began but inside the circle: 25 + 25 = 50 <= 100, so the
  // action still runs.
  finger.send(dot.get(), kZGLTouchEnded, {55, 45});
  EXPECT_EQ(counter->actions, 1);
}

}  // namespace
