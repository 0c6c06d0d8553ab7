/*
 * Drives ZGLTapRecognizer with hand-made touches and an adjustable clock, and checks both the
 * returned states and the tap events its owner receives. The fixture hands events straight to
 * handleMultiTouch(), so no scene dispatch takes part, and TappedNode copies the fields of each
 * tap event into seen. Two table tests build a new recognizer per case: one varies a single press,
 * the other the gaps, places and mode of several.
 */
#include "gl/scene/objects/ZGLTapRecognizer.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "gl/scene/ZGLGestureEvents.h"
#include "gl/scene/ZGLTouch.h"
#include "gl/scene/objects/ZGLSceneObject.h"
#include "support/gl/SceneTestSupport.h"

namespace {

using wztest::GLSceneTest;

// Plain copies of a tap event's fields, readable after the recognizer has let the event go.
struct Seen {
  uint64_t touches;
  uint64_t taps;
  double x, y;
  int32_t state;
};

class TappedNode : public ZGLSceneObject {
 public:
  // Events of other kinds are dropped, so an empty seen means that no tap event arrived.
  void handleHiLevel(ZGLHiLevelEvent* event) override {
    if (auto* e = zCast<ZGLTapEvent>(event))
      seen.push_back({e->m_touchCount, e->m_tapCount, e->m_x, e->m_y, e->m_state});
  }
  std::vector<Seen> seen;
};

class ZGLTapRecognizerTest : public GLSceneTest {
 protected:
  void SetUp() override {
    GLSceneTest::SetUp();
    node = new TappedNode;
    node->attach(manager.get());
    ZGLTapRecognizer::create(tap, manager.get());
    // Makes node the owner of the tap; without an owner the recognizer's send() returns before it
    // creates an event.
    node->addGestureRecognizer(tap.get());
  }
  static ZSmartPtr<ZGLTouch> touch(double x, double y) {
    ZSmartPtr<ZGLTouch> t;
    ZGLTouch::create(t, kZGLTouchBegan, x, y);
    return t;
  }
  // Each call wraps the touches in a new event, but a finger must stay the same ZGLTouch from
  // press to lift: the recognizer collects touches by object, and a new one for the same finger
  // could count as another.
  int32_t send(std::initializer_list<ZGLTouch*> touches) {
    ZSmartPtr<ZMutableArray> list;
    ZMutableArray::create(list);
    for (ZGLTouch* t : touches) list->addObject(t);
    ZSmartPtr<ZGLMultiTouchEvent> event;
    ZGLMultiTouchEvent::createWithTouches(event, list.get());
    return tap->handleMultiTouch(event.get());
  }
  // Changes the phase only; the recognizer learns of it with the next send().
  static void lift(ZGLTouch* t) { t->m_phase = kZGLTouchEnded; }
  // One finger down at (x, y), held for the given time, then lifted.
  int32_t press(double x, double y, double hold) {
    auto finger = touch(x, y);
    // Holds in both modes and after any earlier result, since a new press enters kTracking before
    // it is judged.
    EXPECT_EQ(send({finger.get()}), ZGLGestureRecognizer::kTracking);
    clock.advance(hold);
    lift(finger.get());
    return send({finger.get()});
  }

  ZSmartPtr<TappedNode> node;
  ZSmartPtr<ZGLTapRecognizer> tap;
};

TEST_F(ZGLTapRecognizerTest, OneSingleTapCompletesASequenceUntilToldOtherwise) {
  // Built without create(), so no manager is attached and the values read are the constructor's
  // own.
  ZSmartPtr<ZGLTapRecognizer> fresh(new ZGLTapRecognizer);
  EXPECT_EQ(fresh->requiredTaps(), 1);
  EXPECT_EQ(fresh->mode(), ZGLTapRecognizer::kEveryTap);
  EXPECT_EQ(fresh->tapCount(), 0);
  EXPECT_EQ(fresh->priority(), 0);

  // Waiting for complete sequences, a single tap is one.
  tap->setMode(ZGLTapRecognizer::kCompleteSequence);
  EXPECT_EQ(press(10, 20, 0.1), ZGLGestureRecognizer::kRecognized);
  ASSERT_EQ(node->seen.size(), 1u);
  EXPECT_EQ(node->seen[0].taps, 1u);
}

TEST_F(ZGLTapRecognizerTest, APressIsATapWhenShortStillAndOfAllowedTouches) {
  enum Kind { kOneFinger, kTwoFingers, kStaggered };
  // Holds stay 0.01 seconds to either side of the 0.3 limit, while travel is tested on the limit
  // itself: 20 passes because only more than 20 fails. For two fingers at (40, 50) and (60, 40)
  // the expected place is their mean, (100 / 2, 90 / 2) = (50, 45).
  const struct Case {
    const char* name;
    Kind kind;
    double hold;
    double travel;  // out and back along x: the path counts
    int32_t maxTouches;
    int32_t state;
    uint64_t touches;  // of the tap event; 0 for none
    double x, y;
  } cases[] = {
      {"quick", kOneFinger, 0.1, 0, 100500, ZGLGestureRecognizer::kRecognized, 1, 40, 50},
      {"just in time", kOneFinger, 0.29, 0, 100500, ZGLGestureRecognizer::kRecognized, 1, 40, 50},
      {"held", kOneFinger, 0.31, 0, 100500, ZGLGestureRecognizer::kFailed, 0, 0, 0},
      {"slid 20", kOneFinger, 0.1, 20, 100500, ZGLGestureRecognizer::kRecognized, 1, 40, 50},
      {"slid 21", kOneFinger, 0.1, 21, 100500, ZGLGestureRecognizer::kFailed, 0, 0, 0},
      {"two fingers", kTwoFingers, 0.1, 0, 100500, ZGLGestureRecognizer::kRecognized, 2, 50, 45},
      {"too many", kTwoFingers, 0.1, 0, 1, ZGLGestureRecognizer::kFailed, 0, 0, 0},
      // The second finger comes down after and goes up before the first.
      {"staggered", kStaggered, 0.1, 0, 100500, ZGLGestureRecognizer::kRecognized, 2, 50, 45},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new recognizer drops the state and sequence of the case before. It is given its owner
    // directly, and the one made in SetUp() gets no events here.
    ZGLTapRecognizer::create(tap, manager.get());
    tap->setOwner(node.get());
    tap->setTouchRange(1, c.maxTouches);
    node->seen.clear();
    auto a = touch(40, 50);
    auto b = touch(60, 40);
    if (c.kind == kStaggered) {
      ASSERT_EQ(send({a.get()}), ZGLGestureRecognizer::kTracking);
      ASSERT_EQ(send({a.get(), b.get()}), ZGLGestureRecognizer::kTracking);
      lift(b.get());
      ASSERT_EQ(send({a.get(), b.get()}), ZGLGestureRecognizer::kTracking);
      // The lifted finger is gone from the platform's set.
      clock.advance(c.hold);
      lift(a.get());
      // Only the first finger is in this last event, yet two touches are expected, because the
      // recognizer remembers the second from the earlier events.
      EXPECT_EQ(send({a.get()}), c.state);
    } else {
      const bool two = c.kind == kTwoFingers;
      ASSERT_EQ(two ? send({a.get(), b.get()}) : send({a.get()}), ZGLGestureRecognizer::kTracking);
      a->m_phase = kZGLTouchMoved;
      // Half the travel goes out and half comes back: for 21 the finger moves to 50.5 and returns
      // to 40, so it ends where it began with a path of 21.
      a->moveTo(40 + c.travel / 2, 50);
      a->moveTo(40, 50);
      clock.advance(c.hold);
      lift(a.get());
      // Has no effect on the one-finger cases, where b is never sent.
      lift(b.get());
      EXPECT_EQ(two ? send({a.get(), b.get()}) : send({a.get()}), c.state);
    }
    if (c.touches == 0) {
      EXPECT_TRUE(node->seen.empty());
      continue;
    }
    ASSERT_EQ(node->seen.size(), 1u);
    EXPECT_EQ(node->seen[0].touches, c.touches);
    EXPECT_EQ(node->seen[0].taps, 1u);
    EXPECT_EQ(node->seen[0].x, c.x);
    EXPECT_EQ(node->seen[0].y, c.y);
    EXPECT_EQ(node->seen[0].state, kZGLEventEnded);
  }
}

TEST_F(ZGLTapRecognizerTest, TapsNearInTimeAndPlaceMakeASequence) {
  struct Tap {
    double gap;   // seconds between the last release and this press
    double x;     // taps are on y = 100
    double hold;  // 0.31 fails the press
  };
  // In "drifting" the third tap at 140 is 20 from the second but 40 from the first, past the 30
  // allowed, so it opens a sequence of its own and the count is 1. In "every tap" the second tap
  // reaches the required 2 and clears the count, which leaves 1 after the third.
  const struct Case {
    const char* name;
    int32_t mode;
    int32_t required;
    std::vector<Tap> taps;
    std::vector<uint64_t> sent;  // tap counts of the events, in order
    int32_t lastState;
    int32_t tapCount;  // after the last tap
  } cases[] = {
      {"double tap", ZGLTapRecognizer::kCompleteSequence, 2,
       {{0, 100, 0.1}, {0.2, 125, 0.1}}, {2}, ZGLGestureRecognizer::kRecognized, 2},
      {"too far apart", ZGLTapRecognizer::kCompleteSequence, 2,
       {{0, 100, 0.1}, {0.2, 135, 0.1}}, {}, ZGLGestureRecognizer::kPossible, 1},
      {"too late", ZGLTapRecognizer::kCompleteSequence, 2,
       {{0, 100, 0.1}, {0.31, 110, 0.1}}, {}, ZGLGestureRecognizer::kPossible, 1},
      // Distance is from the first tap of the sequence, not the last.
      {"drifting", ZGLTapRecognizer::kCompleteSequence, 3,
       {{0, 100, 0.1}, {0.1, 120, 0.1}, {0.1, 140, 0.1}}, {}, ZGLGestureRecognizer::kPossible, 1},
      {"triple tap", ZGLTapRecognizer::kCompleteSequence, 3,
       {{0, 100, 0.1}, {0.1, 120, 0.1}, {0.1, 90, 0.1}}, {3}, ZGLGestureRecognizer::kRecognized, 3},
      {"a complete sequence starts over", ZGLTapRecognizer::kCompleteSequence, 2,
       {{0, 100, 0.1}, {0.1, 100, 0.1}, {0.1, 100, 0.1}}, {2}, ZGLGestureRecognizer::kPossible, 1},
      {"a failed press starts over", ZGLTapRecognizer::kCompleteSequence, 2,
       {{0, 100, 0.1}, {0.1, 100, 0.31}, {0.1, 100, 0.1}}, {}, ZGLGestureRecognizer::kPossible, 1},
      {"every tap", ZGLTapRecognizer::kEveryTap, 2,
       {{0, 100, 0.1}, {0.1, 125, 0.1}, {0.1, 125, 0.1}}, {1, 1, 1},
       ZGLGestureRecognizer::kRecognized, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZGLTapRecognizer::create(tap, manager.get());
    tap->setOwner(node.get());
    tap->setMode(c.mode);
    tap->setRequiredTaps(c.required);
    node->seen.clear();
    int32_t state = -1;
    for (const Tap& t : c.taps) {
      // The gap passes before the press, so it is measured from the previous release, as
      // kMaxGapSeconds is. For the first tap it is 0, with no sequence to extend yet.
      clock.advance(t.gap);
      state = press(t.x, 100, t.hold);
    }
    EXPECT_EQ(state, c.lastState);
    EXPECT_EQ(tap->tapCount(), c.tapCount);
    std::vector<uint64_t> sent;
    for (const Seen& s : node->seen) sent.push_back(s.taps);
    EXPECT_EQ(sent, c.sent);
    if (!node->seen.empty()) {
      // With one finger the centroid is the finger's own place. The last event need not come from
      // the last tap: where a third tap follows a complete double tap, both are at x = 100.
      EXPECT_EQ(node->seen.back().x, c.taps.back().x);
      EXPECT_EQ(node->seen.back().touches, 1u);
    }
    clock.advance(1);
  }
}

}  // namespace
