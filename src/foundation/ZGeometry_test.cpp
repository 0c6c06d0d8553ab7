/*
 * Checks the rectangle operations with small numbers that can be verified by hand, mostly as
 * tables of inputs and expected results. The cases gather at the boundaries: touching edges,
 * negative origins, empty rectangles, NaN and exact halves.
 */
#include "foundation/ZGeometry.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

bool same(const ZIntRect& a, const ZIntRect& b) {
  return a.origin.x == b.origin.x && a.origin.y == b.origin.y && a.size.width == b.size.width &&
         a.size.height == b.size.height;
}

TEST(ZGeometryTest, IntRectIntersection) {
  struct Case {
    ZIntRect a, b, expected;
    bool intersects;
  };
  // An empty expected value is the all-zero rectangle, which intersection() returns when nothing
  // overlaps.
  const Case cases[] = {
      {{{0, 0}, {10, 10}}, {{5, 5}, {10, 10}}, {{5, 5}, {5, 5}}, true},
      {{{0, 0}, {10, 10}}, {{10, 0}, {5, 5}}, {}, false},  // touching edge
      {{{0, 0}, {10, 10}}, {{0, 10}, {5, 5}}, {}, false},
      {{{0, 0}, {10, 10}}, {{2, 3}, {4, 4}}, {{2, 3}, {4, 4}}, true},
      {{{0, 0}, {10, 10}}, {{20, 20}, {4, 4}}, {}, false},
      {{{-5, -5}, {10, 10}}, {{0, 0}, {1, 1}}, {{0, 0}, {1, 1}}, true},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(same(c.a.intersection(c.b), c.expected));
    EXPECT_EQ(c.a.intersects(c.b), c.intersects);
    // Asked both ways round, since overlap must not depend on which rectangle is the receiver.
    EXPECT_EQ(c.b.intersects(c.a), c.intersects);
  }
}

TEST(ZGeometryTest, ContainsPointIncludesOriginExcludesFarEdge) {
  // Covers the coordinates 1 to 4 on each axis; 5 is the excluded far edge.
  ZIntRect r{{1, 1}, {4, 4}};
  EXPECT_TRUE(r.containsPoint({1, 1}));
  EXPECT_TRUE(r.containsPoint({4, 4}));
  EXPECT_FALSE(r.containsPoint({5, 1}));
  EXPECT_FALSE(r.containsPoint({1, 5}));
  ZRect d{{0, 0}, {1, 1}};
  EXPECT_TRUE(d.containsPoint({0, 0}));
  EXPECT_FALSE(d.containsPoint({1, 0.5}));
  EXPECT_TRUE(d.intersects(ZRect{{0.5, 0.5}, {1, 1}}));
  EXPECT_FALSE(d.intersects(ZRect{{1, 0}, {1, 1}}));
}

TEST(ZGeometryTest, UnionAndEdges) {
  // The edges become left 0, top -1, right 6 and bottom 2, hence 6 by 3.
  ZIntRect u = ZIntRect{{0, 0}, {2, 2}}.unionRect(ZIntRect{{5, -1}, {1, 1}});
  EXPECT_TRUE(same(u, ZIntRect{{0, -1}, {6, 3}}));
  EXPECT_TRUE(same(ZIntRect::fromEdges(1, 2, 4, 8), ZIntRect{{1, 2}, {3, 6}}));
  ZRect ru = ZRect{{0, 0}, {0, 0}}.unionRect(ZRect{{2, 2}, {1, 1}});
  EXPECT_TRUE(ru.isEqual(ZRect{{0, 0}, {3, 3}}));
  ZRect n{{NAN, 0}, {1, 1}};
  // NaN differs from itself, so even the same rectangle is unequal.
  EXPECT_FALSE(n.isEqual(n));
  ZIntPoint p = ZIntPoint::fromPoint(ZPoint{-2.7, 3.9});
  EXPECT_EQ(p.x, -2);
  EXPECT_EQ(p.y, 3);
}

TEST(ZGeometryTest, MapPointRoundsHalvesAwayFromZero) {
  struct Case {
    ZIntPoint point;
    ZIntRect destination, source;
    ZIntPoint expected;
  };
  // The first and third cases hit exact halves, 1.5 and -1.5. The second has a source without
  // width, so y stays at 8 although its own axis could be scaled. The fourth subtracts the source
  // origin first: (10 - 5) * 20 / 10 + 100 = 110.
  const Case cases[] = {
      {{5, 5}, {{0, 0}, {3, 3}}, {{0, 0}, {10, 10}}, {2, 2}},
      {{5, 5}, {{7, 8}, {3, 3}}, {{0, 0}, {0, 10}}, {7, 8}},
      {{-5, 5}, {{0, 0}, {3, 3}}, {{0, 0}, {10, 10}}, {-2, 2}},
      {{10, 0}, {{100, 100}, {20, 20}}, {{5, 0}, {10, 10}}, {110, 100}},
      {{1, 1}, {{0, 0}, {1920, 1080}}, {{0, 0}, {3, 3}}, {640, 360}},
  };
  for (const auto& c : cases) {
    ZIntPoint r = ZIntRect::mapPoint(c.point, c.destination, c.source);
    EXPECT_EQ(r.x, c.expected.x);
    EXPECT_EQ(r.y, c.expected.y);
  }
}

}  // namespace
