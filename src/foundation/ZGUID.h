// ZGUID: an immutable 128-bit identifier, laid out as a GUID record (a
// little-endian 32-bit word, two little-endian 16-bit words, eight bytes) and
// written as 8-4-4-4-12 upper-case hexadecimal digits. Random GUIDs come
// from the kernel's cryptographically secure generator.
//
// Threading: immutable, may be shared between threads.
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"

class ZData;
class ZString;

class ZGUID : public ZObject {
  Z_DECLARE_CLASS(ZGUID, ZObject)

 public:
  // All zero.
  ZGUID();
  // All zero except bytes 12 to 15, which hold n most significant byte
  // first, so the text ends with n in eight hex digits.
  explicit ZGUID(uint32_t n);
  // Bytes 0 to 7 are w1, 8 to 15 are w2, each little-endian.
  ZGUID(uint64_t w1, uint64_t w2);
  explicit ZGUID(const uint8_t bytes[16]);

  static void createRandom(ZSmartPtr<ZGUID>& out);
  static void guidWithNumber(ZSmartPtr<ZGUID>& out, uint32_t n);
  static void guidWithWords(ZSmartPtr<ZGUID>& out, uint64_t w1, uint64_t w2);
  // The text form, white space around it allowed, either case, anything
  // after the last group ignored; null when it does not parse.
  static void guidWithString(ZSmartPtr<ZGUID>& out, const ZString* text);

  // XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX
  void stringValue(ZSmartPtr<ZString>& out) const;
  // The sixteen bytes in memory order.
  void data(ZSmartPtr<ZData>& out) const;
  const uint8_t* bytes() const { return m_bytes; }

  bool isEqual(const ZObject* other) const override;
  uint64_t hash() const override;
  // The text form in braces.
  void description(ZSmartPtr<ZString>& out) const override;
  void copy(ZSmartPtr<ZObject>& out) const override;

 private:
  uint8_t m_bytes[16];
};
