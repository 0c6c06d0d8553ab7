/*
 * Checks how the hash-based dictionaries grow, order, match, hash, copy and release their entries,
 * and how iterators and enumerators walk them. Small helpers turn C strings and integers into
 * foundation objects, and a key class with a hash picked by the test forces entries into one
 * bucket, where chain order becomes visible. Each test makes its own dictionaries and reads them
 * back through the table, the look-ups or a walk, so the tests can run in any order.
 */
#include "foundation/ZDictionary.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"

namespace {

// The result owns the string, so a temporary passed straight to a setter lives until the call
// ends, by which time the dictionary has retained it.
ZSmartPtr<ZString> str(const char* text) {
  ZSmartPtr<ZString> s;
  ZString::stringWithUTF8String(s, text);
  return s;
}

// Separate calls with the same value give keys that match each other, so the tests can look
// entries up with a fresh number.
ZSmartPtr<ZNumber> num(int64_t v) {
  ZSmartPtr<ZNumber> n;
  ZNumber::numberWithLongLong(n, v);
  return n;
}

// The object must not be null, and its description must set a string, since both are used
// unchecked.
std::string describe(const ZObject* o) {
  ZSmartPtr<ZString> s;
  o->description(s);
  return s->stdString();
}

// Keys whose hash is chosen by the test, to steer buckets and collisions.
class ZTestKey : public ZObject {
  Z_DECLARE_CLASS(ZTestKey, ZObject)
 public:
  ZTestKey(int id, uint64_t h) : m_id(id), m_hash(h) {}
  // Only the id counts, so keys with the same hash remain separate entries. Give one id one hash:
  // equal keys with different hashes would break the rule that look-ups rely on.
  bool isEqual(const ZObject* other) const override {
    const auto* k = zCast<ZTestKey>(other);
    return k && k->m_id == m_id;
  }
  uint64_t hash() const override { return m_hash; }
  int m_id;
  uint64_t m_hash;
};
Z_CLASS_NAME_DEF(ZTestKey);

TEST(ZDictionaryTest, GrowsAtSeventhThirteenthAndTwentyFifthEntry) {
  ZSmartPtr<ZMutableDictionary> d;
  ZMutableDictionary::dictionary(d);
  struct Step {
    int entries;
    uint64_t buckets;
  };
  // A table doubles when an entry would take it past three quarters full: 6 of 8, 12 of 16, 24 of
  // 32. Going on, 48 fill 64 and 96 fill 128, so the 97th entry makes 256 buckets and 100 entries
  // still fit.
  const Step steps[] = {{6, 8}, {7, 16}, {12, 16}, {13, 32}, {24, 32}, {25, 64}, {100, 256}};
  // Carries over between steps, so each step adds only the difference, such as one entry when
  // going from 6 to 7.
  int added = 0;
  for (const auto& s : steps) {
    while (added < s.entries) {
      d->setIntegerForKey(added, num(added));
      ++added;
    }
    EXPECT_EQ(d->table().bucketCount(), s.buckets) << s.entries;
    EXPECT_EQ(d->count(), static_cast<uint64_t>(s.entries));
  }
  // Looks up with new number objects, which shows that every entry can still be found by equality
  // after five rehashes.
  for (int i = 0; i < 100; ++i) EXPECT_EQ(d->intForKey(num(i)), i);
  d->removeObjectForKey(num(5));
  EXPECT_EQ(d->count(), 99u);
  EXPECT_EQ(d->table().bucketCount(), 256u);  // never shrinks on removal
  d->removeAllObjects();
  EXPECT_EQ(d->table().bucketCount(), 8u);
  EXPECT_EQ(d->count(), 0u);
  // The table must still take entries after being emptied.
  d->setIntegerForKey(1, num(1));
  EXPECT_EQ(d->intForKey(num(1)), 1);
}

TEST(ZDictionaryTest, RehashReversesChainOrder) {
  ZSmartPtr<ZMutableDictionary> d;
  ZMutableDictionary::dictionary(d);
  // All in bucket 0 of 8 and of 16.
  std::vector<ZSmartPtr<ZTestKey>> keys;
  // The hashes are 0, 16, 32 up to 96, all multiples of 16, while the ids tell the keys apart.
  for (int i = 0; i < 7; ++i) keys.emplace_back(new ZTestKey(i, 16u * i));
  for (int i = 0; i < 6; ++i) d->setObjectForKey(num(i), keys[i]);
  // Starts a new walk on each call, so it can be used before and after the growth.
  auto order = [&] {
    std::vector<int> ids;
    ZDictionaryIterator it(d, true);
    ZSmartPtr<ZObject> k;
    while (it.next(k)) ids.push_back(zCast<ZTestKey>(k.get())->m_id);
    return ids;
  };
  // Six entries fit in 8 buckets, so no rehash has happened and the chain is in insertion order.
  EXPECT_EQ(order(), (std::vector<int>{0, 1, 2, 3, 4, 5}));
  d->setObjectForKey(num(6), keys[6]);  // appended, then the rehash reverses
  // Key 6 leads because it joined the chain before the rehash; had it been added afterwards, the
  // order would be 5, 4, 3, 2, 1, 0, 6.
  EXPECT_EQ(order(), (std::vector<int>{6, 5, 4, 3, 2, 1, 0}));
}

TEST(ZDictionaryTest, EqualKeyKeepsFirstKeyObject) {
  ZSmartPtr<ZMutableDictionary> d;
  ZMutableDictionary::dictionary(d);
  // Two strings with equal text, so the pointer checks below can tell which key object the
  // dictionary kept.
  auto k1 = str("key"), k2 = str("key");
  d->setObjectForKey(num(1), k1);
  d->setObjectForKey(num(2), k2);
  EXPECT_EQ(d->count(), 1u);
  ZSmartPtr<ZMutableArray> keys;
  d->allKeys(keys);
  EXPECT_EQ(keys->objectAtIndexUnretained(0), k1.get());
  EXPECT_EQ(d->intForKey(k1), 2);

  // Entries added from another dictionary behave the same.
  ZSmartPtr<ZDictionary> other;
  auto k3 = str("key");
  ZDictionary::dictionaryWithObjectForKey(other, num(3), k3);
  d->addEntriesFromDictionary(other);
  // allKeys puts a new array in keys, so the count below is 1 rather than the old key plus the new
  // one.
  d->allKeys(keys);
  ASSERT_EQ(keys->count(), 1u);
  EXPECT_EQ(keys->objectAtIndexUnretained(0), k1.get());
  EXPECT_EQ(d->intForKey(k1), 3);

  // The key passed is k2 while the stored one is k1, so removal too goes by equality and not by
  // pointer.
  d->setValueForKey(nullptr, k2);
  EXPECT_EQ(d->count(), 0u);
}

TEST(ZDictionaryTest, NullArgumentsAddNothing) {
  ZSmartPtr<ZMutableDictionary> d;
  ZMutableDictionary::dictionary(d);
  d->setObjectForKey(num(1), str("k"));
  // Null is tried on a key that exists and then on one that does not: the first must not erase,
  // the second must not add.
  d->setObjectForKey(nullptr, str("k"));
  d->setObjectForKey(nullptr, str("other"));
  d->addEntriesFromDictionary(nullptr);
  EXPECT_EQ(d->count(), 1u);
  EXPECT_EQ(d->intForKey(str("k")), 1) << "a null value leaves the entry alone";

  ZSmartPtr<ZMutableArray> keys;
  d->allKeys(keys);
  ZSmartPtr<ZDictionary> made;
  // The one array that is given holds an element, so the count of 0 comes from the missing
  // partner.
  ZDictionary::dictionaryWithObjectsForKeys(made, nullptr, keys);
  EXPECT_EQ(made->count(), 0u);
  ZDictionary::dictionaryWithObjectsForKeys(made, keys, nullptr);
  EXPECT_EQ(made->count(), 0u);

  // An iterator made on a null dictionary and one never initialised both have a null table, so
  // their walks end at once.
  ZDictionaryIterator none(nullptr, true);
  ZSmartPtr<ZObject> o;
  EXPECT_FALSE(none.next(o));
  ZDictionaryIterator unset;
  EXPECT_FALSE(unset.next(o));
}

// Every constructor skips a pair whose value is null, as setObjectForKey
// does: such a dictionary compares and hashes like one made without it.
TEST(ZDictionaryTest, ConstructorsSkipNullValues) {
  ZSmartPtr<ZDictionary> one, two, three, five, lists;
  ZDictionary::dictionaryWithObjectForKey(one, nullptr, str("a"));
  ZDictionary::createWithTwoEntries(two, str("1"), str("a"), nullptr, str("b"));
  // The valid pair stands between two null ones, so a skipped pair must not stop the pairs after
  // it.
  ZDictionary::createWithThreeEntries(three, nullptr, str("x"), str("1"), str("a"), nullptr,
                                      str("b"));
  // A null value under a key seen before leaves the earlier value.
  ZDictionary::createWithFiveEntries(five, str("1"), str("a"), nullptr, str("a"), nullptr,
                                     str("b"), nullptr, str("c"), nullptr, str("d"));
  // Named variables keep the objects alive, because the lists below hold bare pointers and a
  // temporary would be gone after its own statement.
  ZSmartPtr<ZString> a = str("a"), b = str("b"), value = str("1");
  ZObject* const keys[] = {a, b};
  ZObject* const values[] = {value, nullptr};
  ZDictionary::initWithObjectsForKeys(lists, keys, values, 2);

  ZSmartPtr<ZDictionary> empty, expected;
  // Null lists are allowed here because a count of 0 means they are never read.
  ZDictionary::initWithObjectsForKeys(empty, nullptr, nullptr, 0);
  ZDictionary::dictionaryWithObjectForKey(expected, str("1"), str("a"));
  // Holds bare pointers; the smart pointers above own the dictionaries for the whole test.
  struct Case {
    const char* name;
    ZDictionary* made;
    ZDictionary* expected;
  };
  const Case cases[] = {{"one", one, empty},
                        {"two", two, expected},
                        {"three", three, expected},
                        {"five", five, expected},
                        {"lists", lists, expected}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Even when its only value is null, a constructor must give an empty dictionary, not a null
    // pointer.
    ASSERT_TRUE(c.made);
    EXPECT_EQ(c.made->count(), c.expected->count());
    // Compared both ways, since isEqual walks the keys of the left side only.
    EXPECT_TRUE(c.made->isEqual(c.expected));
    EXPECT_TRUE(c.expected->isEqual(c.made));
    EXPECT_EQ(c.made->hash(), c.expected->hash());
  }
}

TEST(ZDictionaryTest, TypedLookups) {
  ZSmartPtr<ZMutableDictionary> d;
  ZMutableDictionary::dictionary(d);
  d->setObjectForKey(str("text"), str("s"));
  // All the low 32 bits of this value are zero, so it separates the look-ups that read the full
  // width from those that cut it.
  d->setIntegerForKey(1ll << 40, str("big"));
  d->setBoolForKey(true, str("flag"));
  ZSmartPtr<ZMutableArray> arr;
  ZMutableArray::create(arr);
  d->setObjectForKey(arr, str("array"));
  // The value is a string with text in it, yet it reads as false because it is not a number.
  EXPECT_FALSE(d->boolForKey(str("s")));
  EXPECT_EQ(d->intForKey(str("missing")), 0);
  EXPECT_EQ(d->longLongForKey(str("big")), 1ll << 40);
  EXPECT_EQ(d->longForKey(str("big")), 1ll << 40);
  EXPECT_EQ(d->intForKey(str("big")), 0);  // low 32 bits
  EXPECT_TRUE(d->boolForKey(str("big"))) << "not the low 32 bits";
  EXPECT_TRUE(d->boolForKey(str("flag")));
  ZSmartPtr<ZString> s;
  // The number is not turned into text; a look-up of the wrong class gives null.
  d->stringForKey(s, str("big"));
  EXPECT_FALSE(s);
  d->stringForKey(s, str("s"));
  EXPECT_EQ(s->stdString(), "text");
  ZSmartPtr<ZNumber> n;
  d->numberForKey(n, str("s"));
  EXPECT_FALSE(n);
  dictionaryNumberForKey(n, d, str("flag"));
  ZSmartPtr<ZNumber> t;
  ZNumber::trueNumber(t);
  EXPECT_EQ(n.get(), t.get());  // the shared true
  ZSmartPtr<ZArray> a;
  d->arrayForKey(a, str("array"));
  // The stored array itself comes back, not a copy. The cast only brings both pointers to the same
  // type.
  EXPECT_EQ(a.get(), static_cast<ZArray*>(arr.get()));
  ZSmartPtr<ZMutableArray> ma;
  dictionaryMutableArrayForKey(ma, d, str("array"));
  EXPECT_TRUE(ma);
  ZSmartPtr<ZDictionary> inner;
  // The key exists but holds an array, so the cast to a dictionary gives null.
  d->dictionaryForKey(inner, str("array"));
  EXPECT_FALSE(inner);
  ZSmartPtr<ZObject> missing;
  d->objectForKey(missing, str("nope"));
  EXPECT_FALSE(missing);
  // A null key is accepted by the look-up and finds nothing.
  d->objectForKey(missing, nullptr);
  EXPECT_FALSE(missing);
}

TEST(ZDictionaryTest, Description) {
  ZSmartPtr<ZMutableDictionary> d;
  ZMutableDictionary::dictionary(d);
  EXPECT_EQ(describe(d), "{\n}\n");
  d->setObjectForKey(num(1), str("a"));
  EXPECT_EQ(describe(d), "{\n  a: 1}\n");
  d->setObjectForKey(num(2), str("b"));
  std::string text = describe(d);
  // Either order is right, since it depends on the buckets the two keys fall into. The separator
  // must stand between the entries and not after the last.
  EXPECT_TRUE(text == "{\n  a: 1, \n  b: 2}\n" || text == "{\n  b: 2, \n  a: 1}\n") << text;
}

TEST(ZDictionaryTest, EqualityIgnoresInsertionOrder) {
  ZSmartPtr<ZMutableDictionary> a, b;
  ZMutableDictionary::dictionary(a);
  ZMutableDictionary::dictionary(b);
  for (int i = 0; i < 20; ++i) a->setIntegerForKey(i, num(i * 3));
  // The same twenty pairs, added in reverse order.
  for (int i = 19; i >= 0; --i) b->setIntegerForKey(i, num(i * 3));
  EXPECT_TRUE(a->isEqual(b));
  EXPECT_TRUE(b->isEqual(a));
  // Key 0 is already there, so this changes its value from 0 to 100 and the count stays 20: the
  // difference lies in a value alone.
  b->setIntegerForKey(100, num(0));
  EXPECT_FALSE(a->isEqual(b));
  // Puts the old value back before the next case, which swaps key 0 for key 99. The keys of a go
  // up in threes to 57, so 99 is not among them.
  b->setIntegerForKey(0, num(0));
  b->removeObjectForKey(num(0));
  b->setIntegerForKey(0, num(99));  // same count, missing key
  EXPECT_FALSE(a->isEqual(b));
  EXPECT_FALSE(a->isEqual(num(1)));
  EXPECT_FALSE(a->isEqual(nullptr));
  EXPECT_TRUE(a->isEqual(a));
  ZSmartPtr<ZMutableDictionary> e1, e2;
  ZMutableDictionary::dictionary(e1);
  ZMutableDictionary::dictionary(e2);
  EXPECT_TRUE(e1->isEqual(e2));
  // With no entries, only the count of 0 goes into the hash.
  EXPECT_EQ(e1->hash(), 0u);
  ZSmartPtr<ZDictionary> one;
  ZDictionary::dictionaryWithObjectForKey(one, num(5), num(7));
  // The count, the key's hash and the value's hash are combined by XOR: 1 ^ 7 ^ 5 = 3. The numbers
  // here hash to their own value.
  EXPECT_EQ(one->hash(), 1u ^ 7u ^ 5u);
}

TEST(ZDictionaryTest, EqualDictionariesHashAlikeWhateverTheirBucketOrder) {
  // Keys sharing bucket 0 whatever the bucket count: the chain order follows
  // insertion order and growth.
  std::vector<ZSmartPtr<ZTestKey>> keys;
  for (int i = 0; i < 9; ++i) keys.emplace_back(new ZTestKey(i, 64u * i));
  // Six entries fit in 8 buckets, seven cause a rehash, and nine add two more after it. Each size
  // exceeds five, so the hash must leave some entries out: with six, the fifth smallest key hash
  // is 256 and the key with 320 does not count. Taking the first five walked would drop key 5 one
  // way and key 0 the other.
  for (int n : {6, 7, 9}) {
    ZSmartPtr<ZMutableDictionary> forward, backward;
    ZMutableDictionary::dictionary(forward);
    ZMutableDictionary::dictionary(backward);
    for (int i = 0; i < n; ++i) forward->setIntegerForKey(i, keys[i]);
    for (int i = n - 1; i >= 0; --i) backward->setIntegerForKey(i, keys[i]);
    ASSERT_TRUE(forward->isEqual(backward));
    EXPECT_EQ(forward->hash(), backward->hash()) << n;
    ZSmartPtr<ZObject> copy;
    // The copy is filled in the source's enumeration order, so its own chain may be ordered
    // differently again.
    forward->copy(copy);
    EXPECT_EQ(copy->hash(), forward->hash()) << n;
  }
}

TEST(ZDictionaryTest, CreationFormsAndCopies) {
  ZSmartPtr<ZDictionary> two;
  ZDictionary::createWithTwoEntries(two, num(1), str("a"), num(2), str("b"));
  EXPECT_EQ(two->count(), 2u);
  ZSmartPtr<ZMutableArray> keys, values;
  ZMutableArray::create(keys);
  ZMutableArray::create(values);
  ZSmartPtr<ZDictionary> empty;
  ZDictionary::dictionaryWithObjectsForKeys(empty, values, keys);
  EXPECT_EQ(empty->count(), 0u);
  keys->addObject(str("a"));
  keys->addObject(str("b"));
  values->addObject(num(1));
  values->addObject(num(2));
  ZSmartPtr<ZDictionary> fromArrays;
  // The values array comes before the keys array here, while initWithObjectsForKeys below takes
  // keys first.
  ZDictionary::dictionaryWithObjectsForKeys(fromArrays, values, keys);
  EXPECT_TRUE(fromArrays->isEqual(two));
  // A short values array is not read past its end.
  values->removeLastObject();
  ZDictionary::dictionaryWithObjectsForKeys(fromArrays, values, keys);
  // Two keys and one value leave one pair, a with 1.
  EXPECT_EQ(fromArrays->count(), 1u);
  // These locals own the objects that the bare pointer lists refer to.
  auto ka = str("a"), kb = str("b");
  auto v1 = num(1), v2 = num(2);
  ZObject* k[] = {ka, kb};
  ZObject* v[] = {v1, v2};
  ZSmartPtr<ZDictionary> fromLists;
  ZDictionary::initWithObjectsForKeys(fromLists, k, v, 2);
  EXPECT_TRUE(fromLists->isEqual(two));
  ZSmartPtr<ZMutableDictionary> single;
  ZMutableDictionary::initWithObjectForKey(single, num(1), str("a"));
  EXPECT_EQ(single->count(), 1u);
  EXPECT_EQ(single->intForKey(str("a")), 1);

  ZSmartPtr<ZObject> c, m;
  two->copy(c);
  two->mutableCopy(m);
  EXPECT_TRUE(zCast<ZDictionary>(c.get()));
  // copy must give the fixed class, while mutableCopy below must give the changeable one.
  EXPECT_FALSE(zCast<ZMutableDictionary>(c.get()));
  EXPECT_TRUE(c->isEqual(two));
  ASSERT_TRUE(zCast<ZMutableDictionary>(m.get()));
  zCast<ZMutableDictionary>(m.get())->setIntegerForKey(3, str("c"));
  // The third entry went into the copy's own table, so the source still has two.
  EXPECT_EQ(two->count(), 2u);
  ZSmartPtr<ZDictionary> cd;
  // The source is the changeable copy with three entries, and the result is a plain dictionary
  // with the same three.
  copyAsDictionary(cd, m);
  EXPECT_EQ(cd->count(), 3u);
  ZSmartPtr<ZMutableDictionary> md;
  mutableDictionaryCopy(md, two);
  // Sets a and b again and adds c, so the two-entry copy ends up equal to the three-entry one.
  md->addEntriesFromDictionary(cd);
  EXPECT_TRUE(md->isEqual(cd));
  // cd still holds a dictionary here, so the check shows that a null source clears the output.
  copyAsDictionary(cd, nullptr);
  EXPECT_FALSE(cd);
  mutableDictionaryCopy(md, nullptr);
  EXPECT_FALSE(md);
}

TEST(ZDictionaryTest, IteratorsAndEnumerators) {
  ZSmartPtr<ZMutableDictionary> d;
  ZMutableDictionary::dictionary(d);
  // Each value is ten times its key, so a key paired with the wrong value would show up below.
  for (int i = 0; i < 30; ++i) d->setIntegerForKey(i * 10, num(i));
  ZSmartPtr<ZMutableArray> keys, values;
  d->allKeys(keys);
  d->allValues(values);
  ASSERT_EQ(keys->count(), 30u);
  std::set<int64_t> seen;
  ZDictionaryIterator it(d, true);
  ZSmartPtr<ZObject> key, value;
  uint64_t i = 0;
  while (it.nextKeyAndValue(key, value)) {
    // The arrays came from separate walks, so equal pointers at each index prove that all walks of
    // an unchanged dictionary share one order.
    EXPECT_EQ(key.get(), keys->objectAtIndexUnretained(i));
    EXPECT_EQ(value.get(), values->objectAtIndexUnretained(i));
    EXPECT_EQ(zCast<ZNumber>(value.get())->longLongValue(),
              zCast<ZNumber>(key.get())->longLongValue() * 10);
    seen.insert(zCast<ZNumber>(key.get())->longLongValue());
    ++i;
  }
  EXPECT_EQ(seen.size(), 30u);
  // Asked twice, because a finished walk must stay finished and not start over.
  EXPECT_FALSE(it.next(key));
  EXPECT_FALSE(it.next(key));

  ZSmartPtr<ZEnumerator> ke, ve;
  d->keyEnumerator(ke);
  d->objectEnumerator(ve);
  ZSmartPtr<ZObject> o;
  // The two enumerators are stepped in turn, so each must keep its own position in the shared
  // dictionary.
  for (uint64_t j = 0; j < 30; ++j) {
    ASSERT_TRUE(ke->nextObject(o));
    EXPECT_EQ(o.get(), keys->objectAtIndexUnretained(j));
    ASSERT_TRUE(ve->nextObject(o));
    EXPECT_EQ(o.get(), values->objectAtIndexUnretained(j));
  }
  EXPECT_FALSE(ke->nextObject(o));
  EXPECT_FALSE(ke->nextObject(o));

  ZSmartPtr<ZDictionary> strings;
  // One value is a string and the other a number, to reach both outcomes of nextString.
  ZDictionary::createWithTwoEntries(strings, str("x"), str("a"), num(1), str("b"));
  ZDictionaryIterator values2(strings, false);
  ZSmartPtr<ZString> s;
  int strings_seen = 0, others = 0;
  // Counts steps instead of looping until false, because false is also the answer for the number,
  // which may come first.
  for (int step = 0; step < 2; ++step) {
    if (values2.nextString(s)) {
      EXPECT_EQ(s->stdString(), "x");
      ++strings_seen;
    } else {
      EXPECT_TRUE(zCast<ZNumber>(values2.current.get()));  // kept as current
      ++others;
    }
  }
  EXPECT_EQ(strings_seen, 1);
  EXPECT_EQ(others, 1);
  EXPECT_FALSE(values2.nextString(s));
  // At the end current is null too, which tells the end from an element that is not a string.
  EXPECT_FALSE(values2.current);
}

TEST(ZDictionaryTest, ReleasesKeysAndValues) {
  auto key = str("k");
  auto value = num(123456);
  {
    ZSmartPtr<ZMutableDictionary> d;
    ZMutableDictionary::dictionary(d);
    d->setObjectForKey(value, key);
    // One reference is the local variable's and the other the dictionary's.
    EXPECT_EQ(key->retainCount(), 2);
    EXPECT_EQ(value->retainCount(), 2);
    // An equal key in a new object: the old value must be released, while the first key object
    // stays in the table.
    d->setObjectForKey(num(7), str("k"));
    EXPECT_EQ(value->retainCount(), 1);
    // Stored again so that the dictionary holds both key and value when the block ends and has to
    // release them.
    d->setObjectForKey(value, key);
  }
  // Only the locals' own references remain once the dictionary is gone.
  EXPECT_EQ(key->retainCount(), 1);
  EXPECT_EQ(value->retainCount(), 1);
}

TEST(ZDictionaryTest, FixedEntryConstructorsAndMutableLookup) {
  ZSmartPtr<ZDictionary> three, five;
  ZDictionary::createWithThreeEntries(three, str("1"), str("a"), str("2"), str("b"), str("3"),
                                      str("c"));
  // A later equal key replaces the value of the earlier one.
  ZDictionary::createWithFiveEntries(five, str("1"), str("a"), str("2"), str("b"), str("3"),
                                     str("a"), str("4"), str("d"), str("5"), str("e"));
  struct Case {
    ZDictionary* dictionary;
    uint64_t count;
    std::vector<std::pair<const char*, const char*>> entries;
  };
  // The second dictionary is given five pairs but has four entries, since a is set to 1 and later
  // to 3.
  const Case cases[] = {
      {three.get(), 3, {{"a", "1"}, {"b", "2"}, {"c", "3"}}},
      {five.get(), 4, {{"a", "3"}, {"b", "2"}, {"d", "4"}, {"e", "5"}}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(c.dictionary);
    // These constructors must give the fixed class, not the changeable one.
    EXPECT_FALSE(zCast<ZMutableDictionary>(c.dictionary));
    EXPECT_EQ(c.dictionary->count(), c.count);
    for (const auto& [key, value] : c.entries) {
      ZSmartPtr<ZString> s;
      c.dictionary->stringForKey(s, str(key));
      ASSERT_TRUE(s) << key;
      EXPECT_EQ(s->stdString(), value);
    }
  }

  ZSmartPtr<ZMutableDictionary> two;
  ZMutableDictionary::initWithTwoEntries(two, str("x"), str("k1"), str("y"), str("k2"));
  ASSERT_TRUE(two);
  // Adding a third entry shows that the result can really be changed.
  two->setObjectForKey(str("z"), str("k3"));
  EXPECT_EQ(two->count(), 3u);

  ZSmartPtr<ZMutableDictionary> outer;
  ZMutableDictionary::createEmpty(outer);
  outer->setObjectForKey(two, str("mutable"));
  outer->setObjectForKey(three, str("fixed"));
  ZSmartPtr<ZMutableDictionary> found;
  outer->mutableDictionaryForKey(found, str("mutable"));
  // The same object comes back, so changes made through the look-up would reach the stored
  // dictionary.
  EXPECT_EQ(found.get(), two.get());
  // An immutable dictionary, an absent key: nothing.
  outer->mutableDictionaryForKey(found, str("fixed"));
  // found held a dictionary before this look-up, so null shows that a failed cast clears it.
  EXPECT_FALSE(found);
  outer->mutableDictionaryForKey(found, str("absent"));
  EXPECT_FALSE(found);
}

}  // namespace
