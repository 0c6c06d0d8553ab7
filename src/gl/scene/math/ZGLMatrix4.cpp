/*
 * Builds, combines and takes apart 4x4 transforms stored column after column. The constructors
 * start from a zeroed or identity matrix and fill in the elements that differ; the in-place
 * operations build such a matrix and multiply it on the right, so the newest operation acts on a
 * point first. Inverse and determinant share one routine for the 2x2 minors. The conversions to
 * quaternion and Euler angles read back the exact sign patterns that the matching constructors
 * write, so a sign changed on one side must be changed on the other. No state is kept between
 * calls.
 */
#include "gl/scene/math/ZGLMatrix4.h"

#include <cmath>

#include "foundation/ZString.h"
#include "gl/scene/math/ZGLAnimationCurve.h"
#include "gl/scene/math/ZGLQuaternion.h"
#include "gl/scene/math/ZGLVector4.h"

namespace {
// Squaring loses the sign, so a mirroring scale of -2 reads back as 2 through scaleX, scaleY and
// scaleZ. The column's fourth element is not counted.
float columnLength3(const float* column) {
  return std::sqrt(column[0] * column[0] + column[1] * column[1] + column[2] * column[2]);
}

// Post-multiplies in place through a copy, so that the product sees the
// original elements.
void postMultiply(ZGLMatrix4& m, const ZGLMatrix4& t) {
  const ZGLMatrix4 a = m;
  ZGLMatrix4::multiply(m, a, t);
}
}  // namespace

ZGLMatrix4 ZGLMatrix4::makeIdentity() {
  ZGLMatrix4 r;
  setIdentity(r);
  return r;
}

void ZGLMatrix4::setIdentity(ZGLMatrix4& m) {
  for (float& e : m.m) e = 0;
  m.m[0] = m.m[5] = m.m[10] = m.m[15] = 1;
}

// Takes the sixteen floats in storage order, so a matrix written out row by row must be transposed
// first.
ZGLMatrix4 ZGLMatrix4::makeWithElements(const float elements[16]) {
  ZGLMatrix4 r;
  for (int i = 0; i < 16; ++i) r.m[i] = elements[i];
  return r;
}

ZGLMatrix4 ZGLMatrix4::makeTranslation(float tx, float ty, float tz) {
  ZGLMatrix4 r = makeIdentity();
  r.m[12] = tx;
  r.m[13] = ty;
  r.m[14] = tz;
  return r;
}

// The elements not set here are zero from the member initializer. Element 15 must be 1, or points
// would lose their w and any later translation.
ZGLMatrix4 ZGLMatrix4::makeScale(float sx, float sy, float sz) {
  ZGLMatrix4 r;
  r.m[0] = sx;
  r.m[5] = sy;
  r.m[10] = sz;
  r.m[15] = 1;
  return r;
}

// Scales first and then moves, so the offset itself is not scaled: with scale 2 and offset 3, x =
// 1 goes to 5.
ZGLMatrix4 ZGLMatrix4::makeScaleTranslation(float sx, float sy, float sz, float tx, float ty,
                                            float tz) {
  ZGLMatrix4 r = makeScale(sx, sy, sz);
  r.m[12] = tx;
  r.m[13] = ty;
  r.m[14] = tz;
  return r;
}

// The axis-angle formula, which is a pure rotation only for an axis of length 1. With the axis (2,
// 0, 0) and a quarter turn, element 0 becomes 4 and element 6 becomes -2, so the result also
// stretches. For a unit coordinate axis it agrees with makeRotationX, makeRotationY or
// makeRotationZ.
ZGLMatrix4 ZGLMatrix4::makeRotation(float a, float x, float y, float z) {
  const float c = std::cos(a), s = std::sin(a), k = 1.0f - c;
  ZGLMatrix4 r;
  r.m[0] = x * x * k + c;
  r.m[1] = x * y * k - z * s;
  r.m[2] = x * z * k + y * s;
  r.m[4] = x * y * k + z * s;
  r.m[5] = y * y * k + c;
  r.m[6] = y * z * k - x * s;
  r.m[8] = x * z * k - y * s;
  r.m[9] = y * z * k + x * s;
  r.m[10] = z * z * k + c;
  r.m[15] = 1;
  return r;
}

// A quarter turn takes +y to -z, as column 1 is (0, c, -s).
ZGLMatrix4 ZGLMatrix4::makeRotationX(float a) {
  const float c = std::cos(a), s = std::sin(a);
  ZGLMatrix4 r;
  r.m[0] = 1;
  r.m[5] = c;
  r.m[6] = -s;
  r.m[9] = s;
  r.m[10] = c;
  r.m[15] = 1;
  return r;
}

// A quarter turn takes +x to +z, as column 0 is (c, 0, s).
ZGLMatrix4 ZGLMatrix4::makeRotationY(float a) {
  const float c = std::cos(a), s = std::sin(a);
  ZGLMatrix4 r;
  r.m[0] = c;
  r.m[2] = s;
  r.m[5] = 1;
  r.m[8] = -s;
  r.m[10] = c;
  r.m[15] = 1;
  return r;
}

// A quarter turn takes +x to -y, as column 0 is (c, -s, 0).
ZGLMatrix4 ZGLMatrix4::makeRotationZ(float a) {
  const float c = std::cos(a), s = std::sin(a);
  ZGLMatrix4 r;
  r.m[0] = c;
  r.m[1] = -s;
  r.m[4] = s;
  r.m[5] = c;
  r.m[10] = 1;
  r.m[15] = 1;
  return r;
}

// The product written out; a vector is turned about z first, then y, then x. With a = b = 0 it
// equals makeRotationZ(-g), so the two families cannot be swapped without negating angles. toEuler
// depends on element 8 being sin b alone.
ZGLMatrix4 ZGLMatrix4::makeRotationEuler(float a, float b, float g) {
  const float ca = std::cos(a), sa = std::sin(a);
  const float cb = std::cos(b), sb = std::sin(b);
  const float cg = std::cos(g), sg = std::sin(g);
  ZGLMatrix4 r;
  r.m[0] = cb * cg;
  r.m[1] = sa * sb * cg + ca * sg;
  r.m[2] = sa * sg - ca * sb * cg;
  r.m[4] = -cb * sg;
  r.m[5] = ca * cg - sa * sb * sg;
  r.m[6] = ca * sb * sg + sa * cg;
  r.m[8] = sb;
  r.m[9] = -sa * cb;
  r.m[10] = ca * cb;
  r.m[15] = 1;
  return r;
}

// f is the cotangent of half the vertical angle, so 90 degrees gives 1. Element 11 puts -z into w,
// and the later division by w makes the perspective. With planes at 1 and 3, elements 10 and 14
// are -2 and -3: z = -1 gives -1 / 1 = -1 and z = -3 gives 3 / 3 = 1.
ZGLMatrix4 ZGLMatrix4::makePerspective(float fovy, float aspect, float zNear, float zFar) {
  const float f = std::cos(fovy / 2) / std::sin(fovy / 2);
  ZGLMatrix4 r;
  r.m[0] = f / aspect;
  r.m[5] = f;
  r.m[10] = (zNear + zFar) / (zNear - zFar);
  r.m[11] = -1;
  r.m[14] = 2 * zFar * zNear / (zNear - zFar);
  return r;
}

// The four edges are measured on the near plane. Elements 8 and 9 shift an off-centre window and
// vanish for a symmetric one. With left -1, right 3 and zNear 1, elements 0 and 8 are both 0.5, so
// x = 3 at z = -1 maps to 1.5 - 0.5 = 1.
ZGLMatrix4 ZGLMatrix4::makeFrustum(float left, float right, float bottom, float top, float zNear,
                                   float zFar) {
  ZGLMatrix4 r;
  r.m[0] = 2 * zNear / (right - left);
  r.m[5] = 2 * zNear / (top - bottom);
  r.m[8] = (right + left) / (right - left);
  r.m[9] = (top + bottom) / (top - bottom);
  r.m[10] = -(zFar + zNear) / (zFar - zNear);
  r.m[11] = -1;
  r.m[14] = -2 * zFar * zNear / (zFar - zNear);
  return r;
}

// Maps each range linearly onto -1..1 and keeps w. With left 0 and right 100, x is multiplied by
// 0.02 and moved by -1. Passing bottom greater than top flips y.
ZGLMatrix4 ZGLMatrix4::makeOrthographic(float left, float right, float bottom, float top,
                                        float zNear, float zFar) {
  ZGLMatrix4 r;
  r.m[0] = 2 / (right - left);
  r.m[5] = 2 / (top - bottom);
  r.m[10] = -2 / (zFar - zNear);
  r.m[12] = -(right + left) / (right - left);
  r.m[13] = -(top + bottom) / (top - bottom);
  r.m[14] = -(zFar + zNear) / (zFar - zNear);
  r.m[15] = 1;
  return r;
}

ZGLMatrix4 ZGLMatrix4::makeFromQuaternion(const ZGLQuaternion& q) {
  ZGLMatrix4 r = makeIdentity();
  setRotationFromQuaternion(r, q);
  return r;
}

// For q = (0, 0, 1, 1) the squared length is 2 and e is 1, which gives elements 1 = -1 and 4 = 1,
// the same quarter turn as makeRotationZ. A zero quaternion makes e infinite and the elements NaN.
// Translation and the last row stay as they were.
void ZGLMatrix4::setRotationFromQuaternion(ZGLMatrix4& m, const ZGLQuaternion& q) {
  const float x = q.x, y = q.y, z = q.z, w = q.w;
  const float e = 2 / (x * x + y * y + z * z + w * w);
  m.m[0] = 1 - e * (y * y + z * z);
  m.m[1] = e * (x * y - z * w);
  m.m[2] = e * (x * z + y * w);
  m.m[4] = e * (x * y + z * w);
  m.m[5] = 1 - e * (z * z + x * x);
  m.m[6] = e * (y * z - x * w);
  m.m[8] = e * (x * z - y * w);
  m.m[9] = e * (y * z + x * w);
  m.m[10] = 1 - e * (x * x + y * y);
}

// Written as column-by-column multiply-adds over four rows so that the
// compiler turns each column into four-lane vector operations.
void ZGLMatrix4::multiply(ZGLMatrix4& out, const ZGLMatrix4& a, const ZGLMatrix4& b) {
  ZGLMatrix4 r;
  for (int col = 0; col < 4; ++col) {
    // Each result column is the sum of a's four columns weighted by the matching column of b.
    const float* bc = &b.m[col * 4];
    for (int row = 0; row < 4; ++row)
      r.m[col * 4 + row] =
          a.m[row] * bc[0] + a.m[4 + row] * bc[1] + a.m[8 + row] * bc[2] + a.m[12 + row] * bc[3];
  }
  // Stored only after the loops, since out may be one of the inputs still being read.
  out = r;
}

// The offset passes through the existing transform: on a matrix that scales by 2, moving by 3 adds
// 6 to element 12.
void ZGLMatrix4::translate(ZGLMatrix4& m, float tx, float ty, float tz) {
  postMultiply(m, makeTranslation(tx, ty, tz));
}

void ZGLMatrix4::scale(ZGLMatrix4& m, float sx, float sy, float sz) {
  postMultiply(m, makeScale(sx, sy, sz));
}

void ZGLMatrix4::rotate(ZGLMatrix4& m, float a, float x, float y, float z) {
  postMultiply(m, makeRotation(a, x, y, z));
}

void ZGLMatrix4::rotateX(ZGLMatrix4& m, float a) { postMultiply(m, makeRotationX(a)); }
void ZGLMatrix4::rotateY(ZGLMatrix4& m, float a) { postMultiply(m, makeRotationY(a)); }
void ZGLMatrix4::rotateZ(ZGLMatrix4& m, float a) { postMultiply(m, makeRotationZ(a)); }

// s, u and -f become the rows of the view matrix, so the viewing direction ends up along -z. The
// translation is applied last in code and therefore first to a point, which brings the eye to the
// origin before turning. With the eye at (0, 0, 5), centre at the origin and up along +y, the
// turning part is the identity and the centre lands at z = -5.
void ZGLMatrix4::lookAt(ZGLMatrix4& m, const ZGLVector4& eye, const ZGLVector4& centre,
                        const ZGLVector4& up) {
  ZGLVector4 f = ZGLVector4::subtract(centre, eye);
  ZGLVector4::normalize(f);
  ZGLVector4 u0 = up;
  ZGLVector4::normalize(u0);
  const ZGLVector4 s = ZGLVector4::cross(f, u0);
  const ZGLVector4 u = ZGLVector4::cross(s, f);
  ZGLMatrix4 view;
  view.m[0] = s.x;
  view.m[4] = s.y;
  view.m[8] = s.z;
  view.m[1] = u.x;
  view.m[5] = u.y;
  view.m[9] = u.z;
  view.m[2] = -f.x;
  view.m[6] = -f.y;
  view.m[10] = -f.z;
  view.m[15] = 1;
  postMultiply(m, view);
  translate(m, -eye.x, -eye.y, -eye.z);
}

// w takes part: a point with w = 1 is moved by the translation, a direction with w = 0 is only
// turned and scaled.
void ZGLMatrix4::transformPoint(const ZGLMatrix4& m, ZGLVector4& v) {
  const float in[4] = {v.x, v.y, v.z, v.w};
  float r[4];
  for (int row = 0; row < 4; ++row)
    r[row] = m.m[row] * in[0] + m.m[4 + row] * in[1] + m.m[8 + row] * in[2] + m.m[12 + row] * in[3];
  v = ZGLVector4{r[0], r[1], r[2], r[3]};
}

// Divides by the w just computed, so a w of 0 gives non-finite results. With width 200, a clip x
// of 1 and w of 2 give (0.5 + 1) * 100 = 150. y is not flipped: -1 maps to 0.
void ZGLMatrix4::project(const ZGLMatrix4& m, ZGLVector4& v, double width, double height) {
  transformPoint(m, v);
  v.x = static_cast<float>((v.x / v.w + 1) * (width * 0.5));
  v.y = static_cast<float>((v.y / v.w + 1) * (height * 0.5));
  v.z = (v.z / v.w + 1) * 0.5f;
}

// To undo project, m must be the inverse of the matrix used there, and the caller still has to
// divide by the resulting w. v.w enters the product as it stands, so it should be 1 and not the
// clip w that project leaves behind.
void ZGLMatrix4::unproject(const ZGLMatrix4& m, ZGLVector4& v, double width, double height) {
  v.x = static_cast<float>(2 * v.x / width - 1);
  v.y = static_cast<float>(2 * v.y / height - 1);
  v.z = 2 * v.z - 1;
  transformPoint(m, v);
}

ZGLMatrix4 ZGLMatrix4::transpose(const ZGLMatrix4& m) {
  ZGLMatrix4 r;
  for (int col = 0; col < 4; ++col)
    for (int row = 0; row < 4; ++row) r.m[row * 4 + col] = m.m[col * 4 + row];
  return r;
}

namespace {
// The adjugate and the determinant from the 2x2 minors of the top and bottom
// halves. The formulas read the array as row-major; since the inverse of the
// transpose is the transpose of the inverse, they serve column-major too.
float adjugate(const float* m, float* out) {
  const float a00 = m[0], a01 = m[1], a02 = m[2], a03 = m[3];
  const float a10 = m[4], a11 = m[5], a12 = m[6], a13 = m[7];
  const float a20 = m[8], a21 = m[9], a22 = m[10], a23 = m[11];
  const float a30 = m[12], a31 = m[13], a32 = m[14], a33 = m[15];
  // s0 to s5 are the minors of the first two rows, c0 to c5 those of the last two. s(i) and c(5 -
  // i) use complementary column pairs, for example s0 columns 0 and 1, c5 columns 2 and 3.
  const float s0 = a00 * a11 - a10 * a01;
  const float s1 = a00 * a12 - a10 * a02;
  const float s2 = a00 * a13 - a10 * a03;
  const float s3 = a01 * a12 - a11 * a02;
  const float s4 = a01 * a13 - a11 * a03;
  const float s5 = a02 * a13 - a12 * a03;
  const float c5 = a22 * a33 - a32 * a23;
  const float c4 = a21 * a33 - a31 * a23;
  const float c3 = a21 * a32 - a31 * a22;
  const float c2 = a20 * a33 - a30 * a23;
  const float c1 = a20 * a32 - a30 * a22;
  const float c0 = a20 * a31 - a30 * a21;
  // determinant passes null because it needs only the return value.
  if (out) {
    out[0] = a11 * c5 - a12 * c4 + a13 * c3;
    out[1] = -a01 * c5 + a02 * c4 - a03 * c3;
    out[2] = a31 * s5 - a32 * s4 + a33 * s3;
    out[3] = -a21 * s5 + a22 * s4 - a23 * s3;
    out[4] = -a10 * c5 + a12 * c2 - a13 * c1;
    out[5] = a00 * c5 - a02 * c2 + a03 * c1;
    out[6] = -a30 * s5 + a32 * s2 - a33 * s1;
    out[7] = a20 * s5 - a22 * s2 + a23 * s1;
    out[8] = a10 * c4 - a11 * c2 + a13 * c0;
    out[9] = -a00 * c4 + a01 * c2 - a03 * c0;
    out[10] = a30 * s4 - a31 * s2 + a33 * s0;
    out[11] = -a20 * s4 + a21 * s2 - a23 * s0;
    out[12] = -a10 * c3 + a11 * c1 - a12 * c0;
    out[13] = a00 * c3 - a01 * c1 + a02 * c0;
    out[14] = -a30 * s3 + a31 * s1 - a32 * s0;
    out[15] = a20 * s3 - a21 * s1 + a22 * s0;
  }
  // Expansion over the pairs of complementary minors; the signs follow the column pairs and must
  // match the numbering above.
  return s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;
}
}  // namespace

float ZGLMatrix4::determinant(const ZGLMatrix4& m) { return adjugate(m.m, nullptr); }

ZGLMatrix4 ZGLMatrix4::inverse(const ZGLMatrix4& m) {
  ZGLMatrix4 r;
  // r holds the adjugate until the loop divides it. For makeScale(2, 2, 2), element 0 is 4 and the
  // determinant 8, giving 0.5.
  const float det = adjugate(m.m, r.m);
  for (float& e : r.m) e /= det;
  return r;
}

ZGLMatrix4 ZGLMatrix4::normalMatrix(const ZGLMatrix4& m) {
  // a[row][col] of the upper-left 3x3.
  auto a = [&m](int row, int col) { return m.m[col * 4 + row]; };
  // Cofactors C[row][col]; the inverse's transpose is C / det, written here
  // column-major as out[col * 3 + row].
  float cof[3][3];
  for (int row = 0; row < 3; ++row) {
    // Taking the next two indices cyclically builds the alternating cofactor sign into the order
    // of the factors, so no explicit sign is needed.
    const int r1 = (row + 1) % 3, r2 = (row + 2) % 3;
    for (int col = 0; col < 3; ++col) {
      const int c1 = (col + 1) % 3, c2 = (col + 2) % 3;
      cof[row][col] = a(r1, c1) * a(r2, c2) - a(r1, c2) * a(r2, c1);
    }
  }
  const float det = a(0, 0) * cof[0][0] + a(0, 1) * cof[0][1] + a(0, 2) * cof[0][2];
  ZGLMatrix4 r;
  r.m[15] = 1;
  // Only an exact zero is caught here; a determinant close to zero still yields very large
  // elements.
  if (det == 0) return r;
  // The result is packed with three floats per column, so column 1 starts at element 3 and not 4.
  // It must not be passed to multiply or transformPoint, which step by four.
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col) r.m[col * 3 + row] = cof[row][col] / det;
  return r;
}

// The fourth column is included, so a translation is shortened too: (3, 0, 0, 1) is divided by the
// square root of 10. An all-zero column becomes NaN.
void ZGLMatrix4::normalizeColumns(ZGLMatrix4& m) {
  for (int col = 0; col < 4; ++col) {
    float* c = &m.m[col * 4];
    const float l = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2] + c[3] * c[3]);
    for (int row = 0; row < 4; ++row) c[row] /= l;
  }
}

// Acts like a scale multiplied on the left, so the translation grows with k, whereas scale leaves
// it unchanged.
void ZGLMatrix4::scaleUniform(ZGLMatrix4& m, float k) {
  for (int col = 0; col < 4; ++col)
    for (int row = 0; row < 3; ++row) m.m[col * 4 + row] *= k;
}

float ZGLMatrix4::scaleX(const ZGLMatrix4& m) { return columnLength3(&m.m[0]); }
float ZGLMatrix4::scaleY(const ZGLMatrix4& m) { return columnLength3(&m.m[4]); }
float ZGLMatrix4::scaleZ(const ZGLMatrix4& m) { return columnLength3(&m.m[8]); }

// Each branch returns the quaternion times four times one of its own components, and the tests
// pick one that is well away from zero. For a half turn about x the trace is -1 and the second
// branch gives (4, 0, 0, 0), where the first would give all zeros. The columns are expected to
// have length 1, since the constant 1 is added to unscaled elements.
ZGLQuaternion ZGLMatrix4::toQuaternion(const ZGLMatrix4& matrix) {
  const float* m = matrix.m;
  const float trace = m[0] + m[5] + m[10];
  if (trace > 0) return ZGLQuaternion{m[9] - m[6], m[2] - m[8], m[4] - m[1], trace + 1};
  if (m[0] > m[5] && m[0] > m[10])
    return ZGLQuaternion{1 + m[0] - m[5] - m[10], m[1] + m[4], m[2] + m[8], m[9] - m[6]};
  if (m[5] > m[10])
    return ZGLQuaternion{m[1] + m[4], 1 + m[5] - m[0] - m[10], m[6] + m[9], m[2] - m[8]};
  return ZGLQuaternion{m[2] + m[8], m[6] + m[9], 1 + m[10] - m[0] - m[5], m[4] - m[1]};
}

void ZGLMatrix4::toEuler(const ZGLMatrix4& matrix, float& x, float& y, float& z) {
  const float* m = matrix.m;
  // Element 8 is the sine of y. The strict comparisons also send values that rounding has pushed
  // past 1 or -1 to the outer branches, which keeps asin within its domain.
  if (m[8] < 1) {
    if (m[8] > -1) {
      x = std::atan2(-m[9], m[10]);
      y = std::asin(m[8]);
      z = std::atan2(-m[4], m[0]);
    } else {
      // At y = -90 degrees only x - z is determined, so z is set to 0 and x takes the whole
      // difference.
      x = -std::atan2(m[1], m[5]);
      y = -1.5707964f;
      z = 0;
    }
  } else {
    // At y = 90 degrees only the sum counts: angles of 30 and 20 degrees for x and z come back as
    // 50 and 0.
    x = std::atan2(m[1], m[5]);
    y = 1.5707964f;
    z = 0;
  }
}

// A blend of two rotations is in general no rotation: halfway between 0 and 180 degrees about z,
// the first two columns become zero. out may be a or b, as each element is read before it is
// written.
void ZGLMatrix4::lerp(ZGLMatrix4& out, const ZGLMatrix4& a, const ZGLMatrix4& b, float t) {
  const float u = 1.0f - t;
  for (int i = 0; i < 16; ++i) out.m[i] = u * a.m[i] + t * b.m[i];
}

void ZGLMatrix4::interpolate(ZGLMatrix4& out, const ZGLMatrix4& a, const ZGLMatrix4& b,
                             const ZGLAnimationCurve& c, float t) {
  for (int i = 0; i < 16; ++i) out.m[i] = ZGLAnimationCurve::evaluate(c, a.m[i], b.m[i], t);
}

// Compares by value, so 0 equals -0, and a matrix holding a NaN is not equal even to itself.
bool ZGLMatrix4::isEqual(const ZGLMatrix4& a, const ZGLMatrix4& b) {
  for (int i = 0; i < 16; ++i)
    if (a.m[i] != b.m[i]) return false;
  return true;
}

void ZGLMatrix4::description(ZSmartPtr<ZString>& out, const ZGLMatrix4& matrix,
                             const char* prefix) {
  const float* m = matrix.m;
  auto d = [m](int i) { return static_cast<double>(m[i]); };
  // Elements go out in storage order, so the translation is the last printed line. A null prefix
  // is replaced because %s needs a string.
  ZString::stringWithCFormat(out,
                             "%s{\n    { %f, %f, %f, %f }\n    { %f, %f, %f, %f }\n"
                             "    { %f, %f, %f, %f }\n    { %f, %f, %f, %f }\n}",
                             prefix ? prefix : "", d(0), d(1), d(2), d(3), d(4), d(5), d(6),
                             d(7), d(8), d(9), d(10), d(11), d(12), d(13), d(14), d(15));
}
