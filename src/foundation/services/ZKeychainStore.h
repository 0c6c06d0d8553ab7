// Where the keychain keeps its generic-password items: the abstract store
// behind ZKeychainApple, which stands in for the system's item calls. Items
// and queries are dictionaries with the keychain's own keys, already checked
// by the keychain: "account", "service", "server", "label", "desc" (ZString),
// "generic" (ZString or ZData), "cdate", "mdate" (ZDate) and "data" (ZData,
// the secret). A query matches an item when every key of the query except
// "data" has an equal value in the item; an empty query matches every item.
// Account and service together name an item: two items never share both
// (an absent value counts as a value of its own).
//
// Results are status numbers in the system keychain's manner (the
// kZKeychainStatus constants).
//
// Threading: no lock; the owning keychain serialises every call.
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"

class ZData;
class ZDictionary;
class ZMutableArray;
class ZString;

enum : int32_t {
  kZKeychainStatusSuccess = 0,
  kZKeychainStatusIO = -36,
  kZKeychainStatusParam = -50,
  kZKeychainStatusNotAvailable = -25291,
  kZKeychainStatusDuplicateItem = -25299,
  kZKeychainStatusItemNotFound = -25300,
  // The stored items cannot be read back: damaged, truncated or foreign.
  kZKeychainStatusDecode = -26275,
};

class ZKeychainStore : public ZObject {
  Z_DECLARE_CLASS(ZKeychainStore, ZObject)

 public:
  // Copies of the matching items (only the first unless all is set) into a
  // new array; "data" is left out unless withData is set. ItemNotFound when
  // nothing matches.
  virtual int32_t copyMatching(ZSmartPtr<ZMutableArray>& out, const ZDictionary* query, bool all,
                               bool withData) = 0;
  // Adds an item; "cdate" and "mdate" default to now. DuplicateItem when an
  // item with the same account and service exists.
  virtual int32_t add(const ZDictionary* attributes) = 0;
  // Sets the given attributes on every matching item; "mdate" defaults to
  // now. ItemNotFound when nothing matches; DuplicateItem (and no change)
  // when an item would take the account and service of another.
  virtual int32_t update(const ZDictionary* query, const ZDictionary* changes) = 0;
  // Deletes every matching item; ItemNotFound when nothing matches.
  virtual int32_t remove(const ZDictionary* query) = 0;

  // Internet-password items (kept by other programs in the same store): the
  // attributes of the first one for the server, under the store's own names,
  // or its secret when the account matches too. ItemNotFound where the store
  // keeps none.
  virtual int32_t copyInternetPasswordAttributes(ZSmartPtr<ZDictionary>& out,
                                                 const ZString* server);
  virtual int32_t copyInternetPasswordData(ZSmartPtr<ZData>& out, const ZString* account,
                                           const ZString* server);
};
