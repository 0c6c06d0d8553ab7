// Strings made by a format must read, compare, convert and change exactly as
// the same text made from UTF-8, whatever the pieces the format was made of
// and whichever reader comes first.
#include "foundation/ZString.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <functional>
#include <latch>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "foundation/ZData.h"

namespace {

// Two bytes in UTF-8 but one unit in UTF-16, and still within Latin-1, so %c can make it too, from
// 0xE9.
const std::string kE = "\xC3\xA9";                // é
// Three bytes but one unit, and beyond Latin-1: %c, which keeps the low byte, cannot make it,
// while %C can from 0x20AC.
const std::string kEuro = "\xE2\x82\xAC";         // €
// Four bytes and two units, so a cut or a room limit can fall between its halves, and %C needs two
// arguments to make it.
const std::string kEmoji = "\xF0\x9F\x98\x80";    // U+1F600, a surrogate pair

ZSmartPtr<ZString> S(const std::string& utf8) {
  ZSmartPtr<ZString> s;
  ZString::stringWithUTF8String(s, utf8.c_str());
  return s;
}

// Callers pass c_str() and get() of temporaries, which die at the end of the calling statement.
// The string must therefore own its text by the time this returns.
ZSmartPtr<ZString> CF(const char* format, ...) {
  va_list args;
  va_start(args, format);
  ZSmartPtr<ZString> s;
  ZString::stringWithCFormatV(s, format, args);
  va_end(args);
  return s;
}

// The format is a plain pointer because va_start needs a last named parameter that is neither a
// reference nor a class object. Arguments follow the same lifetime rule as in CF.
ZSmartPtr<ZString> UF(const ZString* format, ...) {
  va_list args;
  va_start(args, format);
  ZSmartPtr<ZString> s;
  ZString::stringWithFormatV(s, format, args);
  va_end(args);
  return s;
}

ZSmartPtr<ZMutableString> MF(const ZString* format, ...) {
  va_list args;
  va_start(args, format);
  ZSmartPtr<ZMutableString> s;
  ZMutableString::stringWithFormatV(s, format, args);
  va_end(args);
  return s;
}

// The format constructors themselves, making a mutable string.
ZSmartPtr<ZMutableString> MCF(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The flag asks for a string that takes changes; the class alone does not tell. Strings from CF
  // also cast to ZMutableStringCFString, yet ImmutableOnesRefuseChanges expects them to ignore
  // every edit.
  ZSmartPtr<ZMutableString> s = new ZMutableStringCFString(true, format, args);
  va_end(args);
  return s;
}

ZSmartPtr<ZMutableString> MUF(const ZString* format, ...) {
  va_list args;
  va_start(args, format);
  ZSmartPtr<ZMutableString> s = new ZMutableStringCFString(true, format, args);
  va_end(args);
  return s;
}

// Gives the tests a string they may edit while s, often a shared reference, keeps its text.
ZSmartPtr<ZMutableString> mutableCopyOf(const ZString* s) {
  ZSmartPtr<ZMutableString> m;
  mutableCopyAsMutableString(m, s);
  return m;
}

// Varied ASCII with spaces, digits and a control character, but no '%', so
// that it may stand in a format as it is.
std::string ascii(size_t n) {
  // The pattern is 44 characters long, and 2048 is not a multiple of it (46 * 44 = 2024). A block
  // of 2048 units lost or written twice therefore shifts the text by 24 places and shows up as a
  // difference.
  static const std::string kPattern = "The quick brown fox, 0123456789;\tjumps over ";
  std::string out;
  while (out.size() < n) out += kPattern;
  // The loop adds whole patterns and so overshoots: for 2047 it stops at 47 * 44 = 2068
  // characters, and the cut brings it back. For 0 the loop does not run.
  out.resize(n);
  return out;
}

// cString answers null for text the encoding cannot hold, and a std::string must not be made from
// null. The marker lets two failed conversions compare as equal and a failed one differ from an
// empty text.
std::string U8(const char* text) { return text ? std::string(text) : std::string("<null>"); }

// Built from pointer and length, so zero units inside the text are kept instead of ending it.
std::u16string unitsOf(const ZString* s) { return std::u16string(s->characters(), s->length()); }

// "" when the units agree, else where they first differ.
std::string unitDifference(const char16_t* got, const char16_t* want, size_t n) {
  // Callers that pass the length plus one also compare the terminating zero, so both buffers must
  // be readable that far.
  for (size_t i = 0; i < n; ++i)
    if (got[i] != want[i])
      return "unit " + std::to_string(i) + ": " + std::to_string(got[i]) + " instead of " +
             std::to_string(want[i]);
  return "";
}

// Both fields count, so a failed search, {ZNotFound, 0}, equals only another failed one.
bool sameRange(ZRange a, ZRange b) { return a.location == b.location && a.length == b.length; }

// Every reader of made answers as it does for ref, the same text made
// another way (from UTF-8 mostly).
void expectSameText(const ZString* made, const ZString* ref) {
  // A fatal failure returns from this helper only; the calling test goes on with its next case.
  ASSERT_TRUE(made);
  ASSERT_TRUE(ref);
  // Counts UTF-16 units, not bytes or characters: "a", U+1F600, "b" gives 4.
  const uint64_t n = ref->length();
  // Both conversions of ref are copied into std::string at once, because asking for the second one
  // may end the life of the pointer the first one gave.
  const std::string utf8 = U8(ref->cString(kZStringEncodingUTF8));
  const std::string asciiText = U8(ref->cString(kZStringEncodingASCII));

  // Held while every other reader runs: only asking for another kind of
  // conversion or changing the text may end it.
  const char* held = made->cString(kZStringEncodingUTF8);
  EXPECT_EQ(U8(held), utf8);
  // A second request for the same encoding must leave the first pointer usable; held is read once
  // more further down.
  EXPECT_EQ(U8(made->cString(kZStringEncodingUTF8)), utf8);

  ASSERT_EQ(made->length(), n);
  // The first, middle and last unit, then two places past the end. Those two are compared with
  // what ref answers rather than with a fixed value. For an empty text the first four indexes are
  // all 0, already past the end.
  for (uint64_t i : {uint64_t{0}, n / 2, n ? n - 1 : 0, n, n + 7})
    EXPECT_EQ(made->characterAtIndex(i), ref->characterAtIndex(i)) << "at " << i;

  // The pointer is kept and read again in the last line of this function, so no reader or
  // conversion in between may move or free the units.
  const char16_t* units = made->characters();
  EXPECT_EQ(unitDifference(units, ref->characters(), n), "");
  // The terminator lies at index n, outside the length, and has to be there for code that reads
  // the units as a zero-terminated text.
  EXPECT_EQ(units[n], 0);
  // The cast gives null for a string of another class, which then skips this check instead of
  // failing it.
  if (const auto* cf = zCast<ZMutableStringCFString>(made)) {
    ASSERT_EQ(cf->units().size(), n);
    EXPECT_EQ(unitDifference(cf->units().data(), ref->characters(), n), "");
  }

  // A range clipped at the end; the buffer past it stays as it was.
  std::vector<char16_t> got(n + 4, u'#'), want(n + 4, u'#');
  // The request runs far past the text and past the buffer, so only the clipping keeps the write
  // inside. With n = 5 it starts at 1 and writes 4 units; the other 5 of the 9 places keep their
  // '#'.
  made->getCharacters(got.data(), n / 3, n + 100);
  ref->getCharacters(want.data(), n / 3, n + 100);
  EXPECT_TRUE(got == want);
  // A start beyond the end must write nothing. Only got is passed here, so a single unit written
  // would make it differ from want.
  made->getCharacters(got.data(), n + 1, 5);
  EXPECT_TRUE(got == want);

  EXPECT_TRUE(made->isEqual(ref));
  EXPECT_TRUE(ref->isEqual(made));
  // Equal strings have to hash alike whichever way they were made, or a hashed collection would
  // miss them.
  EXPECT_EQ(made->hash(), ref->hash());
  EXPECT_EQ(made->compare(ref), 0);
  EXPECT_EQ(ref->compare(made), 0);
  ZSmartPtr<ZString> longer, lower;
  // One unit more than the text, which makes the text a strict prefix: it has to sort first, with
  // exactly -1 one way and 1 the other.
  ref->stringByAppendingString(longer, S("!"));
  EXPECT_EQ(made->compare(longer), -1);
  EXPECT_EQ(longer->compare(made), 1);
  ref->lowercaseString(lower);
  EXPECT_EQ(made->compare(lower, kZStringCompareCaseInsensitive), 0);

  ZSmartPtr<ZData> data, refData;
  made->dataUsingEncoding(data, kZStringEncodingUTF16LE);
  ref->dataUsingEncoding(refData, kZStringEncodingUTF16LE);
  ASSERT_TRUE(data);
  // Exactly two bytes a unit, so neither a byte order mark nor a terminator is part of the data.
  ASSERT_EQ(data->length(), 2 * n);
  EXPECT_TRUE(data->isEqual(refData));

  ZSmartPtr<ZString> head, tail, middle, refMiddle;
  // For n = 0 the request for one unit is clipped to an empty string; for n = 5 it takes the first
  // 3 units.
  ref->substringWithRange(head, 0, n / 2 + 1);
  ref->substringFromIndex(tail, n > 3 ? n - 3 : 0);
  // An empty text is expected to answer false: an empty string counts as no prefix or suffix, not
  // even of another empty one.
  EXPECT_EQ(made->hasPrefix(head), n > 0);
  EXPECT_EQ(made->hasSuffix(tail), n > 0);
  EXPECT_EQ(ref->hasPrefix(made), n > 0);
  EXPECT_EQ(ref->hasSuffix(made), n > 0);
  // The last units may also occur earlier in a repeating text, so the expected place comes from
  // ref and not from n - 3.
  EXPECT_TRUE(sameRange(made->rangeOfString(tail), ref->rangeOfString(tail)));
  EXPECT_TRUE(sameRange(made->rangeOfString(head, kZStringCompareBackwards),
                        ref->rangeOfString(head, kZStringCompareBackwards)));
  // Searching for the whole text finds it at 0, except that an empty string is not found at all.
  EXPECT_TRUE(sameRange(ref->rangeOfString(made), n ? ZRange{0, n} : ZRange{ZNotFound, 0}));
  // Starts a quarter in and ends at about three quarters, so neither end of the text helps to get
  // it right.
  made->substringWithRange(middle, n / 4, n / 2);
  ref->substringWithRange(refMiddle, n / 4, n / 2);
  EXPECT_TRUE(middle->isEqual(refMiddle));

  ZSmartPtr<ZObject> copy, mutableCopy;
  made->copy(copy);
  EXPECT_TRUE(ref->isEqual(copy));
  made->mutableCopy(mutableCopy);
  auto edited = mutableCopy.cast<ZMutableString>();
  ASSERT_TRUE(edited);
  EXPECT_TRUE(edited->isEqual(ref));
  // Changes the mutable copy. The check of made two lines below would fail if the copy still
  // shared its text with the original.
  edited->appendCharacter(u'!');
  EXPECT_TRUE(edited->isEqual(longer));
  EXPECT_TRUE(made->isEqual(ref));

  ZSmartPtr<ZString> twice, twiceTheOtherWay;
  // The doubled text is built by appending ref to its own copy, without made, so that it can judge
  // both orders of joining the two.
  ZSmartPtr<ZMutableString> doubled = mutableCopyOf(ref);
  doubled->appendString(ref);
  made->stringByAppendingString(twice, ref);
  ref->stringByAppendingString(twiceTheOtherWay, made);
  EXPECT_TRUE(twice->isEqual(doubled));
  EXPECT_TRUE(twiceTheOtherWay->isEqual(doubled));
  // Closes the stretch that began where held was taken: every call in between has to leave that
  // conversion alone.
  if (held) EXPECT_EQ(std::string(held), utf8);

  // Another kind of conversion, then the units read earlier once more.
  bool isASCII = true;
  // Starts from true, so an empty text counts as ASCII and its conversion must give "" rather than
  // null.
  for (uint64_t i = 0; i < n; ++i) isASCII = isASCII && ref->characterAtIndex(i) < 0x80;
  const char* asASCII = made->cString(kZStringEncodingASCII);
  // One unit of 0x80 or more makes the whole conversion fail; it is not replaced or dropped.
  EXPECT_EQ(asASCII != nullptr, isASCII);
  EXPECT_EQ(U8(asASCII), asciiText);
  // Asked anew instead of through held, whose life the ASCII conversion may have ended.
  EXPECT_EQ(U8(made->cString(kZStringEncodingUTF8)), utf8);
  EXPECT_EQ(unitDifference(units, ref->characters(), n), "");
}

// The main readers only, for the many strings of the tests below.
void expectReadsAs(const ZString* s, const ZString* ref) {
  // The reference sets the length, and the fatal check after it stops here on a mismatch, so the
  // unit comparison does not run past a shorter string.
  const uint64_t n = ref->length();
  ASSERT_EQ(s->length(), n);
  EXPECT_EQ(U8(s->cString(kZStringEncodingUTF8)), U8(ref->cString(kZStringEncodingUTF8)));
  // One more than the length, to take in the terminating zero.
  EXPECT_EQ(unitDifference(s->characters(), ref->characters(), n + 1), "");
  EXPECT_TRUE(s->isEqual(ref));
  EXPECT_TRUE(ref->isEqual(s));
  EXPECT_EQ(s->hash(), ref->hash());
}

// The text cut at a character boundary at or after the byte at.
size_t boundary(const std::string& t, size_t at) {
  while (at < t.size() && (static_cast<uint8_t>(t[at]) & 0xC0) == 0x80) ++at;
  // With e acute followed by "abc", asking for byte 1 lands on 0xA9, a continuation byte, and
  // answers 2. The result is at most the size of the text, so it can be passed to substr as it is.
  return at;
}

// One string with the text it must hold. The string is already formatted when the entry is built;
// the tests only read it.
struct Made {
  std::string route;
  ZSmartPtr<ZString> string;
  std::string text;
};

// The text made by formats of many kinds of pieces: literal, %s, %c, %S,
// %@, numbers and padding, in new strings and appended to existing ones.
std::vector<Made> madeByFormats(const std::string& t) {
  // Moving both cuts forward to a boundary keeps a <= b, so b - a cannot wrap. "hello" is cut at 1
  // and 3 into "h", "el" and "lo"; an empty text gives three empty parts.
  const size_t a = boundary(t, t.size() / 3), b = boundary(t, 2 * t.size() / 3);
  const std::string head = t.substr(0, a), mid = t.substr(a, b - a), tail = t.substr(b),
                    rest = t.substr(a);
  // %S reads up to a zero unit, which a std::u16string keeps after its last one. Being a named
  // variable, it also outlives the call.
  const std::u16string restUnits = unitsOf(S(rest));
  std::vector<Made> out;
  out.push_back({"%s", CF("%s", t.c_str()), t});
  out.push_back({"%s%s%s", CF("%s%s%s", head.c_str(), mid.c_str(), tail.c_str()), t});
  // Here the head is part of the format, which works only because the sample texts hold no '%'.
  out.push_back({"literal, %s%s", CF((head + "%s%s").c_str(), mid.c_str(), tail.c_str()), t});
  out.push_back({"UTF-16 format", UF(S(head + "%s%s"), mid.c_str(), tail.c_str()), t});
  // Only an ASCII last byte is a whole character. The last byte of a longer sequence would be
  // taken by %c as a Latin-1 character of its own, and an empty text has no last byte.
  if (!t.empty() && static_cast<uint8_t>(t.back()) < 0x80)
    out.push_back({"%s%c", CF("%s%c", t.substr(0, t.size() - 1).c_str(), t.back()), t});
  out.push_back({"%S", CF("%s%S", head.c_str(), restUnits.c_str()), t});
  // The temporary string behind the pointer lives until the end of the whole statement, and so
  // through the formatting.
  out.push_back({"%@", CF("%s%@", head.c_str(), S(rest).get()), t});
  // The one route whose text differs from t. -5 pads "ab" to "ab   ", 10 puts eight spaces before
  // "xy", and 05 counts the sign of -7 within its width, giving "-0007".
  out.push_back({"numbers and padding",
                 CF("%d%s%-5s|%10s%05d", 42, t.c_str(), "ab", "xy", -7),
                 "42" + t + "ab   |        xy-0007"});
  // 3001 bytes with only the last one bad: by the time it is met, the valid part has already
  // exceeded the 2048 units of stack room. None of it may stay in the result.
  const std::string longBad = ascii(3000) + "\xFF";
  out.push_back({"bad pieces write nothing",
                 CF("%s%s%s%s", head.c_str(), "ab\xC3", longBad.c_str(), rest.c_str()), t});
  ZSmartPtr<ZString> appended;
  CF("%s", head.c_str())->stringByAppendingFormat(appended, S("%s%s"), mid.c_str(), tail.c_str());
  out.push_back({"appended format", appended, t});
  out.push_back({"mutable, stringWithFormat", MF(S(head + "%s"), rest.c_str()), t});
  out.push_back({"mutable, C format", MCF((head + "%s").c_str(), rest.c_str()), t});
  out.push_back({"mutable, UTF-16 format", MUF(S(head + "%s"), rest.c_str()), t});
  return out;
}

// The text goes into formats and through c_str(), so it must hold neither a '%' nor a zero byte.
struct Text {
  const char* name;
  std::string text;
};

// The new string gathers 2048 units on the stack before it allocates: the
// lengths around that matter.
std::vector<Text> texts() {
  // Bytes and units part ways at the limit: "e acute at 2047" is 2048 units but 2049 bytes. In
  // "pair across 2048" the high half of the pair is the 2048th unit and the low half the 2049th.
  return {
      {"empty", ""},
      {"short", "hello"},
      {"control characters", "tab\there\x01\x7F"},
      {"2047", ascii(2047)},
      {"2048", ascii(2048)},
      {"2049", ascii(2049)},
      {"5000", ascii(5000)},
      {"ASCII then e acute", "abc" + kE},
      {"e acute then ASCII", kE + "abc"},
      {"surrogate pair", "a" + kEmoji + "b"},
      {"non-ASCII past 2048", ascii(2100) + kE + kEuro + "xyz"},
      {"e acute at 2047", ascii(2047) + kE},
      {"pair across 2048", ascii(2047) + kEmoji + "z"},
  };
}

TEST(ZStringFormattedTest, ReadsLikeTheSameTextMadeFromUTF8) {
  for (const auto& text : texts()) {
    SCOPED_TRACE(text.name);
    // All routes are made before the first is read, and they stay alive together so that each can
    // be compared with made[0], the plain "%s" one.
    std::vector<Made> made = madeByFormats(text.text);
    for (const auto& m : made) {
      SCOPED_TRACE(m.route);
      expectSameText(m.string, S(m.text));
      // Leaves out the route with numbers and padding, whose text is not the sample itself.
      if (m.text == text.text) {
        // Two formatted strings of one text agree with each other too.
        EXPECT_TRUE(m.string->isEqual(made[0].string));
        EXPECT_TRUE(made[0].string->isEqual(m.string));
        EXPECT_EQ(m.string->hash(), made[0].string->hash());
        EXPECT_EQ(m.string->compare(made[0].string), 0);
      }
    }
  }
}

// Whichever reader comes first, it and every reader after it see the whole
// text, the string being read or the other one.
TEST(ZStringFormattedTest, AnyFirstReaderSeesTheWholeText) {
  // One way of reading, given a string nobody has read yet and a reference with the same text.
  // Some readers read made itself, others hand it to the reference as an argument.
  struct Reader {
    const char* name;
    std::function<void(const ZString* made, const ZString* ref)> read;
  };
  const Reader readers[] = {
      {"length", [](auto* m, auto* r) { EXPECT_EQ(m->length(), r->length()); }},
      {"characterAtIndex",
       [](auto* m, auto* r) {
         // The last unit, which is only right when the whole text is in place; for an empty text
         // it asks for index 0, past the end.
         const uint64_t n = r->length();
         EXPECT_EQ(m->characterAtIndex(n ? n - 1 : 0), r->characterAtIndex(n ? n - 1 : 0));
       }},
      {"getCharacters",
       [](auto* m, auto* r) {
         // The buffer holds exactly the text, with no room for a terminator, so getCharacters must
         // not add one.
         std::u16string got(r->length(), u'#');
         m->getCharacters(got.data(), 0, got.size());
         EXPECT_TRUE(got == unitsOf(r));
       }},
      {"characters",
       [](auto* m, auto* r) {
         EXPECT_EQ(unitDifference(m->characters(), r->characters(), r->length() + 1), "");
       }},
      {"units",
       [](auto* m, auto* r) {
         // The cast is used without a null check: each string this test makes, immutable or not,
         // has to be a ZMutableStringCFString.
         EXPECT_TRUE(zCast<ZMutableStringCFString>(m)->units() == unitsOf(r));
       }},
      {"cString ASCII",
       [](auto* m, auto* r) {
         EXPECT_EQ(U8(m->cString(kZStringEncodingASCII)), U8(r->cString(kZStringEncodingASCII)));
       }},
      {"dataUsingEncoding",
       [](auto* m, auto* r) {
         ZSmartPtr<ZData> got, want;
         m->dataUsingEncoding(got, kZStringEncodingUTF16BE);
         r->dataUsingEncoding(want, kZStringEncodingUTF16BE);
         EXPECT_TRUE(got->isEqual(want));
       }},
      {"hash", [](auto* m, auto* r) { EXPECT_EQ(m->hash(), r->hash()); }},
      {"isEqual", [](auto* m, auto* r) { EXPECT_TRUE(m->isEqual(r)); }},
      {"isEqual of the other", [](auto* m, auto* r) { EXPECT_TRUE(r->isEqual(m)); }},
      {"compare of the other", [](auto* m, auto* r) { EXPECT_EQ(r->compare(m), 0); }},
      {"searched for",
       [](auto* m, auto* r) {
         // Here made is the text searched for, so its units are first needed by a method of
         // another string.
         const uint64_t n = r->length();
         EXPECT_TRUE(sameRange(r->rangeOfString(m), n ? ZRange{0, n} : ZRange{ZNotFound, 0}));
       }},
      {"appended",
       [](auto* m, auto* r) {
         // The copy holds the reference text, and made is read for the first time as the argument
         // to append.
         ZSmartPtr<ZMutableString> both = mutableCopyOf(r);
         both->appendString(m);
         EXPECT_EQ(both->stdString(), r->stdString() + r->stdString());
       }},
      {"inserted",
       [](auto* m, auto* r) {
         ZSmartPtr<ZMutableString> around = mutableCopyOf(S("<>"));
         around->insertString(m, 1);
         EXPECT_EQ(around->stdString(), "<" + r->stdString() + ">");
       }},
      {"intValue", [](auto* m, auto* r) { EXPECT_EQ(m->intValue(), r->intValue()); }},
  };
  for (const auto& text : texts()) {
    SCOPED_TRACE(text.name);
    const std::string& t = text.text;
    const size_t a = boundary(t, t.size() / 2);
    ZSmartPtr<ZString> ref = S(t);
    for (const auto& reader : readers) {
      SCOPED_TRACE(reader.name);
      // Made anew for each reader. With shared strings only the first reader in the list would
      // meet unread ones, and the others would find whatever it had left ready.
      const ZSmartPtr<ZString> made[] = {
          CF("%s", t.c_str()),
          CF((t.substr(0, a) + "%s").c_str(), t.substr(a).c_str()),
          UF(S("%s%s"), t.substr(0, a).c_str(), t.substr(a).c_str()),
          MCF("%s", t.c_str()),
      };
      for (const auto& m : made) {
        // Runs before anything else touches m. The readers that follow then check that this first
        // one left the string whole.
        reader.read(m, ref);
        expectReadsAs(m, ref);
      }
    }
  }
}

TEST(ZStringFormattedTest, NumbersReadBackFromFormattedText) {
  struct Case {
    const char* name;
    ZSmartPtr<ZString> s;
    // Expected 0 when the text as a whole is not an integer in range: "5x", "2.50" and 2 to the
    // power 40 all give 0 here.
    int32_t intValue;
    int64_t longLongValue;
    // Unlike the two integer readings, this one takes the number at the start and ignores what
    // follows, so "5x" gives 5.0.
    double doubleValue;
  };
  // More spaces than the 2048 units gathered on the stack, so the digit after them lands beyond
  // that room.
  const std::string spaces(2100, ' ');
  // "beyond 32 bits" separates the two integer readings: 1099511627776 is 0 as an int but whole as
  // a 64-bit value.
  const Case cases[] = {
      {"%d", CF("%d", 12345), 12345, 12345, 12345.0},
      {"leading spaces", CF("  %d", -42), -42, -42, -42.0},
      {"sign apart", CF("%s%d", "+", 7), 7, 7, 7.0},
      {"zero padded", CF("%05d", 42), 42, 42, 42.0},
      {"smallest int", UF(S("%d"), INT32_MIN), INT32_MIN, INT32_MIN, double(INT32_MIN)},
      {"beyond 32 bits", CF("%lld", 1LL << 40), 0, 1LL << 40, double(1LL << 40)},
      {"trailing text", CF("%d%s", 5, "x"), 0, 0, 5.0},
      {"trailing e acute", CF("%d%s", 3, kE.c_str()), 0, 0, 3.0},
      {"fraction", CF("%.2f", 2.5), 0, 0, 2.5},
      {"spaces past the stack room", CF("%s%d", spaces.c_str(), 9), 9, 9, 9.0},
      {"mutable", MF(S("%d"), 99), 99, 99, 99.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.s->intValue(), c.intValue);
    EXPECT_EQ(c.s->longLongValue(), c.longLongValue);
    EXPECT_EQ(c.s->doubleValue(), c.doubleValue);
  }
  int32_t hex = 0;
  // The formatter writes 255 as "ff" without a prefix, and reading it back in base 16 has to give
  // 255 again.
  EXPECT_TRUE(CF("%x", 255)->getInt(&hex, 16).succeeded());
  EXPECT_EQ(hex, 255);
}

// A mutable string made by a format takes every change as a string made
// from UTF-8 does; what was read before the change is replaced by the
// changed text.
TEST(ZStringFormattedTest, MutableOnesTakeEveryKindOfChange) {
  // Each change is applied to the formatted string and to a plain one, so it must do the same on
  // both and depend on nothing but the string it is given.
  struct Edit {
    const char* name;
    std::function<void(ZMutableString*)> apply;
    const char* onShort;  // the result from kShort
  };
  // Spaces at both ends for trimming, three 'l' in two words for replacing, both cases for upper
  // and lower. Its 17 units fix the ranges below: deleting 7 from 2 takes out "Hello, ", and
  // deleting from 10 leaves "  Hello, 4".
  static const char kShort[] = "  Hello, 42 lol  ";
  // appendUTF8Bytes keeps what comes before a bad byte, here "ok" and e acute, whereas a %s
  // argument with a bad byte writes nothing at all. Lengths and places beyond the end are clipped:
  // appending 5 units of "xyz" from 1 adds "yz".
  const Edit edits[] = {
      {"append ASCII", [](auto* m) { m->appendUTF8String("abc"); }, "  Hello, 42 lol  abc"},
      {"append non-ASCII", [](auto* m) { m->appendUTF8String("\xC3\xA9\xE2\x82\xAC"); },
       "  Hello, 42 lol  \xC3\xA9\xE2\x82\xAC"},
      {"appendCharacter", [](auto* m) { m->appendCharacter(u'!'); }, "  Hello, 42 lol  !"},
      {"appendCharacter e acute", [](auto* m) { m->appendCharacter(0xE9); },
       "  Hello, 42 lol  \xC3\xA9"},
      {"appendCharacters pair", [](auto* m) { m->appendCharacters(u"\U0001F600", 2); },
       "  Hello, 42 lol  \xF0\x9F\x98\x80"},
      {"appendCharacterRepeated", [](auto* m) { m->appendCharacterRepeated(u'-', 3); },
       "  Hello, 42 lol  ---"},
      {"appendUTF8Bytes to a bad byte",
       [](auto* m) { m->appendUTF8Bytes("ok\xC3\xA9\xFF rest", 9); },
       "  Hello, 42 lol  ok\xC3\xA9"},
      {"appendSubstring", [](auto* m) { m->appendSubstring(S("xyz"), 1, 5); },
       "  Hello, 42 lol  yz"},
      {"append itself", [](auto* m) { m->appendString(m); },
       "  Hello, 42 lol    Hello, 42 lol  "},
      {"insert at 0", [](auto* m) { m->insertString(S("\xC3\xA9"), 0); },
       "\xC3\xA9  Hello, 42 lol  "},
      {"insert at the end", [](auto* m) { m->insertString(S("xy"), m->length()); },
       "  Hello, 42 lol  xy"},
      {"insert beyond the end", [](auto* m) { m->insertString(S("\xC3\xBC"), 100000); },
       "  Hello, 42 lol  \xC3\xBC"},
      {"delete a range", [](auto* m) { m->deleteCharactersInRange(2, 7); }, "  42 lol  "},
      {"delete a clipped range", [](auto* m) { m->deleteCharactersInRange(10, 100000); },
       "  Hello, 4"},
      {"delete everything", [](auto* m) { m->deleteAllCharacters(); }, ""},
      {"replace occurrences", [](auto* m) { m->replaceOccurrencesOfString(S("l"), S("L"), 0); },
       "  HeLLo, 42 LoL  "},
      {"replace with non-ASCII",
       [](auto* m) { m->replaceOccurrencesOfString(S("l"), S("\xC5\x82"), 0); },
       "  He\xC5\x82\xC5\x82o, 42 \xC5\x82o\xC5\x82  "},
      {"replace a range", [](auto* m) { m->replaceCharactersInRange(0, 2, S("\xE2\x82\xAC")); },
       "\xE2\x82\xAC" "Hello, 42 lol  "},
      {"setString", [](auto* m) { m->setString(S("new")); }, "new"},
      {"uppercase", [](auto* m) { m->uppercase(); }, "  HELLO, 42 LOL  "},
      {"lowercase", [](auto* m) { m->lowercase(); }, "  hello, 42 lol  "},
      {"trimWhitespace", [](auto* m) { m->trimWhitespace(); }, "Hello, 42 lol"},
      {"appendFormat", [](auto* m) { m->appendFormat(S("[%d|%s]"), 7, "\xC3\xA9"); },
       "  Hello, 42 lol  [7|\xC3\xA9]"},
      {"appendCFormat", [](auto* m) { m->appendCFormat("%5s", "ab"); },
       "  Hello, 42 lol  " "   ab"},
  };
  using Factory = std::function<ZSmartPtr<ZMutableString>(const std::string&)>;
  // One way to get a mutable string holding a given text. An edit must not be able to tell from
  // which of them its string came.
  struct Maker {
    const char* name;
    Factory make;
  };
  // Each cuts the text after its first two bytes, which then stand in the
  // format itself.
  const Maker makers[] = {
      {"stringWithFormat",
       [](auto& t) { return MF(S(t.substr(0, 2) + "%s"), t.substr(2).c_str()); }},
      {"C format constructor",
       [](auto& t) { return MCF((t.substr(0, 2) + "%s").c_str(), t.substr(2).c_str()); }},
      {"UTF-16 format constructor",
       [](auto& t) { return MUF(S(t.substr(0, 2) + "%s"), t.substr(2).c_str()); }},
      {"appendCFormat to a new one",
       [](auto& t) {
         ZSmartPtr<ZMutableString> m;
         ZMutableString::create(m);
         m->appendCFormat("%s", t.c_str());
         return m;
       }},
      {"mutableCopy of a formatted one", [](auto& t) { return mutableCopyOf(CF("%s", t.c_str())); }},
  };
  // What was read before the edit. A C string or the units handed out earlier may leave a
  // converted form in the string, and the edit must not let later readers see that old form.
  enum class Before { kNothing, kCString, kCharacters };
  // Every base starts with two spaces, so the cut after two bytes splits no character. The second
  // is longer than the stack room and the third is not ASCII. Its literal is split in two because
  // the 'e' would otherwise be read as one more hex digit.
  const std::string bases[] = {kShort, "  " + ascii(3000) + " lol  ", "  Gr\xC3\xBC\xC3\x9F" "e 42  "};
  for (const auto& base : bases) {
    SCOPED_TRACE(base.substr(0, 16));
    for (const auto& maker : makers) {
      SCOPED_TRACE(maker.name);
      for (Before before : {Before::kNothing, Before::kCString, Before::kCharacters}) {
        SCOPED_TRACE(static_cast<int>(before));
        for (const auto& edit : edits) {
          SCOPED_TRACE(edit.name);
          // A fresh string for each edit, so that a failure points to that edit alone and not to
          // one before it.
          ZSmartPtr<ZMutableString> m = maker.make(base);
          ZSmartPtr<ZMutableString> plain = mutableCopyOf(S(base));
          ASSERT_TRUE(m);
          if (before == Before::kCString) EXPECT_EQ(U8(m->cString(kZStringEncodingUTF8)), base);
          if (before == Before::kCharacters)
            EXPECT_EQ(unitDifference(m->characters(), plain->characters(), plain->length()), "");
          edit.apply(m);
          edit.apply(plain);
          // The two strings could agree and both be wrong; for the short base the result is also
          // compared with the text written out in the table.
          if (base == kShort) EXPECT_EQ(plain->stdString(), edit.onShort);
          expectReadsAs(m, plain);
        }
      }
      // All the changes one after another, the text read between them.
      ZSmartPtr<ZMutableString> m = maker.make(base);
      // Starts again from the base, and from here on both strings carry all the changes so far.
      ZSmartPtr<ZMutableString> plain = mutableCopyOf(S(base));
      // The order of the table matters here: appending the string to itself doubles what came
      // before, and deleting everything leaves the replacements an empty text, until setString
      // gives the later edits something to work on.
      for (const auto& edit : edits) {
        SCOPED_TRACE(edit.name);
        edit.apply(m);
        edit.apply(plain);
        // Two kinds of conversion are asked for after each change, so the next change starts from
        // a string that holds a converted form, and that form must not outlive it.
        EXPECT_EQ(U8(m->cString(kZStringEncodingUTF8)), plain->stdString());
        EXPECT_EQ(U8(m->cString(kZStringEncodingASCII)), U8(plain->cString(kZStringEncodingASCII)));
        EXPECT_TRUE(m->isEqual(plain));
      }
    }
  }
}

TEST(ZStringFormattedTest, ChangingACopyLeavesTheFormattedOriginalAlone) {
  // One text well within the 2048 units gathered on the stack and one beyond them.
  for (const std::string& t : {std::string("abc"), ascii(3000)}) {
    ZSmartPtr<ZString> original = CF("%s", t.c_str());
    ZSmartPtr<ZMutableString> copy = mutableCopyOf(original);
    copy->appendUTF8String(kE.c_str());
    // Appending e acute takes the copy beyond ASCII, then its first unit is overwritten in place.
    // "abc" becomes "Zbc" with e acute at the end, while the original must still read "abc".
    copy->replaceCharactersInRange(0, 1, S("Z"));
    EXPECT_EQ(original->stdString(), t);
    EXPECT_EQ(copy->stdString(), "Z" + t.substr(1) + kE);
    EXPECT_TRUE(original->isEqual(S(t)));
  }
}

TEST(ZStringFormattedTest, ImmutableOnesRefuseChanges) {
  const std::string longText = ascii(3000);
  const ZSmartPtr<ZString> made[] = {
      CF("%s", "abc"),
      UF(S("a%s"), "bc"),
      CF("%s", longText.c_str()),
  };
  for (const auto& s : made) {
    const std::string before = s->stdString();
    // The cast succeeds for an immutable string as well, so the compiler stops none of the calls
    // below; they have to be refused when they run.
    auto* m = zCast<ZMutableString>(s.get());
    ASSERT_NE(m, nullptr);
    // Taken before the calls and read after them: a refused change must not even drop the
    // conversion already handed out.
    const char* held = m->cString(kZStringEncodingUTF8);
    m->appendUTF8String("x");
    m->appendCharacter(0xE9);
    m->appendCFormat("%d", 1);
    m->insertString(S("y"), 0);
    m->deleteCharactersInRange(0, 1);
    m->uppercase();
    m->setString(S("z"));
    EXPECT_EQ(std::string(held), before);
    EXPECT_EQ(s->stdString(), before);
    EXPECT_TRUE(s->isEqual(S(before)));
  }
}

// Immutable strings may be read from any thread: fresh ones, read first by
// different readers on different threads at once.
TEST(ZStringFormattedTest, ReadAtOnceFromManyThreads) {
  // As many threads as readers, so that on each string every thread begins with a different one.
  constexpr int kThreads = 8, kStrings = 16, kReaders = 8;
  // Each text must have at least 8 units: the last five are cut off as the needle, and the strings
  // are made in two parts split after the seventh byte.
  const std::string textList[] = {"short text 1", ascii(3000), ascii(3000) + kE};
  for (const std::string& text : textList) {
    SCOPED_TRACE(text.size());
    ZSmartPtr<ZString> ref = S(text);
    const std::u16string units = unitsOf(ref);
    const uint64_t n = units.size(), hash = ref->hash();
    ZSmartPtr<ZString> needle;
    // In the 3000-unit text the last five units are " quic", which already occurs at index 3, so
    // the expected range is taken from ref and not assumed to be at the end.
    ref->substringFromIndex(needle, n - 5);
    const ZRange found = ref->rangeOfString(needle);
    std::vector<ZSmartPtr<ZString>> strings;
    // The strings are only made here, not read, so that the first read of each happens on the
    // threads. Half of them come from one %s and half from two.
    for (int k = 0; k < kStrings; ++k)
      strings.push_back(k % 2 ? CF("%s", text.c_str())
                              : CF("%s%s", text.substr(0, 7).c_str(), text.substr(7).c_str()));

    // The threads only count their mismatches, one counter for each reader; the expectations are
    // checked on the main thread once all have ended.
    std::atomic<int> wrong[kReaders] = {};
    auto read = [&](const ZString* s, int reader) {
      bool ok = true;
      switch (reader) {
        case 0: {
          const char16_t* u = s->characters();
          // Compares the n units as raw memory, then the terminator, which n does not count.
          ok = std::memcmp(u, units.data(), n * sizeof(char16_t)) == 0 && u[n] == 0;
          break;
        }
        case 1: ok = s->length() == n; break;
        case 2:
          ok = s->characterAtIndex(n / 2) == units[n / 2] && s->characterAtIndex(n - 1) == units[n - 1];
          break;
        case 3: ok = U8(s->cString(kZStringEncodingUTF8)) == text; break;
        case 4: ok = s->isEqual(ref) && ref->isEqual(s); break;
        case 5: ok = s->hash() == hash; break;
        case 6: ok = sameRange(s->rangeOfString(needle), found); break;
        case 7: ok = zCast<ZMutableStringCFString>(s)->units() == units; break;
      }
      if (!ok) ++wrong[reader];
    };
    // Holds each thread until the last has started. Without it the first thread could finish
    // reading before the others begin, and no first reads would meet.
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // t is captured by value because it changes as the loop goes on. The rest is captured by
      // reference, which holds because the threads are joined before any of it goes out of scope.
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        // All threads walk the strings in the same order, so they tend to reach the same unread
        // string together.
        for (const auto& s : strings)
          for (int r = 0; r < kReaders; ++r) read(s, (t + r) % kReaders);
      });
    }
    for (auto& thread : threads) thread.join();
    for (int r = 0; r < kReaders; ++r) EXPECT_EQ(wrong[r].load(), 0) << "reader " << r;
  }
}

// An object that describes itself with a text of its choosing.
class ZDescribedThing : public ZObject {
  Z_DECLARE_CLASS(ZDescribedThing, ZObject)

 public:
  explicit ZDescribedThing(const std::string& text) { m_text = S(text); }
  // Hands out the string made in the constructor, so a format sees exactly the text the test
  // chose.
  void description(ZSmartPtr<ZString>& out) const override { out = m_text; }

 private:
  ZSmartPtr<ZString> m_text;
};
Z_CLASS_NAME_DEF(ZDescribedThing);

// The returned pointer owns the object. Used as thing(...).get() in an argument list, it keeps the
// object alive until the whole statement, formatting included, is done.
ZSmartPtr<ZDescribedThing> thing(const std::string& text) { return new ZDescribedThing(text); }

TEST(ZStringFormattedTest, NonASCIIObjectsAndCharactersAmidASCII) {
  const std::string a2047 = ascii(2047), a2048 = ascii(2048), a3000 = ascii(3000);
  // A typed variable, so that what passes through the variable arguments is a null object pointer.
  const ZObject* none = nullptr;
  // The places matter as much as the characters: after 2047 ASCII units e acute is the last to fit
  // in 2048, after 2048 it is the first beyond. In "%C pair" the halves 0xD83D and 0xDE00 come
  // from two conversions and must still read as one four-byte character.
  const Made cases[] = {
      {"%@ non-ASCII", CF("id=%@;", thing(kE + kEuro).get()), "id=" + kE + kEuro + ";"},
      {"%N pair", CF("%N", thing(kEmoji).get()), kEmoji},
      {"%@ ASCII", CF("<%@>", thing("plain").get()), "<plain>"},
      {"%@ after long ASCII",
       CF("%s%@%s", a3000.c_str(), thing("\xC3\xBC").get(), "tail"), a3000 + "\xC3\xBC" "tail"},
      {"%N at 2047", CF("%s%N", a2047.c_str(), thing(kE).get()), a2047 + kE},
      {"%@ in a UTF-16 format", UF(S("<%@>"), thing("\xC3\x9F").get()), "<\xC3\x9F>"},
      {"%@ of a formatted ASCII string", CF("x%@y", CF("%s", "abc").get()), "xabcy"},
      {"%@ of a formatted non-ASCII string", CF("x%@y", CF("%s%c", "ab", 0xE9).get()),
       "xab" + kE + "y"},
      {"%@ of null", CF("[%@]", none), "[(null)]"},
      {"%c e acute", CF("ab%ccd", 0xE9), "ab" + kE + "cd"},
      {"%c at 2047", CF("%s%c%s", a2047.c_str(), 0xE9, "z"), a2047 + kE + "z"},
      {"%c at 2048", CF("%s%c%s", a2048.c_str(), 0xFC, "z"), a2048 + "\xC3\xBC" "z"},
      {"%c in a UTF-16 format", UF(S("a%cb"), 0xE9), "a" + kE + "b"},
      {"%C euro", CF("ab%Ccd", 0x20AC), "ab" + kEuro + "cd"},
      {"%C pair", CF("<%C%C>", 0xD83D, 0xDE00), "<" + kEmoji + ">"},
      {"%C ASCII", CF("%C", 'A'), "A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.route);
    // Compared with the bytes themselves, since the next call only compares with another ZString
    // and would pass if both converted wrongly alike.
    EXPECT_EQ(U8(c.string->cString(kZStringEncodingUTF8)), c.text);
    expectSameText(c.string, S(c.text));
  }
}

// Text in a heap block of exactly its size with its terminator, so that
// AddressSanitizer sees a read past the end of a format or an argument.
class Exact {
 public:
  explicit Exact(const std::string& text) : m_bytes(new char[text.size() + 1]) {
    std::memcpy(m_bytes.get(), text.c_str(), text.size() + 1);
  }
  // Valid while the object lives. A temporary Exact inside a call lasts until the end of the
  // statement, which covers the formatting.
  const char* c_str() const { return m_bytes.get(); }

 private:
  std::unique_ptr<char[]> m_bytes;
};

// A run of the given length with no '%', its bytes differing by place.
std::string run(size_t n, char first) {
  std::string out;
  // The letters start over after 26, so run(28, 'a') ends in "zab". A copy that is off by one
  // place differs in nearly every byte.
  for (size_t k = 0; k < n; ++k) out.push_back(static_cast<char>(first + k % 26));
  return out;
}

// The format's own text between conversions, of each length the short
// copies take as overlapping words (and the first ones past them), ASCII
// or with a two-byte character at its start, middle or end.
TEST(ZStringFormattedTest, ShortLiteralRunsAroundConversions) {
  for (size_t n = 1; n <= 20; ++n) {
    // Lower case around and upper case between, so that bytes taken from the wrong run are
    // recognised.
    const std::string a = run(n, 'a'), b = run(n, 'A');
    // The entries added below put the two bytes of e acute in place of two letters, so the run
    // stays n bytes long but has one unit fewer. With n = 5 it goes to bytes 0, 1 and 3; with n =
    // 2 all three places are 0.
    std::vector<std::pair<std::string, std::string>> middles = {{"ASCII", b}};
    if (n >= 2)
      for (size_t at : {size_t{0}, (n - 2) / 2, n - 2})
        middles.push_back({"e acute at " + std::to_string(at), b.substr(0, at) + kE + b.substr(at + 2)});
    for (const auto& [name, middle] : middles) {
      SCOPED_TRACE(testing::Message() << "run of " << n << ", " << name);
      const std::string format = a + "%d" + middle + "%d" + a;
      const std::string want = a + "-1" + middle + "23" + a;
      // Only C formats are passed this way. S copies the bytes into a ZString of its own, so an
      // exact block would show nothing for the UTF-16 formats.
      const Exact exact(format);
      expectSameText(CF(exact.c_str(), -1, 23), S(want));
      expectReadsAs(UF(S(format), -1, 23), S(want));
      // Runs on their own, where a conversion is no more than its value.
      expectReadsAs(CF(Exact(middle + "%d").c_str(), 5), S(middle + "5"));
      // The run ends right at the terminator here, so a copy by whole words that reads on past the
      // run would leave the block.
      expectReadsAs(CF(Exact("%d" + middle).c_str(), 5), S("5" + middle));
    }
  }
}

// ASCII arguments around the length from which they are only referred to
// and copied at the end, and around the 2048 bytes gathered on the stack:
// alone, amid literal text, and before or after a non-ASCII one, which ends
// the gathering of bytes.
TEST(ZStringFormattedTest, LongASCIIArgumentsAloneAndAmidOtherText) {
  // Leaves 8 of the 2048 bytes free, so that even a short piece after it no longer fits.
  const std::string literal2040 = run(2040, 'a');
  for (size_t n : {255, 256, 257, 2047, 2048, 2049, 5000}) {
    SCOPED_TRACE(n);
    const std::string t = ascii(n);
    const Exact arg(t), e(kE);
    // In "then a short one past the stack" the last argument has 17 bytes and the literal before
    // it 2040, together 2057, so the room runs out at that short piece. The cases with e acute
    // change from bytes to units before, after or on both sides of the long argument.
    const Made cases[] = {
        {"alone", CF("%s", arg.c_str()), t},
        {"amid literal text", CF(Exact("<<%s>>").c_str(), arg.c_str()), "<<" + t + ">>"},
        {"twice", CF("%s|%s", arg.c_str(), arg.c_str()), t + "|" + t},
        {"then e acute", CF("[%s|%s]", arg.c_str(), e.c_str()), "[" + t + "|" + kE + "]"},
        {"after e acute", CF("[%s|%s]", e.c_str(), arg.c_str()), "[" + kE + "|" + t + "]"},
        {"between two e acutes", CF("%s%s%s", e.c_str(), arg.c_str(), e.c_str()),
         kE + t + kE},
        {"after a stack nearly full",
         CF(Exact(literal2040 + "%s%d").c_str(), arg.c_str(), 7), literal2040 + t + "7"},
        {"then a short one past the stack",
         CF(Exact("%s" + literal2040 + "%s").c_str(), arg.c_str(), "seventeen bytes!!"),
         t + literal2040 + "seventeen bytes!!"},
        {"mutable", MCF("(%s)", arg.c_str()), "(" + t + ")"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.route);
      expectSameText(c.string, S(c.text));
    }
  }
}

// Long ASCII arguments beyond the pieces the sink keeps track of: the rest
// are gathered or go to the string, all in order.
TEST(ZStringFormattedTest, MoreLongArgumentsThanPieces) {
  std::vector<std::string> args;
  // Each argument is 300 bytes and starts with its own letter, A to L. The rest is the same in
  // all, so the letter is what shows two of them swapped or one left out.
  for (int k = 0; k < 12; ++k) args.push_back(std::string(1, char('A' + k)) + ascii(299));
  const auto a = [&](int k) { return args[k].c_str(); };
  std::string separated, adjacent, mixed;
  // Builds the expected texts. For mixed, a "!" follows the arguments 0, 3, 6 and 9, which has to
  // match the places of "!" in the "with numbers" format below.
  for (int k = 0; k < 12; ++k) {
    separated += args[k] + ",";
    adjacent += args[k];
    mixed += std::to_string(k) + args[k] + (k % 3 ? "" : "!");
  }
  const Made cases[] = {
      {"with separators",
       CF("%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,", a(0), a(1), a(2), a(3), a(4), a(5), a(6), a(7),
          a(8), a(9), a(10), a(11)),
       separated},
      {"adjacent",
       CF("%s%s%s%s%s%s%s%s%s%s%s%s", a(0), a(1), a(2), a(3), a(4), a(5), a(6), a(7), a(8), a(9),
          a(10), a(11)),
       adjacent},
      {"with numbers",
       CF("%d%s!%d%s%d%s%d%s!%d%s%d%s%d%s!%d%s%d%s%d%s!%d%s%d%s", 0, a(0), 1, a(1), 2, a(2), 3,
          a(3), 4, a(4), 5, a(5), 6, a(6), 7, a(7), 8, a(8), 9, a(9), 10, a(10), 11, a(11)),
       mixed},
      {"then e acute",
       CF("%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s", a(0), a(1), a(2), a(3), a(4), a(5), a(6), a(7),
          a(8), a(9), a(10), a(11), kE.c_str()),
       separated + kE},
      {"UTF-16 format",
       UF(S("%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,"), a(0), a(1), a(2), a(3), a(4), a(5), a(6), a(7),
          a(8), a(9), a(10), a(11)),
       separated},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.route);
    expectSameText(c.string, S(c.text));
  }
}

// A conversion that is not a run of ASCII bytes after a long ASCII argument
// that is only referred to: the argument comes first, whole.
TEST(ZStringFormattedTest, OtherConversionsAfterALongASCIIArgument) {
  const ZObject* none = nullptr;
  // One length fits in the 2048 bytes of stack room and the other does not, so the conversion that
  // follows finds the room in different states.
  for (size_t n : {300, 2049}) {
    SCOPED_TRACE(n);
    const std::string t = ascii(n);
    const Exact arg(t);
    // The widths of 300 leave 298 spaces beside "ab". The padded long argument gets none, since
    // 300 and 2049 units both fill the width already; the test n < 300 keeps the subtraction from
    // wrapping.
    const Made cases[] = {
        {"%@ ASCII", CF("%s%@.", arg.c_str(), thing("plain").get()), t + "plain."},
        {"%@ non-ASCII", CF("%s%@.", arg.c_str(), thing(kEuro).get()), t + kEuro + "."},
        {"%@ of null", CF("%s%@.", arg.c_str(), none), t + "(null)."},
        {"%@ of a formatted string", CF("%s%@.", arg.c_str(), CF("%s", arg.c_str()).get()),
         t + t + "."},
        {"%c e acute", CF("%s%c.", arg.c_str(), 0xE9), t + kE + "."},
        {"%c ASCII", CF("%s%c.", arg.c_str(), 'x'), t + "x."},
        {"%C euro", CF("%s%C.", arg.c_str(), 0x20AC), t + kEuro + "."},
        {"%S", CF("%s%S.", arg.c_str(), u"w\u00E9"), t + "w" + kE + "."},
        {"%300s", CF("%s%300s.", arg.c_str(), "ab"), t + std::string(298, ' ') + "ab."},
        {"%-300s", CF("%s%-300s.", arg.c_str(), "ab"), t + "ab" + std::string(298, ' ') + "."},
        {"padded long argument", CF("%s%300s.", arg.c_str(), arg.c_str()),
         t + std::string(n < 300 ? 300 - n : 0, ' ') + t + "."},
        {"%%", CF("%s%%.", arg.c_str()), t + "%."},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.route);
      expectSameText(c.string, S(c.text));
    }
  }
}

// An argument that is not UTF-8 writes nothing, as ever, whatever went
// before it; what did stays, and so does what follows.
TEST(ZStringFormattedTest, BadArgumentAfterALongASCIIOne) {
  // Both bad texts are plain ASCII up to their last byte, so the fault shows only after 300 or
  // 3000 bytes that would have been fine, and those must go as well.
  const std::string t = ascii(300), bad = ascii(300) + "\xFF", longBad = ascii(3000) + "\xFF";
  // cut ends in a lead byte with nothing after it. Its terminator is the last byte of its block,
  // so a decoder that trusts the lead byte and reads on is caught.
  const Exact arg(t), badArg(bad), longBadArg(longBad), cut("ab\xC3");
  // After the refused argument the next one must be read from its own place: the bad one writes
  // nothing but still uses up its argument, so "tail" comes where it should.
  const Made cases[] = {
      {"long, then bad", CF("%s%s|%s", arg.c_str(), badArg.c_str(), "tail"), t + "|tail"},
      {"long, then bad past the stack", CF("%s%s|%s", arg.c_str(), longBadArg.c_str(), "tail"),
       t + "|tail"},
      {"long, then a cut sequence", CF("%s%s|%s", arg.c_str(), cut.c_str(), "tail"), t + "|tail"},
      {"long twice around a bad one", CF("%s%s%s", arg.c_str(), badArg.c_str(), arg.c_str()),
       t + t},
      {"bad first", CF("%s%s.", badArg.c_str(), arg.c_str()), t + "."},
      {"bad, then e acute", CF("%s%s%s", arg.c_str(), badArg.c_str(), kE.c_str()), t + kE},
      {"UTF-16 format", UF(S("%s%s|%s"), arg.c_str(), badArg.c_str(), "tail"), t + "|tail"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.route);
    expectSameText(c.string, S(c.text));
  }
}

// UTF-16 formats hand their literal text over as units: ASCII units gather
// as bytes with the long arguments, others end the gathering.
TEST(ZStringFormattedTest, UTF16FormatsWithLongASCIIArguments) {
  const std::string a = ascii(300), b = ascii(2049);
  const Exact argA(a), argB(b);
  // The e acute, euro and pair stand in turn before, between and after the long arguments, so the
  // gathering of bytes ends at a different point each time. In "literal past the stack" the
  // format's own text is longer than the 2048 bytes by itself.
  const Made cases[] = {
      {"ASCII literal", UF(S("abc%s|%s."), argA.c_str(), argB.c_str()), "abc" + a + "|" + b + "."},
      {"e acute first", UF(S(kE + "<%s>"), argA.c_str()), kE + "<" + a + ">"},
      {"euro between", UF(S("<%s" + kEuro + "%s>"), argA.c_str(), argB.c_str()),
       "<" + a + kEuro + b + ">"},
      {"pair last", UF(S("%s%s" + kEmoji), argA.c_str(), argB.c_str()), a + b + kEmoji},
      {"with numbers", UF(S("%d:%s:%05d"), 12, argB.c_str(), 42), "12:" + b + ":00042"},
      {"literal past the stack", UF(S(ascii(2100) + "%s" + kE), argA.c_str()), ascii(2100) + a + kE},
      {"mutable", MF(S("x%s" + kE + "%s"), argA.c_str(), argA.c_str()), "x" + a + kE + a},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.route);
    expectSameText(c.string, S(c.text));
  }
}

// A file described by its path's file-system form: converting the path so
// ends the life of the C string an earlier conversion of it gave.
class ZPathThing : public ZObject {
  Z_DECLARE_CLASS(ZPathThing, ZObject)

 public:
  // Shares the path with the caller instead of copying it. The test needs that: the description
  // must disturb the very string whose C string the caller passed.
  explicit ZPathThing(const ZSmartPtr<ZString>& path) : m_path(path) {}
  void description(ZSmartPtr<ZString>& out) const override {
    ZString::stringWithUTF8String(out, m_path->fileSystemRepresentation());
  }

 private:
  ZSmartPtr<ZString> m_path;
};
Z_CLASS_NAME_DEF(ZPathThing);

// A %s argument is taken when its conversion is reached. A caller may log
// a path's C string beside an object that reads the path, and the object's
// description then ends that C string's life before the format is done.
TEST(ZStringFormattedTest, ArgumentTakenBeforeALaterDescriptionRuns) {
  // With the five bytes of "/tmp/" the paths are 25, 305 and 3005 bytes long: a short one, a long
  // one within the stack room, and one beyond it.
  for (size_t n : {20, 300, 3000}) {
    SCOPED_TRACE(n);
    const std::string text = "/tmp/" + run(n, 'a');
    const ZSmartPtr<ZString> path = S(text);
    const ZSmartPtr<ZPathThing> file = new ZPathThing(path);
    // Points into path's own conversion, so it is good only until the description of file runs.
    const char* utf8 = path->cString(kZStringEncodingUTF8);
    ASSERT_EQ(U8(utf8), text);
    // The %s comes first and the %@ that ends its argument's life second. After this line utf8
    // must not be read again, so the expected text is built from text.
    const ZSmartPtr<ZString> made = CF("%s: %@", utf8, file.get());
    expectSameText(made, S(text + ": " + text));
  }
}

// Units that have no place in UTF-8 text still read as units.
TEST(ZStringFormattedTest, ZeroAndLoneSurrogateUnits) {
  // Takes a count rather than a terminator, so it can hold a zero unit or half a pair, which S
  // cannot be given as UTF-8.
  auto units = [](std::u16string u) {
    ZSmartPtr<ZMutableString> s;
    ZMutableString::create(s);
    s->appendCharacters(u.data(), u.size());
    return s;
  };
  const std::string a3000 = ascii(3000);
  // Widens byte by byte, which gives the right units only because the text is ASCII.
  std::u16string wide3000(a3000.begin(), a3000.end());
  struct Case {
    const char* name;
    ZSmartPtr<ZString> made;
    ZSmartPtr<ZString> ref;
  } cases[] = {
      {"%c of zero", CF("a%cb", 0), units(std::u16string(u"a\0b", 3))},
      {"lone high surrogate", CF("a%Cb", 0xD800), units(u"a\xD800" u"b")},
      {"lone low surrogate after long ASCII", CF("%s%C", a3000.c_str(), 0xDC00),
       units(wide3000 + u"\xDC00")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectSameText(c.made, c.ref);
  }
  // Read by index because a C string of this text ends at the zero; the 'b' after it must still be
  // there.
  EXPECT_EQ(CF("a%cb", 0)->characterAtIndex(2), u'b');
  // Half a pair has no UTF-8 form, so the whole conversion fails with null instead of giving the
  // parts that would convert.
  EXPECT_EQ(CF("a%Cb", 0xD800)->cString(kZStringEncodingUTF8), nullptr);
}

// Random formats made once as a new string and once appended to an empty
// mutable string, whose sink decodes every piece into units as it comes:
// both must hold the same text.
TEST(ZStringFormattedTest, RandomFormatsMatchAppendedOnes) {
  // A fixed seed, so that a round number reported in a failure leads back to the same formats in
  // the next run of the same build.
  std::mt19937 random(20261217);
  // Answers 0 to n - 1, so n must not be 0; callers that want n itself included pass n + 1.
  auto pick = [&](size_t n) { return size_t(random() % n); };
  // maxLength bounds the target and not the result: the last piece added can overshoot it by up to
  // 39 bytes.
  auto text = [&](size_t maxLength) {
    std::string t;
    const size_t length = pick(maxLength + 1);
    while (t.size() < length) {
      switch (pick(12)) {
        case 0: t += kE; break;
        case 1: t += kEuro; break;
        case 2: t += kEmoji; break;
        // A single one makes the whole argument invalid, so these rounds also check that both ways
        // drop it alike.
        case 3: t += '\xFF'; break;  // never valid
        default: t.append(1 + pick(40), char('a' + pick(26)));
      }
    }
    return t;
  };
  // Mostly ASCII, as formats and arguments mostly are.
  auto piece = [&](size_t maxLength) {
    // Two times out of three a run of one capital letter, possibly empty; otherwise a mixed text,
    // which may be invalid.
    return pick(3) ? std::string(pick(maxLength + 1), char('A' + pick(26))) : text(maxLength);
  };
  auto literal = [&] {
    std::string t = piece(24);
    // A '%' in the literal text would begin a conversion of its own and shift the arguments of
    // those after it.
    for (char& c : t) {
      if (c == '%') c = '#';
    }
    return t;
  };
  // No width half of the time, else padding on the left, on the right, or to 300 units.
  const char* widths[] = {"", "", "", "12", "-9", "300"};
  for (int round = 0; round < 1500; ++round) {
    SCOPED_TRACE(round);
    // The conversions come in a fixed order, %s %@ %s %c %s %d, and the two calls below pass their
    // arguments in that order. Variable arguments are not checked against a format built at run
    // time, so a change here needs the same change in both calls.
    std::string format = literal();
    format += std::string("%") + widths[pick(6)] + "s" + literal();
    format += "%@" + literal();
    format += std::string("%") + widths[pick(6)] + "s" + literal();
    format += "%c" + literal();
    format += "%s%d" + literal();
    // One round in four allows pieces of up to 5000 bytes, past the stack room; the rest stay near
    // the length from which arguments are only referred to.
    const size_t longest = pick(4) ? 300 : 5000;
    const std::string a = piece(longest), b = piece(longest), c = piece(longest);
    // The object is itself either a plain string or a formatted one, so a string fresh from the
    // formatter is also read by the formatter.
    ZSmartPtr<ZString> object = pick(2) ? S(piece(40)) : CF("%s", piece(3000).c_str());
    const int ch = pick(2) ? 'a' + int(pick(26)) : 0xE9;
    // Takes all 32 bits, so about half of the numbers are negative and print with a sign.
    const int number = int(random());

    ZSmartPtr<ZString> made = CF(format.c_str(), a.c_str(), object.get(), b.c_str(), ch,
                                 c.c_str(), number);
    ZSmartPtr<ZMutableString> appended;
    ZMutableString::create(appended);
    // The same arguments once more. They are named variables, so both calls read the same memory
    // and can differ only in how they gather it.
    appended->appendCFormat(format.c_str(), a.c_str(), object.get(), b.c_str(), ch, c.c_str(),
                            number);
    ASSERT_TRUE(made);
    // Stops at a difference in length first, which says more than the long dump of units the next
    // check would print.
    ASSERT_EQ(made->length(), appended->length());
    ASSERT_EQ(std::u16string(made->characters(), made->length()),
              std::u16string(appended->characters(), appended->length()));
    EXPECT_TRUE(made->isEqual(appended.get()));
    EXPECT_EQ(made->hash(), appended->hash());
    const char* madeUTF8 = made->cString(kZStringEncodingUTF8);
    const char* appendedUTF8 = appended->cString(kZStringEncodingUTF8);
    // Both convert or neither does; the fatal check also keeps a lone null out of the comparison
    // of texts below.
    ASSERT_EQ(madeUTF8 == nullptr, appendedUTF8 == nullptr);
    if (madeUTF8) EXPECT_STREQ(madeUTF8, appendedUTF8);
  }
}

}  // namespace
