/*
 * Makes boxed values from bytes and an encoding, then checks what comes back through the getters,
 * description, equality, copy and hash. Two of the tests run tables of cases, one for printed text
 * and one for encoding sizes. A smart pointer is often refilled by a later maker call, so
 * expectations belong to the latest call above them.
 */
#include "foundation/ZValue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "foundation/ZString.h"

namespace {

// Turns a missing string into "<null>", so that a description that sets nothing shows up as a text
// mismatch.
std::string describe(const ZObject* o) {
  ZSmartPtr<ZString> s;
  o->description(s);
  return s ? s->stdString() : std::string("<null>");
}

TEST(ZValueTest, DescriptionByTypeEncoding) {
  struct Case {
    std::function<void(ZSmartPtr<ZValue>&)> make;
    const char* text;
  };
  const char structBytes[5] = {1, 2, 3, 4, 5};
  // The width 0x100000007 shows the cut to 32 bits by printing as 7. The five-byte struct matches
  // none of the known encodings and takes the general form.
  const Case cases[] = {
      {[](auto& o) { ZValue::valueWithIntRect(o, ZIntRect{{1, 2}, {3, 4}}); },
       "<ZValue: ZIntRect 1.2 3.4>"},
      {[](auto& o) { ZValue::valueWithIntPoint(o, ZIntPoint{-5, 6}); },
       "<ZValue: ZIntPoint -5.6>"},
      {[](auto& o) { ZValue::valueWithIntSize(o, ZIntSize{0x100000007ll, 8}); },
       "<ZValue: ZIntSize 7.8>"},
      {[](auto& o) { ZValue::valueWithRange(o, ZRange{10, 20}); }, "<ZValue: ZRange 10.20>"},
      {[](auto& o) { ZValue::valueWithPoint(o, ZPoint{1.5, -2}); },
       "<ZValue: ZPoint 1.500000.-2.000000>"},
      {[](auto& o) { ZValue::valueWithSize(o, ZSize{3, 4}); },
       "<ZValue: ZSize 3.000000.4.000000>"},
      {[](auto& o) { ZValue::valueWithRect(o, ZRect{{1, 2}, {3, 4}}); },
       "<ZValue: ZRect 1.000000.2.000000 3.000000.4.000000>"},
      {[](auto& o) { ZValue::valueWithPointer(o, reinterpret_cast<void*>(0xABCDll)); },
       "<ZValue: ptr 0x0000abcd>"},
      {[&](auto& o) { ZValue::valueWithBytes(o, structBytes, 5, "{A=ci}"); },
       "<ZValue: type {A=ci} size 5>"},
  };
  for (const auto& c : cases) {
    ZSmartPtr<ZValue> v;
    c.make(v);
    EXPECT_EQ(describe(v), c.text);
  }
}

TEST(ZValueTest, RecordsRoundTrip) {
  ZSmartPtr<ZValue> v;
  ZValue::valueWithRect(v, ZRect{{1, 2}, {3, 4}});
  EXPECT_TRUE(v->rectValue().isEqual(ZRect{{1, 2}, {3, 4}}));
  // The text lists four f members, which sizeOfEncoding would count as 16 bytes, while the stored
  // record takes 32.
  EXPECT_STREQ(v->typeEncoding(), "{ZRect=ffff}");
  EXPECT_EQ(v->byteCount(), 32u);
  ZValue::valueWithPoint(v, ZPoint{1, 2});
  EXPECT_EQ(v->byteCount(), 16u);  // not sizeOfEncoding's 8
  ZValue::valueWithRange(v, ZRange{7, 9});
  EXPECT_EQ(v->rangeValue().location, 7u);
  EXPECT_EQ(v->rangeValue().end(), 16u);
  ZValue::valueWithIntRect(v, ZIntRect{{1, 2}, {3, 4}});
  // getValue copies all 32 bytes with no bound of its own, so raw needs four 64-bit slots; the
  // last one receives the height.
  int64_t raw[4];
  v->getValue(raw);
  EXPECT_EQ(raw[3], 4);
  // Fewer bytes than the record asked for: the rest reads as zero.
  const uint8_t one[4] = {1, 0, 0, 0};
  ZValue::valueWithBytes(v, one, sizeof one, "i");
  EXPECT_EQ(v->intPointValue().x, 1);
  EXPECT_EQ(v->intPointValue().y, 0);
  ZValue::valueWithBytes(v, nullptr, 0, "v");
  EXPECT_EQ(v->byteCount(), 0u);
  // The 7 is a marker: with zero bytes stored, getValue must not write to the buffer.
  int64_t untouched = 7;
  v->getValue(&untouched);
  EXPECT_EQ(untouched, 7);
  int local = 0;
  ZValue::valueWithPointer(v, &local);
  EXPECT_EQ(v->pointerValue(), &local);
  EXPECT_EQ(v->byteCount(), sizeof(void*));
  // An address with its high bits set shows that none are lost on the way; it is never
  // dereferenced.
  void* high = reinterpret_cast<void*>(~uintptr_t{0} - 1);
  ZValue::valueWithPointer(v, high);
  EXPECT_EQ(v->pointerValue(), high);
}

TEST(ZValueTest, SizeOfEncoding) {
  struct Case {
    const char* text;
    int64_t size;
  };
  // In "{A={B=}i}" the empty inner struct adds 0 and the i adds 4. The unknown code @ spoils a
  // struct whether it comes first or last.
  const Case cases[] = {
      {"{ZPoint=dd}", 16}, {"^v", 8},     {"{ZPoint=ff}", 8}, {"v", 0},
      {"{A=ci}", 5},       {"c", 1},      {"S", 2},           {"I", 4},
      {"q", 8},            {"*", 8},      {"^{A=i}", 8},      {"{A={B=ii}c}", 9},
      {"{_x1=}", 0},       {"ii", -1},    {"@", -1},          {"{=i}", -1},
      {"{Ai}", -1},        {"{A=i", -1},  {"", -1},           {"^", -1},
      {"{1A=i}", -1},      {"{A=i}c", -1}, {"{A", -1},        {"{A=@}", -1},
      {"{A={B=}i}", 4},    {"{A=v}", 0},  {"{A=@i}", -1},     {"{A=i@}", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(ZValue::sizeOfEncoding(c.text), c.size) << c.text;
  EXPECT_EQ(ZValue::sizeOfEncoding(nullptr), -1);
  // The depth limit ends the parse long before the final i, so this text is refused without 100000
  // nested calls.
  std::string deep(100000, '^');
  deep += 'i';
  EXPECT_EQ(ZValue::sizeOfEncoding(deep.c_str()), -1);
}

TEST(ZValueTest, EqualityNeedsSameBytesAndEncoding) {
  const uint8_t bytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  ZSmartPtr<ZValue> a, b, c, d;
  // b repeats a, c changes only the encoding and d only the length, so each part of the comparison
  // is tested alone.
  ZValue::valueWithBytes(a, bytes, 16, "{ZRange=LL}");
  ZValue::valueWithBytes(b, bytes, 16, "{ZRange=LL}");
  ZValue::valueWithBytes(c, bytes, 16, "{ZIntPoint=LL}");
  ZValue::valueWithBytes(d, bytes, 15, "{ZRange=LL}");
  EXPECT_TRUE(a->isEqual(b));
  EXPECT_EQ(a->hash(), b->hash());
  EXPECT_FALSE(a->isEqual(c));
  EXPECT_FALSE(a->isEqual(d));
  EXPECT_FALSE(a->isEqual(nullptr));
  EXPECT_TRUE(a->isEqual(a));
  ZSmartPtr<ZValue> empty1, empty2;
  ZValue::valueWithBytes(empty1, nullptr, 0, "v");
  ZValue::valueWithBytes(empty2, nullptr, 0, "v");
  EXPECT_TRUE(empty1->isEqual(empty2));
  ZSmartPtr<ZObject> copy;
  a->copy(copy);
  ASSERT_TRUE(copy.cast<ZValue>());
  EXPECT_NE(copy.get(), static_cast<ZObject*>(a.get()));
  EXPECT_TRUE(copy->isEqual(a));
  ZSmartPtr<ZObject> mutableCopy;
  a->mutableCopy(mutableCopy);
  EXPECT_FALSE(mutableCopy);
}

TEST(ZValueTest, HashOfBytes) {
  uint8_t bytes[200];
  for (int i = 0; i < 200; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
  ZSmartPtr<ZValue> v;
  ZValue::valueWithBytes(v, bytes, 0, "v");
  EXPECT_EQ(v->hash(), 0u);
  ZValue::valueWithBytes(v, bytes, 3, "x");
  // Bytes 1, 8 and 15 are packed lowest first: 1 + 8 * 256 + 15 * 65536. The text "x" is no valid
  // type, but making a value doesn't check that.
  EXPECT_EQ(v->hash(), 0x0F0801u);
  ZValue::valueWithBytes(v, bytes, 17, "x");
  uint64_t w0, w1;
  std::memcpy(&w0, bytes, 8);
  std::memcpy(&w1, bytes + 8, 8);
  EXPECT_EQ(v->hash(), w0 ^ w1 ^ 17u);
  // Only the first 128 bytes count.
  ZSmartPtr<ZValue> other;
  uint8_t changed[200];
  std::memcpy(changed, bytes, 200);
  // Index 150 lies past the mixed words, so the hashes must agree although the two values are
  // unequal.
  changed[150] ^= 0xFF;
  ZValue::valueWithBytes(v, bytes, 200, "x");
  ZValue::valueWithBytes(other, changed, 200, "x");
  EXPECT_EQ(v->hash(), other->hash());
}

}  // namespace
