#include "gl/scene/ZGLProjectionMath.h"

#include <gtest/gtest.h>

TEST(ZGLProjectionMathTest, RoundsHalfAwayFromZero) {
  const struct {
    float in, out;
  } cases[] = {{2.5f, 3}, {-2.5f, -3}, {2.4f, 2}, {-2.4f, -2}, {0, 0}, {7.0f, 7}};
  for (const auto& c : cases) EXPECT_EQ(zglRoundProjected(c.in), c.out) << c.in;
}

TEST(ZGLProjectionMathTest, DirectionTurnsTheXAxis) {
  // (10, 10) to (10, 20): a quarter turn onto the positive y direction.
  ZGLMatrix4 m = zglDirectedProjectionMatrix(3.5f, -1.5f, 10, 10, 10, 20, 3);
  EXPECT_NEAR(m.m[0], 0, 1e-6);
  EXPECT_NEAR(m.m[1], 1, 1e-6);
  EXPECT_NEAR(m.m[4], -1, 1e-6);
  EXPECT_NEAR(m.m[5], 0, 1e-6);
  EXPECT_EQ(m.m[10], 1);
  EXPECT_EQ(m.m[15], 1);
  EXPECT_EQ(m.m[12], 4);
  EXPECT_EQ(m.m[13], -2);

  // Upwards on screen turns the other way; rounding only where asked.
  m = zglDirectedProjectionMatrix(3.5f, -1.5f, 0, 0, 0, -5, kZGLProjectionRoundY);
  EXPECT_NEAR(m.m[1], -1, 1e-6);
  EXPECT_EQ(m.m[12], 3.5f);
  EXPECT_EQ(m.m[13], -2);

  // Along the x axis and for a point without direction: no turn.
  for (float endX : {5.0f, 0.0f}) {
    m = zglDirectedProjectionMatrix(0, 0, 0, 0, endX, 0, 0);
    EXPECT_EQ(m.m[0], 1) << endX;
    EXPECT_EQ(m.m[1], 0) << endX;
  }
}
