/*
 * Builds, compares, hashes, prints, copies and searches key-to-value collections held in one hash
 * table, and lets the changeable form edit that table in place. The creation forms that take pairs
 * drop null values, so comparison and hashing can call a stored value without testing it. The
 * typed look-ups cast the stored object and never convert it; the number forms turn a failed cast
 * into false or 0. Walks run on ZHashTableIterator, either within one call or, for the stack
 * iterator and the enumerators, resumed from a saved node and bucket.
 */
#include "foundation/ZDictionary.h"

#include "foundation/ZDate.h"

#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"

Z_CLASS_NAME_DEF(ZDictionary);
Z_CLASS_NAME_DEF(ZMutableDictionary);
Z_CLASS_NAME_DEF(ZDictionaryEnumerator);

namespace {

// Each char becomes one UTF-16 unit by itself, so the text must be null-terminated plain ASCII; a
// multi-byte UTF-8 character would come out as several wrong ones.
void appendASCII(ZMutableString* text, const char* ascii) {
  while (*ascii) text->appendCharacter(static_cast<char16_t>(*ascii++));
}

void appendDescription(ZMutableString* text, const ZObject* object) {
  // Starts null, so one test below covers both a null object and a description that sets nothing.
  ZSmartPtr<ZString> d;
  if (object) object->description(d);
  if (d)
    text->appendString(d);
  else
    appendASCII(text, "(null)");
}

// Shares the key and value objects rather than cloning them. The two tables must differ, since set
// would otherwise change the table being walked.
void insertAll(ZHashTable& into, const ZHashTable& from) {
  ZHashTableIterator it(&from);
  ZObject* value;
  while (ZObject* key = it.next(&value)) into.set(key, value, false);
}

// A null value is skipped, as ZMutableDictionary::setObjectForKey skips it:
// every value must be an object, since equality and hashing call it.
void setEntry(ZHashTable& table, ZObject* key, ZObject* value) {
  if (value) table.set(key, value, false);
}

}  // namespace

// A null value gives an empty dictionary, not a null out.
void ZDictionary::dictionaryWithObjectForKey(ZSmartPtr<ZDictionary>& out, ZObject* value,
                                             ZObject* key) {
  auto* result = new ZDictionary;
  setEntry(result->m_table, key, value);
  // Assigned last, so arguments kept alive only by the old content of out are stored before that
  // content is released.
  out = result;
}

// If key1 equals key2, value2 wins, unless it is null, in which case value1 stays.
void ZDictionary::createWithTwoEntries(ZSmartPtr<ZDictionary>& out, ZObject* value1,
                                       ZObject* key1, ZObject* value2, ZObject* key2) {
  auto* result = new ZDictionary;
  setEntry(result->m_table, key1, value1);
  setEntry(result->m_table, key2, value2);
  out = result;
}

void ZDictionary::createWithThreeEntries(ZSmartPtr<ZDictionary>& out, ZObject* value1,
                                         ZObject* key1, ZObject* value2, ZObject* key2,
                                         ZObject* value3, ZObject* key3) {
  // The arguments come value first, but the lists are matched by index, so both must name the
  // pairs in the same order.
  ZObject* const keys[] = {key1, key2, key3};
  ZObject* const values[] = {value1, value2, value3};
  initWithObjectsForKeys(out, keys, values, 3);
}

void ZDictionary::createWithFiveEntries(ZSmartPtr<ZDictionary>& out, ZObject* value1,
                                        ZObject* key1, ZObject* value2, ZObject* key2,
                                        ZObject* value3, ZObject* key3, ZObject* value4,
                                        ZObject* key4, ZObject* value5, ZObject* key5) {
  ZObject* const keys[] = {key1, key2, key3, key4, key5};
  ZObject* const values[] = {value1, value2, value3, value4, value5};
  initWithObjectsForKeys(out, keys, values, 5);
}

void ZDictionary::dictionaryWithObjectsForKeys(ZSmartPtr<ZDictionary>& out,
                                               const ZArray* values, const ZArray* keys) {
  auto* result = new ZDictionary;
  // A values array shorter than the keys would be read past its end.
  uint64_t n = keys ? keys->count() : 0;
  // The shorter array decides: 2 keys with 1 value give n = 1 and the second key is dropped. A
  // null array on either side gives 0, so the loop never touches it.
  if (!values || values->count() < n) n = values ? values->count() : 0;
  for (uint64_t i = 0; i < n; ++i)
    setEntry(result->m_table, keys->objectAtIndexUnretained(i),
             values->objectAtIndexUnretained(i));
  out = result;
}

// Both lists must hold at least count elements; with a count of 0 they are not read and may be
// null.
void ZDictionary::initWithObjectsForKeys(ZSmartPtr<ZDictionary>& out, ZObject* const* keys,
                                         ZObject* const* values, uint64_t count) {
  auto* result = new ZDictionary;
  for (uint64_t i = 0; i < count; ++i) setEntry(result->m_table, keys[i], values[i]);
  out = result;
}

// Keys are unique within a table, so equal counts plus a match for each key here leave no room for
// an extra key there. A changeable and a plain dictionary with the same entries are equal.
bool ZDictionary::isEqual(const ZObject* other) const {
  const auto* dictionary = zCast<ZDictionary>(other);
  if (!dictionary) return false;
  if (dictionary == this) return true;
  // Needed for correctness as well as speed: the walk covers only this side's keys, so {a: 1}
  // would otherwise equal {a: 1, b: 2}.
  if (dictionary->count() != count()) return false;
  ZHashTableIterator it(&m_table);
  ZObject* value;
  while (ZObject* key = it.next(&value)) {
    ZHashNode* node = dictionary->m_table.find(key);
    if (!node || !value->isEqual(node->value)) return false;
  }
  return true;
}

uint64_t ZDictionary::hash() const {
  // Equal dictionaries may keep their entries in different bucket orders, so
  // the entries that count are the five with the smallest key hashes (and any
  // tied with the fifth), not the first five walked.
  uint64_t cutoff = m_table.nthSmallestHash(5);
  // XOR gives the same result in whatever order entries are met. One entry with key hash 7 and
  // value hash 5 gives 1 ^ 7 ^ 5 = 3; an empty dictionary gives 0. Entries above the cutoff are
  // left out, so unequal dictionaries may share a hash and isEqual must decide.
  uint64_t h = count();
  ZHashTableIterator it(&m_table);
  while (ZHashNode* node = it.nextNode())
    if (node->hash <= cutoff) h ^= node->hash ^ node->value->hash();
  return h;
}

// One entry a: 1 prints as "{\n  a: 1}\n": the line break belongs to the separator, so none comes
// before the closing brace.
void ZDictionary::description(ZSmartPtr<ZString>& out) const {
  ZSmartPtr<ZMutableString> text;
  ZMutableString::create(text);
  appendASCII(text, "{\n");
  ZHashTableIterator it(&m_table);
  ZObject* value;
  bool first = true;
  while (ZObject* key = it.next(&value)) {
    if (!first) appendASCII(text, ", \n");
    first = false;
    appendASCII(text, "  ");
    appendDescription(text, key);
    appendASCII(text, ": ");
    appendDescription(text, value);
  }
  appendASCII(text, "}\n");
  out = text.get();
}

// The result is a plain ZDictionary even when called on a ZMutableDictionary, which makes this the
// way to take a fixed snapshot. Keys and values are shared, so a change inside a value shows in
// both.
void ZDictionary::copy(ZSmartPtr<ZObject>& out) const {
  auto* result = new ZDictionary;
  insertAll(result->m_table, m_table);
  out = result;
}

// The new table is separate, so edits to the copy leave the source alone, but the key and value
// objects are shared.
void ZDictionary::mutableCopy(ZSmartPtr<ZObject>& out) const {
  auto* result = new ZMutableDictionary;
  insertAll(result->m_table, m_table);
  out = result;
}

// Replaces out with a new array rather than adding to it. Index i matches index i of allValues as
// long as the dictionary is not changed between the calls.
void ZDictionary::allKeys(ZSmartPtr<ZMutableArray>& out) const {
  ZMutableArray::create(out);
  ZHashTableIterator it(&m_table);
  while (ZObject* key = it.next()) out->addObject(key);
}

void ZDictionary::allValues(ZSmartPtr<ZMutableArray>& out) const {
  ZMutableArray::create(out);
  ZHashTableIterator it(&m_table);
  // The call returns the key and fills in value, so the loop ends on a null key.
  ZObject* value;
  while (it.next(&value)) out->addObject(value);
}

uint64_t ZDictionary::count() const { return m_table.count; }

// The enumerator holds a reference to this dictionary, so it stays usable after the caller drops
// its own.
void ZDictionary::keyEnumerator(ZSmartPtr<ZEnumerator>& out) const {
  out = new ZDictionaryEnumerator(this, true);
}

void ZDictionary::objectEnumerator(ZSmartPtr<ZEnumerator>& out) const {
  out = new ZDictionaryEnumerator(this, false);
}

void ZDictionary::objectForKey(ZSmartPtr<ZObject>& out, const ZObject* key) const {
  ZHashNode* node = m_table.find(key);
  out = node ? node->value : nullptr;
}

// A missing key, a value of another class and a stored false all answer false; numberForKey tells
// them apart. The look-up goes through the virtual numberForKey, so an override there also affects
// these number forms.
bool ZDictionary::boolForKey(const ZObject* key) const {
  ZSmartPtr<ZNumber> n;
  numberForKey(n, key);
  return n ? n->boolValue() : false;
}

// Larger values keep only their low 32 bits: 1 << 40 reads as 0.
int32_t ZDictionary::intForKey(const ZObject* key) const {
  ZSmartPtr<ZNumber> n;
  numberForKey(n, key);
  return n ? n->intValue() : 0;
}

int64_t ZDictionary::longForKey(const ZObject* key) const {
  ZSmartPtr<ZNumber> n;
  numberForKey(n, key);
  return n ? n->longValue() : 0;
}

int64_t ZDictionary::longLongForKey(const ZObject* key) const {
  ZSmartPtr<ZNumber> n;
  numberForKey(n, key);
  return n ? n->longLongValue() : 0;
}

// A number stored under the key gives null, not its text.
void ZDictionary::stringForKey(ZSmartPtr<ZString>& out, const ZObject* key) const {
  objectForKeyAs(out, key);
}

void ZDictionary::numberForKey(ZSmartPtr<ZNumber>& out, const ZObject* key) const {
  objectForKeyAs(out, key);
}

void ZDictionary::arrayForKey(ZSmartPtr<ZArray>& out, const ZObject* key) const {
  objectForKeyAs(out, key);
}

void ZDictionary::dictionaryForKey(ZSmartPtr<ZDictionary>& out, const ZObject* key) const {
  objectForKeyAs(out, key);
}

void ZDictionary::mutableDictionaryForKey(ZSmartPtr<ZMutableDictionary>& out,
                                          const ZObject* key) const {
  objectForKeyAs(out, key);
}

void ZDictionary::dataForKey(ZSmartPtr<ZData>& out, const ZObject* key) const {
  objectForKeyAs(out, key);
}

void ZDictionary::dateForKey(ZSmartPtr<ZDate>& out, const ZObject* key) const {
  objectForKeyAs(out, key);
}

// The dictionary must not be null. The table is read directly, so an override of numberForKey is
// not consulted.
void dictionaryNumberForKey(ZSmartPtr<ZNumber>& out, const ZDictionary* dictionary,
                            const ZObject* key) {
  dictionary->objectForKeyAs(out, key);
}

void dictionaryMutableArrayForKey(ZSmartPtr<ZMutableArray>& out, const ZDictionary* dictionary,
                                  const ZObject* key) {
  dictionary->objectForKeyAs(out, key);
}

// A null object, or a copy that is not a dictionary, leaves out null, clearing what it held.
void copyAsDictionary(ZSmartPtr<ZDictionary>& out, const MObject* object) {
  ZSmartPtr<ZObject> c;
  if (object) object->object()->copy(c);
  out = c.cast<ZDictionary>();
}

void mutableDictionaryCopy(ZSmartPtr<ZMutableDictionary>& out, const MObject* object) {
  ZSmartPtr<ZObject> c;
  if (object) object->object()->mutableCopy(c);
  out = c.cast<ZMutableDictionary>();
}

// ZMutableDictionary

void ZMutableDictionary::dictionary(ZSmartPtr<ZMutableDictionary>& out) {
  out = new ZMutableDictionary;
}

void ZMutableDictionary::initWithObjectForKey(ZSmartPtr<ZMutableDictionary>& out,
                                              ZObject* value, ZObject* key) {
  auto* result = new ZMutableDictionary;
  result->setObjectForKey(value, key);
  out = result;
}

void ZMutableDictionary::initWithTwoEntries(ZSmartPtr<ZMutableDictionary>& out, ZObject* value1,
                                            ZObject* key1, ZObject* value2, ZObject* key2) {
  auto* result = new ZMutableDictionary;
  result->setObjectForKey(value1, key1);
  result->setObjectForKey(value2, key2);
  out = result;
}

// A null value leaves an existing entry as it was, whereas setValueForKey removes it.
void ZMutableDictionary::setObjectForKey(ZObject* value, ZObject* key) {
  if (!value) return;
  m_table.set(key, value, false);
}

void ZMutableDictionary::setValueForKey(ZObject* value, ZObject* key) {
  if (value)
    m_table.set(key, value, false);
  else
    m_table.remove(key);
}

void ZMutableDictionary::setBoolForKey(bool flag, ZObject* key) {
  ZSmartPtr<ZNumber> n;
  ZNumber::numberWithBool(n, flag);
  setObjectForKey(n, key);
}

void ZMutableDictionary::setIntegerForKey(int64_t value, ZObject* key) {
  ZSmartPtr<ZNumber> n;
  ZNumber::numberWithInteger(n, value);
  setObjectForKey(n, key);
}

void ZMutableDictionary::removeObjectForKey(const ZObject* key) { m_table.remove(key); }

void ZMutableDictionary::removeAllObjects() { m_table.removeAll(); }

void ZMutableDictionary::addEntriesFromDictionary(const ZDictionary* other) {
  // Adding a dictionary to itself would call set on the table being walked, and could add nothing
  // new.
  if (!other || other == this) return;
  // On equal keys the other dictionary's value wins, while the key object already here stays.
  insertAll(m_table, other->table());
}

// ZDictionaryIterator

void ZDictionaryIterator::init(const ZDictionary* d, bool walkKeys) {
  // The const is dropped only because the smart pointer holds a non-const type; the walk does not
  // change the dictionary.
  dictionary = const_cast<ZDictionary*>(d);
  keys = walkKeys;
  table = d ? &d->table() : nullptr;
  node = nullptr;
  // A null node with bucket -1 means before the first entry, so calling init again restarts the
  // walk.
  bucket = -1;
}

// Rebuilds a table iterator from the saved position, steps it once and saves the new position. The
// node is a bare pointer into the table, so removing its entry between steps would leave it
// dangling.
ZHashNode* ZDictionaryIterator::advance() {
  if (!table) return nullptr;
  ZHashTableIterator walk(table);
  walk.node = node;
  walk.bucket = bucket;
  node = walk.nextNode();
  // The node is null both before the start and at the end; only the bucket tells them apart, and
  // without saving it a finished walk would begin again.
  bucket = walk.bucket;
  return node;
}

bool ZDictionaryIterator::next(ZSmartPtr<ZObject>& out) {
  ZHashNode* n = advance();
  out = n ? (keys ? n->key : n->value) : nullptr;
  return static_cast<bool>(out);
}

// Ignores the keys flag, and sets both outputs to null at the end.
bool ZDictionaryIterator::nextKeyAndValue(ZSmartPtr<ZObject>& key, ZSmartPtr<ZObject>& value) {
  ZHashNode* n = advance();
  key = n ? n->key : nullptr;
  value = n ? n->value : nullptr;
  return static_cast<bool>(key);
}

// False means either the end or an element that is not a string; current is null only at the end.
bool ZDictionaryIterator::nextString(ZSmartPtr<ZString>& out) {
  ZSmartPtr<ZObject> element;
  next(element);
  current = element;
  out = element.cast<ZString>();
  return static_cast<bool>(out);
}

bool ZArrayIterator::nextDictionary(ZSmartPtr<ZDictionary>& out) { return nextAs(out); }
