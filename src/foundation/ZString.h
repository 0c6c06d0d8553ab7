// Strings: ZString (read-only, abstract), ZMutableString (editable, abstract)
// and ZMutableStringCFString, the one concrete class, which keeps its text as
// UTF-16 units (a string made by a format keeps all-ASCII text as bytes until
// units are asked for). Lengths, indexes and ranges count UTF-16 units. Operations
// that yield a string hand out an owning reference through their first
// argument; null is the failure result. Ranges are clipped to the string.
//
// Threading: a string is not synchronised. Immutable strings may be read from
// any thread; a mutable string belongs to one thread while it changes. The
// conversion buffers of all strings share one process-wide mutex.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <string>

#include "foundation/ZObject.h"
#include "foundation/ZRange.h"
#include "foundation/ZResult.h"

class ZArray;
class ZData;
class ZMutableString;

using ZStringEncoding = int32_t;
enum : ZStringEncoding {
  kZStringEncodingASCII = 1,
  kZStringEncodingUTF8 = 4,
  // UTF-16 with a byte-order mark: decoding honours and removes one (big-endian
  // without it); cString and dataUsingEncoding write one, followed by
  // little-endian units.
  kZStringEncodingUnicode = 10,
  kZStringEncodingWindowsCyrillic = 11,
  kZStringEncodingUTF16BE = static_cast<int32_t>(0x90000100),
  kZStringEncodingUTF16LE = static_cast<int32_t>(0x94000100),
  kZStringEncodingUTF32BE = static_cast<int32_t>(0x98000100),
  kZStringEncodingUTF32LE = static_cast<int32_t>(0x9C000100),
  // Any number not listed above means Mac Roman.
  kZStringEncodingMacRoman = 30,
};

using ZStringCompareOptions = uint32_t;
enum : ZStringCompareOptions {
  kZStringCompareCaseInsensitive = 1,
  kZStringCompareBackwards = 4,
  kZStringCompareAnchored = 8,
  // Runs of digits compare by their value.
  kZStringCompareNumeric = 64,
};

class ZString : public ZObject {
  Z_DECLARE_CLASS(ZString, ZObject)

 public:
  // A constant UTF-8 text with static storage; its bytes are handed out by
  // cString without a copy while the string is unchanged.
  static void stringWithLiteral(ZSmartPtr<ZString>& out, const char* literal);
  static void stringWithUTF8String(ZSmartPtr<ZString>& out, const char* text);
  static void stringWithCString(ZSmartPtr<ZString>& out, const char* text,
                                ZStringEncoding encoding);
  static void stringWithStdString(ZSmartPtr<ZString>& out, const std::string& text,
                                  ZStringEncoding encoding = kZStringEncodingUTF8);
  static void stringWithBytes(ZSmartPtr<ZString>& out, const void* bytes, size_t length,
                              ZStringEncoding encoding);
  // The data's bytes decoded as by stringWithBytes; null for null data.
  static void stringWithData(ZSmartPtr<ZString>& out, const ZData* data,
                             ZStringEncoding encoding);
  // The whole file decoded; null when it cannot be read or decoded.
  static void stringWithContentsOfFile(ZSmartPtr<ZString>& out, const ZString* path,
                                       ZStringEncoding encoding);
  // The units before the first zero unit, in host order.
  static void stringWithCharacters(ZSmartPtr<ZString>& out, const char16_t* units);
  // A file name or path as the file system gave it: UTF-8, where each byte
  // that is not part of valid UTF-8 becomes the unit 0xDC00 + byte, which
  // fileSystemRepresentation turns back into that byte.
  static void stringWithFileSystemRepresentation(ZSmartPtr<ZString>& out, const char* bytes,
                                                 size_t length);
  static void stringWithFormat(ZSmartPtr<ZString>& out, const ZString* format, ...);
  static void stringWithFormatV(ZSmartPtr<ZString>& out, const ZString* format, va_list args);
  static void stringWithCFormat(ZSmartPtr<ZString>& out, const char* format, ...);
  static void stringWithCFormatV(ZSmartPtr<ZString>& out, const char* format, va_list args);

  void description(ZSmartPtr<ZString>& out) const override;

  virtual uint64_t length() const = 0;
  // The unit at index; 0 beyond the end.
  virtual char16_t characterAtIndex(uint64_t index) const = 0;
  // Copies the units of the range (clipped) into buffer.
  virtual void getCharacters(char16_t* buffer, uint64_t location, uint64_t length) const = 0;
  // All units in host order, ended by one zero unit; owned by the string
  // and valid until it changes. Leaves the conversions below alone.
  virtual const char16_t* characters() const = 0;
  // The text in the encoding, zero-terminated and owned by the string, or
  // null when some unit has no representation there. Valid until the string
  // changes, is destroyed, or is asked for a conversion of another kind.
  virtual const char* cString(ZStringEncoding encoding) const = 0;
  // The bytes to hand to the operating system for this path (UTF-8, with the
  // escapes of stringWithFileSystemRepresentation undone), or null for a text
  // holding a zero unit or another lone surrogate. Owned like cString's.
  virtual const char* fileSystemRepresentation() const = 0;
  // Every unit converted without loss, or null. Only kZStringEncodingUnicode
  // carries a byte-order mark.
  virtual void dataUsingEncoding(ZSmartPtr<ZData>& out, ZStringEncoding encoding) const = 0;

  const char* UTF8String() const { return cString(kZStringEncodingUTF8); }
  // The bytes of cString; empty when the text has no form in the encoding.
  std::string stdString(ZStringEncoding encoding = kZStringEncodingUTF8) const;

  virtual void stringByAppendingString(ZSmartPtr<ZString>& out, const ZString* other) const = 0;
  void stringByAppendingFormat(ZSmartPtr<ZString>& out, const ZString* format, ...) const;
  virtual void stringByAppendingFormatV(ZSmartPtr<ZString>& out, const ZString* format,
                                        va_list args) const = 0;
  virtual void substringWithRange(ZSmartPtr<ZString>& out, uint64_t location,
                                  uint64_t length) const = 0;
  // substringWithRange under its other name.
  void substring(ZSmartPtr<ZString>& out, uint64_t location, uint64_t length) const {
    substringWithRange(out, location, length);
  }
  void substringFromIndex(ZSmartPtr<ZString>& out, uint64_t index) const;
  void substringToIndex(ZSmartPtr<ZString>& out, uint64_t index) const;

  // Decimal values; 0 when the text is no number or does not fit.
  int32_t intValue() const;
  int64_t longValue() const;
  int64_t longLongValue() const;
  uint64_t unsignedLongLongValue() const;
  double doubleValue() const;
  // kZResultFail for a text that is no number in the base; getInt also
  // kZResultOverflow for a value outside 32 bits. The value is stored only
  // on success.
  virtual ZResult getInt(int32_t* value, int base) const = 0;
  virtual ZResult getLong(int64_t* value, int base) const = 0;
  virtual ZResult getLongLong(int64_t* value, int base) const = 0;
  virtual ZResult getUnsignedLongLong(uint64_t* value, int base) const = 0;
  // getInt and getLongLong under their other names.
  ZResult parseInt(int32_t* value, int base) const { return getInt(value, base); }
  ZResult parseInt64(int64_t* value, int base) const { return getLongLong(value, base); }
  // The leading decimal number of the text, 0.0 when there is none; an
  // infinity of its sign beyond the double range, a zero below it; always 0.
  virtual ZResult getDouble(double* value) const = 0;

  // Location ZNotFound and length 0 when absent (an empty other is absent).
  ZRange rangeOfString(const ZString* other) const;
  ZRange rangeOfString(const ZString* other, ZStringCompareOptions options) const;
  virtual ZRange rangeOfString(const ZString* other, ZStringCompareOptions options,
                               uint64_t location, uint64_t length) const = 0;
  virtual bool hasPrefix(const ZString* other) const = 0;
  virtual bool hasSuffix(const ZString* other) const = 0;

  // Case mapping in the current locale.
  void lowercaseString(ZSmartPtr<ZString>& out) const;
  void uppercaseString(ZSmartPtr<ZString>& out) const;
  void stringByTrimmingWhitespace(ZSmartPtr<ZString>& out) const;
  // stringByTrimmingWhitespace under its other name.
  void trimmedCopy(ZSmartPtr<ZString>& out) const { stringByTrimmingWhitespace(out); }
  // The pieces between literal occurrences of separator: "a,b," gives a and
  // b, ",a" an empty piece and a; the empty text gives an empty array.
  void componentsSeparatedByString(ZSmartPtr<ZArray>& out, const ZString* separator) const;

  // Escapes, as %XX of the UTF-8 bytes, every character not legal in a URL
  // and ':', '/' and '%'.
  virtual void stringByAddingPercentEscapes(ZSmartPtr<ZString>& out) const = 0;
  // Null when an escape is malformed or the bytes are no UTF-8.
  virtual void stringByRemovingPercentEscapes(ZSmartPtr<ZString>& out) const = 0;

  void stringByReplacingOccurrencesOfString(ZSmartPtr<ZString>& out, const ZString* target,
                                            const ZString* replacement) const;
  // Literal matching; the options are ignored.
  virtual void stringByReplacingOccurrencesOfString(ZSmartPtr<ZString>& out,
                                                    const ZString* target,
                                                    const ZString* replacement,
                                                    ZStringCompareOptions options,
                                                    ZRange range) const = 0;
  virtual void stringByReplacingCharactersInRange(ZSmartPtr<ZString>& out, uint64_t location,
                                                  uint64_t length,
                                                  const ZString* replacement) const = 0;

  // -1, 0 or 1 by code point order (or under the options); a tie in the
  // common length sorts the shorter text first.
  int compare(const ZString* other) const;
  int compare(const ZString* other, ZStringCompareOptions options) const;
  // This string's range against the whole other; options masked with 0x4D.
  virtual int compare(const ZString* other, ZStringCompareOptions options, uint64_t location,
                      uint64_t length) const = 0;
  // strcmp of cString in the encoding with text (an unrepresentable text
  // compares as the empty text).
  int compareCString(const char* text, ZStringEncoding encoding) const;

  // Path operations with '/' as the separator.
  // "/" first for an absolute path, then the names: //a///b// gives /, a, b.
  void pathComponents(ZSmartPtr<ZArray>& out) const;
  void stringByAppendingPathComponent(ZSmartPtr<ZString>& out, const ZString* component) const;
  void stringByDeletingLastPathComponent(ZSmartPtr<ZString>& out) const;
  void stringByDeletingPathExtension(ZSmartPtr<ZString>& out) const;
  void lastPathComponent(ZSmartPtr<ZString>& out) const;
  void pathExtension(ZSmartPtr<ZString>& out) const;
  void stringByStandardizingPath(ZSmartPtr<ZString>& out) const;
  // stringByStandardizingPath under its other name.
  void standardizedPath(ZSmartPtr<ZString>& out) const { stringByStandardizingPath(out); }
  void pathWithSeparator(ZSmartPtr<ZString>& out, const ZString* separator) const;

  // Unicode normalization forms D, C, KD and KC; new mutable strings.
  virtual void decomposedStringWithCanonicalMapping(ZSmartPtr<ZString>& out) const;
  virtual void precomposedStringWithCanonicalMapping(ZSmartPtr<ZString>& out) const;
  virtual void decomposedStringWithCompatibilityMapping(ZSmartPtr<ZString>& out) const;
  virtual void precomposedStringWithCompatibilityMapping(ZSmartPtr<ZString>& out) const;

  static bool equalStrings(const ZString* a, const ZString* b);
  // A null a sorts first (0 when b is null too); a null b sorts last.
  static int compareStrings(const ZString* a, const ZString* b,
                            ZStringCompareOptions options = 0);
};

class ZMutableString : public ZString {
  Z_DECLARE_CLASS(ZMutableString, ZString)

 public:
  static void create(ZSmartPtr<ZMutableString>& out);
  static void createWithCString(ZSmartPtr<ZMutableString>& out, const char* text,
                                ZStringEncoding encoding);
  static void createWithBytes(ZSmartPtr<ZMutableString>& out, const void* bytes, size_t length,
                              ZStringEncoding encoding);
  static void createWithData(ZSmartPtr<ZMutableString>& out, const ZData* data,
                             ZStringEncoding encoding);
  static void stringWithString(ZSmartPtr<ZMutableString>& out, const ZString* other);
  static void stringWithFormat(ZSmartPtr<ZMutableString>& out, const ZString* format, ...);
  static void stringWithFormatV(ZSmartPtr<ZMutableString>& out, const ZString* format,
                                va_list args);

  // Decodes the zero-terminated text; appends nothing when it does not decode.
  virtual void appendCString(const char* text, ZStringEncoding encoding) = 0;
  void appendUTF8String(const char* text) { appendCString(text, kZStringEncodingUTF8); }
  // The formatter (see ZStringFormat.h); the result is the number of
  // conversions performed.
  int64_t appendFormat(const ZString* format, ...);
  int64_t appendCFormat(const char* format, ...);
  virtual int64_t appendFormatV(const ZString* format, va_list args) = 0;
  virtual int64_t appendCFormatV(const char* format, va_list args) = 0;
  // A null other appends nothing.
  virtual void appendString(const ZString* other) = 0;
  // appendString under its other name.
  void append(const ZString* other) { appendString(other); }
  virtual void appendCharacters(const char16_t* units, uint64_t count) = 0;
  // Appends whole UTF-8 sequences up to the first one that does not decode.
  virtual void appendUTF8Bytes(const void* bytes, uint64_t length) = 0;
  virtual void appendCharacter(char16_t unit) = 0;
  virtual void appendCharacterRepeated(char16_t unit, uint64_t count) = 0;
  virtual void appendSubstring(const ZString* other, uint64_t location, uint64_t length) = 0;
  virtual void uppercase() = 0;
  virtual void lowercase() = 0;
  // Removes leading and trailing Unicode white space.
  virtual void trimWhitespace() = 0;
  virtual void replaceCharactersInRange(uint64_t location, uint64_t length,
                                        const ZString* replacement) = 0;
  // Literal matching; the options are ignored. Returns the replacements made.
  virtual uint64_t replaceOccurrencesOfString(const ZString* target, const ZString* replacement,
                                              ZStringCompareOptions options, uint64_t location,
                                              uint64_t length) = 0;
  uint64_t replaceOccurrencesOfString(const ZString* target, const ZString* replacement,
                                      ZStringCompareOptions options);
  void setString(const ZString* other);
  virtual void deleteCharactersInRange(uint64_t location, uint64_t length) = 0;
  void deleteAllCharacters();
  // Inserts before the unit at index (at the end when index is beyond it).
  virtual void insertString(const ZString* other, uint64_t index) = 0;
  void appendPathComponent(const ZString* component);
  void deleteLastPathComponent();

  // Chaining appenders: each returns the holder it was given.
  static ZSmartPtr<ZMutableString>& appendInt(ZSmartPtr<ZMutableString>& holder, int32_t value);
  static ZSmartPtr<ZMutableString>& appendInt64(ZSmartPtr<ZMutableString>& holder,
                                                int64_t value);
  static ZSmartPtr<ZMutableString>& appendULongLong(ZSmartPtr<ZMutableString>& holder,
                                                    uint64_t value);
  // The object's description, or "(null)".
  static ZSmartPtr<ZMutableString>& appendObjectDescription(ZSmartPtr<ZMutableString>& holder,
                                                            const ZObject* object);
};

// The object's mutableCopy cast to ZMutableString, or null.
void mutableCopyAsMutableString(ZSmartPtr<ZMutableString>& out, const ZObject* object);

class ZMutableStringCFString : public ZMutableString {
  Z_DECLARE_CLASS(ZMutableStringCFString, ZMutableString)

 public:
  explicit ZMutableStringCFString(bool isMutable);
  ZMutableStringCFString(bool isMutable, std::u16string units);
  // Formats into a new instance that then takes the given mutability.
  ZMutableStringCFString(bool isMutable, const ZString* format, va_list args);
  ZMutableStringCFString(bool isMutable, const char* format, va_list args);
  ~ZMutableStringCFString() override;

  static void createEmpty(ZSmartPtr<ZString>& out);
  // Decodes bytes in the encoding; appends to a mutable target, replaces the
  // text of a new one. -1 (nothing changed) when they do not decode.
  ZResult setBytes(const void* bytes, size_t length, ZStringEncoding encoding);

  bool isEqual(const ZObject* other) const override;
  uint64_t hash() const override;
  void copy(ZSmartPtr<ZObject>& out) const override;
  void mutableCopy(ZSmartPtr<ZObject>& out) const override;

  uint64_t length() const override { return m_narrow ? m_ascii.size() : m_units.size(); }
  char16_t characterAtIndex(uint64_t index) const override {
    if (m_narrow) return index < m_ascii.size() ? char16_t(uint8_t(m_ascii[index])) : 0;
    return index < m_units.size() ? m_units[index] : 0;
  }
  void getCharacters(char16_t* buffer, uint64_t location, uint64_t length) const override;
  const char16_t* characters() const override;
  const char* cString(ZStringEncoding encoding) const override;
  const char* fileSystemRepresentation() const override;
  void dataUsingEncoding(ZSmartPtr<ZData>& out, ZStringEncoding encoding) const override;

  void stringByAppendingString(ZSmartPtr<ZString>& out, const ZString* other) const override;
  void stringByAppendingFormatV(ZSmartPtr<ZString>& out, const ZString* format,
                                va_list args) const override;
  void substringWithRange(ZSmartPtr<ZString>& out, uint64_t location,
                          uint64_t length) const override;
  ZResult getInt(int32_t* value, int base) const override;
  ZResult getLong(int64_t* value, int base) const override;
  ZResult getLongLong(int64_t* value, int base) const override;
  ZResult getUnsignedLongLong(uint64_t* value, int base) const override;
  ZResult getDouble(double* value) const override;
  using ZString::rangeOfString;
  ZRange rangeOfString(const ZString* other, ZStringCompareOptions options, uint64_t location,
                       uint64_t length) const override;
  bool hasPrefix(const ZString* other) const override;
  bool hasSuffix(const ZString* other) const override;
  void stringByAddingPercentEscapes(ZSmartPtr<ZString>& out) const override;
  void stringByRemovingPercentEscapes(ZSmartPtr<ZString>& out) const override;
  using ZString::stringByReplacingOccurrencesOfString;
  void stringByReplacingOccurrencesOfString(ZSmartPtr<ZString>& out, const ZString* target,
                                            const ZString* replacement,
                                            ZStringCompareOptions options,
                                            ZRange range) const override;
  void stringByReplacingCharactersInRange(ZSmartPtr<ZString>& out, uint64_t location,
                                          uint64_t length,
                                          const ZString* replacement) const override;
  using ZString::compare;
  int compare(const ZString* other, ZStringCompareOptions options, uint64_t location,
              uint64_t length) const override;
  void decomposedStringWithCanonicalMapping(ZSmartPtr<ZString>& out) const override;
  void precomposedStringWithCanonicalMapping(ZSmartPtr<ZString>& out) const override;
  void decomposedStringWithCompatibilityMapping(ZSmartPtr<ZString>& out) const override;
  void precomposedStringWithCompatibilityMapping(ZSmartPtr<ZString>& out) const override;

  void appendCString(const char* text, ZStringEncoding encoding) override;
  int64_t appendFormatV(const ZString* format, va_list args) override;
  int64_t appendCFormatV(const char* format, va_list args) override;
  void appendString(const ZString* other) override;
  void appendCharacters(const char16_t* units, uint64_t count) override;
  void appendUTF8Bytes(const void* bytes, uint64_t length) override;
  void appendCharacter(char16_t unit) override;
  void appendCharacterRepeated(char16_t unit, uint64_t count) override;
  void appendSubstring(const ZString* other, uint64_t location, uint64_t length) override;
  void uppercase() override;
  void lowercase() override;
  void trimWhitespace() override;
  void replaceCharactersInRange(uint64_t location, uint64_t length,
                                const ZString* replacement) override;
  using ZMutableString::replaceOccurrencesOfString;
  uint64_t replaceOccurrencesOfString(const ZString* target, const ZString* replacement,
                                      ZStringCompareOptions options, uint64_t location,
                                      uint64_t length) override;
  void deleteCharactersInRange(uint64_t location, uint64_t length) override;
  void insertString(const ZString* other, uint64_t index) override;

  // Appends the decoded bytes when they are all valid UTF-8; otherwise
  // appends nothing and answers false.
  bool appendValidUTF8(const void* bytes, uint64_t length);

  bool isMutable() const { return m_flags & kMutable; }
  // The characters themselves, valid while the string lives and is unchanged.
  // ASCII kept as bytes is widened on the first call (under the conversion
  // mutex: any thread may be the first reader of an immutable string).
  const std::u16string& units() const;

 private:
  friend class ZString;
  class NewStringSink;
  enum : uint8_t { kMutable = 1, kChanged = 2, kLiteralASCII = 4, kBuilding = 8 };
  // The buffer kind of the file-system representation.
  static constexpr int32_t kFileSystemKind = 0x10001;

  void freeConversion() const;
  // Decodes the valid UTF-8 prefix of the bytes onto the end; answers the
  // bytes it took.
  uint64_t decodeAppend(const uint8_t* bytes, uint64_t length);
  void changed() { m_flags |= kChanged; }
  void normalized(ZSmartPtr<ZString>& out, int form) const;
  // Before a change: the text becomes units for good.
  void makeWide();
  struct ASCIIPiece {
    const char* bytes;
    size_t length;
  };
  // Appends pieces of text found to be ASCII, length bytes in all: a string
  // being made by a format keeps them as bytes while all it holds is ASCII.
  void appendASCII(const ASCIIPiece* pieces, size_t count, size_t length);
  static ZMutableStringCFString* withASCII(bool isMutable, std::string bytes);

  // The text, unless m_narrow.
  std::u16string m_units;
  // The text while m_narrow: ASCII bytes. Set only while the owner builds
  // or changes the string; afterwards kept until the next conversion.
  mutable std::string m_ascii;
  bool m_narrow = false;
  // The units of m_ascii once a reader asked for them: apart from m_units,
  // which readers of the length may touch at the same time.
  mutable std::u16string m_widenedUnits;
  mutable std::atomic<bool> m_widened{false};
  // The constant UTF-8 text this immutable string was made from, if any.
  const char* m_literal = nullptr;
  mutable uint8_t m_flags = 0;
  mutable void* m_conversion = nullptr;
  mutable int32_t m_conversionKind = 0;
};
