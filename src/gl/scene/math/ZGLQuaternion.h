// The quaternion of the GL toolkit: (x, y, z) the vector part, w the scalar
// part; (0, 0, 0, 1) is the identity rotation. Nothing normalizes unless
// asked to.
//
// Threading: a plain value; any thread.
#pragma once

#include <type_traits>

#include "foundation/ZObject.h"

struct ZGLVector4;
class ZString;

struct ZGLQuaternion {
  float x = 0;
  float y = 0;
  float z = 0;
  float w = 0;

  static ZGLQuaternion identity();
  static ZGLQuaternion make(float x, float y, float z, float w);
  // The vector part from v's x, y and z.
  static ZGLQuaternion make(const ZGLVector4& v, float w);
  // The rotation carrying direction a onto b, not normalized: (a x b,
  // a.b + |a||b|); (0, 0, 1, 0) when they point in opposite directions.
  static ZGLQuaternion fromTwoVectors(const ZGLVector4& a, const ZGLVector4& b);

  // Over all four components.
  static float squaredNorm(const ZGLQuaternion& q);
  static float norm(const ZGLQuaternion& q);
  static void normalize(ZGLQuaternion& q);
  // (-x, -y, -z, w).
  static ZGLQuaternion conjugate(const ZGLQuaternion& q);
  // conjugate / squared norm.
  static ZGLQuaternion inverse(const ZGLQuaternion& q);

  static ZGLQuaternion scale(const ZGLQuaternion& q, float s);
  static void scaleInPlace(ZGLQuaternion& q, float s);
  static ZGLQuaternion divide(const ZGLQuaternion& q, float s);
  static void divideInPlace(ZGLQuaternion& q, float s);
  static float dot(const ZGLQuaternion& a, const ZGLQuaternion& b);
  static ZGLQuaternion add(const ZGLQuaternion& a, const ZGLQuaternion& b);
  static void addInPlace(ZGLQuaternion& a, const ZGLQuaternion& b);
  static ZGLQuaternion subtract(const ZGLQuaternion& a, const ZGLQuaternion& b);
  static void subtractInPlace(ZGLQuaternion& a, const ZGLQuaternion& b);

  // The Hamilton product a x b.
  static ZGLQuaternion multiply(const ZGLQuaternion& a, const ZGLQuaternion& b);
  // a <- a x b.
  static void multiplyInPlace(ZGLQuaternion& a, const ZGLQuaternion& b);

  // (1 - t) a + t b on all four components, not normalized.
  static ZGLQuaternion lerp(const ZGLQuaternion& a, const ZGLQuaternion& b, float t);

  // "{ x, y, z, w }" with %f, after prefix when one is given (debug output).
  static void description(ZSmartPtr<ZString>& out, const ZGLQuaternion& q,
                          const char* prefix = nullptr);
};

static_assert(sizeof(ZGLQuaternion) == 16 && std::is_trivially_copyable_v<ZGLQuaternion>);
