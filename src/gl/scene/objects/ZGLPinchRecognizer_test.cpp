/*
 * Drives a pinch recognizer with two hand-made touches and checks the events its owner receives.
 * The fixture hangs the recognizer on a node that only records, send() feeds it both touches as
 * they stand, and move() changes one of them between sends. One test runs a table of spreads and
 * drifts around the 20-point limits; the other follows a single pinch until one touch lifts.
 */
#include "gl/scene/objects/ZGLPinchRecognizer.h"

#include <gtest/gtest.h>

#include <vector>

#include "gl/scene/ZGLGestureEvents.h"
#include "gl/scene/ZGLTouch.h"
#include "gl/scene/objects/ZGLSceneObject.h"
#include "support/gl/SceneTestSupport.h"

namespace {

using wztest::GLSceneTest;

// One event flattened for comparison: scale and speed stay 0 for a pan, and translation keeps its
// default for a zoom.
struct Seen {
  bool zoom;
  int32_t state;
  double x, y;
  float scale, speed;
  ZPoint translation;
};

class PinchedNode : public ZGLSceneObject {
 public:
  void handleHiLevel(ZGLHiLevelEvent* event) override {
    if (auto* z = zCast<ZGLZoomEvent>(event))
      seen.push_back({true, z->m_state, z->m_x, z->m_y, z->m_scale, z->m_velocity, {}});
    else if (auto* p = zCast<ZGLPanEvent>(event))
      seen.push_back({false, p->m_state, p->m_x, p->m_y, 0, 0, p->m_translation});
  }
  // In order of arrival; a step of the pinch adds a zoom and then a pan.
  std::vector<Seen> seen;
};

class ZGLPinchRecognizerTest : public GLSceneTest {
 protected:
  void SetUp() override {
    GLSceneTest::SetUp();
    node = new PinchedNode;
    node->attach(manager.get());
    ZGLPinchRecognizer::create(pinch, manager.get());
    node->addGestureRecognizer(pinch.get());
    ZGLTouch::create(a, kZGLTouchBegan, 100, 100);
    ZGLTouch::create(b, kZGLTouchBegan, 200, 100);
  }
  // Both touches go in every time, ended ones included, so a lift shows in the phase and not as a
  // missing touch.
  int32_t send() {
    ZSmartPtr<ZArray> list;
    ZArray::arrayWithObjects(list, a.get(), b.get());
    ZSmartPtr<ZGLMultiTouchEvent> event;
    ZGLMultiTouchEvent::createWithTouches(event, list.get());
    return pinch->handleMultiTouch(event.get());
  }
  void move(ZGLTouch* t, double x, double y) {
    t->m_phase = kZGLTouchMoved;
    t->moveTo(x, y);
  }

  ZSmartPtr<PinchedNode> node;
  ZSmartPtr<ZGLPinchRecognizer> pinch;
  ZSmartPtr<ZGLTouch> a, b;
};

// The starting line is y = 100, so drift is the vertical shift alone. Exactly 20 is still within
// either limit, and {30, -21}, which passes both, shows that drift wins.
TEST_F(ZGLPinchRecognizerTest, StartsOnSpreadAndFailsOnDrift) {
  const struct {
    double apart;  // b moves right by this much
    double drift;  // both move down by this much
    int32_t state;
  } cases[] = {
      {21, 0, ZGLPinchRecognizer::kPinching},  {20, 0, ZGLPinchRecognizer::kTouching},
      {-21, 0, ZGLPinchRecognizer::kPinching}, {21, 20, ZGLPinchRecognizer::kPinching},
      {0, 21, ZGLPinchRecognizer::kDrifted},   {30, -21, ZGLPinchRecognizer::kDrifted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.apart * 1000 + c.drift);
    ZGLTouch::create(a, kZGLTouchBegan, 100, 100);
    ZGLTouch::create(b, kZGLTouchBegan, 200, 100);
    node->seen.clear();
    ASSERT_EQ(send(), ZGLPinchRecognizer::kTouching);
    move(a.get(), 100, 100 + c.drift);
    move(b.get(), 200 + c.apart, 100 + c.drift);
    EXPECT_EQ(send(), c.state);
    if (c.state == ZGLPinchRecognizer::kPinching) {
      ASSERT_EQ(node->seen.size(), 2u);
      EXPECT_TRUE(node->seen[0].zoom);
      EXPECT_EQ(node->seen[0].state, kZGLEventBegan);
      EXPECT_EQ(node->seen[0].scale, 1.0f);
      // Only b moves sideways, so the centre shifts by half of that: 21 apart gives 160.5.
      EXPECT_EQ(node->seen[0].x, 150 + c.apart / 2);
      EXPECT_EQ(node->seen[0].y, 100 + c.drift);
      EXPECT_FALSE(node->seen[1].zoom);
      // The pan counts from the centre at recognition, not from where the touches came down.
      EXPECT_EQ(node->seen[1].translation.x, 0);
    } else {
      EXPECT_TRUE(node->seen.empty());
    }
    a->m_phase = kZGLTouchEnded;
    b->m_phase = kZGLTouchEnded;
    // A drifted pinch waits for every touch to end; without this the next case would not start
    // from idle.
    send();
    EXPECT_EQ(pinch->state(), ZGLPinchRecognizer::kIdle);
  }
}

TEST_F(ZGLPinchRecognizerTest, ZoomsAndPansUntilATouchLifts) {
  send();
  move(b.get(), 230, 100);  // 130 apart: recognized, centre (165, 100)
  ASSERT_EQ(send(), ZGLPinchRecognizer::kPinching);
  clock.advance(0.5);
  move(a.get(), 100, 90);
  move(b.get(), 360, 90);  // 260 apart: twice the strike distance
  EXPECT_EQ(send(), ZGLPinchRecognizer::kPinching);
  ASSERT_EQ(node->seen.size(), 4u);
  const Seen& zoom = node->seen[2];
  EXPECT_EQ(zoom.state, kZGLEventChanged);
  EXPECT_EQ(zoom.scale, 2.0f);
  EXPECT_EQ(zoom.speed, 320.0f);  // (260 - 100) points in 0.5 s
  const Seen& pan = node->seen[3];
  EXPECT_EQ(pan.translation.x, 230 - 165);
  EXPECT_EQ(pan.translation.y, 10);  // moved up 10: y grows downwards

  // One lifted touch is enough to end the pinch. The closing events repeat the last centre and
  // scale, as a single touch gives neither.
  b->m_phase = kZGLTouchEnded;
  EXPECT_EQ(send(), ZGLPinchRecognizer::kIdle);
  ASSERT_EQ(node->seen.size(), 6u);
  EXPECT_EQ(node->seen[4].state, kZGLEventEnded);
  EXPECT_EQ(node->seen[4].x, 230);  // the last centre the pair had
  EXPECT_EQ(node->seen[4].scale, 2.0f);
  EXPECT_EQ(node->seen[5].translation.x, 65);
}

}  // namespace
