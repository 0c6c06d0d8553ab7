/*
 * Implements vector arithmetic on x, y and z, with w acting as a marker for points. Sums,
 * differences, cross products and blends return w = 1, while scaling and the in-place forms keep
 * the w they were given. So add turns a direction with w = 0 into a point and addInPlace does not.
 * Lengths, normalization and angles are all derived from dot, which leaves w out.
 */
#include "gl/scene/math/ZGLVector4.h"

#include <cmath>

#include "foundation/ZString.h"
#include "gl/scene/math/ZGLAnimationCurve.h"

ZGLVector4 ZGLVector4::make(float x, float y, float z, float w) { return ZGLVector4{x, y, z, w}; }

ZGLVector4 ZGLVector4::zeroPoint() { return ZGLVector4{0, 0, 0, 1}; }

ZGLVector4 ZGLVector4::add(const ZGLVector4& a, const ZGLVector4& b) {
  return ZGLVector4{a.x + b.x, a.y + b.y, a.z + b.z, 1};
}

ZGLVector4 ZGLVector4::subtract(const ZGLVector4& a, const ZGLVector4& b) {
  return ZGLVector4{a.x - b.x, a.y - b.y, a.z - b.z, 1};
}

void ZGLVector4::addInPlace(ZGLVector4& a, const ZGLVector4& b) {
  a.x += b.x;
  a.y += b.y;
  a.z += b.z;
}

void ZGLVector4::subtractInPlace(ZGLVector4& a, const ZGLVector4& b) {
  a.x -= b.x;
  a.y -= b.y;
  a.z -= b.z;
}

ZGLVector4 ZGLVector4::scale(const ZGLVector4& v, float s) {
  return ZGLVector4{v.x * s, v.y * s, v.z * s, v.w};
}

void ZGLVector4::scaleInPlace(ZGLVector4& v, float s) {
  v.x *= s;
  v.y *= s;
  v.z *= s;
}

// w must stay out, or the 1 of a point would lengthen each vector built with zeroPoint or add.
float ZGLVector4::dot(const ZGLVector4& a, const ZGLVector4& b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}

// Right-handed: (1, 0, 0) x (0, 1, 0) gives z = 1, and swapping the operands negates x, y and z.
ZGLVector4 ZGLVector4::cross(const ZGLVector4& a, const ZGLVector4& b) {
  return ZGLVector4{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 1};
}

float ZGLVector4::squaredLength(const ZGLVector4& v) { return dot(v, v); }

float ZGLVector4::length(const ZGLVector4& v) { return std::sqrt(squaredLength(v)); }

void ZGLVector4::normalize(ZGLVector4& v) {
  // The length is taken once beforehand, since dividing x would change it for y and z.
  const float l = length(v);
  v.x /= l;
  v.y /= l;
  v.z /= l;
}

float ZGLVector4::angleBetween(const ZGLVector4& a, const ZGLVector4& b) {
  return std::acos(dot(a, b) / (length(a) * length(b)));
}

ZGLVector4 ZGLVector4::lerp(const ZGLVector4& a, const ZGLVector4& b, float t) {
  const float u = 1.0f - t;
  return ZGLVector4{u * a.x + t * b.x, u * a.y + t * b.y, u * a.z + t * b.z, 1};
}

// The curve gets the same t for the three components, each with its own start and end value.
ZGLVector4 ZGLVector4::interpolate(const ZGLVector4& a, const ZGLVector4& b,
                                   const ZGLAnimationCurve& curve, float t) {
  return ZGLVector4{ZGLAnimationCurve::evaluate(curve, a.x, b.x, t),
                    ZGLAnimationCurve::evaluate(curve, a.y, b.y, t),
                    ZGLAnimationCurve::evaluate(curve, a.z, b.z, t), 1};
}

// No tolerance: -0 equals 0, and a vector holding NaN is unequal even to itself.
bool ZGLVector4::isEqual(const ZGLVector4& a, const ZGLVector4& b) {
  return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
}

void ZGLVector4::description(ZSmartPtr<ZString>& out, const ZGLVector4& v, const char* prefix) {
  ZString::stringWithCFormat(out, "%s{ %f, %f, %f, %f }", prefix ? prefix : "",
                             static_cast<double>(v.x), static_cast<double>(v.y),
                             static_cast<double>(v.z), static_cast<double>(v.w));
}
