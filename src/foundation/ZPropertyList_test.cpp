#include "foundation/ZPropertyList.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZDate.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZNull.h"
#include "foundation/ZNumber.h"
#include "foundation/ZOutputStream.h"
#include "foundation/ZPropertyListWriter.h"
#include "foundation/ZSet.h"
#include "foundation/ZString.h"

namespace {

using Bytes = std::vector<uint8_t>;

ZSmartPtr<ZString> str(const char* text) {
  ZSmartPtr<ZString> s;
  ZString::stringWithUTF8String(s, text);
  return s;
}

Bytes written(const ZObject* object) {
  ZSmartPtr<ZMutableData> data;
  ZPropertyList::binaryData(data, object);
  if (!data) return {};
  return Bytes(data->bytes(), data->bytes() + data->length());
}

ZSmartPtr<ZObject> readBack(const Bytes& bytes) {
  ZSmartPtr<ZObject> out;
  ZPropertyList::readBinary(out, bytes.data(), bytes.size());
  return out;
}

// A whole file around the given objects: each entry of objects is the bytes
// of one object; the offset and reference sizes are 1.
Bytes file(const std::vector<Bytes>& objects, uint64_t top = 0, uint8_t refSize = 1,
           int64_t countOverride = -1) {
  Bytes out = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
  std::vector<uint8_t> offsets;
  for (const Bytes& o : objects) {
    offsets.push_back(static_cast<uint8_t>(out.size()));
    out.insert(out.end(), o.begin(), o.end());
  }
  const uint64_t table = out.size();
  out.insert(out.end(), offsets.begin(), offsets.end());
  Bytes trailer(32, 0);
  trailer[6] = 1;
  trailer[7] = refSize;
  const uint64_t count = countOverride >= 0 ? static_cast<uint64_t>(countOverride) : objects.size();
  for (int i = 0; i < 8; ++i) {
    trailer[8 + i] = static_cast<uint8_t>(count >> (56 - 8 * i));
    trailer[16 + i] = static_cast<uint8_t>(top >> (56 - 8 * i));
    trailer[24 + i] = static_cast<uint8_t>(table >> (56 - 8 * i));
  }
  out.insert(out.end(), trailer.begin(), trailer.end());
  return out;
}

TEST(ZPropertyListTest, EmptyStringIsFortyTwoBytes) {
  const Bytes b = written(str(""));
  Bytes want = {'b', 'p', 'l', 'i', 's', 't', '0', '0', 0x50, 0x08, 0, 0, 0, 0, 0, 0, 1, 1};
  const uint8_t tail[] = {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9};
  want.insert(want.end(), tail, tail + sizeof tail);
  EXPECT_EQ(b, want);
  ZSmartPtr<ZString> back = readBack(b).cast<ZString>();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->length(), 0u);
}

TEST(ZPropertyListTest, EqualStringsAreWrittenOnce) {
  ZSmartPtr<ZMutableArray> a;
  ZMutableArray::create(a);
  a->addObject(str("x"));
  a->addObject(str("x"));
  const Bytes b = written(a);
  ASSERT_GT(b.size(), 12u);
  EXPECT_EQ(b[8], 0xA2);
  EXPECT_EQ(b[9], 0x01);
  EXPECT_EQ(b[10], 0x01);
  EXPECT_EQ(b[b.size() - 32 + 15], 2);  // two objects
}

TEST(ZPropertyListTest, LargeCountsUseTheIntegerForm) {
  ZSmartPtr<ZMutableDictionary> d;
  ZMutableDictionary::dictionary(d);
  for (int i = 0; i < 15; ++i) {
    ZSmartPtr<ZNumber> n;
    ZNumber::numberWithInt(n, i);
    ZSmartPtr<ZString> k;
    ZString::stringWithCFormat(k, "k%d", i);
    d->setObjectForKey(n, k);
  }
  const Bytes b = written(d);
  ASSERT_GT(b.size(), 11u);
  EXPECT_EQ(b[8], 0xDF);
  EXPECT_EQ(b[9], 0x10);
  EXPECT_EQ(b[10], 0x0F);
  ZSmartPtr<ZDictionary> back = readBack(b).cast<ZDictionary>();
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->isEqual(d));
}

TEST(ZPropertyListTest, NumbersKeepTheirValues) {
  struct Case {
    ZSmartPtr<ZNumber> number;
    Bytes marker;
  };
  const Case cases[] = {
      {ZSmartPtr<ZNumber>(new ZNumber(int64_t{-1})),
       {0x13, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {ZSmartPtr<ZNumber>(new ZNumber(uint32_t{4294967295u})), {0x12, 0xFF, 0xFF, 0xFF, 0xFF}},
      {ZSmartPtr<ZNumber>(new ZNumber(int32_t{300})), {0x11, 0x01, 0x2C}},
      {ZSmartPtr<ZNumber>(new ZNumber(int32_t{65535})), {0x11, 0xFF, 0xFF}},
      {ZSmartPtr<ZNumber>(new ZNumber(int32_t{65536})), {0x12, 0x00, 0x01, 0x00, 0x00}},
      {ZSmartPtr<ZNumber>(new ZNumber(int64_t{4294967296})),
       {0x13, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00}},
      {ZSmartPtr<ZNumber>(new ZNumber(uint64_t{18446744073709551615ull})),
       {0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {ZSmartPtr<ZNumber>(new ZNumber(true)), {0x09}},
      {ZSmartPtr<ZNumber>(new ZNumber(false)), {0x08}},
      {ZSmartPtr<ZNumber>(new ZNumber(0.5f)), {0x22, 0x3F, 0x00, 0x00, 0x00}},
      {ZSmartPtr<ZNumber>(new ZNumber(1.0)), {0x23, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    const Bytes b = written(c.number);
    ASSERT_GE(b.size(), 8 + c.marker.size());
    EXPECT_EQ(Bytes(b.begin() + 8, b.begin() + 8 + static_cast<long>(c.marker.size())), c.marker);
    ZSmartPtr<ZNumber> back = readBack(b).cast<ZNumber>();
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isEqual(c.number));
  }
  ZSmartPtr<ZNumber> u = readBack(written(cases[1].number)).cast<ZNumber>();
  EXPECT_EQ(u->kind(), ZNumber::kUnsignedInt);
}

TEST(ZPropertyListTest, NumbersEqualInValueButNotInKindOrBitsStayApart) {
  ZSmartPtr<ZMutableArray> a;
  ZMutableArray::create(a);
  ZSmartPtr<ZNumber> minusOne(new ZNumber(int64_t{-1}));
  ZSmartPtr<ZNumber> max(new ZNumber(uint64_t{18446744073709551615ull}));
  ZSmartPtr<ZNumber> zero(new ZNumber(0.0));
  ZSmartPtr<ZNumber> minusZero(new ZNumber(-0.0));
  a->addObject(minusOne);
  a->addObject(max);
  a->addObject(zero);
  a->addObject(minusZero);
  ZSmartPtr<ZArray> back = readBack(written(a)).cast<ZArray>();
  ASSERT_TRUE(back);
  ASSERT_EQ(back->count(), 4u);
  EXPECT_FALSE(std::signbit(zCast<ZNumber>(back->objectAtIndexUnretained(2))->doubleValue()));
  EXPECT_TRUE(std::signbit(zCast<ZNumber>(back->objectAtIndexUnretained(3))->doubleValue()));
  EXPECT_EQ(zCast<ZNumber>(back->objectAtIndexUnretained(0))->longLongValue(), -1);
  EXPECT_EQ(zCast<ZNumber>(back->objectAtIndexUnretained(1))->unsignedLongLongValue(),
            18446744073709551615ull);
}

std::string hex(const Bytes& bytes) {
  std::string out;
  char byte[4];
  for (uint8_t b : bytes) {
    std::snprintf(byte, sizeof byte, "%02X ", b);
    out += byte;
  }
  return out;
}

ZSmartPtr<ZArray> arrayOf(std::initializer_list<ZObject*> objects) {
  ZSmartPtr<ZArray> a;
  ZArray::initWithObjects(a, objects.begin(), objects.size());
  return a;
}

// Equal as the reader gives them back: numbers also by sign, floating bits
// and unsigned 64-bit kind, which isEqual overlooks.
bool sameTree(const ZObject* a, const ZObject* b) {
  if (!a || !b || !a->isEqual(b)) return false;
  if (const ZNumber* na = zCast<ZNumber>(a)) {
    const ZNumber* nb = zCast<ZNumber>(b);
    if (na->isFloatingPoint())
      return na->kind() == nb->kind() && std::signbit(na->doubleValue()) ==
                                             std::signbit(nb->doubleValue());
    return (na->kind() == ZNumber::kUnsignedLongLong) == (nb->kind() == ZNumber::kUnsignedLongLong);
  }
  if (const ZArray* aa = zCast<ZArray>(a)) {
    const ZArray* ab = zCast<ZArray>(b);
    for (uint64_t i = 0; i < aa->count(); ++i)
      if (!sameTree(aa->objectAtIndexUnretained(i), ab->objectAtIndexUnretained(i))) return false;
    return true;
  }
  if (const ZDictionary* da = zCast<ZDictionary>(a)) {
    ZDictionaryIterator it(da, true);
    ZSmartPtr<ZObject> key, value, other;
    while (it.nextKeyAndValue(key, value)) {
      zCast<ZDictionary>(b)->objectForKey(other, key);
      if (!sameTree(value, other)) return false;
    }
  }
  return true;
}

// Whole files: equal strings, numbers, dates and data are written once;
// equal containers are each written, and every reference to one of them
// names the last. Numbers that would read back otherwise stay apart, inside
// containers too, so that what reads back is what was written.
TEST(ZPropertyListTest, WritesTheseFilesExactly) {
  struct Case {
    const char* name;
    ZSmartPtr<ZObject> object;
    Bytes want;
    bool share = true;
  };
  const Bytes ff8(8, 0xFF);
  const Bytes zero8(8, 0);
  auto concat = [](std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  ZSmartPtr<ZString> x = str("x");
  ZSmartPtr<ZArray> inner = arrayOf({x});
  ZSmartPtr<ZDate> epoch;
  ZDate::dateWithTimeIntervalSince1970(epoch, 978307200.0);
  ZSmartPtr<ZDictionary> kv;
  ZDictionary::dictionaryWithObjectForKey(kv, str("v"), str("k"));
  ZSmartPtr<ZDictionary> kv2;
  ZDictionary::dictionaryWithObjectForKey(kv2, str("v"), str("k"));
  ZSmartPtr<ZSet> setA;
  ZSet::setWithObject(setA, str("a"));
  ZSmartPtr<ZSet> setA2;
  ZSet::setWithObject(setA2, str("a"));
  ZSmartPtr<ZNumber> minusOne(new ZNumber(int64_t{-1}));
  ZSmartPtr<ZNumber> max(new ZNumber(uint64_t{18446744073709551615ull}));
  ZSmartPtr<ZNumber> zero(new ZNumber(0.0));
  ZSmartPtr<ZNumber> minusZero(new ZNumber(-0.0));
  // A long long and an unsigned int are written and read back alike; a
  // float and a double are not.
  ZSmartPtr<ZNumber> bigLong(new ZNumber(int64_t{3000000000}));
  ZSmartPtr<ZNumber> bigUnsigned(new ZNumber(uint32_t{3000000000u}));
  ZSmartPtr<ZNumber> half(new ZNumber(0.5f));
  ZSmartPtr<ZNumber> halfDouble(new ZNumber(0.5));

  // Fifteen entries: the keys in enumeration order, then the values.
  ZSmartPtr<ZMutableDictionary> fifteen;
  ZMutableDictionary::dictionary(fifteen);
  for (int i = 0; i < 15; ++i) {
    ZSmartPtr<ZString> k;
    ZString::stringWithCFormat(k, "k%d", i);
    fifteen->setObjectForKey(ZSmartPtr<ZNumber>(new ZNumber(int32_t{i})), k);
  }
  std::vector<Bytes> fifteenObjects(1, Bytes{0xDF, 0x10, 0x0F});
  std::vector<Bytes> fifteenValues;
  {
    ZDictionaryIterator it(fifteen, true);
    ZSmartPtr<ZObject> key, value;
    while (it.nextKeyAndValue(key, value)) {
      const std::string k = zCast<ZString>(key)->stdString();
      Bytes keyBytes = {static_cast<uint8_t>(0x50 | k.size())};
      keyBytes.insert(keyBytes.end(), k.begin(), k.end());
      fifteenObjects.push_back(keyBytes);
      fifteenValues.push_back(
          {0x10, static_cast<uint8_t>(zCast<ZNumber>(value)->intValue())});
    }
    for (uint8_t ref = 1; ref <= 30; ++ref) fifteenObjects[0].push_back(ref);
    fifteenObjects.insert(fifteenObjects.end(), fifteenValues.begin(), fifteenValues.end());
  }

  const Case cases[] = {
      {"empty string", str(""), file({{0x50}})},
      {"equal strings", arrayOf({str("x"), str("x")}), file({{0xA2, 1, 1}, {0x51, 'x'}})},
      {"one string twice", arrayOf({x, x}), file({{0xA2, 1, 1}, {0x51, 'x'}})},
      {"fifteen entries", fifteen, file(fifteenObjects)},
      {"minus one", minusOne, file({concat({{0x13}, ff8})})},
      {"largest unsigned int", ZSmartPtr<ZNumber>(new ZNumber(uint32_t{4294967295u})),
       file({{0x12, 0xFF, 0xFF, 0xFF, 0xFF}})},
      {"reference date", epoch, file({concat({{0x33}, zero8})})},
      {"non-ascii string", str("\xc3\xa9t\xc3\xa9"), file({{0x63, 0, 0xE9, 0, 't', 0, 0xE9}})},
      {"equal arrays", arrayOf({arrayOf({str("x")}), arrayOf({str("x")})}),
       file({{0xA2, 3, 3}, {0xA1, 2}, {0x51, 'x'}, {0xA1, 2}})},
      {"one array twice", arrayOf({inner, inner}),
       file({{0xA2, 3, 3}, {0xA1, 2}, {0x51, 'x'}, {0xA1, 2}})},
      {"equal dictionaries", arrayOf({kv, kv2}),
       file({{0xA2, 4, 4}, {0xD1, 2, 3}, {0x51, 'k'}, {0x51, 'v'}, {0xD1, 2, 3}})},
      {"equal sets", arrayOf({setA, setA2}),
       file({{0xA2, 3, 3}, {0xC1, 2}, {0x51, 'a'}, {0xC1, 2}})},
      {"equal nested arrays",
       arrayOf({arrayOf({arrayOf({str("x")})}), arrayOf({arrayOf({str("x")})})}),
       file({{0xA2, 4, 4}, {0xA1, 5}, {0xA1, 3}, {0x51, 'x'}, {0xA1, 5}, {0xA1, 3}})},
      {"arrays of -1 and the largest unsigned 64-bit",
       arrayOf({arrayOf({minusOne}), arrayOf({max})}),
       file({{0xA2, 1, 3}, {0xA1, 2}, concat({{0x13}, ff8}), {0xA1, 4},
             concat({{0x14}, zero8, ff8})})},
      {"arrays of 0.0 and -0.0", arrayOf({arrayOf({zero}), arrayOf({minusZero})}),
       file({{0xA2, 1, 3}, {0xA1, 2}, concat({{0x23}, zero8}), {0xA1, 4},
             {0x23, 0x80, 0, 0, 0, 0, 0, 0, 0}})},
      {"numbers of other kinds", arrayOf({bigLong, bigUnsigned, half, halfDouble}),
       file({{0xA4, 1, 1, 2, 3},
             {0x12, 0xB2, 0xD0, 0x5E, 0x00},
             {0x22, 0x3F, 0, 0, 0},
             {0x23, 0x3F, 0xE0, 0, 0, 0, 0, 0, 0}})},
      {"equal strings unshared", arrayOf({str("x"), str("x")}),
       file({{0xA2, 2, 2}, {0x51, 'x'}, {0x51, 'x'}}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZSmartPtr<ZMutableData> data;
    ZMutableData::data(data);
    ZSmartPtr<ZPropertyListWriter> writer(new ZPropertyListWriter(data.get()));
    ASSERT_EQ(writer->write(c.object, c.share), kZResultOK);
    const Bytes b(data->bytes(), data->bytes() + data->length());
    EXPECT_EQ(hex(b), hex(c.want));
    EXPECT_TRUE(sameTree(readBack(b), c.object));
  }
}

// Pairs [2v, 2v + 1] all hash alike by the arrays' own hash; matching them
// must still take time in step with their number. Each pair occurs three
// times and every reference names its last occurrence.
TEST(ZPropertyListTest, ManyEqualContainersReferToTheLast) {
  constexpr int kPairs = 10000;
  ZSmartPtr<ZMutableArray> a;
  ZMutableArray::create(a);
  for (int i = 0; i < 3 * kPairs; ++i) {
    const int v = i % kPairs;
    a->addObject(arrayOf({ZSmartPtr<ZNumber>(new ZNumber(int32_t{2 * v})),
                          ZSmartPtr<ZNumber>(new ZNumber(int32_t{2 * v + 1}))}));
  }
  const Bytes b = written(a);
  ASSERT_GT(b.size(), 12u + 6 * kPairs);
  // The count 30000 follows the marker as a 2-byte integer; references
  // are 2 bytes. The first occurrences take the numbers 1 .. 3 kPairs
  // (array, then its two numbers); the others one number each.
  EXPECT_EQ(Bytes(b.begin() + 8, b.begin() + 12), (Bytes{0xAF, 0x11, 0x75, 0x30}));
  for (int i = 0; i < 3 * kPairs; ++i) {
    const int ref = b[12 + 2 * i] << 8 | b[13 + 2 * i];
    ASSERT_EQ(ref, 1 + 3 * kPairs + kPairs + i % kPairs) << i;
  }
  ZSmartPtr<ZArray> back = readBack(b).cast<ZArray>();
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->isEqual(a));
}

TEST(ZPropertyListTest, DatesStringsDataAndSets) {
  ZSmartPtr<ZDate> date;
  ZDate::dateWithTimeIntervalSince1970(date, 978307200.0);
  const Bytes b = written(date);
  EXPECT_EQ(Bytes(b.begin() + 8, b.begin() + 17), (Bytes{0x33, 0, 0, 0, 0, 0, 0, 0, 0}));
  ZSmartPtr<ZDate> backDate = readBack(b).cast<ZDate>();
  ASSERT_TRUE(backDate);
  EXPECT_EQ(backDate->timeIntervalSince1970(), 978307200.0);
  // Every byte of the seconds counts, not only the leading ones.
  ZSmartPtr<ZDate> later;
  ZDate::dateWithTimeIntervalSince1970(later, 1577934245.25);
  backDate = readBack(written(later)).cast<ZDate>();
  ASSERT_TRUE(backDate);
  EXPECT_EQ(backDate->timeIntervalSince1970(), 1577934245.25);

  // U+0080 is the first character an ASCII string cannot hold.
  const Bytes c1 = written(str("\xc2\x80"));
  EXPECT_EQ(Bytes(c1.begin() + 8, c1.begin() + 11), (Bytes{0x61, 0x00, 0x80}));
  EXPECT_EQ(readBack(c1).cast<ZString>()->stdString(), "\xc2\x80");

  const Bytes u = written(str("\xc3\xa9t\xc3\xa9"));
  EXPECT_EQ(Bytes(u.begin() + 8, u.begin() + 15), (Bytes{0x63, 0, 0xE9, 0, 't', 0, 0xE9}));
  EXPECT_EQ(readBack(u).cast<ZString>()->stdString(), "\xc3\xa9t\xc3\xa9");
  const Bytes euro = written(str("\xe2\x82\xac"));
  EXPECT_EQ(Bytes(euro.begin() + 8, euro.begin() + 11), (Bytes{0x61, 0x20, 0xAC}));
  EXPECT_EQ(readBack(euro).cast<ZString>()->stdString(), "\xe2\x82\xac");

  const uint8_t bytes[] = {0, 1, 2};
  ZSmartPtr<ZData> data;
  ZData::dataWithBytes(data, bytes, 3);
  EXPECT_TRUE(readBack(written(data))->isEqual(data));

  ZSmartPtr<ZMutableSet> set;
  ZMutableSet::set(set);
  set->addObject(str("a"));
  set->addObject(str("b"));
  ZSmartPtr<ZSet> backSet = readBack(written(set)).cast<ZSet>();
  ASSERT_TRUE(backSet);
  EXPECT_EQ(backSet->count(), 2u);

  // An array and a set of the same members are no equal containers.
  ZSmartPtr<ZSet> setOfA;
  ZSet::setWithObject(setOfA, str("a"));
  ZSmartPtr<ZArray> both = readBack(written(arrayOf({arrayOf({str("a")}), setOfA}))).cast<ZArray>();
  ASSERT_TRUE(both);
  ASSERT_EQ(both->count(), 2u);
  EXPECT_TRUE(zCast<ZArray>(both->objectAtIndexUnretained(0)));
  EXPECT_TRUE(zCast<ZSet>(both->objectAtIndexUnretained(1)));
}

TEST(ZPropertyListTest, WriterRefusesOtherClassesAndLoops) {
  ZSmartPtr<ZMutableArray> a;
  ZMutableArray::create(a);
  ZSmartPtr<ZNull> null;
  ZNull::null(null);
  a->addObject(null);
  EXPECT_TRUE(written(a).empty());
  a->removeAllObjects();
  a->addObject(a);
  EXPECT_TRUE(written(a).empty());
  a->removeAllObjects();

  // Loops through each kind of container, as a value, a key or a member.
  ZSmartPtr<ZMutableDictionary> d;
  ZMutableDictionary::dictionary(d);
  d->setObjectForKey(a, str("k"));
  a->addObject(d);
  EXPECT_TRUE(written(a).empty());
  a->removeAllObjects();
  d->removeAllObjects();
  d->setObjectForKey(str("v"), a);
  a->addObject(d);
  EXPECT_TRUE(written(a).empty());
  a->removeAllObjects();
  d->removeAllObjects();
  ZSmartPtr<ZMutableSet> s;
  ZMutableSet::set(s);
  s->addObject(a);
  a->addObject(s);
  EXPECT_TRUE(written(a).empty());
  a->removeAllObjects();
}

// The data-object entry points: a failure hands out null, not what the
// caller's pointer held before.
TEST(ZPropertyListTest, DataObjectsInAndOut) {
  ZSmartPtr<ZMutableData> data;
  ZPropertyList::binaryData(data, str("value"));
  ASSERT_TRUE(data);
  ZSmartPtr<ZObject> back;
  ZPropertyList::objectFromBinaryData(back, data);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->isEqual(str("value")));
  ZPropertyList::objectFromBinaryData(back, nullptr);
  EXPECT_FALSE(back);

  ZSmartPtr<ZNull> null;
  ZNull::null(null);
  ZPropertyList::binaryData(data, null);
  EXPECT_FALSE(data);
}

TEST(ZPropertyListTest, HeaderAndTrailerChecks) {
  const Bytes good = file({{0x50}});
  EXPECT_TRUE(readBack(good));
  Bytes anyEighth = good;
  anyEighth[7] = 'x';
  EXPECT_TRUE(readBack(anyEighth));
  Bytes badSeventh = good;
  badSeventh[6] = '1';
  EXPECT_FALSE(readBack(badSeventh));
  EXPECT_FALSE(readBack(Bytes(good.begin(), good.begin() + 38)));
  EXPECT_FALSE(readBack(file({{0x50}}, 1)));
  // Every byte of the top object's number counts.
  EXPECT_FALSE(readBack(file({{0x50}}, uint64_t{1} << 56)));
  EXPECT_FALSE(readBack(file({{0x50}}, 0, 0)));
}

// Files a hostile peer could send.
TEST(ZPropertyListTest, MalformedFilesReadAsNull) {
  struct Case {
    const char* name;
    Bytes bytes;
  };
  Bytes hugeCount = file({{0x50}}, 0, 1, int64_t{1} << 40);
  Bytes tableOutside = file({{0x50}});
  tableOutside[tableOutside.size() - 1] = 200;
  Bytes offsetOutside = file({{0x50}});
  offsetOutside[9] = 250;
  Bytes offsetIntoHeader = file({{0x50}});
  offsetIntoHeader[9] = 2;
  // An empty string could be read at the version byte, or true at the
  // offset table (whose first byte is this offset, 9).
  Bytes offsetAtVersion = file({{0x50}});
  offsetAtVersion[7] = 0x50;
  offsetAtVersion[9] = 7;
  Bytes offsetAtTable = file({{0x50}});
  offsetAtTable[9] = 9;
  Bytes zeroOffsetSize = file({{0x50}});
  zeroOffsetSize[zeroOffsetSize.size() - 32 + 6] = 0;
  Bytes wideCount = {0x4F, 0x14};
  wideCount.insert(wideCount.end(), 15, 0);
  wideCount.insert(wideCount.end(), {1, 'a'});
  Bytes int32Bytes = {0x15};
  int32Bytes.insert(int32Bytes.end(), 32, 0);
  const Case cases[] = {
      {"reference equal to the count", file({{0xA1, 0x01}, {0x50}}, 0, 1, 1)},
      {"array referring to itself", file({{0xA1, 0x00}})},
      {"two arrays in a cycle", file({{0xA1, 0x01}, {0xA1, 0x00}})},
      {"dictionary value cycle", file({{0xD1, 0x01, 0x00}, {0x51, 'k'}})},
      {"count past the end", file({{0xAF, 0x13, 0, 0, 0, 0, 0, 0, 0x10, 0}, {0x50}})},
      {"string past the end", file({{0x5F, 0x12, 0x7F, 0xFF, 0xFF, 0xFF, 'a'}})},
      {"utf-16 past the end", file({{0x6F, 0x13, 0x40, 0, 0, 0, 0, 0, 0, 0}})},
      {"data count with a 16-byte int", file({{0x4F, 0x14, 0}})},
      {"count marker not an int", file({{0x5F, 0x22, 0, 0, 0, 0}})},
      {"int of 32 bytes", file({{0x15, 0}})},
      {"float of 2 bytes", file({{0x21, 0, 0}})},
      {"cut-off double", file({{0x23, 0, 0}})},
      {"cut-off int", file({{0x13, 0, 0}})},
      {"marker between false and true", file({{0x0A}})},
      {"unknown marker", file({{0x70}})},
      {"non-ascii in an ascii string", file({{0x51, 0xE9}})},
      {"array member that is no object", file({{0xA1, 0x01}, {0x00}})},
      {"uid at the top", file({{0x80, 0x01}})},
      {"null at the top", file({{0x00}})},
      {"object count beyond the file", hugeCount},
      {"offset table outside", tableOutside},
      {"object offset outside", offsetOutside},
      {"object offset in the header", offsetIntoHeader},
      {"object offset at the version byte", offsetAtVersion},
      {"object offset at the offset table", offsetAtTable},
      {"offset size 0", zeroOffsetSize},
      {"offset table past the trailer", file({{0x50}}, 99, 1, 100)},
      {"count in a 16-byte int", file({wideCount})},
      {"int of 32 bytes, all there", file({int32Bytes})},
      {"date marker of another size", file({{0x32, 0, 0, 0, 0, 0, 0, 0, 0}})},
      {"cut-off date", file({{0x33, 0, 0}})},
      {"data past the end", file({{0x44, 1, 2}})},
      {"ascii string past the end", file({{0x54, 'a', 'b'}})},
      {"utf-16 string half there", file({{0x62, 0, 'a'}})},
  };
  for (const Case& c : cases) EXPECT_FALSE(readBack(c.bytes)) << c.name;
}

TEST(ZPropertyListTest, SharedContainersCannotExpandWithoutBound) {
  // Object i is an array holding object i + 1 twice: read as a tree this
  // would be 2^60 objects.
  std::vector<Bytes> chain;
  for (uint8_t i = 0; i < 60; ++i) chain.push_back({0xA2, static_cast<uint8_t>(i + 1),
                                                    static_cast<uint8_t>(i + 1)});
  chain.push_back({0x50});
  EXPECT_FALSE(readBack(file(chain)));
  // Dictionaries and sets are built anew for every reference too: object i
  // holds object i + 1 under two keys (objects 41 and 42), or twice.
  std::vector<Bytes> dicts, sets;
  for (uint8_t i = 0; i < 60; ++i) {
    const uint8_t next = static_cast<uint8_t>(i + 1);
    if (i < 40) dicts.push_back({0xD2, 41, 42, next, next});
    sets.push_back({0xC2, next, next});
  }
  dicts.insert(dicts.end(), {{0x50}, {0x51, 'a'}, {0x51, 'b'}});
  sets.push_back({0x50});
  EXPECT_FALSE(readBack(file(dicts)));
  EXPECT_FALSE(readBack(file(sets)));
  // A few levels of sharing stay within the budget and read as a tree.
  std::vector<Bytes> shallow;
  for (uint8_t i = 0; i < 5; ++i) shallow.push_back({0xA2, static_cast<uint8_t>(i + 1),
                                                     static_cast<uint8_t>(i + 1)});
  shallow.push_back({0x50});
  ZSmartPtr<ZArray> tree = readBack(file(shallow)).cast<ZArray>();
  ASSERT_TRUE(tree);
  EXPECT_NE(tree->objectAtIndexUnretained(0), tree->objectAtIndexUnretained(1));
  // Leaves are shared.
  const ZArray* a = tree;
  const ZArray* b = tree;
  for (int i = 0; i < 4; ++i) {
    a = zCast<ZArray>(a->objectAtIndexUnretained(0));
    b = zCast<ZArray>(b->objectAtIndexUnretained(1));
  }
  EXPECT_EQ(a->objectAtIndexUnretained(0), b->objectAtIndexUnretained(1));
}

// A whole file with 2-byte offsets and references: offsets[i] is the
// position of object i (objects may share one), refs within objects are the
// caller's, written big-endian in 2 bytes.
Bytes wideFile(const Bytes& body, const std::vector<uint16_t>& offsets, uint64_t top = 0) {
  Bytes out = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
  out.insert(out.end(), body.begin(), body.end());
  const uint64_t table = out.size();
  for (uint16_t o : offsets) {
    out.push_back(static_cast<uint8_t>(o >> 8));
    out.push_back(static_cast<uint8_t>(o));
  }
  Bytes trailer(32, 0);
  trailer[6] = 2;
  trailer[7] = 2;
  for (int i = 0; i < 8; ++i) {
    trailer[8 + i] = static_cast<uint8_t>(uint64_t{offsets.size()} >> (56 - 8 * i));
    trailer[16 + i] = static_cast<uint8_t>(top >> (56 - 8 * i));
    trailer[24 + i] = static_cast<uint8_t>(table >> (56 - 8 * i));
  }
  out.insert(out.end(), trailer.begin(), trailer.end());
  return out;
}

// References of 2 bytes whose last one runs into the offset table, where
// it would name an object that exists.
TEST(ZPropertyListTest, ReferencesRunningIntoTheOffsetTableReadAsNull) {
  // Object 1, an array, holds one reference: its high byte is the last of
  // the body and its low byte the first of the table, 0.
  EXPECT_FALSE(readBack(wideFile({0x50, 0xA1, 0x00}, {8, 9}, 1)));
  // Object 0, a dictionary, has its key (1) but its value would be the
  // first offset (9); objects 1 to 9 are the empty string.
  EXPECT_FALSE(readBack(wideFile({0x50, 0xD1, 0x00, 0x01}, {9, 8, 8, 8, 8, 8, 8, 8, 8, 8})));
}

// More objects than a list may have: refused before anything is set up.
TEST(ZPropertyListTest, ObjectCountsPastTheLimitAreRefused) {
  const uint64_t count = kZPropertyListMaxObjects + 1;
  Bytes b = {'b', 'p', 'l', 'i', 's', 't', '0', '0', 0x50};
  b.insert(b.end(), count, 8);
  Bytes trailer(32, 0);
  trailer[6] = 1;
  trailer[7] = 4;
  for (int i = 0; i < 8; ++i) {
    trailer[8 + i] = static_cast<uint8_t>(count >> (56 - 8 * i));
    trailer[24 + i] = static_cast<uint8_t>(uint64_t{9} >> (56 - 8 * i));
  }
  b.insert(b.end(), trailer.begin(), trailer.end());
  EXPECT_FALSE(readBack(b));
}

// An array marker with a 2-byte count followed by its 2-byte references.
void appendArray(Bytes& body, const std::vector<uint16_t>& refs) {
  body.push_back(0xAF);
  body.push_back(0x11);
  body.push_back(static_cast<uint8_t>(refs.size() >> 8));
  body.push_back(static_cast<uint8_t>(refs.size()));
  for (uint16_t r : refs) {
    body.push_back(static_cast<uint8_t>(r >> 8));
    body.push_back(static_cast<uint8_t>(r));
  }
}

// A short file whose references fan out: the work it asks for grows with
// the square of its size (a 64 KB one would ask for about 10^9 references),
// so it must be refused rather than read.
TEST(ZPropertyListTest, ReferencesToSharedItemsCountAgainstTheBudget) {
  constexpr uint16_t kWide = 2000;
  {
    // Object 0 holds object 1 kWide times; object 1 holds the string,
    // object 2, kWide times.
    Bytes body;
    std::vector<uint16_t> offsets;
    offsets.push_back(static_cast<uint16_t>(8 + body.size()));
    appendArray(body, std::vector<uint16_t>(kWide, 1));
    offsets.push_back(static_cast<uint16_t>(8 + body.size()));
    appendArray(body, std::vector<uint16_t>(kWide, 2));
    offsets.push_back(static_cast<uint16_t>(8 + body.size()));
    body.push_back(0x51);
    body.push_back('x');
    const Bytes fanOut = wideFile(body, offsets);
    ASSERT_LT(fanOut.size(), 10000u);
    EXPECT_FALSE(readBack(fanOut));
  }
  // Objects 1 to kWide all lie at the offset of one 4000-byte data object
  // (or string), and object 0 holds each of them once: a leaf read once per
  // object number would copy 8 MB out of a 12 KB file.
  for (const Bytes& leaf : {Bytes{0x4F, 0x11, 0x0F, 0xA0}, Bytes{0x5F, 0x11, 0x0F, 0xA0},
                            Bytes{0x6F, 0x11, 0x07, 0xD0}}) {
    SCOPED_TRACE(leaf[0]);
    Bytes body;
    std::vector<uint16_t> offsets;
    std::vector<uint16_t> members;
    for (uint16_t i = 1; i <= kWide; ++i) members.push_back(i);
    offsets.push_back(8);
    appendArray(body, members);
    const uint16_t dataAt = static_cast<uint16_t>(8 + body.size());
    body.insert(body.end(), leaf.begin(), leaf.end());
    body.insert(body.end(), 4000, 'a');
    offsets.insert(offsets.end(), kWide, dataAt);
    const Bytes aliased = wideFile(body, offsets);
    ASSERT_LT(aliased.size(), 16000u);
    EXPECT_FALSE(readBack(aliased));
  }
  {
    // The same shapes at a size real files have still read: a few hundred
    // references to one shared array of a few hundred.
    Bytes body;
    std::vector<uint16_t> offsets;
    offsets.push_back(static_cast<uint16_t>(8 + body.size()));
    appendArray(body, std::vector<uint16_t>(3, 1));
    offsets.push_back(static_cast<uint16_t>(8 + body.size()));
    appendArray(body, std::vector<uint16_t>(300, 2));
    offsets.push_back(static_cast<uint16_t>(8 + body.size()));
    body.push_back(0x51);
    body.push_back('x');
    ZSmartPtr<ZArray> small = readBack(wideFile(body, offsets)).cast<ZArray>();
    ASSERT_TRUE(small);
    ASSERT_EQ(small->count(), 3u);
    const ZArray* inner = zCast<ZArray>(small->objectAtIndexUnretained(2));
    ASSERT_TRUE(inner);
    EXPECT_EQ(inner->count(), 300u);
  }
}

// Every reference of a file our writer makes stands on bytes of its own, so
// the budget never refuses one, however many references share one item.
TEST(ZPropertyListTest, WrittenFilesWithManySharedItemsReadBack) {
  ZSmartPtr<ZMutableArray> a;
  ZMutableArray::create(a);
  ZSmartPtr<ZString> shared = str("shared");
  const std::string big(20000, 'b');
  ZSmartPtr<ZString> large = str(big.c_str());
  for (int i = 0; i < 100000; ++i) a->addObject(i % 1000 == 0 ? large.get() : shared.get());
  const Bytes b = written(a);
  ASSERT_FALSE(b.empty());
  ZSmartPtr<ZArray> back = readBack(b).cast<ZArray>();
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->isEqual(a));
}

// Sharing only merges equal items: many distinct strings and data, some
// sharing a hash bucket, all come back as they went in.
TEST(ZPropertyListTest, ManyDistinctItemsStayApart) {
  ZSmartPtr<ZMutableArray> a;
  ZMutableArray::create(a);
  for (int i = 0; i < 3000; ++i) {
    ZSmartPtr<ZString> s;
    ZString::stringWithCFormat(s, "item %d", i);
    a->addObject(s);
    ZSmartPtr<ZData> d;
    ZData::dataWithBytes(d, &i, sizeof i);
    a->addObject(d);
  }
  // Containers of one shape but different contents are not merged either.
  for (int i = 0; i < 4; ++i) {
    ZSmartPtr<ZMutableDictionary> d;
    ZMutableDictionary::dictionary(d);
    ZSmartPtr<ZNumber> n;
    ZNumber::numberWithInt(n, i);
    d->setObjectForKey(n, i % 2 ? str("odd") : str("even"));
    a->addObject(d);
  }
  const Bytes b = written(a);
  ASSERT_FALSE(b.empty());
  ZSmartPtr<ZArray> back = readBack(b).cast<ZArray>();
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->isEqual(a));
}

TEST(ZPropertyListTest, DeepNestingFails) {
  // Nesting beyond the limit: each of 600 objects holds the next.
  const uint16_t n = 600;
  Bytes body;
  std::vector<uint16_t> offsets;
  for (uint16_t i = 0; i + 1 < n; ++i) {
    offsets.push_back(static_cast<uint16_t>(8 + body.size()));
    body.insert(body.end(), {0xA1, static_cast<uint8_t>((i + 1) >> 8),
                             static_cast<uint8_t>(i + 1)});
  }
  offsets.push_back(static_cast<uint16_t>(8 + body.size()));
  body.push_back(0x50);
  EXPECT_FALSE(readBack(wideFile(body, offsets)));
}

// Keeps every write; the write numbered failAt (from 1) and every later one
// fail.
class ZRecordingOutputStream : public ZOutputStream {
 public:
  static constexpr const char kRecordingName[] = "ZRecordingOutputStream";
  const char* className() const override { return kRecordingName; }

  explicit ZRecordingOutputStream(int failAt = 0) : m_failAt(failAt) {}

  ZResult write(const void* bytes, uint64_t length) override {
    ++writes;
    if (length == 0 || (m_failAt && writes >= m_failAt)) return kZResultSocketBrokenPipe;
    const auto* p = static_cast<const uint8_t*>(bytes);
    received.insert(received.end(), p, p + length);
    return kZResultOK;
  }

  int writes = 0;
  Bytes received;

 private:
  int m_failAt;
};

ZSmartPtr<ZObject> mixedTree() {
  ZSmartPtr<ZMutableDictionary> d;
  ZMutableDictionary::dictionary(d);
  ZSmartPtr<ZMutableArray> a;
  ZMutableArray::create(a);
  for (int i = 0; i < 300; ++i) {
    ZSmartPtr<ZNumber> n;
    ZNumber::numberWithInt(n, i * 1000);
    a->addObject(n);
  }
  a->addObject(str(""));
  a->addObject(str("\xc3\xa9t\xc3\xa9"));
  ZSmartPtr<ZData> empty;
  ZData::dataWithBytes(empty, nullptr, 0);
  a->addObject(empty);
  d->setObjectForKey(a, str("numbers"));
  d->setObjectForKey(str("value"), str("key"));
  return ZSmartPtr<ZObject>(d.get());
}

TEST(ZPropertyListTest, WriterStreamsTheSameBytes) {
  const ZSmartPtr<ZObject> tree = mixedTree();
  ZSmartPtr<ZRecordingOutputStream> stream(new ZRecordingOutputStream);
  ZSmartPtr<ZPropertyListWriter> writer(new ZPropertyListWriter(stream.get()));
  ASSERT_EQ(writer->write(tree, true), kZResultOK);
  EXPECT_EQ(stream->received, written(tree));
  EXPECT_TRUE(readBack(stream->received)->isEqual(tree));
  // Writing again starts a new list.
  stream->received.clear();
  ASSERT_EQ(writer->write(str(""), true), kZResultOK);
  EXPECT_EQ(stream->received.size(), 42u);
  EXPECT_EQ(stream->received, written(str("")));
  // And nothing of an earlier list carries over into the next: neither the
  // objects met before nor the shapes of the containers written before.
  stream->received.clear();
  ASSERT_EQ(writer->write(tree, true), kZResultOK);
  EXPECT_EQ(stream->received, written(tree));
  ZSmartPtr<ZArray> flat, nested;
  ZArray::arrayWithObject(flat, str("a"));
  ZArray::arrayWithObject(nested, ZSmartPtr<ZObject>(flat));
  for (const ZSmartPtr<ZArray>& shaped : {flat, nested}) {
    stream->received.clear();
    ASSERT_EQ(writer->write(shaped, true), kZResultOK);
    EXPECT_EQ(stream->received, written(shaped));
  }
}

TEST(ZPropertyListTest, WriterPassesOnTheFirstFailedWrite) {
  // Every write of a small tree holding each kind of container fails in
  // turn, so that a failure among any container's references is met.
  ZSmartPtr<ZMutableSet> set;
  ZMutableSet::set(set);
  set->addObject(str("p"));
  set->addObject(str("q"));
  ZSmartPtr<ZMutableDictionary> inner;
  ZMutableDictionary::dictionary(inner);
  inner->setObjectForKey(str("v1"), str("k1"));
  inner->setObjectForKey(str("v2"), str("k2"));
  ZSmartPtr<ZMutableDictionary> small;
  ZMutableDictionary::dictionary(small);
  small->setObjectForKey(arrayOf({str("x"), str("y")}), str("a"));
  small->setObjectForKey(set, str("s"));
  small->setObjectForKey(inner, str("d"));
  // A marker with its count in an integer after it, then the bytes.
  ZSmartPtr<ZData> bytes;
  ZData::dataWithBytes(bytes, "fifteen bytes..", 15);
  small->setObjectForKey(bytes, str("b"));
  for (const ZSmartPtr<ZObject>& tree : {mixedTree(), ZSmartPtr<ZObject>(small.get())}) {
    ZSmartPtr<ZRecordingOutputStream> counter(new ZRecordingOutputStream);
    ZSmartPtr<ZPropertyListWriter> counting(new ZPropertyListWriter(counter.get()));
    ASSERT_EQ(counting->write(tree, true), kZResultOK);
    const int total = counter->writes;
    std::vector<int> failAts;
    if (tree.get() == small.get()) {
      for (int i = 1; i <= total; ++i) failAts.push_back(i);
    } else {
      ASSERT_GT(total, 300);
      failAts = {1, 2, total / 2, total - 1, total};
    }
    for (int failAt : failAts) {
      SCOPED_TRACE(failAt);
      ZSmartPtr<ZRecordingOutputStream> stream(new ZRecordingOutputStream(failAt));
      ZSmartPtr<ZPropertyListWriter> writer(new ZPropertyListWriter(stream.get()));
      EXPECT_EQ(writer->write(tree, true), kZResultSocketBrokenPipe);
      // Nothing is written after the failure.
      EXPECT_EQ(stream->writes, failAt);
      EXPECT_EQ(Bytes(stream->received.begin(), stream->received.end()),
                Bytes(counter->received.begin(),
                      counter->received.begin() + static_cast<long>(stream->received.size())));
    }
  }
  ZSmartPtr<ZPropertyListWriter> noStream(
      new ZPropertyListWriter(static_cast<ZOutputStream*>(nullptr)));
  EXPECT_EQ(noStream->write(small, true), kZResultNotReady);
  ZSmartPtr<ZPropertyListWriter> noData(
      new ZPropertyListWriter(static_cast<ZMutableData*>(nullptr)));
  EXPECT_EQ(noData->write(small, true), kZResultNotReady);
}

// Offsets and references take the fewest bytes that hold the largest of
// them; one past that takes the next size, and the file still reads.
TEST(ZPropertyListTest, OffsetAndReferenceSizesGrowAtTheirBounds) {
  // An array of a data object and true: the true lies one byte before the
  // offset table, at 65535 or at 65536.
  ZSmartPtr<ZNumber> yes;
  ZNumber::trueNumber(yes);
  for (const auto& [length, offsetSize] : {std::pair<size_t, uint8_t>{65520, 2}, {65521, 4}}) {
    SCOPED_TRACE(length);
    const std::vector<uint8_t> bytes(length, 0x5A);
    ZSmartPtr<ZData> data;
    ZData::dataWithBytes(data, bytes.data(), bytes.size());
    ZSmartPtr<ZArray> a = arrayOf({data, yes});
    const Bytes b = written(a);
    ASSERT_EQ(b.size(), 16 + length + 3 * offsetSize + 32);
    EXPECT_EQ(b[b.size() - 32 + 6], offsetSize);
    ZSmartPtr<ZObject> back = readBack(b);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isEqual(a));
  }
  // An array of n distinct numbers is n + 1 objects; references name
  // objects 0 to n.
  for (const auto& [n, refSize] : {std::pair<int32_t, uint8_t>{65535, 2}, {65536, 4}}) {
    SCOPED_TRACE(n);
    ZSmartPtr<ZMutableArray> a;
    ZMutableArray::create(a);
    for (int32_t i = 0; i < n; ++i) a->addObject(ZSmartPtr<ZNumber>(new ZNumber(i)));
    const Bytes b = written(a);
    ASSERT_GT(b.size(), 32u);
    EXPECT_EQ(b[b.size() - 32 + 7], refSize);
    ZSmartPtr<ZObject> back = readBack(b);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isEqual(a));
  }
}

// A tree as deep as the reader reads is written; one level deeper is not.
TEST(ZPropertyListTest, WriterNestsAsDeepAsTheReaderReads) {
  auto nested = [](ZObject* innermost, int levels) {
    ZSmartPtr<ZObject> tree = innermost;
    for (int i = 0; i < levels; ++i) tree = arrayOf({tree}).get();
    return tree;
  };
  ZSmartPtr<ZMutableDictionary> entry;
  ZMutableDictionary::dictionary(entry);
  entry->setObjectForKey(str("v"), str("k"));
  ZSmartPtr<ZMutableDictionary> empty;
  ZMutableDictionary::dictionary(empty);
  const struct {
    const char* name;
    ZSmartPtr<ZObject> tree;
    bool written;
  } cases[] = {
      {"leaf at the limit", nested(str("x"), kZPropertyListMaxDepth), true},
      {"leaf past the limit", nested(str("x"), kZPropertyListMaxDepth + 1), false},
      {"empty dictionary at the limit", nested(empty, kZPropertyListMaxDepth), true},
      // Its key and value lie past the limit.
      {"dictionary with an entry at the limit", nested(entry, kZPropertyListMaxDepth), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes b = written(c.tree);
    EXPECT_EQ(!b.empty(), c.written);
    if (b.empty()) continue;
    ZSmartPtr<ZObject> back = readBack(b);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isEqual(c.tree));
  }
}

TEST(ZPropertyListTest, FailedAppendLeavesTheDataAsItWas) {
  ZSmartPtr<ZMutableData> data;
  ZMutableData::data(data);
  ASSERT_EQ(ZPropertyList::writeBinaryToData(str("first"), data), kZResultOK);
  const Bytes before(data->bytes(), data->bytes() + data->length());
  ZSmartPtr<ZMutableArray> a;
  ZMutableArray::create(a);
  a->addObject(str("fine"));
  ZSmartPtr<ZNull> null;
  ZNull::null(null);
  a->addObject(null);
  EXPECT_EQ(ZPropertyList::writeBinaryToData(a, data), kZResultFail);
  EXPECT_EQ(Bytes(data->bytes(), data->bytes() + data->length()), before);
  EXPECT_TRUE(readBack(before)->isEqual(str("first")));
}

}  // namespace
