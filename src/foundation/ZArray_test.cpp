/*
 * Exercises the arrays, their enumerators and the loop iterator through small arrays of numbers
 * and strings. The helpers turn integer lists into arrays and arrays back into vectors, so most
 * tests change an array and compare its whole content with a literal. Lambdas wrapped as
 * comparators and predicates let the sort tests count comparisons, read the heap during a sort or
 * answer at random. Reference handling is checked through retain counts and by dropping references
 * in the middle of a test.
 */
#include "foundation/ZArray.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <malloc.h>
#include <random>
#include <string>
#include <vector>

#include "foundation/ZNumber.h"
#include "foundation/ZString.h"

namespace {

// Adapts a lambda to the comparator interface and counts the calls, which lets a test bound the
// work of a sort.
class LambdaComparator : public ZComparator {
 public:
  explicit LambdaComparator(std::function<int64_t(ZObject*, ZObject*)> f) : m_f(std::move(f)) {}
  bool isTarget(const ZObject*) const override { return false; }
  int64_t invoke(ZObject* a, ZObject* b) override {
    ++calls;
    return m_f(a, b);
  }
  int calls = 0;

 private:
  std::function<int64_t(ZObject*, ZObject*)> m_f;
};

class LambdaPredicate : public ZPredicate {
 public:
  explicit LambdaPredicate(std::function<bool(ZObject*)> f) : m_f(std::move(f)) {}
  bool isTarget(const ZObject*) const override { return false; }
  bool invoke(ZObject* a) override { return m_f(a); }

 private:
  std::function<bool(ZObject*)> m_f;
};

// Makes a new comparator each time, so its call count starts at 0.
ZSmartPtr<ZComparator> numberOrder() {
  return ZSmartPtr<ZComparator>(new LambdaComparator([](ZObject* a, ZObject* b) {
    return static_cast<int64_t>(zCast<ZNumber>(a)->compare(zCast<ZNumber>(b)));
  }));
}

int64_t compareNumbers(ZObject* a, ZObject* b, void* context) {
  // sortUsingFunction has no context to hand on and passes null.
  EXPECT_EQ(context, nullptr);
  return zCast<ZNumber>(a)->compare(zCast<ZNumber>(b));
}

ZSmartPtr<ZNumber> num(int64_t v) {
  ZSmartPtr<ZNumber> n;
  ZNumber::numberWithLongLong(n, v);
  return n;
}

ZSmartPtr<ZString> str(const char* text) {
  ZSmartPtr<ZString> s;
  ZString::stringWithUTF8String(s, text);
  return s;
}

ZSmartPtr<ZMutableArray> numbers(std::initializer_list<int64_t> values) {
  ZSmartPtr<ZMutableArray> a;
  ZMutableArray::create(a);
  // The temporary number is released after each addObject, so the array's own retain is what keeps
  // it.
  for (int64_t v : values) a->addObject(num(v));
  return a;
}

// Works for arrays of numbers only: the result of the cast is used without a test.
std::vector<int64_t> values(const ZArray* a) {
  std::vector<int64_t> out;
  for (uint64_t i = 0; i < a->count(); ++i)
    out.push_back(zCast<ZNumber>(a->objectAtIndexUnretained(i))->longLongValue());
  return out;
}

std::string describe(const ZObject* o) {
  ZSmartPtr<ZString> s;
  o->description(s);
  return s->stdString();
}

TEST(ZArrayTest, DescriptionAndJoin) {
  ZSmartPtr<ZArray> empty;
  ZArray::createEmpty(empty);
  EXPECT_EQ(describe(empty), "[]");
  auto two = numbers({1, 2});
  EXPECT_EQ(describe(two), "[1, 2]");
  struct Case {
    ZSmartPtr<ZMutableArray> array;
    const char* separator;
    const char* joined;
  };
  const Case cases[] = {
      {numbers({}), "-", ""},
      {numbers({7}), ", ", "7"},
      {numbers({1, 2, 3}), "/", "1/2/3"},
      {numbers({1, 2}), "", "12"},
  };
  for (const auto& c : cases) {
    ZSmartPtr<ZString> joined;
    c.array->componentsJoinedByString(joined, str(c.separator));
    EXPECT_EQ(joined->stdString(), c.joined);
  }
}

TEST(ZArrayTest, EqualityAndHash) {
  // The source is mutable and its copy immutable, so the checks below compare across the two
  // classes, in both directions.
  auto a = numbers({1, 2, 3});
  ZSmartPtr<ZObject> copy;
  a->copy(copy);
  EXPECT_TRUE(a->isEqual(copy));
  EXPECT_TRUE(copy->isEqual(a));
  EXPECT_EQ(a->hash(), copy->hash());
  EXPECT_FALSE(a->isEqual(numbers({1, 2})));
  EXPECT_FALSE(a->isEqual(numbers({1, 2, 4})));
  EXPECT_FALSE(a->isEqual(num(1)));
  EXPECT_FALSE(a->isEqual(nullptr));
  EXPECT_TRUE(a->isEqual(a));
  EXPECT_TRUE(numbers({})->isEqual(numbers({})));
  EXPECT_EQ(numbers({})->hash(), 0u);
  // The hash starts as the count, 1, and takes in the element's hash, here the number's value 100.
  EXPECT_EQ(numbers({100})->hash(), 1u ^ 100u);
  // Only the first five elements count.
  EXPECT_EQ(numbers({1, 2, 3, 4, 5, 6})->hash(), numbers({1, 2, 3, 4, 5, 99})->hash());
}

TEST(ZArrayTest, SearchByEquality) {
  auto a = numbers({5, 6, 7, 6});
  EXPECT_EQ(a->indexOfObject(num(6)), 1u);
  EXPECT_EQ(a->indexOfObject(num(9)), ZNotFound);
  EXPECT_TRUE(a->containsObject(num(7)));
  // The range covers indexes 2 and 3, so the 6 at index 1 is passed over.
  EXPECT_EQ(a->indexOfObjectInRange(num(6), 2, 2), 3u);
  EXPECT_EQ(a->indexOfObjectInRange(num(5), 0, 0), ZNotFound);
  // 1 + UINT64_MAX wraps to 0, which must read as an invalid range and not as a short one.
  EXPECT_EQ(a->indexOfObjectInRange(num(5), 1, UINT64_MAX), ZNotFound);
  EXPECT_EQ(a->indexOfObjectInRange(num(5), 1, 3), ZNotFound);
}

TEST(ZArrayTest, BinarySearch) {
  auto cmp = numberOrder();
  struct Case {
    std::initializer_list<int64_t> array;
    int64_t object;
    uint64_t location, length;
    uint32_t options;
    uint64_t expected;
  };
  const uint32_t ins = kZBinarySearchingInsertionIndex;
  const uint32_t first = kZBinarySearchingFirstEqual;
  const uint32_t last = kZBinarySearchingLastEqual;
  // The insertion rows cover a place in the middle, before the first element, after the last,
  // behind an equal element and in an empty range. Rows with two option bits show that the equal
  // search wins over the insertion index. In the last row the range is indexes 3 to 7, all below
  // 9, so the answer is 8, the index just past the range and not the 9 where the object sits.
  const Case cases[] = {
      {{1, 3, 5}, 4, 0, 3, ins, 2},
      {{1, 3, 5}, 0, 0, 3, ins, 0},
      {{1, 3, 5}, 7, 0, 3, ins, 3},
      {{1, 3, 5}, 3, 0, 3, ins, 2},
      {{}, 3, 0, 0, ins, 0},
      {{2, 2, 2, 2, 3}, 2, 0, 5, first, 0},
      {{1, 2, 2, 2, 3}, 2, 0, 5, last, 3},
      {{1, 2, 2, 2, 3}, 2, 0, 5, first, 1},
      {{2, 2, 2, 2, 3}, 2, 2, 3, first, 2},  // stops at the range's start
      {{1, 2, 2, 2, 3}, 2, 0, 3, last, 2},   // stops at the range's end
      {{1, 2, 3}, 4, 0, 3, first, ZNotFound},
      {{1, 2, 3}, 0, 0, 3, last, ZNotFound},
      {{1, 2, 3}, 2, 0, 3, 0, ZNotFound},
      {{1, 2}, 1, 0, 2, ins, 1},  // found at the range's first index
      {{1, 2, 3}, 2, 0, 3, first | ins, 1},
      {{1, 2, 3}, 2, 0, 3, last | ins, 1},
      {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 6, 3, 5, first, 6},
      {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 9, 3, 5, ins, 8},
  };
  for (const auto& c : cases) {
    ZSmartPtr<ZMutableArray> a = numbers(c.array);
    EXPECT_EQ(a->indexOfObjectInSortedRange(num(c.object), c.location, c.length, c.options, cmp),
              c.expected)
        << "object " << c.object << " options " << c.options;
  }
}

TEST(ZArrayTest, SortsWithComparatorAndFunction) {
  // The fixed seed gives the same inputs on every run.
  std::mt19937 rng(42);
  // Sizes 0 and 1 take the early return of the sort; 2 is the smallest that gets partitioned.
  for (int size : {0, 1, 2, 3, 7, 8, 33, 500}) {
    std::vector<int64_t> input(size);
    // Values run from -25 to 24, so 500 elements must contain equal ones.
    for (auto& v : input) v = static_cast<int64_t>(rng() % 50) - 25;  // with duplicates
    ZSmartPtr<ZMutableArray> a, b;
    ZMutableArray::create(a);
    ZMutableArray::create(b);
    for (int64_t v : input) {
      a->addObject(num(v));
      b->addObject(num(v));
    }
    auto cmp = numberOrder();
    a->sortUsingComparator(cmp);
    b->sortUsingFunction(compareNumbers);
    // Comparing values is enough although the sort is unstable, because equal numbers cannot be
    // told apart here.
    std::vector<int64_t> expected = input;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(values(a), expected) << size;
    EXPECT_EQ(values(b), expected) << size;
    EXPECT_TRUE(a->isSortedUsingComparator(cmp));
  }
  EXPECT_FALSE(numbers({1, 3, 2})->isSortedUsingComparator(numberOrder()));
  EXPECT_TRUE(numbers({2, 2})->isSortedUsingComparator(numberOrder()));
  // Already sorted and reversed input are common; they must not degrade.
  ZSmartPtr<ZMutableArray> big;
  ZMutableArray::create(big);
  for (int64_t v = 20000; v > 0; --v) big->addObject(num(v));
  big->sortUsingFunction(compareNumbers);
  EXPECT_EQ(zCast<ZNumber>(big->objectAtIndexUnretained(0))->longLongValue(), 1);
  EXPECT_EQ(zCast<ZNumber>(big->objectAtIndexUnretained(19999))->longLongValue(), 20000);
  // Counted in comparisons: a quadratic sort would make some two million.
  for (bool reversed : {false, true}) {
    ZSmartPtr<ZMutableArray> run;
    ZMutableArray::create(run);
    for (int64_t v = 0; v < 2000; ++v) run->addObject(num(reversed ? 2000 - v : v));
    ZSmartPtr<ZComparator> counting = numberOrder();
    // An even split needs about 2000 * log2(2000), some 22000 comparisons, so the limit of 100000
    // leaves room for uneven parts and still catches quadratic growth.
    run->sortUsingComparator(counting);
    EXPECT_LT(static_cast<LambdaComparator*>(counting.get())->calls, 100000) << reversed;
    EXPECT_TRUE(run->isSortedUsingComparator(numberOrder()));
  }
}

// Bytes on the heap now; the sanitizer's allocator keeps its own count.
extern "C" size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));
size_t heapBytesInUse() {
  // The symbol is weak, so its address is null when no sanitizer is linked in, and the C library's
  // own figure is used instead.
  if (__sanitizer_get_current_allocated_bytes) return __sanitizer_get_current_allocated_bytes();
  return mallinfo2().uordblks;
}

// An adversary that fixes the elements' values only as the sort compares
// them, so that every partition splits off as little as possible, whatever
// the pivot rule. The sort must still come out right, and the parts it has
// yet to sort must not pile up with the count (heap use is read from the
// comparator, while the sort runs).
TEST(ZArrayTest, SortOfAnAdversarialOrderIsRightAndKeepsFewPartsPending) {
  constexpr int64_t kCount = 3000;
  // At most kCount values are fixed, numbered from 0, so kCount itself stays above them all.
  const int64_t gas = kCount;  // not yet fixed: above every fixed value
  // Indexed by the number an element carries, which is its place in the unsorted array, so a value
  // stays with its element however the sort moves it.
  std::vector<int64_t> value(kCount, gas);
  int64_t fixed = 0, candidate = 0;
  ZSmartPtr<ZMutableArray> a;
  ZMutableArray::create(a);
  for (int64_t v = 0; v < kCount; ++v) a->addObject(num(v));
  // Taken after the array is filled, so the elements do not count towards the growth.
  const size_t before = heapBytesInUse();
  // A part is two int64_t, 16 bytes. One per two elements would be 1500 parts, which storage
  // growing in powers of two rounds up to 2048, or 32 KiB.
  size_t peak = 0;
  uint64_t calls = 0;
  ZSmartPtr<ZComparator> adversary(new LambdaComparator([&](ZObject* x, ZObject* y) {
    const int64_t i = zCast<ZNumber>(x)->longLongValue(), j = zCast<ZNumber>(y)->longLongValue();
    // When neither value is fixed, one gets the next smallest. In the first comparison, 0 against
    // the pivot 1499, element 0 gets value 0 and 1499 becomes the candidate. Element 1 against
    // 1499 then fixes the pivot at 1, the second smallest of all, so the part splits off next to
    // nothing. Answers already given stay true, because a value fixed later is larger than every
    // one fixed before.
    if (value[i] == gas && value[j] == gas) value[i == candidate ? i : j] = fixed++;
    if (value[i] == gas)
      candidate = i;
    else if (value[j] == gas)
      candidate = j;
    // Samples the heap once in 64 comparisons, while the sort's list of parts is alive.
    if (++calls % 64 == 0) peak = std::max(peak, heapBytesInUse());
    return value[i] - value[j];
  }));
  a->sortUsingComparator(adversary);
  ASSERT_EQ(a->count(), uint64_t(kCount));
  std::vector<int64_t> order;
  // Turns the sorted elements back into the values fixed for them, which must come out ascending.
  for (int64_t id : values(a)) order.push_back(value[id]);
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
  // One pending part per two elements would take some 32 KiB.
  EXPECT_LT(peak - std::min(peak, before), 8192u);

  // The order the adversary fixed, sorted again as plain numbers.
  ZSmartPtr<ZMutableArray> replay;
  // The elements start in the same order and compare the same way as before, so the sort meets the
  // same poor splits with an ordinary compare function.
  ZMutableArray::create(replay);
  for (int64_t v : value) replay->addObject(num(v));
  replay->sortUsingFunction(compareNumbers);
  std::vector<int64_t> expected = value;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(values(replay), expected);
}

TEST(ZArrayTest, SortSurvivesInconsistentComparator) {
  std::mt19937 rng(7);
  auto a = numbers({5, 1, 4, 2, 3, 9, 8, 7, 6, 0, 11, 12, 13});
  // Answers -1, 0 or 1 at random, so no order can be expected; the sort only has to end and keep
  // the count.
  ZSmartPtr<ZComparator> random(
      new LambdaComparator([&](ZObject*, ZObject*) { return static_cast<int64_t>(rng() % 3) - 1; }));
  a->sortUsingComparator(random);
  EXPECT_EQ(a->count(), 13u);

  // Sixteen elements fill the storage exactly: a step past either end of a
  // part reads outside it. The comparator looks at what it is given.
  for (int round = 0; round < 300; ++round) {
    auto b = numbers({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
    ZSmartPtr<ZComparator> reading(new LambdaComparator([&](ZObject* x, ZObject* y) {
      // Reading both numbers makes a pointer taken from outside the part matter, even when the
      // random answer would hide it.
      int64_t sum = zCast<ZNumber>(x)->longLongValue() + zCast<ZNumber>(y)->longLongValue();
      return static_cast<int64_t>((rng() + static_cast<uint64_t>(sum)) % 3) - 1;
    }));
    b->sortUsingComparator(reading);
    ASSERT_EQ(b->count(), 16u);
    // The order is arbitrary, so the content is sorted before the comparison: this catches an
    // element lost or doubled by a swap.
    std::vector<int64_t> sorted = values(b);
    std::sort(sorted.begin(), sorted.end());
    ASSERT_EQ(sorted, (std::vector<int64_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}))
        << "the same elements, each once";
  }
}

TEST(ZArrayTest, MutationsKeepReferencesRight) {
  // The adjacent 2s matter: after the first is removed the second slides into its index and must
  // still be tested.
  auto a = numbers({1, 2, 2, 3, 2});
  a->removeObject(num(2));
  EXPECT_EQ(values(a), (std::vector<int64_t>{1, 3}));
  a->insertObjectAtIndex(num(0), 0);
  // Index 3 equals the count at this point, so this insertion lands at the end.
  a->insertObjectAtIndex(num(4), 3);
  EXPECT_EQ(values(a), (std::vector<int64_t>{0, 1, 3, 4}));
  a->exchangeObjectAtIndex(0, 3);
  a->replaceObjectAtIndex(1, num(10));
  EXPECT_EQ(values(a), (std::vector<int64_t>{4, 10, 3, 0}));
  a->removeObjectsInRange(1, 2);
  EXPECT_EQ(values(a), (std::vector<int64_t>{4, 0}));
  a->removeFirstObject();
  // Appending the array to itself must stop after the original elements: [0] becomes [0, 0].
  a->addObjectsFromArray(a);
  a->addObjectsFromArray(nullptr);
  EXPECT_EQ(values(a), (std::vector<int64_t>{0, 0}));
  a->removeLastObject();
  EXPECT_EQ(a->count(), 1u);
  a->removeAllObjects();
  EXPECT_EQ(a->count(), 0u);

  auto held = num(12345);
  {
    auto b = numbers({});
    b->addObject(held);
    b->addObject(held);
    // One reference is held by the variable and one by each of the two slots.
    EXPECT_EQ(held->retainCount(), 3);
    b->replaceObjectAtIndex(0, held);  // same object: retained before release
    EXPECT_EQ(held->retainCount(), 3);
    // Removing through the array's own element must not use it after release.
    ZObject* own = b->objectAtIndexUnretained(0);
    // From here the array alone keeps the number alive, and own is a plain pointer to it.
    held = nullptr;
    b->removeObject(own);
    EXPECT_EQ(b->count(), 0u);
  }
  {
    // The first removal frees the object; the later elements are still
    // compared with it.
    auto c = numbers({});
    c->addObject(num(1000001));
    c->addObject(num(1));
    c->removeObject(c->objectAtIndexUnretained(0));
    EXPECT_EQ(values(c), (std::vector<int64_t>{1}));
  }
}

TEST(ZArrayTest, FilterAndAllObjectsPass) {
  auto a = numbers({1, 2, 3, 4, 5, 6});
  ZSmartPtr<ZPredicate> even(new LambdaPredicate(
      [](ZObject* o) { return zCast<ZNumber>(o)->longLongValue() % 2 == 0; }));
  EXPECT_FALSE(a->allObjectsPass(even));
  // Each odd number is removed at the index where the next even one then arrives, so a loop that
  // always advanced would leave that one untested.
  a->filterUsingPredicate(even);
  EXPECT_EQ(values(a), (std::vector<int64_t>{2, 4, 6}));
  EXPECT_TRUE(a->allObjectsPass(even));
  EXPECT_TRUE(numbers({})->allObjectsPass(even));
}

TEST(ZArrayTest, CopiesAreOfTheRightClass) {
  auto a = numbers({1, 2});
  ZSmartPtr<ZObject> c, m;
  a->copy(c);
  a->mutableCopy(m);
  EXPECT_TRUE(zCast<ZArray>(c.get()));
  // copy() of a mutable array gives a plain ZArray.
  EXPECT_FALSE(zCast<ZMutableArray>(c.get()));
  ASSERT_TRUE(zCast<ZMutableArray>(m.get()));
  // Changing the copy must leave the source at two elements, so the two share numbers but not
  // storage.
  zCast<ZMutableArray>(m.get())->addObject(num(3));
  EXPECT_EQ(a->count(), 2u);
  ZSmartPtr<ZArray> fromImmutable;
  copyAsArray(fromImmutable, c);
  // Copying an immutable array also makes a new object instead of returning the same one.
  EXPECT_NE(fromImmutable.get(), static_cast<ZObject*>(c.get()));
  EXPECT_TRUE(fromImmutable->isEqual(a));
  ZSmartPtr<ZMutableArray> mc;
  fromImmutable->mutableArrayCopy(mc);
  EXPECT_TRUE(mc);
  copyAsArray(fromImmutable, nullptr);
  EXPECT_FALSE(fromImmutable);
}

TEST(ZArrayTest, MutableEnumeratorAcrossChanges) {
  auto a = numbers({1, 2, 3});
  ZSmartPtr<ZEnumerator> beforeInsert, beforeAdd;
  a->objectEnumerator(beforeInsert);
  a->objectEnumerator(beforeAdd);
  ZSmartPtr<ZObject> o;
  // Moves this enumerator to index 1, a position that has to survive the switch to a snapshot.
  ASSERT_TRUE(beforeInsert->nextObject(o));
  a->addObject(num(4));  // both still see the live array
  ZSmartPtr<ZEnumerator> third;
  a->objectEnumerator(third);
  ASSERT_TRUE(third->nextObject(o));
  // Detaches all three enumerators with the content [1, 2, 3, 4]. The first goes on from index 1
  // and the second starts at index 0; neither sees the new 0.
  a->insertObjectAtIndex(num(0), 0);
  std::vector<int64_t> seen;
  while (beforeInsert->nextObject(o)) seen.push_back(zCast<ZNumber>(o.get())->longLongValue());
  EXPECT_EQ(seen, (std::vector<int64_t>{2, 3, 4}));
  seen.clear();
  while (beforeAdd->nextObject(o)) seen.push_back(zCast<ZNumber>(o.get())->longLongValue());
  EXPECT_EQ(seen, (std::vector<int64_t>{1, 2, 3, 4}));
  EXPECT_FALSE(beforeAdd->nextObject(o));

  // An enumerator made after the insertion is live; removal shifts elements.
  ZSmartPtr<ZEnumerator> live;
  a->objectEnumerator(live);
  ASSERT_TRUE(live->nextObject(o));
  // The live enumerator has returned 0 and stands at index 1. The removal leaves [1, 2, 3, 4], so
  // it goes on with 2 and never returns 1.
  a->removeObjectAtIndex(0);
  seen.clear();
  while (live->nextObject(o)) seen.push_back(zCast<ZNumber>(o.get())->longLongValue());
  EXPECT_EQ(seen, (std::vector<int64_t>{2, 3, 4}));

  // Enumerators that die before the array unregister themselves.
  live = nullptr;
  // The insertion walks the registered enumerators, so an entry left behind by the dead one would
  // be used here.
  a->insertObjectAtIndex(num(9), 0);

  // Once detached an enumerator keeps its content through later insertions,
  // and may die before the array.
  auto b = numbers({1, 2});
  ZSmartPtr<ZEnumerator> early;
  b->objectEnumerator(early);
  b->insertObjectAtIndex(num(0), 0);
  // The first insertion cleared the registration, so this one does not replace the snapshot [1,
  // 2].
  b->insertObjectAtIndex(num(5), 0);
  seen.clear();
  while (early->nextObject(o)) seen.push_back(zCast<ZNumber>(o.get())->longLongValue());
  EXPECT_EQ(seen, (std::vector<int64_t>{1, 2}));
  // No longer registered, the enumerator must not try to take itself off a list when it dies.
  early = nullptr;
  b->insertObjectAtIndex(num(6), 0);
  EXPECT_EQ(b->count(), 5u);
}

TEST(ZArrayTest, EnumeratorKeepsArrayAlive) {
  ZSmartPtr<ZEnumerator> e;
  {
    // The array's variable goes away with this block, leaving the enumerator's reference as the
    // one that keeps it.
    auto a = numbers({1, 2});
    a->objectEnumerator(e);
  }
  ZSmartPtr<ZObject> o;
  int n = 0;
  while (e->nextObject(o)) ++n;
  EXPECT_EQ(n, 2);
  ZSmartPtr<ZArray> immutable;
  // A null list is fine with a count of 0, since no entry is read.
  ZArray::initWithObjects(immutable, nullptr, 0);
  immutable->objectEnumerator(e);
  EXPECT_FALSE(e->nextObject(o));

  // Both numbers stay held here, so the addresses compared below remain valid.
  ZSmartPtr<ZNumber> one = num(1), two = num(2);
  ZArray::arrayWithObjects(immutable, one, two);
  immutable->objectEnumerator(e);
  immutable = nullptr;
  std::vector<ZObject*> seen;
  while (e->nextObject(o)) seen.push_back(o.get());
  EXPECT_EQ(seen, (std::vector<ZObject*>{one.get(), two.get()}));
  EXPECT_FALSE(e->nextObject(o));
}

TEST(ZArrayTest, TypedStepsStopAtOtherClass) {
  ZSmartPtr<ZMutableArray> a;
  ZMutableArray::create(a);
  a->addObject(str("x"));
  a->addObject(num(1));
  a->addObject(str("y"));
  ZArrayIterator it(a);
  ZSmartPtr<ZString> s;
  ASSERT_TRUE(it.nextString(s));
  EXPECT_EQ(s->stdString(), "x");
  // The step fails on the number but still moves past it, which is why the next one returns "y".
  EXPECT_FALSE(it.nextString(s));
  EXPECT_FALSE(s);
  ASSERT_TRUE(it.current);  // the number is kept as current
  ASSERT_TRUE(it.nextString(s));
  EXPECT_FALSE(it.nextString(s));
  EXPECT_FALSE(it.nextString(s));
  ZArrayCursor cursor(a);
  ZSmartPtr<ZNumber> n;
  EXPECT_FALSE(cursor.nextNumber(n));
  EXPECT_TRUE(cursor.nextNumber(n));
  cursor.destroy();
  EXPECT_FALSE(cursor.nextNumber(n));
  ZArrayCursor early(a);
  ASSERT_TRUE(early.nextString(s));
  early.destroy();
  EXPECT_FALSE(early.current);
  // "y" at index 2 and the number at index 1 are still unread and next() accepts elements of all
  // classes, so only the dropped array can end this loop.
  ZSmartPtr<ZObject> o;
  EXPECT_FALSE(early.next(o)) << "destroy lets go of the array";

  ZSmartPtr<ZEnumerator> e;
  a->objectEnumerator(e);
  EXPECT_TRUE(e->nextString(s));
  EXPECT_FALSE(e->nextString(s));
  ZSmartPtr<ZString> first, last;
  a->firstString(first);
  arrayLastString(last, a);
  EXPECT_EQ(first->stdString(), "x");
  EXPECT_EQ(last->stdString(), "y");
}

TEST(ZArrayTest, CreationForms) {
  auto n = num(77);
  ZSmartPtr<ZArray> a;
  ZArray::arrayWithObject(a, n);
  EXPECT_EQ(a->count(), 1u);
  ZArray::arrayWithObjectRef(a, *n);
  EXPECT_EQ(a->objectAtIndexUnretained(0), n.get());
  // The same object fills three slots and is retained for each: with n itself that makes 4.
  // Assigning to a has already released the array made before.
  ZObject* list[] = {n, n, n};
  ZArray::initWithObjects(a, list, 3);
  EXPECT_EQ(n->retainCount(), 4);
  ZSmartPtr<ZArray> b;
  ZArray::arrayWithArray(b, a);
  EXPECT_TRUE(b->isEqual(a));
  ZSmartPtr<ZMutableArray> m;
  ZMutableArray::arrayWithObject(m, n);
  EXPECT_EQ(m->count(), 1u);
  ZSmartPtr<ZObject> last;
  m->lastObject(last);
  EXPECT_EQ(last.get(), n.get());
  // Dropping every holder must bring the count back to n's own reference; a higher count would
  // mean that one of the creation forms retains too often.
  a = nullptr;
  b = nullptr;
  m = nullptr;
  last = nullptr;
  EXPECT_EQ(n->retainCount(), 1);
}

TEST(ZArrayTest, ArrayWithObjectsKeepsOrderAndStopsAtNull) {
  auto a = str("a"), b = str("b"), c = str("c");
  struct Case {
    std::function<void(ZSmartPtr<ZArray>&)> make;
    std::vector<std::string> expected;
  };
  // The last row starts with null and must give an empty array, not a null pointer.
  const Case cases[] = {
      {[&](ZSmartPtr<ZArray>& out) { ZArray::arrayWithObjects(out, a); }, {"a"}},
      {[&](ZSmartPtr<ZArray>& out) { ZArray::arrayWithObjects(out, c, a, b, a); },
       {"c", "a", "b", "a"}},
      // A null element ends the list, as in a nil-terminated one.
      {[&](ZSmartPtr<ZArray>& out) { ZArray::arrayWithObjects(out, a, b, nullptr); }, {"a", "b"}},
      {[&](ZSmartPtr<ZArray>& out) { ZArray::arrayWithObjects(out, a, nullptr, c); }, {"a"}},
      {[&](ZSmartPtr<ZArray>& out) { ZArray::arrayWithObjects(out, nullptr); }, {}},
  };
  for (const Case& k : cases) {
    ZSmartPtr<ZArray> array;
    k.make(array);
    ASSERT_TRUE(array);
    EXPECT_FALSE(zCast<ZMutableArray>(array.get()));
    std::vector<std::string> got;
    ZArrayIterator it(array);
    ZSmartPtr<ZString> s;
    while (it.nextString(s)) got.push_back(s->stdString());
    EXPECT_EQ(got, k.expected);
  }
  // Each element is retained by the array, and released with it.
  int32_t before = a->retainCount();
  {
    ZSmartPtr<ZArray> array;
    // One object in two slots takes two references, and both are returned when the array goes away
    // at the end of the block.
    ZArray::arrayWithObjects(array, a, a);
    EXPECT_EQ(a->retainCount(), before + 2);
  }
  EXPECT_EQ(a->retainCount(), before);
}

}  // namespace
