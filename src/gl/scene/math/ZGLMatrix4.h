// The 4x4 matrix of the GL toolkit: sixteen floats, column-major (element
// = column * 4 + row), the translation in elements 12-14. Vectors are
// columns multiplied on the right (v' = M v); angles are radians. The
// constructors write all sixteen elements; the in-place operations
// post-multiply (M <- M x T).
//
// The single-axis and axis-angle rotations, and the quaternion conversions,
// carry their sine terms in the transposed places of the usual column-vector
// form: applied to a column vector they turn it by -a. makeRotationEuler
// uses the usual signs. Callers rely on each as written.
//
// Nothing is reported: divisions by zero (a degenerate projection, a
// singular inverse) give non-finite elements.
//
// Threading: a plain value; any thread.
#pragma once

#include <type_traits>

#include "foundation/ZObject.h"

struct ZGLAnimationCurve;
struct ZGLQuaternion;
struct ZGLVector4;
class ZString;

struct ZGLMatrix4 {
  float m[16] = {};

  static ZGLMatrix4 makeIdentity();
  static void setIdentity(ZGLMatrix4& m);
  static ZGLMatrix4 makeWithElements(const float elements[16]);
  static ZGLMatrix4 makeTranslation(float tx, float ty, float tz);
  static ZGLMatrix4 makeScale(float sx, float sy, float sz);
  static ZGLMatrix4 makeScaleTranslation(float sx, float sy, float sz, float tx, float ty,
                                         float tz);
  // About the axis (x, y, z) as given, not normalized.
  static ZGLMatrix4 makeRotation(float a, float x, float y, float z);
  static ZGLMatrix4 makeRotationX(float a);
  static ZGLMatrix4 makeRotationY(float a);
  static ZGLMatrix4 makeRotationZ(float a);
  // Rx(a) Ry(b) Rz(g), each counter-clockwise.
  static ZGLMatrix4 makeRotationEuler(float a, float b, float g);
  // zNear and zFar: distances of the front and back clipping planes.
  static ZGLMatrix4 makePerspective(float fovy, float aspect, float zNear, float zFar);
  static ZGLMatrix4 makeFrustum(float left, float right, float bottom, float top, float zNear,
                                float zFar);
  static ZGLMatrix4 makeOrthographic(float left, float right, float bottom, float top,
                                     float zNear, float zFar);
  // The identity with the rotation part from q.
  static ZGLMatrix4 makeFromQuaternion(const ZGLQuaternion& q);
  // Rewrites only the rotation part (elements 0-2, 4-6, 8-10) from q,
  // scaled by 2 / |q|^2 so that q need not be normalized.
  static void setRotationFromQuaternion(ZGLMatrix4& m, const ZGLQuaternion& q);

  // out = a x b. out may be a or b.
  static void multiply(ZGLMatrix4& out, const ZGLMatrix4& a, const ZGLMatrix4& b);
  // m <- m x the matching constructor's matrix.
  static void translate(ZGLMatrix4& m, float tx, float ty, float tz);
  static void scale(ZGLMatrix4& m, float sx, float sy, float sz);
  static void rotate(ZGLMatrix4& m, float a, float x, float y, float z);
  static void rotateX(ZGLMatrix4& m, float a);
  static void rotateY(ZGLMatrix4& m, float a);
  static void rotateZ(ZGLMatrix4& m, float a);
  // m <- m x the viewing matrix from eye towards centre with up, then
  // m <- m x the translation by -eye.
  static void lookAt(ZGLMatrix4& m, const ZGLVector4& eye, const ZGLVector4& centre,
                     const ZGLVector4& up);

  // v <- m v on all four components.
  static void transformPoint(const ZGLMatrix4& m, ZGLVector4& v);
  // v <- m v, then x, y and z from clip space into a viewport of the size
  // given (z into 0-1); w kept.
  static void project(const ZGLMatrix4& m, ZGLVector4& v, double width, double height);
  // x, y and z from a viewport of the size given into -1..1, then v <- m v
  // (no division by w).
  static void unproject(const ZGLMatrix4& m, ZGLVector4& v, double width, double height);

  static ZGLMatrix4 transpose(const ZGLMatrix4& m);
  static float determinant(const ZGLMatrix4& m);
  // The adjugate divided by the determinant; nothing tests for zero.
  static ZGLMatrix4 inverse(const ZGLMatrix4& m);
  // The inverse of the upper-left 3x3, transposed, as a column-major 3x3
  // in elements 0-8; 9-14 are 0, 15 is 1. All nine are 0 for a singular 3x3.
  static ZGLMatrix4 normalMatrix(const ZGLMatrix4& m);
  // Each column (four elements) divided by its length.
  static void normalizeColumns(ZGLMatrix4& m);
  // Elements 0-2, 4-6, 8-10 and 12-14 times k.
  static void scaleUniform(ZGLMatrix4& m, float k);
  // Lengths of the first three columns' x, y, z.
  static float scaleX(const ZGLMatrix4& m);
  static float scaleY(const ZGLMatrix4& m);
  static float scaleZ(const ZGLMatrix4& m);
  static float translationX(const ZGLMatrix4& m) { return m.m[12]; }
  static float translationY(const ZGLMatrix4& m) { return m.m[13]; }
  static float translationZ(const ZGLMatrix4& m) { return m.m[14]; }

  // The rotation part as a quaternion, not normalized; inverts
  // makeFromQuaternion up to scale.
  static ZGLQuaternion toQuaternion(const ZGLMatrix4& m);
  // Angles (x, y, z) that makeRotationEuler turns back into the rotation.
  static void toEuler(const ZGLMatrix4& m, float& x, float& y, float& z);

  // (1 - t) a + t b element-wise.
  static void lerp(ZGLMatrix4& out, const ZGLMatrix4& a, const ZGLMatrix4& b, float t);
  // The curve element-wise (a blend, not a decomposition).
  static void interpolate(ZGLMatrix4& out, const ZGLMatrix4& a, const ZGLMatrix4& b,
                          const ZGLAnimationCurve& c, float t);

  // All sixteen elements equal under floating-point ==.
  static bool isEqual(const ZGLMatrix4& a, const ZGLMatrix4& b);
  static bool isNotEqual(const ZGLMatrix4& a, const ZGLMatrix4& b) { return !isEqual(a, b); }

  // Four lines "    { %f, %f, %f, %f }", one per column, inside braces, after
  // prefix when one is given (debug output).
  static void description(ZSmartPtr<ZString>& out, const ZGLMatrix4& m,
                          const char* prefix = nullptr);
};

static_assert(sizeof(ZGLMatrix4) == 64 && std::is_trivially_copyable_v<ZGLMatrix4>);
