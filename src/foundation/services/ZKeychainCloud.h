// A keychain that keeps the items of a local keychain and mirrors the
// product's generic-password items, encrypted, into files of a cloud file
// store, so that every computer of the user that knows the cloud-keychain
// password sees the same secrets.
//
// A random 256-bit master key encrypts each item's secret; the key itself
// lives in the cloud file "info.keychain", encrypted under a key derived
// from the user's password. While the master key is unlocked ("syncing")
// the keychain primitives answer from the mirrored cloud items and every
// change goes to both the cloud and the local keychain; otherwise the local
// keychain answers alone. State changes are posted as
// "ZCloudKeychainStateChangedNotification" on the main thread; observers
// hear of items that arrive, change or vanish in the cloud.
//
// Files (binary property lists, shared with other computers):
//   info.keychain        {version = 1, keytype = "aes256", secret = data}
//                        secret: AES-256-ECB under the password key of
//                        varint 13, marker, varint 32, master key, padding
//   <GUID>.credentials   {class, service, server, account, label, generic,
//                        data, isEncrypted}; data: AES-256-ECB under the
//                        master key of varint length, secret, padding
//
// Log lines use the tag "ZKeychainCloud", level 3; account names and
// secrets are never written to them.
//
// Threading: any thread. One recursive mutex guards every field and is held
// for the whole of each operation and store event; observers are called
// with it held. setCloudStore() is meant for the owner's thread and
// attaches its store callbacks outside the mutex, so that a store's event
// in flight cannot deadlock against it.
#pragma once

#include <pthread.h>

#include "foundation/ZSelector.h"
#include "foundation/services/ZKeychain.h"

class ZArray;
class ZCloudFileStore;
class ZNumber;
class ZRandomStream;

extern const char kZCloudKeychainStateChangedNotification[];

enum : int32_t {
  kZCloudKeychainStateOff = 0,
  kZCloudKeychainStateOffline = 1,
  kZCloudKeychainStateStoreSyncing = 2,
  kZCloudKeychainStateNoInfo = 3,
  kZCloudKeychainStateNeedsPassword = 4,
  kZCloudKeychainStateLocked = 5,
  kZCloudKeychainStateSyncing = 6,
  kZCloudKeychainStateNewerVersion = 7,
};

class MKeychainCloud : public MObject {
  Z_DECLARE_INTERFACE(MKeychainCloud)

 public:
  // Detaches from the previous store, attaches to this one (null: none),
  // reads its key record and recomputes the state.
  virtual void setCloudStore(ZCloudFileStore* store, ZObject* container) = 0;
  virtual int32_t state() = 0;
  virtual bool hasPassword() = 0;
  // Derives the password key, reads the key record (creating one with a
  // new master key when there is none and create is set) and starts
  // syncing. A null or empty password turns syncing off and answers 0.
  virtual ZResult setPassword(const ZString* password, bool create) = 0;
  virtual bool checkPassword(const ZString* password) = 0;
  // Re-encrypts the master key under the new password.
  virtual ZResult changePassword(const ZString* password) = 0;
  // Removes every item file and the key record from the store.
  virtual ZResult deleteAllCloudItems() = 0;
  // The number of cloud items while syncing, else -1.
  virtual int64_t cloudItemCount() = 0;
};

class ZKeychainCloud : public ZKeychain, public MKeychainCloud {
  Z_DECLARE_CLASS_WITH_INTERFACES(ZKeychainCloud, ZKeychain, MKeychainCloud)

 public:
  using Observer = ZSelectorBase<MKeychainCloud*, ZArray*>;

  // The 13 bytes that open every key block.
  static const uint8_t kMarker[13];

  explicit ZKeychainCloud(ZKeychain* local);
  ~ZKeychainCloud() override;

  // Takes over a callback that nothing else holds; it receives the items
  // (keychain attributes, without "data") that were loaded or changed.
  void addObserver(Observer* observer);
  void removeObserver(const ZObject* target);

  ZResult copyAttributes(ZSmartPtr<ZDictionary>& out, const ZDictionary* query) override;
  ZResult copyAllAttributes(ZSmartPtr<ZMutableArray>& out, const ZDictionary* query) override;
  ZResult copyData(ZSmartPtr<ZData>& out, const ZDictionary* query) override;
  ZResult deleteItems(const ZDictionary* query) override;
  ZResult setItem(const ZDictionary* query, const ZDictionary* attributes) override;

  void setCloudStore(ZCloudFileStore* store, ZObject* container) override;
  int32_t state() override;
  bool hasPassword() override;
  ZResult setPassword(const ZString* password, bool create) override;
  bool checkPassword(const ZString* password) override;
  ZResult changePassword(const ZString* password) override;
  ZResult deleteAllCloudItems() override;
  int64_t cloudItemCount() override;

  // 32 bytes of PBKDF2-HMAC-SHA256 over the password with the salt
  // "pebko" and 5000 rounds; null for a null or empty password.
  static void derivePasswordKey(ZSmartPtr<ZData>& out, const ZString* password);

 private:
  void lock() { pthread_mutex_lock(&m_mutex); }
  void unlock() { pthread_mutex_unlock(&m_mutex); }

  void resetKeys();
  ZResult loadInfo();
  ZResult saveInfo();
  ZResult unlockKey();
  ZResult startSyncIfPossible();
  void loadCloudItems();
  void syncLocalItemsToCloud();
  void updateState();

  ZResult encryptItemData(ZSmartPtr<ZData>& out, const ZData* secret);
  ZResult decryptItemData(ZSmartPtr<ZData>& out, const ZDictionary* item);
  ZResult randomBytes(void* buffer, uint64_t length);
  // The item file's record with "path" added, or null.
  void readCloudItem(ZSmartPtr<ZMutableDictionary>& out, ZString* path);
  ZResult storeCloudItem(ZSmartPtr<ZString>& path, const ZDictionary* attributes);
  // The cloud form of a keychain dictionary; complete tells whether every
  // key had a cloud form.
  static void toCloudAttributes(ZSmartPtr<ZMutableDictionary>& out, const ZDictionary* attributes,
                                bool* complete);
  static void toKeychainAttributes(ZSmartPtr<ZMutableDictionary>& out, const ZDictionary* item,
                                   bool withData);
  uint64_t findCloudItem(const ZDictionary* cloudAttributes, uint64_t start) const;
  uint64_t findCloudItemByPath(const ZString* path) const;
  // The cloud attributes a query matches by; null when the query names a
  // key that cloud items do not keep, so that it matches none of them.
  static void cloudQuery(ZSmartPtr<ZMutableDictionary>& out, const ZDictionary* query);
  void tellObservers(ZArray* items);

  void onCloudItemChanged(ZString* path);
  void onCloudItemRemoved(ZString* path);
  void onAvailabilityChanged(ZCloudFileStore* store);

  ZSelectorList<MKeychainCloud*, ZArray*> m_observers;
  pthread_mutex_t m_mutex;
  ZSmartPtr<ZKeychain> m_local;
  ZSmartPtr<ZCloudFileStore> m_store;
  ZSmartPtr<ZObject> m_container;
  ZSmartPtr<ZString> m_itemExtension;
  int32_t m_state = kZCloudKeychainStateOff;
  bool m_syncing = false;
  // Whether the last read found an "info.keychain" file, readable or not:
  // a new key record is only ever made where none exists.
  bool m_infoPresent = false;
  ZSmartPtr<ZMutableArray> m_cloudItems;
  ZSmartPtr<ZData> m_passwordKey;
  ZSmartPtr<ZNumber> m_version;
  ZSmartPtr<ZData> m_secret;
  ZSmartPtr<ZData> m_masterKey;
  int32_t m_keySize = 256;
  ZSmartPtr<ZData> m_marker;
  ZSmartPtr<ZRandomStream> m_random;
};
