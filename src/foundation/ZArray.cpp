/*
 * Stores retained object pointers in a vector and builds copying, comparing, searching, sorting
 * and enumeration on it. A mutable array keeps a list of the enumerators it handed out: each
 * retains the array and reads it directly, while the array holds only a plain pointer back.
 * Insertion gives those enumerators a snapshot and clears the list; appends and removals leave
 * them on the live content. An enumerator that dies while registered takes itself off the list.
 */
#include "foundation/ZArray.h"

#include <utility>

#include "foundation/ZNumber.h"
#include "foundation/ZString.h"

Z_CLASS_NAME_DEF(ZArray);
Z_CLASS_NAME_DEF(ZMutableArray);
Z_CLASS_NAME_DEF(ZArrayEnumerator);
Z_CLASS_NAME_DEF(ZMutableArrayEnumerator);

namespace {

void appendDescription(ZMutableString* text, const ZObject* object) {
  ZSmartPtr<ZString> d;
  if (object) object->description(d);
  if (d) {
    text->appendString(d);
  } else {
    static const char16_t kNull[] = u"(null)";
    text->appendCharacters(kNull, 6);
  }
}

void appendASCII(ZMutableString* text, const char* ascii) {
  while (*ascii) text->appendCharacter(static_cast<char16_t>(*ascii++));
}

}  // namespace

// ZArray

ZArray::ZArray() : m_elements(0) {}

ZArray::ZArray(uint8_t flags) : m_elements(flags) {}

ZArray::~ZArray() {
  for (ZObject* element : m_elements) element->release();
}

void ZArray::appendRetained(ZObject* object) {
  object->retain();
  m_elements.append(object);
}

void ZArray::createEmpty(ZSmartPtr<ZArray>& out) { out = new ZArray; }

void ZArray::arrayWithObject(ZSmartPtr<ZArray>& out, ZObject* object) {
  initWithObjects(out, &object, 1);
}

void ZArray::arrayWithObjectRef(ZSmartPtr<ZArray>& out, ZObject& object) {
  arrayWithObject(out, &object);
}

// objectAtIndex leaves a retained element in the smart pointer and detach() moves that reference
// into the slot, so no extra retain is needed. Since out is assigned last, array may be the very
// one out holds.
void ZArray::arrayWithArray(ZSmartPtr<ZArray>& out, const ZArray* array) {
  auto* result = new ZArray;
  uint64_t n = array->count();
  result->m_elements.resize(n);
  for (uint64_t i = 0; i < n; ++i) {
    ZSmartPtr<ZObject> element;
    array->objectAtIndex(element, i);
    result->m_elements[i] = element.detach();
  }
  out = result;
}

void ZArray::initWithObjects(ZSmartPtr<ZArray>& out, ZObject* const* objects, uint64_t count) {
  auto* result = new ZArray;
  result->m_elements.resize(count);
  for (uint64_t i = 0; i < count; ++i) {
    objects[i]->retain();
    result->m_elements[i] = objects[i];
  }
  out = result;
}

// The cast is to ZArray, so a mutable and an immutable array with equal elements in the same order
// are equal.
bool ZArray::isEqual(const ZObject* other) const {
  const auto* array = zCast<ZArray>(other);
  if (!array) return false;
  if (array == this) return true;
  uint64_t n = count();
  if (array->count() != n) return false;
  for (uint64_t i = 0; i < n; ++i)
    if (!objectAtIndexUnretained(i)->isEqual(array->objectAtIndexUnretained(i))) return false;
  return true;
}

// Starts from the number of elements used, at most 5, and XORs in their hashes: one element with
// hash 100 gives 1 ^ 100 = 101. XOR ignores order, so [1, 2] and [2, 1] hash alike without being
// equal.
uint64_t ZArray::hash() const {
  uint64_t n = count() < 5 ? count() : 5;
  uint64_t h = n;
  for (uint64_t i = 0; i < n; ++i) h ^= objectAtIndexUnretained(i)->hash();
  return h;
}

void ZArray::description(ZSmartPtr<ZString>& out) const {
  ZSmartPtr<ZMutableString> text;
  ZMutableString::create(text);
  text->appendCharacter(u'[');
  for (uint64_t i = 0; i < count(); ++i) {
    if (i > 0) appendASCII(text, ", ");
    appendDescription(text, objectAtIndexUnretained(i));
  }
  text->appendCharacter(u']');
  out = text.get();
}

void ZArray::copy(ZSmartPtr<ZObject>& out) const {
  ZSmartPtr<ZArray> result;
  arrayWithArray(result, this);
  out = result.get();
}

void ZArray::mutableCopy(ZSmartPtr<ZObject>& out) const {
  ZSmartPtr<ZMutableArray> result;
  ZMutableArray::arrayWithArray(result, this);
  out = result.get();
}

void ZArray::objectEnumerator(ZSmartPtr<ZEnumerator>& out) const {
  out = new ZArrayEnumerator(this);
}

void ZArray::objectAtIndex(ZSmartPtr<ZObject>& out, uint64_t index) const {
  out = m_elements[index];
}

ZObject* ZArray::objectAtIndexUnretained(uint64_t index) const { return m_elements[index]; }

void ZArray::firstObject(ZSmartPtr<ZObject>& out) const { objectAtIndex(out, 0); }

void ZArray::lastObject(ZSmartPtr<ZObject>& out) const { objectAtIndex(out, count() - 1); }

uint64_t ZArray::count() const { return m_elements.count; }

uint64_t ZArray::indexOfObject(const ZObject* object) const {
  for (uint64_t i = 0; i < count(); ++i)
    if (objectAtIndexUnretained(i)->isEqual(object)) return i;
  return ZNotFound;
}

uint64_t ZArray::indexOfObjectInRange(const ZObject* object, uint64_t location,
                                      uint64_t length) const {
  uint64_t end;
  // location 1 with length UINT64_MAX would wrap end to 0; the builtin reports that and the search
  // answers ZNotFound.
  if (length == 0 || __builtin_add_overflow(location, length, &end)) return ZNotFound;
  for (uint64_t i = location; i < end; ++i)
    if (objectAtIndexUnretained(i)->isEqual(object)) return i;
  return ZNotFound;
}

bool ZArray::containsObject(const ZObject* object) const {
  return indexOfObject(object) != ZNotFound;
}

void ZArray::componentsJoinedByString(ZSmartPtr<ZString>& out, const ZString* separator) const {
  ZSmartPtr<ZMutableString> text;
  ZMutableString::create(text);
  uint64_t n = count();
  for (uint64_t i = 0; i < n; ++i) {
    appendDescription(text, objectAtIndexUnretained(i));
    if (i + 1 < n && separator) text->appendString(separator);
  }
  out = text.get();
}

uint64_t ZArray::indexOfObjectInSortedRange(ZObject* object, uint64_t location,
                                            uint64_t length, uint32_t options,
                                            ZComparator* comparator) const {
  // Indexes are signed because hi falls to -1 when the object sorts before index 0, and last is -1
  // for an empty range at 0.
  auto element = [&](int64_t i) { return objectAtIndexUnretained(static_cast<uint64_t>(i)); };
  const int64_t first = static_cast<int64_t>(location);
  const int64_t last = static_cast<int64_t>(location + length) - 1;
  int64_t lo = first, hi = last, found = -1;
  // The comparator gets the element first, so a negative answer means the object lies to the
  // right. Searching [1, 3, 5] for 4 looks at 3 and sets lo to 2, then at 5 and sets hi to 1.
  // Without a hit, hi ends just below the first element that sorts after the object.
  while (hi >= lo) {
    int64_t mid = (lo + hi) / 2;
    int64_t r = comparator->invoke(element(mid), object);
    if (r < 0) {
      lo = mid + 1;
    } else if (r == 0) {
      found = mid;
      break;
    } else {
      hi = mid - 1;
    }
  }
  if (options & kZBinarySearchingFirstEqual) {
    if (found < 0) return ZNotFound;
    // The halving may hit any element of an equal run, so this walks left to its start, one
    // comparison per step, and stops at first even when the run goes on below it.
    int64_t answer = found;
    // The range is sorted, so the equal elements form one run.
    for (int64_t i = found - 1; i >= first; --i) {
      if (comparator->invoke(element(found), element(i)) != 0) break;
      answer = i;
    }
    return static_cast<uint64_t>(answer);
  }
  if (options & kZBinarySearchingLastEqual) {
    if (found < 0) return ZNotFound;
    int64_t answer = found;
    for (int64_t i = found + 1; i <= last; ++i) {
      if (comparator->invoke(element(found), element(i)) != 0) break;
      answer = i;
    }
    return static_cast<uint64_t>(answer);
  }
  // After a hit the place is right behind the element found, not behind the whole run: in [2, 2,
  // 2] the hit is index 1 and the answer 2. Without a hit it is hi + 1, which is 2 for 4 in [1, 3,
  // 5].
  if (options & kZBinarySearchingInsertionIndex)
    return static_cast<uint64_t>((found >= 0 ? found : hi) + 1);
  return ZNotFound;
}

bool ZArray::isSortedUsingComparator(ZComparator* comparator) const {
  uint64_t n = count();
  for (uint64_t i = 0; i + 1 < n; ++i)
    if (comparator->invoke(objectAtIndexUnretained(i), objectAtIndexUnretained(i + 1)) >= 1)
      return false;
  return true;
}

bool ZArray::allObjectsPass(ZPredicate* predicate) const {
  bool answer = true;
  for (uint64_t i = 0; i < count() && answer; ++i)
    answer = predicate->invoke(objectAtIndexUnretained(i));
  return answer;
}

void ZArray::firstString(ZSmartPtr<ZString>& out) const {
  ZSmartPtr<ZObject> first;
  firstObject(first);
  out = first.cast<ZString>();
}

void ZArray::mutableArrayCopy(ZSmartPtr<ZMutableArray>& out) const {
  ZSmartPtr<ZObject> c;
  mutableCopy(c);
  out = c.cast<ZMutableArray>();
}

void arrayLastString(ZSmartPtr<ZString>& out, const ZArray* array) {
  ZSmartPtr<ZObject> last;
  array->lastObject(last);
  out = last.cast<ZString>();
}

void copyAsArray(ZSmartPtr<ZArray>& out, const ZObject* object) {
  ZSmartPtr<ZObject> c;
  if (object) object->copy(c);
  out = c.cast<ZArray>();
}

// ZMutableArray

ZMutableArray::ZMutableArray() : ZArray(ZVectorGrowPowersOfTwo) {}

ZMutableArray::~ZMutableArray() = default;

void ZMutableArray::create(ZSmartPtr<ZMutableArray>& out) { out = new ZMutableArray; }

void ZMutableArray::arrayWithObject(ZSmartPtr<ZMutableArray>& out, ZObject* object) {
  auto* result = new ZMutableArray;
  result->appendRetained(object);
  out = result;
}

void ZMutableArray::arrayWithArray(ZSmartPtr<ZMutableArray>& out, const ZArray* array) {
  auto* result = new ZMutableArray;
  uint64_t n = array->count();
  result->m_elements.resize(n);
  for (uint64_t i = 0; i < n; ++i) {
    ZSmartPtr<ZObject> element;
    array->objectAtIndex(element, i);
    result->m_elements[i] = element.detach();
  }
  out = result;
}

void ZMutableArray::objectEnumerator(ZSmartPtr<ZEnumerator>& out) const {
  // Registration changes m_enumerators, hence the cast in a const method. The list holds plain
  // pointers, so m_registered must be true exactly while the entry exists: the enumerator's
  // destructor relies on it to remove the entry.
  auto* self = const_cast<ZMutableArray*>(this);
  auto* enumerator = new ZMutableArrayEnumerator(self);
  self->m_enumerators.append(enumerator);
  enumerator->m_registered = true;
  out = enumerator;
}

void ZMutableArray::addObject(ZObject* object) { appendRetained(object); }

void ZMutableArray::addObjectsFromArray(const ZArray* array) {
  if (!array) return;
  uint64_t n = array->count();  // read once: the array may be this one
  for (uint64_t i = 0; i < n; ++i) addObject(array->objectAtIndexUnretained(i));
}

void ZMutableArray::insertObjectAtIndex(ZObject* object, uint64_t index) {
  // Comes before the insertion so that the snapshots hold the old content. An insertion ahead of a
  // live enumerator's position would make it return an element twice.
  detachEnumerators();
  object->retain();
  m_elements.insertAt(index, object);
}

// Closes the gap before the release, because the release may destroy the element and run code that
// looks at this array. Live enumerators are not adjusted: one already past index skips an element.
void ZMutableArray::removeObjectAtIndex(uint64_t index) {
  ZObject* element = m_elements[index];
  m_elements.removeAt(index);
  element->release();
}

void ZMutableArray::removeObject(ZObject* object) {
  // The object may be one of the elements, released below.
  ZSmartPtr<ZObject> hold(object);
  uint64_t i = 0;
  // After a removal the next element sits at i, so i moves on only past an element that stays.
  while (i < m_elements.count) {
    if (m_elements[i]->isEqual(object))
      removeObjectAtIndex(i);
    else
      ++i;
  }
}

void ZMutableArray::removeAllObjects() { removeObjectsInRange(0, m_elements.count); }

void ZMutableArray::removeFirstObject() { removeObjectAtIndex(0); }

void ZMutableArray::removeLastObject() { removeObjectAtIndex(m_elements.count - 1); }

void ZMutableArray::removeObjectsInRange(uint64_t location, uint64_t length) {
  // Take the elements out first so that a release that reenters the array
  // sees it consistent.
  ZVector<ZObject*> removed;
  removed.replaceRange(0, 0, m_elements.items + location, length);
  m_elements.replaceRange(location, length, nullptr, 0);
  for (ZObject* element : removed) element->release();
}

void ZMutableArray::replaceObjectAtIndex(uint64_t index, ZObject* object) {
  // Retaining first matters when object is already the element here and the slot holds its last
  // reference: releasing first would destroy it.
  object->retain();
  ZObject* old = m_elements[index];
  m_elements[index] = object;
  old->release();
}

void ZMutableArray::exchangeObjectAtIndex(uint64_t index1, uint64_t index2) {
  std::swap(m_elements[index1], m_elements[index2]);
}

// Quicksort with an explicit list of parts instead of recursion. It only swaps pointers, so no
// reference counts change. items is read once, so compare must not add or remove elements. Sorting
// [3, 1, 2] takes 1 as pivot, swaps it with 3 and leaves i = 1, j = 0; the part 1..2 is queued and
// its swap gives [1, 2, 3].
template <class Compare>
void ZMutableArray::quickSort(Compare compare) {
  struct Part {
    int64_t first, last;
  };
  ZVector<Part> pending(ZVectorGrowPowersOfTwo);
  if (m_elements.count < 2) return;
  pending.append(Part{0, static_cast<int64_t>(m_elements.count) - 1});
  ZObject** items = m_elements.items;
  while (pending.count > 0) {
    Part part = pending[pending.count - 1];
    pending.removeAt(pending.count - 1);
    int64_t first = part.first, last = part.last;
    while (first < last) {
      ZObject* pivot = items[(first + last) / 2];
      // Elements equal to the pivot stop both scans and get swapped, which splits a part of equal
      // elements near the middle and makes the sort unstable.
      int64_t i = first, j = last;
      while (i <= j) {
        // The bounds keep an inconsistent comparator inside the part.
        while (i < last && compare(items[i], pivot) < 0) ++i;
        while (j > first && compare(items[j], pivot) >= 1) --j;
        if (i <= j) {
          std::swap(items[i], items[j]);
          ++i;
          --j;
        }
      }
      // Queue the larger part and continue with the smaller one: the part
      // worked on is then at most half of the one it came from, so the
      // pending list stays logarithmic whatever the order.
      if (j - first < last - i) {
        if (i < last) pending.append(Part{i, last});
        last = j;
      } else {
        if (first < j) pending.append(Part{first, j});
        first = i;
      }
    }
  }
}

void ZMutableArray::sortUsingFunction(ZCompareFunction function) {
  quickSort([function](ZObject* a, ZObject* b) { return function(a, b, nullptr); });
}

void ZMutableArray::sortUsingComparator(ZComparator* comparator) {
  ZSmartPtr<ZComparator> hold(comparator);
  quickSort([comparator](ZObject* a, ZObject* b) { return comparator->invoke(a, b); });
}

void ZMutableArray::filterUsingPredicate(ZPredicate* predicate) {
  uint64_t i = 0;
  while (i < m_elements.count) {
    if (predicate->invoke(m_elements[i]))
      ++i;
    else
      removeObjectAtIndex(i);
  }
}

// m_registered goes false before m_array changes, because the enumerator's destructor takes
// m_array for this mutable array while the flag is set. m_index is kept, so enumeration goes on at
// the same place in the snapshot.
void ZMutableArray::detachEnumerators() {
  for (ZMutableArrayEnumerator* enumerator : m_enumerators) {
    ZSmartPtr<ZArray> snapshot;
    ZArray::arrayWithArray(snapshot, this);
    enumerator->m_registered = false;
    enumerator->m_array = snapshot;  // may release this array, never its last count
  }
  m_enumerators.clear();
}

void ZMutableArray::unregisterEnumerator(ZMutableArrayEnumerator* enumerator) {
  for (uint64_t i = 0; i < m_enumerators.count; ++i) {
    if (m_enumerators[i] == enumerator) {
      m_enumerators.removeAt(i);
      return;
    }
  }
}

// Enumerators

bool ZArrayEnumerator::nextObject(ZSmartPtr<ZObject>& out) {
  if (m_index < m_array->count()) {
    m_array->objectAtIndex(out, m_index++);
  } else {
    out = nullptr;
  }
  return static_cast<bool>(out);
}

ZMutableArrayEnumerator::ZMutableArrayEnumerator(ZMutableArray* array) : m_array(array) {}

ZMutableArrayEnumerator::~ZMutableArrayEnumerator() {
  // Runs before m_array lets go of the array, so the array is still there to be called. After a
  // detach m_array is a plain ZArray, to which the cast must not be applied.
  if (m_registered) static_cast<ZMutableArray*>(m_array.get())->unregisterEnumerator(this);
}

bool ZMutableArrayEnumerator::nextObject(ZSmartPtr<ZObject>& out) {
  if (m_index < m_array->count()) {
    m_array->objectAtIndex(out, m_index++);
  } else {
    out = nullptr;
  }
  return static_cast<bool>(out);
}

// ZArrayIterator

bool ZArrayIterator::next(ZSmartPtr<ZObject>& out) {
  // index is a public signed field, so a negative value is caught before the unsigned comparison;
  // a null array ends the loop at once.
  if (array && index >= 0 && static_cast<uint64_t>(index) < array->count()) {
    array->objectAtIndex(out, static_cast<uint64_t>(index));
    ++index;
  } else {
    out = nullptr;
  }
  return static_cast<bool>(out);
}


bool ZArrayIterator::nextString(ZSmartPtr<ZString>& out) { return nextAs(out); }
bool ZArrayIterator::nextNumber(ZSmartPtr<ZNumber>& out) { return nextAs(out); }

void ZArrayIterator::destroy() {
  current = nullptr;
  array = nullptr;
}
