// codec_tool modes over the strings, the text adaptors, numbers, values and
// the log options (see strings_crosscheck.py). An input is a list of fields,
// each a 4-byte big-endian length and its bytes: the operation's name, then
// its arguments. Texts travel as UTF-16 big-endian units so that lone
// surrogates and zero units pass unchanged; numbers as decimal ASCII. The
// answer is a list of fields in the same framing.
//
//   codec_tool strings        one operation per input (the operations are
//                             listed in stringsConvert below)
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "foundation/MTextOutput.h"
#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZDataInputStream.h"
#include "foundation/ZGeometry.h"
#include "foundation/ZLogger.h"
#include "foundation/ZLoggerOutput.h"
#include "foundation/ZLoggerOutputStream.h"
#include "foundation/ZNumber.h"
#include "foundation/ZStreamToString.h"
#include "foundation/ZString.h"
#include "foundation/ZStringTextInput.h"
#include "foundation/ZTextToStream.h"
#include "foundation/ZTextToString.h"
#include "foundation/ZValue.h"
#include "foundation/services/ZCommandLine.h"

#include "ToolBytes.h"

namespace {

using crosscheck::putBigEndian;

// pos repeats the reader's progress to know when the input is used up: a length of 2 with its two
// bytes moves it from 0 to 6. A field that runs past the end has already been pushed when the loop
// stops, so the caller must look at ok before using the list.
std::vector<std::string> fieldsOf(const std::string& in, bool* ok) {
  std::vector<std::string> out;
  crosscheck::FieldReader r(in);
  size_t pos = 0;
  while (pos < in.size()) {
    const uint64_t n = r.be(4);
    out.push_back(r.take(n));
    if (!r.ok()) break;
    pos += 4 + n;
  }
  *ok = r.ok();
  return out;
}

// Uses the default width of putBigEndian, which has to agree with the four bytes that fieldsOf
// reads for a length.
void put(std::string& out, const std::string& field) {
  putBigEndian(out, field.size());
  out += field;
}

void putNumber(std::string& out, long long v) { put(out, std::to_string(v)); }
// Kept apart from putNumber so that values above the signed range print unchanged: the largest
// 64-bit value gives 18446744073709551615, not -1.
void putUnsigned(std::string& out, unsigned long long v) { put(out, std::to_string(v)); }

// Joins byte pairs, high byte first, and drops an odd last byte: 00 41 d8 00 gives 0x0041 and the
// lone surrogate 0xd800. The casts to uint8_t keep bytes from 0x80 up from being sign-extended
// into the other half.
std::u16string unitsOf(const std::string& be) {
  std::u16string u;
  for (size_t i = 0; i + 1 < be.size(); i += 2)
    u.push_back(static_cast<char16_t>(static_cast<uint8_t>(be[i]) << 8 |
                                      static_cast<uint8_t>(be[i + 1])));
  return u;
}

// The inverse of unitsOf, two bytes a unit. Units are copied without checking surrogate pairs, so
// malformed text can still be compared.
std::string bytesOf(const ZString* s) {
  std::string out;
  if (s == nullptr) return "\xff";  // a null string (no text has an odd length)
  for (uint64_t i = 0; i < s->length(); ++i) putBigEndian(out, s->characterAtIndex(i), 2);
  return out;
}

ZSmartPtr<ZString> str(const std::string& be) {
  return ZSmartPtr<ZString>(new ZMutableStringCFString(false, unitsOf(be)));
}

// Builds a new object at each call. The operations below rely on that when they apply several
// edits to the same input field.
ZSmartPtr<ZMutableString> mutableStr(const std::string& be) {
  return ZSmartPtr<ZMutableString>(new ZMutableStringCFString(true, unitsOf(be)));
}

// The strings are framed inside one outer field, so the number of answer fields doesn't depend on
// the array's length. A null array and an empty one both give an empty field, but an array holding
// one empty string gives four zero bytes.
void putArray(std::string& out, const ZArray* array) {
  std::string inner;
  for (uint64_t i = 0; array && i < array->count(); ++i)
    put(inner, bytesOf(zCast<ZString>(array->objectAtIndexUnretained(i))));
  put(out, inner);
}

// As strtoll does, this reads text without digits as 0 and clamps values that are too large. unum
// takes a leading minus and wraps, so "-1" becomes the largest unsigned value.
long long num(const std::string& s) { return std::strtoll(s.c_str(), nullptr, 10); }
unsigned long long unum(const std::string& s) { return std::strtoull(s.c_str(), nullptr, 10); }

// Sends the bit pattern as a decimal integer, so that -0.0, NaN and the last bit of a fraction
// compare exactly, with no rounding by a number formatter. 1.0 gives 4607182418800017408.
std::string doubleBits(double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, 8);
  return std::to_string(bits);
}

// Makes a string from the same bytes by one of four routes, so the routes can be held against each
// other. If s is still null at the end, the answer is the single 0xff byte of bytesOf. The caller
// has already checked that three fields are there.
ZResult decodeOps(const std::vector<std::string>& f, std::string& out) {
  const std::string& op = f[0];
  const ZStringEncoding enc = static_cast<ZStringEncoding>(num(f[1]));
  ZSmartPtr<ZString> s;
  if (op == "dec") {
    ZString::stringWithBytes(s, f[2].data(), f[2].size(), enc);
  } else if (op == "mdec") {
    ZSmartPtr<ZMutableString> m;
    ZMutableString::createWithBytes(m, f[2].data(), f[2].size(), enc);
    s = m.get();
  } else if (op == "cdec") {
    // No length is passed here, so a zero byte inside the field can end the text, where "dec" is
    // told the full size.
    ZString::stringWithCString(s, f[2].c_str(), enc);
  } else if (op == "datadec") {
    ZSmartPtr<ZData> d;
    ZData::dataWithBytes(d, f[2].data(), f[2].size());
    ZString::stringWithData(s, d, enc);
  } else {
    return kZResultInvalidArguments;
  }
  put(out, bytesOf(s));
  return kZResultOK;
}

ZResult encodeOps(const std::vector<std::string>& f, std::string& out) {
  const std::string& op = f[0];
  const ZStringEncoding enc = static_cast<ZStringEncoding>(num(f[1]));
  ZSmartPtr<ZString> s = str(f[2]);
  if (op == "data") {
    ZSmartPtr<ZData> d;
    s->dataUsingEncoding(d, enc);
    // The flag tells a missing result from an empty one, since both send an empty second field.
    put(out, d ? "1" : "0");
    put(out, d ? std::string(reinterpret_cast<const char*>(d->bytes()), d->length()) : "");
  } else if (op == "cstr") {
    // Twice: the second answer comes from the cached buffer.
    for (int round = 0; round < 2; ++round) {
      const char* c = s->cString(enc);
      put(out, c ? "1" : "0");
      if (c == nullptr) {
        put(out, "");
      } else if (enc == 10) {
        // Units of this encoding can contain zero bytes, so the text can't be copied up to the
        // first one. The size is computed instead: three units copy 8 bytes.
        put(out, std::string(c, 2 + 2 * s->length()));
      } else {
        put(out, c);
      }
    }
    // Comes after both rounds, so "cstr" answers five fields: a flag and a text for each round,
    // then this one.
    put(out, s->stdString(enc));
  } else {
    return kZResultInvalidArguments;
  }
  return kZResultOK;
}

// Field 1 is the number base and field 2 the text; "dbl" doesn't use the base, but its text still
// sits in field 2. Each operation sends the call's result as well as the value it stored.
ZResult parseOps(const std::vector<std::string>& f, std::string& out) {
  const std::string& op = f[0];
  ZSmartPtr<ZString> s = str(f[2]);
  const int base = static_cast<int>(num(f[1]));
  if (op == "ll") {
    // The odd starting value shows whether a failed parse writes to its output: if 12345 comes
    // back, the variable was left alone.
    int64_t v = 12345;
    putNumber(out, s->getLongLong(&v, base));
    putNumber(out, v);
    int64_t w = 12345;
    putNumber(out, s->getLong(&w, base));
    putNumber(out, w);
    // longLongValue takes no base, so it is asked for base 10 alone; for other bases a 0 holds the
    // field's place. The other integer operations do the same.
    putNumber(out, base == 10 ? s->longLongValue() : 0);
  } else if (op == "ull") {
    uint64_t v = 12345;
    putNumber(out, s->getUnsignedLongLong(&v, base));
    putUnsigned(out, v);
    putUnsigned(out, base == 10 ? s->unsignedLongLongValue() : 0);
  } else if (op == "int") {
    int32_t v = 12345;
    putNumber(out, s->getInt(&v, base));
    putNumber(out, v);
    putNumber(out, base == 10 ? s->intValue() : 0);
  } else if (op == "dbl") {
    double d = 12345;
    putNumber(out, s->getDouble(&d));
    put(out, doubleBits(d));
    put(out, doubleBits(s->doubleValue()));
  } else {
    return kZResultInvalidArguments;
  }
  return kZResultOK;
}

// Takes whatever stringsConvert didn't send elsewhere, so each branch checks its own field count.
// Extra fields are ignored, and a known name with too few fields falls through to the error at the
// end.
ZResult textOps(const std::vector<std::string>& f, std::string& out) {
  const std::string& op = f[0];
  if (op == "cmp" && f.size() >= 4) {
    const auto opts = static_cast<ZStringCompareOptions>(unum(f[1]));
    ZSmartPtr<ZString> a = str(f[2]), b = str(f[3]);
    putNumber(out, a->compare(b, opts));
    putNumber(out, ZString::compareStrings(a, b, opts));
    putNumber(out, a->isEqual(b));
    // Sent next to the equality so the two can be read together: equal strings must have equal
    // hashes, while unequal ones may share a hash by chance.
    putNumber(out, a->hash() == b->hash());
    return kZResultOK;
  }
  if (op == "find" && f.size() >= 6) {
    const auto opts = static_cast<ZStringCompareOptions>(unum(f[1]));
    ZSmartPtr<ZString> a = str(f[4]), b = str(f[5]);
    // The fields are options, location, length, the text searched and the text looked for. The
    // prefix and suffix tests below use the same two texts but neither the range nor the options.
    ZRange r = a->rangeOfString(b, opts, unum(f[2]), unum(f[3]));
    putUnsigned(out, r.location);
    putUnsigned(out, r.length);
    putNumber(out, a->hasPrefix(b));
    putNumber(out, a->hasSuffix(b));
    return kZResultOK;
  }
  if (op == "repl" && f.size() >= 6) {
    ZSmartPtr<ZString> target = str(f[4]), replacement = str(f[5]);
    // The fields are location, length, text, target and replacement. The same replacement runs in
    // place and then through the copying call, so both results can be compared.
    ZSmartPtr<ZMutableString> m = mutableStr(f[3]);
    const uint64_t count = m->replaceOccurrencesOfString(target, replacement, 0, unum(f[1]),
                                                         unum(f[2]));
    put(out, bytesOf(m));
    putUnsigned(out, count);
    ZSmartPtr<ZString> s;
    ZRange range;
    range.location = unum(f[1]);
    range.length = unum(f[2]);
    // Starts from a new string because m has been changed by now.
    str(f[3])->stringByReplacingOccurrencesOfString(s, target, replacement, 0, range);
    put(out, bytesOf(s));
    return kZResultOK;
  }
  if (op == "edit" && f.size() >= 5) {
    // Fields: text, location, length, other text.
    ZSmartPtr<ZString> s = str(f[1]), other = str(f[4]), r;
    // With "abcd", location 1, length 2 and other "X", the six answers are "bc", "aXd", "aXbcd",
    // "ad", "Xbc" and "abcdX".
    const uint64_t location = unum(f[2]), length = unum(f[3]);
    s->substringWithRange(r, location, length);
    put(out, bytesOf(r));
    s->stringByReplacingCharactersInRange(r, location, length, other);
    put(out, bytesOf(r));
    ZSmartPtr<ZMutableString> m = mutableStr(f[1]);
    m->insertString(other, location);
    put(out, bytesOf(m));
    // Rebuilt so that the deletion works on the original text and not on the result of the
    // insertion.
    m = mutableStr(f[1]);
    m->deleteCharactersInRange(location, length);
    put(out, bytesOf(m));
    // Here the other text is the one that grows, and the range picks its addition out of s.
    m = mutableStr(f[4]);
    m->appendSubstring(s, location, length);
    put(out, bytesOf(m));
    s->stringByAppendingString(r, other);
    put(out, bytesOf(r));
    return kZResultOK;
  }
  if (op == "split" && f.size() >= 3) {
    ZSmartPtr<ZArray> a;
    str(f[1])->componentsSeparatedByString(a, str(f[2]));
    putArray(out, a);
    return kZResultOK;
  }
  if (op == "case" && f.size() >= 2) {
    ZSmartPtr<ZString> s = str(f[1]), r;
    s->uppercaseString(r);
    put(out, bytesOf(r));
    s->lowercaseString(r);
    put(out, bytesOf(r));
    // Trims the original text, as the two case calls put their results in r and leave s as it was.
    s->stringByTrimmingWhitespace(r);
    put(out, bytesOf(r));
    return kZResultOK;
  }
  if (op == "esc" && f.size() >= 2) {
    ZSmartPtr<ZString> s = str(f[1]), r;
    s->stringByAddingPercentEscapes(r);
    put(out, bytesOf(r));
    // Works on the input and not on the escaped result above, so this is no round trip; a record
    // with escapes in its text is needed to exercise it.
    s->stringByRemovingPercentEscapes(r);
    put(out, bytesOf(r));
    return kZResultOK;
  }
  if (op == "utf8app" && f.size() >= 3) {
    ZSmartPtr<ZMutableString> m = mutableStr(f[1]);
    // Field 2 is raw UTF-8 here, unlike the text fields in UTF-16 units, so broken sequences can
    // be given as they are.
    m->appendUTF8Bytes(f[2].data(), f[2].size());
    put(out, bytesOf(m));
    return kZResultOK;
  }
  if (op == "path" && f.size() >= 3) {
    ZSmartPtr<ZString> s = str(f[1]), component = str(f[2]), r;
    ZSmartPtr<ZArray> a;
    s->pathComponents(a);
    putArray(out, a);
    s->lastPathComponent(r);
    put(out, bytesOf(r));
    s->stringByDeletingLastPathComponent(r);
    put(out, bytesOf(r));
    s->stringByDeletingPathExtension(r);
    put(out, bytesOf(r));
    s->pathExtension(r);
    put(out, bytesOf(r));
    s->stringByStandardizingPath(r);
    put(out, bytesOf(r));
    // The separator is one UTF-16 unit with a zero high byte. The explicit length 2 is needed,
    // since without it the std::string would end at that zero and be empty.
    s->pathWithSeparator(r, str(std::string("\0:", 2)));
    put(out, bytesOf(r));
    s->pathWithSeparator(r, str(std::string("\0\\", 2)));
    put(out, bytesOf(r));
    s->stringByAppendingPathComponent(r, component);
    put(out, bytesOf(r));
    ZSmartPtr<ZMutableString> m = mutableStr(f[1]);
    m->appendPathComponent(component);
    put(out, bytesOf(m));
    // A new copy, so that the deletion doesn't just undo the component appended above.
    m = mutableStr(f[1]);
    m->deleteLastPathComponent();
    put(out, bytesOf(m));
    return kZResultOK;
  }
  return kZResultInvalidArguments;
}

ZResult adaptorOps(const std::vector<std::string>& f, std::string& out) {
  const std::string& op = f[0];
  if (op == "tstream" && f.size() >= 4) {
    ZSmartPtr<ZString> s = str(f[1]);
    const std::u16string units = unitsOf(f[1]);
    // Writes through three entry points: the string object, its raw units, and the range in fields
    // 2 and 3. Sink and adaptor are new each time, so nothing held back by one way can show up in
    // the next. Each way adds a result code and the bytes written.
    for (int way = 0; way < 3; ++way) {
      ZSmartPtr<crosscheck::RecordingOutput> sink(new crosscheck::RecordingOutput);
      ZSmartPtr<ZTextToStream> text(new ZTextToStream(sink));
      ZResult r = way == 0   ? text->writeString(s)
                  : way == 1 ? text->writeCharacters(units.data(), units.size())
                             : text->writeSubstring(s, unum(f[2]), unum(f[3]));
      putNumber(out, r);
      put(out, sink->written());
    }
    return kZResultOK;
  }
  if (op == "tinput" && f.size() >= 2) {
    ZSmartPtr<ZString> s = str(f[1]);
    ZSmartPtr<ZStringTextInput> in(new ZStringTextInput(s));
    std::string seq;
    for (;;) {
      uint32_t cp = 0;
      ZResult r = in->readCodePoint(&cp);
      seq += r.succeeded() ? "v" + std::to_string(cp) + " " : "r" + std::to_string(r) + " ";
      // Stops at end of input alone, so other errors are recorded and reading goes on; the answer
      // then shows how the reader recovers after a bad unit.
      if (r == kZResultEOF) break;
    }
    put(out, seq);
    in = new ZStringTextInput(s);
    // The second pass reads the same text by units, from a new reader because the first one is
    // used up. Unlike the loop above, it ends at the first failure of any kind.
    seq.clear();
    for (;;) {
      char16_t u = 0;
      ZResult r = in->readCharacter(&u);
      seq += r.succeeded() ? "v" + std::to_string(u) + " " : "r" + std::to_string(r) + " ";
      if (r.failed()) break;
    }
    put(out, seq);
    return kZResultOK;
  }
  if ((op == "sinput" || op == "sinputcp") && f.size() >= 4) {
    ZSmartPtr<ZDataInputStream> stream;
    ZDataInputStream::streamWithBytes(stream, f[3].data(), f[3].size());
    ZSmartPtr<ZStreamToString> in(new ZStreamToString);
    ignoreResult(in->setStream(stream, static_cast<ZStringEncoding>(num(f[1]))),
                 "the cross-check compares what this produces");
    std::string seq;
    const long long limit = num(f[2]);
    // The limit from the record bounds the reads, because an error other than end of input doesn't
    // end the loop and could repeat.
    for (long long i = 0; i < limit; ++i) {
      uint32_t value = 0;
      ZResult r;
      if (op == "sinput") {
        char16_t u = 0;
        r = in->readCharacter(&u);
        value = u;
      } else {
        r = in->readCodePoint(&value);
      }
      seq += r.succeeded() ? "v" + std::to_string(value) + " " : "r" + std::to_string(r) + " ";
      if (r == kZResultEOF) break;
    }
    put(out, seq);
    return kZResultOK;
  }
  return kZResultInvalidArguments;
}

// At most one of the names matches. An unknown one leaves n null, which numberOps turns into
// kZResultFail.
void makeNumber(ZSmartPtr<ZNumber>& n, const std::string& factory, const std::string& v) {
  if (factory == "bool") ZNumber::numberWithBool(n, num(v) != 0);
  if (factory == "int") ZNumber::numberWithInt(n, static_cast<int32_t>(num(v)));
  if (factory == "uchar") ZNumber::numberWithUnsignedChar(n, static_cast<uint8_t>(num(v)));
  if (factory == "uint") ZNumber::numberWithUnsignedInt(n, static_cast<uint32_t>(unum(v)));
  if (factory == "longlong") ZNumber::numberWithLongLong(n, num(v));
  if (factory == "ulonglong") ZNumber::numberWithUnsignedLongLong(n, unum(v));
  // Floating values arrive as the decimal bit pattern of a double, the form doubleBits writes, and
  // "float" narrows that double afterwards. The integer factories above read v as a plain number.
  uint64_t bits = unum(v);
  double d;
  std::memcpy(&d, &bits, 8);
  if (factory == "float") ZNumber::numberWithFloat(n, static_cast<float>(d));
  if (factory == "double") ZNumber::numberWithDouble(n, d);
}

// Almost all answers describe a; b serves just the equality, comparison and hash fields. The field
// count is checked here because stringsConvert passes "num" on without checking it.
ZResult numberOps(const std::vector<std::string>& f, std::string& out) {
  if (f.size() < 5) return kZResultInvalidArguments;
  ZSmartPtr<ZNumber> a, b;
  makeNumber(a, f[1], f[2]);
  makeNumber(b, f[3], f[4]);
  if (!a || !b) return kZResultFail;
  putNumber(out, a->kind());
  putNumber(out, a->boolValue());
  const bool floating = a->isFloatingPoint();
  const double d = a->doubleValue();
  // Floating values outside the integer range are left to the implementer.
  const bool inRange = !floating || (std::isfinite(d) && std::fabs(d) < 2147483648.0);
  // Conversions that aren't asked for send 0, so the field count stays fixed. 3e9 gives 0 in all
  // four integer fields, while -1.5 is converted for the two signed fields and gives 0 in the two
  // unsigned ones.
  putNumber(out, inRange ? a->intValue() : 0);
  putNumber(out, inRange ? a->longLongValue() : 0);
  putUnsigned(out, inRange && (!floating || d >= 0) ? a->unsignedLongLongValue() : 0);
  putUnsigned(out, inRange && (!floating || d >= 0) ? a->unsignedIntValue() : 0);
  put(out, doubleBits(d));
  ZSmartPtr<ZString> text;
  a->description(text);
  put(out, text ? text->stdString() : "<null>");
  ZSmartPtr<ZObject> copied;
  a->copy(copied);
  ZNumber* copy = zCast<ZNumber>(copied.get());
  // -1 marks a copy that is missing or isn't a ZNumber.
  putNumber(out, copy ? copy->kind() : -1);
  putNumber(out, copy ? copy->isEqual(a) : 0);
  putNumber(out, a->isEqual(b));
  putNumber(out, b->isEqual(a));
  putNumber(out, a->compare(b));
  // The hashes are compared for equal numbers alone. Unequal ones send 1 outright, since a
  // collision between them breaks no rule.
  putNumber(out, a->isEqual(b) ? a->hash() == b->hash() : 1);
  putNumber(out, a->isInteger());
  putNumber(out, a->fitsUnsignedInt());
  return kZResultOK;
}

ZResult valueOps(const std::vector<std::string>& f, std::string& out) {
  const std::string& op = f[0];
  if (op == "sizeenc" && f.size() >= 2) {
    putNumber(out, ZValue::sizeOfEncoding(f[1].c_str()));
    return kZResultOK;
  }
  if (op == "value" && f.size() >= 5) {
    ZSmartPtr<ZValue> a, b;
    ZValue::valueWithBytes(a, f[1].data(), f[1].size(), f[2].c_str());
    ZValue::valueWithBytes(b, f[3].data(), f[3].size(), f[4].c_str());
    ZSmartPtr<ZString> text;
    a->description(text);
    put(out, text ? text->stdString() : "<null>");
    putUnsigned(out, a->hash());
    putNumber(out, a->isEqual(b));
    return kZResultOK;
  }
  if (op == "rects" && f.size() >= 11) {
    // Ten numbers follow the name: origin and size of r, origin and size of s, then the point.
    // That is why eleven fields are needed.
    ZIntRect r{{num(f[1]), num(f[2])}, {num(f[3]), num(f[4])}};
    ZIntRect s{{num(f[5]), num(f[6])}, {num(f[7]), num(f[8])}};
    ZIntPoint p{num(f[9]), num(f[10])};
    auto putRect = [&](const ZIntRect& x) {
      putNumber(out, x.origin.x);
      putNumber(out, x.origin.y);
      putNumber(out, x.size.width);
      putNumber(out, x.size.height);
    };
    putRect(r.unionRect(s));
    putRect(r.intersection(s));
    putNumber(out, r.intersects(s));
    putNumber(out, r.containsPoint(p));
    ZIntPoint m = ZIntRect::mapPoint(p, s, r);
    putNumber(out, m.x);
    putNumber(out, m.y);
    return kZResultOK;
  }
  return kZResultInvalidArguments;
}

// Runs fn with standard output sent to a temporary file; answers what it
// printed.
template <class Fn>
std::string printedBy(Fn fn) {
  // Empties the buffer before the descriptor is switched; otherwise text printed earlier would end
  // up in the temporary file and in the answer.
  std::fflush(stdout);
  FILE* file = std::tmpfile();
  const int saved = dup(STDOUT_FILENO);
  // Without a file or a saved descriptor nothing can be captured, but fn still runs, because
  // callers need its effects as well as its output.
  if (file == nullptr || saved < 0) {
    fn();
    return "";
  }
  dup2(fileno(file), STDOUT_FILENO);
  fn();
  // Must come before standard output is put back. Text still in the buffer would otherwise go to
  // the real output and be missing from the result.
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  std::string printed;
  // The writes went through a duplicate descriptor that shares its offset with this file, so
  // reading has to start over from the beginning.
  std::rewind(file);
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) printed.append(buffer, n);
  std::fclose(file);
  return printed;
}

ZResult commandLineOps(const std::vector<std::string>& f, std::string& out) {
  // Fields: the probe tags (NUL apart), then argv from argv[0] on.
  std::vector<const char*> argv;
  // The pointers borrow from the strings in f, which must stay unchanged while argv is in use.
  // Index 2 skips the operation name and the probe tags.
  for (size_t i = 2; i < f.size(); ++i) argv.push_back(f[i].c_str());
  ZSmartPtr<ZCommandLine> commandLine(new ZCommandLine);
  ignoreResult(commandLine->parse(static_cast<int>(argv.size()), argv.data()),
               "the test checks the outcome, not this call");
  ZSmartPtr<ZArray> arguments;
  commandLine->arguments(arguments);
  putArray(out, arguments);

  ZSmartPtr<ZLogger> logger(new ZLogger);
  ZSmartPtr<ZTextToString> text(new ZTextToString);
  ZSmartPtr<ZMutableString> sink;
  ZMutableString::create(sink);
  text->setString(sink);
  ZSmartPtr<MTextOutput> target(text.get());
  // Connects the logger to memory: the output writes to the text adaptor, which appends to sink.
  logger->setDebugOutput(ZSmartPtr<ZLoggerOutput>(new ZLoggerOutputDebug(2, target, false)));
  bool any = false;
  // The options are applied inside printedBy, so what they print becomes an answer field instead
  // of mixing with the tool's own output.
  std::string printed = printedBy(
      [&] { any = ZLogger::applyCommandLineOptions(commandLine, logger, nullptr); });
  putNumber(out, any);
  put(out, printed);
  ZSmartPtr<ZMutableArray> outputs;
  logger->outputs(outputs);
  std::string described;
  // Lists each output as class name and level after the options have taken effect. This has to
  // happen before the probe output is installed below, or the probe would be in the list.
  for (uint64_t i = 0; i < outputs->count(); ++i) {
    auto* output = zCast<ZLoggerOutput>(outputs->objectAtIndexUnretained(i));
    described += std::string(output->className()) + ":" +
                 std::to_string(static_cast<int32_t>(output->level)) + " ";
  }
  put(out, described);
  // Which probe tags still reach an output.
  ZSmartPtr<ZMutableString> probeSink;
  ZMutableString::create(probeSink);
  ZSmartPtr<ZTextToString> probeText(new ZTextToString);
  probeText->setString(probeSink);
  ZSmartPtr<MTextOutput> probeTarget(probeText.get());
  logger->setStdOutOutput(
      ZSmartPtr<ZLoggerOutput>(new ZLoggerOutputDebug(3, probeTarget, false)));
  std::string reached;
  size_t start = 0;
  const std::string& tags = f[1];
  // Splits at NUL bytes and logs one message for each tag: "a", NUL, "b" gives two digits. A NUL
  // at the very end adds no further tag, and an empty field gives an empty answer.
  while (start < tags.size()) {
    size_t end = tags.find('\0', start);
    if (end == std::string::npos) end = tags.size();
    const std::string tag = tags.substr(start, end - start);
    // probeSink isn't cleared between tags, so a message counts as having arrived if the text grew
    // during this call.
    const uint64_t before = probeSink->length();
    // The captured text is dropped; the wrapper just keeps other outputs of the logger from
    // printing into the tool's standard output.
    printedBy([&] { logger->logInfo(tag.c_str(), nullptr, "probe"); });
    reached += probeSink->length() > before ? "1" : "0";
    start = end + 1;
  }
  put(out, reached);
  return kZResultOK;
}

}  // namespace

// Picks the handler by name. The counts checked here cover decodeOps, encodeOps, parseOps and
// commandLineOps, which index their fields unchecked; the other handlers check for themselves. A
// name with too few fields for its line goes on to textOps, which refuses it.
ZResult stringsConvert(const std::string& in, std::string& out) {
  bool ok = false;
  std::vector<std::string> f = fieldsOf(in, &ok);
  if (!ok || f.empty()) return kZResultInvalidArguments;
  const std::string& op = f[0];
  if ((op == "dec" || op == "mdec" || op == "cdec" || op == "datadec") && f.size() >= 3)
    return decodeOps(f, out);
  if ((op == "data" || op == "cstr") && f.size() >= 3) return encodeOps(f, out);
  if ((op == "ll" || op == "ull" || op == "int" || op == "dbl") && f.size() >= 3)
    return parseOps(f, out);
  if (op == "num") return numberOps(f, out);
  if (op == "sizeenc" || op == "value" || op == "rects") return valueOps(f, out);
  if (op == "cmdline" && f.size() >= 2) return commandLineOps(f, out);
  if (op == "tstream" || op == "tinput" || op == "sinput" || op == "sinputcp")
    return adaptorOps(f, out);
  return textOps(f, out);
}
