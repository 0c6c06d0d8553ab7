// The item rules of the stores that keep their items as a list of
// dictionaries (the in-memory store, and the file store once it has loaded
// its file): matching, adding, updating and deleting as ZKeychainStore
// describes them. Every operation either succeeds whole or leaves the list
// as it was.
//
// Threading: no lock; the caller owns the list.
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"

class ZDictionary;
class ZMutableArray;

class ZKeychainItemList {
 public:
  // True when every key of the query except "data" has an equal value in
  // the item.
  static bool matches(const ZDictionary* item, const ZDictionary* query);

  // items holds ZMutableDictionary objects that belong to the list.
  static int32_t copyMatching(ZSmartPtr<ZMutableArray>& out, const ZMutableArray* items,
                              const ZDictionary* query, bool all, bool withData);
  static int32_t add(ZMutableArray* items, const ZDictionary* attributes);
  static int32_t update(ZMutableArray* items, const ZDictionary* query, const ZDictionary* changes);
  static int32_t remove(ZMutableArray* items, const ZDictionary* query);
};
