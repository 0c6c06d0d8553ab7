/*
 * Checks the event classes from the outside: which names each object answers to, what the creators
 * store, and how touches, multi-touch events and tablet events behave after creation. The class
 * test builds one object of each concrete kind and compares the list that answeredNames collects
 * with a literal string. The other tests create an object, change it where the behaviour depends
 * on change, and read its public fields. No test shares objects with another, so they may run in
 * any order.
 */
#include "gl/scene/ZGLEvent.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/ZArray.h"
#include "gl/scene/ZGLGestureEvents.h"
#include "gl/scene/ZGLTabletEvent.h"
#include "gl/scene/ZGLTouch.h"
#include "gl/scene/objects/ZGLSceneObject.h"
#include "support/TestClock.h"

namespace {

// The event names an object answers, in a fixed order.
std::string answeredNames(const ZObject* o) {
  // Tries a cast to each class in turn and joins the names that succeed with single spaces. An
  // object that answers to none gives an empty string.
  std::string out;
  auto add = [&out](bool yes, const char* name) {
    // The separator is written before a name, and only when something is already there, so the
    // result has no space at either end and can be compared exactly.
    if (yes) out += std::string(out.empty() ? "" : " ") + name;
  };
  // The order of these calls is the order of the words in the expected strings below. A new class
  // should go after its bases, and each expected string that gains its name must follow.
  add(zCast<ZGLEvent>(o), "Event");
  add(zCast<ZGLLocatedEvent>(o), "Located");
  add(zCast<ZGLMouseEvent>(o), "Mouse");
  add(zCast<ZGLHiLevelEvent>(o), "HiLevel");
  add(zCast<ZGLTouchHiLevelEvent>(o), "TouchHiLevel");
  add(zCast<ZGLPanEvent>(o), "Pan");
  add(zCast<ZGLZoomEvent>(o), "Zoom");
  add(zCast<ZGLDirectionalZoomEvent>(o), "DirectionalZoom");
  add(zCast<ZGLTapEvent>(o), "Tap");
  add(zCast<ZGLRotationEvent>(o), "Rotation");
  add(zCast<ZGLLongPressEvent>(o), "LongPress");
  add(zCast<ZGLHoverEvent>(o), "Hover");
  add(zCast<ZGLMouseOverWindowEvent>(o), "OverWindow");
  add(zCast<ZGLTVControlButtonEvent>(o), "TVButton");
  add(zCast<ZGLMultiTouchEvent>(o), "MultiTouch");
  add(zCast<ZGLTabletEvent>(o), "Tablet");
  add(zCast<ZGLTabletPointEvent>(o), "TabletPoint");
  add(zCast<ZGLTabletProximityEvent>(o), "TabletProximity");
  add(zCast<ZGLTouch>(o), "Touch");
  return out;
}

// Both directions matter here: a missing base would make a handler overlook an event, and an extra
// name would send the event to a handler for another kind. Comparing the whole list catches
// either.
TEST(ZGLEventTest, EachClassAnswersItsOwnNameAndItsBasesOnly) {
  ZSmartPtr<ZGLMouseEvent> mouse;
  ZGLMouseEvent::createMoved(mouse, 1, 2);
  ZSmartPtr<ZGLPanEvent> pan;
  ZGLPanEvent::create(pan, kZGLEventBegan, 1, 0, 0, 0, 0, 0, 0);
  ZSmartPtr<ZGLDirectionalZoomEvent> dzoom;
  ZGLDirectionalZoomEvent::create(dzoom, kZGLEventChanged, 2, 0, 0, 1.5f, 0, 0.25f);
  ZSmartPtr<ZGLTapEvent> tap;
  ZGLTapEvent::create(tap, 1, 2, 0, 0);
  ZSmartPtr<ZGLRotationEvent> rotation;
  ZGLRotationEvent::create(rotation, kZGLEventBegan, 2, 0, 0, 0.5f, 0);
  ZSmartPtr<ZGLLongPressEvent> press;
  ZGLLongPressEvent::create(press, kZGLEventBegan, 1, 0, 0);
  ZSmartPtr<ZGLHoverEvent> hover;
  ZGLHoverEvent::create(hover, kZGLEventChanged, 0, 0);
  ZSmartPtr<ZGLMouseOverWindowEvent> over;
  ZGLMouseOverWindowEvent::createEntered(over, 0, 0);
  ZSmartPtr<ZGLTVControlButtonEvent> tv;
  ZGLTVControlButtonEvent::create(tv, 7);
  ZSmartPtr<ZGLMultiTouchEvent> multi;
  // A null touch array is accepted, which is enough here as only the class is examined.
  ZGLMultiTouchEvent::createWithTouches(multi, nullptr);
  ZSmartPtr<ZGLTabletPointEvent> point;
  ZGLTabletPointEvent::create(point, ZTabletPointEvent());
  ZSmartPtr<ZGLTabletProximityEvent> proximity;
  ZGLTabletProximityEvent::create(proximity, ZTabletProximityEvent());
  ZSmartPtr<ZGLTouch> touch;
  ZGLTouch::create(touch, kZGLTouchBegan, 0, 0);
  // The plain high-level event has no creator but a public constructor, so it is made directly.
  ZSmartPtr<ZGLHiLevelEvent> bare(new ZGLHiLevelEvent());

  // The raw pointers are borrowed from the smart pointers above, which outlive the table. The
  // touch is the odd one out: it is not an event, so its list lacks even the first name.
  const struct {
    ZObject* object;
    const char* names;
  } cases[] = {
      {mouse.get(), "Event Located Mouse"},
      {bare.get(), "Event Located HiLevel"},
      {pan.get(), "Event Located HiLevel TouchHiLevel Pan"},
      {dzoom.get(), "Event Located HiLevel TouchHiLevel Zoom DirectionalZoom"},
      {tap.get(), "Event Located HiLevel TouchHiLevel Tap"},
      {rotation.get(), "Event Located HiLevel TouchHiLevel Rotation"},
      {press.get(), "Event Located HiLevel TouchHiLevel LongPress"},
      {hover.get(), "Event Located HiLevel Hover"},
      {over.get(), "Event Located HiLevel OverWindow"},
      {tv.get(), "Event Located HiLevel TVButton"},
      {multi.get(), "Event MultiTouch"},
      {point.get(), "Event Tablet TabletPoint"},
      {proximity.get(), "Event Tablet TabletProximity"},
      {touch.get(), "Touch"},
  };
  // The left side is a std::string, so the characters are compared and not the pointers. The class
  // name in the message shows which row failed.
  for (const auto& c : cases) EXPECT_EQ(answeredNames(c.object), c.names) << c.object->className();
  EXPECT_STREQ(dzoom->className(), "ZGLDirectionalZoomEvent");
}

TEST(ZGLEventTest, CreatorsFillTheirFields) {
  // An event made without arguments shows the defaults of the fields: already ended, not declined,
  // no time.
  ZSmartPtr<ZGLHiLevelEvent> bare(new ZGLHiLevelEvent());
  EXPECT_EQ(bare->m_state, kZGLEventEnded);
  EXPECT_FALSE(bare->m_unhandled);
  EXPECT_EQ(bare->m_timestamp, 0);

  struct MouseCase {
    int kind;  // 0 moved, 1 button, 2 wheel, 3 zoom
    int32_t button;
    bool pressed;
    float amount;
  };
  // Each row gives the fields expected afterwards as well as the arguments, so values that a
  // creator does not take, such as the button of a wheel event, must be 0 or false in the row.
  for (const MouseCase& c : {MouseCase{0, 0, false, 0}, MouseCase{1, 3, true, 0},
                             MouseCase{1, 1, false, 0}, MouseCase{2, 0, false, -2.5f},
                             MouseCase{3, 0, false, 0.75f}}) {
    ZSmartPtr<ZGLMouseEvent> e;
    switch (c.kind) {
      case 0: ZGLMouseEvent::createMoved(e, 3, 4); break;
      case 1: ZGLMouseEvent::createButton(e, c.button, c.pressed, 3, 4); break;
      case 2: ZGLMouseEvent::createWheel(e, 3, 4, c.amount); break;
      default: ZGLMouseEvent::createZoom(e, 3, 4, c.amount); break;
    }
    EXPECT_EQ(e->m_kind, c.kind);
    EXPECT_EQ(e->m_button, c.button);
    EXPECT_EQ(e->m_pressed, c.pressed);
    EXPECT_EQ(e->m_amount, c.amount);
    EXPECT_EQ(e->location().x, 3);
    EXPECT_EQ(e->location().y, 4);
    // The smart pointer is the sole owner; a higher count would mean that a creator leaks a
    // reference.
    EXPECT_EQ(e->retainCount(), 1);
  }

  ZSmartPtr<ZGLPanEvent> pan;
  // The values are all different, so a swap of x with y or of translation with velocity would show
  // up in the fields read below.
  ZGLPanEvent::create(pan, kZGLEventChanged, 2, 10, 20, 1, -2, 30, 40);
  EXPECT_EQ(pan->m_state, kZGLEventChanged);
  EXPECT_EQ(pan->m_touchCount, 2u);
  EXPECT_EQ(pan->m_x, 10);
  EXPECT_EQ(pan->m_y, 20);
  EXPECT_EQ(pan->m_translation.y, -2);
  EXPECT_EQ(pan->m_velocity.x, 30);

  ZSmartPtr<ZGLTapEvent> tap;
  ZGLTapEvent::create(tap, 1, 3, 5, 6);
  EXPECT_EQ(tap->m_state, kZGLEventEnded);
  EXPECT_EQ(tap->m_tapCount, 3u);

  ZSmartPtr<ZGLLongPressEvent> press;
  ZGLLongPressEvent::create(press, kZGLEventBegan, 1, 7, 8, 0.5f, 0.25f);
  EXPECT_EQ(press->m_extra[0], 0.5f);
  EXPECT_EQ(press->m_extra[1], 0.25f);

  // The points are equal, so the state is what tells the two events apart.
  ZSmartPtr<ZGLMouseOverWindowEvent> in, out;
  ZGLMouseOverWindowEvent::createEntered(in, 1, 1);
  ZGLMouseOverWindowEvent::createExited(out, 1, 1);
  EXPECT_EQ(in->m_state, kZGLEventBegan);
  EXPECT_EQ(out->m_state, kZGLEventEnded);

  ZSmartPtr<ZGLTVControlButtonEvent> tv;
  ZGLTVControlButtonEvent::create(tv, 12);
  EXPECT_EQ(tv->m_button, 12);
  EXPECT_TRUE(tv->m_unlocated);
  EXPECT_EQ(tv->m_state, kZGLEventEnded);
  EXPECT_EQ(tv->location().x, 0);
}

// The distance is the length of the path travelled, not the gap between start and end, while the
// delta covers the latest move alone.
TEST(ZGLEventTest, TouchesMoveAndAddUpTheirPath) {
  ZSmartPtr<ZGLTouch> touch;
  ZGLTouch::create(touch, kZGLTouchBegan, 10, 10);
  EXPECT_GT(touch->m_timestamp, 0);
  const double started = touch->m_timestamp;
  // From (10, 10) to (13, 14) the delta is (3, 4), and the square root of 9 + 16 is 5.
  touch->moveTo(13, 14);
  EXPECT_EQ(touch->m_distance, 5.0f);
  EXPECT_EQ(touch->m_delta.x, 3);
  EXPECT_EQ(touch->m_delta.y, 4);
  touch->moveTo(13, 14);  // the same point again: nothing added
  EXPECT_EQ(touch->m_distance, 5.0f);
  EXPECT_EQ(touch->m_delta.x, 0);
  EXPECT_EQ(touch->m_delta.y, 0);
  // Straight back by 12 points: 5 + 12 = 17, although the touch now lies only about 8.5 points
  // from its start. The start and the time stamp must survive every move.
  touch->moveTo(13, 2);
  EXPECT_EQ(touch->m_distance, 17.0f);
  EXPECT_EQ(touch->m_startLocation.x, 10);
  EXPECT_EQ(touch->m_startLocation.y, 10);
  EXPECT_EQ(touch->m_timestamp, started);
}

// Touches are timed on the frames' monotonic clock, not the wall clock, so
// that a touch's age never jumps with a change of the system time.
TEST(ZGLEventTest, TouchesAreStampedOnTheMonotonicClock) {
  wztest::TestClock clock;
  ZSmartPtr<ZGLTouch> first, second;
  ZGLTouch::create(first, kZGLTouchBegan, 0, 0);
  // Seconds as a double: the stamp and the clock may round apart in the
  // last bits; a wall-clock stamp would be decades away.
  EXPECT_NEAR(first->m_timestamp, clock.now(), 1e-6);
  // The tolerance below leaves no room for real time passing, so the step between the two stamps
  // has to come from this call.
  clock.advance(2.5);
  ZGLTouch::create(second, kZGLTouchBegan, 0, 0);
  EXPECT_NEAR(second->m_timestamp - first->m_timestamp, 2.5, 1e-6);
}

TEST(ZGLEventTest, MultiTouchSetsCountAndEnd) {
  ZSmartPtr<ZGLMultiTouchEvent> none;
  // Without touches the count is 0, and "all ended" holds because no touch contradicts it.
  ZGLMultiTouchEvent::createWithTouches(none, nullptr);
  EXPECT_EQ(none->m_touchCount, 0);
  EXPECT_TRUE(none->allTouchesEnded());

  ZSmartPtr<ZGLTouch> moving, ended;
  // One touch still moves and one has ended, so the pair as a whole has not ended.
  ZGLTouch::create(moving, kZGLTouchMoved, 0, 0);
  ZGLTouch::create(ended, kZGLTouchEnded, 0, 0);
  ZSmartPtr<ZArray> both;
  ZArray::arrayWithObjects(both, moving.get(), ended.get());
  ZSmartPtr<ZGLMultiTouchEvent> mixed;
  ZGLMultiTouchEvent::createWithTouches(mixed, both.get());
  EXPECT_EQ(mixed->m_touches.get(), both.get());  // held, not copied
  EXPECT_EQ(mixed->m_touchCount, 2);
  EXPECT_FALSE(mixed->allTouchesEnded());
  // The phase changes after the event was made, and the answer follows it: the event looks at its
  // touches when asked and keeps no result from its creation.
  moving->m_phase = kZGLTouchEnded;
  EXPECT_TRUE(mixed->allTouchesEnded());

  ZSmartPtr<ZGLMultiTouchEvent> single;
  // The given count of 3 is stored as it is, while count() reports the single touch actually held;
  // the two numbers need not agree.
  ZGLMultiTouchEvent::create(single, ended.get(), 3);
  EXPECT_EQ(single->count(), 1u);
  EXPECT_EQ(single->m_touchCount, 3);
  EXPECT_EQ(single->touchAt(0), ended.get());
}

TEST(ZGLEventTest, ATouchHoldsItsOwnerUntilItGoes) {
  ZSmartPtr<ZGLSceneObject> node(new ZGLSceneObject());
  // The count is noted instead of assumed to be 1, so the test depends on the difference alone.
  const int32_t before = node->retainCount();
  {
    // The inner scope destroys the touch at its end, which must give back the one reference that
    // setOwner took.
    ZSmartPtr<ZGLTouch> touch;
    ZGLTouch::create(touch, kZGLTouchBegan, 0, 0);
    touch->setOwner(node.get());
    EXPECT_EQ(node->retainCount(), before + 1);
  }
  EXPECT_EQ(node->retainCount(), before);
}

TEST(ZGLEventTest, TabletEventsTellPenDownFromHovering) {
  ZTabletPointEvent record;
  record.m_timestamp = 42.5;
  record.m_location = ZPoint{3, 4};
  // Only the lowest bit of the button mask decides: 1 and 3 have it set and mean pen down, 0 and 2
  // do not and mean hovering.
  const struct {
    uint16_t buttons;
    bool down;
  } cases[] = {{0, false}, {1, true}, {2, false}, {3, true}};
  for (const auto& c : cases) {
    record.m_pressedButtons = c.buttons;
    ZSmartPtr<ZGLTabletPointEvent> e;
    ZGLTabletPointEvent::create(e, record);
    EXPECT_EQ(e->isPenDown(), c.down) << c.buttons;
    EXPECT_EQ(e->isHovering(), !c.down) << c.buttons;
    EXPECT_EQ(e->m_timestamp, 42.5);
  }
  ZSmartPtr<ZGLTabletPointEvent> e;
  ZGLTabletPointEvent::create(e, record);
  // Setting the location must reach the wrapped record as well, so one coordinate is read through
  // the event and the other through the record.
  e->setLocation(ZPoint{7, 8});
  EXPECT_EQ(e->location().x, 7);
  EXPECT_EQ(e->m_record.m_location.y, 8);

  // A proximity event has no buttons to consult; a pen that enters counts as hovering and not as
  // down.
  ZTabletProximityEvent near;
  near.m_timestamp = 9;
  near.m_enterProximity = true;
  ZSmartPtr<ZGLTabletProximityEvent> p;
  ZGLTabletProximityEvent::create(p, near);
  EXPECT_TRUE(p->isHovering());
  EXPECT_FALSE(p->isPenDown());
  EXPECT_EQ(p->m_timestamp, 9);
}

}  // namespace
