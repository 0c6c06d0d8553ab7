// ZNumber: an immutable boxed number of one of seven kinds, stored in
// collections and read by the property-list, JSON and binary writers, which
// branch on the kind number. The booleans and the ints 0 to 9 are shared
// objects, created once and handed out with a new reference each time.
//
// Threading: immutable, may be shared between threads; the shared-number
// cache changes only under its own mutex.
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"

class ZNumber : public ZObject {
  Z_DECLARE_CLASS(ZNumber, ZObject)

 public:
  // The kind numbers are part of the writers' formats.
  enum Kind : int32_t {
    kBool = 0,
    kInt = 1,
    kLongLong = 2,
    kFloat = 3,
    kDouble = 4,
    kUnsignedInt = 5,
    kUnsignedLongLong = 6,
  };

  // In-place numbers, never shared, with the factories' kind rules.
  explicit ZNumber(bool value);
  explicit ZNumber(int32_t value);
  explicit ZNumber(uint32_t value);
  explicit ZNumber(int64_t value);
  explicit ZNumber(uint64_t value);
  explicit ZNumber(float value);
  explicit ZNumber(double value);

  static void numberWithBool(ZSmartPtr<ZNumber>& out, bool value);
  static void trueNumber(ZSmartPtr<ZNumber>& out);
  static void falseNumber(ZSmartPtr<ZNumber>& out);
  static void numberWithInt(ZSmartPtr<ZNumber>& out, int32_t value);
  static void numberWithUnsignedChar(ZSmartPtr<ZNumber>& out, uint8_t value);
  // Kind int up to 2147483647, else unsigned int.
  static void numberWithUnsignedInt(ZSmartPtr<ZNumber>& out, uint32_t value);
  // Kind int when the value fits in 32 signed bits, else long long.
  static void numberWithLongLong(ZSmartPtr<ZNumber>& out, int64_t value);
  static void numberWithInteger(ZSmartPtr<ZNumber>& out, int64_t value) {
    numberWithLongLong(out, value);
  }
  // Kind int up to 2147483647, unsigned int up to 4294967294, else unsigned
  // long long.
  static void numberWithUnsignedLongLong(ZSmartPtr<ZNumber>& out, uint64_t value);
  static void numberWithFloat(ZSmartPtr<ZNumber>& out, float value);
  static void numberWithDouble(ZSmartPtr<ZNumber>& out, double value);

  // Creates the shared numbers when they do not exist yet.
  static void initSharedNumbers();
  // Drops the cache's references; a later request creates them again.
  static void releaseSharedNumbers();

  int32_t kind() const { return m_kind; }
  bool isInteger() const;
  bool isFloatingPoint() const { return m_kind == kFloat || m_kind == kDouble; }
  bool isInt() const { return m_kind == kInt; }
  // Kind int with a value of at least 0, or kind unsigned int.
  bool fitsUnsignedInt() const;

  // Conversions of the held value; truncation is toward zero. Floating
  // values outside an integer target's range saturate (NaN gives 0).
  bool boolValue() const;
  int32_t intValue() const;
  uint32_t unsignedIntValue() const;
  int64_t longLongValue() const;
  int64_t longValue() const { return longLongValue(); }
  uint64_t unsignedLongLongValue() const;
  float floatValue() const;
  double doubleValue() const;

  // -1, 0 or 1: as doubles when either is floating, else as signed 64 bits.
  int32_t compare(const ZNumber* other) const;

  bool isEqual(const ZObject* other) const override;
  uint64_t hash() const override;
  void description(ZSmartPtr<ZString>& out) const override;
  // A floating number's text for documents: "%f" (six decimals) when that
  // reads back as the same value, else the shortest text that does, so no
  // value is lost. Writes at most size - 1 characters and a zero; answers
  // their count (0 for a number that is not floating).
  size_t realText(char* buffer, size_t size) const;
  void copy(ZSmartPtr<ZObject>& out) const override;
  void mutableCopy(ZSmartPtr<ZObject>& out) const override { copy(out); }

 private:
  ZNumber() = default;

  union {
    bool m_bool;
    int32_t m_int;
    int64_t m_longLong;
    float m_float;
    double m_double;
    uint32_t m_unsignedInt;
    uint64_t m_unsignedLongLong = 0;
  };
  int32_t m_kind = kInt;
};
