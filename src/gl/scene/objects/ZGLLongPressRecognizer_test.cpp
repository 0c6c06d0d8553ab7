/*
 * Drives the long-press recognizer with hand-made touches and stepped frame times, and checks the
 * events its owner receives. The fixture attaches a recording node and a recognizer to one render
 * manager; send() feeds touch events in, and frames advance the hold timer. The tests cover a full
 * press, what may interrupt the hold, which touches are accepted and the order among recognizers.
 */
#include "gl/scene/objects/ZGLLongPressRecognizer.h"

#include <gtest/gtest.h>

#include <vector>

#include "gl/scene/ZGLGestureEvents.h"
#include "gl/scene/ZGLTouch.h"
#include "gl/scene/objects/ZGLSceneObject.h"
#include "support/gl/SceneTestSupport.h"

namespace {

using wztest::GLSceneTest;

// The fields of one event, copied on arrival so that a test can check them after later events.
struct Seen {
  int32_t state;
  uint64_t count;
  double x, y;
};

// Stands in as the owner and records long-press events in the order sent; other high-level events
// are ignored.
class PressedNode : public ZGLSceneObject {
 public:
  void handleHiLevel(ZGLHiLevelEvent* event) override {
    if (auto* e = zCast<ZGLLongPressEvent>(event)) seen.push_back({e->m_state, e->m_touchCount, e->m_x, e->m_y});
  }
  std::vector<Seen> seen;
};

class ZGLLongPressRecognizerTest : public GLSceneTest {
 protected:
  void SetUp() override {
    GLSceneTest::SetUp();
    node = new PressedNode;
    node->attach(manager.get());
    ZGLLongPressRecognizer::create(recognizer, manager.get());
    // Adding the recognizer to the node makes the node its owner, the one that send() in the
    // recognizer delivers to.
    node->addGestureRecognizer(recognizer.get());
  }
  ZSmartPtr<ZGLTouch> touch(double x, double y) {
    ZSmartPtr<ZGLTouch> t;
    ZGLTouch::create(t, kZGLTouchBegan, x, y);
    return t;
  }
  // Passes one event holding just these touches straight to the recognizer and returns its new
  // state, without going through the manager's touch delivery.
  int32_t send(std::initializer_list<ZGLTouch*> touches) {
    ZSmartPtr<ZMutableArray> list;
    ZMutableArray::create(list);
    for (ZGLTouch* t : touches) list->addObject(t);
    ZSmartPtr<ZGLMultiTouchEvent> event;
    ZGLMultiTouchEvent::createWithTouches(event, list.get());
    return recognizer->handleMultiTouch(event.get());
  }
  // Frames until the hold has run out, and a little past.
  void holdOut() {
    frame();
    // Two steps of 0.35 add up to the 0.7 second hold; the last 0.1 goes past it.
    frameAfter(0.35);
    frameAfter(0.35);
    frameAfter(0.1);
  }

  ZSmartPtr<PressedNode> node;
  ZSmartPtr<ZGLLongPressRecognizer> recognizer;
};

TEST_F(ZGLLongPressRecognizerTest, HoldingStillBeginsAtTheTimeAndLiftingEnds) {
  auto finger = touch(30, 40);
  EXPECT_EQ(send({finger.get()}), ZGLGestureRecognizer::kTracking);
  EXPECT_TRUE(recognizer->timerStarted());
  // This frame sets the timer's starting point: 0.69 seconds later nothing has been sent, and the
  // next 0.01 completes the 0.7.
  frame();
  frameAfter(0.69);
  EXPECT_TRUE(node->seen.empty());
  EXPECT_EQ(recognizer->state(), ZGLGestureRecognizer::kTracking);
  frameAfter(0.01);
  ASSERT_EQ(node->seen.size(), 1u);
  EXPECT_EQ(node->seen[0].state, kZGLEventBegan);
  EXPECT_EQ(node->seen[0].count, 1u);
  EXPECT_EQ(node->seen[0].x, 30);
  EXPECT_EQ(node->seen[0].y, 40);
  EXPECT_EQ(recognizer->state(), ZGLGestureRecognizer::kRecognized);

  finger->m_phase = kZGLTouchMoved;
  // A move after recognition is reported as a change; the travel limit is no longer checked.
  finger->moveTo(32, 40);
  EXPECT_EQ(send({finger.get()}), ZGLGestureRecognizer::kRecognized);
  ASSERT_EQ(node->seen.size(), 2u);
  EXPECT_EQ(node->seen[1].state, kZGLEventChanged);
  EXPECT_EQ(node->seen[1].x, 32);

  finger->m_phase = kZGLTouchEnded;
  // The lifted touch is removed before the ended event is built, hence a count of 0 below.
  EXPECT_EQ(send({finger.get()}), ZGLGestureRecognizer::kFailed);
  EXPECT_TRUE(recognizer->lostInitialTouch());
  ASSERT_EQ(node->seen.size(), 3u);
  EXPECT_EQ(node->seen[2].state, kZGLEventEnded);
  EXPECT_EQ(node->seen[2].count, 0u);
  EXPECT_EQ(node->seen[2].x, 32);  // where the held touches were last

  // The next press starts over.
  auto again = touch(5, 5);
  EXPECT_EQ(send({again.get()}), ZGLGestureRecognizer::kTracking);
  holdOut();
  ASSERT_EQ(node->seen.size(), 4u);
  EXPECT_EQ(node->seen[3].state, kZGLEventBegan);
}

// Each case starts a press with one finger, interferes 0.3 seconds in, then lets the time run to
// 0.8 seconds, past the hold. A press that survived has sent its began event by then; a failed one
// must stay silent because its timer was reverted.
TEST_F(ZGLLongPressRecognizerTest, WhatHappensBeforeTheHoldRunsOut) {
  enum Step { kTravel20, kTravel21, kLift, kSecondFinger, kTooMany };
  const struct Case {
    Step step;
    int32_t stateAfter;
    std::vector<int32_t> events;  // states of the events sent, in order
    uint64_t count;               // touches of the last event
    double x;                     // and its centre
  } cases[] = {
      {kTravel20, ZGLGestureRecognizer::kTracking, {kZGLEventBegan}, 1, 20},
      {kTravel21, ZGLGestureRecognizer::kFailed, {}, 0, 0},
      {kLift, ZGLGestureRecognizer::kFailed, {}, 0, 0},
      {kSecondFinger, ZGLGestureRecognizer::kTracking, {kZGLEventBegan}, 2, 30},
      {kTooMany, ZGLGestureRecognizer::kFailed, {kZGLEventEnded}, 2, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.step));
    // The node and recognizer are shared by the cases, so events of the previous one, including
    // those of its final lift, are cleared.
    node->seen.clear();
    // A maximum of 1 makes the second finger one too many; 100500 is the default maximum, checked
    // in the last test.
    recognizer->setTouchRange(1, c.step == kTooMany ? 1 : 100500);
    auto first = touch(20, 10);
    auto second = touch(40, 10);
    ASSERT_EQ(send({first.get()}), ZGLGestureRecognizer::kTracking);
    frame();
    frameAfter(0.3);
    first->m_phase = kZGLTouchMoved;
    int32_t state = -1;
    switch (c.step) {
      case kTravel20:
      case kTravel21:
        // Out and back: the path counts, not where the touch ends.
        first->moveTo(c.step == kTravel20 ? 30 : 30.5, 10);
        first->moveTo(20, 10);
        state = send({first.get()});
        break;
      case kLift:
        first->m_phase = kZGLTouchEnded;
        state = send({first.get()});
        break;
      case kSecondFinger:
      case kTooMany:
        // The centre of x 20 and 40 is the 30 expected above. With a maximum of 1, the ended event
        // still counts both fingers.
        state = send({first.get(), second.get()});
        break;
    }
    EXPECT_EQ(state, c.stateAfter);
    frameAfter(0.3);
    frameAfter(0.2);
    std::vector<int32_t> states;
    for (const Seen& s : node->seen) states.push_back(s.state);
    EXPECT_EQ(states, c.events);
    if (!node->seen.empty()) {
      EXPECT_EQ(node->seen.back().count, c.count);
      EXPECT_EQ(node->seen.back().x, c.x);
    }
    if (c.step == kSecondFinger) {
      // The second finger is held but did not join the snapshot taken when the timer started.
      EXPECT_EQ(recognizer->touches()->count(), 2u);
      EXPECT_EQ(recognizer->initialTouches()->count(), 1u);
    }
    // Every press ends with all fingers up.
    first->m_phase = kZGLTouchEnded;
    second->m_phase = kZGLTouchEnded;
    send({first.get(), second.get()});
    frameAfter(1);
    // Leaves the recognizer ready for the next case, whose first event must give kTracking.
    recognizer->reset();
  }
}

// An ended touch is refused even when this node owns it, and a live one is refused when it belongs
// to another node.
TEST_F(ZGLLongPressRecognizerTest, AcceptsLiveTouchesOfItsOwnerOrOfNobody) {
  ZSmartPtr<ZGLSceneObject> other(new ZGLSceneObject());
  const struct {
    int32_t phase;
    ZGLSceneObject* owner;
    bool accepted;
  } cases[] = {
      {kZGLTouchBegan, nullptr, true},      {kZGLTouchMoved, node.get(), true},
      {kZGLTouchMoved, other.get(), false}, {kZGLTouchEnded, nullptr, false},
      {kZGLTouchEnded, node.get(), false},
  };
  for (const auto& c : cases) {
    auto t = touch(0, 0);
    t->m_phase = c.phase;
    t->setOwner(c.owner);
    EXPECT_EQ(recognizer->acceptsTouch(t.get()), c.accepted) << c.phase;
  }
  EXPECT_FALSE(recognizer->acceptsTouch(nullptr));
}

TEST_F(ZGLLongPressRecognizerTest, ComesBeforeRecognizersOfPriorityZero) {
  ZSmartPtr<PressedNode> owner(new PressedNode);
  owner->attach(manager.get());
  ZSmartPtr<ZGLTouchCountedRecognizer> plain(new ZGLTouchCountedRecognizer);
  ZSmartPtr<ZGLLongPressRecognizer> press;
  ZGLLongPressRecognizer::create(press, manager.get());
  owner->addGestureRecognizer(plain.get());
  owner->addGestureRecognizer(press.get());
  ASSERT_EQ(owner->gestureRecognizers()->count(), 2u);
  // The long press was added second but stands first, since its priority 2 goes before 0.
  EXPECT_EQ(owner->gestureRecognizers()->objectAtIndexUnretained(0), press.get());
  EXPECT_EQ(press->priority(), 2);
  EXPECT_EQ(plain->priority(), 0);
  // The plain touch-counted recognizer never gets further than failed here, even without an event.
  EXPECT_EQ(plain->handleMultiTouch(nullptr), ZGLGestureRecognizer::kFailed);
  EXPECT_EQ(plain->minTouches(), 1);
  EXPECT_EQ(plain->maxTouches(), 100500);
  EXPECT_TRUE(zCast<ZGLMultiTouchRecognizer>(press.get()));
  EXPECT_TRUE(zCast<ZGLGestureRecognizer>(press.get()));
}

}  // namespace
