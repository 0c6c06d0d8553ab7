// The attachment of the per-computer record for computers reached over RDP
// ("connectionTypeRDP"): the "rdp." keys with their defaults and editor
// descriptions, validation, the credentials and RD Gateway credentials kept
// in the computer's keychain item, the port, the desktop-size profiles, and
// the RDP parameters of a connection URL.
//
// A URL never switches certificate checks off: its "ignoreCert" is logged
// and dropped, so only the stored choice of the user counts.
//
// Threading: none, like the record it extends; one thread at a time.
#pragma once

#include "settings/RFBServerSettings.h"

class RDGServerSettings;

class RDPSettings : public RFBServerSettings {
 public:
  Z_CLASS_NAME_DECL;
  const char* className() const override { return kClassName; }
  void* castTo(const char* name) const override;
  static ZObject* createInstance() { return new RDPSettings; }

  void fieldDescriptionForKey(ZSmartPtr<ZDictionary>& out, const ZString* key) override;
  // The record's errors, then the port, the custom redirected folder and
  // the gateway host and port.
  void validate(ZSmartPtr<ZMutableArray>& out) override;
  bool acceptsConnectionType(const ZString* type) override;
  void addPrimaryKeys(ZMutableArray* keys) override;
  void addSecondaryKeys(ZMutableArray* keys) override;
  void defaultValueForKey(ZSmartPtr<ZObject>& out, const ZString* key) override;
  // Gateway secrets are taken only while the gateway is on.
  void takeKeychainSecrets(const ZDictionary* keychainDictionary) override;
  void putKeychainSecrets(ZMutableDictionary* keychainDictionary) override;
  bool needStoreAuth() override;
  void setNeedStoreAuth(bool flag) override;
  void secretKeys(ZSmartPtr<ZMutableArray>& out) override;
  // Removes both passwords and the accepted certificates; names stay.
  void clearSecrets() override;
  void forgetUnstoredSecrets() override;
  void applyProperties(const ZDictionary* properties) override;
  void addPropertyKeys(ZMutableArray* keys) override;
  const char* valueClassForKey(const ZString* key) override;
  // 3389 when unset.
  int32_t port() override;
  int32_t rdpPort() { return port(); }
  // Stored without running the record's defaults.
  void setPort(int32_t port) override;
  // "domain\user" when both are set, else the user name, or null.
  void keychainAccount(ZSmartPtr<ZString>& out) override;
  void protocolName(ZSmartPtr<ZString>& out) override;

  // The RD Gateway settings of one connection, made anew (with a new uid)
  // from the record's "rdp.tsg" keys and bound to the shared keychain; null
  // while the gateway is off. The gateway's own login is copied (the record's
  // secrets loaded first) unless the record itself holds a true
  // "rdp.tsgUseSameCredentials".
  void gatewaySettings(ZSmartPtr<RDGServerSettings>& out);

  // The pixel size of the chosen profile: kZResultOK with both set, or
  // kZResultFail (outputs untouched) for the automatic and full-screen ones.
  ZResult desktopSize(int32_t* width, int32_t* height);
  // Stores the fixed profile of the size (or the custom one) and the size.
  static void setDesktopSize(int32_t width, int32_t height, RFBServerSettings* record);
  // A URL flag: a decimal text, non-zero true, stored under key. Answers
  // whether the parameter was present.
  static bool takeURLFlag(RFBServerSettings* record, const ZDictionary* properties,
                          const char* parameter, const char* key);
};
