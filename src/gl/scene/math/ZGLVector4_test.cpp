/*
 * Checks ZGLVector4's arithmetic with small values, chosen so that many results can be compared
 * exactly rather than within a tolerance. The tests pin down what becomes of w, which an operation
 * may set to 1, keep from its operand or leave out of the sum. The last two cover comparison and
 * the text form.
 */
#include "gl/scene/math/ZGLVector4.h"

#include <gtest/gtest.h>

#include <cmath>

#include "foundation/ZString.h"
#include "gl/scene/math/ZGLAnimationCurve.h"

namespace {

void expectVector(const ZGLVector4& v, float x, float y, float z, float w, const char* what) {
  EXPECT_EQ(v.x, x) << what;
  EXPECT_EQ(v.y, y) << what;
  EXPECT_EQ(v.z, z) << what;
  EXPECT_EQ(v.w, w) << what;
}

TEST(ZGLVector4Test, OperationsSetOrKeepW) {
  // The w values 5 and 7 differ from each other and from 1, so a result's w shows whether it was
  // set or kept.
  const ZGLVector4 a = ZGLVector4::make(1, 2, 3, 5);
  const ZGLVector4 b = ZGLVector4::make(4, -1, 2, 7);
  // The interpolate row expects the curve to turn 0.5 into 0.25: x is 1 + 3 × 0.25 = 1.75, where
  // the plain lerp gives 2.5.
  struct Case {
    const char* name;
    ZGLVector4 result;
    float x, y, z, w;
  } cases[] = {
      {"zero point", ZGLVector4::zeroPoint(), 0, 0, 0, 1},
      {"add", ZGLVector4::add(a, b), 5, 1, 5, 1},
      {"subtract", ZGLVector4::subtract(a, b), -3, 3, 1, 1},
      {"scale", ZGLVector4::scale(a, 2), 2, 4, 6, 5},
      {"cross", ZGLVector4::cross(a, b), 7, 10, -9, 1},
      {"lerp", ZGLVector4::lerp(a, b, 0.5f), 2.5f, 0.5f, 2.5f, 1},
      {"interpolate", ZGLVector4::interpolate(a, b, ZGLAnimationCurve::make(1, 2), 0.5f), 1.75f,
       1.25f, 2.75f, 1},
  };
  for (const Case& c : cases) expectVector(c.result, c.x, c.y, c.z, c.w, c.name);

  // The steps share one vector, so each starts from the result before it, and w has to stay 5
  // through all three.
  ZGLVector4 v = a;
  ZGLVector4::addInPlace(v, b);
  expectVector(v, 5, 1, 5, 5, "add in place");
  ZGLVector4::subtractInPlace(v, b);
  expectVector(v, 1, 2, 3, 5, "subtract in place");
  ZGLVector4::scaleInPlace(v, -1);
  expectVector(v, -1, -2, -3, 5, "scale in place");
}

TEST(ZGLVector4Test, LengthsAndAnglesIgnoreW) {
  const ZGLVector4 v = ZGLVector4::make(3, 4, 12, 100);
  // Counting w would give 10019 instead of 3 + 4 + 12 = 19.
  EXPECT_EQ(ZGLVector4::dot(v, ZGLVector4::make(1, 1, 1, 100)), 19);
  EXPECT_EQ(ZGLVector4::squaredLength(v), 169);
  EXPECT_EQ(ZGLVector4::length(v), 13);
  ZGLVector4 n = v;
  ZGLVector4::normalize(n);
  EXPECT_FLOAT_EQ(ZGLVector4::length(n), 1);
  EXPECT_EQ(n.w, 100);
  EXPECT_EQ(ZGLVector4::angleBetween(ZGLVector4::make(2, 0, 0, 0), ZGLVector4::make(0, 3, 0, 9)),
            std::acos(0.0f));
  EXPECT_FLOAT_EQ(
      ZGLVector4::angleBetween(ZGLVector4::make(1, 1, 0, 0), ZGLVector4::make(1, 0, 0, 0)),
      0.7853982f);
}

TEST(ZGLVector4Test, EqualityComparesAllFourComponents) {
  const ZGLVector4 a = ZGLVector4::make(1, 2, 3, 1);
  EXPECT_TRUE(ZGLVector4::isEqual(a, ZGLVector4::make(1, 2, 3, 1)));
  EXPECT_FALSE(ZGLVector4::isEqual(a, ZGLVector4::make(1, 2, 3, 0)));
  EXPECT_TRUE(ZGLVector4::isNotEqual(a, ZGLVector4::make(1, 2, 3, 0)));
  // Components compare as floats, not as bytes: the two zeros are equal, and a NaN differs even
  // from itself.
  EXPECT_TRUE(ZGLVector4::isEqual(ZGLVector4::make(0, 0, 0, 0), ZGLVector4::make(-0.0f, 0, 0, 0)));
  const ZGLVector4 nan = ZGLVector4::make(NAN, 0, 0, 0);
  EXPECT_FALSE(ZGLVector4::isEqual(nan, nan));
}

TEST(ZGLVector4Test, DescriptionWithAndWithoutPrefix) {
  ZSmartPtr<ZString> text;
  ZGLVector4::description(text, ZGLVector4::make(1, -2.5f, 0, 1));
  EXPECT_STREQ(text->UTF8String(), "{ 1.000000, -2.500000, 0.000000, 1.000000 }");
  ZGLVector4::description(text, ZGLVector4::zeroPoint(), "eye ");
  EXPECT_STREQ(text->UTF8String(), "eye { 0.000000, 0.000000, 0.000000, 1.000000 }");
}

}  // namespace
