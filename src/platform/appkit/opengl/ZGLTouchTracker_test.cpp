#include "platform/appkit/opengl/ZGLTouchTracker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gl/scene/ZGLTouch.h"

namespace {

// Two platform keys, as GDK's event sequences would be.
const int kFingerA = 1;
const int kFingerB = 2;
const void* const A = &kFingerA;
const void* const B = &kFingerB;

// An event's touches in words: "began 10,20" per touch, in order.
std::vector<std::string> describe(const ZGLMultiTouchEvent* event) {
  std::vector<std::string> out;
  const char* phases[] = {"began", "moved", "ended"};
  for (uint64_t i = 0; event && i < event->count(); ++i) {
    const ZGLTouch* t = event->touchAt(i);
    out.push_back(std::string(phases[t->m_phase]) + " " + std::to_string(int(t->m_location.x)) +
                  "," + std::to_string(int(t->m_location.y)));
  }
  return out;
}

TEST(ZGLTouchTrackerTest, EachPlatformEventGivesTheFingersDown) {
  struct Step {
    const void* key;
    ZGLTouchTracker::Change change;
    double x, y;
    std::vector<std::string> touches;  // empty: no event
  };
  using T = ZGLTouchTracker;
  const Step steps[] = {
      {A, T::kMoved, 1, 1, {}},  // not down: nothing
      {A, T::kBegan, 10, 20, {"began 10,20"}},
      {A, T::kMoved, 13, 24, {"moved 13,24"}},
      {B, T::kBegan, 50, 60, {"moved 13,24", "began 50,60"}},
      {B, T::kMoved, 55, 60, {"moved 13,24", "moved 55,60"}},
      {A, T::kEnded, 14, 24, {"ended 14,24", "moved 55,60"}},
      {A, T::kEnded, 14, 24, {}},  // gone with its end
      {B, T::kBegan, 56, 61, {"moved 56,61"}},
      {B, T::kEnded, 56, 61, {"ended 56,61"}},
      {B, T::kMoved, 57, 61, {}},
  };
  ZGLTouchTracker tracker;
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    ZSmartPtr<ZGLMultiTouchEvent> event;
    tracker.update(event, steps[i].key, steps[i].change, steps[i].x, steps[i].y);
    EXPECT_EQ(event.get() != nullptr, !steps[i].touches.empty());
    EXPECT_EQ(describe(event.get()), steps[i].touches);
    if (event) EXPECT_EQ(event->m_touchCount, static_cast<int64_t>(event->count()));
  }
  EXPECT_EQ(tracker.count(), 0u);
}

// Dispatch marks a touch with the object that took it: the finger must be
// the same object in every event of its contact, with its path summed.
TEST(ZGLTouchTrackerTest, AFingerKeepsItsTouchForTheWholeContact) {
  ZGLTouchTracker tracker;
  ZSmartPtr<ZGLMultiTouchEvent> first, second, last;
  tracker.update(first, A, ZGLTouchTracker::kBegan, 0, 0);
  tracker.update(second, A, ZGLTouchTracker::kMoved, 3, 4);
  tracker.update(last, A, ZGLTouchTracker::kEnded, 3, 10);
  ASSERT_TRUE(first && second && last);
  ZGLTouch* touch = first->touchAt(0);
  EXPECT_EQ(second->touchAt(0), touch);
  EXPECT_EQ(last->touchAt(0), touch);
  EXPECT_FLOAT_EQ(touch->m_distance, 11.0f);
  EXPECT_DOUBLE_EQ(touch->m_startLocation.y, 0);
}

TEST(ZGLTouchTrackerTest, FingersPastTheLimitAreDropped) {
  ZGLTouchTracker tracker;
  std::vector<int> keys(ZGLTouchTracker::kMaxTouches + 1);
  ZSmartPtr<ZGLMultiTouchEvent> event;
  for (size_t i = 0; i < ZGLTouchTracker::kMaxTouches; ++i) {
    tracker.update(event, &keys[i], ZGLTouchTracker::kBegan, 1, 1);
    ASSERT_TRUE(event);
  }
  tracker.update(event, &keys.back(), ZGLTouchTracker::kBegan, 1, 1);
  EXPECT_FALSE(event);
  EXPECT_EQ(tracker.count(), ZGLTouchTracker::kMaxTouches);
  // A finger already down still moves.
  tracker.update(event, &keys[0], ZGLTouchTracker::kMoved, 2, 2);
  EXPECT_TRUE(event);
}

}  // namespace
