/*
 * Drives the pan recognizer by hand and compares the events its node receives. The fixture owns
 * one node and one recognizer; touches are plain objects that a test moves or lifts and then
 * passes to send, which wraps them in an event and returns the recognizer's state. Time passes
 * just where a test advances the clock, so velocities can be worked out exactly. Tests that run
 * several cases call fresh() before each, so that no state or recorded event carries over.
 */
#include "gl/scene/objects/ZGLPanRecognizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "foundation/ZLog.h"
#include "gl/scene/ZGLGestureEvents.h"
#include "gl/scene/ZGLTouch.h"
#include "gl/scene/objects/ZGLSceneObject.h"
#include "gl/scene/objects/ZGLTapRecognizer.h"
#include "support/gl/SceneTestSupport.h"

namespace {

using wztest::GLSceneTest;

constexpr char kTwisted[] = "PAN VECTOR TWISTED!!1";

// Holds copies of the event's fields, so the checks do not depend on the event living on after the
// handler returns.
struct Seen {
  int32_t state;
  uint64_t touches;
  ZPoint location, translation, velocity;
};

// Stands in for a real owner: it records pan events in order of arrival and ignores high-level
// events of other classes.
class PannedNode : public ZGLSceneObject {
 public:
  void handleHiLevel(ZGLHiLevelEvent* event) override {
    if (auto* e = zCast<ZGLPanEvent>(event))
      seen.push_back({e->m_state, e->m_touchCount, e->location(), e->m_translation, e->m_velocity});
  }
  std::vector<Seen> seen;
};

class ZGLPanRecognizerTest : public GLSceneTest {
 protected:
  void SetUp() override {
    GLSceneTest::SetUp();
    node = new PannedNode;
    node->attach(manager.get());
    fresh();
  }
  // A new recognizer on the node, its events forgotten.
  void fresh() {
    ZGLPanRecognizer::create(pan, manager.get());
    // The owner is set directly and the recognizer is not added to the node's list, so events
    // reach it just through the send helper.
    pan->setOwner(node.get());
    node->seen.clear();
  }
  static ZSmartPtr<ZGLTouch> touch(double x, double y) {
    ZSmartPtr<ZGLTouch> t;
    ZGLTouch::create(t, kZGLTouchBegan, x, y);
    return t;
  }
  // Takes the same touch objects on each call, in the order given. That order matters, because the
  // recognizer matches start points by counting order and follows the first touch.
  int32_t send(std::initializer_list<ZGLTouch*> touches) {
    ZSmartPtr<ZMutableArray> list;
    ZMutableArray::create(list);
    for (ZGLTouch* t : touches) list->addObject(t);
    ZSmartPtr<ZGLMultiTouchEvent> event;
    ZGLMultiTouchEvent::createWithTouches(event, list.get());
    return pan->handleMultiTouch(event.get());
  }
  // Changes the touch alone; the recognizer learns of it at the next send, so several fingers can
  // move within one event.
  static void move(ZGLTouch* t, double x, double y) {
    t->m_phase = kZGLTouchMoved;
    t->moveTo(x, y);
  }
  // The lifted touch must still be passed to send, since the recognizer reads from the event that
  // the touches have ended.
  static void lift(ZGLTouch* t) { t->m_phase = kZGLTouchEnded; }

  ZSmartPtr<PannedNode> node;
  ZSmartPtr<ZGLPanRecognizer> pan;
};

TEST_F(ZGLPanRecognizerTest, OneFingerDragBeginsPastFifteenPointsAndFollowsTheFinger) {
  constexpr int32_t kNone = -1;
  // From the touch-down at (100, 100) the first three steps lie 10, 15 and about 15.6 points away,
  // so the third is the first to pass the limit. Later translations count from that third point,
  // (112, 110).
  const struct Step {
    double advance;  // seconds before the step
    double x, y;     // where the finger moves
    int32_t state;   // of the recognizer after it
    int32_t sent;    // state of the pan event sent, kNone for none
    ZPoint translation, velocity;
  } steps[] = {
      {0.1, 110, 100, ZGLGestureRecognizer::kTracking, kNone, {}, {}},
      // Exactly 15 points from where it came down: not yet.
      {0.1, 109, 112, ZGLGestureRecognizer::kTracking, kNone, {}, {}},
      {0.1, 112, 110, ZGLGestureRecognizer::kRecognized, kZGLEventBegan, {0, 0}, {0, 0}},
      // Measured from the recognition point, y downwards; the velocity from
      // the whole way since touch-down: (32, -20) in 0.1 s.
      {0.1, 132, 120, ZGLGestureRecognizer::kRecognized, kZGLEventChanged, {20, -10}, {320, -200}},
      // Within a sixtieth of a second of the last sample: velocity kept.
      {0.01, 140, 120, ZGLGestureRecognizer::kRecognized, kZGLEventChanged, {28, -10}, {320, -200}},
      // Differences are cut to whole points, towards zero: (18.7, 3.6) -> (18, 3).
      {0.02, 150.7, 116.4, ZGLGestureRecognizer::kRecognized, kZGLEventChanged, {38.7, -6.4},
       {600, 100}},
      // And so are negative ones: (-0.7, -9.6) -> (0, -9).
      {0.1, 150, 126, ZGLGestureRecognizer::kRecognized, kZGLEventChanged, {38, -16}, {0, -90}},
  };
  auto finger = touch(100, 100);
  // The first event just records the start point; nothing is sent for it.
  EXPECT_EQ(send({finger.get()}), ZGLGestureRecognizer::kTracking);
  for (const Step& s : steps) {
    SCOPED_TRACE(s.x);
    const size_t before = node->seen.size();
    // The clock moves before the event, so the advance is the elapsed time the recognizer sees for
    // this step.
    clock.advance(s.advance);
    move(finger.get(), s.x, s.y);
    EXPECT_EQ(send({finger.get()}), s.state);
    if (s.sent == kNone) {
      // A step that sends nothing must leave the list as it was, which catches an event sent too
      // early.
      EXPECT_EQ(node->seen.size(), before);
      continue;
    }
    ASSERT_EQ(node->seen.size(), before + 1);
    const Seen& e = node->seen.back();
    EXPECT_EQ(e.state, s.sent);
    EXPECT_EQ(e.touches, 1u);
    EXPECT_EQ(e.location.x, s.x);
    EXPECT_EQ(e.location.y, s.y);
    EXPECT_NEAR(e.translation.x, s.translation.x, 1e-9);
    EXPECT_NEAR(e.translation.y, s.translation.y, 1e-9);
    // The bound is wider than for translations because the velocity is divided by a time
    // difference that carries rounding.
    EXPECT_NEAR(e.velocity.x, s.velocity.x, 1e-3);
    EXPECT_NEAR(e.velocity.y, s.velocity.y, 1e-3);
  }

  lift(finger.get());
  EXPECT_EQ(send({finger.get()}), ZGLGestureRecognizer::kPossible);
  // One began, four changed and one ended event.
  ASSERT_EQ(node->seen.size(), 6u);
  const Seen& ended = node->seen.back();
  EXPECT_EQ(ended.state, kZGLEventEnded);
  EXPECT_EQ(ended.location.x, 150);
  // The ended event repeats the last translation, (150 - 112, 110 - 126) = (38, -16), but reports
  // zero velocity although the last sample was not zero.
  EXPECT_EQ(ended.translation.x, 38);
  EXPECT_EQ(ended.translation.y, -16);
  EXPECT_EQ(ended.velocity.x, 0);
  EXPECT_EQ(ended.velocity.y, 0);
}

TEST_F(ZGLPanRecognizerTest, APanLiftedAsSoonAsRecognizedEndsWithoutTranslation) {
  auto first = touch(0, 0);
  send({first.get()});
  move(first.get(), 16, 0);
  ASSERT_EQ(send({first.get()}), ZGLGestureRecognizer::kRecognized);
  move(first.get(), 60, 0);
  send({first.get()});
  lift(first.get());
  send({first.get()});
  ASSERT_EQ(node->seen.size(), 3u);
  // Recognized at x 16 and moved to 60, so 44. This is the value that must not show up in the next
  // pan.
  EXPECT_EQ(node->seen[2].translation.x, 44);

  // The next pan has not moved since it was recognized.
  node->seen.clear();
  auto second = touch(0, 0);
  send({second.get()});
  move(second.get(), 0, 30);
  ASSERT_EQ(send({second.get()}), ZGLGestureRecognizer::kRecognized);
  // Lifted with no changed event in between, so the ended event carries the translation set at
  // recognition. Had that not been reset, 44 would appear here.
  lift(second.get());
  send({second.get()});
  ASSERT_EQ(node->seen.size(), 2u);
  EXPECT_EQ(node->seen[1].state, kZGLEventEnded);
  EXPECT_EQ(node->seen[1].translation.x, 0);
  EXPECT_EQ(node->seen[1].translation.y, 0);
}

TEST_F(ZGLPanRecognizerTest, FingersMustMoveTheSameWay) {
  // The allowed cosine is 0.6426, about 50 degrees. Against (20, 0), a path of (10, 11.5) gives 10
  // / 15.24 = 0.656 and passes, while (10, 12.4) gives 10 / 15.93 = 0.628 and fails. In the last
  // case the combined vector has sides 12 and 9, exactly 15 points, so it is not past the limit.
  const struct Case {
    const char* name;
    ZPoint first, second;  // how far each finger moves
    int32_t state;
    bool twisted;
  } cases[] = {
      {"together", {20, 0}, {18, -3}, ZGLGestureRecognizer::kRecognized, false},
      {"one resting", {20, 0}, {0, 0}, ZGLGestureRecognizer::kRecognized, false},
      {"49 degrees apart", {20, 0}, {10, 11.5}, ZGLGestureRecognizer::kRecognized, false},
      {"51 degrees apart", {20, 0}, {10, 12.4}, ZGLGestureRecognizer::kFailed, true},
      {"across", {20, 0}, {0, 20}, ZGLGestureRecognizer::kFailed, true},
      {"opposite", {20, 0}, {-20, 0}, ZGLGestureRecognizer::kFailed, true},
      // Each axis takes its largest movement: (12, 9.5) is over 15 points,
      // though neither finger has gone that far.
      {"far enough together", {12, 0}, {9.5, 9.5}, ZGLGestureRecognizer::kRecognized, false},
      {"not far enough together", {12, 0}, {9, 9}, ZGLGestureRecognizer::kTracking, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    // A new capture for each case, so the count below covers that case's messages alone.
    ZLogCapture log;
    auto a = touch(100, 100);
    auto b = touch(200, 100);
    // The fingers land 100 points apart; their distance plays no part, as each is measured from
    // its own start point.
    ASSERT_EQ(send({a.get(), b.get()}), ZGLGestureRecognizer::kTracking);
    move(a.get(), 100 + c.first.x, 100 + c.first.y);
    move(b.get(), 200 + c.second.x, 100 + c.second.y);
    EXPECT_EQ(send({a.get(), b.get()}), c.state);
    const auto lines = log.lines();
    // Failing logs the message once; the events sent later in the failed state are not measured,
    // so they add no more.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), kTwisted), c.twisted ? 1 : 0);
    if (c.twisted) {
      EXPECT_TRUE(node->seen.empty());
      // Failed until every finger is up, whatever they do meanwhile.
      move(b.get(), 220, 100);
      EXPECT_EQ(send({a.get(), b.get()}), ZGLGestureRecognizer::kFailed);
      lift(a.get());
      // One finger up is not enough: the state waits for an event in which all touches have ended.
      EXPECT_EQ(send({a.get(), b.get()}), ZGLGestureRecognizer::kFailed);
      lift(b.get());
      EXPECT_EQ(send({a.get(), b.get()}), ZGLGestureRecognizer::kPossible);
      EXPECT_TRUE(node->seen.empty());
      continue;
    }
    if (c.state == ZGLGestureRecognizer::kTracking) {
      EXPECT_TRUE(node->seen.empty());
      continue;
    }
    ASSERT_EQ(node->seen.size(), 1u);
    // Both fingers are counted, but the location is that of the first one passed.
    EXPECT_EQ(node->seen[0].touches, 2u);
    EXPECT_EQ(node->seen[0].location.x, a->m_location.x);
    EXPECT_EQ(node->seen[0].translation.x, 0);
  }
}

TEST_F(ZGLPanRecognizerTest, TouchCountsOutsideTheRangeFailUntilAllTouchesEnd) {
  ZSmartPtr<ZGLSceneObject> other(new ZGLSceneObject);
  // The range applies to counted touches, so a finger taken by another object does not add to the
  // number: two fingers with one taken fit a range of one to one and miss a range of two to two.
  const struct Case {
    const char* name;
    int32_t min, max;
    bool secondTaken;  // the second finger belongs to another object
    int32_t state;
  } cases[] = {
      {"two in one to two", 1, 2, false, ZGLGestureRecognizer::kTracking},
      {"two in one to one", 1, 1, false, ZGLGestureRecognizer::kFailed},
      {"two in three to five", 3, 5, false, ZGLGestureRecognizer::kFailed},
      {"one of two taken, one to one", 1, 1, true, ZGLGestureRecognizer::kTracking},
      {"one of two taken, two to two", 2, 2, true, ZGLGestureRecognizer::kFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    pan->setTouchRange(c.min, c.max);
    auto a = touch(100, 100);
    auto b = touch(110, 100);
    // The owner has to be set before the first send, because that is where the touches are first
    // counted.
    if (c.secondTaken) b->setOwner(other.get());
    EXPECT_EQ(send({a.get(), b.get()}), c.state);
    // Both fingers go 50 points the same way, far enough to recognize the pan, so a failed case
    // that stays silent does so because of its count.
    move(a.get(), 150, 100);
    move(b.get(), 160, 100);
    const int32_t moved = send({a.get(), b.get()});
    lift(a.get());
    // Checked for the failed cases alone, where lifting one finger must not bring the recognizer
    // back.
    const int32_t oneUp = send({a.get(), b.get()});
    lift(b.get());
    // Whatever happened before, lifting both fingers leads back to kPossible.
    EXPECT_EQ(send({a.get(), b.get()}), ZGLGestureRecognizer::kPossible);
    if (c.state == ZGLGestureRecognizer::kFailed) {
      EXPECT_EQ(moved, ZGLGestureRecognizer::kFailed);
      EXPECT_EQ(oneUp, ZGLGestureRecognizer::kFailed);
      EXPECT_TRUE(node->seen.empty());
    } else {
      EXPECT_EQ(moved, ZGLGestureRecognizer::kRecognized);
      EXPECT_FALSE(node->seen.empty());
    }
  }
}

TEST_F(ZGLPanRecognizerTest, AFingerTooManyEndsARecognizedPanAtTheFirstTouchDown) {
  pan->setTouchRange(1, 1);
  auto a = touch(100, 100);
  send({a.get()});
  move(a.get(), 130, 100);
  // Recognized at x 130, so the next move to 140 makes a translation of 10.
  ASSERT_EQ(send({a.get()}), ZGLGestureRecognizer::kRecognized);
  move(a.get(), 140, 100);
  send({a.get()});
  auto b = touch(300, 300);
  // The second finger makes two where one is allowed. The pan ends although neither finger was
  // lifted.
  EXPECT_EQ(send({a.get(), b.get()}), ZGLGestureRecognizer::kPossible);
  ASSERT_EQ(node->seen.size(), 3u);
  const Seen& ended = node->seen.back();
  EXPECT_EQ(ended.state, kZGLEventEnded);
  // The ended event gives the touch-down point (100, 100) and not the finger's present place at
  // 140, while the translation is still the last one sent.
  EXPECT_EQ(ended.location.x, 100);
  EXPECT_EQ(ended.location.y, 100);
  EXPECT_EQ(ended.translation.x, 10);
  EXPECT_EQ(ended.velocity.x, 0);
}

TEST_F(ZGLPanRecognizerTest, ComesBeforeTapsOnTheSameNode) {
  ZSmartPtr<PannedNode> owner(new PannedNode);
  owner->attach(manager.get());
  ZSmartPtr<ZGLTapRecognizer> tap;
  ZGLTapRecognizer::create(tap, manager.get());
  owner->addGestureRecognizer(tap.get());
  // The pan is added after the tap but must come first in the list, so the order follows
  // priority() and not the order of adding.
  owner->addGestureRecognizer(pan.get());
  ASSERT_EQ(owner->gestureRecognizers()->count(), 2u);
  EXPECT_EQ(owner->gestureRecognizers()->objectAtIndexUnretained(0), pan.get());
  // The casts show that pan and tap share the touch-counting base while neither class is mistaken
  // for the other.
  EXPECT_TRUE(zCast<ZGLTouchCountedRecognizer>(pan.get()));
  EXPECT_TRUE(zCast<ZGLTouchCountedRecognizer>(tap.get()));
  EXPECT_FALSE(zCast<ZGLPanRecognizer>(tap.get()));
}

}  // namespace
