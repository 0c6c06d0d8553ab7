/*
 * Answers set queries and edits over a vector of ranges whose non-empty members stay in ascending
 * order without overlap. Queries scan from the front or the back and stop at the first range that
 * decides the answer, which is correct because of that order. Edits work on half-open spans from
 * location to end, with ends clamped to the largest 64-bit value. Adding merges neighbours,
 * removing trims or splits them, and shifting reuses removal to close a gap. The bulk forms copy
 * their argument and then apply the single-range edit to each range in turn.
 */
#include "foundation/ZIndexSet.h"

#include <algorithm>

#include "foundation/ZString.h"

Z_CLASS_NAME_DEF(ZIndexSet);
Z_CLASS_NAME_DEF(ZMutableIndexSet);

namespace {

// location + length, kept from wrapping past the largest index.
uint64_t clampedEnd(uint64_t location, uint64_t length) {
  // The end is exclusive: location UINT64_MAX - 2 with length 5 gives UINT64_MAX, a span of two
  // indexes. Index UINT64_MAX itself therefore never falls inside a clamped span.
  uint64_t end;
  return __builtin_add_overflow(location, length, &end) ? UINT64_MAX : end;
}

}  // namespace

ZIndexSet::ZIndexSet() : ZIndexSet(0, 0) {}

ZIndexSet::ZIndexSet(uint64_t location, uint64_t length) {
  m_ranges.append(ZRange{location, length});
}

ZIndexSet::ZIndexSet(const ZIndexSet* other) {
  // Ranges are copied as stored, empty ones included, so the copy compares equal to its source.
  m_ranges.replaceRange(0, 0, other->m_ranges.items, other->m_ranges.count);
}

void ZIndexSet::indexSet(ZSmartPtr<ZIndexSet>& out) { out = new ZIndexSet; }

void ZIndexSet::indexSetWithIndex(ZSmartPtr<ZIndexSet>& out, uint64_t index) {
  out = new ZIndexSet(index, 1);
}

void ZIndexSet::indexSetWithIndexesInRange(ZSmartPtr<ZIndexSet>& out, uint64_t location,
                                           uint64_t length) {
  out = new ZIndexSet(location, length);
}

void ZIndexSet::initWithIndexSet(ZSmartPtr<ZIndexSet>& out, const ZIndexSet* other) {
  out = new ZIndexSet(other);
}

void ZIndexSet::description(ZSmartPtr<ZString>& out) const {
  ZSmartPtr<ZMutableString> text;
  ZMutableString::create(text);
  text->appendCFormat("[number of indexes: %llu (in %llu ranges), indexes: ([",
                      static_cast<unsigned long long>(count()),
                      static_cast<unsigned long long>(m_ranges.count));
  bool first = true;
  for (const ZRange& r : m_ranges) {
    // Each index is printed, so the cost follows count() and not the number of ranges.
    for (uint64_t i = r.location; i < r.end(); ++i) {
      text->appendCFormat(first ? "%llu" : ", %llu", static_cast<unsigned long long>(i));
      first = false;
    }
  }
  text->appendUTF8String("])");
  out = text.get();
}

bool ZIndexSet::isEqualToIndexSet(const ZIndexSet* other) const {
  // The same indexes split differently compare unequal: {2, 3}, {5, 2} is not equal to {2, 5}, and
  // a set holding {0, 0} differs from one with no range.
  if (!other || other->m_ranges.count != m_ranges.count) return false;
  for (uint64_t i = 0; i < m_ranges.count; ++i)
    if (m_ranges[i].location != other->m_ranges[i].location ||
        m_ranges[i].length != other->m_ranges[i].length)
      return false;
  return true;
}

uint64_t ZIndexSet::count() const {
  uint64_t n = 0;
  for (const ZRange& r : m_ranges) n += r.length;
  return n;
}

// Both skip empty ranges: a set made over one keeps it beside later indexes.
uint64_t ZIndexSet::firstIndex() const { return indexGreaterThanOrEqualToIndex(0); }

uint64_t ZIndexSet::lastIndex() const { return indexLessThanOrEqualToIndex(UINT64_MAX); }

uint64_t ZIndexSet::getIndexes(uint64_t* buffer, uint64_t capacity, ZRange* range) const {
  uint64_t lo = range ? range->location : 0;
  uint64_t hi = range ? clampedEnd(range->location, range->length) : UINT64_MAX;
  uint64_t copied = 0;
  // next is where a following call should resume. It starts at lo, so a capacity of 0 leaves the
  // window's location where it was.
  uint64_t next = lo;
  for (const ZRange& r : m_ranges) {
    uint64_t from = std::max(r.location, lo);
    uint64_t to = std::min(r.end(), hi);
    for (uint64_t i = from; i < to && copied < capacity; ++i) {
      buffer[copied++] = i;
      next = i + 1;
    }
    if (copied == capacity) break;
  }
  if (range) {
    // A buffer that was not filled means the window holds nothing more, so it moves to its end.
    // With ranges {3, 2}, {10, 3}, window {4, 7} and capacity 2, indexes 4 and 10 are copied and
    // the window becomes {11, 0}.
    if (copied < capacity) next = hi;
    range->location = next;
    range->length = hi - next;
  }
  return copied;
}

bool ZIndexSet::containsIndexesInRange(uint64_t location, uint64_t length) const {
  if (length == 0) return true;
  // need is the lowest index not yet proven present. For ranges {2, 3}, {5, 2} and a request for 3
  // to 5, it goes from 3 to 5 to 7, which passes the end 6.
  uint64_t need = location;
  const uint64_t end = clampedEnd(location, length);
  for (const ZRange& r : m_ranges) {
    if (r.length == 0 || r.end() <= need) continue;
    if (r.location > need) return false;
    need = r.end();  // ranges that touch continue the run
    if (need >= end) return true;
  }
  return false;
}

bool ZIndexSet::containsIndexes(const ZIndexSet* other) const {
  // Empty ranges in other pass, since length 0 is contained anywhere.
  for (const ZRange& r : other->m_ranges)
    if (!containsIndexesInRange(r.location, r.length)) return false;
  return true;
}

bool ZIndexSet::containsIndex(uint64_t index) const {
  return containsIndexesInRange(index, 1);
}

uint64_t ZIndexSet::indexGreaterThanIndex(uint64_t index) const {
  for (uint64_t k = 0; k < m_ranges.count; ++k) {
    const ZRange& r = m_ranges[k];
    // Past this line r.end() is above index, so index + 1 below cannot wrap.
    if (r.length == 0 || r.end() <= index) continue;
    if (index < r.location) return r.location;
    if (index + 1 < r.end()) return index + 1;
    // index is the last one of its range, so the answer is the start of the next range that holds
    // anything.
    for (uint64_t f = k + 1; f < m_ranges.count; ++f)
      if (m_ranges[f].length) return m_ranges[f].location;
    return ZNotFound;
  }
  return ZNotFound;
}

uint64_t ZIndexSet::indexGreaterThanOrEqualToIndex(uint64_t index) const {
  for (const ZRange& r : m_ranges)
    if (r.length && r.end() > index) return std::max(index, r.location);
  return ZNotFound;
}

uint64_t ZIndexSet::indexLessThanOrEqualToIndex(uint64_t index) const {
  for (uint64_t k = m_ranges.count; k-- > 0;) {
    const ZRange& r = m_ranges[k];
    if (r.length == 0 || r.location > index) continue;
    // This is the last non-empty range starting at or before index, so the answer is index itself
    // or, when index lies in the gap behind it, the range's final index.
    return index < r.end() ? index : r.end() - 1;
  }
  return ZNotFound;
}

uint64_t ZIndexSet::indexLessThanIndex(uint64_t index) const {
  // Guards the index - 1 below, which would wrap for 0.
  if (index == 0) return ZNotFound;
  for (uint64_t k = m_ranges.count; k-- > 0;) {
    const ZRange& r = m_ranges[k];
    if (r.length == 0 || r.location > index) continue;
    if (index - 1 >= r.location && index - 1 < r.end()) return index - 1;
    // With ranges {2, 3}, {10, 2}, index 7 falls in the gap and gets 4 here. Index 10 is itself
    // the start of a range, so the search goes on to the range before it and also gets 4.
    if (r.location != index) return r.end() - 1;
    for (uint64_t p = k; p-- > 0;)
      if (m_ranges[p].length) return m_ranges[p].end() - 1;
    return ZNotFound;
  }
  return ZNotFound;
}

bool ZIndexSet::intersectsIndexesInRange(uint64_t location, uint64_t length) const {
  for (const ZRange& r : m_ranges)
    if (r.length && r.end() > location) return r.location < clampedEnd(location, length);
  return false;
}

// ZMutableIndexSet

void ZMutableIndexSet::indexSet(ZSmartPtr<ZMutableIndexSet>& out) {
  out = new ZMutableIndexSet;
}

void ZMutableIndexSet::indexSetWithIndex(ZSmartPtr<ZMutableIndexSet>& out, uint64_t index) {
  out = new ZMutableIndexSet(index, 1);
}

void ZMutableIndexSet::indexSetWithRange(ZSmartPtr<ZMutableIndexSet>& out, uint64_t location,
                                         uint64_t length) {
  out = new ZMutableIndexSet(location, length);
}

void ZMutableIndexSet::initWithIndexSet(ZSmartPtr<ZMutableIndexSet>& out,
                                        const ZIndexSet* other) {
  out = new ZMutableIndexSet(other);
}

void ZMutableIndexSet::addIndexesInRange(uint64_t location, uint64_t length) {
  const uint64_t newEnd = clampedEnd(location, length);
  // Recomputed because clamping may have shortened the range.
  length = newEnd - location;
  // An empty range stored among the others would hold no index yet count
  // as the first or last range.
  if (length == 0) return;
  // The last non-empty range starting at or before location.
  uint64_t at = ZNotFound;
  for (uint64_t k = m_ranges.count; k-- > 0;) {
    if (m_ranges[k].length && m_ranges[k].location <= location) {
      at = k;
      break;
    }
  }
  uint64_t holder;
  if (at == ZNotFound) {
    // Nothing non-empty starts this early, so the range goes in front. The {0, 0} of a new set
    // ends up behind it and is absorbed below: adding 5 gives {5, 1}, {0, 0}, and 0 <= 6 removes
    // the second.
    m_ranges.insertAt(0, ZRange{location, length});
    holder = 0;
  } else if (m_ranges[at].end() >= newEnd) {
    return;
  } else if (m_ranges[at].end() < location) {
    m_ranges.insertAt(at + 1, ZRange{location, length});
    holder = at + 1;
  } else {
    // Reached when the range at this position overlaps the new one or ends exactly at location, so
    // touching ranges become one.
    m_ranges[at].length = newEnd - m_ranges[at].location;
    holder = at;
  }
  uint64_t end = m_ranges[holder].end();
  while (holder + 1 < m_ranges.count && m_ranges[holder + 1].location <= end) {
    // The maximum matters when an absorbed range ends earlier than the new one. Adding {4, 7} to
    // {2, 3}, {10, 2} first gives {2, 9} with end 11, then absorbs {10, 2}, raises end to 12 and
    // leaves {2, 10}.
    end = std::max(end, m_ranges[holder + 1].end());
    m_ranges.removeAt(holder + 1);
  }
  m_ranges[holder].length = end - m_ranges[holder].location;
}

void ZMutableIndexSet::addIndexes(const ZIndexSet* other) {
  ZIndexSet snapshot(other);  // other may be this set
  for (uint64_t i = 0; i < snapshot.rangeCount(); ++i) {
    ZRange r = snapshot.rangeAtIndex(i);
    addIndexesInRange(r.location, r.length);
  }
}

void ZMutableIndexSet::addIndex(uint64_t index) { addIndexesInRange(index, 1); }

void ZMutableIndexSet::removeAllIndexes() { m_ranges.resize(0); }

void ZMutableIndexSet::removeIndexesInRange(uint64_t location, uint64_t length) {
  if (length == 0) return;
  const uint64_t end = clampedEnd(location, length);
  uint64_t k = 0;
  while (k < m_ranges.count) {
    // A copy, since the branches below rewrite or move the stored range while still needing its
    // old bounds.
    ZRange r = m_ranges[k];
    if (r.length == 0 || r.end() <= location || r.location >= end) {
      ++k;
      continue;
    }
    bool keepLeft = r.location < location;
    bool keepRight = r.end() > end;
    if (keepLeft && keepRight) {
      m_ranges[k].length = location - r.location;
      m_ranges.insertAt(k + 1, ZRange{end, r.end() - end});
      // Steps over both pieces: removing 3 from {2, 3} leaves {2, 1} and {4, 1}.
      k += 2;
    } else if (keepLeft) {
      m_ranges[k].length = location - r.location;
      ++k;
    } else if (keepRight) {
      m_ranges[k] = ZRange{end, r.end() - end};
      ++k;
    } else {
      // k stays put because the following range has moved into this position.
      m_ranges.removeAt(k);
    }
  }
}

void ZMutableIndexSet::removeIndexes(const ZIndexSet* other) {
  // Copied first so that removing a set from itself does not shorten the list being walked.
  ZIndexSet snapshot(other);
  for (uint64_t i = 0; i < snapshot.rangeCount(); ++i) {
    ZRange r = snapshot.rangeAtIndex(i);
    removeIndexesInRange(r.location, r.length);
  }
}

void ZMutableIndexSet::removeIndex(uint64_t index) { removeIndexesInRange(index, 1); }

void ZMutableIndexSet::shiftIndexesStartingAtIndex(uint64_t start, int64_t delta) {
  if (delta >= 0) {
    for (uint64_t k = 0; k < m_ranges.count; ++k) {
      ZRange r = m_ranges[k];
      // Splits the range that straddles start, so that its right part can move alone. At most one
      // range can straddle it, hence the break.
      if (r.location < start && start < r.end()) {
        m_ranges[k].length = start - r.location;
        m_ranges.insertAt(k + 1, ZRange{start, r.end() - start});
        break;
      }
    }
    // Indexes that would move past the largest index are dropped, as those
    // that would move below 0 are for a negative delta.
    const uint64_t d = static_cast<uint64_t>(delta);
    uint64_t k = 0;
    while (k < m_ranges.count) {
      ZRange r = m_ranges[k];
      if (r.location < start) {
        ++k;
        continue;
      }
      const uint64_t location = clampedEnd(r.location, d);
      const uint64_t end = clampedEnd(clampedEnd(r.location, r.length), d);
      // Both bounds clamped to the same value means the whole range passed the top. A range that
      // was empty already is kept and moves along.
      if (r.length != 0 && location == end) {
        m_ranges.removeAt(k);
        continue;
      }
      m_ranges[k] = ZRange{location, end - location};
      ++k;
    }
    return;
  }
  // Negating after adding 1 avoids overflow for INT64_MIN; for -5 it computes 4 + 1 = 5.
  const uint64_t d = static_cast<uint64_t>(-(delta + 1)) + 1;
  // Indexes that would move below 0 are removed with the closed gap.
  uint64_t from = start >= d ? start - d : 0;
  // When d exceeds start, indexes from start to d - 1 would go below 0 and are removed as well.
  // Start 3 with delta -10 removes 0 to 9, and {10, 2} becomes {0, 2}.
  uint64_t to = std::max(start, d);
  removeIndexesInRange(from, to - from);
  // Removal skips empty ranges, so one may still lie between start and d; the second test keeps
  // its location from wrapping.
  for (ZRange& r : m_ranges)
    if (r.location >= start && r.location >= d) r.location -= d;
}
