// The easing record with which every animated property moves between two
// values: a kind and one 32-bit parameter, copied by value.
//
// Threading: a plain value; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

struct ZGLAnimationCurve {
  enum Kind : uint32_t {
    kSteady = 0,
    kPower = 1,
    kQuadratic = 2,  // quadratic Bezier with the parameter as control value
    kFixedEase = 3,
    kPulse = 4,
  };

  uint32_t kind = kSteady;
  // Kinds 1 and 2: the bits of a float (exponent, control value). Kind 4:
  // the first threshold in the low 16 bits, the second in the high 16 bits,
  // each in units of 1/65535 of the duration. Ignored by kinds 0 and 3.
  uint32_t parameter = 0x3F800000u;

  static ZGLAnimationCurve make(uint32_t kind, float parameter);
  static ZGLAnimationCurve makePulse(uint16_t firstThreshold, uint16_t secondThreshold);

  float floatParameter() const;
  uint16_t firstThreshold() const { return static_cast<uint16_t>(parameter & 0xFFFF); }
  uint16_t secondThreshold() const { return static_cast<uint16_t>(parameter >> 16); }

  // The value at progress t (0-1) from a to b, in single precision; 0 for an
  // unknown kind.
  static float evaluate(const ZGLAnimationCurve& c, float a, float b, float t);

  // Seconds of an animation from `from` to `to` lasting `duration` that the
  // value `current` corresponds to: proportional to the distance covered,
  // whatever the curve's shape; for the pulse, placed on its first ramp.
  static float componentTimeOffset(const ZGLAnimationCurve& c, float from, float current, float to,
                                   float duration);

  // evaluate() on n components stored as doubles: each is narrowed to float,
  // blended and widened back, so the results carry single precision.
  static void evaluateComponents(const ZGLAnimationCurve& c, const double* a, const double* b,
                                 double* out, size_t n, float t);
  // The largest componentTimeOffset() over n components; 0 when n is 0.
  static float maxComponentTimeOffset(const ZGLAnimationCurve& c, const double* from,
                                      const double* current, const double* to, size_t n,
                                      float duration);
  static float maxComponentTimeOffset(const ZGLAnimationCurve& c, const float* from,
                                      const float* current, const float* to, size_t n,
                                      float duration);
};

static_assert(sizeof(ZGLAnimationCurve) == 8, "the curve is copied as two 32-bit words");
