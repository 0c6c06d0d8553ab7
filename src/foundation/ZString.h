// Strings: ZString (read-only, abstract), ZMutableString (editable, abstract)
// and ZMutableStringCFString, the one concrete class, which keeps its text as
// UTF-16 units. Lengths, indexes and ranges count UTF-16 units.
//
// Threading: a string is not synchronised. Immutable strings may be read from
// any thread; a mutable string belongs to one thread while it changes. The
// conversion buffers of all strings share one process-wide mutex.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"

using ZStringEncoding = int32_t;
enum : ZStringEncoding {
  kZStringEncodingASCII = 1,
  kZStringEncodingUTF8 = 4,
  kZStringEncodingUnicode = 10,
  kZStringEncodingWindowsCyrillic = 11,
  kZStringEncodingUTF16BE = static_cast<int32_t>(0x90000100),
  kZStringEncodingUTF16LE = static_cast<int32_t>(0x94000100),
  kZStringEncodingUTF32BE = static_cast<int32_t>(0x98000100),
  kZStringEncodingUTF32LE = static_cast<int32_t>(0x9C000100),
  kZStringEncodingMacRoman = 30,
};

class ZString : public ZObject {
  Z_DECLARE_CLASS(ZString, ZObject)

 public:
  static void stringWithUTF8String(ZSmartPtr<ZString>& out, const char* text);
  static void stringWithCString(ZSmartPtr<ZString>& out, const char* text,
                                ZStringEncoding encoding);
  static void stringWithBytes(ZSmartPtr<ZString>& out, const void* bytes, size_t length,
                              ZStringEncoding encoding);

  void description(ZSmartPtr<ZString>& out) const override;

  virtual uint64_t length() const = 0;
  virtual char16_t characterAtIndex(uint64_t index) const = 0;
  // All units in host order, ended by one zero unit; owned by the string.
  virtual const char16_t* characters() const = 0;
  // The text in the encoding, zero-terminated and owned by the string, or
  // null when some unit has no representation there.
  virtual const char* cString(ZStringEncoding encoding) const = 0;

  const char* UTF8String() const { return cString(kZStringEncodingUTF8); }
  std::string stdString(ZStringEncoding encoding = kZStringEncodingUTF8) const;

  static bool equalStrings(const ZString* a, const ZString* b);
};

class ZMutableString : public ZString {
  Z_DECLARE_CLASS(ZMutableString, ZString)

 public:
  static void create(ZSmartPtr<ZMutableString>& out);

  virtual void appendCharacters(const char16_t* units, uint64_t count) = 0;
  virtual void appendString(const ZString* other) = 0;
  void appendCharacter(char16_t unit) { appendCharacters(&unit, 1); }
};

class ZMutableStringCFString : public ZMutableString {
  Z_DECLARE_CLASS(ZMutableStringCFString, ZMutableString)

 public:
  explicit ZMutableStringCFString(bool isMutable);
  ZMutableStringCFString(bool isMutable, std::u16string units);
  ~ZMutableStringCFString() override;

  static void createEmpty(ZSmartPtr<ZString>& out);

  bool isEqual(const ZObject* other) const override;
  uint64_t hash() const override;
  void copy(ZSmartPtr<ZObject>& out) const override;
  void mutableCopy(ZSmartPtr<ZObject>& out) const override;

  uint64_t length() const override { return m_units.size(); }
  char16_t characterAtIndex(uint64_t index) const override { return m_units[index]; }
  const char16_t* characters() const override;
  const char* cString(ZStringEncoding encoding) const override;

  void appendCharacters(const char16_t* units, uint64_t count) override;
  void appendString(const ZString* other) override;

  bool isMutable() const { return m_flags & kMutable; }

 private:
  enum : uint8_t { kMutable = 1, kChanged = 2 };

  void freeConversion() const;

  std::u16string m_units;
  mutable uint8_t m_flags = 0;
  mutable void* m_conversion = nullptr;
  mutable int32_t m_conversionKind = 0;
};
