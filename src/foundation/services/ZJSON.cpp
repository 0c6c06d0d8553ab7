/*
 * Turns JSON text into a tree of foundation objects, and such a tree back into text. Reading is a
 * recursive descent over 16-bit units: parseValue looks at the next character and picks a routine,
 * the container routines call it again for their elements, and all of them share one cursor,
 * m_position, which only moves forward. Writing is a similar recursion whose only state is the
 * output string and a depth. In both directions a failure is passed straight up through the
 * recursion.
 */
#include "foundation/services/ZJSON.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "foundation/ZArray.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZLog.h"
#include "foundation/ZNull.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"

Z_CLASS_NAME_DEF(ZJSON);

namespace {

int hexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// The set is wider than numbers need: it also lets through true, null and words such as Zz. Any
// other character, such as a comma or bracket, ends the token.
bool isTokenCharacter(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
         c == u'+' || c == u'-' || c == u'.';
}

}  // namespace

// The text must not be null; parse checks that first. m_units is a bare pointer into the string,
// so m_text holds the string while the parser lives.
ZJSON::ZJSON(const ZString* text) : m_text(const_cast<ZString*>(text)) {
  m_units = text->characters();
  m_length = text->length();
}

ZResult ZJSON::parse(const ZString* text, ZSmartPtr<ZObject>& out) {
  if (!text) return kZResultFail;
  ZSmartPtr<ZJSON> parser(new ZJSON(text));
  ZSmartPtr<ZObject> value;
  ZResult r = parser->parseValue(value, 0);
  if (r.failed()) {
    // The cursor stays where the parse gave up, so the position is approximate: for "[1 2]" the 2
    // at index 3 has already been stepped over, and 4 is logged.
    zLog("ZJSON", nullptr, 3, "malformed JSON near character %llu",
         static_cast<unsigned long long>(parser->m_position));
    return kZResultFail;
  }
  out = value;
  return kZResultOK;
}

void ZJSON::objectFromString(ZSmartPtr<ZObject>& out, const ZString* text) {
  out = nullptr;
  ignoreResult(parse(text, out), "the caller sees a failure as the empty object");
}

void ZJSON::skipWhitespace() {
  while (m_position < m_length) {
    const char16_t c = m_units[m_position];
    if (c != u'\t' && c != u'\n' && c != u'\r' && c != u' ') break;
    ++m_position;
  }
}

// depth is the number of containers already open around this value. Only white space is consumed
// here: the chosen routine steps over its own opening quote, brace or bracket.
ZResult ZJSON::parseValue(ZSmartPtr<ZObject>& out, int32_t depth) {
  skipWhitespace();
  if (m_position >= m_length) return kZResultFail;
  switch (m_units[m_position]) {
    case u'"':
      return parseString(out);
    case u'{':
      return parseObject(out, depth + 1);
    case u'[':
      return parseArray(out, depth + 1);
    default:
      return parseToken(out);
  }
}

ZResult ZJSON::parseString(ZSmartPtr<ZObject>& out) {
  ++m_position;
  ZSmartPtr<ZMutableString> s;
  ZMutableString::create(s);
  // Plain characters are not copied one at a time: runStart marks where the pending run began, and
  // the run is appended in one piece when a quote or a backslash ends it.
  uint64_t runStart = m_position;
  while (m_position < m_length) {
    const char16_t c = m_units[m_position];
    if (c == u'"') {
      s->appendCharacters(m_units + runStart, m_position - runStart);
      ++m_position;
      out = s.get();
      return kZResultOK;
    }
    if (c != u'\\') {
      ++m_position;
      continue;
    }
    s->appendCharacters(m_units + runStart, m_position - runStart);
    if (++m_position >= m_length) return kZResultFail;
    char16_t e = m_units[m_position++];
    switch (e) {
      case u'n': e = u'\n'; break;
      case u'r': e = u'\r'; break;
      case u't': e = u'\t'; break;
      case u'b': e = u'\b'; break;
      case u'f': e = u'\f'; break;
      case u'u': {
        if (m_length - m_position < 4) return kZResultFail;
        uint32_t unit = 0;
        for (int i = 0; i < 4; ++i) {
          const int h = hexValue(m_units[m_position + i]);
          if (h < 0) return kZResultFail;
          // Each digit moves the earlier ones up four bits: 00e9 goes 0, 0, 0xe, 0xe9. A surrogate
          // pair needs no joining, since its two escapes append two adjacent units.
          unit = unit << 4 | static_cast<uint32_t>(h);
        }
        m_position += 4;
        e = static_cast<char16_t>(unit);
        break;
      }
      // Quote, backslash and slash stand for themselves, and so does any character without a
      // meaning of its own: \q gives q.
      default:
        break;
    }
    s->appendCharacter(e);
    runStart = m_position;
  }
  return kZResultFail;
}

ZResult ZJSON::parseObject(ZSmartPtr<ZObject>& out, int32_t depth) {
  // The outermost container arrives with depth 1, so 512 levels pass and the 513th fails. Checking
  // before the descent bounds the recursion whatever the text holds.
  if (depth > kZJSONMaxDepth) return kZResultFail;
  ++m_position;
  ZSmartPtr<ZMutableDictionary> dict;
  ZMutableDictionary::dictionary(dict);
  skipWhitespace();
  // The empty object is settled before the loop, which demands a key on every pass. That is also
  // what refuses {"a":1,}: after the comma parseValue meets the brace, and parseToken finds no
  // token character.
  if (m_position < m_length && m_units[m_position] == u'}') {
    ++m_position;
    out = dict.get();
    return kZResultOK;
  }
  for (;;) {
    ZSmartPtr<ZObject> key, value;
    if (parseValue(key, depth).failed()) return kZResultFail;
    skipWhitespace();
    if (m_position >= m_length || m_units[m_position] != u':') return kZResultFail;
    ++m_position;
    if (parseValue(value, depth).failed()) return kZResultFail;
    // With a repeated key the last value stays: {"a":1,"a":[]} ends with one entry, the array.
    dict->setObjectForKey(value, key);
    skipWhitespace();
    if (m_position >= m_length) return kZResultFail;
    const char16_t c = m_units[m_position++];
    if (c == u'}') break;
    if (c != u',') return kZResultFail;
  }
  out = dict.get();
  return kZResultOK;
}

ZResult ZJSON::parseArray(ZSmartPtr<ZObject>& out, int32_t depth) {
  if (depth > kZJSONMaxDepth) return kZResultFail;
  ++m_position;
  ZSmartPtr<ZMutableArray> array;
  ZMutableArray::create(array);
  skipWhitespace();
  if (m_position < m_length && m_units[m_position] == u']') {
    ++m_position;
    out = array.get();
    return kZResultOK;
  }
  for (;;) {
    ZSmartPtr<ZObject> value;
    if (parseValue(value, depth).failed()) return kZResultFail;
    array->addObject(value);
    skipWhitespace();
    if (m_position >= m_length) return kZResultFail;
    const char16_t c = m_units[m_position++];
    if (c == u']') break;
    if (c != u',') return kZResultFail;
  }
  out = array.get();
  return kZResultOK;
}

ZResult ZJSON::parseToken(ZSmartPtr<ZObject>& out) {
  const uint64_t start = m_position;
  while (m_position < m_length && isTokenCharacter(m_units[m_position])) ++m_position;
  const uint64_t n = m_position - start;
  if (n == 0) return kZResultFail;
  auto is = [&](const char* word) {
    const size_t len = std::strlen(word);
    if (len != n) return false;
    for (size_t i = 0; i < len; ++i)
      if (m_units[start + i] != static_cast<char16_t>(word[i])) return false;
    return true;
  };
  if (is("true") || is("false")) {
    ZSmartPtr<ZNumber> b;
    ZNumber::numberWithBool(b, is("true"));
    out = b.get();
    return kZResultOK;
  }
  if (is("null")) {
    ZSmartPtr<ZNull> null;
    ZNull::null(null);
    out = null.get();
    return kZResultOK;
  }
  // The narrowest kind that holds the value wins, so the order of attempts matters: 7 becomes an
  // int, 4294967296 overflows that and becomes a long long, 1.5 fails all three integer forms and
  // becomes a double.
  ZSmartPtr<ZString> token;
  m_text->substringWithRange(token, start, n);
  ZSmartPtr<ZNumber> number;
  int32_t i32;
  int64_t i64;
  uint64_t u64;
  double d;
  if (token->getInt(&i32, 10).succeeded()) {
    ZNumber::numberWithInt(number, i32);
  } else if (token->getLongLong(&i64, 10).succeeded()) {
    number = new ZNumber(i64);
  } else if (token->getUnsignedLongLong(&u64, 10).succeeded()) {
    // Beyond the long long range, which the writer writes for unsigned
    // numbers: a double would lose their last digits.
    ZNumber::numberWithUnsignedLongLong(number, u64);
  } else {
    // A token that is no number at all, such as True, reads as 0 instead of failing.
    if (token->getDouble(&d).failed()) d = 0.0;
    // "nan", "inf" and overflowing exponents are no JSON numbers.
    if (!std::isfinite(d)) return kZResultFail;
    ZNumber::numberWithDouble(number, d);
  }
  out = number.get();
  return kZResultOK;
}

ZResult ZJSON::numberText(const ZNumber* number, ZMutableString* out) {
  char buf[64];
  switch (number->kind()) {
    case ZNumber::kBool:
      out->appendUTF8String(number->boolValue() ? "true" : "false");
      return kZResultOK;
    case ZNumber::kInt:
    case ZNumber::kLongLong: {
      auto r = std::to_chars(buf, buf + sizeof buf, number->longLongValue());
      out->appendUTF8Bytes(buf, static_cast<uint64_t>(r.ptr - buf));
      return kZResultOK;
    }
    case ZNumber::kUnsignedInt:
    case ZNumber::kUnsignedLongLong: {
      auto r = std::to_chars(buf, buf + sizeof buf, number->unsignedLongLongValue());
      out->appendUTF8Bytes(buf, static_cast<uint64_t>(r.ptr - buf));
      return kZResultOK;
    }
    case ZNumber::kFloat:
    case ZNumber::kDouble: {
      const double d = number->doubleValue();
      if (!std::isfinite(d)) {
        zLog("ZJSON", number, 3, "no JSON form for the number %f", d);
        return kZResultFail;
      }
      // A fraction keeps it a floating number.
      uint64_t len = number->realText(buf, sizeof buf - 2);
      if (len == 0) return kZResultFail;
      // Digits alone would read back as an integer kind, so 100 would become 100.0, while 1e-07
      // has its e and stays. realText was offered two bytes less than buf holds, which leaves room
      // for the suffix.
      if (!std::memchr(buf, '.', len) && !std::memchr(buf, 'e', len)) {
        buf[len++] = '.';
        buf[len++] = '0';
      }
      out->appendUTF8Bytes(buf, len);
      return kZResultOK;
    }
    default:
      return kZResultFail;
  }
}

void ZJSON::writeString(const ZString* text, ZMutableString* out) {
  static const char kHex[] = "0123456789ABCDEF";
  const char16_t* u = text->characters();
  const uint64_t n = text->length();
  out->appendCharacter(u'"');
  uint64_t runStart = 0;
  for (uint64_t i = 0; i < n; ++i) {
    const char16_t c = u[i];
    if (c >= 32 && c <= 127 && c != u'"' && c != u'\\') continue;
    out->appendCharacters(u + runStart, i - runStart);
    runStart = i + 1;
    switch (c) {
      case u'\t': out->appendUTF8String("\\t"); break;
      case u'\n': out->appendUTF8String("\\n"); break;
      case u'\r': out->appendUTF8String("\\r"); break;
      case u'"': out->appendUTF8String("\\\""); break;
      case u'\\': out->appendUTF8String("\\\\"); break;
      default: {
        // Four hex digits from the top down: the euro sign, 0x20AC, gives 2, 0, A, C. A character
        // beyond 16 bits takes two units and so two escapes, which parseString puts side by side
        // again.
        const char esc[] = {'\\', 'u', kHex[c >> 12], kHex[(c >> 8) & 15], kHex[(c >> 4) & 15],
                            kHex[c & 15]};
        out->appendUTF8Bytes(esc, sizeof esc);
      }
    }
  }
  out->appendCharacters(u + runStart, n - runStart);
  out->appendCharacter(u'"');
}

// Scalars are written before the depth check, so a number inside the deepest allowed container
// still gets out. depth starts at 0 here but at 1 for the reader's outermost container, hence the
// >= here against the > there.
ZResult ZJSON::writeValue(const ZObject* object, ZMutableString* out, int32_t depth) {
  if (!object || zCast<ZNull>(object)) {
    out->appendUTF8String("null");
    return kZResultOK;
  }
  if (const ZString* s = zCast<ZString>(object)) {
    writeString(s, out);
    return kZResultOK;
  }
  if (const ZNumber* n = zCast<ZNumber>(object)) return numberText(n, out);
  // A container inside itself would otherwise recurse without end.
  if (depth >= kZJSONMaxDepth) {
    zLog("ZJSON", object, 3, "nested deeper than %d", kZJSONMaxDepth);
    return kZResultFail;
  }
  if (const ZArray* a = zCast<ZArray>(object)) {
    out->appendCharacter(u'[');
    const uint64_t count = a->count();
    for (uint64_t i = 0; i < count; ++i) {
      if (i) out->appendCharacter(u',');
      ZResult r = writeValue(a->objectAtIndexUnretained(i), out, depth + 1);
      if (r.failed()) return r;
    }
    out->appendCharacter(u']');
    return kZResultOK;
  }
  if (const ZDictionary* d = zCast<ZDictionary>(object)) {
    out->appendCharacter(u'{');
    ZDictionaryIterator it(d, true);
    ZSmartPtr<ZObject> key, value;
    bool first = true;
    while (it.nextKeyAndValue(key, value)) {
      if (!first) out->appendCharacter(u',');
      first = false;
      // Keys go through writeValue too, so a number key comes out bare, as in {1:2}, which the
      // reader accepts.
      ZResult r = writeValue(key, out, depth + 1);
      if (r.failed()) return r;
      out->appendCharacter(u':');
      r = writeValue(value, out, depth + 1);
      if (r.failed()) return r;
    }
    out->appendCharacter(u'}');
    return kZResultOK;
  }
  ZSmartPtr<ZString> description;
  object->description(description);
  zLog("ZJSON", object, 3, "don't know how to jsonize %s",
       description && description->UTF8String() ? description->UTF8String() : "?");
  return kZResultFail;
}

ZResult ZJSON::write(const ZObject* object, ZSmartPtr<ZString>& out) {
  ZSmartPtr<ZMutableString> text;
  ZMutableString::create(text);
  ZResult r = writeValue(object, text, 0);
  out = text.get();
  return r;
}
