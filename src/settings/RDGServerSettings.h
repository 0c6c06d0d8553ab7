// The settings of one Remote Desktop Gateway that an RDP connection is
// tunnelled through: its host, port and domain, whether local addresses
// bypass it, and whether it takes the remote computer's credentials or a
// login of its own. That own login (the user name as the account, the
// password as the secret) lives in a keychain item named after the
// settings' uid ("Halvane RD Gateway: " and the uid), and only while
// "rdp.tsgUseSameCredentials" is false. The settings describe themselves to
// an editor, validate themselves, and answer HVGatewaySettings like the SSH
// tunnel settings do.
//
// Threading: none. Built and edited on the main thread, read by the
// connection that uses them while nothing changes them. No lock, no
// callbacks.
#pragma once

#include "foundation/ZDictionary.h"
#include "foundation/services/ZKeychain.h"
#include "settings/HVGatewaySettings.h"
#include "settings/HVSettingsModel.h"

class RDGServerSettings : public HVSettingsModel, public HVGatewaySettings {
  Z_DECLARE_CLASS_WITH_INTERFACES(RDGServerSettings, HVSettingsModel, HVGatewaySettings)

 public:
  // New settings: a fresh "rdpTsg.UID", the remote computer's credentials
  // and local addresses bypassing the gateway.
  explicit RDGServerSettings(ZKeychain* keychain);
  // Settings from a stored dictionary; the own login is read at once.
  RDGServerSettings(const ZDictionary* dictionary, ZKeychain* keychain);
  ~RDGServerSettings() override;

  // Equal dictionaries, whatever the keychain stores.
  bool isEqual(const ZObject* other) const override;
  // Settings from this dictionary and keychain: they read the item again.
  void copy(ZSmartPtr<ZObject>& out) const override;
  // The dictionary with the user name and password redacted.
  void description(ZSmartPtr<ZString>& out) const override;

  // The dictionary as it is; null removes the key.
  void objectForKey(ZSmartPtr<ZObject>& out, const ZString* key) override;
  ZResult setObjectForKey(ZObject* value, const ZString* key) override;
  // Host, port, the same-credentials switch, the own login while that is
  // off, and the local bypass.
  void editorItems(ZSmartPtr<ZMutableArray>& out) override;
  // A host is required; a port, when set, lies in 1 ... 65535.
  void validate(ZSmartPtr<ZMutableArray>& out) override;
  using HVSettingsModel::objectForKey;
  using HVSettingsModel::setObjectForKey;

  // ---- HVGatewaySettings ----
  // "rdpTsg.UID", host, port, domain and the two switches: no login.
  void publicDictionary(ZSmartPtr<ZDictionary>& out) override;
  void reloadSecrets() override;
  // Writes the own login; nothing while the computer's credentials are used.
  void saveSecrets() override;
  void removeSecrets() override;
  // The settings under neutral keys ("uid", "host", "port", "domain",
  // "bypass_local", "use_same_credentials", "username", "password").
  void exchangeDictionary(ZSmartPtr<ZDictionary>& out) override;
  // The reverse; a neutral key without value removes the setting.
  ZResult takeExchangeDictionary(const ZDictionary* exchange) override;
  void uid(ZSmartPtr<ZString>& out) override;
  void setUid(ZString* uid) override;
  // A GUID text from the connection-relevant values (host, port, user name,
  // password, domain and the two switches), whatever the uid: SHA-256 over
  // the values present, run together, as the fingerprint is defined.
  void contentUID(ZSmartPtr<ZString>& out) override;
  // "user@host:port", each part only when set.
  void displayName(ZSmartPtr<ZString>& out) override;

  ZKeychain* keychain() const { return m_keychain; }
  static const char kKeychainServicePrefix[];
  static const char* keychainServicePrefix() { return kKeychainServicePrefix; }
  // kKeychainServicePrefix followed by the uid; null without a uid.
  void keychainService(ZSmartPtr<ZString>& out);
  // Reads the own login unless the computer's credentials are used.
  void loadSecrets();

 private:
  ZSmartPtr<ZMutableDictionary> m_dictionary;
  ZSmartPtr<ZKeychain> m_keychain;
};
