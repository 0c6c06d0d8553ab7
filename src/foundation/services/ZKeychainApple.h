// The system keychain: ZKeychainApple checks and converts the keychain's
// attribute dictionaries the way the platform's item calls expect them and
// runs the primitives on a ZKeychainStore: the session's Secret Service
// when a session bus offers one, else the encrypted file store in the data
// folder. It is the one implementation of "ZKeychain" registered with the
// class registry; it keeps no items of its own.
//
// ZKeychainMemory is the same keychain over an in-memory store, for test
// programs, which register it ahead of the system keychain:
//   const ZClassRegistration gKeychain(ZKeychainMemory::kClassName,
//       ZKeychain::kClassName, &ZKeychainMemory::createInstance, 0);
//
// Log lines use the tag "ZKeychainApple", level 3; they name keys and
// classes, never secrets.
//
// Threading: any thread. One recursive mutex serialises every operation for
// its whole run, store calls included, so that setItem's find-then-add-or-
// update is never interleaved with another operation of the same keychain.
#pragma once

#include <pthread.h>

#include "foundation/services/ZKeychain.h"

class ZKeychainStore;

// Internet-password items that other programs keep in the system keychain.
class MKeychainVNCStuff : public MObject {
  Z_DECLARE_INTERFACE(MKeychainVNCStuff)

 public:
  // The attributes of the first internet password for the server, under
  // the platform's own names, or null.
  virtual void internetPasswordAttributes(ZSmartPtr<ZDictionary>& out,
                                          const ZString* server) = 0;
  // The secret of the first internet password for the account and server,
  // or null.
  virtual void internetPasswordData(ZSmartPtr<ZData>& out, const ZString* account,
                                    const ZString* server) = 0;
};

class ZKeychainApple : public ZKeychain, public MKeychainVNCStuff {
  Z_DECLARE_CLASS_WITH_INTERFACES(ZKeychainApple, ZKeychain, MKeychainVNCStuff)

 public:
  // The registry's creator: a keychain over the default store, or null.
  static ZObject* createInstance();
  // The Secret Service when a session bus answers with one, else the file
  // store in the data folder; null when neither can be had.
  static void createDefaultStore(ZSmartPtr<ZKeychainStore>& out);
  // A keychain over the given store; null for a null store.
  static void create(ZSmartPtr<ZKeychain>& out, ZKeychainStore* store);
  ~ZKeychainApple() override;

  ZResult copyAttributes(ZSmartPtr<ZDictionary>& out, const ZDictionary* query) override;
  ZResult copyAllAttributes(ZSmartPtr<ZMutableArray>& out, const ZDictionary* query) override;
  ZResult copyData(ZSmartPtr<ZData>& out, const ZDictionary* query) override;
  ZResult deleteItems(const ZDictionary* query) override;
  ZResult setItem(const ZDictionary* query, const ZDictionary* attributes) override;

  void internetPasswordAttributes(ZSmartPtr<ZDictionary>& out, const ZString* server) override;
  void internetPasswordData(ZSmartPtr<ZData>& out, const ZString* account,
                            const ZString* server) override;

  ZKeychainStore* store() const { return m_store; }

 protected:
  explicit ZKeychainApple(ZKeychainStore* store);

 private:
  // The checked form of a dictionary for the store: the keys of the table
  // with values of their type, without "class"; hasClass tells whether it
  // named the generic-password class.
  static void toStoreForm(ZSmartPtr<ZMutableDictionary>& out, const ZDictionary* dictionary,
                          bool& hasClass);
  // The store's copyMatching for a caller's query; Param when the query
  // does not name the generic-password class.
  int32_t find(ZSmartPtr<ZMutableArray>& out, const ZDictionary* query, bool all, bool withData);

  mutable pthread_mutex_t m_mutex;
  ZSmartPtr<ZKeychainStore> m_store;
};

class ZKeychainMemory : public ZKeychainApple {
  Z_DECLARE_CLASS(ZKeychainMemory, ZKeychainApple)

 public:
  static ZObject* createInstance();

 private:
  ZKeychainMemory();
};
