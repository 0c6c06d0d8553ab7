// A keychain store that keeps its items in memory only, for tests: they
// leave no trace and touch no keyring. ZKeychainMemory (ZKeychainApple.h)
// puts a keychain over it.
//
// Threading: no lock; the owning keychain serialises every call.
#pragma once

#include "foundation/services/ZKeychainStore.h"

class ZKeychainMemoryStore : public ZKeychainStore {
  Z_DECLARE_CLASS(ZKeychainMemoryStore, ZKeychainStore)

 public:
  static void create(ZSmartPtr<ZKeychainStore>& out);

  int32_t copyMatching(ZSmartPtr<ZMutableArray>& out, const ZDictionary* query, bool all,
                       bool withData) override;
  int32_t add(const ZDictionary* attributes) override;
  int32_t update(const ZDictionary* query, const ZDictionary* changes) override;
  int32_t remove(const ZDictionary* query) override;

 private:
  ZKeychainMemoryStore();

  ZSmartPtr<ZMutableArray> m_items;
};
