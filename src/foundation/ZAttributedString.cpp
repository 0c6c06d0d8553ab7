/*
 * Implements text whose stretches carry attribute dictionaries, in an immutable and a mutable
 * form, plus an enumerator over those stretches. A stretch is a run: a range in one vector paired
 * with the dictionary at the same index in a parallel array, kept sorted, non-empty and without
 * overlap, while characters outside the runs simply have no attributes. Edits on the mutable form
 * clip the range, split runs at its borders, then remove, shift or fill whole runs, and finally
 * merge equal neighbours. The text and the runs are changed in separate steps, so an edit has to
 * move both by the same amount.
 */
#include "foundation/ZAttributedString.h"

#include <algorithm>

#include "foundation/ZArray.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZString.h"

Z_CLASS_NAME_DEF(ZAttributedString);
Z_CLASS_NAME_DEF(ZMutableAttributedString);
Z_CLASS_NAME_DEF(ZAttributedStringEnumerator);

namespace {

// A null object and an object that yields no description both come out as "(null)".
void appendDescription(ZMutableString* text, const ZObject* object) {
  ZSmartPtr<ZString> d;
  if (object) object->description(d);
  if (d)
    text->appendString(d);
  else
    text->appendUTF8String("(null)");
}

// Limits a range to a text of the given length. Comparing against length - location avoids adding
// location and length, which could overflow. With length 10, {8, 5} becomes {8, 2} and {12, 3}
// becomes {10, 0}.
ZRange clip(ZRange range, uint64_t length) {
  uint64_t location = std::min(range.location, length);
  return {location, std::min(range.length, length - location)};
}

}  // namespace

// ZAttributedString

ZAttributedString::ZAttributedString() : m_runs(ZVectorGrowPowersOfTwo) {
  ZMutableArray::create(m_attributes);
}

// The const_cast lets m_text refer to the caller's text object; no copy is made here, unlike in
// the mutable class.
ZAttributedString::ZAttributedString(const ZString* text, ZDictionary* attributes)
    : ZAttributedString() {
  if (text)
    m_text = const_cast<ZString*>(text);
  else
    ZString::stringWithUTF8String(m_text, "");
  // An empty text gets no run: runs never have length 0.
  if (attributes && length() > 0) {
    m_runs.append({0, length()});
    m_attributes->addObject(attributes);
  }
}

ZAttributedString::ZAttributedString(const ZAttributedString* other, ZRange range)
    : ZAttributedString() {
  range = clip(range, other->length());
  other->m_text->substringWithRange(m_text, range.location, range.length);
  appendRunsFrom(other, range, false);
}

ZAttributedString::~ZAttributedString() = default;

uint64_t ZAttributedString::length() const { return m_text->length(); }

// Entry i of m_attributes belongs to m_runs[i], so code that inserts or removes a run has to
// change both at the same index.
ZDictionary* ZAttributedString::dictionaryAt(uint64_t runIndex) const {
  return zCast<ZDictionary>(m_attributes->objectAtIndexUnretained(runIndex));
}

// Appends the parts of the other string's runs that fall inside range, rebased so that
// range.location becomes 0. For range {4, 6}, a run {2, 5} overlaps from 4 to 7 and is stored as
// {0, 3}. The mutable class asks for mutable dictionary copies because it later edits them in
// place.
void ZAttributedString::appendRunsFrom(const ZAttributedString* other, ZRange range,
                                       bool mutableCopies) {
  range = clip(range, other->length());
  for (uint64_t i = 0; i < other->m_runs.count; ++i) {
    const ZRange& run = other->m_runs[i];
    uint64_t start = std::max(run.location, range.location);
    uint64_t end = std::min(run.end(), range.end());
    // No overlap; skipping it also keeps runs of length 0 out.
    if (start >= end) continue;
    ZSmartPtr<ZObject> copy;
    if (mutableCopies)
      other->dictionaryAt(i)->mutableCopy(copy);
    else
      other->dictionaryAt(i)->copy(copy);
    m_runs.append({start - range.location, end - start});
    m_attributes->addObject(copy);
  }
}

// Runs are compared as stored, so two strings with the same attributes per character but different
// run borders are unequal. Mutable edits merge neighbouring equal runs, which keeps such
// differences rare.
bool ZAttributedString::isEqual(const ZObject* other) const {
  const auto* s = zCast<ZAttributedString>(other);
  if (!s) return false;
  if (s == this) return true;
  if (!ZString::equalStrings(m_text, s->m_text)) return false;
  if (!m_attributes->isEqual(s->m_attributes)) return false;
  if (m_runs.count != s->m_runs.count) return false;
  for (uint64_t i = 0; i < m_runs.count; ++i) {
    if (m_runs[i].location != s->m_runs[i].location || m_runs[i].length != s->m_runs[i].length)
      return false;
  }
  return true;
}

// Run ranges are left out, so strings that differ only in them share a hash; isEqual tells them
// apart.
uint64_t ZAttributedString::hash() const { return m_text->hash() ^ m_attributes->hash(); }

// Writes attributed stretches as tagged text and gaps as plain text, then lists the run ranges.
// For "abc" with one pair k:v on the first character the result is "<r 0:1k:v>a</r>bc[0:1 ]".
void ZAttributedString::description(ZSmartPtr<ZString>& out) const {
  ZSmartPtr<ZMutableString> text;
  ZMutableString::create(text);
  uint64_t n = length();
  uint64_t next = 0;  // the first run that does not end before i
  for (uint64_t i = 0; i < n;) {
    while (next < m_runs.count && m_runs[next].end() <= i) ++next;
    if (next < m_runs.count && m_runs[next].location <= i) {
      const ZRange& run = m_runs[next];
      text->appendCFormat("<r %llu:%llu", static_cast<unsigned long long>(run.location),
                          static_cast<unsigned long long>(run.length));
      ZDictionaryIterator it(dictionaryAt(next), true);
      ZSmartPtr<ZObject> key, value;
      while (it.nextKeyAndValue(key, value)) {
        appendDescription(text, key);
        text->appendCharacter(u':');
        appendDescription(text, value);
      }
      text->appendCharacter(u'>');
      text->appendSubstring(m_text, run.location, run.length);
      text->appendUTF8String("</r>");
      i = run.end();
    } else {
      // In a gap: copy plain text up to the next run, or to the end of the text if no run follows.
      uint64_t stop = next < m_runs.count ? std::min(m_runs[next].location, n) : n;
      text->appendSubstring(m_text, i, stop - i);
      i = stop;
    }
  }
  text->appendCharacter(u'[');
  for (const ZRange& run : m_runs) {
    text->appendCFormat("%llu:%llu ", static_cast<unsigned long long>(run.location),
                        static_cast<unsigned long long>(run.length));
  }
  text->appendCharacter(u']');
  out = text.get();
}

// Produces an immutable string with its own dictionary copies. The text object is shared unless
// this string is mutable.
void ZAttributedString::copy(ZSmartPtr<ZObject>& out) const {
  auto* result = new ZAttributedString();
  ZSmartPtr<ZObject> keep(result);
  // The immutable copy must not follow later edits of a mutable text.
  if (zCast<ZMutableAttributedString>(this)) {
    ZSmartPtr<ZObject> text;
    m_text->copy(text);
    result->m_text = text.cast<ZString>();
  } else {
    result->m_text = m_text;
  }
  result->appendRunsFrom(this, {0, length()}, false);
  out = keep;
}

void ZAttributedString::mutableCopy(ZSmartPtr<ZObject>& out) const {
  out = new ZMutableAttributedString(this);
}

// If no run covers index, because it lies in a gap or past the end, out becomes null and range is
// left untouched.
void ZAttributedString::attributesAtIndex(ZSmartPtr<ZDictionary>& out, uint64_t index,
                                          ZRange* range) const {
  uint64_t r = runIndexAt(index);
  if (r == ZNotFound) {
    out = nullptr;
    return;
  }
  out = dictionaryAt(r);
  if (range) *range = m_runs[r];
}

void ZAttributedString::attributedSubstringFromRange(ZSmartPtr<ZAttributedString>& out,
                                                     ZRange range) const {
  out = new ZAttributedString(this, range);
}

// The enumerator gets a pointer to this string's own run vector, not a snapshot, so the string has
// to outlive it and should not be edited while it is in use.
void ZAttributedString::attributeEnumerator(ZSmartPtr<ZEnumerator>& out) const {
  out = new ZAttributedStringEnumerator(&m_runs, m_attributes);
}

// Ranges are half-open: a run {2, 3} covers 2, 3 and 4, but not 5.
uint64_t ZAttributedString::runIndexAt(uint64_t index) const {
  for (uint64_t i = 0; i < m_runs.count; ++i) {
    if (m_runs[i].location <= index && index < m_runs[i].end()) return i;
  }
  return ZNotFound;
}

// Returns the run covering index if there is one. Otherwise a negative direction gives the first
// run that starts after index, a positive one the last run that ends at or before it, and 0 gives
// ZNotFound.
uint64_t ZAttributedString::runIndexBeside(uint64_t index, int direction) const {
  uint64_t r = runIndexAt(index);
  if (r != ZNotFound) return r;
  if (direction < 0) {
    for (uint64_t i = 0; i < m_runs.count; ++i) {
      if (m_runs[i].location > index) return i;
    }
  } else if (direction > 0) {
    for (uint64_t i = m_runs.count; i-- > 0;) {
      if (m_runs[i].end() <= index) return i;
    }
  }
  return ZNotFound;
}

// ZMutableAttributedString

ZMutableAttributedString::ZMutableAttributedString(const ZAttributedString* other) {
  takeMutableCopyOf(other->string());
  appendRunsFrom(other, {0, other->length()}, true);
}

ZMutableAttributedString::ZMutableAttributedString(const ZAttributedString* other,
                                                   ZRange range) {
  range = clip(range, other->length());
  ZSmartPtr<ZString> text;
  other->string()->substringWithRange(text, range.location, range.length);
  takeMutableCopyOf(text);
  appendRunsFrom(other, range, true);
}

ZMutableAttributedString::ZMutableAttributedString(const ZString* text,
                                                   const ZDictionary* attributes) {
  takeMutableCopyOf(text);
  if (attributes && length() > 0) {
    ZSmartPtr<ZObject> copy;
    attributes->mutableCopy(copy);
    m_runs.append({0, length()});
    m_attributes->addObject(copy);
  }
}

// Makes m_text and m_mutableText refer to the same new object, so the inherited readers see edits
// made through m_mutableText. Both must be replaced together.
void ZMutableAttributedString::takeMutableCopyOf(const ZString* text) {
  if (text)
    mutableCopyAsMutableString(m_mutableText, text);
  else
    ZMutableString::create(m_mutableText);
  m_text = m_mutableText.get();
}

ZMutableDictionary* ZMutableAttributedString::mutableDictionaryAt(uint64_t runIndex) const {
  return zCast<ZMutableDictionary>(m_attributes->objectAtIndexUnretained(runIndex));
}

ZRange ZMutableAttributedString::clipped(ZRange range) const { return clip(range, length()); }

void ZMutableAttributedString::attributesAtIndex(ZSmartPtr<ZMutableDictionary>& out,
                                                 uint64_t index, ZRange* range) const {
  uint64_t r = runIndexAt(index);
  if (r == ZNotFound) {
    out = nullptr;
    return;
  }
  out = mutableDictionaryAt(r);
  if (range) *range = m_runs[r];
}

// Primitive edits

void ZMutableAttributedString::insertRunAt(uint64_t runIndex, ZRange range,
                                           ZMutableDictionary* attributes) {
  m_runs.insertAt(runIndex, range);
  m_attributes->insertObjectAtIndex(attributes, runIndex);
}

void ZMutableAttributedString::removeRunAt(uint64_t runIndex) {
  m_runs.removeAt(runIndex);
  m_attributes->removeObjectAtIndex(runIndex);
}

// Cuts the run that spans index so that a run border falls there. Looking up index - 1 finds only
// a run that begins before index, so an index already on a border or in a gap changes nothing.
// Splitting {2, 6} at 5 gives {2, 3} and {5, 3}.
void ZMutableAttributedString::splitRunAt(uint64_t index) {
  if (index == 0) return;
  uint64_t r = runIndexAt(index - 1);
  if (r == ZNotFound) return;
  uint64_t end = m_runs[r].end();
  if (index >= end) return;
  m_runs[r].length = index - m_runs[r].location;
  // The second half needs its own dictionary, or a later edit to one half would change the other
  // as well.
  ZSmartPtr<ZObject> copy;
  mutableDictionaryAt(r)->mutableCopy(copy);
  insertRunAt(r + 1, {index, end - index}, copy.cast<ZMutableDictionary>());
}

// Moves the run at index and those after it. A run that begins before index and reaches past it
// would move as a whole, so callers split at index or clear the range first.
void ZMutableAttributedString::shiftRuns(uint64_t index, int64_t distance) {
  uint64_t first = runIndexBeside(index, -1);
  if (first == ZNotFound) return;
  // A negative distance wraps when cast to unsigned, and the addition wraps back: location 9 with
  // distance -4 gives 5.
  for (uint64_t i = first; i < m_runs.count; ++i)
    m_runs[i].location += static_cast<uint64_t>(distance);
}

// Gives each uncovered stretch of range a run with its own copy of attributes, or an empty
// dictionary if attributes is null. Existing runs stay as they are. For range {0, 10} with a run
// {3, 2}, it adds {0, 3} and {5, 5}.
void ZMutableAttributedString::fillGaps(ZRange range, const ZDictionary* attributes) {
  uint64_t position = range.location;
  uint64_t end = range.end();
  while (position < end) {
    uint64_t r = runIndexAt(position);
    if (r != ZNotFound) {
      position = m_runs[r].end();
      continue;
    }
    // Finds the first run after the gap, which is also the index where the new run must go to keep
    // the order.
    uint64_t next = 0;
    while (next < m_runs.count && m_runs[next].location <= position) ++next;
    // A gap that reaches past the range is filled only up to the range's end.
    uint64_t stop = end;
    if (next < m_runs.count && m_runs[next].location < end) stop = m_runs[next].location;
    ZSmartPtr<ZMutableDictionary> dictionary;
    if (attributes) {
      ZSmartPtr<ZObject> copy;
      attributes->mutableCopy(copy);
      dictionary = copy.cast<ZMutableDictionary>();
    } else {
      ZMutableDictionary::dictionary(dictionary);
    }
    insertRunAt(next, {position, stop - position}, dictionary);
    position = stop;
  }
}

// Opens a hole of range.length at range.location and fills it with one run. Inserting {4, 2} into
// a run {0, 10} splits it into {0, 4} and {4, 6}, moves the second to {6, 6} and fills {4, 2}. The
// text is left to the caller, and so is merging.
void ZMutableAttributedString::insertRun(ZRange range, const ZDictionary* attributes) {
  // A stretch of length 0 would only split a run and leave it unmerged.
  if (range.length == 0) return;
  splitRunAt(range.location);
  shiftRuns(range.location, static_cast<int64_t>(range.length));
  ZSmartPtr<ZMutableDictionary> empty;
  if (!attributes) {
    ZMutableDictionary::dictionary(empty);
    attributes = empty;
  }
  fillGaps(range, attributes);
}

// Cuts range out of the runs and closes the hole, without touching the text. Removing {3, 4} from
// a run {0, 10} leaves {0, 3} and {7, 3}; the latter moves to {3, 3}, and the two merge into {0,
// 6}.
void ZMutableAttributedString::removeRuns(ZRange range) {
  splitRunAt(range.location);
  splitRunAt(range.end());
  // After the two splits a run lies either wholly inside or wholly outside the range. Going
  // backwards keeps the indexes still to be visited valid.
  for (uint64_t i = m_runs.count; i-- > 0;) {
    if (m_runs[i].location >= range.location && m_runs[i].end() <= range.end()) removeRunAt(i);
  }
  shiftRuns(range.location, -static_cast<int64_t>(range.length));
  mergeRuns();
}

// Turns runs with an empty dictionary into gaps, so attributesAtIndex then yields null there
// instead of an empty dictionary.
void ZMutableAttributedString::removeEmptyRuns() {
  for (uint64_t i = m_runs.count; i-- > 0;) {
    if (dictionaryAt(i)->count() == 0) removeRunAt(i);
  }
}

void ZMutableAttributedString::mergeRuns() {
  uint64_t i = 0;
  while (i + 1 < m_runs.count) {
    if (m_runs[i].end() == m_runs[i + 1].location && dictionaryAt(i)->isEqual(dictionaryAt(i + 1))) {
      // The index stays put after a merge, so the grown run is compared with its new neighbour
      // too. Runs with a gap between them are never joined.
      m_runs[i].length += m_runs[i + 1].length;
      removeRunAt(i + 1);
    } else {
      ++i;
    }
  }
}

// Editing

void ZMutableAttributedString::replaceCharactersInRange(ZRange range, const ZString* string) {
  range = clipped(range);
  removeRuns(range);
  insertRun({range.location, string ? string->length() : 0}, nullptr);
  m_mutableText->replaceCharactersInRange(range.location, range.length, string);
  mergeRuns();
}

void ZMutableAttributedString::deleteCharactersInRange(ZRange range) {
  range = clipped(range);
  m_mutableText->deleteCharactersInRange(range.location, range.length);
  removeRuns(range);
  removeEmptyRuns();
  mergeRuns();
}

// Replaces the attributes in range instead of adding to them. removeRuns pulls later runs left by
// range.length and insertRun pushes them back, so they end where they started and the text needs
// no change.
void ZMutableAttributedString::setAttributes(const ZDictionary* attributes, ZRange range) {
  range = clipped(range);
  removeRuns(range);
  // This has to come before insertRun, since null attributes make a run with an empty dictionary
  // that is meant to survive this call.
  removeEmptyRuns();
  insertRun(range, attributes);
  mergeRuns();
}

void ZMutableAttributedString::addAttribute(ZObject* key, ZObject* value, ZRange range) {
  if (!key || !value) return;
  ZSmartPtr<ZDictionary> pair;
  ZDictionary::dictionaryWithObjectForKey(pair, value, key);
  addAttributes(pair, range);
}

// The splits confine the change to range, and filling the gaps gives characters without attributes
// a dictionary to receive the new entries. Entries under other keys are kept.
void ZMutableAttributedString::addAttributes(const ZDictionary* attributes, ZRange range) {
  if (!attributes) return;
  range = clipped(range);
  splitRunAt(range.location);
  splitRunAt(range.end());
  fillGaps(range, nullptr);
  for (uint64_t i = 0; i < m_runs.count; ++i) {
    if (m_runs[i].location >= range.location && m_runs[i].end() <= range.end())
      mutableDictionaryAt(i)->addEntriesFromDictionary(attributes);
  }
  mergeRuns();
}

void ZMutableAttributedString::removeAttribute(const ZObject* key, ZRange range) {
  if (!key) return;
  range = clipped(range);
  splitRunAt(range.location);
  splitRunAt(range.end());
  fillGaps(range, nullptr);
  for (uint64_t i = 0; i < m_runs.count; ++i) {
    if (m_runs[i].location >= range.location && m_runs[i].end() <= range.end())
      mutableDictionaryAt(i)->removeObjectForKey(key);
  }
  // Drops runs that lost their last attribute along with the empty ones fillGaps just made. It
  // works on the whole string, so empty runs outside range go too.
  removeEmptyRuns();
  mergeRuns();
}

// Inserts the text of other and copies of its runs, moved by index. Gaps in other remain gaps
// here, and an index past the end appends.
void ZMutableAttributedString::insertAttributedString(const ZAttributedString* other,
                                                      uint64_t index) {
  if (!other) return;
  // Inserting into itself: work from a snapshot, the runs change underway.
  ZSmartPtr<ZObject> snapshot;
  if (other == this) {
    copy(snapshot);
    other = zCast<ZAttributedString>(snapshot.get());
  }
  index = std::min(index, length());
  uint64_t n = other->length();
  splitRunAt(index);
  shiftRuns(index, static_cast<int64_t>(n));
  m_mutableText->insertString(other->string(), index);
  // After the split and the shift, this is the first run behind the insertion point; the new runs
  // go in before it, in their own order.
  uint64_t position = 0;
  while (position < m_runs.count && m_runs[position].location < index) ++position;
  const ZRangeVector& runs = other->runs();
  for (uint64_t i = 0; i < runs.count; ++i) {
    ZSmartPtr<ZObject> copy;
    zCast<ZDictionary>(other->attributeList()->objectAtIndexUnretained(i))->mutableCopy(copy);
    insertRunAt(position++, {runs[i].location + index, runs[i].length},
                copy.cast<ZMutableDictionary>());
  }
  mergeRuns();
}

void ZMutableAttributedString::appendAttributedString(const ZAttributedString* other) {
  insertAttributedString(other, length());
}

// A null other only deletes the range.
void ZMutableAttributedString::replaceCharactersWithAttributedString(
    ZRange range, const ZAttributedString* other) {
  ZSmartPtr<ZObject> snapshot;
  // The snapshot must be taken before the deletion, which would otherwise also shorten the text to
  // be inserted.
  if (other == this) {
    copy(snapshot);
    other = zCast<ZAttributedString>(snapshot.get());
  }
  range = clipped(range);
  deleteCharactersInRange(range);
  insertAttributedString(other, range.location);
}

// Passing the string itself returns early, since clearing the runs first would lose the attributes
// to be copied. Null leaves an empty string.
void ZMutableAttributedString::setAttributedString(const ZAttributedString* other) {
  if (other == this) return;
  m_runs.clear();
  m_attributes->removeAllObjects();
  if (!other) {
    takeMutableCopyOf(nullptr);
    return;
  }
  takeMutableCopyOf(other->string());
  appendRunsFrom(other, {0, other->length()}, true);
}

// ZAttributedStringEnumerator

ZAttributedStringEnumerator::ZAttributedStringEnumerator(const ZRangeVector* runs,
                                                         ZMutableArray* attributes)
    : m_runs(runs), m_attributes(attributes) {}

// Shares its position with nextObjectWithRange, so calls to the two can be mixed and each
// continues where the last one stopped.
bool ZAttributedStringEnumerator::nextObject(ZSmartPtr<ZObject>& out) {
  ZSmartPtr<ZDictionary> dictionary;
  bool found = nextObjectWithRange(dictionary, nullptr);
  out = dictionary.get();
  return found;
}

// Steps through the stored runs in order; gaps are not reported. At the end out is null and the
// position stays, so further calls keep returning false unless runs are added.
bool ZAttributedStringEnumerator::nextObjectWithRange(ZSmartPtr<ZDictionary>& out,
                                                      ZRange* range) {
  if (m_index >= m_runs->count || m_index >= m_attributes->count()) {
    out = nullptr;
    return false;
  }
  out = zCast<ZDictionary>(m_attributes->objectAtIndexUnretained(m_index));
  if (range) *range = (*m_runs)[m_index];
  ++m_index;
  return true;
}
