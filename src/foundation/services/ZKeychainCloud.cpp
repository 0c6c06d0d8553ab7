/*
 * Mirrors the product's local keychain items into a cloud file store, one encrypted file per item,
 * beside a key record that holds the random master key encrypted under a key derived from the
 * password. setCloudStore attaches a store and setPassword unlocks or creates the record; only
 * then is m_syncing set, the cloud list loaded and missing local items uploaded. While syncing,
 * reads look in the cloud list before the local keychain, and writes go to both. Store events
 * carry changes from other computers back into the list and the local keychain. One recursive
 * mutex guards this state, and it is released around state notifications.
 */
#include "foundation/services/ZKeychainCloud.h"

#include <openssl/crypto.h>

#include "foundation/ZArray.h"
#include "foundation/ZByteReader.h"
#include "foundation/ZData.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZError.h"
#include "foundation/ZGUID.h"
#include "foundation/ZLockGuard.h"
#include "foundation/ZLogger.h"
#include "foundation/ZNotificationCenter.h"
#include "foundation/ZNumber.h"
#include "foundation/ZPropertyList.h"
#include "foundation/ZRange.h"
#include "foundation/ZString.h"
#include "foundation/ZWriteByteBuffer.h"
#include "foundation/services/ZAESCryptorECB.h"
#include "foundation/services/ZCloudFileStore.h"
#include "foundation/services/ZPBKDF2.h"
#include "foundation/services/ZRandomStream.h"

Z_CLASS_NAME_DEF(ZKeychainCloud);
Z_CLASS_NAME_DEF(MKeychainCloud);

const char kZCloudKeychainStateChangedNotification[] = "ZCloudKeychainStateChangedNotification";

// Stands in front of the master key inside the encrypted record. Finding it after decryption is
// how unlockKey tells a right password from a wrong one, so changing it makes existing records
// unreadable. It has no terminator, and sizeof gives exactly 13.
const uint8_t ZKeychainCloud::kMarker[13] = {'W', 'e', 'n', 'd', 'r', 'o', 'w',
                                             'K', 'e', 'y', 'O', 'K', '1'};

namespace {

const char kTag[] = "ZKeychainCloud";
const char kInfoFile[] = "info.keychain";
const char kExtension[] = "credentials";
const char kProductPrefix[] = "Halvane";
const char kSalt[] = "pebko";
// Part of the derivation, like the salt: another value yields another key from the same password,
// and existing key records would no longer open.
constexpr int32_t kIterations = 5000;
// 32 bytes are the 256 bits passed to the cryptor. The password key has the same length, since
// both kinds of key go through cryptorWithKey.
constexpr size_t kMasterKeyLength = 32;
constexpr size_t kBlock = 16;
// Key blocks are 48 bytes; anything far larger is not one.
constexpr uint64_t kMaxSecretLength = 4096;
// Tells a record that would not open apart from the plain failure unlockKey returns when the
// password or the record is missing.
constexpr ZResult kResultBadKey{-16};

void logLine(const char* format, ...) {
  va_list args;
  va_start(args, format);
  logMessageV(kTag, nullptr, 3, format, args);
  va_end(args);
}

ZSmartPtr<ZString> key(const char* text) {
  ZSmartPtr<ZString> s;
  ZString::stringWithLiteral(s, text);
  return s;
}

// Null matches nothing, so the result of a failed cast can be passed in directly.
bool isText(const ZString* s, const char* text) {
  return s && s->compareCString(text, kZStringEncodingUTF8) == 0;
}

// False for a null path; callers rely on this when they log the path after a true result.
bool hasExtension(const ZString* path, const char* extension) {
  if (!path) return false;
  ZSmartPtr<ZString> ext;
  path->pathExtension(ext);
  return isText(ext, extension);
}

// Compares only the last component, so the record is recognised whether the store reports a bare
// name or a path with folders.
bool isInfoPath(const ZString* path) {
  if (!path) return false;
  ZSmartPtr<ZString> last;
  path->lastPathComponent(last);
  return isText(last, kInfoFile);
}

bool isStringKey(const ZString* k) {
  return isText(k, "service") || isText(k, "server") || isText(k, "account") ||
         isText(k, "label");
}

// In the cloud form "generic" is accepted only as data, whereas the system keychain also takes
// text for it.
bool isDataKey(const ZString* k) { return isText(k, "data") || isText(k, "generic"); }

// A copy of keychain attributes fit for a log line: no account names, no
// application data, no secret.
void redacted(ZSmartPtr<ZMutableDictionary>& out, const ZDictionary* attributes) {
  mutableDictionaryCopy(out, attributes);
  if (!out) return;
  ZSmartPtr<ZString> hidden = key("<REDACTED>");
  for (const char* name : {"account", "generic"}) {
    ZSmartPtr<ZObject> value;
    out->objectForKey(value, key(name));
    // Replaced only where it was present, so the log line still shows which keys the item had.
    if (value) out->setObjectForKey(hidden, key(name));
  }
  out->removeObjectForKey(key("data"));
}

// Gives null for a missing key or one that is not 32 bytes long; every caller has to test the
// result before using it.
ZSmartPtr<ZAESCryptorECB> cryptorWithKey(const ZData* keyData) {
  ZSmartPtr<ZAESCryptorECB> cryptor;
  if (keyData && keyData->length() == kMasterKeyLength)
    ZAESCryptorECB_Apple::create(cryptor, keyData->bytes(), 256);
  return cryptor;
}

// One of the product's items, the only ones mirrored: its label or service
// begins with the product's name.
bool isProductItem(const ZDictionary* item) {
  ZSmartPtr<ZString> label, service;
  item->stringForKey(label, key("label"));
  item->stringForKey(service, key("service"));
  ZSmartPtr<ZString> prefix = key(kProductPrefix);
  // Either name is enough, and an item that lacks one of them is judged by the other.
  return (label && label->hasPrefix(prefix)) || (service && service->hasPrefix(prefix));
}

// Whether a cloud item may change the local keychain: the keychain form is
// the local query, so an item of another kind or without a service (one
// holding only a class names every local item) must not touch it.
bool namesOneProductItem(const ZDictionary* attributes) {
  ZSmartPtr<ZString> service;
  attributes->stringForKey(service, key("service"));
  // The service is required even when the label alone would pass isProductItem, because the label
  // is not what tells items apart for the local delete or update.
  return service && service->length() > 0 && isProductItem(attributes);
}

// A store event can run while the keychain's last count is being released
// on another thread: the destructor waits for the store's callbacks to end
// before it detaches. Such a keychain ignores the event; any other is held
// for the event's length, so that nothing in it (a posted notification, an
// observer) takes up a keychain that is already being destroyed.
bool holdForEvent(ZKeychainCloud* keychain, ZSmartPtr<ZKeychainCloud>& held) {
  if (!keychain->tryRetain()) return false;
  // adopt takes over the count that tryRetain added, so held gives it back exactly once when the
  // event ends.
  held.adopt(keychain);
  return true;
}

// Posted with the keychain's mutex released: observers may call back in.
void postStateChanged(ZObject* keychain) {
  ZSmartPtr<ZNotificationCenter> center;
  ZNotificationCenter::defaultCenter(center);
  center->postNotificationNameOnMainThread(key(kZCloudKeychainStateChangedNotification), keychain,
                                           nullptr);
}

}  // namespace

ZKeychainCloud::ZKeychainCloud(ZKeychain* local) : m_local(local) {
  initRecursiveMutex(&m_mutex);
  ZData::dataWithBytes(m_marker, kMarker, sizeof kMarker);
  ZRandomStream::create(m_random);
  m_itemExtension = key(kExtension);
  m_keySize = 256;
  ZMutableArray::create(m_cloudItems);
  // Sets the starting state: not syncing, state off, no keys. Nothing is read until a store is
  // attached.
  resetKeys();
}

ZKeychainCloud::~ZKeychainCloud() {
  // Done first, while the mutex and the other members still exist, because a callback that is
  // still running uses them. The mutex is not held here, since such a callback may be waiting for
  // it.
  if (m_store) m_store->removeCallbacks(this);
  m_observers.destroy();
  pthread_mutex_destroy(&m_mutex);
}

void ZKeychainCloud::addObserver(Observer* observer) {
  ZLockGuard lock(&m_mutex);
  m_observers.add(observer);
}

void ZKeychainCloud::removeObserver(const ZObject* target) {
  ZLockGuard lock(&m_mutex);
  m_observers.removeFromSelectorList(target);
}

// Turns the password into a 32-byte key. A null or empty password, or one that cannot be encoded,
// gives null, which the callers treat as having no usable password.
void ZKeychainCloud::derivePasswordKey(ZSmartPtr<ZData>& out, const ZString* password) {
  out = nullptr;
  if (!password || password->length() == 0) return;
  ZSmartPtr<ZData> utf8;
  password->dataUsingEncoding(utf8, kZStringEncodingUTF8);
  if (!utf8) return;
  ZSmartPtr<ZMutableData> derived;
  ZSmartPtr<ZData> salt;
  // The terminator is left out: the array has 6 bytes and 5 are used.
  ZData::dataWithBytes(salt, kSalt, sizeof kSalt - 1);
  pbkdf2HmacSha256(derived, utf8, salt, kIterations, kMasterKeyLength);
  out = derived.get();
}

// ---- Keychain primitives ----

ZResult ZKeychainCloud::copyAttributes(ZSmartPtr<ZDictionary>& out, const ZDictionary* query) {
  // Answers from the cloud list when syncing and an item fits, otherwise from the local keychain.
  ZLockGuard lock(&m_mutex);
  if (m_syncing) {
    ZSmartPtr<ZMutableDictionary> match;
    cloudQuery(match, query);
    // cloudQuery gives null for a query that the cloud form cannot express, such as one with
    // "desc" or "cdate"; the local keychain then answers it alone.
    uint64_t index = match ? findCloudItem(match, 0) : ZNotFound;
    if (index != ZNotFound) {
      ZSmartPtr<ZMutableDictionary> attributes;
      toKeychainAttributes(attributes, zCast<ZDictionary>(m_cloudItems->objectAtIndexUnretained(index)),
                           false);
      out = attributes.get();
      return kZResultOK;
    }
  }
  return m_local ? m_local->copyAttributes(out, query) : ZResult(kZResultFail);
}

ZResult ZKeychainCloud::copyAllAttributes(ZSmartPtr<ZMutableArray>& out,
                                          const ZDictionary* query) {
  ZLockGuard lock(&m_mutex);
  if (m_syncing) {
    ZSmartPtr<ZMutableDictionary> match;
    cloudQuery(match, query);
    ZSmartPtr<ZMutableArray> found;
    ZMutableArray::create(found);
    // Each search resumes just behind the last match, so every item is reported once and in list
    // order.
    for (uint64_t i = match ? findCloudItem(match, 0) : ZNotFound; i != ZNotFound;
         i = findCloudItem(match, i + 1)) {
      ZSmartPtr<ZMutableDictionary> attributes;
      toKeychainAttributes(attributes, zCast<ZDictionary>(m_cloudItems->objectAtIndexUnretained(i)),
                           false);
      found->addObject(attributes);
    }
    // The two sources are not merged: with even one cloud match the local keychain is not asked.
    if (found->count() > 0) {
      out = found;
      return kZResultOK;
    }
  }
  return m_local ? m_local->copyAllAttributes(out, query) : ZResult(kZResultFail);
}

ZResult ZKeychainCloud::copyData(ZSmartPtr<ZData>& out, const ZDictionary* query) {
  ZLockGuard lock(&m_mutex);
  if (m_syncing) {
    ZSmartPtr<ZMutableDictionary> match;
    cloudQuery(match, query);
    uint64_t index = match ? findCloudItem(match, 0) : ZNotFound;
    if (index != ZNotFound) {
      auto* item = zCast<ZDictionary>(m_cloudItems->objectAtIndexUnretained(index));
      ZSmartPtr<ZData> secret;
      ZResult result;
      // An item without the flag is taken to hold its data in the clear and is returned as it is.
      if (item->boolForKey(key("isEncrypted"))) {
        result = decryptItemData(secret, item);
      } else {
        item->dataForKey(secret, key("data"));
        result = secret ? ZResult(kZResultOK) : ZResult(kZResultFail);
        if (!secret) logLine("No data found");
      }
      if (result.succeeded()) out = secret;
      // Once a cloud item fits, its result is final: if its secret is missing or cannot be
      // decrypted, the call fails without trying the local keychain.
      return result;
    }
  }
  return m_local ? m_local->copyData(out, query) : ZResult(kZResultFail);
}

ZResult ZKeychainCloud::deleteItems(const ZDictionary* query) {
  ZLockGuard lock(&m_mutex);
  if (m_syncing) {
    ZSmartPtr<ZMutableDictionary> match;
    cloudQuery(match, query);
    // The search goes on from i and not i + 1, because removal moves the next item into the freed
    // place. With matches at 1 and 2, removing 1 brings the second match to 1.
    for (uint64_t i = match ? findCloudItem(match, 0) : ZNotFound; i != ZNotFound;
         i = findCloudItem(match, i)) {
      auto* item = zCast<ZDictionary>(m_cloudItems->objectAtIndexUnretained(i));
      ZSmartPtr<ZString> path;
      item->stringForKey(path, key("path"));
      logLine("removing cloud item %s", path ? path->UTF8String() : "");
      if (path && m_store)
        ignoreResult(m_store->removePath(path),
                     "a stale copy left in the store is overwritten on the next sync");
      m_cloudItems->removeObjectAtIndex(i);
    }
  }
  // The local delete runs whatever happened in the cloud, and its result alone is returned.
  return m_local ? m_local->deleteItems(query) : ZResult(kZResultFail);
}

// While syncing, replaces the matching cloud items with one new file and then sets the item in the
// local keychain. When not syncing, only the local part runs.
ZResult ZKeychainCloud::setItem(const ZDictionary* query, const ZDictionary* attributes) {
  ZLockGuard lock(&m_mutex);
  if (m_syncing && attributes) {
    ZSmartPtr<ZMutableDictionary> cloud;
    // No completeness flag is passed: keys that the cloud form does not know, such as "desc", are
    // left out of the cloud item and still reach the local one below.
    toCloudAttributes(cloud, attributes, nullptr);
    ZSmartPtr<ZData> secret;
    cloud->dataForKey(secret, key("data"));
    if (secret) {
      // Encrypted before anything is removed, so a failure loses nothing.
      ZSmartPtr<ZData> encrypted;
      ZResult result = encryptItemData(encrypted, secret);
      // Leaves before the local keychain is changed too, so both sides keep the old item.
      if (result.failed()) return result;
      cloud->setObjectForKey(encrypted, key("data"));
      ZSmartPtr<ZNumber> yes;
      ZNumber::trueNumber(yes);
      cloud->setObjectForKey(yes, key("isEncrypted"));
    }
    ZSmartPtr<ZMutableDictionary> match;
    cloudQuery(match, query);
    // Removal keeps i in place for the same reason as in deleteItems. The replacement gets a
    // random file name, so the old files have to go or the item would exist twice.
    for (uint64_t i = match ? findCloudItem(match, 0) : ZNotFound; i != ZNotFound;
         i = findCloudItem(match, i)) {
      auto* item = zCast<ZDictionary>(m_cloudItems->objectAtIndexUnretained(i));
      ZSmartPtr<ZString> path;
      item->stringForKey(path, key("path"));
      if (path && m_store)
        ignoreResult(m_store->removePath(path),
                     "a stale copy left in the store is overwritten on the next sync");
      m_cloudItems->removeObjectAtIndex(i);
    }
    ZSmartPtr<ZString> path;
    if (storeCloudItem(path, cloud).succeeded()) {
      // Set only after the file is written: the path belongs to the list in memory and is not
      // stored inside the item file.
      cloud->setObjectForKey(path, key("path"));
      m_cloudItems->addObject(cloud);
    }
  }
  // A failed upload does not show in the result, which is that of the local keychain.
  return m_local ? m_local->setItem(query, attributes) : ZResult(kZResultFail);
}

// ---- Cloud keychain operations ----

void ZKeychainCloud::setCloudStore(ZCloudFileStore* store, ZObject* container) {
  // Keeps the new store alive through the steps that run without the mutex.
  ZSmartPtr<ZCloudFileStore> held(store);
  ZSmartPtr<ZCloudFileStore> old;
  {
    ZLockGuard lock(&m_mutex);
    // Detached under the mutex before its callbacks are removed, so operations that run in between
    // find no store and do not use the old one.
    old = std::move(m_store);
    m_store = nullptr;
  }
  // Outside the mutex: the store holds its own mutex while it calls us.
  if (old) old->removeCallbacks(this);
  if (held) {
    // Registered before m_store is set. An availability event that arrives in this gap is ignored,
    // because onAvailabilityChanged compares the sender with m_store.
    held->addFileAddedCallback(newSelector(this, &ZKeychainCloud::onCloudItemChanged));
    held->addFileChangedCallback(newSelector(this, &ZKeychainCloud::onCloudItemChanged));
    held->addFileRemovedCallback(newSelector(this, &ZKeychainCloud::onCloudItemRemoved));
    held->addAvailabilityCallback(newSelector(this, &ZKeychainCloud::onAvailabilityChanged));
  }
  ZLockGuard lock(&m_mutex);
  m_store = held;
  m_container = container;
  m_itemExtension = key(kExtension);
  // Also forgets the password, so a change of store ends syncing until setPassword is called
  // again. The record is still read below, which lets updateState say whether a password is
  // needed.
  resetKeys();
  ignoreResult(loadInfo(), "missing or unreadable info leaves the defaults in place");
  updateState();
}

int32_t ZKeychainCloud::state() {
  ZLockGuard lock(&m_mutex);
  return m_state;
}

bool ZKeychainCloud::hasPassword() {
  ZLockGuard lock(&m_mutex);
  return m_passwordKey != nullptr;
}

// Starts afresh from the password: derives its key, reads the key record, makes a new one if
// allowed and needed, and then tries to sync. A master key made here is saved first and read back
// by unlockKey, so a new record and an existing one take the same way into syncing.
ZResult ZKeychainCloud::setPassword(const ZString* password, bool create) {
  ZLockGuard lock(&m_mutex);
  resetKeys();
  if (!password || password->length() == 0) {
    logLine("disabling cloud keychain sync");
    // resetKeys dropped what was known of the record. It is read again so that the state can still
    // tell "needs a password" from "no record".
    ignoreResult(loadInfo(), "missing or unreadable info leaves the defaults in place");
    updateState();
    return kZResultOK;
  }
  derivePasswordKey(m_passwordKey, password);
  if (!m_passwordKey) {
    logLine("failed to encode password");
    updateState();
    return kZResultFail;
  }
  ignoreResult(loadInfo(), "missing or unreadable info leaves the defaults in place");
  // m_infoPresent matters here: a record from a newer version or an unreadable one leaves m_secret
  // null but is present. Creating over it would lose the master key that the existing items were
  // written with.
  if (!m_secret && create && !m_infoPresent) {
    logLine("don't have keychain info, creating new");
    ZSmartPtr<ZMutableData> master;
    ZMutableData::dataWithLength(master, kMasterKeyLength);
    if (randomBytes(master->mutableBytes(), kMasterKeyLength).failed()) {
      logLine("Failed to generate random");
      OPENSSL_cleanse(master->mutableBytes(), kMasterKeyLength);
      m_passwordKey = nullptr;
      return kZResultFail;
    }
    m_masterKey = master.get();
    logLine("Key is generated, saving as info.keychain");
    // Syncing under a key that no other computer can read would strand
    // every item written with it.
    if (ZResult saved = saveInfo(); saved.failed()) {
      logLine("failed to save keychain info, res %d", int32_t(saved));
      // Both keys are dropped, so the state does not claim syncing under a master key that was not
      // stored.
      m_masterKey = nullptr;
      m_passwordKey = nullptr;
      updateState();
      return saved;
    }
  }
  ZResult result = startSyncIfPossible();
  // With create, a password that did not work is forgotten. Without it the key is kept, the state
  // can become locked, and a later change of the record or the store's availability can try it
  // again.
  if (result.failed() && create) m_passwordKey = nullptr;
  updateState();
  return result;
}

// Derives the key again and compares it with the one held; neither the store nor the key record is
// read. False when no password is set.
bool ZKeychainCloud::checkPassword(const ZString* password) {
  ZLockGuard lock(&m_mutex);
  ZSmartPtr<ZData> derived;
  derivePasswordKey(derived, password);
  // The lengths are compared first because CRYPTO_memcmp reads that many bytes from both sides.
  // Its running time does not depend on where they differ.
  return derived && m_passwordKey && derived->length() == m_passwordKey->length() &&
         CRYPTO_memcmp(derived->bytes(), m_passwordKey->bytes(), derived->length()) == 0;
}

// Encrypts the same master key under the new password. Item files are written with the master key
// and not with the password, so none of them has to change.
ZResult ZKeychainCloud::changePassword(const ZString* password) {
  ZLockGuard lock(&m_mutex);
  // Works only while unlocked, since the master key itself is needed to write the new record.
  if (!m_passwordKey || !m_secret || !m_masterKey) return kZResultFail;
  ZSmartPtr<ZData> old = m_passwordKey;
  ZSmartPtr<ZData> fresh;
  derivePasswordKey(fresh, password);
  ZResult result = kZResultFail;
  if (fresh) {
    // saveInfo takes the key from this member, so the new one has to be in place before the call
    // and is put back if it fails. m_secret needs no such care, because saveInfo replaces it only
    // on success.
    m_passwordKey = fresh;
    result = saveInfo();
  }
  if (result.failed()) {
    logLine("restoring old password hash");
    m_passwordKey = old;
  } else {
    logLine("password changed successfully");
  }
  updateState();
  return result;
}

// Removes the record and the item files from the store and then forgets the keys. The local
// keychain is not touched.
ZResult ZKeychainCloud::deleteAllCloudItems() {
  ZLockGuard lock(&m_mutex);
  logLine("Deleting all cloud keychain items");
  if (!m_store) return kZResultFail;
  ZSmartPtr<ZArray> paths;
  ZSmartPtr<ZError> error;
  m_store->listPaths(paths, m_container, error);
  if (!paths) return error ? ZResult(error->code()) : ZResult(kZResultFail);
  ZResult result = kZResultOK;
  // The key record goes first: the other computers then stop syncing, and
  // the item files vanishing after it no longer delete their local items.
  for (bool infoPass : {true, false}) {
    for (uint64_t i = 0; i < paths->count(); ++i) {
      auto* path = zCast<ZString>(paths->objectAtIndexUnretained(i));
      // The first pass skips everything but the key record, the second everything but item files,
      // so other files in the container stay.
      if (infoPass ? !isInfoPath(path) : !hasExtension(path, kExtension)) continue;
      logLine("removing %s", path->UTF8String());
      if (m_store->removePath(path).failed()) {
        logLine("failed to remove %s", path->UTF8String());
        // One failure makes the result a failure, but the loop goes on and removes what it can.
        result = kZResultFail;
      }
    }
  }
  resetKeys();
  updateState();
  return result;
}

int64_t ZKeychainCloud::cloudItemCount() {
  ZLockGuard lock(&m_mutex);
  // -1 means not syncing, which callers can tell from 0, an empty cloud keychain.
  return m_syncing ? static_cast<int64_t>(m_cloudItems->count()) : -1;
}

// ---- Keys and the key record ----

void ZKeychainCloud::resetKeys() {
  // The cloud list is not cleared: its users check m_syncing first, and loadCloudItems replaces it
  // before the next sync. Callers hold the mutex.
  m_syncing = false;
  m_state = kZCloudKeychainStateOff;
  m_passwordKey = nullptr;
  m_version = nullptr;
  m_secret = nullptr;
  m_masterKey = nullptr;
  m_infoPresent = false;
}

// Reads version, key type and encrypted block from the record, without trying to decrypt. Callers
// ignore the result and go by m_secret, m_version and m_infoPresent instead.
ZResult ZKeychainCloud::loadInfo() {
  m_infoPresent = false;
  if (!m_store) return kZResultFail;
  ZSmartPtr<ZData> data;
  m_store->dataForPath(data, key(kInfoFile));
  if (!data) return kZResultFail;
  // Set before parsing, so that a damaged record also counts as present and setPassword does not
  // create a new one over it.
  m_infoPresent = true;
  ZSmartPtr<ZObject> root;
  ZPropertyList::objectFromBinaryData(root, data);
  auto* info = zCast<ZDictionary>(root.get());
  if (!info) {
    logLine("keychain info is not readable");
    return kZResultFail;
  }
  info->numberForKey(m_version, key("version"));
  if (m_version && m_version->longLongValue() > 1) {
    // Set and announced here. With an available store the updateState that callers run next
    // arrives at the same state and does not post it a second time.
    m_state = kZCloudKeychainStateNewerVersion;
    unlock();
    postStateChanged(this);
    lock();
    return kZResultFail;
  }
  ZSmartPtr<ZString> keyType;
  info->stringForKey(keyType, key("keytype"));
  if (!isText(keyType, "aes256")) {
    // Fetched again as a plain object for the log, because keyType is of no use when the value is
    // missing or not a string.
    ZSmartPtr<ZObject> shown;
    info->objectForKey(shown, key("keytype"));
    logLine("Unknown key type %N", shown.get());
    return kZResultFail;
  }
  info->dataForKey(m_secret, key("secret"));
  return kZResultOK;
}

// Writes the master key, encrypted under the password key, as the key record. The plain block is
// the marker's length, the marker, the key's length and the key: 1 + 13 + 1 + 32 = 47 bytes,
// filled with one random byte to 48.
ZResult ZKeychainCloud::saveInfo() {
  if (!m_masterKey || !m_store) return kZResultFail;
  ZSmartPtr<ZMutableData> block;
  ZMutableData::data(block);
  uint8_t varint[10];
  block->appendBytes(varint, ZWriteByteBuffer::encodeVarInt(int64_t(m_marker->length()), varint));
  block->appendData(m_marker);
  block->appendBytes(varint, ZWriteByteBuffer::encodeVarInt(int64_t(m_masterKey->length()), varint));
  block->appendData(m_masterKey);
  // The cipher works on whole 16-byte blocks. No padding length is stored, since the reader finds
  // the end of the key by its own length field.
  while (block->length() % kBlock != 0) {
    uint8_t byte = 0;
    if (randomBytes(&byte, 1).failed()) {
      OPENSSL_cleanse(block->mutableBytes(), block->length());
      return kZResultFail;
    }
    block->appendByte(byte);
  }
  ZSmartPtr<ZAESCryptorECB> cryptor = cryptorWithKey(m_passwordKey);
  // A null destination encrypts in place, so from here on the same block holds the encrypted form
  // that goes into the record.
  ZResult result = cryptor ? cryptor->encrypt(block->bytes(), block->length(), nullptr)
                           : ZResult(kZResultFail);
  if (result.failed()) {
    // The block may still contain the master key in the clear.
    OPENSSL_cleanse(block->mutableBytes(), block->length());
    return result;
  }

  ZSmartPtr<ZMutableDictionary> info;
  ZMutableDictionary::dictionary(info);
  info->setIntegerForKey(1, key("version"));
  info->setObjectForKey(key("aes256"), key("keytype"));
  info->setObjectForKey(block, key("secret"));
  ZSmartPtr<ZMutableData> plist;
  ZPropertyList::binaryData(plist, info);
  if (!plist) return kZResultFail;
  result = m_store->setData(plist, key(kInfoFile));
  // The held block changes only with the stored one.
  if (result.succeeded()) {
    m_secret = block.get();
    m_infoPresent = true;
  }
  return result;
}

// Decrypts the record's block with the password key and takes the master key out of it. Marker and
// lengths must all fit; otherwise m_masterKey stays null. It only unlocks, and startSyncIfPossible
// sets m_syncing afterwards.
ZResult ZKeychainCloud::unlockKey() {
  // Cleared before any check, so every early return leaves the keychain locked and not syncing.
  m_syncing = false;
  m_masterKey = nullptr;
  if (!m_passwordKey || !m_secret) return kZResultFail;
  const uint64_t length = m_secret->length();
  // The usual 48 bytes pass; 0, 50 (not a whole number of blocks) and 4112 (over the limit) are
  // refused before a buffer is made.
  if (length == 0 || length % kBlock != 0 || length > kMaxSecretLength) return kResultBadKey;
  ZSmartPtr<ZAESCryptorECB> cryptor = cryptorWithKey(m_passwordKey);
  if (!cryptor) return kResultBadKey;
  ZSmartPtr<ZMutableData> plain;
  ZMutableData::dataWithLength(plain, length);
  ZResult result = kResultBadKey;
  if (cryptor->decrypt(m_secret->bytes(), length, plain->mutableBytes()).succeeded()) {
    ZByteReader reader(plain->bytes(), length);
    uint64_t markerLength = 0, keyLength = 0;
    // With a wrong password these bytes are noise, so the length is checked against the marker and
    // against the bytes left before anything is compared.
    if (reader.readVarSize(&markerLength).succeeded() && markerLength == m_marker->length() &&
        reader.remaining() >= markerLength &&
        CRYPTO_memcmp(plain->bytes() + reader.position, m_marker->bytes(), markerLength) == 0) {
      reader.position += markerLength;
      if (reader.readVarSize(&keyLength).succeeded() && keyLength == kMasterKeyLength &&
          reader.remaining() >= keyLength) {
        ZSmartPtr<ZData> master;
        // Copied into an object of its own, because the plain buffer is wiped below.
        ZData::dataWithBytes(master, plain->bytes() + reader.position, keyLength);
        m_masterKey = master;
        result = kZResultOK;
      } else {
        logLine("Wrong key length");
      }
    }
  }
  // Reached on success and failure alike: both may leave decrypted bytes in the buffer.
  OPENSSL_cleanse(plain->mutableBytes(), length);
  return result;
}

// Starts syncing if password, store and record are all there and fit together. Expects the mutex
// to be held and leaves the state to the caller's updateState.
ZResult ZKeychainCloud::startSyncIfPossible() {
  if (!m_passwordKey) {
    logLine("no password");
    return kZResultFail;
  }
  // Only "off" prevents a start; a store that is offline or still syncing is accepted.
  if (!m_store || m_store->availability() == kZCloudFileStoreOff) {
    logLine("cloud storage is off");
    return kZResultFail;
  }
  logLine("have password");
  if (!m_secret) return kZResultFail;
  logLine("have keychain info");
  ZResult result = unlockKey();
  if (result.failed()) {
    logLine("no key, not starting sync");
    return result;
  }
  logLine("key is valid, starting sync");
  m_syncing = true;
  // Must come before the upload: against an empty list every local item would look missing and be
  // written to the cloud again.
  loadCloudItems();
  syncLocalItemsToCloud();
  return kZResultOK;
}

void ZKeychainCloud::updateState() {
  int32_t availability = m_store ? m_store->availability() : kZCloudFileStoreOff;
  // Starts from the present state, so an availability value not listed below changes nothing.
  int32_t state = m_state;
  switch (availability) {
    case kZCloudFileStoreOff:
      logLine("cloud storage is now off");
      state = kZCloudKeychainStateOff;
      break;
    case kZCloudFileStoreOffline:
      logLine("cloud storage is now offline");
      state = kZCloudKeychainStateOffline;
      break;
    case kZCloudFileStoreSyncing:
      logLine("cloud storage is now syncing");
      state = kZCloudKeychainStateStoreSyncing;
      break;
    case kZCloudFileStoreAvailable:
      logLine("cloud storage is now syncing");
      // The order goes from the most to the least unlocked. A master key means syncing; a record
      // and a password that did not open it mean locked; a record alone means a password is
      // needed. Without a usable block, the version tells a newer record from none.
      if (m_masterKey)
        state = kZCloudKeychainStateSyncing;
      else if (m_secret && m_passwordKey)
        state = kZCloudKeychainStateLocked;
      else if (m_secret)
        state = kZCloudKeychainStateNeedsPassword;
      else if (m_version && m_version->longLongValue() >= 2)
        state = kZCloudKeychainStateNewerVersion;
      else
        state = kZCloudKeychainStateNoInfo;
      break;
    default:
      break;
  }
  // Repeated calls with no change stay silent, so callers can run this after every step.
  if (state == m_state) return;
  logLine("state change %d -> %d", m_state, state);
  m_state = state;
  // Gives up one level of the recursive mutex for the post and takes it again. Other threads may
  // get in meanwhile, so code after a call to this method must not rely on values read before it.
  unlock();
  postStateChanged(this);
  lock();
}

// ---- Item files ----

ZResult ZKeychainCloud::randomBytes(void* buffer, uint64_t length) {
  if (!m_random) return kZResultFail;
  uint64_t count = 0;
  ZResult result = m_random->readFully(buffer, length, &count);
  if (result.failed()) return result;
  // A short read counts as a failure, because the rest of the buffer would not be random. A length
  // of 0 is a valid request.
  return count == length ? ZResult(kZResultOK) : ZResult(kZResultFail);
}

// Builds length, secret and random padding in one buffer and encrypts it with the master key;
// decryptItemData reverses it. A 20-byte secret takes 1 + 20 = 21 bytes and 11 of padding, 32 in
// all. out is set only on success.
ZResult ZKeychainCloud::encryptItemData(ZSmartPtr<ZData>& out, const ZData* secret) {
  ZSmartPtr<ZAESCryptorECB> cryptor = cryptorWithKey(m_masterKey);
  if (!m_masterKey || m_masterKey->length() != kMasterKeyLength) {
    logLine("No key set or bad key, failing");
    return kZResultFail;
  }
  if (!cryptor) {
    logLine("Failed to create decryptor with key len %d", int32_t(m_masterKey->length()));
    return kZResultFail;
  }
  // A missing secret is stored as an empty one: a length of 0 followed by padding.
  const uint64_t length = secret ? secret->length() : 0;
  ZSmartPtr<ZMutableData> block;
  ZMutableData::data(block);
  uint8_t varint[10];
  block->appendBytes(varint, ZWriteByteBuffer::encodeVarInt(int64_t(length), varint));
  if (length) block->appendBytes(secret->bytes(), length);
  // The outer remainder matters for blocks that already fit: 16 bytes used give 16 - 0 = 16, which
  // becomes 0 and not a whole extra block.
  const uint64_t padding = (kBlock - block->length() % kBlock) % kBlock;
  const uint64_t used = block->length();
  block->setLength(used + padding);
  // The pointer is taken after setLength, which may move the buffer.
  ZResult result = randomBytes(block->mutableBytes() + used, padding);
  if (result.succeeded()) result = cryptor->encrypt(block->bytes(), block->length(), nullptr);
  if (result.failed()) {
    // The block may still hold the secret unencrypted.
    OPENSSL_cleanse(block->mutableBytes(), block->length());
    return result;
  }
  out = block.get();
  return kZResultOK;
}

ZResult ZKeychainCloud::decryptItemData(ZSmartPtr<ZData>& out, const ZDictionary* item) {
  ZSmartPtr<ZData> encrypted;
  if (item) item->dataForKey(encrypted, key("data"));
  if (!encrypted) {
    logLine("No data found");
    return kZResultFail;
  }
  if (!m_masterKey || m_masterKey->length() != kMasterKeyLength) {
    logLine("No key set or bad key, failing");
    return kZResultFail;
  }
  ZSmartPtr<ZAESCryptorECB> cryptor = cryptorWithKey(m_masterKey);
  if (!cryptor) {
    logLine("Failed to create decryptor with key len %d", int32_t(m_masterKey->length()));
    return kZResultFail;
  }
  const uint64_t length = encrypted->length();
  // Whole blocks only, and at least one, since even an empty secret fills a block.
  if (length == 0 || length % kBlock != 0) return kZResultFail;
  ZSmartPtr<ZMutableData> plain;
  ZMutableData::dataWithLength(plain, length);
  ZResult result = cryptor->decrypt(encrypted->bytes(), length, plain->mutableBytes());
  if (result.succeeded()) {
    ZByteReader reader(plain->bytes(), length);
    uint64_t secretLength = 0;
    // The length must fit into the bytes left, or a damaged block would make the copy below read
    // past the buffer. The padding behind the secret is ignored.
    if (reader.readVarSize(&secretLength).succeeded() && secretLength <= reader.remaining()) {
      ZSmartPtr<ZData> secret;
      ZData::dataWithBytes(secret, plain->bytes() + reader.position, secretLength);
      out = secret;
    } else {
      result = kZResultFail;
    }
  }
  // out already has its own copy, so the plain buffer can be wiped on every path through here.
  OPENSSL_cleanse(plain->mutableBytes(), length);
  return result;
}

// Loads one item file into a dictionary. out is null when the file is missing, is not a property
// list or holds something other than a dictionary.
void ZKeychainCloud::readCloudItem(ZSmartPtr<ZMutableDictionary>& out, ZString* path) {
  out = nullptr;
  if (!m_store || !path) return;
  ZSmartPtr<ZData> data;
  m_store->dataForPath(data, path);
  if (!data) return;
  ZSmartPtr<ZObject> root;
  ZPropertyList::objectFromBinaryData(root, data);
  auto* item = zCast<ZDictionary>(root.get());
  if (!item) return;
  mutableDictionaryCopy(out, item);
  // Records where the item was read, replacing any "path" in the file itself. findCloudItemByPath
  // and the removals depend on this value.
  out->setObjectForKey(path, key("path"));
}

ZResult ZKeychainCloud::storeCloudItem(ZSmartPtr<ZString>& path, const ZDictionary* attributes) {
  if (!m_store) return kZResultFail;
  ZSmartPtr<ZGUID> guid;
  // Random names keep two computers that add items at the same time from writing to the same file.
  ZGUID::createRandom(guid);
  ZSmartPtr<ZString> name;
  guid->stringValue(name);
  ZString::stringWithCFormat(path, "%s.%s", name->UTF8String(), m_itemExtension->UTF8String());
  ZSmartPtr<ZMutableData> plist;
  // Writes the attributes exactly as given, so callers must have encrypted "data" beforehand.
  ZPropertyList::binaryData(plist, attributes);
  if (!plist) return kZResultFail;
  ZSmartPtr<ZString> service;
  attributes->stringForKey(service, key("service"));
  // The file's name stands in for its bytes, which carry the account name.
  logLine("Storing data %N for service %N", path.get(), service.get());
  // path is set even when this fails, so callers have to check the result before they keep it.
  ZResult result = m_store->setData(plist, path);
  if (result.failed()) logLine("failed to store %s, res %d", path->UTF8String(), int32_t(result));
  return result;
}

void ZKeychainCloud::loadCloudItems() {
  ZMutableArray::create(m_cloudItems);
  if (!m_store) return;
  ZSmartPtr<ZArray> paths;
  ZSmartPtr<ZError> error;
  m_store->listPaths(paths, m_container, error);
  ZSmartPtr<ZMutableArray> loaded;
  ZMutableArray::create(loaded);
  // A failed listing counts as no files and leaves the cloud list empty.
  const uint64_t count = paths ? paths->count() : 0;
  for (uint64_t i = 0; i < count; ++i) {
    auto* path = zCast<ZString>(paths->objectAtIndexUnretained(i));
    if (!hasExtension(path, kExtension)) continue;
    ZSmartPtr<ZMutableDictionary> item;
    readCloudItem(item, path);
    if (!item) {
      logLine("failed to load keychain item");
      // One unreadable file does not stop the others from loading.
      continue;
    }
    m_cloudItems->addObject(item);
    ZSmartPtr<ZMutableDictionary> attributes;
    // Observers get the keychain form without the secret, while the list keeps the encrypted item.
    toKeychainAttributes(attributes, item, false);
    loaded->addObject(attributes);
  }
  tellObservers(loaded);
}

void ZKeychainCloud::syncLocalItemsToCloud() {
  // Uploads each of the product's local items that the cloud list does not have yet. Relies on
  // loadCloudItems having filled the list and on the master key being unlocked.
  logLine("Begin syncing local items to cloud");
  ZSmartPtr<ZMutableDictionary> query;
  ZMutableDictionary::dictionary(query);
  query->setObjectForKey(key("genericPassword"), key("class"));
  ZSmartPtr<ZMutableArray> items;
  if (m_local)
    ignoreResult(m_local->copyAllAttributes(items, query),
                 "a local store that cannot be read adds no items");
  const uint64_t count = items ? items->count() : 0;
  for (uint64_t i = 0; i < count; ++i) {
    ZSmartPtr<ZMutableDictionary> item;
    mutableDictionaryCopy(item, items->objectAtIndexUnretained(i));
    if (!item) continue;
    ZSmartPtr<ZMutableDictionary> shown;
    redacted(shown, item);
    logLine("DEBUG KEYCHAIN ITEMS: %N", shown.get());
    // The dates are not part of the cloud form, and this dictionary later serves as the query for
    // the secret, which should find the item by its names.
    item->removeObjectForKey(key("cdate"));
    item->removeObjectForKey(key("mdate"));
    if (!isProductItem(item)) continue;

    ZSmartPtr<ZMutableDictionary> cloud;
    toCloudAttributes(cloud, item, nullptr);
    // Compared before "data" is added: the cloud copy is encrypted and could not be matched
    // against the local secret.
    if (findCloudItem(cloud, 0) != ZNotFound) continue;
    ZSmartPtr<ZMutableDictionary> shownCloud;
    redacted(shownCloud, cloud);
    logLine("Cloud item not found for attrs: %N", shownCloud.get());
    logLine("Creating cloud item...");
    ZSmartPtr<ZData> secret;
    // m_local needs no check here, since without it there would be no items to loop over.
    if (m_local->copyData(secret, item).failed()) continue;
    ZSmartPtr<ZData> encrypted;
    if (encryptItemData(encrypted, secret).failed()) {
      logLine("Failed to encrypt");
      // Stops the whole upload, unlike the other failures: the key and the random source are the
      // same for every item, so the next one would most likely fail too.
      return;
    }
    cloud->setObjectForKey(encrypted, key("data"));
    ZSmartPtr<ZNumber> yes;
    ZNumber::trueNumber(yes);
    cloud->setObjectForKey(yes, key("isEncrypted"));
    ZSmartPtr<ZString> path;
    if (storeCloudItem(path, cloud).failed()) continue;
    cloud->setObjectForKey(path, key("path"));
    // Added at once, so a later local item with the same cloud attributes finds it and is not
    // uploaded twice.
    m_cloudItems->addObject(cloud);
  }
  logLine("Finished syncing local items to cloud");
}

// ---- Attribute forms ----

void ZKeychainCloud::toCloudAttributes(ZSmartPtr<ZMutableDictionary>& out,
                                       const ZDictionary* attributes, bool* complete) {
  // Keeps the class, the names and the data values that fit their type. complete, if given, turns
  // false when anything was left out; cloudQuery needs to know that, while callers that store an
  // item pass null.
  ZMutableDictionary::dictionary(out);
  if (complete) *complete = true;
  if (!attributes) return;
  ZDictionaryIterator it(attributes, true);
  ZSmartPtr<ZObject> k, given;
  while (it.nextKeyAndValue(k, given)) {
    // A copy: the cloud item is kept, and a caller's mutable name changed
    // after the call must not move it.
    ZSmartPtr<ZObject> value;
    given->copy(value);
    if (!value) value = given;
    auto* name = zCast<ZString>(k.get());
    if (isText(name, "class")) {
      if (isText(zCast<ZString>(value.get()), "genericPassword")) {
        out->setObjectForKey(value, k);
      } else {
        logLine("Unknown class attribute value %N", value.get());
        if (complete) *complete = false;
      }
    } else if (isDataKey(name)) {
      if (zCast<ZData>(value.get()))
        out->setObjectForKey(value, k);
      else if (complete)
        *complete = false;
    } else if (isStringKey(name)) {
      if (zCast<ZString>(value.get()))
        out->setObjectForKey(value, k);
      else if (complete)
        *complete = false;
    } else {
      logLine("Unknown attribute %N", k.get());
      if (complete) *complete = false;
    }
  }
}

// The reverse of toCloudAttributes, used for results, observers and local queries. withData
// decides whether "data" is passed on; "generic" is kept either way.
void ZKeychainCloud::toKeychainAttributes(ZSmartPtr<ZMutableDictionary>& out,
                                          const ZDictionary* item, bool withData) {
  ZMutableDictionary::dictionary(out);
  if (!item) return;
  ZDictionaryIterator it(item, true);
  ZSmartPtr<ZObject> k, value;
  while (it.nextKeyAndValue(k, value)) {
    auto* name = zCast<ZString>(k.get());
    // Items come from other computers: a value of the wrong kind is left out.
    if (isText(name, "class")) {
      if (zCast<ZString>(value.get())) out->setObjectForKey(value, k);
    } else if (isDataKey(name)) {
      if (zCast<ZData>(value.get()) && (withData || !isText(name, "data")))
        out->setObjectForKey(value, k);
    } else if (isStringKey(name)) {
      if (zCast<ZString>(value.get())) out->setObjectForKey(value, k);
    } else {
      // The list's own keys, "path" and "isEncrypted", end here too. They must not get into a
      // local query, where they mean nothing.
      logLine("Unknown attribute %s", name ? name->UTF8String() : "?");
    }
  }
}

void ZKeychainCloud::cloudQuery(ZSmartPtr<ZMutableDictionary>& out, const ZDictionary* query) {
  bool complete = true;
  toCloudAttributes(out, query, &complete);
  // A query that lost a key would match too much: service "x" with some "desc" would fit every
  // item with service "x", and deleteItems would remove them all. Null makes the callers skip the
  // cloud list.
  if (!complete) out = nullptr;
}

// Index of the first item from start on that holds every wanted key with an equal value; further
// keys in the item do not matter. A start at or behind the end gives ZNotFound, which ends the
// callers' loops.
uint64_t ZKeychainCloud::findCloudItem(const ZDictionary* cloudAttributes, uint64_t start) const {
  const uint64_t count = m_cloudItems->count();
  for (uint64_t i = start; i < count; ++i) {
    auto* item = zCast<ZDictionary>(m_cloudItems->objectAtIndexUnretained(i));
    if (!item) continue;
    bool matches = true;
    if (cloudAttributes) {
      ZDictionaryIterator it(cloudAttributes, true);
      ZSmartPtr<ZObject> k, wanted;
      while (matches && it.nextKeyAndValue(k, wanted)) {
        ZSmartPtr<ZObject> have;
        item->objectForKey(have, k);
        // A key that the item lacks counts as a mismatch, not as a wildcard.
        matches = have && ZObject::equalObjects(have, wanted);
      }
    }
    if (matches) return i;
  }
  return ZNotFound;
}

// Expects the path spelled as it was when the item was loaded or stored, since the strings are
// compared whole.
uint64_t ZKeychainCloud::findCloudItemByPath(const ZString* path) const {
  const uint64_t count = m_cloudItems->count();
  for (uint64_t i = 0; i < count; ++i) {
    auto* item = zCast<ZDictionary>(m_cloudItems->objectAtIndexUnretained(i));
    ZSmartPtr<ZString> itemPath;
    if (item) item->stringForKey(itemPath, key("path"));
    if (itemPath && ZString::equalStrings(itemPath, path)) return i;
  }
  return ZNotFound;
}

void ZKeychainCloud::tellObservers(ZArray* items) {
  m_observers.invoke(static_cast<MKeychainCloud*>(this), items);
}

// ---- Store events ----

void ZKeychainCloud::onCloudItemChanged(ZString* path) {
  ZSmartPtr<ZKeychainCloud> held;
  if (!holdForEvent(this, held)) return;
  ZLockGuard lock(&m_mutex);
  // Item files are ignored while not syncing, because loadCloudItems reads them all when syncing
  // starts.
  if (m_syncing && hasExtension(path, kExtension)) {
    logLine("Item added or updated in cloud %s", path->UTF8String());
    ZSmartPtr<ZMutableDictionary> item;
    readCloudItem(item, path);
    // An unreadable file changes nothing: an item already in the list stays as it was.
    if (!item) return;
    uint64_t index = findCloudItemByPath(path);
    if (index == ZNotFound) {
      logLine("adding new keychain item");
      m_cloudItems->addObject(item);
    } else {
      logLine("replacing keychain item with new");
      m_cloudItems->replaceObjectAtIndex(index, item);
    }
    ZSmartPtr<ZMutableDictionary> attributes;
    toKeychainAttributes(attributes, item, false);
    ZSmartPtr<ZArray> changed;
    ZArray::arrayWithObject(changed, attributes);
    tellObservers(changed);

    // Remains a failure for an item that is not ours, is not encrypted or cannot be decrypted. It
    // is only logged, and the item stays in the cloud list.
    ZResult result = kZResultFail;
    if (!namesOneProductItem(attributes)) {
      logLine("cloud item names no item of ours, not saved locally");
    } else if (item->boolForKey(key("isEncrypted"))) {
      ZSmartPtr<ZData> secret;
      if (decryptItemData(secret, item).succeeded()) {
        ZSmartPtr<ZMutableDictionary> withSecret;
        // The plain attributes serve as the query and must not contain the secret; only this copy
        // carries it, as the new content.
        mutableDictionaryCopy(withSecret, attributes);
        withSecret->setObjectForKey(secret, key("data"));
        result = m_local ? m_local->setItem(attributes, withSecret) : ZResult(kZResultFail);
      } else {
        logLine("cloud item data decryption failed");
      }
    }
    logLine("saving new cloud item to local keychain, res %d", int32_t(result));
    return;
  }
  if (isInfoPath(path)) {
    logLine("Got new keychain info");
    // Syncing ends before the new record is read, so a record that does not open leaves it off.
    // The password key is kept: if it still fits, syncing starts again below, and if the password
    // was changed elsewhere the state becomes locked.
    m_syncing = false;
    m_masterKey = nullptr;
    // The key block read before belongs to the replaced record: kept, it
    // would unlock again past a newer or unreadable one.
    m_secret = nullptr;
    m_version = nullptr;
    ignoreResult(loadInfo(), "missing or unreadable info leaves the defaults in place");
    ignoreResult(startSyncIfPossible(), "sync is best effort and retried on the next change");
    updateState();
  }
}

void ZKeychainCloud::onCloudItemRemoved(ZString* path) {
  ZSmartPtr<ZKeychainCloud> held;
  if (!holdForEvent(this, held)) return;
  ZLockGuard lock(&m_mutex);
  if (m_syncing && hasExtension(path, kExtension)) {
    uint64_t index = findCloudItemByPath(path);
    // The path is not in the list, so there is nothing to tell which local item it belonged to.
    if (index == ZNotFound) return;
    logLine("Item removed on cloud, deleting keychain item %s", path->UTF8String());
    ZSmartPtr<ZMutableDictionary> attributes;
    // Built before the removal below, after which the index no longer points to this item.
    toKeychainAttributes(attributes,
                         zCast<ZDictionary>(m_cloudItems->objectAtIndexUnretained(index)), false);
    m_cloudItems->removeObjectAtIndex(index);
    // The attributes are the delete query, so an item without a service, or not one of the
    // product's, must not reach the local keychain.
    ZResult result = m_local && namesOneProductItem(attributes) ? m_local->deleteItems(attributes)
                                                                 : ZResult(kZResultFail);
    logLine("removing local item, res %d", int32_t(result));
    ZSmartPtr<ZArray> removed;
    ZArray::arrayWithObject(removed, attributes);
    tellObservers(removed);
    return;
  }
  if (isInfoPath(path)) {
    logLine("keychain info is removed");
    // Unlike a changed record, a removed one also drops the password, and setPassword has to be
    // called again. Local items are left alone.
    resetKeys();
    updateState();
  }
}

void ZKeychainCloud::onAvailabilityChanged(ZCloudFileStore* store) {
  ZSmartPtr<ZKeychainCloud> held;
  if (!holdForEvent(this, held)) return;
  ZLockGuard lock(&m_mutex);
  // An event from a store that has since been replaced must not change the state of the present
  // one.
  if (!store || store != m_store.get()) return;
  const int32_t availability = store->availability();
  // A keychain that is already syncing is not started again when the store merely moves between
  // online states.
  if (availability != kZCloudFileStoreOff && !m_syncing) {
    logLine("Cloud storage is now %d, checking if we can start sync", availability);
    ignoreResult(startSyncIfPossible(), "sync is best effort and retried on the next change");
  } else if (availability == kZCloudFileStoreOff && m_syncing) {
    logLine("Cloud storage was turned off, turning off cloud keychain");
    // Only the flag is cleared. The keys stay, so syncing can resume without a new password when
    // the store comes back, and startSyncIfPossible then reloads the list.
    m_syncing = false;
  }
  updateState();
}
