/*
 * Compares the box operations with boxes worked out by hand. box() builds a value and expectBox()
 * checks it field by field, so a table row needs little more than inputs, an expected box and a
 * name for the failure message. The tolerance is 0 except in the rotation case, where the matrix
 * entries are not exact.
 */
#include "gl/scene/math/ZGLBBox.h"

#include <gtest/gtest.h>

#include <numbers>
#include <string>

#include "gl/scene/math/ZGLMatrix4.h"
#include "gl/scene/math/ZGLVector4.h"

namespace {

ZGLBBox box(double x, double y, double z, double w, double h, double d) {
  ZGLBBox b;
  b.x = x;
  b.y = y;
  b.z = z;
  b.width = w;
  b.height = h;
  b.depth = d;
  return b;
}

// With tolerance 0, EXPECT_NEAR demands equal values. It does not stop the test, so one run
// reports every field that differs.
void expectBox(const ZGLBBox& actual, const ZGLBBox& expected, double tolerance,
               const std::string& what) {
  EXPECT_NEAR(actual.x, expected.x, tolerance) << what;
  EXPECT_NEAR(actual.y, expected.y, tolerance) << what;
  EXPECT_NEAR(actual.z, expected.z, tolerance) << what;
  EXPECT_NEAR(actual.width, expected.width, tolerance) << what;
  EXPECT_NEAR(actual.height, expected.height, tolerance) << what;
  EXPECT_NEAR(actual.depth, expected.depth, tolerance) << what;
}

TEST(ZGLBBoxTest, EmptyOnlyWhenAllSixAreZero) {
  EXPECT_TRUE(ZGLBBox().isEmpty());
  // -0.0 compares equal to 0, so a negative zero still counts as empty.
  EXPECT_TRUE(box(-0.0, 0, 0, 0, 0, 0).isEmpty());
  for (int i = 0; i < 6; ++i) {
    double v[6] = {0, 0, 0, 0, 0, 0};
    // 1e-300 is non-zero as a double but would become 0 as a float, so this also catches a
    // comparison done in single precision.
    v[i] = 1e-300;
    EXPECT_FALSE(box(v[0], v[1], v[2], v[3], v[4], v[5]).isEmpty()) << "value " << i;
  }
  ZGLBBox b = box(1, 2, 3, 4, 5, 6);
  b.clear();
  EXPECT_TRUE(b.isEmpty());
}

TEST(ZGLBBoxTest, Unite) {
  const ZGLBBox a = box(0, 0, 0, 2, 2, 2);
  struct Case {
    const char* name;
    ZGLBBox a, b, expected;
  } cases[] = {
      {"empty b", a, ZGLBBox(), a},
      {"empty a", ZGLBBox(), a, a},
      {"both empty", ZGLBBox(), ZGLBBox(), ZGLBBox()},
      {"overlapping", a, box(1, -1, 1, 3, 2, 0.5), box(0, -1, 0, 4, 3, 2)},
      {"disjoint", a, box(-5, 4, 10, 1, 1, 1), box(-5, 0, 0, 7, 5, 11)},
      {"inside", a, box(0.5, 0.5, 0.5, 1, 1, 1), a},
      // A box at the origin with no size is empty and so ignored.
      {"a point at the origin", box(3, 3, 3, 1, 1, 1), ZGLBBox(), box(3, 3, 3, 1, 1, 1)},
      {"a point elsewhere", box(3, 3, 3, 1, 1, 1), box(0, 0, 1, 0, 0, 0), box(0, 0, 1, 4, 4, 3)},
  };
  // In the disjoint case x spans 0..2 and -5..-4, which gives origin -5 and width 2 + 5 = 7. The
  // gap between the boxes is covered too.
  for (const Case& c : cases) expectBox(ZGLBBox::unite(c.a, c.b), c.expected, 0, c.name);
}

TEST(ZGLBBoxTest, CornersInOrder) {
  ZGLVector4 c[8];
  box(1, 2, 3, 10, 20, 30).corners(c);
  const float expected[8][3] = {{1, 2, 3},   {11, 2, 3},   {11, 22, 3},  {1, 22, 3},
                                {1, 2, 33},  {11, 2, 33},  {11, 22, 33}, {1, 22, 33}};
  for (int i = 0; i < 8; ++i)
    EXPECT_TRUE(ZGLVector4::isEqual(c[i], ZGLVector4::make(expected[i][0], expected[i][1],
                                                           expected[i][2], 1)))
        << "corner " << i;
}

TEST(ZGLBBoxTest, FromPoints) {
  const ZGLVector4 points[] = {{1, 5, -2, 1}, {4, -1, 0, 1}, {2, 2, 7, 1}};
  // On y the points run from -1 to 5, hence origin -1 and height 6, with the two extremes taken
  // from different points.
  expectBox(ZGLBBox::fromPoints(points, 3), box(1, -1, -2, 3, 6, 9), 0, "three points");
  expectBox(ZGLBBox::fromPoints(points, 1), box(1, 5, -2, 0, 0, 0), 0, "one point");
  EXPECT_TRUE(ZGLBBox::fromPoints(points, 0).isEmpty());
  ZGLVector4 c[8];
  // These values are exact in float, to which corners() narrows them, so the round trip must
  // return the same box.
  const ZGLBBox b = box(-1, 2, 0.5, 3, 4, 5);
  b.corners(c);
  expectBox(ZGLBBox::fromPoints(c, 8), b, 0, "its own corners");
}

TEST(ZGLBBoxTest, Transform) {
  struct Case {
    const char* name;
    ZGLBBox b;
    ZGLMatrix4 m;
    ZGLBBox expected;
    double tolerance;
  } cases[] = {
      {"empty stays empty", ZGLBBox(), ZGLMatrix4::makeTranslation(5, 6, 7), ZGLBBox(), 0},
      {"translation", box(1, 1, 1, 2, 3, 4), ZGLMatrix4::makeTranslation(5, 6, 7),
       box(6, 7, 8, 2, 3, 4), 0},
      {"scale", box(1, 1, 1, 1, 1, 1), ZGLMatrix4::makeScale(2, 3, -4), box(2, 3, -8, 2, 3, 4),
       0},
      // The tabled z rotation turns by -90 degrees: (x, y) -> (y, -x).
      {"quarter turn", box(0, 0, 0, 2, 1, 0),
       ZGLMatrix4::makeRotationZ(std::numbers::pi_v<float> / 2), box(0, -2, 0, 1, 2, 0), 1e-6},
      // A flat box away from the origin is not empty.
      {"flat box", box(1, 0, 0, 0, 0, 0), ZGLMatrix4::makeTranslation(0, 1, 0),
       box(1, 1, 0, 0, 0, 0), 0},
  };
  for (const Case& c : cases) {
    // The scale row sends z from 1..2 to -4..-8. The lower end becomes the origin, so the box has
    // z = -8 and a positive depth of 4.
    const ZGLBBox t = ZGLBBox::transform(c.b, c.m);
    expectBox(t, c.expected, c.tolerance, c.name);
    // Emptiness is an exact test, so it is checked apart from the comparison with a tolerance.
    EXPECT_EQ(t.isEmpty(), c.expected.isEmpty()) << c.name;
  }
}

}  // namespace
