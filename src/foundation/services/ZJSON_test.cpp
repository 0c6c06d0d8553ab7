/*
 * Checks the JSON reader and writer through their public calls. Small helpers turn C++ strings
 * into ZStrings, read text into a tree and write a tree to a std::string, so that many checks are
 * one-line comparisons. Some tests look at one direction alone; others write a tree, read the text
 * again and compare, which ties the two halves to the same nesting limit and the same number
 * forms.
 */
#include "foundation/services/ZJSON.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZLog.h"
#include "foundation/ZNull.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"

namespace {

ZSmartPtr<ZString> str(const std::string& text) {
  ZSmartPtr<ZString> s;
  ZString::stringWithUTF8String(s, text.c_str());
  return s;
}

ZSmartPtr<ZObject> read(const std::string& text) {
  ZSmartPtr<ZObject> out;
  ZJSON::objectFromString(out, str(text));
  return out;
}

// Uses out without a check, relying on write to hand out a string even when it fails; the test of
// refused objects looks at that partial text.
std::string written(const ZObject* object, ZResult* result = nullptr) {
  ZSmartPtr<ZString> out;
  ZResult r = ZJSON::write(object, out);
  if (result) *result = r;
  return out->stdString();
}

// The larger integers step past one kind after another: 4294967296 is too big for 32 bits,
// 12345678901234567891 exceeds the long long maximum 9223372036854775807, and 18446744073709551616
// is 2^64, one more than the largest unsigned value, so it falls to double. 1e-999 underflows to a
// finite 0 and is accepted, where 1e999 is refused.
TEST(ZJSONTest, NumbersTakeTheNarrowestKind) {
  struct Case {
    const char* text;
    int32_t kind;
    double value;
  } cases[] = {{"1", ZNumber::kInt, 1},
               {"-2147483648", ZNumber::kInt, -2147483648.0},
               {"4294967296", ZNumber::kLongLong, 4294967296.0},
               {"12345678901234567891", ZNumber::kUnsignedLongLong, 12345678901234567891.0},
               {"18446744073709551616", ZNumber::kDouble, 18446744073709551616.0},
               {"1.5", ZNumber::kDouble, 1.5},
               {"1e3", ZNumber::kDouble, 1000},
               {"True", ZNumber::kDouble, 0},
               {"Zz", ZNumber::kDouble, 0},
               // A word that starts with a literal is no literal.
               {"trueish", ZNumber::kDouble, 0},
               {"1e-7", ZNumber::kDouble, 1e-7},
               {"1e-999", ZNumber::kDouble, 0}};
  for (const Case& c : cases) {
    ZSmartPtr<ZNumber> n = read(c.text).cast<ZNumber>();
    ASSERT_TRUE(n) << c.text;
    EXPECT_EQ(n->kind(), c.kind) << c.text;
    EXPECT_EQ(n->doubleValue(), c.value) << c.text;
  }
}

TEST(ZJSONTest, LiteralsAreTheSharedObjects) {
  ZSmartPtr<ZNumber> t, f;
  ZNumber::trueNumber(t);
  ZNumber::falseNumber(f);
  ZSmartPtr<ZNull> null;
  ZNull::null(null);
  // Pointers are compared, not values: a fresh but equal object would fail.
  EXPECT_EQ(read("true").get(), t.get());
  EXPECT_EQ(read("false").get(), f.get());
  EXPECT_EQ(read(" null ").get(), null.get());
}

TEST(ZJSONTest, StringsAndEscapes) {
  ZSmartPtr<ZString> s = read("\"a\\tb\\u00e9\\bc\\/\\\"\\\\\\q\"").cast<ZString>();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->stdString(), "a\tb\xc3\xa9\b" "c/\"\\q");
  ZSmartPtr<ZString> controls = read("\"\\n\\r\\f\"").cast<ZString>();
  ASSERT_TRUE(controls);
  EXPECT_EQ(controls->stdString(), "\n\r\f");
  // 0xD83D and 0xDE00 are the two halves of U+1F600, which takes four bytes in UTF-8. The reader
  // appends the halves separately, and they must still come out as one character.
  ZSmartPtr<ZString> pair = read("\"\\ud83d\\uDE00\"").cast<ZString>();
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->stdString(), "\xf0\x9f\x98\x80");
  ZSmartPtr<ZString> hex = read("\"\\u00ff\\u00FF\\u0F0f\"").cast<ZString>();
  ASSERT_TRUE(hex);
  EXPECT_EQ(hex->stdString(), "\xc3\xbf\xc3\xbf\xe0\xbc\x8f");
}

TEST(ZJSONTest, ContainersKeysAndTrailingText) {
  // The second "a" replaces the first, so two keys remain and "a" holds the two-element array, not
  // 1.
  ZSmartPtr<ZDictionary> d = read("{\"a\":1,\"a\":[2,{}],\"b\":[]} trailing").cast<ZDictionary>();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->count(), 2u);
  ZSmartPtr<ZArray> a;
  d->arrayForKey(a, str("a"));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->count(), 2u);
  // White space may stand around every element, key and separator.
  ZSmartPtr<ZArray> spaced = read(" [ 1 , \"b\" ,\t{ \"k\" :\r\n[ ] } ]").cast<ZArray>();
  ASSERT_TRUE(spaced);
  EXPECT_EQ(spaced->count(), 3u);
  ZSmartPtr<ZDictionary> numberKeys = read("{1:2}").cast<ZDictionary>();
  ASSERT_TRUE(numberKeys);
  EXPECT_EQ(numberKeys->count(), 1u);
}

TEST(ZJSONTest, MalformedTextFails) {
  // Far deeper than the limit: the reader has to give up at level 513, long before the text ends.
  std::string deep(100000, '[');
  const std::string cases[] = {"",         "   ",      "{\"a\":1,}", "[1,]",   "[1,",
                               "[1 2]",    "{\"a\" 1}", "\"abc",     "\"ab\\", "\"\\u00e\"",
                               "\"\\uzzzz\"", "{",      "]",         "nan",    "inf",
                               "-infinity", "1e999", "-1e999", "[0, 1e400]",
                               "1e99999999999999999999", "[1;2]", "{\"a\";1}",
                               "{\"a\":1;\"b\":2}", deep};
  for (const std::string& text : cases) {
    ZSmartPtr<ZObject> out;
    EXPECT_EQ(ZJSON::parse(str(text), out), kZResultFail) << text.substr(0, 20);
    EXPECT_FALSE(out) << text.substr(0, 20);
  }
  ZSmartPtr<ZObject> out;
  EXPECT_EQ(ZJSON::parse(nullptr, out), kZResultFail);
}

TEST(ZJSONTest, NestingUpToTheLimitReads) {
  // Exactly at the limit the innermost array is parsed with depth 512, which is not greater than
  // kZJSONMaxDepth; one more bracket makes it 513 and fails.
  std::string ok(kZJSONMaxDepth, '[');
  ok += std::string(kZJSONMaxDepth, ']');
  EXPECT_TRUE(read(ok));
  std::string over(kZJSONMaxDepth + 1, '[');
  over += std::string(kZJSONMaxDepth + 1, ']');
  EXPECT_FALSE(read(over));
  // Objects count towards the same limit.
  auto objects = [](int depth) {
    std::string text;
    // The innermost {} counts as a level, so depth - 1 wrappers go round it: objects(3) is
    // {"k":{"k":{}}}.
    for (int i = 1; i < depth; ++i) text += "{\"k\":";
    text += "{}";
    return text + std::string(static_cast<size_t>(depth - 1), '}');
  };
  EXPECT_TRUE(read(objects(kZJSONMaxDepth)));
  EXPECT_FALSE(read(objects(kZJSONMaxDepth + 1)));
}

TEST(ZJSONTest, ParseReportsItsResult) {
  ZSmartPtr<ZObject> out;
  EXPECT_EQ(ZJSON::parse(str("{ }"), out), kZResultOK);
  ZSmartPtr<ZDictionary> empty = out.cast<ZDictionary>();
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->count(), 0u);
  // A failed read hands out null, not what the caller held before.
  ZJSON::objectFromString(out, str("[1,"));
  EXPECT_FALSE(out);
}

TEST(ZJSONTest, WritesCompactEscapedText) {
  ZSmartPtr<ZMutableArray> a;
  ZMutableArray::create(a);
  a->addObject(str("\""));
  ZSmartPtr<ZNumber> one;
  ZNumber::numberWithInt(one, 1);
  a->addObject(one);
  ZSmartPtr<ZNull> null;
  ZNull::null(null);
  a->addObject(null);
  a->addObject(str("\xc3\xa9\x01\t\\/\x7f"));
  EXPECT_EQ(written(a), "[\"\\\"\",1,null,\"\\u00E9\\u0001\\t\\\\/\x7f\"]");
  EXPECT_EQ(written(nullptr), "null");
  // Text before and between escapes stays; space is plain text.
  EXPECT_EQ(written(str("a b\tc\xe2\x82\xac")), "\"a b\\tc\\u20AC\"");
}

// What is written reads back: a tree too deep for the reader is refused.
TEST(ZJSONTest, WritesAsDeepAsItReads) {
  auto nested = [](int levels) {
    ZSmartPtr<ZObject> tree;
    ZSmartPtr<ZMutableArray> innermost;
    ZMutableArray::create(innermost);
    tree = innermost.get();
    for (int i = 1; i < levels; ++i) {
      ZSmartPtr<ZMutableArray> a;
      ZMutableArray::create(a);
      a->addObject(tree);
      tree = a.get();
    }
    return tree;
  };
  ZResult r = kZResultFail;
  // The writer counts from 0, so 512 arrays reach depth 511 and pass; with one more, the innermost
  // meets depth 512 and is refused.
  const std::string text = written(nested(kZJSONMaxDepth), &r);
  EXPECT_EQ(r, kZResultOK);
  EXPECT_TRUE(read(text));
  written(nested(kZJSONMaxDepth + 1), &r);
  EXPECT_EQ(r, kZResultFail);
}

TEST(ZJSONTest, WrittenDictionariesReadBack) {
  ZSmartPtr<ZMutableDictionary> d;
  ZMutableDictionary::dictionary(d);
  d->setObjectForKey(str("x"), str("a"));
  ZSmartPtr<ZNumber> two;
  ZNumber::numberWithInt(two, 2);
  d->setObjectForKey(two, str("b"));
  ZSmartPtr<ZMutableArray> list;
  ZMutableArray::create(list);
  list->addObject(str("y"));
  ZSmartPtr<ZMutableDictionary> inner;
  ZMutableDictionary::dictionary(inner);
  list->addObject(inner);
  d->setObjectForKey(list, str("c"));
  ZResult result = kZResultFail;
  const std::string text = written(d, &result);
  EXPECT_EQ(result, kZResultOK);
  ZSmartPtr<ZObject> back = read(text);
  ASSERT_TRUE(back) << text;
  // Trees are compared rather than text, so the order in which the dictionary hands out its keys
  // does not matter.
  EXPECT_TRUE(back->isEqual(d)) << text;
}

TEST(ZJSONTest, NumbersAreWrittenToReadBackExactly) {
  struct Case {
    ZSmartPtr<ZNumber> number;
    const char* text;
  };
  auto num = [](auto v) { return ZSmartPtr<ZNumber>(new ZNumber(v)); };
  // The size of -9007199254740993 is 2^53 + 1, which a double cannot hold, so the text would come
  // out wrong if integers were written by way of a double.
  const Case cases[] = {
      {num(true), "true"},
      {num(int32_t{-7}), "-7"},
      {num(int64_t{-9007199254740993}), "-9007199254740993"},
      {num(uint32_t{4294967295u}), "4294967295"},
      {num(std::numeric_limits<uint64_t>::max()), "18446744073709551615"},
      {num(uint64_t{12345678901234567891u}), "12345678901234567891"},
      {num(0.5f), "0.500000"},
      {num(0.1f), "0.100000"},
      {num(1e-7), "1e-07"},
      {num(0.1), "0.100000"},
      {num(1.0), "1.000000"},
      {num(-0.0), "-0.000000"},
      {num(1e300), "1e+300"},
      {num(123456789.125), "123456789.125000"},
      // Six decimals would lose these.
      {num(0.1234567), "0.1234567"},
      {num(1.0f / 3), "0.33333334"},
  };
  for (const Case& c : cases) {
    ZResult result = kZResultFail;
    EXPECT_EQ(written(c.number, &result), c.text);
    EXPECT_EQ(result, kZResultOK) << c.text;
    if (c.number->kind() == ZNumber::kUnsignedLongLong) {
      ZSmartPtr<ZNumber> back = read(c.text).cast<ZNumber>();
      ASSERT_TRUE(back) << c.text;
      EXPECT_EQ(back->unsignedLongLongValue(), c.number->unsignedLongLongValue()) << c.text;
    }
    // A float's text is only precise enough for a float: 0.1f widened to double is about
    // 0.1000000015, but its text 0.100000 reads back as the double 0.1. Floats are therefore
    // compared with the value of the text itself.
    if (c.number->isFloatingPoint()) {
      ZSmartPtr<ZNumber> back = read(c.text).cast<ZNumber>();
      ASSERT_TRUE(back) << c.text;
      EXPECT_EQ(back->doubleValue(), c.number->kind() == ZNumber::kFloat
                                         ? std::stod(c.text)
                                         : c.number->doubleValue());
    }
  }
}

TEST(ZJSONTest, RefusesWhatHasNoJSONForm) {
  ZSmartPtr<ZMutableDictionary> d;
  ZMutableDictionary::dictionary(d);
  ZSmartPtr<ZObject> plain(new ZObject);
  d->setObjectForKey(plain, str("k"));
  ZResult r;
  {
    ZLogCapture log;
    // The key and colon were already written when the value was refused, and the text keeps them.
    EXPECT_EQ(written(d, &r), "{\"k\":");
    EXPECT_EQ(r, kZResultFail);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"don't know how to jsonize ZObject"});
  }

  for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
    ZSmartPtr<ZNumber> n(new ZNumber(bad));
    written(n, &r);
    EXPECT_EQ(r, kZResultFail);
  }

  // A key without a JSON form fails the write too.
  ZSmartPtr<ZMutableDictionary> oddKey;
  ZMutableDictionary::dictionary(oddKey);
  oddKey->setObjectForKey(str("v"), plain);
  written(oddKey, &r);
  EXPECT_EQ(r, kZResultFail);

  ZSmartPtr<ZMutableArray> loop;
  ZMutableArray::create(loop);
  loop->addObject(loop);
  written(loop, &r);
  EXPECT_EQ(r, kZResultFail);
  // Breaks the array's reference to itself, which would otherwise keep it alive after the test.
  loop->removeAllObjects();
}

}  // namespace
