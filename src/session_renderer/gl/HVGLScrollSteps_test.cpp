#include "session_renderer/gl/HVGLScrollSteps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

namespace {

TEST(HVGLScrollStepsTest, ThePansTravelIsCountedOffInWholeStepsOnce) {
  // One pan: each row is the pan's whole translation so far.
  struct Row {
    double tx, ty, zoom, stepSize;
    int64_t x, y;
  } rows[] = {
      {25, 0, 1, 10, 2, 0},     // two steps, five points kept
      {29, 0, 1, 10, 0, 0},     // 9 beyond what was counted: none yet
      {31, 0, 1, 10, 1, 0},     // the kept remainder makes the third
      {31, -15, 1, 10, 0, -1},  // the other way on the other axis
      {31, -35, 1, 10, 0, -2},
      {70, -60, 2, 10, 0, 0},   // at zoom 2 seventy points are 35 pixels
      {110, -60, 2, 10, 2, 0},  // 55 pixels: two more
      {118, -60, 2, 0, 0, 0},   // no step size: steps of 10
      {150, -60, 2, 0, 2, 0},
  };
  HVGLScrollSteps steps;
  steps.begin(7, 9);
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.tx << "," << r.ty << " zoom " << r.zoom);
    const HVGLScrollSteps::Steps got = steps.change(ZPoint{r.tx, r.ty}, r.zoom, r.stepSize);
    EXPECT_EQ(got.x, r.x);
    EXPECT_EQ(got.y, r.y);
  }
  EXPECT_EQ(steps.originX(), 7);
  EXPECT_EQ(steps.originY(), 9);
}

TEST(HVGLScrollStepsTest, ANewPanCountsFromNothingAndAnUnusableZoomCountsAsOne) {
  HVGLScrollSteps steps;
  steps.begin(0, 0);
  EXPECT_EQ(steps.change(ZPoint{95, 0}, 1, 10).x, 9);
  steps.begin(3, 4);
  EXPECT_EQ(steps.change(ZPoint{20, 0}, 1, 10).x, 2) << "the last pan's count went on";
  for (double zoom : {0.0, -2.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(zoom);
    steps.begin(0, 0);
    EXPECT_EQ(steps.change(ZPoint{30, 20}, zoom, 10).x, 3);
  }
  steps.begin(0, 0);
  const HVGLScrollSteps::Steps wild =
      steps.change(ZPoint{std::nan(""), 1e300}, 1, 10);
  EXPECT_EQ(wild.x, 0) << "a translation that is not a number made steps";
  EXPECT_EQ(wild.y, 1000000000) << "a huge translation is not held to a sane count";
}

// The renderer's parts run inside the frame, on the main thread.
TEST(HVGLScrollStepsTest, CallsFromAnotherThreadStopTheProgram) {
#ifdef NDEBUG
  GTEST_SKIP() << "the check is compiled out of release builds";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  HVGLScrollSteps steps;
  EXPECT_DEATH(std::thread([&] { steps.begin(1, 2); }).join(), "begin called off the main thread");
#endif
}

}  // namespace
