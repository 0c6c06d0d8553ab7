/*
 * Implements quaternion arithmetic as functions on plain values, with no shared state. The
 * in-place forms call the value-returning ones and assign the finished result, so the arithmetic
 * is written once and an operand may alias the target. Norm, normalization and inverse all rest on
 * dot. Division by zero is not intercepted: a zero quaternion yields NaN when normalized or
 * inverted.
 */
#include "gl/scene/math/ZGLQuaternion.h"

#include <cmath>

#include "foundation/ZString.h"
#include "gl/scene/math/ZGLVector4.h"

ZGLQuaternion ZGLQuaternion::identity() { return ZGLQuaternion{0, 0, 0, 1}; }

ZGLQuaternion ZGLQuaternion::make(float x, float y, float z, float w) {
  return ZGLQuaternion{x, y, z, w};
}

ZGLQuaternion ZGLQuaternion::make(const ZGLVector4& v, float w) {
  return ZGLQuaternion{v.x, v.y, v.z, w};
}

ZGLQuaternion ZGLQuaternion::fromTwoVectors(const ZGLVector4& a, const ZGLVector4& b) {
  const float d = ZGLVector4::dot(a, b);
  // One square root of the product gives |a||b|, so neither input needs normalizing.
  const float r = std::sqrt(ZGLVector4::squaredLength(a) * ZGLVector4::squaredLength(b));
  // Opposite directions leave the axis undetermined: any half turn will do.
  if (d / r + 1.0f < 1e-5f) return ZGLQuaternion{0, 0, 1, 0};
  // For an angle t this is |a||b| times (axis * sin t, 1 + cos t), which is parallel to (axis *
  // sin(t/2), cos(t/2)).
  return make(ZGLVector4::cross(a, b), d + r);
}

float ZGLQuaternion::squaredNorm(const ZGLQuaternion& q) { return dot(q, q); }

float ZGLQuaternion::norm(const ZGLQuaternion& q) { return std::sqrt(squaredNorm(q)); }

void ZGLQuaternion::normalize(ZGLQuaternion& q) { divideInPlace(q, norm(q)); }

ZGLQuaternion ZGLQuaternion::conjugate(const ZGLQuaternion& q) {
  return ZGLQuaternion{-q.x, -q.y, -q.z, q.w};
}

// For a unit quaternion the divisor is 1 and the conjugate alone would do.
ZGLQuaternion ZGLQuaternion::inverse(const ZGLQuaternion& q) {
  return divide(conjugate(q), squaredNorm(q));
}

ZGLQuaternion ZGLQuaternion::scale(const ZGLQuaternion& q, float s) {
  return ZGLQuaternion{q.x * s, q.y * s, q.z * s, q.w * s};
}

void ZGLQuaternion::scaleInPlace(ZGLQuaternion& q, float s) { q = scale(q, s); }

ZGLQuaternion ZGLQuaternion::divide(const ZGLQuaternion& q, float s) {
  return ZGLQuaternion{q.x / s, q.y / s, q.z / s, q.w / s};
}

void ZGLQuaternion::divideInPlace(ZGLQuaternion& q, float s) { q = divide(q, s); }

float ZGLQuaternion::dot(const ZGLQuaternion& a, const ZGLQuaternion& b) {
  return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
}

ZGLQuaternion ZGLQuaternion::add(const ZGLQuaternion& a, const ZGLQuaternion& b) {
  return ZGLQuaternion{a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w};
}

void ZGLQuaternion::addInPlace(ZGLQuaternion& a, const ZGLQuaternion& b) { a = add(a, b); }

ZGLQuaternion ZGLQuaternion::subtract(const ZGLQuaternion& a, const ZGLQuaternion& b) {
  return ZGLQuaternion{a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w};
}

void ZGLQuaternion::subtractInPlace(ZGLQuaternion& a, const ZGLQuaternion& b) {
  a = subtract(a, b);
}

ZGLQuaternion ZGLQuaternion::multiply(const ZGLQuaternion& a, const ZGLQuaternion& b) {
  return ZGLQuaternion{a.x * b.w + b.x * a.w + a.y * b.z - b.y * a.z,
                       a.y * b.w + b.y * a.w + a.z * b.x - b.z * a.x,
                       a.z * b.w + b.z * a.w + a.x * b.y - b.x * a.y,
                       a.w * b.w - (a.x * b.x + a.y * b.y + a.z * b.z)};
}

void ZGLQuaternion::multiplyInPlace(ZGLQuaternion& a, const ZGLQuaternion& b) {
  a = multiply(a, b);
}

// No sign is chosen for the shorter way: between q and -q the result at t = 0.5 is zero.
ZGLQuaternion ZGLQuaternion::lerp(const ZGLQuaternion& a, const ZGLQuaternion& b, float t) {
  const float u = 1.0f - t;
  return ZGLQuaternion{u * a.x + t * b.x, u * a.y + t * b.y, u * a.z + t * b.z,
                       u * a.w + t * b.w};
}

void ZGLQuaternion::description(ZSmartPtr<ZString>& out, const ZGLQuaternion& q,
                                const char* prefix) {
  // A null prefix must become an empty string, as %s needs a valid pointer. Floats are passed as
  // double, the type %f reads.
  ZString::stringWithCFormat(out, "%s{ %f, %f, %f, %f }", prefix ? prefix : "",
                             static_cast<double>(q.x), static_cast<double>(q.y),
                             static_cast<double>(q.z), static_cast<double>(q.w));
}
