/*
 * Keeps a set's members as the keys of one hash table, with null values. Additions, bulk adds and
 * copies all go through the table's set call, so an equal newcomer takes the place of the stored
 * object. Walks follow bucket order, which insertion history can change, so equality and hashing
 * are written not to depend on it.
 */
#include "foundation/ZSet.h"

#include "foundation/ZArray.h"
#include "foundation/ZString.h"

Z_CLASS_NAME_DEF(ZSet);
Z_CLASS_NAME_DEF(ZMutableSet);
Z_CLASS_NAME_DEF(ZSetEnumerator);

namespace {

void appendASCII(ZMutableString* text, const char* ascii) {
  while (*ascii) text->appendCharacter(static_cast<char16_t>(*ascii++));
}

// A member found in both tables ends up as the object held by from. The two must be different
// tables, since into changes while from is being walked.
void addAll(ZHashTable& into, const ZHashTable& from) {
  ZHashTableIterator it(&from);
  while (ZObject* member = it.next()) into.set(member, nullptr, true);
}

}  // namespace

void ZSet::setWithObject(ZSmartPtr<ZSet>& out, ZObject* object) {
  initWithObjects(out, &object, 1);
}

void ZSet::initWithObjects(ZSmartPtr<ZSet>& out, ZObject* const* objects, uint64_t count) {
  // The set is filled before out is assigned, so objects that only out's old value kept alive are
  // still valid while they are added.
  auto* result = new ZSet;
  for (uint64_t i = 0; i < count; ++i) result->m_table.set(objects[i], nullptr, true);
  out = result;
}

bool ZSet::isEqual(const ZObject* other) const {
  const auto* set = zCast<ZSet>(other);
  if (!set) return false;
  if (set == this) return true;
  // Members are distinct, so once the counts match, finding each of this set's members in the
  // other is enough; no walk the other way is needed.
  if (set->count() != count()) return false;
  ZHashTableIterator it(&m_table);
  while (ZObject* member = it.next()) {
    ZHashNode* node = set->m_table.find(member);
    if (!node || !member->isEqual(node->key)) return false;
  }
  return true;
}

uint64_t ZSet::hash() const {
  // Equal sets may keep their members in different bucket orders, so the
  // members that count are the ten with the smallest hashes (and any tied
  // with the tenth), not the first ten walked.
  uint64_t cutoff = m_table.nthSmallestHash(10);
  // XOR gives the same result in whatever order the members come. An empty set hashes to 0.
  uint64_t h = 0;
  ZHashTableIterator it(&m_table);
  while (ZHashNode* node = it.nextNode())
    if (node->hash <= cutoff) h ^= node->hash;
  return h;
}

void ZSet::description(ZSmartPtr<ZString>& out) const {
  ZSmartPtr<ZMutableString> text;
  ZMutableString::create(text);
  appendASCII(text, "{s: ");
  ZHashTableIterator it(&m_table);
  while (ZObject* member = it.next()) {
    ZSmartPtr<ZString> d;
    member->description(d);
    if (d)
      text->appendString(d);
    else
      appendASCII(text, "(null)");
    text->appendCharacter(u' ');
  }
  text->appendCharacter(u'}');
  out = text.get();
}

void ZSet::copy(ZSmartPtr<ZObject>& out) const {
  auto* result = new ZSet;
  addAll(result->m_table, m_table);
  out = result;
}

void ZSet::mutableCopy(ZSmartPtr<ZObject>& out) const {
  auto* result = new ZMutableSet;
  addAll(result->m_table, m_table);
  out = result;
}

void ZSet::allObjects(ZSmartPtr<ZMutableArray>& out) const {
  ZMutableArray::create(out);
  ZHashTableIterator it(&m_table);
  while (ZObject* member = it.next()) out->addObject(member);
}

uint64_t ZSet::count() const { return m_table.count; }

void ZSet::objectEnumerator(ZSmartPtr<ZEnumerator>& out) const {
  out = new ZSetEnumerator(this);
}

void ZSet::member(ZSmartPtr<ZObject>& out, const ZObject* object) const {
  ZHashNode* node = m_table.find(object);
  out = node ? node->key : nullptr;
}

bool ZSet::containsObject(const ZObject* object) const {
  return m_table.find(object) != nullptr;
}

void ZMutableSet::set(ZSmartPtr<ZMutableSet>& out) { out = new ZMutableSet; }

void ZMutableSet::initWithObject(ZSmartPtr<ZMutableSet>& out, ZObject* object) {
  set(out);
  out->addObject(object);
}

void ZMutableSet::addObject(ZObject* object) { m_table.set(object, nullptr, true); }

void ZMutableSet::removeObject(const ZObject* object) { m_table.remove(object); }

void ZMutableSet::removeAllObjects() { m_table.removeAll(); }

void ZMutableSet::unionSet(const ZSet* other) {
  // Adding a set to itself would bring nothing new and would change the table under its own
  // iterator.
  if (!other || other == this) return;
  addAll(m_table, other->table());
}

void ZMutableSet::addObjectsFromArray(const ZArray* array) {
  if (!array) return;
  for (uint64_t i = 0; i < array->count(); ++i) addObject(array->objectAtIndexUnretained(i));
}

// Holds a reference on the set because m_walk points at the table inside it, which has to outlive
// the walk. The const_cast only serves the smart pointer's non-const type.
ZSetEnumerator::ZSetEnumerator(const ZSet* set)
    : m_set(const_cast<ZSet*>(set)), m_walk(&set->table()) {}

bool ZSetEnumerator::nextObject(ZSmartPtr<ZObject>& out) {
  out = m_walk.next();
  return static_cast<bool>(out);
}
