/*
 * Checks ZNumber from its factories through to its copies: which kind a value gets, which objects
 * are shared, how each kind converts, and how equality, hashing, ordering and text behave across
 * kinds. Most tests are tables whose rows hold a factory or a number beside the expected result.
 * The make helper runs a factory and returns the number with a reference, which keeps objects
 * alive while their addresses are compared.
 */
#include "foundation/ZNumber.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

#include "foundation/ZString.h"

namespace {

using Factory = std::function<void(ZSmartPtr<ZNumber>&)>;

ZSmartPtr<ZNumber> make(const Factory& f) {
  ZSmartPtr<ZNumber> n;
  f(n);
  return n;
}

// A description may come back empty, so that case gets a text of its own instead of a null
// dereference.
std::string describe(const ZObject* o) {
  ZSmartPtr<ZString> s;
  o->description(s);
  return s ? s->stdString() : std::string("<null>");
}

TEST(ZNumberTest, FactoriesChooseKindByValue) {
  struct Case {
    const char* name;
    Factory factory;
    int32_t kind;
  };
  // The rows sit on both sides of each limit. 2147483647 is still an int while 2147483648 from the
  // unsigned long long factory is an unsigned int; -2147483648 is an int and -2147483649 a long
  // long. 4294967295 depends on the factory: unsigned int from one, unsigned long long from the
  // other.
  const Case cases[] = {
      {"bool", [](auto& o) { ZNumber::numberWithBool(o, true); }, ZNumber::kBool},
      {"int -1", [](auto& o) { ZNumber::numberWithInt(o, -1); }, ZNumber::kInt},
      {"uchar 200", [](auto& o) { ZNumber::numberWithUnsignedChar(o, 200); }, ZNumber::kInt},
      {"uint 2147483647", [](auto& o) { ZNumber::numberWithUnsignedInt(o, 2147483647u); },
       ZNumber::kInt},
      {"uint 4294967295", [](auto& o) { ZNumber::numberWithUnsignedInt(o, 4294967295u); },
       ZNumber::kUnsignedInt},
      {"ll 4294967296", [](auto& o) { ZNumber::numberWithLongLong(o, 4294967296ll); },
       ZNumber::kLongLong},
      {"ll -2147483648", [](auto& o) { ZNumber::numberWithLongLong(o, INT32_MIN); },
       ZNumber::kInt},
      {"ll -2147483649", [](auto& o) { ZNumber::numberWithInteger(o, -2147483649ll); },
       ZNumber::kLongLong},
      {"ull 2147483647", [](auto& o) { ZNumber::numberWithUnsignedLongLong(o, 2147483647ull); },
       ZNumber::kInt},
      {"ull 2147483648", [](auto& o) { ZNumber::numberWithUnsignedLongLong(o, 2147483648ull); },
       ZNumber::kUnsignedInt},
      {"ull 4294967294", [](auto& o) { ZNumber::numberWithUnsignedLongLong(o, 4294967294ull); },
       ZNumber::kUnsignedInt},
      {"ull 4294967295", [](auto& o) { ZNumber::numberWithUnsignedLongLong(o, 4294967295ull); },
       ZNumber::kUnsignedLongLong},
      {"float", [](auto& o) { ZNumber::numberWithFloat(o, 1.0f); }, ZNumber::kFloat},
      {"double", [](auto& o) { ZNumber::numberWithDouble(o, 1.0); }, ZNumber::kDouble},
  };
  for (const auto& c : cases) {
    auto n = make(c.factory);
    ASSERT_TRUE(n) << c.name;
    EXPECT_EQ(n->kind(), c.kind) << c.name;
  }
}

// Identity is tested by address. Numbers expected to differ are held at the same time, since the
// address of a freed one could be used again and look shared.
TEST(ZNumberTest, SmallIntsAndBooleansAreShared) {
  auto a = make([](auto& o) { ZNumber::numberWithInt(o, 5); });
  auto b = make([](auto& o) { ZNumber::numberWithInt(o, 5); });
  EXPECT_EQ(a.get(), b.get());
  auto ten1 = make([](auto& o) { ZNumber::numberWithInt(o, 10); });
  auto ten2 = make([](auto& o) { ZNumber::numberWithInt(o, 10); });
  EXPECT_NE(ten1.get(), ten2.get());
  // Negative values lie outside the cache, so -1 is a new object each time.
  auto m1 = make([](auto& o) { ZNumber::numberWithInt(o, -1); });
  auto m2 = make([](auto& o) { ZNumber::numberWithLongLong(o, -1); });
  EXPECT_NE(m1.get(), m2.get());
  // The long long factory hands out the same object as the int factory, as both look up the value
  // in one cache.
  auto seven = make([](auto& o) { ZNumber::numberWithLongLong(o, 7); });
  auto sevenInt = make([](auto& o) { ZNumber::numberWithInt(o, 7); });
  EXPECT_EQ(seven.get(), sevenInt.get());
  auto t = make([](auto& o) { ZNumber::trueNumber(o); });
  auto t2 = make([](auto& o) { ZNumber::numberWithBool(o, true); });
  auto f = make([](auto& o) { ZNumber::falseNumber(o); });
  EXPECT_EQ(t.get(), t2.get());
  EXPECT_NE(t.get(), f.get());
  EXPECT_FALSE(f->boolValue());

  // Exactly 0 to 9 are shared, whichever integer factory asks.
  const Factory zeros[] = {
      [](auto& o) { ZNumber::numberWithInt(o, 0); },
      [](auto& o) { ZNumber::numberWithUnsignedInt(o, 0u); },
      [](auto& o) { ZNumber::numberWithLongLong(o, 0); },
      [](auto& o) { ZNumber::numberWithUnsignedLongLong(o, 0u); },
  };
  const Factory nines[] = {
      [](auto& o) { ZNumber::numberWithInt(o, 9); },
      [](auto& o) { ZNumber::numberWithUnsignedInt(o, 9u); },
      [](auto& o) { ZNumber::numberWithLongLong(o, 9); },
      [](auto& o) { ZNumber::numberWithUnsignedLongLong(o, 9u); },
  };
  auto zero = make(zeros[0]);
  auto nine = make(nines[0]);
  for (const auto& factory : zeros) EXPECT_EQ(make(factory).get(), zero.get());
  for (const auto& factory : nines) EXPECT_EQ(make(factory).get(), nine.get());
  EXPECT_EQ(zero->intValue(), 0);
  EXPECT_EQ(nine->intValue(), 9);
  const Factory tens[] = {
      [](auto& o) { ZNumber::numberWithInt(o, 10); },
      [](auto& o) { ZNumber::numberWithUnsignedInt(o, 10u); },
      [](auto& o) { ZNumber::numberWithLongLong(o, 10); },
      [](auto& o) { ZNumber::numberWithUnsignedLongLong(o, 10u); },
  };
  // 10 is the first value past the cache, so every factory must make a new object on each call.
  for (const auto& factory : tens) {
    auto first = make(factory), second = make(factory);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first.get(), second.get());
    EXPECT_EQ(first->intValue(), 10);
  }
}

TEST(ZNumberTest, ReleasedSharedNumbersAreCreatedAgain) {
  auto before = make([](auto& o) { ZNumber::numberWithInt(o, 3); });
  // The count includes the cache's reference and the local one; releasing the cache must take away
  // exactly one.
  int32_t count = before->retainCount();
  ZNumber::releaseSharedNumbers();
  EXPECT_EQ(before->retainCount(), count - 1);
  auto after = make([](auto& o) { ZNumber::numberWithInt(o, 3); });
  // The old number is still held here, so its address cannot have been given to the new one.
  EXPECT_NE(before.get(), after.get());
  EXPECT_EQ(after->intValue(), 3);
  EXPECT_TRUE(before->isEqual(after));
}

TEST(ZNumberTest, AccessorsConvertPerKind) {
  // The values are picked so that each conversion has something to lose: a fraction, a sign, or
  // bits above the low 32.
  ZNumber d2(2.0), dm(-2.7), t(true), big(static_cast<uint64_t>(UINT64_MAX));
  ZNumber ll(static_cast<int64_t>(0x123456789ll)), neg(static_cast<int32_t>(-1));
  ZNumber ui(static_cast<uint32_t>(4000000000u));
  EXPECT_FALSE(d2.boolValue());
  // Truncation goes toward zero; rounding down would give -3.
  EXPECT_EQ(dm.intValue(), -2);
  EXPECT_EQ(dm.longLongValue(), -2);
  EXPECT_DOUBLE_EQ(t.doubleValue(), 1.0);
  EXPECT_EQ(t.intValue(), 1);
  // All 64 bits are set, which read as signed is -1.
  EXPECT_EQ(big.longLongValue(), -1);
  EXPECT_EQ(big.unsignedLongLongValue(), UINT64_MAX);
  // 0x123456789 loses its leading 1, which lies above the low 32 bits.
  EXPECT_EQ(ll.intValue(), 0x23456789);
  EXPECT_EQ(neg.unsignedLongLongValue(), UINT64_MAX);
  EXPECT_EQ(neg.unsignedIntValue(), UINT32_MAX);
  EXPECT_EQ(ui.longLongValue(), 4000000000ll);
  // 4000000000 minus 2^32 is -294967296, the signed reading of the same 32 bits.
  EXPECT_EQ(ui.intValue(), static_cast<int32_t>(4000000000u));
  EXPECT_FLOAT_EQ(big.floatValue(), 18446744073709551615.0f);
  EXPECT_TRUE(ll.boolValue());
  // Out-of-range floating values saturate instead of being undefined.
  ZNumber huge(1e20), nan(std::nan(""));
  // 1e20 is beyond even 64 bits, so both accessors stop at the maximum of their own type.
  EXPECT_EQ(huge.intValue(), INT32_MAX);
  EXPECT_EQ(huge.longLongValue(), INT64_MAX);
  EXPECT_EQ(nan.intValue(), 0);
}

// Every accessor on every kind: truncation toward zero, low 32 bits keeping
// the bit pattern, sign or zero extension as the kind says.
TEST(ZNumberTest, EveryAccessorOnEveryKind) {
  struct Row {
    const char* name;
    ZNumber number;
    bool b;
    int32_t i;
    uint32_t u;
    int64_t ll;
    uint64_t ull;
    double d;
  };
  // Each row gives one number and its result from each accessor. 0x100000005 keeps 5 in its low 32
  // bits, and -4294967297, which is 0xFFFFFFFEFFFFFFFF, keeps 0xFFFFFFFF and so reads as -1. The
  // last row has 32 zero low bits and must still be true, which fails if only the narrowed value
  // is tested.
  const Row rows[] = {
      {"bool", ZNumber(true), true, 1, 1, 1, 1, 1.0},
      {"int -3", ZNumber(int32_t{-3}), true, -3, 0xFFFFFFFDu, -3, 0xFFFFFFFFFFFFFFFDull, -3.0},
      {"int 0", ZNumber(int32_t{0}), false, 0, 0, 0, 0, 0.0},
      {"long long", ZNumber(int64_t{0x100000005}), true, 5, 5, 0x100000005, 0x100000005,
       4294967301.0},
      {"negative long long", ZNumber(int64_t{-4294967297}), true, -1, 0xFFFFFFFFu,
       -4294967297, 0xFFFFFFFEFFFFFFFFull, -4294967297.0},
      {"float", ZNumber(-2.5f), false, -2, 0xFFFFFFFEu, -2, 0xFFFFFFFFFFFFFFFEull, -2.5},
      {"double", ZNumber(-7.75), false, -7, 0xFFFFFFF9u, -7, 0xFFFFFFFFFFFFFFF9ull, -7.75},
      {"unsigned int", ZNumber(uint32_t{4000000000u}), true, static_cast<int32_t>(4000000000u),
       4000000000u, 4000000000, 4000000000, 4000000000.0},
      {"unsigned long long", ZNumber(uint64_t{0xFFFFFFFF00000002ull}), true, 2, 2,
       static_cast<int64_t>(0xFFFFFFFF00000002ull), 0xFFFFFFFF00000002ull,
       static_cast<double>(0xFFFFFFFF00000002ull)},
      {"unsigned long long, low bits zero", ZNumber(uint64_t{0x8000000000000000ull}), true, 0, 0,
       INT64_MIN, 0x8000000000000000ull, 9223372036854775808.0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.number.boolValue(), r.b);
    EXPECT_EQ(r.number.intValue(), r.i);
    EXPECT_EQ(r.number.unsignedIntValue(), r.u);
    EXPECT_EQ(r.number.longLongValue(), r.ll);
    EXPECT_EQ(r.number.longValue(), r.ll);
    EXPECT_EQ(r.number.unsignedLongLongValue(), r.ull);
    EXPECT_DOUBLE_EQ(r.number.doubleValue(), r.d);
    // The float is compared within a few units in the last place, since large integers such as
    // 4294967301 have no exact float.
    EXPECT_FLOAT_EQ(r.number.floatValue(), static_cast<float>(r.d));
  }
  // Floating values beyond 32 bits go through 64 bits first; positive ones
  // beyond the signed range still convert as unsigned.
  EXPECT_EQ(ZNumber(3e9).unsignedIntValue(), 3000000000u);
  EXPECT_EQ(ZNumber(3e9f).unsignedIntValue(), 3000000000u);
  EXPECT_EQ(ZNumber(3e9).longLongValue(), 3000000000);
  // 1e19 lies between 2^63 and 2^64, so it fits the unsigned range but would saturate if it went
  // through the signed conversion.
  EXPECT_EQ(ZNumber(1e19).unsignedLongLongValue(), 10000000000000000000ull);
  // The nearest float to 1e19 is not 1e19 itself, so the expected value is taken from the float.
  EXPECT_EQ(ZNumber(1e19f).unsignedLongLongValue(), static_cast<uint64_t>(1e19f));
}

// A floating number's document text: six decimals when they read back as
// the same value, else the shortest text that does; nothing for integers.
TEST(ZNumberTest, RealTextLosesNoValue) {
  struct Case {
    ZNumber number;
    const char* text;
  };
  // 0.5f, 0.1 and -2.25 survive six decimals. 1e-7 would read "0.000000", a third "0.333333" and
  // 0.1234567 "0.123457", none of which give the value back, so these three take the shortest
  // form. The int and the boolean yield no text.
  const Case cases[] = {
      {ZNumber(0.5f), "0.500000"},  {ZNumber(0.1), "0.100000"},
      {ZNumber(-2.25), "-2.250000"}, {ZNumber(1e-7), "1e-07"},
      {ZNumber(1.0f / 3), "0.33333334"}, {ZNumber(0.1234567), "0.1234567"},
      {ZNumber(int32_t{5}), ""},     {ZNumber(true), ""},
  };
  for (const auto& c : cases) {
    // Filled beforehand; the text is compared only when a length is reported, as a number that is
    // not floating leaves the buffer as it was.
    char buffer[64] = "untouched";
    size_t n = c.number.realText(buffer, sizeof buffer);
    EXPECT_EQ(n, std::strlen(c.text)) << c.text;
    if (n) EXPECT_STREQ(buffer, c.text);
  }
}

TEST(ZNumberTest, EqualityAndHashingAcrossKinds) {
  struct Case {
    const char* name;
    Factory a, b;
    bool equal;
  };
  // Kinds fall into three groups that are never equal to one another: booleans, integers and
  // floating numbers. Within the integers the 64-bit patterns decide, so 2^63 as unsigned equals
  // INT64_MIN. Within the floating kinds the double values decide, so 0.5f equals 0.5, and NaN is
  // not equal to another NaN.
  const Case cases[] = {
      {"true vs int 1", [](auto& o) { ZNumber::trueNumber(o); },
       [](auto& o) { ZNumber::numberWithInt(o, 1); }, false},
      {"int 1 vs double 1", [](auto& o) { ZNumber::numberWithInt(o, 1); },
       [](auto& o) { ZNumber::numberWithDouble(o, 1.0); }, false},
      {"float 0.5 vs double 0.5", [](auto& o) { ZNumber::numberWithFloat(o, 0.5f); },
       [](auto& o) { ZNumber::numberWithDouble(o, 0.5); }, true},
      {"uint vs ull 4294967295", [](auto& o) { ZNumber::numberWithUnsignedInt(o, 4294967295u); },
       [](auto& o) { ZNumber::numberWithUnsignedLongLong(o, 4294967295ull); }, true},
      {"uint vs ll 3000000000", [](auto& o) { ZNumber::numberWithUnsignedInt(o, 3000000000u); },
       [](auto& o) { ZNumber::numberWithLongLong(o, 3000000000ll); }, true},
      // Integers compare by their 64 bits: the largest unsigned equals -1.
      {"ull max vs int -1",
       [](auto& o) { ZNumber::numberWithUnsignedLongLong(o, UINT64_MAX); },
       [](auto& o) { ZNumber::numberWithLongLong(o, -1); }, true},
      {"uint 4294967295 vs int -1",
       [](auto& o) { ZNumber::numberWithUnsignedInt(o, 4294967295u); },
       [](auto& o) { ZNumber::numberWithInt(o, -1); }, false},
      {"ull 2^63 vs ll min",
       [](auto& o) { ZNumber::numberWithUnsignedLongLong(o, 1ull << 63); },
       [](auto& o) { ZNumber::numberWithLongLong(o, INT64_MIN); }, true},
      {"int -5 vs ll -5", [](auto& o) { ZNumber::numberWithInt(o, -5); },
       [](auto& o) { ZNumber::numberWithLongLong(o, -5); }, true},
      {"double 0 vs -0", [](auto& o) { ZNumber::numberWithDouble(o, 0.0); },
       [](auto& o) { ZNumber::numberWithDouble(o, -0.0); }, true},
      {"nan vs nan", [](auto& o) { ZNumber::numberWithDouble(o, std::nan("")); },
       [](auto& o) { ZNumber::numberWithDouble(o, std::nan("")); }, false},
      {"false vs false", [](auto& o) { ZNumber::falseNumber(o); },
       [](auto& o) { ZNumber::numberWithBool(o, false); }, true},
  };
  for (const auto& c : cases) {
    auto a = make(c.a), b = make(c.b);
    // Both directions are checked, because each side runs isEqual with its own kind first.
    EXPECT_EQ(a->isEqual(b), c.equal) << c.name;
    EXPECT_EQ(b->isEqual(a), c.equal) << c.name;
    // Unequal numbers may share a hash, as true and the int 1 do, so hashes are compared only for
    // equal pairs.
    if (c.equal) {
      EXPECT_EQ(a->hash(), b->hash()) << c.name;
    }
  }
  auto one = make([](auto& o) { ZNumber::numberWithInt(o, 1); });
  ZSmartPtr<ZString> text;
  ZString::stringWithUTF8String(text, "1");
  // Neither null nor an object of another class is equal, even a string that spells the same
  // number.
  EXPECT_FALSE(one->isEqual(nullptr));
  EXPECT_FALSE(one->isEqual(text));
}

TEST(ZNumberTest, HashValues) {
  EXPECT_EQ(make([](auto& o) { ZNumber::trueNumber(o); })->hash(), 1u);
  // The int is widened with its sign, so -1 hashes to 64 set bits, the same as the unsigned
  // maximum it equals.
  EXPECT_EQ(make([](auto& o) { ZNumber::numberWithInt(o, -1); })->hash(), UINT64_MAX);
  EXPECT_EQ(make([](auto& o) { ZNumber::numberWithLongLong(o, 1ll << 40); })->hash(),
            1ull << 40);
}

TEST(ZNumberTest, CompareOrdersAcrossKinds) {
  struct Case {
    Factory a, b;
    int32_t expected;
  };
  // True and 1 compare as 0 because neither is floating and both widen to 1. NaN also gives 0, as
  // its difference from 2 is neither negative nor positive. The INT64_MIN and INT64_MAX row would
  // go wrong if the integers were subtracted.
  const Case cases[] = {
      {[](auto& o) { ZNumber::trueNumber(o); }, [](auto& o) { ZNumber::numberWithInt(o, 1); }, 0},
      {[](auto& o) { ZNumber::numberWithInt(o, 1); },
       [](auto& o) { ZNumber::numberWithDouble(o, 1.0); }, 0},
      {[](auto& o) { ZNumber::numberWithInt(o, -3); },
       [](auto& o) { ZNumber::numberWithUnsignedInt(o, 3); }, -1},
      {[](auto& o) { ZNumber::numberWithDouble(o, 2.5); },
       [](auto& o) { ZNumber::numberWithInt(o, 2); }, 1},
      {[](auto& o) { ZNumber::numberWithDouble(o, std::nan("")); },
       [](auto& o) { ZNumber::numberWithInt(o, 2); }, 0},
      {[](auto& o) { ZNumber::numberWithLongLong(o, INT64_MIN); },
       [](auto& o) { ZNumber::numberWithLongLong(o, INT64_MAX); }, -1},
  };
  for (const auto& c : cases) EXPECT_EQ(make(c.a)->compare(make(c.b)), c.expected);
}

TEST(ZNumberTest, DescriptionPerKind) {
  struct Case {
    Factory f;
    const char* text;
  };
  // The extreme 64-bit values show that each integer kind is printed with its own width and sign;
  // UINT64_MAX printed as signed would read "-1".
  const Case cases[] = {
      {[](auto& o) { ZNumber::numberWithFloat(o, 1.5f); }, "1.500000"},
      {[](auto& o) { ZNumber::trueNumber(o); }, "true"},
      {[](auto& o) { ZNumber::falseNumber(o); }, "false"},
      {[](auto& o) { ZNumber::numberWithUnsignedLongLong(o, UINT64_MAX); },
       "18446744073709551615"},
      {[](auto& o) { ZNumber::numberWithLongLong(o, INT64_MIN); }, "-9223372036854775808"},
      {[](auto& o) { ZNumber::numberWithUnsignedInt(o, 4294967295u); }, "4294967295"},
      {[](auto& o) { ZNumber::numberWithInt(o, -42); }, "-42"},
      {[](auto& o) { ZNumber::numberWithDouble(o, -0.25); }, "-0.250000"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(make(c.f)), c.text);
}

TEST(ZNumberTest, CopyIsNewAndRedecidesKind) {
  ZNumber ll(static_cast<int64_t>(7));
  // The constructor applies the same rule as the factory: 7 fits in 32 bits, so the kind is int
  // although a 64-bit value was passed.
  EXPECT_EQ(ll.kind(), ZNumber::kInt);
  auto shared7 = make([](auto& o) { ZNumber::numberWithInt(o, 7); });
  ZSmartPtr<ZObject> c;
  shared7->copy(c);
  auto n = c.cast<ZNumber>();
  ASSERT_TRUE(n);
  // Seven comes from the cache, yet its copy is a separate object: copying goes through the
  // constructors and not the factories.
  EXPECT_NE(n.get(), shared7.get());
  EXPECT_EQ(n->kind(), ZNumber::kInt);
  EXPECT_TRUE(n->isEqual(shared7));

  ZSmartPtr<ZObject> m;
  make([](auto& o) { ZNumber::numberWithUnsignedLongLong(o, UINT64_MAX); })->mutableCopy(m);
  EXPECT_EQ(m.cast<ZNumber>()->kind(), ZNumber::kUnsignedLongLong);

  // A copy of any kind keeps its kind and value.
  const ZNumber every[] = {ZNumber(false),           ZNumber(int32_t{-9}),
                           ZNumber(int64_t{1} << 40), ZNumber(2.5f),
                           ZNumber(-0.25),           ZNumber(uint32_t{4000000000u}),
                           ZNumber(UINT64_MAX)};
  // One number of each of the seven kinds, with values that do not fit a narrower kind, so a copy
  // that chose its kind differently would show.
  for (const ZNumber& original : every) {
    ZSmartPtr<ZObject> copied;
    original.copy(copied);
    auto number = copied.cast<ZNumber>();
    ASSERT_TRUE(number) << original.kind();
    EXPECT_EQ(number->kind(), original.kind());
    EXPECT_TRUE(number->isEqual(&original)) << original.kind();
  }
}

TEST(ZNumberTest, KindPredicates) {
  auto i = make([](auto& o) { ZNumber::numberWithInt(o, -1); });
  auto u = make([](auto& o) { ZNumber::numberWithUnsignedInt(o, 4000000000u); });
  auto b = make([](auto& o) { ZNumber::trueNumber(o); });
  auto d = make([](auto& o) { ZNumber::numberWithDouble(o, 1); });
  EXPECT_TRUE(i->isInteger());
  EXPECT_TRUE(i->isInt());
  // An int fits only when it is not negative, so -1 fails where 4000000000, held as an unsigned
  // int, passes.
  EXPECT_FALSE(i->fitsUnsignedInt());
  EXPECT_TRUE(u->fitsUnsignedInt());
  // A boolean belongs to neither group, so code that branches on these two predicates has to treat
  // it as a case of its own.
  EXPECT_FALSE(b->isInteger());
  EXPECT_FALSE(b->isFloatingPoint());
  EXPECT_TRUE(d->isFloatingPoint());
  EXPECT_EQ(zCast<ZNumber>(d.get()), d.get());
}

}  // namespace
