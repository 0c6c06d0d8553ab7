/*
 * Checks the attributed strings in two ways. Hand-written cases build a text, mostly with
 * withRuns, apply edits and compare the run list, the text and single values through runsOf, utf8,
 * valueAt and describe. The last test instead sends the same random edits to a
 * ZMutableAttributedString and to Model, which keeps one attribute map per character; after each
 * step expectMatches compares the two and checks the rules of the run list itself. The texts are
 * ASCII, so a byte of a std::string and a UTF-16 unit count alike.
 */
#include "foundation/ZAttributedString.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"

namespace {

using Runs = std::vector<std::pair<uint64_t, uint64_t>>;

ZSmartPtr<ZString> str(const char* text) {
  ZSmartPtr<ZString> s;
  ZString::stringWithUTF8String(s, text);
  return s;
}

// A null string becomes a visible marker, so it cannot pass for an empty text in a comparison.
std::string utf8(const ZString* s) { return s ? s->stdString() : "(null)"; }

ZSmartPtr<ZNumber> num(int value) {
  ZSmartPtr<ZNumber> n;
  ZNumber::numberWithInt(n, value);
  return n;
}

ZSmartPtr<ZDictionary> dict(const char* key, int value) {
  ZSmartPtr<ZDictionary> d;
  ZDictionary::dictionaryWithObjectForKey(d, num(value), str(key));
  return d;
}

ZSmartPtr<ZDictionary> emptyDict() {
  ZSmartPtr<ZMutableDictionary> d;
  ZMutableDictionary::dictionary(d);
  return ZSmartPtr<ZDictionary>(d.get());
}

// Copies the ranges into pairs, which gtest can compare and print and which do not follow later
// edits of the string.
Runs runsOf(const ZAttributedString* s) {
  Runs runs;
  for (const ZRange& r : s->runs()) runs.emplace_back(r.location, r.length);
  return runs;
}

std::string describe(const ZObject* o) {
  ZSmartPtr<ZString> d;
  o->description(d);
  return utf8(d);
}

// A mutable string over the text with runs set one by one.
ZSmartPtr<ZMutableAttributedString> withRuns(
    const char* text, std::vector<std::pair<ZRange, ZSmartPtr<ZDictionary>>> runs) {
  // Null attributes mean the text starts without runs. The ranges are then set in order, so a
  // later one overrides an earlier one, and equal neighbours merge: the result can hold fewer runs
  // than were passed.
  ZSmartPtr<ZMutableAttributedString> s(new ZMutableAttributedString(str(text), nullptr));
  for (auto& [range, d] : runs) s->setAttributes(d, range);
  return s;
}

// Returns -1 both for a gap and for a run whose dictionary lacks the key, so tests that must tell
// these apart also look at runsOf or at the dictionary. Values used with it must not be -1.
int valueAt(const ZAttributedString* s, uint64_t index, const char* key) {
  ZSmartPtr<ZDictionary> d;
  s->attributesAtIndex(d, index);
  if (!d) return -1;
  ZSmartPtr<ZNumber> n;
  d->numberForKey(n, str(key));
  return n ? n->intValue() : -1;
}

TEST(ZAttributedStringTest, MadeWithOrWithoutDictionary) {
  ZSmartPtr<ZDictionary> d = dict("k", 1);
  ZSmartPtr<ZAttributedString> with(new ZAttributedString(str("hello"), d));
  EXPECT_EQ(runsOf(with), (Runs{{0, 5}}));
  ZSmartPtr<ZDictionary> got;
  with->attributesAtIndex(got, 4);
  EXPECT_EQ(got.get(), d.get()) << "the immutable form holds the dictionary itself";

  ZSmartPtr<ZAttributedString> without(new ZAttributedString(str("hello"), nullptr));
  EXPECT_TRUE(runsOf(without).empty());
  EXPECT_EQ(describe(without), "hello[]");

  ZSmartPtr<ZMutableAttributedString> mutableWith(new ZMutableAttributedString(str("hello"), d));
  ZSmartPtr<ZMutableDictionary> own;
  mutableWith->attributesAtIndex(own, 0);
  ASSERT_TRUE(own);
  EXPECT_NE(static_cast<ZDictionary*>(own.get()), d.get()) << "the mutable form holds a copy";
  EXPECT_TRUE(own->isEqual(d));

  // A run must cover at least one character, so attributes given for an empty text leave no trace
  // in either form.
  ZSmartPtr<ZAttributedString> empty(new ZAttributedString(str(""), d));
  EXPECT_TRUE(runsOf(empty).empty()) << "no run of length 0";
  ZSmartPtr<ZMutableAttributedString> mutableEmpty(new ZMutableAttributedString(str(""), d));
  EXPECT_TRUE(runsOf(mutableEmpty).empty()) << "nor in the mutable form";
}

TEST(ZAttributedStringTest, DescriptionWritesRunsAndGaps) {
  // In "1:2k:7" the run starts at 1 and has length 2; the first key follows the length without a
  // separator. Characters 0, 3 and 5 lie in gaps and are written bare.
  auto s = withRuns("abcdef", {{{1, 2}, dict("k", 7)}, {{4, 1}, dict("q", 2)}});
  EXPECT_EQ(describe(s), "a<r 1:2k:7>bc</r>d<r 4:1q:2>e</r>f[1:2 4:1 ]");
}

TEST(ZAttributedStringTest, AddingThenRemovingAPairInsideAnEmptyRun) {
  // Starts from one run 0..5 with an empty dictionary, which is a different state from having no
  // run. Adding to [1, 3) splits it at 1 and at 3, and the outer pieces stay as empty runs.
  ZSmartPtr<ZMutableAttributedString> s(new ZMutableAttributedString(str("abcde"), emptyDict()));
  s->addAttribute(str("k"), num(1), {1, 2});
  EXPECT_EQ(runsOf(s), (Runs{{0, 1}, {1, 2}, {3, 2}}));
  EXPECT_EQ(valueAt(s, 0, "k"), -1);
  EXPECT_EQ(valueAt(s, 1, "k"), 1);
  EXPECT_EQ(valueAt(s, 2, "k"), 1);
  EXPECT_EQ(valueAt(s, 3, "k"), -1);

  // The removal empties the middle run, yet the empty runs at 0 and 3, outside the given range,
  // disappear too: the clean-up covers the whole list.
  s->removeAttribute(str("k"), {1, 2});
  EXPECT_TRUE(runsOf(s).empty()) << "runs with empty dictionaries are dropped";
}

TEST(ZAttributedStringTest, SettingEqualDictionariesOnNeighboursMergesThem) {
  auto s = withRuns("abcde", {{{0, 2}, dict("k", 1)}, {{2, 3}, dict("k", 1)}});
  EXPECT_EQ(runsOf(s), (Runs{{0, 5}}));
  // Setting one character cuts the run of 5 into lengths 1, 1 and 3. Giving that character its old
  // value back makes all three dictionaries equal again, so they must join into one run.
  s->setAttributes(dict("k", 2), {1, 1});
  EXPECT_EQ(runsOf(s), (Runs{{0, 1}, {1, 1}, {2, 3}}));
  EXPECT_EQ(valueAt(s, 1, "k"), 2);
  s->setAttributes(dict("k", 1), {1, 1});
  EXPECT_EQ(runsOf(s), (Runs{{0, 5}}));
}

TEST(ZAttributedStringTest, SetAttributesReplacesTheWholeDictionary) {
  auto s = withRuns("abcde", {{{0, 5}, dict("k", 1)}});
  s->addAttribute(str("q"), num(9), {0, 5});
  // Setting replaces and does not add: characters 2 and 3 lose "k" although the new dictionary
  // never mentions it, while character 4 keeps the old pairs.
  s->setAttributes(dict("q", 3), {2, 2});
  EXPECT_EQ(valueAt(s, 2, "k"), -1);
  EXPECT_EQ(valueAt(s, 2, "q"), 3);
  EXPECT_EQ(valueAt(s, 4, "k"), 1);
  EXPECT_EQ(runsOf(s), (Runs{{0, 2}, {2, 2}, {4, 1}}));
}

TEST(ZAttributedStringTest, DeletingCharactersMovesAndShortensRuns) {
  struct Case {
    const char* name;
    std::vector<std::pair<ZRange, ZSmartPtr<ZDictionary>>> runs;
    ZRange deleted;
    Runs expected;
  };
  // The ranges are those after the deletion. Across a boundary, deleting [3, 7) takes two
  // characters from each run, leaving 0..3 and 3..6. Deleting the whole middle run brings two runs
  // with equal dictionaries together, and they merge into one of length 10.
  Case cases[] = {
      {"inside the first of two runs", {{{0, 5}, dict("k", 1)}, {{5, 5}, dict("k", 2)}},
       {1, 2}, {{0, 3}, {3, 5}}},
      {"in the gap between runs", {{{0, 5}, dict("k", 1)}, {{10, 5}, dict("k", 2)}},
       {6, 2}, {{0, 5}, {8, 5}}},
      {"across a boundary", {{{0, 5}, dict("k", 1)}, {{5, 5}, dict("k", 2)}},
       {3, 4}, {{0, 3}, {3, 3}}},
      {"a whole run", {{{0, 5}, dict("k", 1)}, {{5, 5}, dict("k", 2)}, {{10, 5}, dict("k", 1)}},
       {5, 5}, {{0, 10}}},
      {"everything", {{{0, 5}, dict("k", 1)}}, {0, 15}, {}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = withRuns("0123456789abcde", c.runs);
    s->deleteCharactersInRange(c.deleted);
    EXPECT_EQ(runsOf(s), c.expected);
    EXPECT_EQ(s->length(), 15 - std::min<uint64_t>(c.deleted.length, 15));
  }

  auto s = withRuns("0123456789abcde", {{{0, 5}, dict("k", 1)}, {{10, 5}, dict("k", 2)}});
  s->deleteCharactersInRange({6, 2});
  // The second run moved from 10 to 8, so index 8 now names the former character 10, the letter
  // "a", and must still find its value.
  EXPECT_EQ(utf8(s->string()), "01234589abcde");
  EXPECT_EQ(valueAt(s, 4, "k"), 1);
  EXPECT_EQ(valueAt(s, 8, "k"), 2);
}

TEST(ZAttributedStringTest, AddingOverGapsGivesEachGapItsOwnDictionary) {
  // The range [1, 9) covers both runs and three gaps: [1, 2), [4, 6) and [8, 9). Each gap becomes
  // a run, while the existing runs gain the pair in place.
  auto s = withRuns("0123456789", {{{2, 2}, dict("q", 1)}, {{6, 2}, dict("q", 2)}});
  s->addAttribute(str("k"), num(5), {1, 8});
  EXPECT_EQ(runsOf(s), (Runs{{1, 1}, {2, 2}, {4, 2}, {6, 2}, {8, 1}}));
  for (uint64_t i = 1; i < 9; ++i) EXPECT_EQ(valueAt(s, i, "k"), 5) << i;
  EXPECT_EQ(valueAt(s, 0, "k"), -1);
  EXPECT_EQ(valueAt(s, 9, "k"), -1);

  // Shows that the gap runs do not share a dictionary. If they did, taking "k" out of the run at 4
  // would also take it from the runs at 1 and 8.
  s->removeAttribute(str("k"), {4, 2});
  EXPECT_EQ(runsOf(s), (Runs{{1, 1}, {2, 2}, {6, 2}, {8, 1}}));
  EXPECT_EQ(valueAt(s, 1, "k"), 5) << "the other gap keeps its pair";
  EXPECT_EQ(valueAt(s, 8, "k"), 5);
  EXPECT_EQ(valueAt(s, 2, "q"), 1);
}

TEST(ZAttributedStringTest, AttributesAddedInAGapStayInsideTheRange) {
  auto s = withRuns("0123456789", {{{5, 5}, dict("q", 1)}});
  // The range ends at 3, short of the next run at 5, so characters 3 and 4 must stay a gap; the
  // new run may not stretch to its neighbour.
  s->addAttribute(str("k"), num(1), {1, 2});
  EXPECT_EQ(runsOf(s), (Runs{{1, 2}, {5, 5}}));
  EXPECT_EQ(valueAt(s, 3, "k"), -1);
  EXPECT_EQ(valueAt(s, 4, "k"), -1);

  // After the deletion the runs start at 0, 4, 6 and 7. The two inserted characters get their own
  // run at 2, and index 4, the former character 3, must still lie in a gap.
  s->setAttributes(dict("z", 1), {7, 1});
  s->deleteCharactersInRange({0, 1});
  s->replaceCharactersInRange({2, 0}, str("xy"));
  EXPECT_EQ(utf8(s->string()), "12xy3456789");
  EXPECT_EQ(valueAt(s, 4, "k"), -1);
}

TEST(ZAttributedStringTest, InsertingAnAttributedString) {
  ZSmartPtr<ZDictionary> a = dict("k", 1);
  ZSmartPtr<ZDictionary> b = dict("k", 2);
  struct Case {
    const char* name;
    ZDictionary* inserted;
    uint64_t index;
    Runs expected;
    const char* text;
  };
  // Inserting at 5 splits the run of 10 into two halves around the piece. With a different
  // dictionary that gives three runs, the last moved to 8; with an equal one all three merge into
  // a single run of 13. An index past the end, such as 99, counts as the end.
  Case cases[] = {
      {"inside, different", b, 5, {{0, 5}, {5, 3}, {8, 5}}, "01234xyz56789"},
      {"inside, equal", a, 5, {{0, 13}}, "01234xyz56789"},
      {"at the start", b, 0, {{0, 3}, {3, 10}}, "xyz0123456789"},
      {"at the end", b, 10, {{0, 10}, {10, 3}}, "0123456789xyz"},
      {"beyond the end", b, 99, {{0, 10}, {10, 3}}, "0123456789xyz"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = withRuns("0123456789", {{{0, 10}, a}});
    ZSmartPtr<ZAttributedString> other(new ZAttributedString(str("xyz"), c.inserted));
    s->insertAttributedString(other, c.index);
    EXPECT_EQ(runsOf(s), c.expected);
    EXPECT_EQ(utf8(s->string()), c.text);
  }

  auto gaps = withRuns("0123456789", {{{0, 2}, a}, {{6, 2}, a}});
  ZSmartPtr<ZAttributedString> other(new ZAttributedString(str("xyz"), nullptr));
  // The mutable copy makes it possible to put attributes on the middle character alone, so the
  // inserted piece has a gap on both sides of its run.
  ZSmartPtr<ZMutableAttributedString> plain(new ZMutableAttributedString(other));
  plain->setAttributes(b, {1, 1});
  // The piece's run at 1 lands at 4 + 1 = 5, and the second run moves from 6 to 6 + 3 = 9. The
  // gaps of the piece stay gaps and take nothing from the surroundings.
  gaps->insertAttributedString(plain, 4);
  EXPECT_EQ(runsOf(gaps), (Runs{{0, 2}, {5, 1}, {9, 2}}));
  EXPECT_EQ(valueAt(gaps, 5, "k"), 2);

  auto head = withRuns("ab", {{{0, 1}, a}});
  head->appendAttributedString(plain);
  EXPECT_EQ(utf8(head->string()), "abxyz");
  EXPECT_EQ(runsOf(head), (Runs{{0, 1}, {3, 1}}));
}

TEST(ZAttributedStringTest, AppendingAStringToItself) {
  auto s = withRuns("abcd", {{{1, 2}, dict("k", 1)}});
  // Source and target are one object here, so the insertion must work from the content as it was
  // before the edit and not read text or runs that it has already changed.
  s->appendAttributedString(s);
  EXPECT_EQ(utf8(s->string()), "abcdabcd");
  EXPECT_EQ(runsOf(s), (Runs{{1, 2}, {5, 2}}));
  // The whole old text goes in, including the character being replaced: 8 characters, less 1, plus
  // 8 gives 15.
  s->replaceCharactersWithAttributedString({0, 1}, s);
  EXPECT_EQ(utf8(s->string()), "abcdabcdbcdabcd");
}

TEST(ZAttributedStringTest, ReplacingCharacters) {
  auto s = withRuns("0123456789", {{{0, 10}, dict("k", 1)}});
  // The run of 10 leaves 0..2 and, moved by the change in length, 4..9. The new characters do not
  // inherit "k"; they get a run with an empty dictionary, so a lookup there yields a dictionary
  // with no pairs and not null.
  s->replaceCharactersInRange({2, 3}, str("ab"));
  EXPECT_EQ(utf8(s->string()), "01ab56789");
  EXPECT_EQ(runsOf(s), (Runs{{0, 2}, {2, 2}, {4, 5}}));
  ZSmartPtr<ZDictionary> stretch;
  s->attributesAtIndex(stretch, 2);
  ASSERT_TRUE(stretch) << "the replacement gets a run with an empty dictionary";
  EXPECT_EQ(stretch->count(), 0u);

  s->replaceCharactersInRange({0, 9}, str(""));
  EXPECT_EQ(utf8(s->string()), "");
  EXPECT_TRUE(runsOf(s).empty());

  auto t = withRuns("0123456789", {{{0, 10}, dict("k", 1)}});
  // Cutting out [4, 6) leaves two halves that meet at 4 with equal dictionaries. An inserted run
  // of length 0 left between them would prevent the merge into 0..8.
  t->replaceCharactersInRange({4, 2}, str(""));
  EXPECT_EQ(runsOf(t), (Runs{{0, 8}})) << "an empty replacement leaves the run whole";

  auto u = withRuns("0123456789", {{{2, 3}, dict("k", 1)}});
  ZSmartPtr<ZAttributedString> other(new ZAttributedString(str("XY"), dict("k", 2)));
  // The replaced range [3, 8) starts inside the run 2..5 and ends in a gap. Character 2 keeps its
  // run, and the new text brings its own run at 3.
  u->replaceCharactersWithAttributedString({3, 5}, other);
  EXPECT_EQ(utf8(u->string()), "012XY89");
  EXPECT_EQ(runsOf(u), (Runs{{2, 1}, {3, 2}}));
}

TEST(ZAttributedStringTest, SetAttributedStringTakesPrivateCopies) {
  ZSmartPtr<ZMutableAttributedString> source = withRuns("abc", {{{1, 1}, dict("k", 1)}});
  ZSmartPtr<ZMutableAttributedString> s(new ZMutableAttributedString(str("zzzzzz"), dict("q", 1)));
  s->setAttributedString(source);
  EXPECT_TRUE(s->isEqual(source));
  // Edits the source after the copy was taken. If text, runs or dictionaries were shared, the
  // checks below would see the change in s.
  source->addAttribute(str("k"), num(9), {0, 3});
  source->replaceCharactersInRange({0, 1}, str("Q"));
  EXPECT_EQ(utf8(s->string()), "abc");
  EXPECT_EQ(valueAt(s, 1, "k"), 1);
  EXPECT_EQ(runsOf(s), (Runs{{1, 1}}));

  // From an immutable string the dictionaries still become editable.
  ZSmartPtr<ZAttributedString> frozen(new ZAttributedString(str("xyz"), dict("k", 2)));
  // The source holds an immutable dictionary, so adding a pair works on s only if it took a
  // mutable copy, and the last check confirms that the source did not gain "q".
  s->setAttributedString(frozen);
  s->addAttribute(str("q"), num(3), {0, 1});
  EXPECT_EQ(valueAt(s, 0, "q"), 3);
  EXPECT_EQ(valueAt(s, 0, "k"), 2);
  EXPECT_EQ(valueAt(frozen, 0, "q"), -1);
}

TEST(ZAttributedStringTest, AttributesAtAnIndexInAGap) {
  auto s = withRuns("0123456789", {{{2, 3}, dict("k", 1)}});
  // Both outputs start with values that a lookup could not leave by accident: in a gap the
  // dictionary must be reset to null, while the range must keep 77 and 88.
  ZSmartPtr<ZDictionary> d = dict("x", 0);
  ZRange range{77, 88};
  s->attributesAtIndex(d, 6, &range);
  EXPECT_FALSE(d);
  EXPECT_EQ(range.location, 77u);
  EXPECT_EQ(range.length, 88u);
  s->attributesAtIndex(d, 4, &range);
  EXPECT_TRUE(d);
  EXPECT_EQ(range.location, 2u);
  EXPECT_EQ(range.length, 3u);
}

TEST(ZAttributedStringTest, RunLookups) {
  auto s = withRuns("0123456789", {{{2, 2}, dict("k", 1)}, {{6, 2}, dict("k", 2)}});
  struct Case {
    uint64_t index;
    int direction;
    uint64_t expected;
  };
  // The runs cover 2..4 and 6..8. An index inside a run gives that run for any direction. Index 4
  // is already past the first run, since ends are exclusive, so direction +1 finds the run ending
  // exactly there. At 0 nothing lies before, and at 9 nothing after.
  const Case cases[] = {
      {3, 0, 0},          {3, -1, 0},        {3, 1, 0},          {5, 0, ZNotFound},
      {5, -1, 1},         {5, 1, 0},         {4, 1, 0},          {0, -1, 0},
      {0, 1, ZNotFound},  {9, -1, ZNotFound}, {9, 1, 1},         {8, 1, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(s->runIndexBeside(c.index, c.direction), c.expected)
        << c.index << " direction " << c.direction;
  EXPECT_EQ(s->runIndexAt(6), 1u);
  EXPECT_EQ(s->runIndexAt(8), ZNotFound);
}

TEST(ZAttributedStringTest, EnumeratorWalksTheRuns) {
  auto s = withRuns("0123456789", {{{0, 1}, dict("k", 1)}, {{3, 2}, dict("k", 2)},
                                   {{7, 3}, dict("k", 3)}});
  ZSmartPtr<ZEnumerator> e;
  s->attributeEnumerator(e);
  // The enumerator comes back as the base type; the cast reaches nextObjectWithRange, which the
  // base pointer does not offer here.
  auto* walker = zCast<ZAttributedStringEnumerator>(e.get());
  ASSERT_NE(walker, nullptr);
  Runs seen;
  std::vector<int> values;
  ZSmartPtr<ZDictionary> d;
  ZRange range;
  while (walker->nextObjectWithRange(d, &range)) {
    seen.emplace_back(range.location, range.length);
    ZSmartPtr<ZNumber> n;
    d->numberForKey(n, str("k"));
    values.push_back(n->intValue());
  }
  // The call that ends the walk also clears the output, so the last dictionary does not linger in
  // it.
  EXPECT_FALSE(d);
  EXPECT_EQ(seen, (Runs{{0, 1}, {3, 2}, {7, 3}}));
  EXPECT_EQ(values, (std::vector<int>{1, 2, 3}));

  ZSmartPtr<ZEnumerator> again;
  s->attributeEnumerator(again);
  ZSmartPtr<ZObject> o;
  int count = 0;
  while (again->nextObject(o)) {
    EXPECT_TRUE(zCast<ZDictionary>(o.get()));
    ++count;
  }
  EXPECT_EQ(count, 3);
  // Calling again after the end must keep returning false and not start over.
  EXPECT_FALSE(again->nextObject(o));
}

TEST(ZAttributedStringTest, SubstringClipsRunsAndCopiesDictionaries) {
  auto s = withRuns("0123456789", {{{1, 3}, dict("k", 1)}, {{6, 3}, dict("k", 2)}});
  ZSmartPtr<ZAttributedString> sub;
  // The range [2, 8) cuts the run 1..4 to 2..4 and the run 6..9 to 6..8. Moved by 2 to the new
  // start, they become 0..2 and 4..6.
  s->attributedSubstringFromRange(sub, {2, 6});
  EXPECT_EQ(utf8(sub->string()), "234567");
  EXPECT_EQ(runsOf(sub), (Runs{{0, 2}, {4, 2}}));
  EXPECT_EQ(zCast<ZMutableAttributedString>(sub.get()), nullptr);
  ZSmartPtr<ZDictionary> d;
  sub->attributesAtIndex(d, 0);
  EXPECT_EQ(zCast<ZMutableDictionary>(d.get()), nullptr) << "an immutable copy";

  ZSmartPtr<ZMutableAttributedString> msub(new ZMutableAttributedString(s, {2, 6}));
  EXPECT_EQ(utf8(msub->string()), "234567");
  EXPECT_EQ(runsOf(msub), (Runs{{0, 2}, {4, 2}}));
  // Would show through in s at index 2 if the substring shared dictionaries with its source.
  msub->addAttribute(str("q"), num(1), {0, 6});
  EXPECT_EQ(valueAt(s, 2, "q"), -1) << "the source keeps its own dictionaries";

  ZSmartPtr<ZAttributedString> beyond;
  // The range is clipped to [8, 10) before the runs are, so the run 6..9 contributes one character
  // and the last one stays in a gap.
  s->attributedSubstringFromRange(beyond, {8, 100});
  EXPECT_EQ(utf8(beyond->string()), "89");
  EXPECT_EQ(runsOf(beyond), (Runs{{0, 1}}));
}

TEST(ZAttributedStringTest, CopiesAreEqualAndIndependent) {
  auto s = withRuns("0123456789", {{{1, 3}, dict("k", 1)}});
  ZSmartPtr<ZObject> c;
  s->copy(c);
  auto* frozen = zCast<ZAttributedString>(c.get());
  ASSERT_NE(frozen, nullptr);
  EXPECT_EQ(zCast<ZMutableAttributedString>(c.get()), nullptr);
  EXPECT_TRUE(frozen->isEqual(s));
  // Equality must hold in both directions although the classes differ, and equal strings must then
  // have equal hashes.
  EXPECT_TRUE(s->isEqual(frozen));
  EXPECT_EQ(frozen->hash(), s->hash());

  // Changes text, runs and a dictionary of the original, so that anything shared with the copy
  // would show in the checks that follow.
  s->replaceCharactersInRange({0, 5}, str("x"));
  s->addAttribute(str("k"), num(2), {0, 1});
  EXPECT_EQ(utf8(frozen->string()), "0123456789") << "the copy does not follow edits";
  EXPECT_EQ(runsOf(frozen), (Runs{{1, 3}}));
  EXPECT_EQ(valueAt(frozen, 1, "k"), 1);
  EXPECT_FALSE(frozen->isEqual(s));

  ZSmartPtr<ZObject> m;
  frozen->mutableCopy(m);
  auto* thawed = zCast<ZMutableAttributedString>(m.get());
  ASSERT_NE(thawed, nullptr);
  EXPECT_TRUE(thawed->isEqual(frozen));
  thawed->addAttribute(str("k"), num(3), {0, 10});
  EXPECT_EQ(valueAt(frozen, 1, "k"), 1);

  auto toTheEnd = withRuns("abc", {{{1, 2}, dict("k", 1)}});
  ZSmartPtr<ZObject> whole;
  toTheEnd->copy(whole);
  EXPECT_EQ(runsOf(zCast<ZAttributedString>(whole.get())), (Runs{{1, 2}}))
      << "a run reaching the last character";
}

TEST(ZAttributedStringTest, Equality) {
  auto a = withRuns("abcdef", {{{1, 2}, dict("k", 1)}});
  auto b = withRuns("abcdef", {{{1, 2}, dict("k", 1)}});
  EXPECT_TRUE(a->isEqual(b));
  EXPECT_TRUE(a->isEqual(a));
  EXPECT_EQ(a->hash(), b->hash());
  // Each of the next three differs from a in a single respect: one letter of the text, the length
  // of the run, or the value in its dictionary.
  EXPECT_FALSE(a->isEqual(withRuns("abcdeF", {{{1, 2}, dict("k", 1)}})));
  EXPECT_FALSE(a->isEqual(withRuns("abcdef", {{{1, 3}, dict("k", 1)}})));
  EXPECT_FALSE(a->isEqual(withRuns("abcdef", {{{1, 2}, dict("k", 2)}})));
  EXPECT_FALSE(a->isEqual(str("abcdef")));
  EXPECT_FALSE(a->isEqual(nullptr));
}

TEST(ZAttributedStringTest, NullArgumentsChangeNothing) {
  // A run with an empty dictionary and a gap: a stray fill or clean-up shows.
  ZSmartPtr<ZMutableAttributedString> s(new ZMutableAttributedString(str("xxcdef"), nullptr));
  // The replacement leaves an empty run at 0..2, characters 2 and 3 form the gap, and the pair
  // goes on 4..6.
  s->replaceCharactersInRange({0, 2}, str("ab"));
  s->addAttribute(str("k"), num(1), {4, 2});
  const std::string expected = "<r 0:2>ab</r>cd<r 4:2k:1>ef</r>[0:2 4:2 ]";
  ASSERT_EQ(describe(s), expected);

  s->addAttribute(str("q"), nullptr, {0, 6});
  s->addAttribute(nullptr, num(2), {0, 6});
  s->addAttributes(nullptr, {0, 6});
  s->removeAttribute(nullptr, {0, 6});
  s->insertAttributedString(nullptr, 2);
  s->appendAttributedString(nullptr);
  s->setAttributedString(s);  // itself
  EXPECT_EQ(describe(s), expected);

  s->replaceCharactersWithAttributedString({1, 2}, nullptr);
  EXPECT_EQ(utf8(s->string()), "adef") << "a null string replaces the range with nothing";
  s->setAttributedString(nullptr);
  EXPECT_EQ(describe(s), "[]");
}

TEST(ZAttributedStringTest, RangesBeyondTheTextAreClipped) {
  // The length 100 is cut to the 2 characters left after index 3.
  auto s = withRuns("01234", {{{3, 100}, dict("k", 1)}});
  EXPECT_EQ(runsOf(s), (Runs{{3, 2}}));
  s->addAttribute(str("q"), num(1), {99, 5});
  // Location plus length would wrap around 64 bits here, as it would in the deletion below, so
  // clipping may not rely on that sum. This range lies past the end and must change nothing.
  s->setAttributes(dict("z", 1), {~0ull, ~0ull});
  s->deleteCharactersInRange({4, ~0ull});
  EXPECT_EQ(utf8(s->string()), "0123");
  EXPECT_EQ(runsOf(s), (Runs{{3, 1}}));
  // A location past the end clips to an empty range at 4, so the text is appended. The new run
  // stays apart from the one at 3, as its dictionary is empty and the other is not.
  s->replaceCharactersInRange({~0ull - 1, 5}, str("x"));
  EXPECT_EQ(utf8(s->string()), "0123x");
  EXPECT_EQ(runsOf(s), (Runs{{3, 1}, {4, 1}}));
}

// A character-by-character model of the attributes against which random
// edits are checked, together with the run list's own rules.
class Model {
 public:
  using Attributes = std::map<std::string, int>;

  // Starts with one empty map per character; m_attrs and m_text must keep equal lengths through
  // every edit. A gap and a run with an empty dictionary both read as an empty map, so the model
  // does not tell them apart.
  explicit Model(std::string text) : m_text(std::move(text)), m_attrs(m_text.size()) {}

  // Unlike the string under test, the model does not clip: callers must pass ranges that lie
  // within the text.
  void set(ZRange r, const Attributes& a) {
    for (uint64_t i = r.location; i < r.end(); ++i) m_attrs[i] = a;
  }
  void add(ZRange r, const std::string& k, int v) {
    for (uint64_t i = r.location; i < r.end(); ++i) m_attrs[i][k] = v;
  }
  void remove(ZRange r, const std::string& k) {
    for (uint64_t i = r.location; i < r.end(); ++i) m_attrs[i].erase(k);
  }
  void erase(ZRange r) {
    m_text.erase(r.location, r.length);
    m_attrs.erase(m_attrs.begin() + r.location, m_attrs.begin() + r.end());
  }
  // The caller supplies exactly one map for each inserted character, or the two members drift
  // apart.
  void insert(uint64_t at, const std::string& text, const std::vector<Attributes>& attrs) {
    m_text.insert(at, text);
    m_attrs.insert(m_attrs.begin() + at, attrs.begin(), attrs.end());
  }

  const std::string& text() const { return m_text; }
  const std::vector<Attributes>& attrs() const { return m_attrs; }

 private:
  std::string m_text;
  std::vector<Attributes> m_attrs;
};

// A null dictionary, as found in a gap, gives the same empty map as a dictionary without pairs.
// The casts rely on string keys and number values, which are all that the random edits store.
Model::Attributes attributesOf(const ZDictionary* d) {
  Model::Attributes a;
  if (!d) return a;
  ZDictionaryIterator it(d, true);
  ZSmartPtr<ZObject> k, v;
  while (it.nextKeyAndValue(k, v))
    a[zCast<ZString>(k.get())->stdString()] = zCast<ZNumber>(v.get())->intValue();
  return a;
}

ZSmartPtr<ZDictionary> dictionaryOf(const Model::Attributes& a) {
  ZSmartPtr<ZMutableDictionary> d;
  ZMutableDictionary::dictionary(d);
  for (auto& [k, v] : a) d->setObjectForKey(num(v), str(k.c_str()));
  return ZSmartPtr<ZDictionary>(d.get());
}

// The text is compared first, so the lengths agree before any character is looked up. The run list
// must then be paired one to one with the attribute list, sorted, free of overlaps and empty
// ranges, within the text, and without equal dictionaries on touching runs. An assertion here
// leaves just this function, so the caller has to check for failure itself.
void expectMatches(const ZAttributedString* s, const Model& model) {
  ASSERT_EQ(utf8(s->string()), model.text());
  const ZRangeVector& runs = s->runs();
  ASSERT_EQ(runs.count, s->attributeList()->count());
  for (uint64_t i = 0; i < runs.count; ++i) {
    ASSERT_GT(runs[i].length, 0u) << "run " << i;
    ASSERT_LE(runs[i].end(), s->length()) << "run " << i;
    if (i > 0) {
      ASSERT_LE(runs[i - 1].end(), runs[i].location) << "runs sorted, apart: " << i;
      // Equal dictionaries are allowed on both sides of a gap; the merge rule concerns runs that
      // touch.
      if (runs[i - 1].end() == runs[i].location) {
        ASSERT_FALSE(s->attributeList()->objectAtIndexUnretained(i - 1)->isEqual(
            s->attributeList()->objectAtIndexUnretained(i)))
            << "equal neighbours left unmerged at " << i;
      }
    }
  }
  for (uint64_t i = 0; i < model.text().size(); ++i) {
    ZSmartPtr<ZDictionary> d;
    s->attributesAtIndex(d, i);
    ASSERT_EQ(attributesOf(d), model.attrs()[i]) << "character " << i;
  }
}

TEST(ZAttributedStringTest, RandomEditsMatchACharacterModel) {
  // The fixed seed makes a failing round and step come up again on the next run.
  std::mt19937 rng(20240611);
  // Gives 0 to n inclusive. Thus at may equal the text length, and r always ends within the text
  // but can be empty.
  auto pick = [&](uint64_t n) { return static_cast<uint64_t>(rng() % (n + 1)); };
  const char* keys[] = {"a", "b", "c"};
  for (int round = 0; round < 20; ++round) {
    Model model("the quick brown fox");
    ZSmartPtr<ZMutableAttributedString> s(
        new ZMutableAttributedString(str(model.text().c_str()), nullptr));
    for (int step = 0; step < 60; ++step) {
      uint64_t n = model.text().size();
      uint64_t at = pick(n);
      ZRange r{at, pick(n - at)};
      std::string key = keys[rng() % 3];
      int value = static_cast<int>(rng() % 3);
      switch (rng() % 7) {
        case 0: {
          Model::Attributes a;
          if (rng() % 2) a[key] = value;
          s->setAttributes(dictionaryOf(a), r);
          model.set(r, a);
          break;
        }
        case 1:
        case 2:
          s->addAttribute(str(key.c_str()), num(value), r);
          model.add(r, key, value);
          break;
        case 3:
          s->removeAttribute(str(key.c_str()), r);
          model.remove(r, key);
          break;
        case 4:
          // Inserted pieces can double the text, so longer texts lose at least 5 characters here.
          // The next line trims again: with n = 33 and location 31, a length of 5 becomes 2.
          if (n > 30) r.length = std::max<uint64_t>(r.length, 5);
          r.length = std::min(r.length, n - r.location);
          s->deleteCharactersInRange(r);
          model.erase(r);
          break;
        case 5: {
          std::string text = std::string(1 + rng() % 3, static_cast<char>('A' + rng() % 26));
          s->replaceCharactersInRange(r, str(text.c_str()));
          model.erase(r);
          // Replacement text carries no pairs, so its characters get empty maps to match the empty
          // dictionary of the new run.
          model.insert(r.location, text, std::vector<Model::Attributes>(text.size()));
          break;
        }
        case 6: {
          ZSmartPtr<ZAttributedString> piece;
          s->attributedSubstringFromRange(piece, r);
          // Copied before the insertion, because std::vector::insert may not take iterators into
          // the vector it changes, and where can fall inside r.
          std::vector<Model::Attributes> attrs(model.attrs().begin() + r.location,
                                               model.attrs().begin() + r.end());
          std::string text = model.text().substr(r.location, r.length);
          uint64_t where = pick(n);
          s->insertAttributedString(piece, where);
          model.insert(where, text, attrs);
          break;
        }
      }
      // Described after the edit, so a failure message shows the state that broke a rule.
      SCOPED_TRACE(describe(s));
      ASSERT_NO_FATAL_FAILURE(expectMatches(s, model)) << "round " << round << " step " << step;
    }
  }
}

}  // namespace
