/*
 * Checks how the animatable values blend towards a target and how they tell their place along an
 * animation. Small factories wrap plain numbers into values typed as ZObject, so that one table
 * can mix classes. Blends run through interpolated(), which reaches the value by its interface,
 * and componentsOf() flattens the result to doubles for comparison. The later tests cover the time
 * offset and the payloads that the values keep.
 */
#include "gl/scene/MGLInterpolatable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "gl/scene/ZGLBBoxValue.h"
#include "gl/scene/ZGLFloatArrayValue.h"
#include "gl/scene/ZGLMarginValue.h"
#include "gl/scene/ZGLQuaternionValue.h"
#include "gl/scene/ZGLRectValue.h"
#include "gl/scene/ZGLTransformValue.h"
#include "gl/scene/ZGLVectorValue.h"
#include "gl/scene/ZGLZPointValue.h"
#include "gl/scene/ZGLZSizeValue.h"
#include "gl/scene/math/ZGLAnimationCurve.h"

namespace {

// The expected numbers rely on this curve leaving progress as it is: 0.25 of the way from 0 to 100
// is 25.
const ZGLAnimationCurve kSteady;
// Shapes progress as t^2, so at 0.5 a component has gone 0.25 of its way.
const ZGLAnimationCurve kSquare = ZGLAnimationCurve::make(1, 2);

ZSmartPtr<ZObject> rectValue(double x, double y, double w, double h) {
  ZSmartPtr<ZGLRectValue> v;
  ZGLRectValue::create(v, ZRect{{x, y}, {w, h}});
  return v;
}

ZSmartPtr<ZObject> pointValue(double x, double y) {
  ZSmartPtr<ZGLZPointValue> v;
  ZGLZPointValue::create(v, ZPoint{x, y});
  return v;
}

ZSmartPtr<ZObject> sizeValue(double w, double h) {
  ZSmartPtr<ZGLZSizeValue> v;
  ZGLZSizeValue::create(v, ZSize{w, h});
  return v;
}

ZSmartPtr<ZObject> boxValue(double x, double y, double z, double w, double h, double d) {
  ZGLBBox b;
  b.x = x;
  b.y = y;
  b.z = z;
  b.width = w;
  b.height = h;
  b.depth = d;
  ZSmartPtr<ZGLBBoxValue> v;
  ZGLBBoxValue::create(v, b);
  return v;
}

ZSmartPtr<ZObject> vectorValue(float x, float y, float z, float w) {
  ZSmartPtr<ZGLVectorValue> v;
  ZGLVectorValue::create(v, ZGLVector4::make(x, y, z, w));
  return v;
}

ZSmartPtr<ZObject> transformValue(const ZGLMatrix4& m) {
  ZSmartPtr<ZGLTransformValue> v;
  ZGLTransformValue::create(v, m);
  return v;
}

// The array is created at its full length first and then filled in place, so an empty list gives
// an array of count 0 and the loop does nothing.
ZSmartPtr<ZObject> floatArray(std::initializer_list<float> values) {
  ZSmartPtr<ZGLFloatArrayValue> v;
  ZGLFloatArrayValue::create(v, values.size());
  size_t i = 0;
  for (float f : values) v->values()[i++] = f;
  return v;
}

// The components of any of the value classes, as doubles, for comparison.
std::vector<double> componentsOf(const ZObject* value) {
  // The casts are tried one after another and the first class that fits decides which fields are
  // read, in a fixed order that the expected vectors must follow.
  if (auto* r = zCast<ZGLRectValue>(value))
    return {r->rect().origin.x, r->rect().origin.y, r->rect().size.width, r->rect().size.height};
  if (auto* p = zCast<ZGLZPointValue>(value)) return {p->point().x, p->point().y};
  if (auto* s = zCast<ZGLZSizeValue>(value)) return {s->size().width, s->size().height};
  if (auto* b = zCast<ZGLBBoxValue>(value)) {
    const ZGLBBox& k = b->box();
    return {k.x, k.y, k.z, k.width, k.height, k.depth};
  }
  if (auto* v = zCast<ZGLVectorValue>(value)) {
    const ZGLVector4& k = v->vector();
    return {k.x, k.y, k.z, k.w};
  }
  if (auto* t = zCast<ZGLTransformValue>(value))
    return std::vector<double>(t->matrix().m, t->matrix().m + 16);
  if (auto* a = zCast<ZGLFloatArrayValue>(value))
    return std::vector<double>(a->values(), a->values() + a->count());
  // A value of no listed class gives an empty vector, as an empty float array does. A test that
  // expects no components must therefore check the class as well.
  return {};
}

// Blends from towards to by way of the interface. The result is null when from does not answer the
// interface or when the blend itself gives null.
ZSmartPtr<ZObject> interpolated(const ZObject* from, const ZObject* to,
                                const ZGLAnimationCurve& curve, float t) {
  const MGLInterpolatable* i = zCast<MGLInterpolatable>(from);
  // A fatal assertion cannot be used in a function that returns a value, so the failure is only
  // recorded here and the call below is guarded. The pointer from must not be null, as the message
  // reads its class name.
  EXPECT_NE(i, nullptr) << from->className();
  ZSmartPtr<ZObject> out;
  if (i) i->interpolate(out, to, curve, t);
  return out;
}

// Finds the interface on each animatable class and goes back from it to the object. The interface
// is a second base class, so its pointer may differ from the object's, and the way back has to end
// at the same address.
TEST(MGLInterpolatableTest, AnimatableValuesAnswerTheInterface) {
  ZSmartPtr<ZObject> animatable[] = {
      rectValue(0, 0, 1, 1),
      pointValue(1, 2),
      sizeValue(3, 4),
      boxValue(1, 2, 3, 4, 5, 6),
      vectorValue(1, 2, 3, 4),
      transformValue(ZGLMatrix4::makeIdentity()),
      floatArray({1, 2}),
  };
  for (const ZSmartPtr<ZObject>& v : animatable) {
    const MGLInterpolatable* i = zCast<MGLInterpolatable>(v.get());
    ASSERT_NE(i, nullptr) << v->className();
    EXPECT_EQ(i->object(), v.get()) << v->className();
    EXPECT_EQ(zCast<ZObject>(i), v.get()) << v->className();
    EXPECT_EQ(i->className(), v->className());
  }
  // Margins and quaternions are plain values without the interface. A quaternion can still be the
  // target of a transform's blend, as a later test shows.
  ZSmartPtr<ZGLMarginValue> margin;
  ZGLMarginValue::create(margin, ZGLMargins{1, 2, 3, 4});
  EXPECT_EQ(zCast<MGLInterpolatable>(margin.get()), nullptr);
  ZSmartPtr<ZGLQuaternionValue> rotation;
  ZGLQuaternionValue::create(rotation, ZGLQuaternion::identity());
  EXPECT_EQ(zCast<MGLInterpolatable>(rotation.get()), nullptr);
  EXPECT_EQ(zCast<ZGLQuaternionValue>(rotation.get()), rotation.get());
}

TEST(MGLInterpolatableTest, InterpolatesEachClassComponentWise) {
  struct Case {
    const char* name;
    ZSmartPtr<ZObject> from, to;
    ZGLAnimationCurve curve;
    float t;
    std::vector<double> expected;
  } cases[] = {
      {"rect", rectValue(0, 0, 100, 100), rectValue(100, 0, 100, 100), kSteady, 0.25f,
       {25, 0, 100, 100}},
      {"point with t^2", pointValue(0, 10), pointValue(10, 0), kSquare, 0.5f, {2.5, 7.5}},
      {"size", sizeValue(2, 4), sizeValue(4, 8), kSteady, 0.5f, {3, 6}},
      {"box", boxValue(0, 0, 0, 1, 1, 1), boxValue(4, -4, 8, 5, 1, 3), kSteady, 0.75f,
       {3, -3, 6, 4, 1, 2.5}},
      // w of the result is 1 whatever the inputs.
      {"vector", vectorValue(0, 0, 0, 0), vectorValue(1, 1, 1, 0), kSteady, 0.5f,
       {0.5, 0.5, 0.5, 1}},
      {"transform", transformValue(ZGLMatrix4::makeIdentity()),
       transformValue(ZGLMatrix4::makeScaleTranslation(3, 1, 1, 10, 0, -4)), kSquare, 0.5f,
       {1.5, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 2.5, 0, -1, 1}},
      // Over the shorter array, whichever side it is on.
      {"float arrays 3 to 5", floatArray({0, 1, 2}), floatArray({4, 5, 6, 7, 8}), kSteady, 0.5f,
       {2, 3, 4}},
      {"float arrays 5 to 3", floatArray({4, 5, 6, 7, 8}), floatArray({0, 1, 2}), kSteady, 0.5f,
       {2, 3, 4}},
      {"float array to empty", floatArray({4, 5}), floatArray({}), kSteady, 0.5f, {}},
  };
  for (const Case& c : cases) {
    ZSmartPtr<ZObject> out = interpolated(c.from, c.to, c.curve, c.t);
    ASSERT_TRUE(out) << c.name;
    // This check also tells an empty float array from a value of an unknown class, since both
    // flatten to no components.
    EXPECT_EQ(out->className(), c.from->className()) << c.name;
    // Values are immutable and may be shared, so a blend has to make a new object and leave the
    // start alone.
    EXPECT_NE(out.get(), c.from.get()) << c.name;
    // Plain equality works because the expected numbers are all exact in binary, such as 2.5 or
    // 0.75; a new case with 0.1 in it would need a tolerance.
    EXPECT_EQ(componentsOf(out), c.expected) << c.name;
  }
}

// Blends 0.1 with itself, so any change comes from the narrowing to float and not from the
// movement. The result is 0.1f widened back to double, about 0.1000000015, which differs from the
// double 0.1.
TEST(MGLInterpolatableTest, BlendedDoublesCarrySinglePrecision) {
  ZSmartPtr<ZObject> a = rectValue(0.1, 0, 0, 0);
  ZSmartPtr<ZObject> out = interpolated(a, a, kSteady, 0.5f);
  EXPECT_EQ(componentsOf(out)[0], static_cast<double>(0.1f));
  EXPECT_NE(componentsOf(out)[0], 0.1);
  out = interpolated(pointValue(0.1, 0), pointValue(0.1, 0), kSteady, 0.5f);
  EXPECT_EQ(componentsOf(out)[0], static_cast<double>(0.1f));
}

// Compares pointers, not contents: the target itself has to come back, without a copy. A null
// target counts as another class and gives null.
TEST(MGLInterpolatableTest, TowardsAnotherClassGivesTheTarget) {
  ZSmartPtr<ZObject> from[] = {rectValue(0, 0, 1, 1), pointValue(1, 2), sizeValue(3, 4),
                               boxValue(1, 2, 3, 4, 5, 6), vectorValue(1, 2, 3, 4),
                               transformValue(ZGLMatrix4::makeIdentity()), floatArray({1})};
  ZSmartPtr<ZGLMarginValue> margin;
  ZGLMarginValue::create(margin, ZGLMargins{});
  for (const ZSmartPtr<ZObject>& f : from) {
    EXPECT_EQ(interpolated(f, margin, kSteady, 0.5f).get(), margin.get()) << f->className();
    EXPECT_EQ(interpolated(f, nullptr, kSteady, 0.5f).get(), nullptr) << f->className();
  }
  // A rectangle is no point, though both hold doubles.
  ZSmartPtr<ZObject> point = pointValue(5, 5);
  EXPECT_EQ(interpolated(rectValue(0, 0, 1, 1), point, kSteady, 0.5f).get(), point.get());
}

// A transform accepts a quaternion as target although the classes differ. The rotation is then
// blended as a quaternion while the translation of the start is kept.
TEST(MGLInterpolatableTest, TransformTurnsTowardsAQuaternion) {
  // A quaternion holds the sine and cosine of half its angle, so a quarter turn of pi / 2 needs pi
  // / 4 here.
  const float half = std::numbers::pi_v<float> / 4;
  const ZGLQuaternion quarterTurn{0, 0, std::sin(half), std::cos(half)};
  ZSmartPtr<ZGLQuaternionValue> target;
  ZGLQuaternionValue::create(target, quarterTurn);
  const ZGLMatrix4 start = ZGLMatrix4::makeTranslation(5, 6, 7);

  // The whole way: the rotation of the target, the translation kept.
  ZGLMatrix4 expected = ZGLMatrix4::makeFromQuaternion(quarterTurn);
  // Elements 12 to 14 hold the translation, which the matrix made from the quaternion does not
  // carry over from the start.
  expected.m[12] = 5;
  expected.m[13] = 6;
  expected.m[14] = 7;
  ZSmartPtr<ZObject> out = interpolated(transformValue(start), target, kSteady, 1);
  ASSERT_TRUE(zCast<ZGLTransformValue>(out.get()));
  EXPECT_EQ(componentsOf(out), componentsOf(transformValue(expected)));

  // Half way along the straight blend of (0, 0, 0, 4) and the target:
  // (0, 0, s/2, 2 + c/2), rebuilt with 2 / |q|^2.
  out = interpolated(transformValue(start), target, kSteady, 0.5f);
  // With s and c both about 0.7071, z is 0.354 and w is 2.354, so the angle is 2 * atan(0.150),
  // about 0.298 radians or 17 degrees. The straight blend is thus well short of the 45 degrees
  // that an even turn would reach at half way.
  const ZGLQuaternion mid{0, 0, std::sin(half) / 2, 2 + std::cos(half) / 2};
  const float angle = 2 * std::atan2(mid.z, mid.w);
  const ZGLMatrix4& m = zCast<ZGLTransformValue>(out.get())->matrix();
  // The trigonometric results carry rounding, hence the tolerance. The signs fix the direction of
  // the turn: element 1 is the negative sine and element 4 the positive one.
  EXPECT_NEAR(m.m[0], std::cos(angle), 1e-6);
  EXPECT_NEAR(m.m[1], -std::sin(angle), 1e-6);
  EXPECT_NEAR(m.m[4], std::sin(angle), 1e-6);
  EXPECT_EQ(m.m[12], 5);

  // The curve does not shape this path: the pulse would give the target at 0.
  out = interpolated(transformValue(start), target, ZGLAnimationCurve::makePulse(16384, 49152),
                     0);
  EXPECT_EQ(componentsOf(out), componentsOf(transformValue(start)));
}

// The receiver is the value shown now, the middle column of each case. A component's offset is the
// share of its way already covered times the duration: for the point over 2 seconds, x gives 1 /
// 10 * 2 = 0.2 and y gives 8 / 10 * 2 = 1.6, and the larger one is the answer.
TEST(MGLInterpolatableTest, TimeOffsetIsTheLargestComponentOffset) {
  struct Case {
    const char* name;
    ZSmartPtr<ZObject> from, current, to;
    float duration, expected;
  } cases[] = {
      // Unchanged components contribute 0.
      {"rect width", rectValue(0, 0, 100, 50), rectValue(0, 0, 150, 50),
       rectValue(0, 0, 200, 50), 1, 0.5f},
      {"point, the further axis", pointValue(0, 0), pointValue(1, 8), pointValue(10, 10), 2,
       1.6f},
      {"size", sizeValue(10, 10), sizeValue(10, 15), sizeValue(10, 20), 4, 2},
      {"box depth", boxValue(0, 0, 0, 1, 1, 1), boxValue(0, 0, 0, 1, 1, 4),
       boxValue(0, 0, 0, 1, 1, 5), 1, 0.75f},
      // All four vector components count, w included.
      {"vector w", vectorValue(0, 0, 0, 0), vectorValue(0, 0, 0, 3), vectorValue(0, 0, 0, 4), 1,
       0.75f},
      {"transform translation", transformValue(ZGLMatrix4::makeIdentity()),
       transformValue(ZGLMatrix4::makeTranslation(0, 2, 0)),
       transformValue(ZGLMatrix4::makeTranslation(0, 8, 0)), 2, 0.5f},
      // Over the shortest of the three arrays.
      {"float arrays", floatArray({0, 0, 0}), floatArray({5, 1}), floatArray({10, 10, 0, 0}), 1,
       0.5f},
      {"float arrays, one empty", floatArray({0, 0}), floatArray({}), floatArray({10, 10}), 1, 0},
      {"from of another class", pointValue(0, 0), rectValue(0, 0, 150, 50),
       rectValue(0, 0, 200, 50), 1, 0},
      {"to of another class", rectValue(0, 0, 100, 50), rectValue(0, 0, 150, 50),
       sizeValue(200, 50), 1, 0},
      {"no from", nullptr, rectValue(0, 0, 150, 50), rectValue(0, 0, 200, 50), 1, 0},
  };
  for (const Case& c : cases) {
    const MGLInterpolatable* current = zCast<MGLInterpolatable>(c.current.get());
    // Ends the test at the first case whose current value lacks the interface, because the next
    // line calls through this pointer.
    ASSERT_NE(current, nullptr) << c.name;
    EXPECT_FLOAT_EQ(current->timeOffset(c.from, c.to, kSteady, c.duration), c.expected) << c.name;
  }
}

// Callers fill an array after creating it, so the elements they leave out must read as 0.
TEST(MGLInterpolatableTest, FloatArrayIsCreatedZeroed) {
  ZSmartPtr<ZGLFloatArrayValue> a;
  ZGLFloatArrayValue::create(a, 4);
  ASSERT_EQ(a->count(), 4u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(a->values()[i], 0);
  // Creating into a pointer already in use replaces the array it held; a count of 0 is allowed.
  ZGLFloatArrayValue::create(a, 0);
  EXPECT_EQ(a->count(), 0u);
}

// Uses a different number for each field, so that two swapped fields would show. The margins are
// given in the order left, right, top, bottom.
TEST(MGLInterpolatableTest, PlainValuesKeepTheirPayload) {
  ZSmartPtr<ZGLMarginValue> margin;
  ZGLMarginValue::create(margin, ZGLMargins{1, 2, 3, 4});
  EXPECT_EQ(margin->left(), 1);
  EXPECT_EQ(margin->right(), 2);
  EXPECT_EQ(margin->top(), 3);
  EXPECT_EQ(margin->bottom(), 4);
  ZSmartPtr<ZGLQuaternionValue> rotation;
  ZGLQuaternionValue::create(rotation, ZGLQuaternion{1, 2, 3, 4});
  EXPECT_EQ(rotation->quaternion().z, 3);
  EXPECT_STREQ(margin->className(), "ZGLMarginValue");
  EXPECT_STREQ(rotation->className(), "ZGLQuaternionValue");
}

}  // namespace
