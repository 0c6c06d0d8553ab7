/*
 * Implements the convenience calls of the keychain on top of the primitives a subclass supplies.
 * Each item call rejects a null name, builds a small query dictionary with the class and the
 * account or service to match, and hands it to deleteItems, copyData, copyAttributes or setItem.
 * No state is kept here between calls.
 */
#include "foundation/services/ZKeychain.h"

#include "foundation/ZArray.h"
#include "foundation/ZClassFactory.h"
#include "foundation/ZData.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZString.h"

Z_CLASS_NAME_DEF(ZKeychain);

namespace {

ZSmartPtr<ZString> key(const char* text) {
  ZSmartPtr<ZString> s;
  ZString::stringWithLiteral(s, text);
  return s;
}

// {class = genericPassword, name = value}
ZSmartPtr<ZMutableDictionary> query(const char* name, const ZString* value) {
  ZSmartPtr<ZMutableDictionary> q;
  ZMutableDictionary::dictionary(q);
  q->setObjectForKey(key("genericPassword"), key("class"));
  q->setObjectForKey(const_cast<ZString*>(value), key(name));
  return q;
}

}  // namespace

void ZKeychain::shared(ZSmartPtr<ZKeychain>& out) {
  ZClassFactory::sharedSingleton(out);
}

ZResult ZKeychain::removeItemForAccount(const ZString* account) {
  if (!account) return kZResultFail;
  return deleteItems(query("account", account));
}

ZResult ZKeychain::setDataForAccount(const ZData* data, const ZString* name) {
  if (!name) return kZResultFail;
  ZSmartPtr<ZMutableDictionary> q = query("account", name);
  q->setObjectForKey(const_cast<ZString*>(name), key("service"));
  ZSmartPtr<ZMutableDictionary> attributes;
  // The attributes start as a copy of the query, because a data entry put into q itself would
  // become one more thing the item has to match.
  mutableDictionaryCopy(attributes, q);
  if (data) attributes->setObjectForKey(const_cast<ZData*>(data), key("data"));
  return setItem(q, attributes);
}

void ZKeychain::dataForAccount(ZSmartPtr<ZData>& out, const ZString* account) {
  ZSmartPtr<ZData> data;
  if (account && copyData(data, query("account", account)) == kZResultOK) {
    out = data;
    return;
  }
  // A failed primitive leaves its reference alone, so the null has to be set here.
  out = nullptr;
}

void ZKeychain::attributesForService(ZSmartPtr<ZDictionary>& out, const ZString* service) {
  ZSmartPtr<ZDictionary> attributes;
  if (service && copyAttributes(attributes, query("service", service)) == kZResultOK) {
    out = attributes;
    return;
  }
  out = nullptr;
}

void ZKeychain::dataForService(ZSmartPtr<ZData>& out, const ZString* service) {
  ZSmartPtr<ZData> data;
  if (service && copyData(data, query("service", service)) == kZResultOK) {
    out = data;
    return;
  }
  out = nullptr;
}

ZResult ZKeychain::setDataForService(const ZString* service, ZMutableDictionary* attributes,
                                     const ZData* data) {
  if (!service) return kZResultFail;
  // own refers to the caller's dictionary, not a copy, so the caller sees the entries added below.
  // They replace any class or service the caller put in; with null data, an existing data entry
  // stays.
  ZSmartPtr<ZMutableDictionary> own(attributes);
  if (!own) ZMutableDictionary::dictionary(own);
  own->setObjectForKey(key("genericPassword"), key("class"));
  if (data) own->setObjectForKey(const_cast<ZData*>(data), key("data"));
  own->setObjectForKey(const_cast<ZString*>(service), key("service"));
  return setItem(query("service", service), own);
}

ZResult ZKeychain::removeItemForService(const ZString* service) {
  if (!service) return kZResultFail;
  return deleteItems(query("service", service));
}
