/*
 * Exercises the data classes through their public calls, comparing results with small byte lists
 * built by bytesOf. The cases lean on the limits: empty input in its several forms, the longest
 * data still printed in full, bytes the hash does not reach, ranges past the end, and files that
 * are empty, missing or unreadable. Ownership is checked by comparing pointers and by releasing
 * objects over stack and heap bytes. The last test stores data and a date in a dictionary and
 * reads them back by type.
 */
#include "foundation/ZData.h"

#include "foundation/ZDate.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "foundation/ZDictionary.h"
#include "foundation/ZString.h"

namespace {

ZSmartPtr<ZData> bytesOf(const std::vector<uint8_t>& v) {
  ZSmartPtr<ZData> d;
  // An empty vector may give a null pointer here; with size 0 that makes an empty object.
  ZData::dataWithBytes(d, v.data(), v.size());
  return d;
}

std::string describe(const ZObject* o) {
  ZSmartPtr<ZString> s;
  o->description(s);
  return s->stdString();
}

TEST(ZDataTest, DescriptionAndHex) {
  struct Case {
    std::vector<uint8_t> bytes;
    const char* description;
    const char* hex;
  };
  // A null description or hex string means that this output is not compared for the row.
  const Case cases[] = {
      {{}, "<data: >", ""},
      {{0x0A, 0xFF}, "<data: 0AFF>", "0aff"},
      {std::vector<uint8_t>(63, 0xAB), nullptr, nullptr},
      {std::vector<uint8_t>(64, 1), "<data: huge amount (64) of uninteresting bytes>", nullptr},
  };
  for (const auto& c : cases) {
    auto d = bytesOf(c.bytes);
    if (c.description) {
      EXPECT_EQ(describe(d), c.description);
    }
    if (c.hex) {
      ZSmartPtr<ZString> hex;
      d->hexString(hex);
      EXPECT_EQ(hex->stdString(), c.hex);
    }
  }
  // 63 bytes is the longest data listed in full, so the expected text is built in a loop; the row
  // with 64 covers the other side of the limit.
  std::string expected = "<data: ";
  for (int i = 0; i < 63; ++i) expected += "AB";
  EXPECT_EQ(describe(bytesOf(std::vector<uint8_t>(63, 0xAB))), expected + ">");
}

TEST(ZDataTest, EqualityAndHash) {
  ZSmartPtr<ZData> empty1, empty2;
  // Three ways to be empty: null bytes with a length, bytes with length 0, and a mutable object
  // with only capacity. They must all compare equal.
  ZData::dataWithBytes(empty1, nullptr, 5);
  ZSmartPtr<ZMutableData> empty3;
  ZMutableData::dataWithCapacity(empty3, 100);
  ZData::dataWithBytes(empty2, "x", 0);
  EXPECT_TRUE(empty1->isEqual(empty2));
  EXPECT_TRUE(empty1->isEqual(empty3));
  EXPECT_EQ(empty1->hash(), 0u);
  auto seven = bytesOf({1, 2, 3, 4, 5, 6, 7});
  // Seven bytes hold no whole 8-byte word, so the hash is the length alone.
  EXPECT_EQ(seven->hash(), 7u);
  std::vector<uint8_t> v(200);
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>(i * 13);
  auto a = bytesOf(v);
  ZSmartPtr<ZMutableData> b;
  ZMutableData::dataWithBytes(b, v.data(), v.size());
  EXPECT_TRUE(a->isEqual(b));
  EXPECT_TRUE(b->isEqual(a));
  EXPECT_EQ(a->hash(), b->hash());
  b->mutableBytes()[199] ^= 1;  // beyond the 128 hashed bytes
  EXPECT_FALSE(a->isEqual(b));
  EXPECT_EQ(a->hash(), b->hash());
  // Data of different lengths are unequal before any byte is compared.
  EXPECT_FALSE(a->isEqual(bytesOf({1})));
  EXPECT_FALSE(a->isEqual(nullptr));
  uint64_t w0, w1;
  memcpy(&w0, v.data(), 8);
  memcpy(&w1, v.data() + 8, 8);
  // 17 bytes give two whole words; the byte at index 16 counts only through the length.
  EXPECT_EQ(bytesOf(std::vector<uint8_t>(v.begin(), v.begin() + 17))->hash(), 17u ^ w0 ^ w1);
}

TEST(ZDataTest, CopiesAndSubdata) {
  auto d = bytesOf({1, 2, 3, 4, 5});
  ZSmartPtr<ZObject> c, m;
  d->copy(c);
  d->mutableCopy(m);
  EXPECT_TRUE(zCast<ZConstData>(c.get()));
  EXPECT_FALSE(zCast<ZMutableData>(c.get()));
  ASSERT_TRUE(zCast<ZMutableData>(m.get()));
  // Changes the mutable copy only; the checks below show that the original and the immutable copy
  // kept their five bytes.
  zCast<ZMutableData>(m.get())->appendByte(6);
  EXPECT_TRUE(c->isEqual(d));
  EXPECT_EQ(zCast<ZData>(m.get())->length(), 6u);
  ZSmartPtr<ZConstData> sub;
  d->subdataWithRange(sub, 1, 3);
  EXPECT_TRUE(sub->isEqual(bytesOf({2, 3, 4})));
  // An empty range may start right at the end, here location 5 of 5.
  d->subdataWithRange(sub, 5, 0);
  EXPECT_EQ(sub->length(), 0u);
  uint8_t out[8] = {};
  // Asks for 8 bytes of 5: only the five are copied, the last one landing in out[4].
  d->getBytes(out, 8);
  EXPECT_EQ(out[4], 5);
  d->getBytes(nullptr, 8);
}

TEST(ZDataTest, NoCopyOwnershipAndBorrowing) {
  uint8_t stack[3] = {7, 8, 9};
  ZSmartPtr<ZConstData> borrowed;
  ZConstData::dataWithBytesNoCopy(borrowed, stack, 3, false);
  EXPECT_EQ(borrowed->bytes(), stack);
  borrowed = nullptr;  // must not free the stack bytes
  // Bytes handed over for good must come from zAlloc, as the object releases them with zFree.
  auto* heap = static_cast<uint8_t*>(zAlloc(4));
  ZSmartPtr<ZConstData> owned;
  ZConstData::dataWithBytesNoCopy(owned, heap, 4, true);
  EXPECT_EQ(owned->bytes(), heap);
  owned = nullptr;  // frees heap (LeakSanitizer checks)
  // A single byte is data like any other, taken over and freed.
  auto* one = static_cast<uint8_t*>(zAlloc(1));
  one[0] = 0x5A;
  ZConstData::dataWithBytesNoCopy(owned, one, 1, true);
  ASSERT_EQ(owned->length(), 1u);
  EXPECT_EQ(owned->bytes(), one);
  owned = nullptr;
  // The length is dropped along with the null pointer, so the object is empty rather than 4 bytes
  // long.
  ZConstData::dataWithBytesNoCopy(owned, nullptr, 4, true);
  EXPECT_EQ(owned->length(), 0u);
  EXPECT_EQ(owned->bytes(), nullptr);
}

TEST(ZDataTest, MutableOperations) {
  ZSmartPtr<ZMutableData> d;
  ZMutableData::dataWithLength(d, 4);
  EXPECT_TRUE(d->isEqual(bytesOf({0, 0, 0, 0})));
  d->appendBytes("ab", 2);
  d->appendBytes("zz", 0);
  d->appendData(bytesOf({9}));
  d->appendData(nullptr);
  // Two bytes take the place of four, so the data shrinks from 7 to 5 and the tail moves down.
  d->replaceBytesInRange(0, 4, "XY", 2);
  EXPECT_TRUE(d->isEqual(bytesOf({'X', 'Y', 'a', 'b', 9})));
  d->removeBytes(1, 2);
  EXPECT_TRUE(d->isEqual(bytesOf({'X', 'b', 9})));
  // Source and target are the same object, whose storage may move while it grows; the three bytes
  // must still come out twice.
  d->appendData(d);
  EXPECT_TRUE(d->isEqual(bytesOf({'X', 'b', 9, 'X', 'b', 9})));
  d->setLength(1);
  EXPECT_EQ(d->length(), 1u);
  // Set before the growth to 1000, so that the later setLength(0) has to keep the capacity reached
  // there.
  d->storage().flags |= ZVectorNeverShrink;
  d->setLength(1000);
  uint64_t cap = d->storage().capacity;
  d->setLength(0);
  EXPECT_EQ(d->storage().capacity, cap);
  ZSmartPtr<ZMutableData> reserved;
  ZMutableData::dataWithCapacity(reserved, 100);
  // A reservation is taken exactly and is not rounded up to 128, although this storage is set to
  // grow by powers of two.
  EXPECT_EQ(reserved->storage().capacity, 100u);
  EXPECT_EQ(reserved->length(), 0u);
}

TEST(ZDataTest, RangeOfBytes) {
  auto d = bytesOf({'a', 'b', 'c', 'a', 'b', 'c', 'x'});
  struct Case {
    const char* needle;
    uint32_t options;
    uint64_t location, length;
    uint64_t foundAt, foundLength;
  };
  // Plain searches return positions in the whole data: "bc" from location 2 is found at 4. With
  // length 3 the range covers only "cab", so the 'b' at 4 has its 'c' outside and nothing is
  // found. Location 1 with length UINT64_MAX would wrap around if it were added unchecked.
  const Case cases[] = {
      {"bc", 0, 0, 7, 1, 2},
      {"bc", 0, 2, 5, 4, 2},
      {"bc", 0, 2, 3, ZNotFound, 0},
      {"cx", 0, 0, 7, 5, 2},
      {"zz", 0, 0, 7, ZNotFound, 0},
      {"ab", kZDataSearchAnchored, 3, 3, 0, 2},  // counted from the range's start
      {"bc", kZDataSearchAnchored, 3, 3, 1, 2},  // the range's last bytes
      {"ca", kZDataSearchAnchored, 0, 7, ZNotFound, 0},
      {"abcabcxy", 0, 0, 7, ZNotFound, 0},
      {"a", 0, 6, 2, ZNotFound, 0},  // range past the end
      {"a", 0, 1, UINT64_MAX, ZNotFound, 0},
      {"x", 0, 7, 0, ZNotFound, 0},
  };
  for (const auto& c : cases) {
    // strlen leaves out the terminating zero, which is not part of the needle.
    ZRange r = d->rangeOfBytes(c.needle, strlen(c.needle), c.options, c.location, c.length);
    EXPECT_EQ(r.location, c.foundAt) << c.needle << " " << c.location;
    EXPECT_EQ(r.length, c.foundLength) << c.needle << " " << c.location;
  }
  ZRange r = d->rangeOfData(bytesOf({'c', 'x'}), 0, 0, 7);
  EXPECT_EQ(r.location, 5u);
}

TEST(ZDataTest, ReadsWholeFile) {
  // mkstemp writes the chosen name over the X's, so this must be an array and not a pointer to a
  // literal.
  char path[] = "/tmp/zdata_testXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // Longer than two chunks of 2048, so the content must be joined from several reads, with the
  // last chunk only partly filled.
  std::vector<uint8_t> content(5000);
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 31);
  ASSERT_EQ(::write(fd, content.data(), content.size()), 5000);
  ::close(fd);
  ZSmartPtr<ZMutableData> read;
  ZData::dataWithContentsOfFile(read, path);
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->isEqual(bytesOf(content)));
  // Cuts the file to nothing: an empty file must give an object of length 0, not null.
  fd = ::open(path, O_WRONLY | O_TRUNC);
  ::close(fd);
  ZData::dataWithContentsOfFile(read, path);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->length(), 0u);
  ::unlink(path);
  // The pointer still holds the empty object from before, so this also shows that a failure clears
  // it.
  ZData::dataWithContentsOfFile(read, path);
  EXPECT_FALSE(read);
  // Opening a directory for reading succeeds, so here it is the failing read that must lead to
  // null.
  ZData::dataWithContentsOfFile(read, "/tmp");  // a directory cannot be read
  EXPECT_FALSE(read);
  ZData::dataWithContentsOfFile(read, nullptr);
  EXPECT_FALSE(read);
}

TEST(ZDataTest, DictionaryDataLookup) {
  ZSmartPtr<ZMutableDictionary> dict;
  ZMutableDictionary::dictionary(dict);
  ZSmartPtr<ZString> key;
  ZString::stringWithUTF8String(key, "k");
  dict->setObjectForKey(bytesOf({1}), key);
  ZSmartPtr<ZData> d;
  dict->dataForKey(d, key);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->length(), 1u);
  // Typed look-ups answer null for a value of another class.
  ZSmartPtr<ZDate> date;
  dict->dateForKey(date, key);
  EXPECT_FALSE(date);
  ZDate::dateWithTimeIntervalSince1970(date, 86400);
  // Replaces the data under the same key, so the look-ups below meet a value of the other type.
  dict->setObjectForKey(date, key);
  ZSmartPtr<ZDate> found;
  dict->dateForKey(found, key);
  // The look-up returns the stored object itself, not an equal copy.
  EXPECT_EQ(found.get(), date.get());
  // d still holds the earlier data, so the null checked next shows that a look-up of the wrong
  // type clears it.
  dict->dataForKey(d, key);
  EXPECT_FALSE(d);
}

}  // namespace
