/*
 * Checks the planar geometry helpers, the cubic solver and the blur kernel against small inputs
 * whose answers can be worked out by hand. Most tests run a table of named cases through one
 * function and print the case name on failure, so a new edge case is usually one more row. The
 * tables pin down boundary behaviour above all: which edges count as inside, when touching counts
 * as meeting, and what happens to the output on a miss. Points come from one small helper that
 * puts them in the plane z = 0.
 */
#include "gl/scene/math/ZGLGeometry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "gl/scene/math/ZGLVector4.h"

namespace {

// Gives w = 1; the ray directions below are written out in braces instead, with w = 0.
ZGLVector4 pt(float x, float y) { return ZGLVector4{x, y, 0, 1}; }

TEST(ZGLGeometryTest, PointInTriangle) {
  const ZGLVector4 a = pt(0, 0), b = pt(4, 0), c = pt(0, 4);
  // The boundary is half open: (2, 2) lies on bc with u = v = 0.5, so u + v is 1 and fails, while
  // the edges through a pass. The last row shows that a point need not lie in the triangle's
  // plane.
  struct Case {
    const char* name;
    ZGLVector4 p;
    bool inside;
  } cases[] = {
      {"inside", pt(1, 1), true},       {"outside", pt(3, 3), false},
      {"on edge ab", pt(2, 0), true},   {"corner a", pt(0, 0), true},
      {"on edge bc", pt(2, 2), false},  // u + v reaches 1
      {"behind a", pt(-1, 1), false},   {"off the plane", {1, 1, 5, 1}, true},
  };
  for (const Case& k : cases) EXPECT_EQ(pointInTriangle(k.p, a, b, c), k.inside) << k.name;
}

TEST(ZGLGeometryTest, PointInPolygonUsesTheEvenOddRule) {
  // An L shape: concave.
  const ZGLVector4 l[] = {pt(0, 0), pt(4, 0), pt(4, 1), pt(1, 1), pt(1, 4), pt(0, 4)};
  // A five-pointed star drawn in one stroke: its centre is wound twice.
  ZGLVector4 star[5];
  // Steps of 144 degrees visit every second corner of a regular pentagon (90, 234, 18, 162, 306),
  // which makes the outline cross itself.
  for (int k = 0; k < 5; ++k) {
    const double angle = (90 + k * 144) * std::numbers::pi / 180;
    star[k] = pt(static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle)));
  }
  // From the star's centre the ray along +x crosses two edges, near x = 0.32 and x = 0.53, an even
  // number, so the centre is outside. From (0, 0.8) it crosses one edge and the tip is inside.
  struct Case {
    const char* name;
    const ZGLVector4* points;
    size_t count;
    ZGLVector4 p;
    bool inside;
  } cases[] = {
      {"L foot", l, 6, pt(3, 0.5f), true},
      {"L leg", l, 6, pt(0.5f, 3), true},
      {"L notch", l, 6, pt(3, 3), false},
      {"left of L", l, 6, pt(-1, 0.5f), false},
      {"star tip", star, 5, pt(0, 0.8f), true},
      {"star centre", star, 5, pt(0, 0), false},
      {"two points", l, 2, pt(0.5f, 0), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(pointInPolygon(c.p, c.points, c.count), c.inside) << c.name;

  // The indexed form walks the points in the order of the list.
  const uint32_t reversed[] = {5, 4, 3, 2, 1, 0};
  // Reversing the order flips the winding but not the number of crossings, so the answers must
  // match the direct form.
  EXPECT_TRUE(pointInPolygon(pt(3, 0.5f), l, reversed, 6));
  EXPECT_FALSE(pointInPolygon(pt(3, 3), l, reversed, 6));
  // Skipping the two inner corners makes the slanted edge (4,1)-(0,4), which is at y = 1.75 where
  // x = 3, so (3, 1.2) is inside. The first four points of the L reach only y = 1, so the same
  // point is outside there.
  const uint32_t square[] = {0, 1, 2, 5};  // (0,0) (4,0) (4,1) (0,4)
  EXPECT_TRUE(pointInPolygon(pt(3, 1.2f), l, square, 4));
  EXPECT_FALSE(pointInPolygon(pt(3, 1.2f), l, 4));
}

TEST(ZGLGeometryTest, RayCrossesSegment) {
  const ZGLVector4 o = pt(0, 0);
  // The last three rows use a segment of zero length, which must behave as a single point and not
  // be rejected as parallel.
  struct Case {
    const char* name;
    ZGLVector4 direction, a, b;
    bool crosses;
  } cases[] = {
      {"ahead", {1, 0, 0, 0}, pt(2, -1), pt(2, 1), true},
      {"behind", {1, 0, 0, 0}, pt(-2, -1), pt(-2, 1), false},
      {"beside", {1, 0, 0, 0}, pt(2, 1), pt(2, 3), false},
      {"end point counts", {1, 0, 0, 0}, pt(2, 0), pt(2, 3), true},
      {"parallel", {1, 0, 0, 0}, pt(1, 0), pt(3, 0), false},
      {"vertical ray", {0, 1, 0, 0}, pt(-1, 2), pt(1, 2), true},
      {"vertical ray, below", {0, 1, 0, 0}, pt(-1, -2), pt(1, -2), false},
      {"diagonal ray", {1, 1, 0, 0}, pt(0, 2), pt(2, 0), true},
      {"point on the ray", {1, 1, 0, 0}, pt(3, 3), pt(3, 3), true},
      {"point behind the ray", {1, 1, 0, 0}, pt(-3, -3), pt(-3, -3), false},
      {"point off the ray", {1, 1, 0, 0}, pt(3, 2), pt(3, 2), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(rayCrossesSegment(o, c.direction, c.a, c.b), c.crosses) << c.name;
}

TEST(ZGLGeometryTest, SignedArea2IsPositiveCounterClockwise) {
  EXPECT_EQ(signedArea2(0, 0, 1, 0, 0, 1), 1);
  EXPECT_EQ(signedArea2(0, 0, 0, 1, 1, 0), -1);
  // The triangle has legs 2 and 3, hence area 3 and result 6; its corner is away from the origin,
  // so p must be subtracted from both other points.
  EXPECT_EQ(signedArea2(1, 1, 3, 1, 1, 4), 6);
  EXPECT_EQ(signedArea2(0, 0, 1, 1, 2, 2), 0);
}

TEST(ZGLGeometryTest, SegmentIntersection) {
  // In "short of each other" the lines would meet at (2, 2), beyond the end (1, 1), so only the
  // range check rejects it. Collinear segments share points but have a zero cross product, and so
  // count as not meeting.
  struct Case {
    const char* name;
    ZPoint p1, p2, q1, q2;
    bool meet;
    ZPoint at;
  } cases[] = {
      {"crossing", {0, 0}, {2, 2}, {0, 2}, {2, 0}, true, {1, 1}},
      {"touching at an end", {0, 0}, {1, 1}, {1, 1}, {2, 0}, true, {1, 1}},
      {"t-junction", {0, 0}, {4, 0}, {1, -1}, {1, 0}, true, {1, 0}},
      {"short of each other", {0, 0}, {1, 1}, {0, 4}, {4, 0}, false, {}},
      {"parallel", {0, 0}, {2, 0}, {0, 1}, {2, 1}, false, {}},
      {"collinear overlap", {0, 0}, {2, 0}, {1, 0}, {3, 0}, false, {}},
  };
  for (const Case& c : cases) {
    // No expected point has -7 as a coordinate, so finding it afterwards shows that a miss left
    // out.x alone.
    ZPoint at{-7, -7};
    EXPECT_EQ(segmentIntersection(c.p1, c.p2, c.q1, c.q2, &at), c.meet) << c.name;
    if (c.meet) {
      EXPECT_DOUBLE_EQ(at.x, c.at.x) << c.name;
      EXPECT_DOUBLE_EQ(at.y, c.at.y) << c.name;
    } else {
      EXPECT_EQ(at.x, -7) << c.name;
    }
    // The answer must not depend on whether the caller asks for the point.
    EXPECT_EQ(segmentIntersection(c.p1, c.p2, c.q1, c.q2, nullptr), c.meet) << c.name;
  }
}

std::vector<uint32_t> hull(const std::vector<ZGLVector4>& points) {
  ZU32Vector out;
  out.append(99);  // replaced, not appended to
  convexHullIndices(points.data(), points.size(), out);
  return std::vector<uint32_t>(out.begin(), out.end());
}

TEST(ZGLGeometryTest, ConvexHullIndices) {
  // The expected lists fix the starting index as well as the cycle. In the heptagon, points 1 and
  // 5 both have y = 0, and the list begins with 1, the earlier in the input.
  struct Case {
    const char* name;
    std::vector<ZGLVector4> points;
    std::vector<uint32_t> expected;
  } cases[] = {
      {"none", {}, {}},
      {"three points as given", {pt(5, 5), pt(0, 0), pt(9, 1)}, {0, 1, 2}},
      {"square around a centre point",
       {pt(0, 0), pt(2, 0), pt(2, 2), pt(0, 2), pt(1, 1)},
       {0, 1, 2, 3}},
      // Counter-clockwise from the lowest point (the first of two), whatever
      // the input order.
      {"shuffled heptagon with inner points",
       {pt(1, 2), pt(3, 0), pt(4, 2), pt(0.3f, 1), pt(2, 1), pt(1, 0), pt(3, 4), pt(2.5f, 2),
        pt(1, 4), pt(-0.5f, 3)},
       {1, 2, 6, 8, 9, 3, 5}},
  };
  for (const Case& c : cases) EXPECT_EQ(hull(c.points), c.expected) << c.name;
}

TEST(ZGLGeometryTest, SolveCubic) {
  // The double-root row is (x - 1)^2 (x + 2) and expects two roots, with 1 reported once. Rows
  // with a = 0 must fall back to the quadratic, then the linear, then the constant equation.
  struct Case {
    const char* name;
    double a, b, c, d;
    std::vector<double> roots;
  } cases[] = {
      {"three roots", 1, -6, 11, -6, {1, 2, 3}},
      {"three roots, scaled", -2, 0, 2, 0, {-1, 0, 1}},
      {"one real root", 1, 0, 0, -8, {2}},
      {"double root", 1, 0, -3, 2, {-2, 1}},
      {"quadratic", 0, 1, -3, 2, {1, 2}},
      {"quadratic, one root", 0, 1, -2, 1, {1}},
      {"quadratic, none", 0, 1, 0, 1, {}},
      {"linear", 0, 0, 2, -4, {2}},
      {"constant", 0, 0, 0, 5, {}},
  };
  for (const Case& c : cases) {
    // A root that is counted but never written stays NaN, which cannot pass the comparison below.
    double roots[3] = {NAN, NAN, NAN};
    const int n = solveCubic(roots, c.a, c.b, c.c, c.d);
    // Stops the test on a wrong count, since the loop below would otherwise index past the
    // expected roots.
    ASSERT_EQ(n, static_cast<int>(c.roots.size())) << c.name;
    // The solver promises no order, while the expected roots are listed ascending.
    std::sort(roots, roots + n);
    for (int i = 0; i < n; ++i) EXPECT_NEAR(roots[i], c.roots[i], 1e-9) << c.name;
  }
}

TEST(ZGLGeometryTest, GaussianKernel) {
  ZVector<float> kernel;
  gaussianKernel(2, false, kernel);
  ASSERT_EQ(kernel.count, 25u);
  // sigma = r / 2 = 1: entry (i, j) = exp(-((i-2)^2 + (j-2)^2) / 2).
  EXPECT_EQ(kernel[12], 1.0f);
  // Entry 2 is row 0, column 2: distance (2, 0) gives exp(-4 / 2). Entry 0 is the corner (2, 2)
  // and gives exp(-4).
  EXPECT_EQ(kernel[2], static_cast<float>(std::exp(-2.0)));
  EXPECT_EQ(kernel[0], static_cast<float>(std::exp(-2.0) * std::exp(-2.0)));
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j) {
      // Symmetry about the diagonal and from top to bottom together imply symmetry from left to
      // right.
      EXPECT_EQ(kernel[i * 5 + j], kernel[j * 5 + i]);
      EXPECT_EQ(kernel[i * 5 + j], kernel[(4 - i) * 5 + j]);
    }

  ZVector<float> normalized;
  gaussianKernel(2, true, normalized);
  ASSERT_EQ(normalized.count, 25u);
  // Summed in float and in storage order because the quotients below are compared exactly; a sum
  // in another precision or order could differ in the last bit.
  float sum = 0;
  for (float v : kernel) sum += v;
  double total = 0;
  for (uint64_t i = 0; i < 25; ++i) {
    EXPECT_EQ(normalized[i], kernel[i] / sum);
    total += normalized[i];
  }
  EXPECT_NEAR(total, 1.0, 1e-6);

  gaussianKernel(7, true, normalized);
  EXPECT_EQ(normalized.count, 225u);
  // The vector still holds 225 entries from the call before, so this also shows that an oversized
  // radius clears old contents.
  gaussianKernel(1u << 30, true, normalized);
  EXPECT_EQ(normalized.count, 0u);
}

}  // namespace
