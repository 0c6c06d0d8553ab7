// The colour object of the system: one straight-alpha RGBA value with red in
// the low byte. Treated as immutable except by setHSV.
//
// Threading: no lock; shared freely as long as nobody calls setHSV on a
// shared colour.
#pragma once
#include <cstdint>

#include "foundation/ZObject.h"

class ZString;

struct ZColorHSV {
  float hue = 0;         // degrees, 0 <= h < 360
  float saturation = 0;  // 0-1
  float value = 0;       // 0-1
  float alpha = 0;       // 0-1
};

class ZColor : public ZObject {
  Z_DECLARE_CLASS(ZColor, ZObject)

 public:
  static void colorWithValue(ZSmartPtr<ZColor>& out, uint32_t value);
  static void colorWithRGBA(ZSmartPtr<ZColor>& out, uint8_t r, uint8_t g, uint8_t b, uint8_t a);
  // Each channel trunc(x * 255) modulo 256.
  static void colorWithFloats(ZSmartPtr<ZColor>& out, float r, float g, float b, float a);
  static void colorWithComponents(ZSmartPtr<ZColor>& out, float r, float g, float b, float a) {
    colorWithFloats(out, r, g, b, a);
  }
  // "#RRGGBB[AA]" read digit by digit until the first non-hex character;
  // null for a null string.
  static void colorWithHexString(ZSmartPtr<ZColor>& out, const ZString* text);
  static void blackColor(ZSmartPtr<ZColor>& out);
  static void whiteColor(ZSmartPtr<ZColor>& out);
  static void clearColor(ZSmartPtr<ZColor>& out);
  // The value a hex text gives (see colorWithHexString).
  static uint32_t valueFromHexString(const char* text);

  uint32_t value() const { return m_value; }
  uint8_t red() const { return m_value & 0xFF; }
  uint8_t green() const { return (m_value >> 8) & 0xFF; }
  uint8_t blue() const { return (m_value >> 16) & 0xFF; }
  uint8_t alpha() const { return m_value >> 24; }

  void floatComponents(float out[4]) const;
  void premultipliedFloatComponents(float out[4]) const;
  void premultipliedComponents(float out[4]) const { premultipliedFloatComponents(out); }
  void getHSV(ZColorHSV& out) const;
  void setHSV(const ZColorHSV& hsv);
  void hexString(ZSmartPtr<ZString>& out) const;

  bool isEqual(const ZObject* other) const override;
  uint64_t hash() const override { return m_value; }
  void description(ZSmartPtr<ZString>& out) const override;
  void copy(ZSmartPtr<ZObject>& out) const override;

 private:
  explicit ZColor(uint32_t value) : m_value(value) {}
  uint32_t m_value;
};
