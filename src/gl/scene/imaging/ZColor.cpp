/*
 * Converts colours between one packed 32-bit value and bytes, floats, hex text and HSV. Factories
 * build that value and hand out a new object on each call, so changing one colour with setHSV does
 * not affect another. Floats turn into bytes by truncation in channelFromFloat, while the way back
 * divides by 255.
 */
#include "gl/scene/imaging/ZColor.h"

#include <cmath>

#include "foundation/ZString.h"

Z_CLASS_NAME_DEF(ZColor);

namespace {
// Goes through int64_t because converting a negative float straight to an unsigned type is
// undefined. Values outside 0 to 1 wrap instead of clamping: -0.5 gives -127, which masks to 129.
uint32_t channelFromFloat(float x) {
  return static_cast<uint32_t>(static_cast<int64_t>(x * 255.0f)) & 0xFF;
}
}  // namespace

void ZColor::colorWithValue(ZSmartPtr<ZColor>& out, uint32_t value) { out = new ZColor(value); }

void ZColor::colorWithRGBA(ZSmartPtr<ZColor>& out, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  // The casts to uint32_t come before the shifts, since a uint8_t would be promoted to int and a
  // high alpha shifted by 24 would reach the sign bit.
  out = new ZColor((r + g * 256u) | uint32_t{b} << 16 | uint32_t{a} << 24);
}

void ZColor::colorWithFloats(ZSmartPtr<ZColor>& out, float r, float g, float b, float a) {
  out = new ZColor(channelFromFloat(r) | channelFromFloat(g) << 8 | channelFromFloat(b) << 16 |
                   channelFromFloat(a) << 24);
}

uint32_t ZColor::valueFromHexString(const char* text) {
  if (*text == '#') ++text;
  uint32_t value = 0;
  int n = 0;
  for (; *text; ++text, ++n) {
    const char c = *text;
    uint32_t digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      break;
    // Digit n goes to byte n / 2, high half first, so "#fff" gives red 0xFF, green 0xF0 and blue
    // 0. Digits past the eighth still count in n but are not stored.
    if (n < 8) value |= digit << (4 - 4 * (n % 2) + 8 * (n / 2));
  }
  // With six digits or fewer the text held no alpha, so the colour is made opaque.
  if (n <= 6) value |= 0xFF000000u;
  return value;
}

void ZColor::colorWithHexString(ZSmartPtr<ZColor>& out, const ZString* text) {
  if (text == nullptr) {
    out = nullptr;
    return;
  }
  out = new ZColor(valueFromHexString(text->UTF8String()));
}

void ZColor::blackColor(ZSmartPtr<ZColor>& out) { out = new ZColor(0xFF000000u); }
void ZColor::whiteColor(ZSmartPtr<ZColor>& out) { out = new ZColor(0xFFFFFFFFu); }
void ZColor::clearColor(ZSmartPtr<ZColor>& out) { out = new ZColor(0); }

void ZColor::floatComponents(float out[4]) const {
  out[0] = red() / 255.0f;
  out[1] = green() / 255.0f;
  out[2] = blue() / 255.0f;
  out[3] = alpha() / 255.0f;
}

void ZColor::premultipliedFloatComponents(float out[4]) const {
  // 65025 is 255 * 255, so one division undoes both scales: 51 at alpha 153 gives 7803 / 65025 =
  // 0.12.
  out[0] = red() * alpha() / 65025.0f;
  out[1] = green() * alpha() / 65025.0f;
  out[2] = blue() * alpha() / 65025.0f;
  out[3] = alpha() / 255.0f;
}

void ZColor::getHSV(ZColorHSV& out) const {
  const float r = red() / 255.0f, g = green() / 255.0f, b = blue() / 255.0f;
  const float max = std::fmax(r, std::fmax(g, b));
  const float min = std::fmin(r, std::fmin(g, b));
  out.alpha = alpha() / 255.0f;
  out.value = max;
  out.saturation = max == 0 ? 0.0f : 1.0f - min / max;
  // Greys have no hue, and max - min would be a zero divisor below.
  if (max == min) {
    out.hue = 0;
  } else if (r == max) {
    out.hue = (g - b) * 60.0f / (max - min);
    // Keeps the hue from going negative when blue exceeds green: (255, 0, 128) gives about -30.1,
    // then 329.9.
    if (g < b) out.hue += 360.0f;
  } else if (g == max) {
    out.hue = (b - r) * 60.0f / (max - min) + 120.0f;
  } else {
    out.hue = (r - g) * 60.0f / (max - min) + 240.0f;
  }
}

void ZColor::setHSV(const ZColorHSV& hsv) {
  const float h = hsv.hue / 60.0f;
  const double xPrime = std::fmod(static_cast<double>(h), 2.0);
  // c is the spread between the strongest and weakest channel, m the amount added to all three,
  // and x the middle channel, which rises and falls within each 120 degrees. For hue 90 at full
  // saturation and value, h is 1.5 and x is 0.5, giving (127, 255, 0).
  const float c = hsv.saturation * hsv.value;
  const float m = hsv.value - c;
  const float x = c * static_cast<float>(1.0 - std::fabs(xPrime - 1.0));
  float r, g, b;
  if (h < 0) {
    r = x, g = c, b = 0;
  } else if (h < 1) {
    r = c, g = x, b = 0;
  } else if (h < 2) {
    r = x, g = c, b = 0;
  } else if (h < 3) {
    r = 0, g = c, b = x;
  } else if (h < 4) {
    r = 0, g = x, b = c;
  } else if (h < 5) {
    r = x, g = 0, b = c;
  } else if (h < 6) {
    r = c, g = 0, b = x;
  } else {
    r = g = b = 0;
  }
  m_value = channelFromFloat(r + m) | channelFromFloat(g + m) << 8 | channelFromFloat(b + m) << 16 |
            static_cast<uint32_t>(static_cast<int64_t>(hsv.alpha * 255.0f)) << 24;
}

void ZColor::hexString(ZSmartPtr<ZString>& out) const {
  ZString::stringWithCFormat(out, "#%02x%02x%02x%02x", red(), green(), blue(), alpha());
}

bool ZColor::isEqual(const ZObject* other) const {
  const ZColor* color = zCast<ZColor>(other);
  return color != nullptr && color->m_value == m_value;
}

void ZColor::description(ZSmartPtr<ZString>& out) const {
  ZString::stringWithCFormat(out, "<ZColor: %d %d %d a:%d>", red(), green(), blue(), alpha());
}

void ZColor::copy(ZSmartPtr<ZObject>& out) const { out = new ZColor(m_value); }
