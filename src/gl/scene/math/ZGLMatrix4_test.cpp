/*
 * Checks the 4x4 matrix type element by element and through its effect on points. Elements are
 * stored column by column, so element i sits in column i / 4 and row i % 4, and a translation
 * occupies elements 12 to 14. Expected values are written out by hand through elements(), or taken
 * from a constructor that the first test pins down, and then compared by expectMatrix. Tests about
 * order and direction instead send a point through transformed() and compare it with expectVector.
 * Inputs are mostly small integers and powers of two, which lets many comparisons demand exact
 * equality.
 */
#include "gl/scene/math/ZGLMatrix4.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "foundation/ZString.h"
#include "gl/scene/math/ZGLAnimationCurve.h"
#include "gl/scene/math/ZGLQuaternion.h"
#include "gl/scene/math/ZGLVector4.h"

namespace {

// Being a namespace-scope constant, it can be used in the captureless lambdas of the in-place test
// without being captured.
constexpr float kHalfPi = std::numbers::pi_v<float> / 2;

// Takes the values in storage order, so four consecutive numbers form a column, not a row. The
// loop runs as far as the list does and has no bound of its own: pass exactly sixteen values.
ZGLMatrix4 elements(std::initializer_list<float> values) {
  ZGLMatrix4 m;
  int i = 0;
  for (float v : values) m.m[i++] = v;
  return m;
}

// Sine and cosine of float angles are not exact; tolerance 1e-6 where they
// take part, exact comparison elsewhere.
void expectMatrix(const ZGLMatrix4& actual, const ZGLMatrix4& expected, float tolerance,
                  const std::string& what) {
  // The two forms differ for tiny errors but agree on zeros: EXPECT_EQ takes -0 and 0 as equal, so
  // an expected 0 also matches a negated zero. A NaN fails either way.
  for (int i = 0; i < 16; ++i) {
    if (tolerance == 0)
      EXPECT_EQ(actual.m[i], expected.m[i]) << what << ", element " << i;
    else
      EXPECT_NEAR(actual.m[i], expected.m[i], tolerance) << what << ", element " << i;
  }
}

// v is taken by value because transformPoint overwrites its argument; the caller's vector stays as
// it was and can be reused for the next matrix.
ZGLVector4 transformed(const ZGLMatrix4& m, ZGLVector4 v) {
  ZGLMatrix4::transformPoint(m, v);
  return v;
}

// A tolerance of 0 still works with EXPECT_NEAR: the difference must then be exactly 0.
void expectVector(const ZGLVector4& v, float x, float y, float z, float w, float tolerance,
                  const std::string& what) {
  EXPECT_NEAR(v.x, x, tolerance) << what;
  EXPECT_NEAR(v.y, y, tolerance) << what;
  EXPECT_NEAR(v.z, z, tolerance) << what;
  EXPECT_NEAR(v.w, w, tolerance) << what;
}

// The projection rows can be checked by hand. For makePerspective(pi/2, 2, 1, 3) the cotangent of
// half the angle is 1, so element 0 is 1 / 2 = 0.5 and element 5 is 1; element 10 is (3 + 1) / (1
// - 3) = -2 and element 14 is 2 * 3 * 1 / (1 - 3) = -3. The frustum from -1 to 3 is off centre,
// which puts (3 - 1) / (3 + 1) = 0.5 in element 8. The orthographic box 100 wide and 50 high gives
// 2 / 100 and 2 / 50.
TEST(ZGLMatrix4Test, ConstructorsWriteTheTabledElements) {
  struct Case {
    const char* name;
    // Both matrices are built while the table is initialized, so the loop below only compares;
    // c.name tells which row failed.
    ZGLMatrix4 actual, expected;
    float tolerance;
  } cases[] = {
      {"identity", ZGLMatrix4::makeIdentity(),
       elements({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}), 0},
      {"translation", ZGLMatrix4::makeTranslation(1, 2, 3),
       elements({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1}), 0},
      {"scale", ZGLMatrix4::makeScale(2, 3, 4),
       elements({2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1}), 0},
      {"scale and translation", ZGLMatrix4::makeScaleTranslation(2, 3, 4, 5, 6, 7),
       elements({2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 5, 6, 7, 1}), 0},
      // The single-axis rotations keep their sines in the transposed places.
      {"rotation x", ZGLMatrix4::makeRotationX(kHalfPi),
       elements({1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1}), 1e-6f},
      {"rotation y", ZGLMatrix4::makeRotationY(kHalfPi),
       elements({0, 0, 1, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 0, 1}), 1e-6f},
      {"rotation z", ZGLMatrix4::makeRotationZ(kHalfPi),
       elements({0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}), 1e-6f},
      {"axis rotation about z", ZGLMatrix4::makeRotation(kHalfPi, 0, 0, 1),
       ZGLMatrix4::makeRotationZ(kHalfPi), 1e-6f},
      {"axis rotation about x", ZGLMatrix4::makeRotation(0.7f, 1, 0, 0),
       ZGLMatrix4::makeRotationX(0.7f), 1e-6f},
      {"axis rotation about y", ZGLMatrix4::makeRotation(-1.2f, 0, 1, 0),
       ZGLMatrix4::makeRotationY(-1.2f), 1e-6f},
      // The axis is used as given: a length-2 axis is not a rotation.
      {"unnormalized axis", ZGLMatrix4::makeRotation(kHalfPi, 0, 0, 2),
       elements({0, -2, 0, 0, 2, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1}), 1e-6f},
      {"euler about z", ZGLMatrix4::makeRotationEuler(0, 0, kHalfPi),
       elements({0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}), 1e-6f},
      {"euler about x", ZGLMatrix4::makeRotationEuler(kHalfPi, 0, 0),
       elements({1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1}), 1e-6f},
      {"perspective", ZGLMatrix4::makePerspective(kHalfPi, 2, 1, 3),
       elements({0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, -2, -1, 0, 0, -3, 0}), 1e-6f},
      {"frustum", ZGLMatrix4::makeFrustum(-1, 3, -2, 2, 1, 3),
       elements({0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0.5f, 0, -2, -1, 0, 0, -3, 0}), 0},
      {"orthographic", ZGLMatrix4::makeOrthographic(0, 100, 0, 50, -1, 1),
       elements({0.02f, 0, 0, 0, 0, 0.04f, 0, 0, 0, 0, -1, 0, -1, -1, 0, 1}), 0},
      {"from the identity quaternion", ZGLMatrix4::makeFromQuaternion(ZGLQuaternion::identity()),
       ZGLMatrix4::makeIdentity(), 0},
  };
  for (const Case& c : cases) expectMatrix(c.actual, c.expected, c.tolerance, c.name);

  // Sixteen different values make a swapped or transposed element visible, which a symmetric
  // matrix would hide.
  const float raw[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  expectMatrix(ZGLMatrix4::makeWithElements(raw),
               elements({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}), 0, "copy");
  // Fifteen of these elements differ from the identity, so setIdentity has to write the
  // off-diagonal zeros as well as the ones.
  ZGLMatrix4 m = ZGLMatrix4::makeWithElements(raw);
  ZGLMatrix4::setIdentity(m);
  expectMatrix(m, ZGLMatrix4::makeIdentity(), 0, "set identity");
}

// Points are columns multiplied from the left by the matrix, so w decides whether column 3 is
// added. In the rotation about z, column 0 is (0, -1, 0, 0), and that is where (1, 0, 0) lands. In
// the perspective row the point lies on the near plane: z becomes -2 * -1 - 3 = -1 and w becomes
// 1, so depth after division would be -1.
TEST(ZGLMatrix4Test, TransformsColumnVectors) {
  const ZGLVector4 origin = ZGLVector4::zeroPoint();
  const ZGLVector4 x = ZGLVector4::make(1, 0, 0, 1);
  struct Case {
    const char* name;
    ZGLMatrix4 m;
    ZGLVector4 v;
    // The expected vector. For the orthographic corner x is 0.02 * 100 - 1 = 1 and y is 0.04 * 50
    // - 1 = 1, while the origin keeps just the offsets, -1 and -1.
    float x, y, z, w, tolerance;
  } cases[] = {
      {"translation", ZGLMatrix4::makeTranslation(1, 2, 3), origin, 1, 2, 3, 1, 0},
      {"direction ignores translation", ZGLMatrix4::makeTranslation(1, 2, 3), {1, 1, 1, 0},
       1, 1, 1, 0, 0},
      // Turns by -a ...
      {"rotation z", ZGLMatrix4::makeRotationZ(kHalfPi), x, 0, -1, 0, 1, 1e-6f},
      // ... while the Euler form turns by +a.
      {"euler z", ZGLMatrix4::makeRotationEuler(0, 0, kHalfPi), x, 0, 1, 0, 1, 1e-6f},
      {"orthographic corner", ZGLMatrix4::makeOrthographic(0, 100, 0, 50, -1, 1),
       {100, 50, 0, 1}, 1, 1, 0, 1, 0},
      {"orthographic origin", ZGLMatrix4::makeOrthographic(0, 100, 0, 50, -1, 1), origin, -1,
       -1, 0, 1, 0},
      {"perspective near plane", ZGLMatrix4::makePerspective(kHalfPi, 1, 1, 3), {1, 1, -1, 1}, 1,
       1, -1, 1, 1e-6f},
  };
  for (const Case& c : cases)
    expectVector(transformed(c.m, c.v), c.x, c.y, c.z, c.w, c.tolerance, c.name);
}

TEST(ZGLMatrix4Test, ProductOrderMatters) {
  const ZGLMatrix4 t = ZGLMatrix4::makeTranslation(1, 0, 0);
  const ZGLMatrix4 s = ZGLMatrix4::makeScale(2, 2, 2);
  const ZGLVector4 p = ZGLVector4::make(1, 0, 0, 1);
  ZGLMatrix4 ts, st;
  // multiply(out, a, b) writes a x b, and the right factor reaches the point first. With ts, x = 1
  // is scaled to 2 and then shifted to 3; with st it is shifted to 2 and then scaled to 4.
  ZGLMatrix4::multiply(ts, t, s);
  ZGLMatrix4::multiply(st, s, t);
  expectVector(transformed(ts, p), 3, 0, 0, 1, 0, "translation x scale");
  expectVector(transformed(st, p), 4, 0, 0, 1, 0, "scale x translation");

  // out may be one of the factors.
  ZGLMatrix4 a = t;
  // A product written straight into out would overwrite elements of a that later sums still need.
  // Both aliased positions are checked, since a and b are read in different patterns.
  ZGLMatrix4::multiply(a, a, s);
  expectMatrix(a, ts, 0, "out = a");
  ZGLMatrix4 b = t;
  ZGLMatrix4::multiply(b, s, b);
  expectMatrix(b, st, 0, "out = b");

  // Neither factor has a simple structure here, so a wrong index cannot hide behind zeros or ones
  // as it could with the scale and translation above.
  const ZGLMatrix4 general = elements({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
  const ZGLMatrix4 other = elements({2, 0, 1, 0, 0, 1, 0, 3, 1, 0, 0, 1, 4, 1, 2, 1});
  ZGLMatrix4 product;
  ZGLMatrix4::multiply(product, general, other);
  // Column 0 of the product is general x (2, 0, 1, 0).
  EXPECT_EQ(product.m[0], 2 * 1 + 1 * 9);
  // The last row of a column: 2 * 4 + 1 * 12 = 20. It needs element 3 of general, which is zero in
  // the affine matrices used earlier.
  EXPECT_EQ(product.m[3], 2 * 4 + 1 * 12);
  // Column 3 is general x (4, 1, 2, 1).
  EXPECT_EQ(product.m[12], 4 * 1 + 1 * 5 + 2 * 9 + 1 * 13);
  // 16 + 8 + 24 + 16 = 64; all terms are small integers, so float arithmetic is exact.
  EXPECT_EQ(product.m[15], 4 * 4 + 1 * 8 + 2 * 12 + 1 * 16);
}

// Expected values tell the two orders apart for translate: from scale 2, post-multiplying sends
// the origin to (1, 2, 3) and then to (2, 4, 6), whereas pre-multiplying would leave it at (1, 2,
// 3). The rotation rows show the sign convention of the constructors with lengths doubled by the
// scale, for example (0, 1, 0) about x goes to (0, 0, -1) and then to (0, 0, -2).
TEST(ZGLMatrix4Test, InPlaceOperationsPostMultiply) {
  const ZGLVector4 origin = ZGLVector4::zeroPoint();
  const ZGLVector4 x = ZGLVector4::make(1, 0, 0, 1);
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas in the table must stay captureless to convert to
    // it.
    void (*apply)(ZGLMatrix4&);
    ZGLVector4 v;
    float x, y, z;
  } cases[] = {
      // Start from scale 2: the operation acts on the point first.
      {"translate", [](ZGLMatrix4& m) { ZGLMatrix4::translate(m, 1, 2, 3); }, origin, 2, 4, 6},
      {"scale", [](ZGLMatrix4& m) { ZGLMatrix4::scale(m, 3, 1, 1); }, x, 6, 0, 0},
      {"rotate", [](ZGLMatrix4& m) { ZGLMatrix4::rotate(m, kHalfPi, 0, 0, 1); }, x, 0, -2, 0},
      {"rotate x", [](ZGLMatrix4& m) { ZGLMatrix4::rotateX(m, kHalfPi); }, {0, 1, 0, 1}, 0, 0,
       -2},
      {"rotate y", [](ZGLMatrix4& m) { ZGLMatrix4::rotateY(m, kHalfPi); }, x, 0, 0, 2},
      {"rotate z", [](ZGLMatrix4& m) { ZGLMatrix4::rotateZ(m, kHalfPi); }, x, 0, -2, 0},
  };
  for (const Case& c : cases) {
    ZGLMatrix4 m = ZGLMatrix4::makeScale(2, 2, 2);
    // Moving by nothing must leave the scale unchanged; if it did not, the expected values of the
    // rows would no longer hold.
    ZGLMatrix4::translate(m, 0, 0, 0);
    c.apply(m);
    expectVector(transformed(m, c.v), c.x, c.y, c.z, 1, 1e-6f, c.name);
  }
}

// The view puts the eye at the origin looking down -z. From (5, 0, 0) the forward direction f is
// (-1, 0, 0) and s = f x up is (0, 0, -1), so the point (0, 0, 1) gets x = -1, and its distance of
// 5 ahead of the eye gives z = -5. In the leaning case up becomes (0, 0.707, 0.707), s becomes
// (0.707, 0, 0) and u = s x f becomes (0, 0.707, 0), which shrinks x and y but not z.
TEST(ZGLMatrix4Test, LookAtBuildsTheViewingMatrix) {
  struct Case {
    const char* name;
    ZGLVector4 eye, centre, up, point;
    float x, y, z;
  } cases[] = {
      {"from +z", {0, 0, 5, 1}, {0, 0, 0, 1}, {0, 1, 0, 0}, {1, 2, 0, 1}, 1, 2, -5},
      {"from +x", {5, 0, 0, 1}, {0, 0, 0, 1}, {0, 1, 0, 0}, {0, 0, 1, 1}, -1, 0, -5},
      // The up vector is normalized, but s = f x up is not normalized again:
      // an up vector leaning towards the eye shortens s and u.
      {"leaning up", {0, 0, 5, 1}, {0, 0, 0, 1}, {0, 3, 3, 0}, {1, 1, 0, 1}, 0.70710677f,
       0.70710677f, -5},
  };
  for (const Case& c : cases) {
    // lookAt multiplies into its argument, so it needs the identity here for the view to come out
    // alone.
    ZGLMatrix4 m = ZGLMatrix4::makeIdentity();
    ZGLMatrix4::lookAt(m, c.eye, c.centre, c.up);
    expectVector(transformed(m, c.point), c.x, c.y, c.z, 1, 1e-6f, c.name);
  }
  // Post-multiplied onto what is there.
  ZGLMatrix4 m = ZGLMatrix4::makeTranslation(0, 0, 1);
  // The view takes the origin to z = -5 and the translation already in m adds 1, giving -4. A
  // lookAt that replaced m would give -5.
  ZGLMatrix4::lookAt(m, ZGLVector4::make(0, 0, 5, 1), ZGLVector4::zeroPoint(),
                     ZGLVector4::make(0, 1, 0, 0));
  expectVector(transformed(m, ZGLVector4::zeroPoint()), 0, 0, -4, 1, 0, "after a translation");
}

TEST(ZGLMatrix4Test, ProjectAndUnproject) {
  const ZGLMatrix4 ortho = ZGLMatrix4::makeOrthographic(0, 100, 0, 50, -1, 1);
  ZGLVector4 v = ZGLVector4::make(100, 50, 0, 1);
  // Window coordinates come from (c + 1) / 2 times the size. The corner maps to (1, 1, 0), hence x
  // = 200, y = 100 and depth 0.5.
  ZGLMatrix4::project(ortho, v, 200, 100);
  expectVector(v, 200, 100, 0.5f, 1, 0, "orthographic corner");
  // unproject expects the matrix already inverted by the caller. It first undoes the window
  // mapping, (200, 100, 0.5) to (1, 1, 0), and then applies that inverse.
  ZGLMatrix4::unproject(ZGLMatrix4::inverse(ortho), v, 200, 100);
  expectVector(v, 100, 50, 0, 1, 1e-5f, "back");

  // Projection divides by w and keeps it; unprojection does not divide.
  ZGLMatrix4 halve = ZGLMatrix4::makeIdentity();
  halve.m[15] = 2;
  v = ZGLVector4::make(1, -1, 1, 1);
  // The product is (1, -1, 1) with w = 2; dividing gives (0.5, -0.5, 0.5), so x is 1.5 / 2 * 10 =
  // 7.5, y is 0.5 / 2 * 20 = 5 and depth is 0.75.
  ZGLMatrix4::project(halve, v, 10, 20);
  expectVector(v, 7.5f, 5, 0.75f, 2, 0, "w = 2");
  v = ZGLVector4::make(10, 20, 1, 1);
  // halve is passed as it stands, not inverted: (10, 20, 1) maps back to (1, 1, 1), and the
  // product turns w = 1 into 2 without dividing x, y and z by it.
  ZGLMatrix4::unproject(halve, v, 10, 20);
  expectVector(v, 1, 1, 1, 2, 0, "unproject keeps the w of the product");
}

TEST(ZGLMatrix4Test, DeterminantInverseAndTranspose) {
  // Row-major [[2,0,1,3],[1,1,0,2],[0,3,1,1],[4,1,2,0]], determinant -32.
  const ZGLMatrix4 m = elements({2, 1, 0, 4, 0, 1, 3, 1, 1, 0, 1, 2, 3, 2, 1, 0});
  EXPECT_EQ(ZGLMatrix4::determinant(m), -32);
  EXPECT_EQ(ZGLMatrix4::determinant(ZGLMatrix4::transpose(m)), -32);
  // The translation adds nothing to the determinant, which leaves 2 * 3 * 4 = 24.
  EXPECT_EQ(ZGLMatrix4::determinant(ZGLMatrix4::makeScaleTranslation(2, 3, 4, 9, 9, 9)), 24);
  // Column 1 is twice column 0, so the matrix is singular although few of its elements are zero.
  EXPECT_EQ(ZGLMatrix4::determinant(elements({1, 2, 3, 4, 2, 4, 6, 8, 0, 0, 1, 0, 0, 0, 0, 1})),
            0);

  ZGLMatrix4 product;
  // The inverse is checked from both sides, so an error that shows in one order of the product is
  // not missed.
  ZGLMatrix4::multiply(product, m, ZGLMatrix4::inverse(m));
  expectMatrix(product, ZGLMatrix4::makeIdentity(), 1e-6f, "m x inverse");
  ZGLMatrix4::multiply(product, ZGLMatrix4::inverse(m), m);
  expectMatrix(product, ZGLMatrix4::makeIdentity(), 1e-6f, "inverse x m");
  expectMatrix(ZGLMatrix4::inverse(ZGLMatrix4::makeTranslation(1, 2, 3)),
               ZGLMatrix4::makeTranslation(-1, -2, -3), 0, "inverse translation");

  // No test for zero: a singular matrix gives non-finite elements.
  const ZGLMatrix4 singular = ZGLMatrix4::inverse(ZGLMatrix4::makeScale(1, 0, 1));
  // isfinite rejects infinities and NaN alike, so the test does not fix which of them a zero
  // determinant yields.
  EXPECT_FALSE(std::isfinite(singular.m[0]));

  // The expected list is the row-major form of m read straight through, because the rows of m
  // become the stored columns.
  expectMatrix(ZGLMatrix4::transpose(m),
               elements({2, 0, 1, 3, 1, 1, 0, 2, 0, 3, 1, 1, 4, 1, 2, 0}), 0, "transpose");
}

// The result packs nine elements with no padding into 0 to 8, fills 9 to 14 with zeros and sets
// element 15 to 1; reading it as an ordinary 4x4 would misplace columns 1 and 2. A singular 3x3
// part gives zeros, unlike inverse, which gives non-finite values.
TEST(ZGLMatrix4Test, NormalMatrixIsTheTransposedInverseOfTheUpperLeft3x3) {
  // Scales that are powers of two have exact reciprocals, 0.5, 0.25 and 0.125, so the comparison
  // can be exact. The translation must leave no trace in the result.
  ZGLMatrix4 scaled = ZGLMatrix4::makeScaleTranslation(2, 4, 8, 5, 6, 7);
  scaled.m[3] = 9;  // the bottom row does not take part
  struct Case {
    const char* name;
    ZGLMatrix4 m;
    ZGLMatrix4 expected;
  } cases[] = {
      {"scale", scaled, elements({0.5f, 0, 0, 0, 0.25f, 0, 0, 0, 0.125f, 0, 0, 0, 0, 0, 0, 1})},
      // [[1,1,0],[0,1,0],[0,0,1]]: inverse [[1,-1,0],[0,1,0],[0,0,1]],
      // transposed [[1,0,0],[-1,1,0],[0,0,1]], written column-major as 3x3.
      {"shear", elements({1, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}),
       elements({1, -1, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1})},
      {"singular", ZGLMatrix4::makeScale(1, 1, 0),
       elements({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1})},
  };
  for (const Case& c : cases)
    expectMatrix(ZGLMatrix4::normalMatrix(c.m), c.expected, 0, c.name);
}

TEST(ZGLMatrix4Test, ColumnScalesAndTranslation) {
  ZGLMatrix4 m = ZGLMatrix4::makeScaleTranslation(3, 4, 5, 6, 7, 8);
  m.m[1] = 4;  // column 0 is (3, 4, 0)
  // The scale is the length of the column, sqrt(9 + 16) = 5, and not the diagonal element 3.
  EXPECT_EQ(ZGLMatrix4::scaleX(m), 5);
  EXPECT_EQ(ZGLMatrix4::scaleY(m), 4);
  EXPECT_EQ(ZGLMatrix4::scaleZ(m), 5);
  EXPECT_EQ(ZGLMatrix4::translationX(m), 6);
  EXPECT_EQ(ZGLMatrix4::translationY(m), 7);
  EXPECT_EQ(ZGLMatrix4::translationZ(m), 8);

  // The translation is doubled too, from (6, 7, 8) to (12, 14, 16), as if the scale were
  // multiplied from the left; the post-multiplying scale() differs in this.
  ZGLMatrix4::scaleUniform(m, 2);
  expectMatrix(m, elements({6, 8, 0, 0, 0, 8, 0, 0, 0, 0, 10, 0, 12, 14, 16, 1}), 0,
               "scale uniform leaves the bottom row");

  // The columns have lengths 5, 2, 7 and 2. Column 2 is zero but for its fourth element, so a
  // length taken over three elements would divide by zero.
  ZGLMatrix4 n = elements({3, 0, 4, 0, 0, 2, 0, 0, 0, 0, 0, -7, 1, 1, 1, 1});
  ZGLMatrix4::normalizeColumns(n);
  expectMatrix(n, elements({0.6f, 0, 0.8f, 0, 0, 1, 0, 0, 0, 0, 0, -1, 0.5f, 0.5f, 0.5f, 0.5f}),
               0, "normalize columns (four elements each)");
}

// A matrix does not record the length or overall sign of its quaternion, as q and -q describe the
// same rotation. The round trip is therefore compared after removing both. In the first four
// inputs the component of largest magnitude is w, x, y and z in turn.
TEST(ZGLMatrix4Test, QuaternionConversionsInvertEachOther) {
  // One quaternion for each branch of toQuaternion.
  const ZGLQuaternion quaternions[] = {
      {0.1f, 0.2f, 0.3f, 0.9f}, {0.9f, 0.1f, -0.2f, 0.1f}, {0.1f, -0.9f, 0.2f, 0.1f},
      {0.2f, 0.1f, 0.9f, -0.1f}, {1, 2, 3, 4},  // not normalized
  };
  for (const ZGLQuaternion& q : quaternions) {
    const ZGLQuaternion back = ZGLMatrix4::toQuaternion(ZGLMatrix4::makeFromQuaternion(q));
    // Equal up to a factor, possibly negative.
    const float k = std::sqrt(ZGLQuaternion::squaredNorm(q) / ZGLQuaternion::squaredNorm(back));
    // The dot product is negative when back came out on the opposite side of q; without the flip a
    // correct result would fail in every component.
    const float sign = ZGLQuaternion::dot(q, back) < 0 ? -1.0f : 1.0f;
    EXPECT_NEAR(back.x * k * sign, q.x, 1e-5) << q.x << " " << q.y << " " << q.z << " " << q.w;
    EXPECT_NEAR(back.y * k * sign, q.y, 1e-5);
    EXPECT_NEAR(back.z * k * sign, q.z, 1e-5);
    EXPECT_NEAR(back.w * k * sign, q.w, 1e-5);
  }
  // The quaternion of a turn about z gives the tabled z rotation (and its
  // sign convention).
  const float a = 0.8f;
  // The half angle goes into the quaternion. As makeRotationZ has -sin in element 1, a quaternion
  // for +a turns points by -a here.
  const ZGLQuaternion turn{0, 0, std::sin(a / 2), std::cos(a / 2)};
  expectMatrix(ZGLMatrix4::makeFromQuaternion(turn), ZGLMatrix4::makeRotationZ(a), 1e-6f,
               "about z");
  // Only the rotation part is rewritten in place.
  ZGLMatrix4 m = ZGLMatrix4::makeScaleTranslation(2, 2, 2, 5, 6, 7);
  m.m[3] = 9;
  // The quaternion has length 2, yet the diagonal comes out as -1, -1, 1, so its length is divided
  // out. The old scale of 2 is lost, while the 9 in the bottom row and the translation stay.
  ZGLMatrix4::setRotationFromQuaternion(m, ZGLQuaternion{0, 0, 2, 0});
  expectMatrix(m, elements({-1, 0, 0, 9, 0, -1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1}), 0,
               "half turn about z over a scale");
}

TEST(ZGLMatrix4Test, ToEulerInvertsMakeRotationEuler) {
  float x, y, z;
  // All three angles lie inside +-pi/2, where the decomposition has a single answer, so the
  // original angles must come back.
  ZGLMatrix4::toEuler(ZGLMatrix4::makeRotationEuler(0.3f, -0.4f, 1.1f), x, y, z);
  EXPECT_NEAR(x, 0.3f, 1e-6);
  EXPECT_NEAR(y, -0.4f, 1e-6);
  EXPECT_NEAR(z, 1.1f, 1e-6);

  // Element 8 at +-1: gimbal lock, z taken as 0.
  ZGLMatrix4 lock = ZGLMatrix4::makeIdentity();
  lock.m[8] = 1;
  // lock is not a real rotation matrix. Elements 1 and 5 carry the sine and cosine of 0.5, from
  // which x has to be recovered at the pole.
  lock.m[1] = std::sin(0.5f);
  lock.m[5] = std::cos(0.5f);
  ZGLMatrix4::toEuler(lock, x, y, z);
  EXPECT_FLOAT_EQ(x, 0.5f);
  EXPECT_EQ(y, 1.5707964f);
  EXPECT_EQ(z, 0);
  // Elements 1 and 5 stay the same, so the change of x from 0.5 to -0.5 comes from the sign of
  // element 8 alone.
  lock.m[8] = -1;
  ZGLMatrix4::toEuler(lock, x, y, z);
  EXPECT_FLOAT_EQ(x, -0.5f);
  EXPECT_EQ(y, -1.5707964f);
  EXPECT_EQ(z, 0);
}

TEST(ZGLMatrix4Test, LerpAndInterpolateWorkElementWise) {
  const ZGLMatrix4 a = ZGLMatrix4::makeTranslation(0, 4, 0);
  const ZGLMatrix4 b = ZGLMatrix4::makeScaleTranslation(5, 1, 1, 10, 8, 0);
  ZGLMatrix4 out;
  // Element 0 is 0.75 * 1 + 0.25 * 5 = 2, x is 0.25 * 10 = 2.5 and y is 0.75 * 4 + 0.25 * 8 = 5,
  // all exact in binary.
  ZGLMatrix4::lerp(out, a, b, 0.25f);
  expectMatrix(out, ZGLMatrix4::makeScaleTranslation(2, 1, 1, 2.5f, 5, 0), 0, "lerp");
  // The curve turns t = 0.5 into 0.25, so the result must match the lerp above.
  ZGLMatrix4::interpolate(out, a, b, ZGLAnimationCurve::make(1, 2), 0.5f);
  expectMatrix(out, ZGLMatrix4::makeScaleTranslation(2, 1, 1, 2.5f, 5, 0), 0,
               "interpolate with t^2");
}

// Plain float comparison without tolerance: -0 equals 0, a difference of 1e-7 counts, and a NaN
// element makes a matrix unequal even to itself, which rules out a shortcut for identical
// addresses.
TEST(ZGLMatrix4Test, EqualityIsElementWise) {
  const ZGLMatrix4 a = ZGLMatrix4::makeIdentity();
  ZGLMatrix4 b = a;
  EXPECT_TRUE(ZGLMatrix4::isEqual(a, b));
  b.m[14] = -0.0f;
  EXPECT_TRUE(ZGLMatrix4::isEqual(a, b));
  b.m[14] = 1e-7f;
  EXPECT_FALSE(ZGLMatrix4::isEqual(a, b));
  EXPECT_TRUE(ZGLMatrix4::isNotEqual(a, b));
  b = a;
  b.m[0] = NAN;
  EXPECT_FALSE(ZGLMatrix4::isEqual(b, b));
}

// Columns are printed as lines, so the translation shows up in the last line, not at the line ends
// as in row notation.
TEST(ZGLMatrix4Test, DescriptionHasOneLinePerColumn) {
  ZSmartPtr<ZString> text;
  ZGLMatrix4::description(text, ZGLMatrix4::makeTranslation(1, 2, 3));
  EXPECT_STREQ(text->UTF8String(),
               "{\n"
               "    { 1.000000, 0.000000, 0.000000, 0.000000 }\n"
               "    { 0.000000, 1.000000, 0.000000, 0.000000 }\n"
               "    { 0.000000, 0.000000, 1.000000, 0.000000 }\n"
               "    { 1.000000, 2.000000, 3.000000, 1.000000 }\n"
               "}");
  ZGLMatrix4::description(text, ZGLMatrix4::makeIdentity(), "model ");
  // rfind with position 0 can match just at the start, which makes this a prefix test; the rest of
  // the text was checked above.
  EXPECT_EQ(std::string(text->UTF8String()).rfind("model {\n    { 1.000000,", 0), 0u);
}

}  // namespace
