/*
 * Works on a list of item dictionaries that the caller passes in, and keeps no state between
 * calls. Reading, updating and removing pick their items through matches, while adding and
 * updating use sameName to keep two items from sharing both account and service. Both writers fill
 * a dictionary of their own with copied values and dates before they touch the list, so a conflict
 * can return early without undoing anything. Outcomes are status codes, and a query that picks
 * nothing gives item-not-found.
 */
#include "foundation/services/ZKeychainItemList.h"

#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZDate.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZString.h"
#include "foundation/services/ZKeychainStore.h"

namespace {

ZSmartPtr<ZString> key(const char* text) {
  ZSmartPtr<ZString> s;
  ZString::stringWithLiteral(s, text);
  return s;
}

// The pointer is not retained: use it only while the list still holds the item.
ZMutableDictionary* itemAt(const ZMutableArray* items, uint64_t index) {
  return zCast<ZMutableDictionary>(items->objectAtIndexUnretained(index));
}

// Account and service name an item; an absent value equals only absence.
bool sameName(const ZDictionary* a, const ZDictionary* b) {
  // With account "alice" on both sides but service "mail" on one only, the accounts agree, then
  // null meets "mail" and the names differ.
  for (const char* name : {"account", "service"}) {
    ZSmartPtr<ZString> k = key(name);
    ZSmartPtr<ZObject> x, y;
    a->objectForKey(x, k);
    b->objectForKey(y, k);
    if (!ZObject::equalObjects(x, y)) return false;
  }
  return true;
}

// Copies of the values: a caller's mutable name or secret buffer, changed
// or wiped after the call, must not change the item.
void setCopies(ZMutableDictionary* item, const ZDictionary* from) {
  ZDictionaryIterator it(from, true);
  ZSmartPtr<ZObject> k, value;
  while (it.nextKeyAndValue(k, value)) {
    ZSmartPtr<ZObject> copy;
    value->copy(copy);
    // When copy yields nothing, the value itself goes in, so the key is not lost.
    item->setObjectForKey(copy ? copy.get() : value.get(), k);
  }
}

// Looks in given, not in item: during an update the item already carries its old mdate, which
// would otherwise stop the new stamp.
void setNowUnlessGiven(ZMutableDictionary* item, const ZDictionary* given, const char* name) {
  ZSmartPtr<ZString> k = key(name);
  ZSmartPtr<ZObject> value;
  given->objectForKey(value, k);
  if (value) return;
  ZSmartPtr<ZDate> now;
  ZDate::date(now);
  item->setObjectForKey(now, k);
}

}  // namespace

bool ZKeychainItemList::matches(const ZDictionary* item, const ZDictionary* query) {
  ZSmartPtr<ZString> data = key("data");
  ZDictionaryIterator it(query, true);
  ZSmartPtr<ZObject> k, value;
  while (it.nextKeyAndValue(k, value)) {
    // The secret never takes part in the choice. A query that is empty, or holds only "data",
    // therefore matches every item.
    if (k->isEqual(data)) continue;
    ZSmartPtr<ZObject> own;
    item->objectForKey(own, k);
    if (!own || !own->isEqual(value)) return false;
  }
  return true;
}

int32_t ZKeychainItemList::copyMatching(ZSmartPtr<ZMutableArray>& out, const ZMutableArray* items,
                                        const ZDictionary* query, bool all, bool withData) {
  ZSmartPtr<ZMutableArray> found;
  ZMutableArray::create(found);
  ZSmartPtr<ZString> data = key("data");
  for (uint64_t i = 0; i < items->count(); ++i) {
    ZMutableDictionary* item = itemAt(items, i);
    if (!matches(item, query)) continue;
    ZSmartPtr<ZMutableDictionary> copy;
    // Removing the secret below works on this copy; on the list's own dictionary it would erase
    // the stored secret.
    mutableDictionaryCopy(copy, item);
    if (!withData) copy->removeObjectForKey(data);
    found->addObject(copy);
    if (!all) break;
  }
  // out is assigned only on success, so a miss leaves the caller's pointer as it was.
  if (found->count() == 0) return kZKeychainStatusItemNotFound;
  out = found;
  return kZKeychainStatusSuccess;
}

int32_t ZKeychainItemList::add(ZMutableArray* items, const ZDictionary* attributes) {
  for (uint64_t i = 0; i < items->count(); ++i)
    if (sameName(itemAt(items, i), attributes)) return kZKeychainStatusDuplicateItem;
  ZSmartPtr<ZMutableDictionary> item;
  ZMutableDictionary::dictionary(item);
  setCopies(item, attributes);
  setNowUnlessGiven(item, attributes, "cdate");
  setNowUnlessGiven(item, attributes, "mdate");
  items->addObject(item);
  return kZKeychainStatusSuccess;
}

int32_t ZKeychainItemList::update(ZMutableArray* items, const ZDictionary* query,
                                  const ZDictionary* changes) {
  // Build the changed items aside, so that a conflict leaves the list as it was.
  std::vector<ZSmartPtr<ZMutableDictionary>> result;
  // Runs parallel to result, and both to items: index i means the same item in all three, which
  // the final replacement relies on.
  std::vector<bool> changed;
  for (uint64_t i = 0; i < items->count(); ++i) {
    ZMutableDictionary* item = itemAt(items, i);
    if (!matches(item, query)) {
      result.emplace_back(item);
      changed.push_back(false);
      continue;
    }
    ZSmartPtr<ZMutableDictionary> updated;
    mutableDictionaryCopy(updated, item);
    setCopies(updated, changes);
    setNowUnlessGiven(updated, changes, "mdate");
    result.push_back(updated);
    changed.push_back(true);
  }
  bool any = false;
  for (size_t i = 0; i < result.size(); ++i) {
    if (!changed[i]) continue;
    any = true;
    // A changed item is checked against unchanged and changed ones alike. If alice/mail and
    // bob/mail both match and the account becomes "carol", i = 0 meets j = 1 as carol/mail twice,
    // and nothing is written.
    for (size_t j = 0; j < result.size(); ++j)
      if (j != i && sameName(result[i], result[j])) return kZKeychainStatusDuplicateItem;
  }
  if (!any) return kZKeychainStatusItemNotFound;
  for (size_t i = 0; i < result.size(); ++i)
    if (changed[i]) items->replaceObjectAtIndex(i, result[i]);
  return kZKeychainStatusSuccess;
}

int32_t ZKeychainItemList::remove(ZMutableArray* items, const ZDictionary* query) {
  bool any = false;
  // Goes from the end, because a removal shifts only the entries behind it, which were already
  // visited. The unsigned counter stays one above the index: three items give 2, 1, 0.
  for (uint64_t i = items->count(); i > 0; --i) {
    if (!matches(itemAt(items, i - 1), query)) continue;
    items->removeObjectAtIndex(i - 1);
    any = true;
  }
  return any ? kZKeychainStatusSuccess : kZKeychainStatusItemNotFound;
}
