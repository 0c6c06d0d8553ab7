// A keychain store in the session's Secret Service (GNOME Keyring, KWallet
// and the like) through libsecret. Items carry the schema
// "com.halvane.WendrowClient.GenericPassword"; every key of an item except
// the secret is a string attribute, so the service itself matches queries:
// "generic" is stored as "s:" and the text or "d:" and the base64 of the
// bytes, dates as seconds since 1970 in the shortest exact decimal form. The
// item's visible label is its "label", else its service, else its account.
// Items are added to the default collection; a locked collection is
// unlocked the service's way (it may ask the user).
//
// Internet passwords are the items of the network-password schema that
// other programs keep in the same service ("user", "server", "protocol" ...).
//
// Failures are logged under the tag "ZKeychainSecretService"; secrets never
// are.
//
// Threading: no lock; the owning keychain serialises every call. Each call
// waits for the service on a private main context of its own.
#pragma once

#include "foundation/services/ZKeychainStore.h"

typedef struct _SecretService SecretService;

class ZKeychainSecretServiceStore : public ZKeychainStore {
  Z_DECLARE_CLASS(ZKeychainSecretServiceStore, ZKeychainStore)

 public:
  // True when a session bus answers and has the Secret Service running or
  // able to start. Does not start a bus: without DBUS_SESSION_BUS_ADDRESS
  // only the bus socket in XDG_RUNTIME_DIR is tried. A bus or service that
  // does not answer within 5 s counts as none.
  static bool serviceAvailable();
  // A store over the session's Secret Service, or null when it cannot be
  // reached.
  static void create(ZSmartPtr<ZKeychainStore>& out);
  ~ZKeychainSecretServiceStore() override;

  int32_t copyMatching(ZSmartPtr<ZMutableArray>& out, const ZDictionary* query, bool all,
                       bool withData) override;
  int32_t add(const ZDictionary* attributes) override;
  int32_t update(const ZDictionary* query, const ZDictionary* changes) override;
  int32_t remove(const ZDictionary* query) override;
  int32_t copyInternetPasswordAttributes(ZSmartPtr<ZDictionary>& out,
                                         const ZString* server) override;
  int32_t copyInternetPasswordData(ZSmartPtr<ZData>& out, const ZString* account,
                                   const ZString* server) override;

 private:
  explicit ZKeychainSecretServiceStore(SecretService* service);
  // Takes libsecret's current shared service: libsecret makes a new one (a
  // new session) when another program takes over the service's name, and
  // the old one can pass no secrets any more.
  void followService();

  SecretService* m_service;
};
