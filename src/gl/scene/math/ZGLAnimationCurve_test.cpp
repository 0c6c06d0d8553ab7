#include "gl/scene/math/ZGLAnimationCurve.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The pulse used below: back to the start value by a quarter, off again at
// three quarters.
const ZGLAnimationCurve kPulse = ZGLAnimationCurve::makePulse(16384, 49152);

TEST(ZGLAnimationCurveTest, RecordsKeepTheirParameterBits) {
  const ZGLAnimationCurve standard;
  EXPECT_EQ(standard.kind, 0u);
  EXPECT_EQ(standard.floatParameter(), 1.0f);
  const ZGLAnimationCurve power = ZGLAnimationCurve::make(1, 2.0f);
  EXPECT_EQ(power.kind, 1u);
  EXPECT_EQ(power.parameter, 0x40000000u);
  EXPECT_EQ(kPulse.kind, 4u);
  EXPECT_EQ(kPulse.parameter, 0xC0004000u);
  EXPECT_EQ(kPulse.firstThreshold(), 16384);
  EXPECT_EQ(kPulse.secondThreshold(), 49152);
}

TEST(ZGLAnimationCurveTest, EvaluatesEachKind) {
  struct Case {
    const char* name;
    ZGLAnimationCurve curve;
    float a, b, t, expected;
  } cases[] = {
      {"steady", ZGLAnimationCurve(), 0, 10, 0.25f, 2.5f},
      {"steady end", ZGLAnimationCurve(), -3, 7, 1, 7},
      {"power 2", ZGLAnimationCurve::make(1, 2), 0, 10, 0.5f, 2.5f},
      {"power 0.5", ZGLAnimationCurve::make(1, 0.5f), 0, 10, 0.25f, 5},
      // t^2 b + (1 - t)^2 a + 2 t (1 - t) p: the control value is absolute.
      {"quadratic", ZGLAnimationCurve::make(2, 5), 0, 10, 0.5f, 5},
      {"quadratic from 4", ZGLAnimationCurve::make(2, 0), 4, 0, 0.5f, 1},
      {"pulse start", kPulse, 0, 10, 0, 10},
      {"pulse rest", kPulse, 0, 10, 0.5f, 0},
      {"pulse end", kPulse, 0, 10, 1, 10},
      {"unknown kind", ZGLAnimationCurve::make(5, 1), 3, 10, 0.5f, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ZGLAnimationCurve::evaluate(c.curve, c.a, c.b, c.t), c.expected) << c.name;
}

TEST(ZGLAnimationCurveTest, FixedEaseUsesItsSinglePrecisionConstants) {
  const ZGLAnimationCurve ease = ZGLAnimationCurve::make(3, 0);
  // 0.125 + 0.375 * 0.058 + 0.375 * 1.09.
  EXPECT_FLOAT_EQ(ZGLAnimationCurve::evaluate(ease, 0, 1, 0.5f), 0.5555f);
  EXPECT_EQ(ZGLAnimationCurve::evaluate(ease, 2, 6, 0), 2);
  EXPECT_EQ(ZGLAnimationCurve::evaluate(ease, 2, 6, 1), 6);
}

TEST(ZGLAnimationCurveTest, PulseRampsAreLinear) {
  // First ramp: from the end value down to the start value by 16384/65535.
  const float e0 = 16384 / 65535.0f;
  EXPECT_NEAR(ZGLAnimationCurve::evaluate(kPulse, 0, 10, e0 / 2), 5, 1e-5);
  // Last ramp: from the start value back to the end value.
  const float e1 = 49152 / 65535.0f;
  EXPECT_NEAR(ZGLAnimationCurve::evaluate(kPulse, 0, 10, (e1 + 1) / 2), 5, 1e-5);
  EXPECT_EQ(ZGLAnimationCurve::evaluate(kPulse, 0, 10, e1 - 1e-4f), 0);
}

TEST(ZGLAnimationCurveTest, ComponentTimeOffsetIsProportional) {
  struct Case {
    const char* name;
    ZGLAnimationCurve curve;
    float from, current, to, duration, expected;
  } cases[] = {
      {"steady", ZGLAnimationCurve(), 0, 2.5f, 10, 2, 0.5f},
      {"same ends", ZGLAnimationCurve(), 4, 7, 4, 2, 0},
      {"ends closer than 1e-5", ZGLAnimationCurve(), 4, 7, 4.000001f, 2, 0},
      {"shape ignored", ZGLAnimationCurve::make(1, 3), 10, 5, 0, 4, 2},
      {"before the start", ZGLAnimationCurve(), 0, -5, 10, 2, -1},
      // The pulse places current on its first ramp, from to back to from.
      {"pulse at start value", kPulse, 0, 0, 10, 2, 2 * (16384 / 65535.0f)},
      {"pulse same ends", kPulse, 3, 8, 3, 2, 2 * (16384 / 65535.0f)},
      {"pulse halfway", kPulse, 0, 5, 10, 2, 16384 / 65535.0f},
      {"pulse at end value", kPulse, 0, 10, 10, 2, 0},
  };
  for (const Case& c : cases)
    EXPECT_FLOAT_EQ(
        ZGLAnimationCurve::componentTimeOffset(c.curve, c.from, c.current, c.to, c.duration),
        c.expected)
        << c.name;
}

TEST(ZGLAnimationCurveTest, MaxComponentTimeOffsetTakesTheLargest) {
  const ZGLAnimationCurve steady;
  // Width moves from 100 to 200 and stands at 150; the rest stand still.
  const double from[] = {0, 0, 100, 100}, current[] = {0, 0, 150, 100},
               to[] = {0, 0, 200, 100};
  EXPECT_EQ(ZGLAnimationCurve::maxComponentTimeOffset(steady, from, current, to, 4, 1), 0.5f);
  EXPECT_EQ(ZGLAnimationCurve::maxComponentTimeOffset(steady, from, current, to, 0, 1), 0);
  // Every component behind its start: the largest is still negative.
  const float f[] = {0, 0}, c[] = {-1, -2}, t[] = {10, 10};
  EXPECT_EQ(ZGLAnimationCurve::maxComponentTimeOffset(steady, f, c, t, 2, 1), -0.1f);
}

TEST(ZGLAnimationCurveTest, EvaluateComponentsCarriesSinglePrecision) {
  const double a[] = {0.1, 0}, b[] = {0.1, 100};
  double out[2];
  ZGLAnimationCurve::evaluateComponents(ZGLAnimationCurve(), a, b, out, 2, 0.25f);
  EXPECT_EQ(out[0], static_cast<double>(0.1f));
  EXPECT_NE(out[0], 0.1);
  EXPECT_EQ(out[1], 25);
}

}  // namespace
