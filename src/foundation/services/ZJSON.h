// Reads JSON text into foundation objects (objects as mutable
// dictionaries, arrays as mutable arrays, strings as mutable strings,
// numbers and true/false as ZNumbers, null as the shared ZNull) and writes
// such trees back as compact JSON text.
//
// The reader is lenient where peers have relied on it: any bare token is a
// number, any value may be a key, text after the first value is ignored. It
// refuses nesting deeper than kZJSONMaxDepth and numbers that are not
// finite. The writer writes numbers so that they read back exactly and
// refuses NaN, infinities and trees nested deeper than kZJSONMaxDepth.
//
// Threading: every call works on its own objects; any thread.
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"

class ZString;
class ZMutableString;
class ZNumber;

constexpr int32_t kZJSONMaxDepth = 512;

class ZJSON : public ZObject {
  Z_DECLARE_CLASS(ZJSON, ZObject)

 public:
  // Parses one value and hands it out: 0, or -1 (nothing handed out) for
  // malformed text or a null text.
  static ZResult parse(const ZString* text, ZSmartPtr<ZObject>& out);
  // The parsed object, or null when parse fails.
  static void objectFromString(ZSmartPtr<ZObject>& out, const ZString* text);
  // Writes the tree into a new string handed out whatever the result: 0, or
  // -1 when some object has no JSON form (the string then holds the text
  // written up to that object).
  static ZResult write(const ZObject* object, ZSmartPtr<ZString>& out);

  // The JSON text of a number, or -1 for NaN and infinities.
  static ZResult numberText(const ZNumber* number, ZMutableString* out);

 private:
  explicit ZJSON(const ZString* text);

  ZResult parseValue(ZSmartPtr<ZObject>& out, int32_t depth);
  ZResult parseString(ZSmartPtr<ZObject>& out);
  ZResult parseObject(ZSmartPtr<ZObject>& out, int32_t depth);
  ZResult parseArray(ZSmartPtr<ZObject>& out, int32_t depth);
  ZResult parseToken(ZSmartPtr<ZObject>& out);
  void skipWhitespace();

  static ZResult writeValue(const ZObject* object, ZMutableString* out, int32_t depth);
  static void writeString(const ZString* text, ZMutableString* out);

  ZSmartPtr<ZString> m_text;
  const char16_t* m_units = nullptr;
  uint64_t m_length = 0;
  uint64_t m_position = 0;
};
