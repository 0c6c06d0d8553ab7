// The attachment of the per-computer record for the product's own protocol
// ("connectionTypeHVP", shown as "TEVO"): the "hvp." keys with their
// defaults and editor descriptions, the port check, the user name and
// password or access code kept in the computer's keychain item, the remote
// displays and their modes, and the HVP parameters of a connection URL.
//
// Threading: none, like the record it extends; one thread at a time.
#pragma once

#include "settings/RFBServerSettings.h"

class HVPSettings : public RFBServerSettings {
 public:
  Z_CLASS_NAME_DECL;
  const char* className() const override { return kClassName; }
  void* castTo(const char* name) const override;
  static ZObject* createInstance() { return new HVPSettings; }

  void fieldDescriptionForKey(ZSmartPtr<ZDictionary>& out, const ZString* key) override;
  // The record's errors, then ("hvp.port", "errorServerPort") for a port
  // outside 1...65535 unless the computer is reached through the cloud.
  void validate(ZSmartPtr<ZMutableArray>& out) override;
  bool acceptsConnectionType(const ZString* type) override;
  void addPrimaryKeys(ZMutableArray* keys) override;
  void addSecondaryKeys(ZMutableArray* keys) override;
  void defaultValueForKey(ZSmartPtr<ZObject>& out, const ZString* key) override;
  void takeKeychainSecrets(const ZDictionary* keychainDictionary) override;
  // Writes nothing for the permission types, whose answers are never kept.
  void putKeychainSecrets(ZMutableDictionary* keychainDictionary) override;
  bool needStoreAuth() override;
  void setNeedStoreAuth(bool flag) override;
  void secretKeys(ZSmartPtr<ZMutableArray>& out) override;
  // Type back to "ask if needed", user name and password removed.
  void clearSecrets() override;
  void forgetUnstoredSecrets() override;
  void applyProperties(const ZDictionary* properties) override;
  void addPropertyKeys(ZMutableArray* keys) override;
  const char* valueClassForKey(const ZString* key) override;
  // 5850 when unset.
  int32_t port() override;
  void setPort(int32_t port) override;
  void keychainAccount(ZSmartPtr<ZString>& out) override;
  bool hasMultipleDisplays() override;
  void displayList(ZSmartPtr<ZArray>& out) override;
  void setDisplayList(ZArray* list) override;
  // 0xFFFFFFFF (the combined desktop) when unset.
  int64_t activeDisplayID() override;
  void setActiveDisplayID(int64_t displayID) override;
  void displayTitles(ZSmartPtr<ZArray>& out) override;
  void protocolName(ZSmartPtr<ZString>& out) override;

  // The chosen mode of remote display index (0 ... 9), or null.
  void displayModeID(ZSmartPtr<ZNumber>& out, int32_t index);
  // Ignored for indexes outside 0 ... 9.
  void setDisplayModeID(int32_t index, uint32_t modeID);
  void setHostOS(ZString* hostOS);
  int32_t authType();

  // "hvp.display<index>ModeID" for 0 ... 9, else null; and its inverse
  // (-1 for any other key).
  static void displayModeKey(ZSmartPtr<ZString>& out, int32_t index);
  static int32_t displayIndexForModeKey(const ZString* key);
  // The types kept with the record: -1, 0, 5 and 6.
  static bool isStorableAuthType(int32_t type);
  // True when a server offers any type but 4 and 9.
  static bool hasUsableAuthType(const ZArray* types);
};
