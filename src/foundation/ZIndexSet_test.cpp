/*
 * Checks the index sets mostly through tables of cases, each giving starting ranges, one operation
 * and the exact ranges or answers expected. Comparing stored ranges, and not just membership, also
 * pins down merging, splitting and the handling of empty ranges. The helpers build a set through
 * the public add call and read its ranges back as pairs. A last test runs pseudo-random edits
 * against a std::set and compares the answers after each step.
 */
#include "foundation/ZIndexSet.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "foundation/ZString.h"

namespace {

using Ranges = std::vector<std::pair<uint64_t, uint64_t>>;

// Reads ranges exactly as stored, so empty or touching ones show up in a comparison.
Ranges ranges(const ZIndexSet* s) {
  Ranges out;
  for (uint64_t i = 0; i < s->rangeCount(); ++i)
    out.emplace_back(s->rangeAtIndex(i).location, s->rangeAtIndex(i).length);
  return out;
}

ZSmartPtr<ZMutableIndexSet> make(const Ranges& rs) {
  ZSmartPtr<ZMutableIndexSet> s;
  ZMutableIndexSet::indexSet(s);
  // Drops the {0, 0} a new set starts with, so make({}) has no range at all and the expected lists
  // need not mention it.
  s->removeAllIndexes();
  // Goes through the merging add, so the stored ranges can be fewer than the pairs passed in.
  for (auto [l, n] : rs) s->addIndexesInRange(l, n);
  return s;
}

std::string describe(const ZObject* o) {
  ZSmartPtr<ZString> s;
  o->description(s);
  return s->stdString();
}

TEST(ZIndexSetTest, AddingMergesOverlappingAndTouchingRanges) {
  struct Case {
    Ranges adds;
    Ranges expected;
  };
  // The rows cover filling a one-index gap, adding out of order, bridging two ranges, swallowing
  // them whole, adding what is already there, touching, staying one index apart, and joining
  // several ranges at once. In the row with {2, 5}, indexes 2 to 6 connect 1, 3, 5 and 7 into {1,
  // 7}.
  const Case cases[] = {
      {{{5, 1}, {7, 1}, {6, 1}}, {{5, 3}}},
      {{{10, 2}, {2, 3}}, {{2, 3}, {10, 2}}},
      {{{2, 3}, {10, 2}, {4, 7}}, {{2, 10}}},
      {{{2, 3}, {10, 2}, {0, 100}}, {{0, 100}}},
      {{{2, 3}, {3, 1}}, {{2, 3}}},
      {{{2, 3}, {5, 1}}, {{2, 4}}},
      {{{2, 3}, {6, 1}}, {{2, 3}, {6, 1}}},
      {{{1, 1}, {3, 1}, {5, 1}, {7, 1}, {2, 5}}, {{1, 7}}},
      {{{20, 1}, {10, 1}, {0, 1}}, {{0, 1}, {10, 1}, {20, 1}}},
  };
  for (const auto& c : cases) EXPECT_EQ(ranges(make(c.adds)), c.expected);

  // The {0, 0} of a new set is absorbed by the first addition.
  ZSmartPtr<ZMutableIndexSet> s;
  ZMutableIndexSet::indexSet(s);
  EXPECT_EQ(ranges(s), (Ranges{{0, 0}}));
  // Goes in front of {0, 0}, which is then merged away because it starts before the new range's
  // end.
  s->addIndex(5);
  s->addIndex(7);
  s->addIndex(6);
  EXPECT_EQ(ranges(s), (Ranges{{5, 3}}));
  EXPECT_EQ(s->count(), 3u);
  EXPECT_EQ(s->firstIndex(), 5u);
  EXPECT_EQ(s->lastIndex(), 7u);
  // 7 is the last index, so nothing follows it.
  EXPECT_EQ(s->indexGreaterThanIndex(7), ZNotFound);
}

// Adding no index must leave the set as it was: an empty range stored
// among the others made first and last index answer wrongly.
TEST(ZIndexSetTest, AddingAnEmptyRangeChangesNothing) {
  struct Case {
    Ranges start;
    uint64_t location;
    uint64_t first, last;
  };
  // The empty range is tried after, before and between existing ranges, exactly at the end of the
  // last one, and in a set with no range.
  const Case cases[] = {
      {{{2, 3}}, 6, 2, 4},
      {{{5, 3}}, 2, 5, 7},
      {{{2, 3}, {10, 2}}, 7, 2, 11},
      {{{2, 3}, {10, 2}}, 12, 2, 11},
      {{}, 4, ZNotFound, ZNotFound},
  };
  for (const auto& c : cases) {
    auto s = make(c.start);
    s->addIndexesInRange(c.location, 0);
    EXPECT_EQ(ranges(s), c.start) << c.location;
    EXPECT_TRUE(s->isEqualToIndexSet(make(c.start))) << c.location;
    EXPECT_EQ(s->firstIndex(), c.first) << c.location;
    EXPECT_EQ(s->lastIndex(), c.last) << c.location;
  }
}

// A set made over an empty range keeps it when indexes are added below it.
TEST(ZIndexSetTest, FirstAndLastIndexSkipEmptyRanges) {
  struct Case {
    uint64_t emptyAt;
    Ranges adds;
    uint64_t first, last;
  };
  // In the first two rows the empty range at 10 remains behind the added indexes. In the third,
  // adding 20 absorbs it, because 10 lies before the new range's end.
  const Case cases[] = {
      {10, {{3, 1}}, 3, 3},
      {10, {{3, 2}, {0, 1}}, 0, 4},
      {10, {{20, 1}}, 20, 20},
      {0, {}, ZNotFound, ZNotFound},
  };
  for (const auto& c : cases) {
    ZSmartPtr<ZMutableIndexSet> s;
    ZMutableIndexSet::indexSetWithRange(s, c.emptyAt, 0);
    for (auto [l, n] : c.adds) s->addIndexesInRange(l, n);
    EXPECT_EQ(s->firstIndex(), c.first) << c.emptyAt;
    EXPECT_EQ(s->lastIndex(), c.last) << c.emptyAt;
    ZSmartPtr<ZIndexSet> copy;
    // The copy takes over the empty range too, so its queries have to skip it as well.
    ZIndexSet::initWithIndexSet(copy, s);
    EXPECT_EQ(copy->lastIndex(), c.last) << c.emptyAt;
  }
}

// The empty range stays after the indexes added below it; no query may
// answer with its location.
TEST(ZIndexSetTest, QueriesPassOverAnEmptyRangeAfterTheIndexes) {
  ZSmartPtr<ZMutableIndexSet> s;
  ZMutableIndexSet::indexSetWithRange(s, 10, 0);
  s->addIndexesInRange(3, 2);
  // Stops the test here if the empty range is gone, since the checks below would then prove
  // nothing.
  ASSERT_EQ(ranges(s), (Ranges{{3, 2}, {10, 0}}));
  // 4 is the last index, so the search for a following range meets {10, 0} and must not answer 10.
  EXPECT_EQ(s->indexGreaterThanIndex(4), ZNotFound);
  EXPECT_EQ(s->indexGreaterThanIndex(6), ZNotFound);
  // The backward scan meets {10, 0} first; using its end would answer 9.
  EXPECT_EQ(s->indexLessThanIndex(20), 4u);
  // The window 5 to 14 covers location 10, where no index is stored.
  EXPECT_FALSE(s->intersectsIndexesInRange(5, 10));
  EXPECT_FALSE(s->containsIndexesInRange(6, 5));
}

TEST(ZIndexSetTest, NeighbourQueries) {
  auto s = make({{2, 3}, {10, 2}});
  struct Case {
    uint64_t i;
    uint64_t greater, greaterOrEqual, less, lessOrEqual;
  };
  // The probes sit before the first range, on its first and last index, just past it, on both
  // indexes of the second range, just past that one, and far beyond. For 10 the lower neighbour is
  // 4, which lies across the gap.
  const Case cases[] = {
      {0, 2, 2, ZNotFound, ZNotFound},
      {2, 3, 2, ZNotFound, 2},
      {4, 10, 4, 3, 4},
      {5, 10, 10, 4, 4},
      {10, 11, 10, 4, 10},
      {11, ZNotFound, 11, 10, 11},
      {12, ZNotFound, ZNotFound, 11, 11},
      {100, ZNotFound, ZNotFound, 11, 11},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(s->indexGreaterThanIndex(c.i), c.greater) << c.i;
    EXPECT_EQ(s->indexGreaterThanOrEqualToIndex(c.i), c.greaterOrEqual) << c.i;
    EXPECT_EQ(s->indexLessThanIndex(c.i), c.less) << c.i;
    EXPECT_EQ(s->indexLessThanOrEqualToIndex(c.i), c.lessOrEqual) << c.i;
  }
  // Asks for 3 to 11, whose ends are both present while 5 to 9 are missing.
  EXPECT_FALSE(s->containsIndexesInRange(3, 9));
  EXPECT_TRUE(s->containsIndexesInRange(2, 3));
  EXPECT_TRUE(s->containsIndexesInRange(10, 2));
  EXPECT_FALSE(s->containsIndexesInRange(10, 3));
  // 5 to 9 is exactly the gap; one more index in the next line reaches 10.
  EXPECT_FALSE(s->intersectsIndexesInRange(5, 5));
  EXPECT_TRUE(s->intersectsIndexesInRange(5, 6));
  EXPECT_TRUE(s->intersectsIndexesInRange(0, 3));
  EXPECT_FALSE(s->intersectsIndexesInRange(12, 100));
  EXPECT_TRUE(s->containsIndex(11));
  EXPECT_FALSE(s->containsIndex(5));
  EXPECT_TRUE(s->containsIndexes(make({{3, 2}, {11, 1}})));
  // {3, 3} needs index 5, the first one after the range.
  EXPECT_FALSE(s->containsIndexes(make({{3, 3}})));
  EXPECT_TRUE(s->containsIndexes(make({})));
  EXPECT_TRUE(s->containsIndexesInRange(5, 0));  // no index is needed
}

TEST(ZIndexSetTest, Removal) {
  struct Case {
    Ranges start;
    uint64_t location, length;
    Ranges expected;
  };
  // The rows split a range, trim it on the left and on the right, remove whole ranges, and cut
  // across three at once. Removing 19 indexes from 3 covers 3 to 21, which leaves 2 from the first
  // range and 22 to 24 from the last. The row with length UINT64_MAX relies on the end being
  // clamped and not wrapping.
  const Case cases[] = {
      {{{2, 3}}, 3, 1, {{2, 1}, {4, 1}}},
      {{{2, 3}}, 0, 3, {{3, 2}}},
      {{{2, 3}}, 4, 10, {{2, 2}}},
      {{{2, 3}, {10, 2}}, 0, 100, {}},
      {{{2, 3}, {10, 2}, {20, 5}}, 3, 19, {{2, 1}, {22, 3}}},
      {{{2, 3}}, 5, 5, {{2, 3}}},
      {{{2, 3}}, 3, UINT64_MAX, {{2, 1}}},
      {{{2, 3}}, 3, 0, {{2, 3}}},  // nothing removed, nothing split
  };
  for (const auto& c : cases) {
    auto s = make(c.start);
    s->removeIndexesInRange(c.location, c.length);
    EXPECT_EQ(ranges(s), c.expected);
  }
  auto s = make({{2, 10}});
  // From 2 to 11, taking out 3, then 5 and 6, then 11 leaves 2, 4 and 7 to 10.
  s->removeIndexes(make({{3, 1}, {5, 2}}));
  s->removeIndex(11);
  EXPECT_EQ(ranges(s), (Ranges{{2, 1}, {4, 1}, {7, 4}}));
  // The argument is the set being changed, which works because its ranges are copied first.
  s->removeIndexes(s);
  EXPECT_EQ(ranges(s), Ranges{});
}

TEST(ZIndexSetTest, Shifting) {
  constexpr uint64_t kTop = UINT64_MAX;  // the end no range goes past
  struct Case {
    Ranges start;
    uint64_t at;
    int64_t delta;
    Ranges expected;
  };
  // Rows with a positive delta show a split at start and plain moves; those with a negative one
  // show the gap being removed before the rest slides down. With start 10 and delta -7, indexes 3
  // to 9 go, which trims {2, 3} to {2, 1}, and {10, 2} lands on 3. In the last row index 1 moves
  // to 2^63, while the range that began there would start at UINT64_MAX and is dropped.
  const Case cases[] = {
      {{{2, 3}, {10, 2}}, 3, 5, {{2, 1}, {8, 2}, {15, 2}}},
      {{{2, 3}, {10, 2}}, 2, 5, {{7, 3}, {15, 2}}},
      {{{2, 3}, {10, 2}}, 5, 1, {{2, 3}, {11, 2}}},
      {{{2, 3}, {10, 2}}, 10, -5, {{2, 3}, {5, 2}}},  // touching, stay separate
      {{{2, 3}, {10, 2}}, 10, -7, {{2, 1}, {3, 2}}},
      {{{2, 3}, {10, 2}}, 4, -2, {{2, 1}, {8, 2}}},
      {{{2, 3}, {10, 2}}, 3, -10, {{0, 2}}},  // nothing goes below 0
      {{{2, 3}, {10, 2}}, 10, -1, {{2, 3}, {9, 2}}},  // indexes below start stay
      // Indexes that would pass the largest index are dropped, not wrapped.
      {{{kTop - 10, 5}}, 0, 8, {{kTop - 2, 2}}},
      {{{5, 1}, {kTop - 10, 5}}, 6, 20, {{5, 1}}},
      {{{kTop - 10, 5}}, kTop - 8, 8, {{kTop - 10, 2}}},
      {{{1, 1}, {uint64_t{1} << 63, 4}}, 1, INT64_MAX, {{uint64_t{1} << 63, 1}}},
  };
  for (const auto& c : cases) {
    auto s = make(c.start);
    s->shiftIndexesStartingAtIndex(c.at, c.delta);
    // Start and delta are printed because several rows share the same starting ranges.
    EXPECT_EQ(ranges(s), c.expected) << c.at << " " << c.delta;
  }
}

TEST(ZIndexSetTest, DescriptionAndEmptiness) {
  ZSmartPtr<ZMutableIndexSet> s;
  ZMutableIndexSet::indexSet(s);
  // The stored {0, 0} counts as a range although it holds no index.
  EXPECT_EQ(describe(s), "[number of indexes: 0 (in 1 ranges), indexes: ([])");
  EXPECT_EQ(s->firstIndex(), ZNotFound);
  EXPECT_EQ(s->lastIndex(), ZNotFound);
  ZSmartPtr<ZMutableIndexSet> emptied;
  ZMutableIndexSet::indexSet(emptied);
  emptied->removeAllIndexes();
  EXPECT_EQ(describe(emptied), "[number of indexes: 0 (in 0 ranges), indexes: ([])");
  // Both sets are empty, but one stores a range and the other none, and equality compares stored
  // ranges.
  EXPECT_FALSE(s->isEqualToIndexSet(emptied));
  EXPECT_EQ(emptied->lastIndex(), ZNotFound);
  auto full = make({{2, 2}, {7, 1}});
  EXPECT_EQ(describe(full), "[number of indexes: 3 (in 2 ranges), indexes: ([2, 3, 7])");
  // The order of adding does not matter, since ranges are kept sorted.
  EXPECT_TRUE(full->isEqualToIndexSet(make({{7, 1}, {2, 2}})));
  EXPECT_FALSE(full->isEqualToIndexSet(nullptr));
  // Identity equality, as for a plain object.
  EXPECT_FALSE(full->isEqual(make({{2, 2}, {7, 1}})));
}

TEST(ZIndexSetTest, CreationFormsAndGetIndexes) {
  ZSmartPtr<ZIndexSet> a, b, c;
  ZIndexSet::indexSetWithIndex(a, 4);
  EXPECT_EQ(ranges(a), (Ranges{{4, 1}}));
  ZIndexSet::indexSetWithIndexesInRange(b, 9, 0);
  EXPECT_EQ(ranges(b), (Ranges{{9, 0}}));
  EXPECT_EQ(b->firstIndex(), ZNotFound);
  EXPECT_EQ(b->indexGreaterThanOrEqualToIndex(0), ZNotFound);
  ZIndexSet::initWithIndexSet(c, a);
  EXPECT_TRUE(c->isEqualToIndexSet(a));
  ZSmartPtr<ZMutableIndexSet> m;
  ZMutableIndexSet::indexSetWithRange(m, 3, 2);
  // Adding a set to itself must leave it unchanged.
  m->addIndexes(m);
  m->addIndexes(make({{10, 3}}));
  uint64_t buffer[10];
  // Without a window the copy starts from the lowest index, and the capacity cuts it off after
  // four of the five.
  EXPECT_EQ(m->getIndexes(buffer, 4, nullptr), 4u);
  EXPECT_EQ(std::vector<uint64_t>(buffer, buffer + 4), (std::vector<uint64_t>{3, 4, 10, 11}));
  EXPECT_EQ(m->getIndexes(buffer, 10, nullptr), 5u);
  // Covers 4 to 10, so index 11 stays out although the set holds it.
  ZRange window{4, 7};
  EXPECT_EQ(m->getIndexes(buffer, 2, &window), 2u);
  EXPECT_EQ(buffer[0], 4u);
  EXPECT_EQ(buffer[1], 10u);
  EXPECT_EQ(window.location, 11u);
  // The previous call left the window at {11, 0}, which has nothing more to give.
  EXPECT_EQ(m->getIndexes(buffer, 10, &window), 0u);
  // The window moves past the last index handed out, or to its end once all fitted.
  struct Window {
    ZRange window;
    uint64_t capacity;
    std::vector<uint64_t> indexes;
    ZRange after;
  };
  // In the first row the buffer fills after 3 and 4, so the window resumes at 5 with 13 - 5 = 8
  // left. In the last row 5 to 8 falls in a gap; nothing is copied, yet the window still moves to
  // its end, 9.
  const Window windows[] = {
      {{3, 10}, 2, {3, 4}, {5, 8}},
      {{4, 7}, 2, {4, 10}, {11, 0}},
      {{0, 20}, 10, {3, 4, 10, 11, 12}, {20, 0}},
      {{5, 4}, 10, {}, {9, 0}},
  };
  for (const Window& w : windows) {
    ZRange range = w.window;
    uint64_t n = m->getIndexes(buffer, w.capacity, &range);
    EXPECT_EQ(std::vector<uint64_t>(buffer, buffer + n), w.indexes) << w.window.location;
    EXPECT_EQ(range.location, w.after.location) << w.window.location;
    EXPECT_EQ(range.length, w.after.length) << w.window.location;
  }
  // Index 0 must be copied too when no window is given.
  auto fromZero = make({{0, 2}, {5, 1}});
  EXPECT_EQ(fromZero->getIndexes(buffer, 10, nullptr), 3u);
  EXPECT_EQ(std::vector<uint64_t>(buffer, buffer + 3), (std::vector<uint64_t>{0, 1, 5}));
  ZSmartPtr<ZMutableIndexSet> mi;
  ZMutableIndexSet::indexSetWithIndex(mi, 1);
  // mi already holds a set; the call replaces it with a copy of m, whose count is 5.
  ZMutableIndexSet::initWithIndexSet(mi, m);
  EXPECT_EQ(mi->count(), 5u);
}

// Random operations checked against a plain set of indexes.
TEST(ZIndexSetTest, MatchesModelUnderRandomOperations) {
  // A fixed seed makes each run perform the same steps, so a failure can be repeated.
  uint32_t seed = 12345;
  auto rnd = [&](uint32_t n) {
    seed = seed * 1103515245 + 12345;
    // Takes the upper bits of the state, as the low bits of such a generator repeat with short
    // periods.
    return (seed >> 16) % n;
  };
  auto s = make({});
  std::set<uint64_t> model;
  for (int step = 0; step < 2000; ++step) {
    // Locations up to 59 and lengths from 1 to 6 keep the indexes dense enough for frequent merges
    // and splits.
    uint64_t loc = rnd(60), len = rnd(6) + 1;
    // Two of the three possible values add, so the set tends to stay filled.
    if (rnd(3) != 0) {
      s->addIndexesInRange(loc, len);
      for (uint64_t i = loc; i < loc + len; ++i) model.insert(i);
    } else {
      s->removeIndexesInRange(loc, len);
      for (uint64_t i = loc; i < loc + len; ++i) model.erase(i);
    }
    ASSERT_EQ(s->count(), model.size());
    // Probes reach 69 while the highest possible index is 64, so queries past the end are covered
    // as well.
    uint64_t probe = rnd(70);
    ASSERT_EQ(s->containsIndex(probe), model.count(probe) == 1);
    // upper_bound gives the first index above probe, and the element before lower_bound is the
    // last one below it.
    auto up = model.upper_bound(probe);
    ASSERT_EQ(s->indexGreaterThanIndex(probe), up == model.end() ? ZNotFound : *up);
    auto lo = model.lower_bound(probe);
    ASSERT_EQ(s->indexLessThanIndex(probe),
              lo == model.begin() ? ZNotFound : *std::prev(lo));
  }
  // Ranges stay sorted, separate and non-empty.
  for (uint64_t i = 1; i < s->rangeCount(); ++i)
    EXPECT_LT(s->rangeAtIndex(i - 1).end(), s->rangeAtIndex(i).location);
}

}  // namespace
