/*
 * Checks callers' attribute dictionaries, turns them into the form a ZKeychainStore takes, and
 * runs each keychain operation on that store under one recursive mutex. A query passes through
 * toStoreForm, which drops unknown keys and mistyped values and reports whether the
 * generic-password class was named; a query that did not name it is not handed to the store. Found
 * items come back through toKeychainForm, which restores the class and removes the secret, so
 * secrets leave only through the data calls. The in-memory variant differs only in the store it
 * gives the base constructor.
 */
#include "foundation/services/ZKeychainApple.h"

#include <string>

#include "foundation/ZArray.h"
#include "foundation/ZClassFactory.h"
#include "foundation/ZData.h"
#include "foundation/ZDate.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZLockGuard.h"
#include "foundation/ZLog.h"
#include "foundation/ZString.h"
#include "foundation/services/ZKeychainFileStore.h"
#include "foundation/services/ZKeychainMemoryStore.h"
#include "foundation/services/ZKeychainSecretServiceStore.h"
#include "foundation/services/ZKeychainStore.h"

Z_CLASS_NAME_DEF(MKeychainVNCStuff);
Z_CLASS_NAME_DEF(ZKeychainApple);
Z_CLASS_NAME_DEF(ZKeychainMemory);

namespace {

const char kTag[] = "ZKeychainApple";

// Registered during static initialisation. No last argument is given here, whereas test programs
// pass 0 there to get their own keychain placed ahead of this one.
const ZClassRegistration gRegistration(ZKeychainApple::kClassName, ZKeychain::kClassName,
                                       &ZKeychainApple::createInstance);

ZSmartPtr<ZString> key(const char* text) {
  ZSmartPtr<ZString> s;
  ZString::stringWithLiteral(s, text);
  return s;
}

// Takes null, and also an object whose description comes back null; both give "(null)", so the
// result can go straight to a %s format.
std::string describe(const ZObject* object) {
  ZSmartPtr<ZString> text;
  if (object) object->description(text);
  return text ? text->stdString() : std::string("(null)");
}

// The keychain form of a store item: "class" added, the secret left out.
void toKeychainForm(ZSmartPtr<ZDictionary>& out, const ZDictionary* item) {
  ZSmartPtr<ZMutableDictionary> result;
  mutableDictionaryCopy(result, item);
  // The attribute calls already ask the store to leave data out; removing the key here as well
  // keeps the secret out of the result whatever the store returned.
  result->removeObjectForKey(key("data"));
  result->setObjectForKey(key("genericPassword"), key("class"));
  out = result.get();
}

}  // namespace

ZObject* ZKeychainApple::createInstance() {
  ZSmartPtr<ZKeychainStore> store;
  createDefaultStore(store);
  // A keychain is not built without a store, because the operations use m_store without checking
  // it.
  if (!store) return nullptr;
  return new ZKeychainApple(store);
}

void ZKeychainApple::createDefaultStore(ZSmartPtr<ZKeychainStore>& out) {
  out = nullptr;
  if (ZKeychainSecretServiceStore::serviceAvailable()) {
    ZKeychainSecretServiceStore::create(out);
    // An available service can still fail to give a store; out is then null and the file store is
    // tried next.
    if (out) {
      zLog(kTag, nullptr, 3, "keeping secrets in the Secret Service");
      return;
    }
  }
  ZSmartPtr<ZString> folder;
  ZKeychainFileStore::defaultFolder(folder);
  if (!folder) {
    zLog(kTag, nullptr, 1, "no Secret Service and no home folder: the keychain is unavailable");
    return;
  }
  ZKeychainFileStore::create(out, folder);
  zLog(kTag, nullptr, 3, "keeping secrets in the file store in %s", folder->UTF8String());
}

void ZKeychainApple::create(ZSmartPtr<ZKeychain>& out, ZKeychainStore* store) {
  out = store ? new ZKeychainApple(store) : nullptr;
}

ZKeychainApple::ZKeychainApple(ZKeychainStore* store) : m_store(store) {
  // Recursive, so a thread that is already inside one operation can enter another on the same
  // keychain without blocking itself.
  initRecursiveMutex(&m_mutex);
}

ZKeychainApple::~ZKeychainApple() { pthread_mutex_destroy(&m_mutex); }

// Walks the entries and keeps those whose key and value type both fit. For example class
// "genericPassword", service "svc" and colour "red" give a dictionary with only the service,
// hasClass true and one log line about colour. A null dictionary gives an empty result with
// hasClass false.
void ZKeychainApple::toStoreForm(ZSmartPtr<ZMutableDictionary>& out,
                                 const ZDictionary* dictionary, bool& hasClass) {
  hasClass = false;
  ZMutableDictionary::dictionary(out);
  if (!dictionary) return;
  ZDictionaryIterator it(dictionary, true);
  ZSmartPtr<ZObject> k, value;
  while (it.nextKeyAndValue(k, value)) {
    auto* name = zCast<ZString>(k.get());
    // A key that is not a string becomes the empty name, which fits no branch and ends up logged
    // as unknown.
    std::string n = name ? name->stdString() : std::string();
    // The class is reported through the flag and not copied, since store items do not carry it;
    // toKeychainForm adds it again on the way out.
    if (n == "class") {
      auto* text = zCast<ZString>(value.get());
      if (text && text->stdString() == "genericPassword")
        hasClass = true;
      else
        zLog(kTag, nullptr, 3, "Unknown class attribute value %s", describe(value).c_str());
    } else if (n == "data") {
      if (zCast<ZData>(value.get())) out->setObjectForKey(value, k);
    } else if (n == "service" || n == "server" || n == "account" || n == "desc" ||
               n == "label") {
      // A value of the wrong type goes without a log line. In a query this removes a condition, so
      // the query matches more items, not fewer.
      if (zCast<ZString>(value.get())) out->setObjectForKey(value, k);
    } else if (n == "generic") {
      if (zCast<ZData>(value.get()) || zCast<ZString>(value.get()))
        out->setObjectForKey(value, k);
      else
        zLog(kTag, nullptr, 3, "Unknown type for 'generic' parameter, ignoring");
    } else if (n == "cdate" || n == "mdate") {
      if (zCast<ZDate>(value.get())) out->setObjectForKey(value, k);
    } else {
      zLog(kTag, nullptr, 3, "Unknown attribute %s", describe(k).c_str());
    }
  }
}

int32_t ZKeychainApple::find(ZSmartPtr<ZMutableArray>& out, const ZDictionary* query, bool all,
                             bool withData) {
  bool hasClass = false;
  ZSmartPtr<ZMutableDictionary> converted;
  toStoreForm(converted, query, hasClass);
  if (!hasClass) return kZKeychainStatusParam;
  return m_store->copyMatching(out, converted, all, withData);
}

ZResult ZKeychainApple::copyAttributes(ZSmartPtr<ZDictionary>& out, const ZDictionary* query) {
  ZLockGuard lock(&m_mutex);
  ZSmartPtr<ZMutableArray> found;
  // The status is tested first: after a failed find the array may still be null, and count() must
  // not be reached.
  if (find(found, query, false, false) != kZKeychainStatusSuccess || found->count() == 0)
    return kZResultFail;
  toKeychainForm(out, zCast<ZDictionary>(found->objectAtIndexUnretained(0)));
  return kZResultOK;
}

ZResult ZKeychainApple::copyAllAttributes(ZSmartPtr<ZMutableArray>& out,
                                          const ZDictionary* query) {
  ZLockGuard lock(&m_mutex);
  ZSmartPtr<ZMutableArray> found;
  if (find(found, query, true, false) != kZKeychainStatusSuccess) return kZResultFail;
  // Built separately and assigned at the end, so out keeps its value when the query fails.
  ZSmartPtr<ZMutableArray> result;
  ZMutableArray::create(result);
  for (uint64_t i = 0; i < found->count(); ++i) {
    ZSmartPtr<ZDictionary> item;
    toKeychainForm(item, zCast<ZDictionary>(found->objectAtIndexUnretained(i)));
    result->addObject(item);
  }
  out = result.get();
  return kZResultOK;
}

ZResult ZKeychainApple::copyData(ZSmartPtr<ZData>& out, const ZDictionary* query) {
  ZLockGuard lock(&m_mutex);
  ZSmartPtr<ZMutableArray> found;
  if (find(found, query, false, true) != kZKeychainStatusSuccess || found->count() == 0)
    return kZResultFail;
  auto* item = zCast<ZDictionary>(found->objectAtIndexUnretained(0));
  ZSmartPtr<ZData> data;
  item->objectForKeyAs(data, key("data"));
  // An item stored without a secret has an empty one.
  if (!data) ZData::dataWithBytes(data, nullptr, 0);
  ZSmartPtr<ZObject> copy;
  data->copy(copy);
  out = copy.cast<ZData>();
  return kZResultOK;
}

ZResult ZKeychainApple::deleteItems(const ZDictionary* query) {
  ZLockGuard lock(&m_mutex);
  bool hasClass = false;
  ZSmartPtr<ZMutableDictionary> converted;
  toStoreForm(converted, query, hasClass);
  // The converted query no longer shows the class, so the store could not refuse a wrong one
  // itself; it has to be stopped here, before anything is removed.
  int32_t status = hasClass ? m_store->remove(converted) : int32_t(kZKeychainStatusParam);
  return status == kZKeychainStatusSuccess ? kZResultOK : kZResultFail;
}

// Looks for an item with the query, then updates it or adds a new one from the attributes, all
// under one hold of the mutex. The two dictionaries are converted separately: the query needs the
// class for the lookup, the attributes need it only for an add.
ZResult ZKeychainApple::setItem(const ZDictionary* query, const ZDictionary* attributes) {
  ZLockGuard lock(&m_mutex);
  bool queryHasClass = false;
  bool attributesHaveClass = false;
  ZSmartPtr<ZMutableDictionary> q, a;
  toStoreForm(q, query, queryHasClass);
  toStoreForm(a, attributes, attributesHaveClass);

  ZSmartPtr<ZMutableArray> found;
  // Only the status matters here; the found item itself is not used, so neither all matches nor
  // the secret is asked for.
  int32_t status = queryHasClass ? m_store->copyMatching(found, q, false, false)
                                 : int32_t(kZKeychainStatusParam);
  if (status == kZKeychainStatusSuccess) {
    status = m_store->update(q, a);
  } else {
    // Not found is the ordinary way to an add, so only other statuses are logged. The add is tried
    // after either.
    if (status != kZKeychainStatusItemNotFound)
      zLog(kTag, nullptr, 3, "failed to find item for update %d", status);
    status = attributesHaveClass ? m_store->add(a) : int32_t(kZKeychainStatusParam);
  }
  if (status != kZKeychainStatusSuccess) {
    zLog(kTag, nullptr, 3, "sec item fail %d", status);
    return kZResultFail;
  }
  return kZResultOK;
}

void ZKeychainApple::internetPasswordAttributes(ZSmartPtr<ZDictionary>& out,
                                                const ZString* server) {
  ZLockGuard lock(&m_mutex);
  ZSmartPtr<ZDictionary> attributes;
  // Goes to the store without toStoreForm, because the server is a plain string and the result
  // keeps the platform's own names.
  if (server && m_store->copyInternetPasswordAttributes(attributes, server) == kZResultOK) {
    out = attributes;
    return;
  }
  out = nullptr;
}

void ZKeychainApple::internetPasswordData(ZSmartPtr<ZData>& out, const ZString* account,
                                          const ZString* server) {
  ZLockGuard lock(&m_mutex);
  ZSmartPtr<ZData> data;
  if (account && server &&
      m_store->copyInternetPasswordData(data, account, server) == kZResultOK) {
    out = data;
    return;
  }
  out = nullptr;
}

ZObject* ZKeychainMemory::createInstance() { return new ZKeychainMemory; }

namespace {
ZSmartPtr<ZKeychainStore> newMemoryStore() {
  ZSmartPtr<ZKeychainStore> store;
  ZKeychainMemoryStore::create(store);
  return store;
}
}  // namespace

// The temporary smart pointer holds the new store until the base constructor has taken its own
// reference in m_store.
ZKeychainMemory::ZKeychainMemory() : ZKeychainApple(newMemoryStore()) {}
