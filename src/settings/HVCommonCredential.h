// A shared credential: a named user name and password that several
// computers can log in with (a record names it by "commonCredentialUID").
// Its plain fields ("uid", "name", "notes") live in a dictionary that is
// stored like other settings; its user name and password live in one
// keychain item of its own ("Halvane Credentials: " and the uid), which
// publicDictionary leaves out and the description redacts. It describes
// itself to a settings editor and validates its fields.
//
// Threading: none. A credential is built and edited on the main thread; a
// connection's thread may read its user name and password while nothing
// changes it. No lock, no callbacks.
#pragma once

#include "foundation/ZDictionary.h"
#include "foundation/services/ZKeychain.h"
#include "settings/HVSettingsModel.h"

class HVCommonCredential : public HVSettingsModel {
  Z_DECLARE_CLASS(HVCommonCredential, HVSettingsModel)

 public:
  // A new credential: an empty dictionary with a fresh random "uid".
  explicit HVCommonCredential(ZKeychain* keychain);
  // A credential from stored settings; its secrets are read at once.
  HVCommonCredential(const ZDictionary* dictionary, ZKeychain* keychain);
  ~HVCommonCredential() override;

  // Equal dictionaries, whatever the keychain stores.
  bool isEqual(const ZObject* other) const override;
  // A credential from this dictionary and keychain: it reads the item again.
  void copy(ZSmartPtr<ZObject>& out) const override;
  // The dictionary with user name and password redacted.
  void description(ZSmartPtr<ZString>& out) const override;

  // The dictionary as it is; null removes the key.
  void objectForKey(ZSmartPtr<ZObject>& out, const ZString* key) override;
  ZResult setObjectForKey(ZObject* value, const ZString* key) override;
  // Name, user name, password, a hint, then the notes.
  void editorItems(ZSmartPtr<ZMutableArray>& out) override;
  // A name and a password are required.
  void validate(ZSmartPtr<ZMutableArray>& out) override;
  using HVSettingsModel::objectForKey;
  using HVSettingsModel::setObjectForKey;

  // The string values, null when absent or not strings.
  void uid(ZSmartPtr<ZString>& out);
  void setUid(ZString* uid);
  void name(ZSmartPtr<ZString>& out);
  void username(ZSmartPtr<ZString>& out);
  void password(ZSmartPtr<ZString>& out);

  // "uid", "name", "username" and "notes": what may be stored in clear.
  void publicDictionary(ZSmartPtr<ZDictionary>& out);
  // The same and "password", for an exchange that carries the secret.
  void fullDictionary(ZSmartPtr<ZDictionary>& out);
  // Stores every entry through setObjectForKey; null does nothing.
  ZResult setValuesFromDictionary(const ZDictionary* values);

  ZKeychain* keychain() const { return m_keychain; }
  static const char kKeychainServicePrefix[];
  static const char* keychainServicePrefix() { return kKeychainServicePrefix; }
  // kKeychainServicePrefix followed by the uid; null without a uid.
  void keychainService(ZSmartPtr<ZString>& out);
  // Reads the item: its account as "username", its secret as "password".
  // Without a keychain or an item nothing changes.
  void loadSecrets();
  // Writes the item; a failure is only logged.
  void saveSecrets();
  void deleteSecrets();
  // Drops user name and password, then loads them again.
  void reloadSecrets();

 private:
  ZSmartPtr<ZMutableDictionary> m_dictionary;
  ZSmartPtr<ZKeychain> m_keychain;
};
