// The four-float vector of the GL toolkit: a point when w is 1. The vector
// operations work on x, y and z; each says what it does with w.
//
// Threading: a plain value; any thread.
#pragma once

#include <type_traits>

#include "foundation/ZObject.h"

struct ZGLAnimationCurve;
class ZString;

struct ZGLVector4 {
  float x = 0;
  float y = 0;
  float z = 0;
  float w = 0;

  static ZGLVector4 make(float x, float y, float z, float w);
  // (0, 0, 0, 1).
  static ZGLVector4 zeroPoint();

  // On x, y and z; the result is a point (w = 1).
  static ZGLVector4 add(const ZGLVector4& a, const ZGLVector4& b);
  static ZGLVector4 subtract(const ZGLVector4& a, const ZGLVector4& b);
  // On x, y and z; w kept.
  static void addInPlace(ZGLVector4& a, const ZGLVector4& b);
  static void subtractInPlace(ZGLVector4& a, const ZGLVector4& b);
  static ZGLVector4 scale(const ZGLVector4& v, float s);
  static void scaleInPlace(ZGLVector4& v, float s);

  static float dot(const ZGLVector4& a, const ZGLVector4& b);
  // A point.
  static ZGLVector4 cross(const ZGLVector4& a, const ZGLVector4& b);
  static float length(const ZGLVector4& v);
  static float squaredLength(const ZGLVector4& v);
  // Divides x, y and z by the length; a zero vector gives non-finite values.
  static void normalize(ZGLVector4& v);
  // acos(dot / (length a * length b)) in single precision, radians.
  static float angleBetween(const ZGLVector4& a, const ZGLVector4& b);

  // (1 - t) a + t b on x, y and z; a point.
  static ZGLVector4 lerp(const ZGLVector4& a, const ZGLVector4& b, float t);
  // The curve on x, y and z separately; a point.
  static ZGLVector4 interpolate(const ZGLVector4& a, const ZGLVector4& b,
                                const ZGLAnimationCurve& curve, float t);

  // All four components exactly equal.
  static bool isEqual(const ZGLVector4& a, const ZGLVector4& b);
  static bool isNotEqual(const ZGLVector4& a, const ZGLVector4& b) { return !isEqual(a, b); }

  // "{ x, y, z, w }" with %f, after prefix when one is given (debug output).
  static void description(ZSmartPtr<ZString>& out, const ZGLVector4& v,
                          const char* prefix = nullptr);
};

static_assert(sizeof(ZGLVector4) == 16 && std::is_trivially_copyable_v<ZGLVector4>);
