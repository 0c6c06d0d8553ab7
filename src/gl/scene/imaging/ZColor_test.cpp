/*
 * Pins the exact packed values that ZColor's conversions give, including short or overlong hex
 * text and hues outside the circle. The tables hold an input and its expected result, which the
 * rgba helper packs without using ZColor, so a mistake in the class's own packing can't hide.
 * Results that stay in floats are compared with a tolerance, packed ones exactly.
 */
#include "gl/scene/imaging/ZColor.h"

#include <gtest/gtest.h>

#include "foundation/ZString.h"

namespace {

// Expects each argument to be 0 to 255; nothing is masked, so a larger one would spill into the
// next channel.
uint32_t rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  return r | g << 8 | b << 16 | a << 24;
}

TEST(ZColorTest, HexStrings) {
  // "#80FF0000" shows that alpha comes last in the text: it is red 128, green 255 and alpha 0.
  // "#fff" is not expanded as CSS shorthand; its third digit is only the high half of green, so
  // green is 240 and blue 0.
  struct Case {
    const char* text;
    uint32_t value;
  } cases[] = {
      {"#FF8000", rgba(255, 128, 0, 255)}, {"FF8000", rgba(255, 128, 0, 255)},
      {"#80FF0000", rgba(128, 255, 0, 0)}, {"#fff", rgba(255, 240, 0, 255)},
      {"#12zz", rgba(0x12, 0, 0, 255)},     {"", rgba(0, 0, 0, 255)},
      {"#", rgba(0, 0, 0, 255)},            {"#0102030405", rgba(1, 2, 3, 4)},
      {"#90a9Bf", rgba(0x90, 0xA9, 0xBF, 255)},
      {"#AaFf00", rgba(0xAA, 0xFF, 0, 255)},
      // The first character that is no digit ends the number.
      {"#12zz34", rgba(0x12, 0, 0, 255)},
      // Seven digits: the seventh starts the alpha.
      {"#1234567", rgba(0x12, 0x34, 0x56, 0x70)},
  };
  for (const Case& c : cases) {
    ZSmartPtr<ZString> text;
    ZString::stringWithUTF8String(text, c.text);
    ZSmartPtr<ZColor> color;
    ZColor::colorWithHexString(color, text);
    ASSERT_TRUE(color);
    EXPECT_EQ(color->value(), c.value) << c.text;
  }
  ZSmartPtr<ZColor> none;
  // Filled with a colour first, so the check shows that a null text clears the output and does not
  // merely leave it alone.
  ZColor::whiteColor(none);
  ZColor::colorWithHexString(none, nullptr);
  EXPECT_FALSE(none);
}

TEST(ZColorTest, FactoriesAndHexOut) {
  ZSmartPtr<ZColor> c;
  ZColor::colorWithFloats(c, 1, 0.5f, 0, 1);
  EXPECT_EQ(c->value(), rgba(255, 127, 0, 255));
  // Truncation, not rounding: 0.25 * 255 = 63.75 gives 63, and 0.125 * 255 = 31.875 gives 31.
  ZColor::colorWithFloats(c, 0.25f, 0.5f, 0.75f, 0.125f);
  EXPECT_EQ(c->value(), rgba(63, 127, 191, 31));
  ZColor::blackColor(c);
  EXPECT_EQ(c->value(), rgba(0, 0, 0, 255));
  ZColor::clearColor(c);
  EXPECT_EQ(c->value(), 0u);
  ZColor::colorWithRGBA(c, 1, 2, 3, 4);
  EXPECT_EQ(c->value(), rgba(1, 2, 3, 4));
  ZSmartPtr<ZString> hex;
  c->hexString(hex);
  EXPECT_STREQ(hex->UTF8String(), "#01020304");
  ZColor::whiteColor(c);
  ZSmartPtr<ZString> d;
  c->description(d);
  EXPECT_STREQ(d->UTF8String(), "<ZColor: 255 255 255 a:255>");
}

TEST(ZColorTest, FloatComponentsPlainAndPremultiplied) {
  ZSmartPtr<ZColor> c;
  ZColor::colorWithRGBA(c, 255, 51, 102, 153);  // alpha 0.6
  float plain[4], premultiplied[4];
  c->floatComponents(plain);
  c->premultipliedFloatComponents(premultiplied);
  const float expectedPlain[4] = {1.0f, 0.2f, 0.4f, 0.6f};
  // Each colour channel is the plain value times 0.6, such as 0.2 * 0.6 = 0.12, while alpha itself
  // is not multiplied.
  const float expectedPremultiplied[4] = {0.6f, 0.12f, 0.24f, 0.6f};
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(plain[i], expectedPlain[i], 1e-6) << i;
    EXPECT_NEAR(premultiplied[i], expectedPremultiplied[i], 1e-6) << i;
  }
}

TEST(ZColorTest, EqualityAndCopy) {
  ZSmartPtr<ZColor> a, b;
  ZColor::colorWithValue(a, 0x12345678);
  ZColor::colorWithValue(b, 0x12345678);
  EXPECT_TRUE(a->isEqual(b));
  ZSmartPtr<ZColor> other;
  // Differs from a by one in the low byte, so equality has to compare the full value.
  ZColor::colorWithValue(other, 0x12345679);
  EXPECT_FALSE(a->isEqual(other));
  EXPECT_FALSE(a->isEqual(nullptr));
  ZSmartPtr<ZString> s;
  ZString::stringWithUTF8String(s, "x");
  EXPECT_FALSE(a->isEqual(s));
  ZSmartPtr<ZObject> copy;
  a->copy(copy);
  EXPECT_TRUE(a->isEqual(copy));
  // The copy must be a separate object, because setHSV on a shared one would change both.
  EXPECT_NE(copy.get(), static_cast<ZObject*>(a.get()));
}

TEST(ZColorTest, HSVBothWays) {
  // The cases reach each branch of getHSV: greys, where hue is 0, and red, green or blue as the
  // largest channel. (153, 0, 255) is largest in blue, so its hue is 0.6 * 60 + 240 = 276. Fields
  // left out of a row take alpha 1.
  struct Get {
    uint32_t value;
    float h, s, v, a = 1;
  } gets[] = {
      {rgba(255, 0, 0, 255), 0, 1, 1},
      {rgba(0, 0, 0, 255), 0, 0, 0},
      {rgba(255, 255, 255, 51), 0, 0, 1, 0.2f},
      {rgba(0, 0, 255, 255), 240, 1, 1},
      {rgba(128, 128, 128, 255), 0, 0, 128 / 255.0f},
      {rgba(255, 0, 128, 255), 360 - 128 / 255.0f * 60, 1, 1},
      {rgba(0, 255, 0, 255), 120, 1, 1},
      {rgba(0, 255, 51, 255), 132, 1, 1},
      {rgba(153, 0, 255, 255), 276, 1, 1},
  };
  for (const Get& g : gets) {
    ZSmartPtr<ZColor> c;
    ZColor::colorWithValue(c, g.value);
    ZColorHSV hsv;
    c->getHSV(hsv);
    EXPECT_NEAR(hsv.hue, g.h, 1e-3) << std::hex << g.value;
    EXPECT_NEAR(hsv.saturation, g.s, 1e-6);
    EXPECT_NEAR(hsv.value, g.v, 1e-6);
    EXPECT_FLOAT_EQ(hsv.alpha, g.a);
  }
  // Hue is not wrapped into the circle: 360 lies past the last sixth and gives black at full
  // saturation, and -30 gives a negative x of -0.5 that wraps to 129. In the last row value 0.5
  // halves the spread, so x is 0.25 and red 63.
  struct Set {
    ZColorHSV hsv;
    uint32_t value;
  } sets[] = {
      {{120, 1, 1, 1}, rgba(0, 255, 0, 255)},
      {{360, 1, 1, 1}, rgba(0, 0, 0, 255)},
      {{-30, 1, 1, 1}, rgba(129, 255, 0, 255)},  // (X, C, 0) with X = -0.5
      {{0, 0, 0.5f, 0.5f}, rgba(127, 127, 127, 127)},
      // Each sixth of the circle, half way through it.
      {{0, 1, 1, 1}, rgba(255, 0, 0, 255)},
      {{30, 1, 1, 1}, rgba(255, 127, 0, 255)},
      {{90, 1, 1, 1}, rgba(127, 255, 0, 255)},
      {{150, 1, 1, 1}, rgba(0, 255, 127, 255)},
      {{210, 1, 1, 1}, rgba(0, 127, 255, 255)},
      {{270, 1, 1, 1}, rgba(127, 0, 255, 255)},
      {{330, 1, 1, 1}, rgba(255, 0, 127, 255)},
      {{90, 1, 0.5f, 1}, rgba(63, 127, 0, 255)},
  };
  for (const Set& s : sets) {
    ZSmartPtr<ZColor> c;
    // Starts from all zero bits, so the expected alpha can only have come from setHSV.
    ZColor::clearColor(c);
    c->setHSV(s.hsv);
    EXPECT_EQ(c->value(), s.value) << s.hsv.hue;
  }
}

}  // namespace
