/*
 * Checks the vector and byte-storage operations through their public fields: the capacity each
 * resize leaves, the contents after inserts, removals and replacements, and who frees what. The
 * policy and replacement tests are tables; each case starts with a fresh container, so cases don't
 * affect one another, while the steps within a policy case build on the capacity left by the step
 * before.
 */
#include "foundation/ZVector.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/ZObject.h"

namespace {

// The expected capacities follow from comparing the rounded-up size with half the current
// capacity. From 64, a count of 17 rounds to 32, which is not below 32, so 64 stays; 16 rounds to
// 16 and shrinks. From 16, a count of 0 rounds to 8, which is not below 8, so 16 stays. Without
// the power-of-two bit the capacity equals the count, whatever the other bit says.
TEST(ZVectorTest, PowerOfTwoGrowthAndShrinkPolicy) {
  struct Step {
    uint64_t count;
    uint64_t capacity;
  };
  struct Case {
    const char* name;
    uint8_t flags;
    std::vector<Step> steps;
  } cases[] = {
      {"grow from 8", ZVectorGrowPowersOfTwo, {{1, 8}, {8, 8}, {9, 16}, {0, 16}}},
      {"keeps within half", ZVectorGrowPowersOfTwo,
       {{64, 64}, {17, 64}, {33, 64}, {64, 64}, {16, 16}, {0, 16}, {9, 16}, {8, 16}}},
      {"never shrink", ZVectorGrowPowersOfTwo | ZVectorNeverShrink,
       {{100, 128}, {1, 128}, {0, 128}, {129, 256}}},
      {"exact sizes", 0, {{5, 5}, {3, 3}, {1, 1}, {9, 9}, {0, 0}, {1, 1}}},
      {"never shrink alone is exact", ZVectorNeverShrink, {{5, 5}, {3, 3}, {0, 0}}},
  };
  for (const Case& c : cases) {
    ZVector<uint32_t> v(c.flags);
    for (const Step& s : c.steps) {
      v.resize(s.count);
      EXPECT_EQ(v.count, s.count) << c.name;
      EXPECT_EQ(v.capacity, s.capacity) << c.name << " at count " << s.count;
    }
  }
}

// A power-of-two size is at least 8, so resizing to 0 still keeps a block; the exact policy has a
// separate branch that frees it.
TEST(ZVectorTest, PowerOfTwoNeverFreesStorageButExactFreesAtZero) {
  ZVector<uint64_t> grow(ZVectorGrowPowersOfTwo);
  grow.resize(3);
  grow.resize(0);
  EXPECT_NE(grow.items, nullptr);
  ZVector<uint64_t> exact;
  exact.resize(3);
  exact.resize(0);
  EXPECT_EQ(exact.items, nullptr);
  EXPECT_EQ(exact.capacity, 0u);
  // Clearing frees even a power-of-two vector; it grows again from nothing.
  grow.clear();
  EXPECT_EQ(grow.items, nullptr);
  EXPECT_EQ(grow.capacity, 0u);
  EXPECT_EQ(grow.count, 0u);
  grow.append(42);
  ASSERT_EQ(grow.count, 1u);
  EXPECT_EQ(grow.capacity, 8u);
  EXPECT_EQ(grow[0], 42u);
}

// Both resizes reallocate: 100 appends end at capacity 128, 10 shrinks it to 16 and 50 grows it to
// 64. Only the first ten values are checked, as the elements regained by growing have no promised
// value.
TEST(ZVectorTest, ResizeKeepsLeadingElements) {
  ZVector<uint16_t> v(ZVectorGrowPowersOfTwo);
  for (uint16_t i = 0; i < 100; ++i) v.append(i);
  v.resize(10);
  v.resize(50);
  for (uint16_t i = 0; i < 10; ++i) EXPECT_EQ(v[i], i);
}

// The contents go 2, then 1 2, then 1 2 4, then 1 2 3 4, which covers inserting at the front, at
// the end and in the middle.
TEST(ZVectorTest, InsertAndRemove) {
  ZVector<int> v(ZVectorGrowPowersOfTwo);
  v.insertAt(0, 2);
  v.insertAt(0, 1);
  v.insertAt(2, 4);  // at count: appends
  v.insertAt(2, 3);
  ASSERT_EQ(v.count, 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(v[i], i + 1);
  v.removeAt(3);  // last: nothing moves
  v.removeAt(0);
  ASSERT_EQ(v.count, 2u);
  EXPECT_EQ(v[0], 2);
  EXPECT_EQ(v[1], 3);
}

TEST(ZVectorTest, InsertingAnElementOfTheVectorItselfSurvivesGrowth) {
  ZVector<std::uint64_t> v(ZVectorGrowPowersOfTwo);
  // Eight elements fill the first block exactly, so the next insert has to grow it to 16.
  for (uint64_t i = 0; i < 8; ++i) v.append(i + 100);
  v.insertAt(0, v[7]);  // growth reallocates the storage that holds v[7]
  EXPECT_EQ(v[0], 107u);
  EXPECT_EQ(v.count, 9u);
}

// Builds the string from the length, as the stored bytes have no terminator.
std::string text(const ZByteStorage& s) {
  return std::string(reinterpret_cast<const char*>(s.bytes), s.length);
}

// The offsets and counts apply to "abcdef". In the first case the tail "def" moves from 3 to 4
// before "XYZ" is written at 1.
TEST(ZByteStorageTest, ReplaceBytes) {
  struct Case {
    uint64_t offset;
    uint64_t remove;
    const char* insert;
    const char* expected;
  } cases[] = {
      {1, 2, "XYZ", "aXYZdef"},   // grow
      {1, 3, "Q", "aQef"},        // shrink
      {4, 2, "", "abcd"},         // remove at end
      {6, 0, "gh", "abcdefgh"},   // append
      {0, 0, "_", "_abcdef"},     // prepend
      {0, 6, "", ""},             // remove all
      {2, 2, "CD", "abCDef"},     // same size
  };
  for (const Case& c : cases) {
    ZByteStorage s(ZVectorGrowPowersOfTwo);
    s.appendBytes("abcdef", 6);
    s.replaceBytes(c.offset, c.remove, c.insert, std::strlen(c.insert));
    EXPECT_EQ(text(s), c.expected);
  }
}

// A source inside the storage itself: growth may move the storage, and the
// tail's shift may run over the source before it is read.
TEST(ZByteStorageTest, ReplaceFromItsOwnBytes) {
  // A nonzero reserve sets the capacity before the six bytes go in; with 0 the append itself
  // allocates 8. In the third case "cde" is copied out before "bcdef" moves from 1 to 4; read
  // afterwards, the source at 2 would give "cdb".
  struct Case {
    uint64_t reserve;
    uint64_t offset;
    uint64_t remove;
    uint64_t from;
    uint64_t count;
    const char* expected;
  } cases[] = {
      {0, 6, 0, 0, 6, "abcdefabcdef"},     // append itself, the storage moves
      {64, 6, 0, 0, 6, "abcdefabcdef"},    // append itself in place
      {64, 1, 0, 2, 3, "acdebcdef"},       // insert from the tail it shifts
      {0, 0, 1, 3, 3, "defbcdef"},         // grow at the front, storage moves
      {64, 2, 1, 4, 2, "abefdef"},         // grow over a source behind it
      {64, 1, 3, 0, 2, "aabef"},           // shrink: a plain move
  };
  for (const Case& c : cases) {
    ZByteStorage s(ZVectorGrowPowersOfTwo);
    s.reserve(c.reserve);
    s.appendBytes("abcdef", 6);
    s.replaceBytes(c.offset, c.remove, s.bytes + c.from, c.count);
    EXPECT_EQ(text(s), c.expected) << c.offset << " " << c.remove << " " << c.from;
  }
}

TEST(ZByteStorageTest, ReplaceWithoutSourceLeavesRoomForTheCaller) {
  ZByteStorage s(ZVectorGrowPowersOfTwo);
  s.appendBytes("abcd", 4);
  // A null source still moves the tail "cd" from 2 to 5 and counts the three new bytes, whose
  // contents are the caller's to write.
  s.replaceBytes(2, 0, nullptr, 3);
  ASSERT_EQ(s.length, 7u);
  std::memcpy(s.bytes + 2, "123", 3);
  EXPECT_EQ(text(s), "ab123cd");
}

TEST(ZByteStorageTest, ReserveThenResizeAppliesPolicyToReservedCapacity) {
  ZByteStorage s(ZVectorGrowPowersOfTwo);
  s.reserve(1000);
  EXPECT_EQ(s.capacity, 1000u);
  EXPECT_EQ(s.length, 0u);
  // 10 rounds up to 16, below half of 1000, so the reserved room is given back.
  s.setLength(10);
  EXPECT_EQ(s.capacity, 16u);
  // Reserved storage the new length fits is kept as it is, not rounded up.
  ZByteStorage fits(ZVectorGrowPowersOfTwo);
  fits.reserve(1000);
  fits.setLength(1000);
  EXPECT_EQ(fits.capacity, 1000u);
  EXPECT_EQ(fits.length, 1000u);
}

// The source's 5 bytes sit in a block of 8, but the copy allocates just 5 and follows the copied
// flags at its next resize.
TEST(ZByteStorageTest, CopyConstructionIsExactAndKeepsFlags) {
  ZByteStorage s(ZVectorGrowPowersOfTwo | ZVectorNeverShrink);
  s.appendBytes("hello", 5);
  EXPECT_EQ(s.capacity, 8u);
  ZByteStorage copy(s);
  EXPECT_EQ(copy.capacity, 5u);
  EXPECT_EQ(copy.length, 5u);
  EXPECT_EQ(copy.flags, s.flags);
  EXPECT_NE(copy.bytes, s.bytes);
  EXPECT_EQ(text(copy), "hello");
  ZByteStorage empty;
  ZByteStorage emptyCopy(empty);
  EXPECT_EQ(emptyCopy.bytes, nullptr);
  EXPECT_EQ(emptyCopy.capacity, 0u);
}

// Counts destructor runs; the test sets it to 0 first so that its totals start from a known value.
int gDeleted = 0;
class ZCountedDelete : public ZObject {
 public:
  ~ZCountedDelete() override { ++gDeleted; }
};

TEST(ZPtrVectorTest, DestroyOwnedSkipsNullsAndIgnoresCounts) {
  gDeleted = 0;
  ZPtrVector v(ZVectorGrowPowersOfTwo);
  auto* held = new ZCountedDelete;
  // The extra references would keep the object alive through a release, so its deletion shows that
  // destroyOwned ignores the count.
  held->retain();
  held->retain();
  v.append(held);
  v.append(nullptr);
  v.append(new ZCountedDelete);
  v.destroyOwned();
  EXPECT_EQ(gDeleted, 2);
  EXPECT_EQ(v.count, 0u);
  EXPECT_EQ(v.capacity, 0u);
  // The emptied vector is usable again.
  v.append(new ZCountedDelete);
  ASSERT_EQ(v.count, 1u);
  v.destroyOwned();
  EXPECT_EQ(gDeleted, 3);
}

}  // namespace
