/*
 * Checks quaternion arithmetic against values worked out by hand. The inputs are small integers
 * and simple fractions, so expectQuaternion can compare exactly; the inverse test, whose division
 * by the squared norm rounds, uses a tolerance instead. Value-returning operations are tested
 * first and then their in-place forms, chained on a single variable.
 */
#include "gl/scene/math/ZGLQuaternion.h"

#include <gtest/gtest.h>

#include "foundation/ZString.h"
#include "gl/scene/math/ZGLVector4.h"

namespace {

// Exact comparison, in which -0 passes for 0; conjugates and products can produce negative zeros.
void expectQuaternion(const ZGLQuaternion& q, float x, float y, float z, float w,
                      const char* what) {
  EXPECT_EQ(q.x, x) << what;
  EXPECT_EQ(q.y, y) << what;
  EXPECT_EQ(q.z, z) << what;
  EXPECT_EQ(q.w, w) << what;
}

// The unit products fix the handedness: i j = k but j i = -k, so swapped operands or a flipped
// cross term would show. The general product a b then exercises all sixteen terms at once.
TEST(ZGLQuaternionTest, HamiltonProductFollowsTheUnitRules) {
  const ZGLQuaternion i = ZGLQuaternion::make(1, 0, 0, 0);
  const ZGLQuaternion j = ZGLQuaternion::make(0, 1, 0, 0);
  const ZGLQuaternion k = ZGLQuaternion::make(0, 0, 1, 0);
  const ZGLQuaternion a = ZGLQuaternion::make(1, 2, 3, 4);
  const ZGLQuaternion b = ZGLQuaternion::make(-2, 0.5f, 1, 3);
  struct Case {
    const char* name;
    ZGLQuaternion product;
    float x, y, z, w;
  } cases[] = {
      {"i j", ZGLQuaternion::multiply(i, j), 0, 0, 1, 0},
      {"j i", ZGLQuaternion::multiply(j, i), 0, 0, -1, 0},
      {"j k", ZGLQuaternion::multiply(j, k), 1, 0, 0, 0},
      {"k i", ZGLQuaternion::multiply(k, i), 0, 1, 0, 0},
      {"i i", ZGLQuaternion::multiply(i, i), 0, 0, 0, -1},
      {"identity a", ZGLQuaternion::multiply(ZGLQuaternion::identity(), a), 1, 2, 3, 4},
      // x = 1*3 + -2*4 + 2*1 - 0.5*3; y = 2*3 + 0.5*4 + 3*-2 - 1*1;
      // z = 3*3 + 1*4 + 1*0.5 - -2*2; w = 4*3 - (-2 + 1 + 3).
      {"a b", ZGLQuaternion::multiply(a, b), -4.5f, 1, 17.5f, 10},
  };
  for (const Case& c : cases) expectQuaternion(c.product, c.x, c.y, c.z, c.w, c.name);

  ZGLQuaternion inPlace = a;
  ZGLQuaternion::multiplyInPlace(inPlace, b);
  expectQuaternion(inPlace, -4.5f, 1, 17.5f, 10, "a <- a b");
}

TEST(ZGLQuaternionTest, ScalarAndComponentOperations) {
  const ZGLQuaternion a = ZGLQuaternion::make(1, 2, 3, 4);
  // The vector's w of 99 must be ignored, and the separate argument 1 used in its place.
  const ZGLQuaternion b = ZGLQuaternion::make(ZGLVector4::make(4, 3, 2, 99), 1);
  expectQuaternion(b, 4, 3, 2, 1, "from a vector");
  expectQuaternion(ZGLQuaternion::conjugate(a), -1, -2, -3, 4, "conjugate");
  expectQuaternion(ZGLQuaternion::scale(a, 2), 2, 4, 6, 8, "scale");
  expectQuaternion(ZGLQuaternion::divide(a, 2), 0.5f, 1, 1.5f, 2, "divide");
  expectQuaternion(ZGLQuaternion::add(a, b), 5, 5, 5, 5, "add");
  expectQuaternion(ZGLQuaternion::subtract(a, b), -3, -1, 1, 3, "subtract");
  expectQuaternion(ZGLQuaternion::lerp(a, b, 0.25f), 1.75f, 2.25f, 2.75f, 3.25f, "lerp");
  EXPECT_EQ(ZGLQuaternion::dot(a, b), 20);
  EXPECT_EQ(ZGLQuaternion::squaredNorm(a), 30);

  ZGLQuaternion q = a;
  ZGLQuaternion::scaleInPlace(q, 2);
  // Times 2 and then divided by 4 leaves half of a.
  ZGLQuaternion::divideInPlace(q, 4);
  expectQuaternion(q, 0.5f, 1, 1.5f, 2, "scale and divide in place");
  ZGLQuaternion::addInPlace(q, a);
  // From (0.5, 1, 1.5, 2), adding a and taking away b gives x = 0.5 + 1 - 4 = -2.5 and w = 2 + 4 -
  // 1 = 5.
  ZGLQuaternion::subtractInPlace(q, b);
  expectQuaternion(q, -2.5f, 0, 2.5f, 5, "add and subtract in place");

  // Norm sqrt(9 + 16) = 5, so the components become 3 / 5 and 4 / 5.
  ZGLQuaternion n = ZGLQuaternion::make(0, 3, 0, 4);
  ZGLQuaternion::normalize(n);
  expectQuaternion(n, 0, 0.6f, 0, 0.8f, "normalize");
  EXPECT_EQ(ZGLQuaternion::norm(ZGLQuaternion::make(0, 3, 0, 4)), 5);
}

TEST(ZGLQuaternionTest, InverseUndoesTheProduct) {
  const ZGLQuaternion a = ZGLQuaternion::make(1, -2, 0.5f, 3);
  // The squared norm is 1 + 4 + 0.25 + 9 = 14.25, which has no exact float reciprocal; the product
  // should be the identity within rounding.
  const ZGLQuaternion p = ZGLQuaternion::multiply(a, ZGLQuaternion::inverse(a));
  EXPECT_NEAR(p.x, 0, 1e-6);
  EXPECT_NEAR(p.y, 0, 1e-6);
  EXPECT_NEAR(p.z, 0, 1e-6);
  EXPECT_NEAR(p.w, 1, 1e-6);
}

// The second row has d = -10 and |a||b| = 10, so the ratio is -1 whatever the lengths. For the
// same direction the cross product vanishes and w is 6 + 6 = 12.
TEST(ZGLQuaternionTest, FromTwoVectors) {
  struct Case {
    const char* name;
    ZGLVector4 a, b;
    float x, y, z, w;
  } cases[] = {
      // Opposite directions: a half turn about z.
      {"opposite", {1, 0, 0, 1}, {-1, 0, 0, 1}, 0, 0, 1, 0},
      {"opposite, other lengths", {0, 2, 0, 1}, {0, -5, 0, 1}, 0, 0, 1, 0},
      // (a x b, a.b + |a||b|), not normalized.
      {"quarter turn", {1, 0, 0, 1}, {0, 1, 0, 1}, 0, 0, 1, 1},
      {"same direction", {2, 0, 0, 1}, {3, 0, 0, 1}, 0, 0, 0, 12},
  };
  for (const Case& c : cases)
    expectQuaternion(ZGLQuaternion::fromTwoVectors(c.a, c.b), c.x, c.y, c.z, c.w, c.name);
}

TEST(ZGLQuaternionTest, Description) {
  ZSmartPtr<ZString> text;
  ZGLQuaternion::description(text, ZGLQuaternion::identity(), "q = ");
  // The prefix is put in front unchanged, including its trailing space.
  EXPECT_STREQ(text->UTF8String(), "q = { 0.000000, 0.000000, 0.000000, 1.000000 }");
}

}  // namespace
