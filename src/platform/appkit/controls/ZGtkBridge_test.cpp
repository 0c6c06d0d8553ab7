/*
 * Checks the conversions at their edges: colour channels out of range or NaN, fractions of both
 * signs, numbers too large for the target, and negative sizes. Expected values are written out as
 * literals or type limits, so the tests do not repeat the conversion's own arithmetic.
 */
#include "platform/appkit/controls/ZGtkBridge.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cmath>
#include <limits>

#include "gl/scene/imaging/ZColor.h"

namespace {

TEST(ZGtkBridgeTest, ColoursAreOpaqueBytesInTheirOrder) {
  struct Case {
    GdkRGBA rgba;
    uint32_t value;
  };
  // The values read, from the highest byte down, as alpha, blue, green, red. In the third case
  // blue 1 gives FF, green 0.5 gives 127.5 cut to 7F, and red gives 00, under an alpha of FF
  // although the input's is 0.
  const Case cases[] = {
      {{1, 0, 0, 1}, 0xFF0000FF},
      {{1, 0, 0, 0.5f}, 0xFF0000FF},  // its own alpha is not carried over
      {{0, 0.5f, 1, 0}, 0xFFFF7F00},
      {{1.5f, -0.2f, NAN, 1}, 0xFF0000FF},  // outside sRGB: clamped
  };
  for (const Case& c : cases) {
    ZSmartPtr<ZColor> color;
    colorFromGdkRGBA(color, &c.rgba);
    ASSERT_TRUE(color);
    EXPECT_EQ(color->value(), c.value) << c.rgba.red << " " << c.rgba.green << " " << c.rgba.blue;
  }
  ZSmartPtr<ZColor> none;
  colorFromGdkRGBA(none, nullptr);
  ASSERT_TRUE(none);
  // Null is the one input whose result is not opaque: even the alpha byte is 0.
  EXPECT_EQ(none->value(), 0u);
}

TEST(ZGtkBridgeTest, FractionsAreTruncatedTowardZeroAndClamped) {
  struct Case {
    graphene_rect_t rect;
    ZIntRect expected;
  };
  // Far above the 64-bit maximum of about 9.2e18, yet still finite, so it tests clamping apart
  // from INFINITY.
  const float huge = 1e30f;
  const Case cases[] = {
      {{{1.9f, -1.9f}, {3.5f, 4.0f}}, {{1, -1}, {3, 4}}},
      {{{-0.5f, 0.5f}, {0, 0}}, {{0, 0}, {0, 0}}},
      {{{huge, -huge}, {NAN, INFINITY}},
       {{std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min()},
        {0, std::numeric_limits<int64_t>::max()}}},
  };
  for (const Case& c : cases) {
    const ZIntRect r = intRectFromGraphene(c.rect);
    EXPECT_EQ(r.origin.x, c.expected.origin.x);
    EXPECT_EQ(r.origin.y, c.expected.origin.y);
    EXPECT_EQ(r.size.width, c.expected.size.width);
    EXPECT_EQ(r.size.height, c.expected.size.height);
  }

  GdkRectangle g;
  // 2^40 fits the 64-bit field but not int, so y and height hit opposite limits while x and width
  // pass unchanged.
  gdkRectangleFromIntRect(g, ZIntRect{{-5, 1LL << 40}, {7, -(1LL << 40)}});
  EXPECT_EQ(g.x, -5);
  EXPECT_EQ(g.y, std::numeric_limits<int>::max());
  EXPECT_EQ(g.width, 7);
  EXPECT_EQ(g.height, std::numeric_limits<int>::min());
  // The same fractions as in the first case above, but from the foundation's record straight to
  // int.
  gdkRectangleFromRect(g, ZRect{{1.9, -1.9}, {3.5, 4e12}});
  EXPECT_EQ(g.x, 1);
  EXPECT_EQ(g.y, -1);
  EXPECT_EQ(g.width, 3);
  EXPECT_EQ(g.height, std::numeric_limits<int>::max());
}

TEST(ZGtkBridgeTest, RecordsKeepTheirFieldsBothWays) {
  graphene_rect_t g;
  // These numbers are exact in float, so the trip through graphene loses nothing and the
  // comparisons can be strict.
  grapheneFromRect(g, ZRect{{1.5, -2.25}, {-3, 4}});
  const ZRect back = rectFromGraphene(g);
  EXPECT_DOUBLE_EQ(back.origin.x, 1.5);
  EXPECT_DOUBLE_EQ(back.origin.y, -2.25);
  EXPECT_DOUBLE_EQ(back.size.width, -3);  // kept as it is, not turned round
  EXPECT_DOUBLE_EQ(back.size.height, 4);
  // Small whole numbers survive the way through float and back unchanged.
  grapheneFromIntRect(g, ZIntRect{{2, 3}, {4, 5}});
  const ZIntRect ints = intRectFromGraphene(g);
  EXPECT_EQ(ints.origin.x, 2);
  EXPECT_EQ(ints.size.height, 5);
  const ZIntRect fromGdk = intRectFromGdkRectangle(GdkRectangle{-1, 2, 30, 40});
  EXPECT_EQ(fromGdk.origin.x, -1);
  EXPECT_EQ(fromGdk.size.width, 30);
}

}  // namespace
