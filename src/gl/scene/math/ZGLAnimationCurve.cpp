/*
 * Computes eased values between two end points and, the other way round, estimates how far into an
 * animation a current value lies. evaluate() switches on the kind and reads the parameter as a
 * float or as two thresholds where the kind needs it. The time offsets treat every shape but the
 * pulse as linear, and the component versions apply the scalar functions to n values.
 */
#include "gl/scene/math/ZGLAnimationCurve.h"

#include <bit>
#include <cmath>

namespace {
// Closer than this, two component values count as the same.
constexpr double kSameValue = 0.00001;

template <class T>
float maxOffset(const ZGLAnimationCurve& c, const T* from, const T* current, const T* to,
                size_t n, float duration) {
  auto offset = [&](size_t i) {
    return ZGLAnimationCurve::componentTimeOffset(c, static_cast<float>(from[i]),
                                                  static_cast<float>(current[i]),
                                                  static_cast<float>(to[i]), duration);
  };
  if (n == 0) return 0.0f;
  // Starting from component 0 instead of the number 0 keeps the result negative when every
  // component lies before its start.
  float best = offset(0);
  // fmax keeps a number over a NaN, as a plain comparison would not.
  for (size_t i = 1; i < n; ++i) best = std::fmax(best, offset(i));
  return best;
}
}  // namespace

ZGLAnimationCurve ZGLAnimationCurve::make(uint32_t kind, float parameter) {
  ZGLAnimationCurve c;
  c.kind = kind;
  c.parameter = std::bit_cast<uint32_t>(parameter);
  return c;
}

ZGLAnimationCurve ZGLAnimationCurve::makePulse(uint16_t firstThreshold, uint16_t secondThreshold) {
  ZGLAnimationCurve c;
  c.kind = kPulse;
  // The second threshold is widened before the shift, because a uint16_t would be promoted to int,
  // where 49152 << 16 does not fit. 16384 and 49152 give 0xC0004000.
  c.parameter = uint32_t{firstThreshold} | uint32_t{secondThreshold} << 16;
  return c;
}

float ZGLAnimationCurve::floatParameter() const { return std::bit_cast<float>(parameter); }

float ZGLAnimationCurve::evaluate(const ZGLAnimationCurve& c, float a, float b, float t) {
  switch (c.kind) {
    case kSteady:
      return a + t * (b - a);
    case kPower:
      return a + static_cast<float>(std::pow(static_cast<double>(t),
                                             static_cast<double>(c.floatParameter()))) *
                     (b - a);
    case kQuadratic: {
      const float u = 1.0f - t;
      return t * t * b + u * u * a + 2.0f * t * u * c.floatParameter();
    }
    case kFixedEase: {
      const float u = 1.0f - t;
      // A cubic Bezier from 0 to 1 with control values 0.058 and 1.09. The second lies above 1, so
      // s overshoots: at t = 0.95 it is about 1.005, and the value passes b before settling on it.
      const float s = t * t * t + 3.0f * t * u * u * 0.058f + 3.0f * t * t * u * 1.09f;
      return (1.0f - s) * a + s * b;
    }
    case kPulse: {
      const float e0 = c.firstThreshold() / 65535.0f;
      const float e1 = c.secondThreshold() / 65535.0f;
      // With e0 = 0, no t from 0 to 1 enters this branch, so t / e0 is not evaluated.
      if (t < e0) return b + (a - b) * (t / e0);
      if (t < e1) return a;
      return a + (b - a) * ((t - e1) / (1.0f - e1));
    }
    default:
      return 0.0f;
  }
}

float ZGLAnimationCurve::componentTimeOffset(const ZGLAnimationCurve& c, float from,
                                             float current, float to, float duration) {
  if (c.kind == kPulse) {
    const float d = duration * (c.firstThreshold() / 65535.0f);
    if (std::fabs(static_cast<double>(current - from)) < kSameValue) return d;
    if (std::fabs(static_cast<double>(from - to)) < kSameValue) return d;
    // For from 0, to 10, current 5, duration 2 and a first threshold of 16384, d is about 0.5 and
    // the result 0.5 * -5 / -10 = 0.25.
    return d * (current - to) / (from - to);
  }
  if (std::fabs(static_cast<double>(to - from)) < kSameValue) return 0.0f;
  // The result is not clamped: from 0 to 10 in 2 seconds, a current value of -5 gives -1.
  return duration * (current - from) / (to - from);
}

void ZGLAnimationCurve::evaluateComponents(const ZGLAnimationCurve& c, const double* a,
                                           const double* b, double* out, size_t n, float t) {
  // Component i is read before it is written, so out may be the same array as a or b.
  for (size_t i = 0; i < n; ++i)
    out[i] = evaluate(c, static_cast<float>(a[i]), static_cast<float>(b[i]), t);
}

float ZGLAnimationCurve::maxComponentTimeOffset(const ZGLAnimationCurve& c, const double* from,
                                                const double* current, const double* to, size_t n,
                                                float duration) {
  return maxOffset(c, from, current, to, n, duration);
}

float ZGLAnimationCurve::maxComponentTimeOffset(const ZGLAnimationCurve& c, const float* from,
                                                const float* current, const float* to, size_t n,
                                                float duration) {
  return maxOffset(c, from, current, to, n, duration);
}
