// The settings of one SSH tunnel: the SSH server's host, port and user name,
// how the user authenticates (password or public key) and the secrets that
// go with it, kept in a dictionary under the same "ssh." keys as the
// per-computer record. The secrets live in a keychain item of the tunnel's
// own, named after its "ssh.tunnelUID": the password, or the passphrase and
// private key, only in the item's secret; the user name as its account.
//
// Threading: none; one model is used by one thread at a time.
#pragma once

#include "foundation/ZDictionary.h"
#include "foundation/services/ZKeychain.h"
#include "settings/HVGatewaySettings.h"
#include "settings/HVSettingsModel.h"

class SSHServerSettings : public HVSettingsModel, public HVGatewaySettings {
  Z_DECLARE_CLASS_WITH_INTERFACES(SSHServerSettings, HVSettingsModel, HVGatewaySettings)

 public:
  // A new tunnel: a fresh "ssh.tunnelUID" and password authentication.
  explicit SSHServerSettings(ZKeychain* keychain);
  // A tunnel from stored settings; its secrets are read from the keychain.
  SSHServerSettings(const ZDictionary* dictionary, ZKeychain* keychain);
  ~SSHServerSettings() override;

  // The dictionary as it is: no defaults.
  void objectForKey(ZSmartPtr<ZObject>& out, const ZString* key) override;
  ZResult setObjectForKey(ZObject* value, const ZString* key) override;
  void editorItems(ZSmartPtr<ZMutableArray>& out) override;
  // Host, user name, private key (public-key type) and port, in that order.
  void validate(ZSmartPtr<ZMutableArray>& out) override;
  bool isEqual(const ZObject* other) const override;
  // A tunnel from this dictionary and keychain: it reads the item again.
  void copy(ZSmartPtr<ZObject>& out) const override;
  // The dictionary with its secrets redacted.
  void description(ZSmartPtr<ZString>& out) const override;
  using HVSettingsModel::objectForKey;
  using HVSettingsModel::setObjectForKey;

  // ---- HVGatewaySettings ----
  void publicDictionary(ZSmartPtr<ZDictionary>& out) override;
  void reloadSecrets() override;
  void saveSecrets() override;
  void removeSecrets() override;
  void exchangeDictionary(ZSmartPtr<ZDictionary>& out) override;
  ZResult takeExchangeDictionary(const ZDictionary* exchange) override;
  void uid(ZSmartPtr<ZString>& out) override;
  void setUid(ZString* uid) override;
  void contentUID(ZSmartPtr<ZString>& out) override;
  // "user@host:port", each part only when set.
  void displayName(ZSmartPtr<ZString>& out) override;

  ZKeychain* keychain() const { return m_keychain; }
  // Reads the tunnel's keychain item into the dictionary, if there is one.
  void loadSecretsFromKeychain();
  // "Halvane SSH Tunnel: " followed by the uid; null without a uid.
  void keychainService(ZSmartPtr<ZString>& out);
  static const char kKeychainServicePrefix[];
  static const char* keychainServicePrefix() { return kKeychainServicePrefix; }

  // Each setter stores under its "ssh." key; null removes.
  void setHost(ZString* host);
  void setPort(ZNumber* port);
  void setUsername(ZString* user);
  void setAuthType(ZString* type);
  void setPassword(ZString* password);
  void setPassphrase(ZString* passphrase);
  void setPrivateKey(ZData* key);

  void host(ZSmartPtr<ZString>& out);
  void portNumber(ZSmartPtr<ZNumber>& out);
  // 22 when unset.
  int64_t port();
  void username(ZSmartPtr<ZString>& out);
  // "ssh.tunnelAuthType.passwordOrInteractive" when unset.
  void authType(ZSmartPtr<ZString>& out);
  void password(ZSmartPtr<ZString>& out);
  void passphrase(ZSmartPtr<ZString>& out);
  // The key's bytes; null unless public-key authentication is chosen.
  void privateKey(ZSmartPtr<ZData>& out);

 private:
  bool usesPassword();

  ZSmartPtr<ZMutableDictionary> m_dictionary;
  ZSmartPtr<ZKeychain> m_keychain;
};
