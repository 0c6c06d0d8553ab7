/*
 * Checks sets of strings and numbers: replacement of equal members, the description text, equality
 * and hashing, copies, and the ways to create and fill a set. Strings with equal text but separate
 * objects show which of two equal members is stored. Numbers give predictable hashes, so the tests
 * can choose bucket positions and work out the expected values.
 */
#include "foundation/ZSet.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/ZArray.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"

namespace {

ZSmartPtr<ZString> str(const char* text) {
  ZSmartPtr<ZString> s;
  ZString::stringWithUTF8String(s, text);
  return s;
}

ZSmartPtr<ZNumber> num(int64_t v) {
  ZSmartPtr<ZNumber> n;
  ZNumber::numberWithLongLong(n, v);
  return n;
}

std::string describe(const ZObject* o) {
  ZSmartPtr<ZString> s;
  o->description(s);
  return s->stdString();
}

TEST(ZSetTest, AddingEqualObjectReplacesMember) {
  ZSmartPtr<ZMutableSet> set;
  ZMutableSet::set(set);
  auto a1 = str("a"), a2 = str("a");
  set->addObject(a1);
  set->addObject(a2);
  EXPECT_EQ(set->count(), 1u);
  ZSmartPtr<ZObject> m;
  set->member(m, str("a"));
  // Pointer comparison is needed here: a1 and a2 are equal, so only identity shows that the second
  // one is stored.
  EXPECT_EQ(m.get(), static_cast<ZObject*>(a2.get()));
  EXPECT_EQ(a1->retainCount(), 1);  // the old member was released
  set->removeObject(str("a"));
  EXPECT_EQ(set->count(), 0u);
  set->member(m, str("a"));
  EXPECT_FALSE(m);
  // Removing something that is not a member has no effect, and the set stays usable for the union
  // below.
  set->removeObject(str("missing"));

  // A union replaces equal members the same way.
  auto b1 = str("b"), b2 = str("b");
  set->addObject(b1);
  ZSmartPtr<ZSet> other;
  ZSet::setWithObject(other, b2);
  set->unionSet(other);
  set->member(m, str("b"));
  EXPECT_EQ(m.get(), static_cast<ZObject*>(b2.get()));
  EXPECT_EQ(set->count(), 1u);
}

TEST(ZSetTest, Description) {
  ZSmartPtr<ZMutableSet> set;
  ZMutableSet::set(set);
  // The opening text already ends in a space, so an empty set still shows one before the brace.
  EXPECT_EQ(describe(set), "{s: }");
  set->addObject(num(1));
  set->addObject(num(2));
  // Small ints hash to themselves, so 1 and 2 sit in buckets 1 and 2.
  EXPECT_EQ(describe(set), "{s: 1 2 }");
}

TEST(ZSetTest, EqualityHashAndCopies) {
  ZSmartPtr<ZMutableSet> a, b;
  ZMutableSet::set(a);
  ZMutableSet::initWithObjectList(b, num(30).get(), num(20).get(), num(10).get());
  for (int i : {10, 20, 30}) a->addObject(num(i));
  EXPECT_TRUE(a->isEqual(b));
  // The three hashes cancel out: 10 ^ 20 is 30, and 30 ^ 30 is 0.
  EXPECT_EQ(a->hash(), 10u ^ 20u ^ 30u);
  EXPECT_EQ(a->hash(), b->hash());
  b->addObject(num(40));
  EXPECT_FALSE(a->isEqual(b));
  EXPECT_FALSE(a->isEqual(nullptr));
  EXPECT_TRUE(a->isEqual(a));
  // Three members on both sides get past the count check, so the member lookup has to find that 30
  // and 31 differ.
  ZSmartPtr<ZMutableSet> sameCount;
  ZMutableSet::initWithObjectList(sameCount, num(10).get(), num(20).get(), num(31).get());
  EXPECT_FALSE(a->isEqual(sameCount));
  EXPECT_FALSE(sameCount->isEqual(a));
  ZSmartPtr<ZObject> c, m;
  a->copy(c);
  a->mutableCopy(m);
  EXPECT_TRUE(zCast<ZSet>(c.get()));
  // Copying a mutable set gives a plain ZSet, while mutableCopy gives one that can change.
  EXPECT_FALSE(zCast<ZMutableSet>(c.get()));
  EXPECT_TRUE(c->isEqual(a));
  ASSERT_TRUE(zCast<ZMutableSet>(m.get()));
  zCast<ZMutableSet>(m.get())->addObject(num(50));
  // The copy has its own table, so adding 50 to it leaves a at three members.
  EXPECT_EQ(a->count(), 3u);
  // Only ten members count toward the hash.
  ZSmartPtr<ZMutableSet> big;
  ZMutableSet::set(big);
  for (int i = 0; i < 100; ++i) big->addObject(num(i));
  // The tenth smallest hash is 9, so the hash is the XOR of 0 to 9, which is 1. Removing 99 leaves
  // that alone; removing 5 lets 10 in and gives 1 ^ 5 ^ 10, which is 14.
  uint64_t h = big->hash();
  big->removeObject(num(99));
  EXPECT_EQ(big->hash(), h);
  big->removeObject(num(5));
  EXPECT_NE(big->hash(), h) << "one of the ten";
}

TEST(ZSetTest, EqualSetsHashAlikeWhateverTheirBucketOrder) {
  // Members sharing bucket 0 whatever the bucket count: the chain order
  // follows insertion order and growth.
  for (int n : {11, 13, 20}) {
    // With 11 members the cutoff is 576 (64 * 9), so 640 must be left out in both sets, wherever
    // it sits in the chain.
    ZSmartPtr<ZMutableSet> forward, backward;
    ZMutableSet::set(forward);
    ZMutableSet::set(backward);
    for (int i = 0; i < n; ++i) forward->addObject(num(64 * i));
    for (int i = n - 1; i >= 0; --i) backward->addObject(num(64 * i));
    ASSERT_TRUE(forward->isEqual(backward));
    EXPECT_EQ(forward->hash(), backward->hash()) << n;
    ZSmartPtr<ZObject> copy;
    forward->copy(copy);
    EXPECT_EQ(copy->hash(), forward->hash()) << n;
  }
}

TEST(ZSetTest, CreationFormsAndBulkAdds) {
  auto x = str("x");
  ZSmartPtr<ZSet> one;
  ZSet::setWithObject(one, x);
  EXPECT_TRUE(one->containsObject(str("x")));
  ZObject* list[] = {x, x, num(1)};
  ZSmartPtr<ZNumber> keep = zCast<ZNumber>(list[2]);
  ZSmartPtr<ZSet> fromList;
  ZSet::initWithObjects(fromList, list, 3);
  EXPECT_EQ(fromList->count(), 2u);
  ZSmartPtr<ZMutableSet> m;
  ZMutableSet::initWithObject(m, x);
  EXPECT_EQ(m->count(), 1u);
  EXPECT_TRUE(m->containsObject(str("x")));
  m->unionSet(fromList);
  m->unionSet(nullptr);
  // The union replaces the equal "x" and adds 1, and the null union changes nothing.
  EXPECT_EQ(m->count(), 2u);
  ZSmartPtr<ZMutableArray> arr;
  ZMutableArray::create(arr);
  // Each value from 0 to 9 comes twice, as separate adds, and the second replaces the first.
  for (int i = 0; i < 20; ++i) arr->addObject(num(i % 10));
  m->addObjectsFromArray(arr);
  m->addObjectsFromArray(nullptr);
  EXPECT_EQ(m->count(), 11u);  // "x" and 0..9 (1 already present)
  ZSmartPtr<ZArray> single;
  ZArray::arrayWithObject(single, str("first"));
  m->addObjectsFromArray(single);
  EXPECT_TRUE(m->containsObject(str("first")));
  m->removeObject(str("first"));
  ZSmartPtr<ZMutableArray> all;
  m->allObjects(all);
  EXPECT_EQ(all->count(), 11u);
  ZSmartPtr<ZEnumerator> e;
  // The enumerator and allObjects walk the same unchanged table, so their orders must match object
  // for object.
  m->objectEnumerator(e);
  ZSmartPtr<ZObject> o;
  uint64_t i = 0;
  while (e->nextObject(o)) EXPECT_EQ(o.get(), all->objectAtIndexUnretained(i++));
  EXPECT_EQ(i, 11u);
  EXPECT_FALSE(e->nextObject(o));
  m->removeAllObjects();
  EXPECT_EQ(m->count(), 0u);
  EXPECT_EQ(m->table().bucketCount(), 8u);
  ZSmartPtr<ZMutableSet> stopsAtNull;
  ZMutableSet::initWithObjectList(stopsAtNull, x.get(), static_cast<ZObject*>(nullptr),
                                  keep.get());
  // The null ends the list, so keep, which comes after it, is not added.
  EXPECT_EQ(stopsAtNull->count(), 1u);
}

}  // namespace
