// The settings of one SSH tunnel: the SSH server's host, port and user name,
// how the user authenticates (password or public key) and the secrets that go
// with it, kept in a dictionary under the same "ssh." keys as the
// per-computer record.
//
// Threading: none; one model is used by one thread at a time.
#pragma once

#include "foundation/ZDictionary.h"
#include "foundation/services/ZKeychain.h"
#include "settings/HVSettingsModel.h"


class SSHServerSettings : public HVSettingsModel {
 public:
  Z_CLASS_NAME_DECL;
  const char* className() const override { return kClassName; }
  void* castTo(const char* name) const override;

  // A new tunnel: a fresh "ssh.tunnelUID" and password authentication.
  explicit SSHServerSettings(ZKeychain* keychain);
  ~SSHServerSettings() override;

  void objectForKey(ZSmartPtr<ZObject>& out, const ZString* key) override;
  ZResult setObjectForKey(ZObject* value, const ZString* key) override;
  void editorItems(ZSmartPtr<ZMutableArray>& out) override;
  void validate(ZSmartPtr<ZMutableArray>& out) override;
  bool isEqual(const ZObject* other) const override;
  using HVSettingsModel::objectForKey;
  using HVSettingsModel::setObjectForKey;

  ZKeychain* keychain() const { return m_keychain; }

  // Each setter stores under its "ssh." key; null removes.
  void setHost(ZString* host);
  void setPort(ZNumber* port);
  void setUsername(ZString* user);
  void setAuthType(ZString* type);
  void setPassword(ZString* password);
  void setPassphrase(ZString* passphrase);
  void setPrivateKey(ZData* key);

  void host(ZSmartPtr<ZString>& out);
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
  ZSmartPtr<ZMutableDictionary> m_dictionary;
  ZSmartPtr<ZKeychain> m_keychain;
};
