// The library's store for secrets: generic-password items described by
// attribute dictionaries with the library's own key names:
//
//   "class"    the string "genericPassword"
//   "account", "service", "server", "label", "desc"    ZString
//   "generic"  ZData or ZString
//   "cdate", "mdate"    ZDate (creation and modification)
//   "data"     ZData, the secret: written, never returned among attributes
//
// The same dictionaries serve as queries (every key present must match) and
// as attribute sets. ZKeychain gives the convenience forms over the five
// primitives that each implementation supplies; the shared keychain is the
// class registry's singleton of "ZKeychain" (ZKeychainApple).
//
// Threading: any thread; implementations serialise their operations.
#pragma once

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"

class ZArray;
class ZData;
class ZDictionary;
class ZMutableArray;
class ZMutableDictionary;
class ZString;

class ZKeychain : public ZObject {
  Z_DECLARE_CLASS(ZKeychain, ZObject)

 public:
  // The registry's shared keychain, made on first use; null when nothing
  // implements "ZKeychain".
  static void shared(ZSmartPtr<ZKeychain>& out);

  // Convenience forms. Each query begins with "class" = "genericPassword";
  // a null name or service fails (or answers null) without a query.
  // Deletes every item of the account.
  virtual ZResult removeItemForAccount(const ZString* account);
  // Stores data as the item whose account and service are both the name.
  virtual ZResult setDataForAccount(const ZData* data, const ZString* name);
  // The secret of the account's item, or null.
  virtual void dataForAccount(ZSmartPtr<ZData>& out, const ZString* account);
  // The attributes of the service's item, or null.
  virtual void attributesForService(ZSmartPtr<ZDictionary>& out, const ZString* service);
  // The secret of the service's item, or null.
  virtual void dataForService(ZSmartPtr<ZData>& out, const ZString* service);
  // Adds "class", "data" and "service" to the caller's attributes (a new
  // dictionary when null) and stores them as the service's item.
  virtual ZResult setDataForService(const ZString* service, ZMutableDictionary* attributes,
                                    const ZData* data);
  // Deletes every item of the service.
  virtual ZResult removeItemForService(const ZString* service);
  // The two service forms above under the names the tunnel settings'
  // callers know them by.
  ZResult setItemForService(const ZString* service, ZMutableDictionary* attributes,
                            const ZData* data) {
    return setDataForService(service, attributes, data);
  }
  ZResult removeItemsForService(const ZString* service) { return removeItemForService(service); }

  // Primitives, each 0 or -1; on failure the out reference keeps its value.
  // The attributes of the first matching item, as a new dictionary.
  virtual ZResult copyAttributes(ZSmartPtr<ZDictionary>& out, const ZDictionary* query) = 0;
  // The attributes of every matching item, as a new array.
  virtual ZResult copyAllAttributes(ZSmartPtr<ZMutableArray>& out,
                                    const ZDictionary* query) = 0;
  // The secret of the first matching item, as new data.
  virtual ZResult copyData(ZSmartPtr<ZData>& out, const ZDictionary* query) = 0;
  // Deletes every matching item; fails when none matches.
  virtual ZResult deleteItems(const ZDictionary* query) = 0;
  // Updates the items the query finds, or adds a new item from the
  // attributes when it finds none.
  virtual ZResult setItem(const ZDictionary* query, const ZDictionary* attributes) = 0;
};
