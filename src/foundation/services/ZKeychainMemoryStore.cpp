/*
 * Hands each store call to ZKeychainItemList together with one list, m_items, which the
 * constructor creates and the store holds for its lifetime, so matching, duplicates and dates
 * follow the rules of that code and nothing is written elsewhere.
 */
#include "foundation/services/ZKeychainMemoryStore.h"

#include "foundation/ZArray.h"
#include "foundation/services/ZKeychainItemList.h"

Z_CLASS_NAME_DEF(ZKeychainMemoryStore);

void ZKeychainMemoryStore::create(ZSmartPtr<ZKeychainStore>& out) {
  out = new ZKeychainMemoryStore;
}

// The list must exist before the first call: the methods pass it on unchecked.
ZKeychainMemoryStore::ZKeychainMemoryStore() { ZMutableArray::create(m_items); }

int32_t ZKeychainMemoryStore::copyMatching(ZSmartPtr<ZMutableArray>& out,
                                           const ZDictionary* query, bool all, bool withData) {
  return ZKeychainItemList::copyMatching(out, m_items, query, all, withData);
}

int32_t ZKeychainMemoryStore::add(const ZDictionary* attributes) {
  return ZKeychainItemList::add(m_items, attributes);
}

int32_t ZKeychainMemoryStore::update(const ZDictionary* query, const ZDictionary* changes) {
  return ZKeychainItemList::update(m_items, query, changes);
}

int32_t ZKeychainMemoryStore::remove(const ZDictionary* query) {
  return ZKeychainItemList::remove(m_items, query);
}
