// The settings record of one remote computer, for every connection type:
// address, protocol, name, categories, cursor and keyboard options, clipboard
// permissions, the cloud agent, an optional SSH tunnel and its secrets. Every
// session starts from one. Protocol attachments (RDPSettings, RFBSettings,
// HVPSettings) derive from it and add their keys, defaults, secrets and
// display lists through the virtual operations below; the factory functions
// pick the attachment by connection type through the class registry, where
// each registers as an implementation of "RFBServerSettings".
//
// Secrets (passwords, passphrases) are never part of the persistent
// dictionary. With a keychain store they live in one generic-password item
// per computer (service = "serverUid") and are read into the dictionary on
// first use; without one they live only in the dictionary. The description
// redacts every secret value.
//
// Threading: none; the record takes no lock and is used by one thread at a
// time.
#pragma once

#include "foundation/services/ZKeychain.h"
#include "settings/HVCommonSettings.h"

class ZData;
class ZMutableData;
class SSHServerSettings;

class RFBServerSettings : public HVCommonSettings {
 public:
  Z_CLASS_NAME_DECL;
  const char* className() const override { return kClassName; }
  void* castTo(const char* name) const override;

  RFBServerSettings();
  ~RFBServerSettings() override;

  // ---- Creation (the only way records are made) ----
  // A record of the attachment that accepts type (a plain record when none
  // does), with the name and address set and the common defaults filled.
  static void createForConnectionType(ZSmartPtr<RFBServerSettings>& out, ZString* type,
                                      ZString* name, ZString* address, ZKeychain* keychain);
  // A record of the attachment for the dictionary's "connectionType", holding
  // a copy of the dictionary with the overrides added over it; no keychain.
  static void createWithDictionary(ZSmartPtr<RFBServerSettings>& out, const ZDictionary* dict,
                                   const ZDictionary* overrides, bool secretsLoaded);
  // A record for a computer reached through the cloud agent with machine id.
  static void createCloudRecord(ZSmartPtr<RFBServerSettings>& out, ZString* type, ZString* name,
                                ZString* machineID, ZKeychain* keychain);
  // A record for a scanned server, or null for a connection of an unknown
  // type.
  static void createFromScannedServer(ZSmartPtr<RFBServerSettings>& out, HVServerInfo* info,
                                      HVServerInfoConnection* connection, bool appendTypeToName,
                                      ZKeychain* keychain);

  // ---- ZObject ----
  // Equal primary and secondary settings and equal keychain dictionaries.
  bool isEqual(const ZObject* other) const override;
  // "RFBServerSettings %p: " and the dictionary with every secret redacted.
  void description(ZSmartPtr<ZString>& out) const override;
  // A record of the same attachment made from this record's dictionary, with
  // the same keychain and secrets-loaded flag.
  void copy(ZSmartPtr<ZObject>& out) const override;
  // copy() cast to the record type.
  void copySettings(ZSmartPtr<RFBServerSettings>& out) const;

  // ---- Model ----
  // Loads the secrets on the first access to a secret key, derives
  // "agent.machineUID" and "categories", and answers the attachment's
  // default for a key the dictionary lacks.
  void objectForKey(ZSmartPtr<ZObject>& out, const ZString* key) override;
  // Marks secrets changed for a secret key, rewrites the address for
  // "agent.machineUID", stores or removes, then fills the defaults again.
  ZResult setObjectForKey(ZObject* value, const ZString* key) override;
  // The editor's description of a common key (address, SSH tunnel, host
  // OS, keyboard, kiosk, cursor and agent options); HVCommonSettings' for
  // the rest. Attachments answer their own keys first and fall back here.
  void fieldDescriptionForKey(ZSmartPtr<ZDictionary>& out, const ZString* key) override;
  // Name, cloud agent, address and SSH tunnel checks.
  void validate(ZSmartPtr<ZMutableArray>& out) override;
  using HVCommonSettings::objectForKey;
  using HVCommonSettings::setObjectForKey;

  // ---- Attachment operations ----
  // True only for a null type in the base record.
  virtual bool acceptsConnectionType(const ZString* type);
  virtual void addPrimaryKeys(ZMutableArray* keys);
  virtual void addSecondaryKeys(ZMutableArray* keys);
  // The attachment's default for one of its keys; null in the base.
  virtual void defaultValueForKey(ZSmartPtr<ZObject>& out, const ZString* key);
  // Copy the attachment's secrets out of / into a keychain dictionary.
  virtual void takeKeychainSecrets(const ZDictionary* keychainDictionary);
  virtual void putKeychainSecrets(ZMutableDictionary* keychainDictionary);
  virtual bool needStoreAuth();
  virtual void setNeedStoreAuth(bool flag);
  // A new array: "ssh.tunnelPassword", "ssh.tunnelPublicKeyPassphrase", then
  // the attachment's.
  virtual void secretKeys(ZSmartPtr<ZMutableArray>& out);
  virtual void clearSecrets();
  // Base part: clears the tunnel keep flag unless it is set.
  virtual void forgetUnstoredSecrets();
  // Base part: older flat SSH tunnel and kiosk keys into dotted keys.
  virtual void applyProperties(const ZDictionary* properties);
  // Appends the property names applyProperties reads (the attachment calls
  // the base, then adds its own), so an import can tell unknown ones.
  virtual void addPropertyKeys(ZMutableArray* keys);
  virtual int32_t port();
  virtual void setPort(int32_t port);
  // Account attribute of the keychain item; null in the base.
  virtual void keychainAccount(ZSmartPtr<ZString>& out);
  virtual bool hasMultipleDisplays();
  virtual void displayList(ZSmartPtr<ZArray>& out);
  virtual void setDisplayList(ZArray* list);
  virtual int64_t activeDisplayID();
  virtual void setActiveDisplayID(int64_t displayID);
  virtual void displayTitles(ZSmartPtr<ZArray>& out);
  // User-facing protocol name ("RDP"); empty in the base.
  virtual void protocolName(ZSmartPtr<ZString>& out);
  // Base: fillCommonDefaults.
  virtual void applyDefaults();
  // The class name a stored value of key must answer to (ZString::kClassName
  // ...), or null when any value goes; the attachment answers its own keys
  // and falls back to the base.
  virtual const char* valueClassForKey(const ZString* key);
  // Primary settings merged with the secondary ones; never a secret.
  virtual void persistentDictionary(ZSmartPtr<ZMutableDictionary>& out);

  // The attachment operations above under the names the protocol
  // attachments' callers know them by.
  void connectionKeys(ZMutableArray* keys) { addPrimaryKeys(keys); }
  void preferenceKeys(ZMutableArray* keys) { addSecondaryKeys(keys); }
  void defaultObjectForKey(ZSmartPtr<ZObject>& out, const ZString* key) {
    defaultValueForKey(out, key);
  }
  void takeSecretsFromKeychainDictionary(const ZDictionary* keychainDictionary) {
    takeKeychainSecrets(keychainDictionary);
  }
  void putSecretsIntoKeychainDictionary(ZMutableDictionary* keychainDictionary) {
    putKeychainSecrets(keychainDictionary);
  }
  bool storesCredentials() { return needStoreAuth(); }
  void setStoresCredentials(bool flag) { setNeedStoreAuth(flag); }
  void forgetCredentials() { clearSecrets(); }
  void applyStoreCredentialsChoice() { forgetUnstoredSecrets(); }
  void takeLaunchDictionary(const ZDictionary* properties) { applyProperties(properties); }
  void username(ZSmartPtr<ZString>& out) { keychainAccount(out); }
  bool hasDisplayChoice() { return hasMultipleDisplays(); }
  void displayMenuTitles(ZSmartPtr<ZArray>& out) { displayTitles(out); }
  void protocolDisplayName(ZSmartPtr<ZString>& out) { protocolName(out); }
  void normalize() { applyDefaults(); }
  void dictionaryWithoutSecrets(ZSmartPtr<ZMutableDictionary>& out) { persistentDictionary(out); }
  void connectionTypeDisplayName(ZSmartPtr<ZString>& out) { protocolName(out); }
  void clearAuthentication() { clearSecrets(); }
  // Loads the secrets first, so that a later load cannot bring back what
  // was cleared.
  void clearAuthInfo() {
    loadSecretsIfNeeded();
    clearSecrets();
  }

  // ---- Key lists and stored forms ----
  void primaryKeys(ZSmartPtr<ZMutableArray>& out);
  void secondaryKeys(ZSmartPtr<ZMutableArray>& out);
  void primarySettings(ZSmartPtr<ZMutableDictionary>& out);
  void secondarySettings(ZSmartPtr<ZMutableDictionary>& out);
  void primarySettingsData(ZSmartPtr<ZMutableData>& out);
  void secondarySettingsData(ZSmartPtr<ZMutableData>& out);
  // The record's own dictionary (not a copy).
  void dictionary(ZSmartPtr<ZMutableDictionary>& out) const { out = m_dictionary; }
  bool containsSecretValues();

  // ---- Named accessors ----
  void connectionType(ZSmartPtr<ZString>& out) const;
  void serverUid(ZSmartPtr<ZString>& out) const;
  void name(ZSmartPtr<ZString>& out) const;
  void address(ZSmartPtr<ZString>& out) const;
  // Drops "macAddress" when the host changes on a record without shared
  // tunnel settings.
  void setAddress(ZString* address);
  void useAgentKind(ZSmartPtr<ZString>& out);
  void setUseAgentKind(ZString* kind);
  // True when the agent kind is "agent.useCloud".
  bool usesCloudAgent();
  int32_t agentPort();
  void macAddress(ZSmartPtr<ZData>& out) const;
  void setMacAddress(ZData* address);
  void cloudGSURL(ZSmartPtr<ZString>& out) const;
  void setCloudGSURL(ZString* url);
  void cloudConnectToken(ZSmartPtr<ZString>& out) const;
  void setCloudConnectToken(ZString* token);
  void cloudConnectTicket(ZSmartPtr<ZString>& out) const;
  void setCloudConnectTicket(ZString* ticket);
  void commonCredentialUID(ZSmartPtr<ZString>& out);
  bool hideLocalCursor() const;
  void setHideLocalCursor(bool flag);
  bool alwaysShowCursor() const;
  void setAlwaysShowCursor(bool flag);
  bool isClipboardAutoSyncAvailable() const;
  void setClipboardAutoSyncAvailable(bool flag);
  bool isClipboardAutoSyncEnabled();
  void setClipboardAutoSyncEnabled(bool flag);
  bool clipboardCanUserRequest() const;
  void setClipboardCanUserRequest(bool flag);
  bool clipboardCanUserSend() const;
  void setClipboardCanUserSend(bool flag);
  bool clipboardCanSendPromises() const;
  void setClipboardCanSendPromises(bool flag);
  void serverKeyboardLayout(ZSmartPtr<ZString>& out) const;
  void setServerKeyboardLayout(ZString* layout);
  // "windows" for every RDP record, else "hostOS".
  void hostOS(ZSmartPtr<ZString>& out) const;
  void droidKeyboardType(ZSmartPtr<ZString>& out) const;
  void setDroidKeyboardType(ZString* type);
  void appSpecificSettings(ZSmartPtr<ZDictionary>& out) const;
  void setAppSpecificSettings(ZDictionary* settings);
  void sshTunnelUID(ZSmartPtr<ZString>& out);
  void setUseTunnel(bool flag);
  // Drops "macAddress" when the tunnel host changes on a record with shared
  // tunnel settings.
  void setTunnelHost(ZString* host);
  void setTunnelPort(ZNumber* port);
  void setTunnelUsername(ZString* user);
  void setTunnelAuthType(ZString* type);
  void setTunnelPassword(ZString* password);
  void setTunnelPublicKeyPassphrase(ZString* passphrase);
  void setTunnelPrivateKeyPathSandbox(ZString* path);
  bool isTunnelNeedStoreAuth() const;
  bool sshTunnelNeedStoreAuth() const { return isTunnelNeedStoreAuth(); }
  void setTunnelNeedStoreAuth(bool flag);
  void clearTunnelNeedStoreAuth() { setTunnelNeedStoreAuth(false); }
  void clearSecretsAndTunnelAuth();
  bool isSupportedConnectionType() const;
  bool isVNCOrHVP() const;
  // The SSH tunnel settings built from the "ssh." keys, or null when the
  // tunnel is not used.
  void createTunnelSettings(ZSmartPtr<SSHServerSettings>& out);
  // The same, under the name the connection code knows it by.
  void sshTunnelSettings(ZSmartPtr<SSHServerSettings>& out) { createTunnelSettings(out); }

  // ---- Display values (read only) ----
  // The address as the user knows it: a Back to My Mac name with
  // " (iCloud)", the address ("<unknown address>" for a direct record
  // without one), or a cloud computer's machine id.
  virtual void displayAddress(ZSmartPtr<ZString>& out);
  bool isBackToMyMacAddress();
  // The first label of a Back to My Mac address, or null.
  void backToMyMacName(ZSmartPtr<ZString>& out);
  // One tag by connection type: "VNC+SSH", "RDP+RDG", "RDP:3390", "TEVO"
  // and "FT" ...
  void tags(ZSmartPtr<ZMutableArray>& out) override;
  // The chosen OS, else what a scan result tells (its OS, the Mac flag, an
  // RDP or Apple VNC endpoint).
  void effectiveHostOS(ZSmartPtr<ZString>& out) override;
  // The index in displayList of the active display id, 0 when absent.
  uint64_t activeDisplayIndex();
  uint64_t currentDisplayIndex() { return activeDisplayIndex(); }
  void selectDisplayAtIndex(uint64_t index);
  // Display modes are dictionaries ("physicalWidth", "physicalHeight",
  // "logicalWidth", "logicalHeight", "scale", "refreshRate", "interlaced");
  // the sharpest, largest, fastest progressive mode sorts first.
  static void sortDisplayModes(ZMutableArray* modes);
  static int compareDisplayModes(const ZDictionary* a, const ZDictionary* b);
  // "1080p", "720i", else "%dx%d".
  static void displayModeName(ZSmartPtr<ZString>& out, int32_t width, int32_t height,
                              bool interlaced);
  // With retinaAware and a scale above 1.5: "%dx%d Retina (%dx%d)" of the
  // logical and physical sizes; otherwise the name of the logical size.
  static void displayModeTitle(ZSmartPtr<ZString>& out, const ZDictionary* mode,
                               bool retinaAware);

  // ---- Keychain secrets ----
  ZKeychain* keychain() const { return m_keychain; }
  void setKeychain(ZKeychain* keychain) { m_keychain = keychain; }
  bool secretsLoaded() const { return m_secretsLoaded; }
  bool secretsChanged() const { return m_secretsChanged; }
  void loadSecretsIfNeeded();
  // Reads the computer's item and copies its secrets into the dictionary.
  void loadSecrets();
  void reloadSecretsIfLoaded();
  // The keychain dictionary of the item for uid (or its older form), or null.
  void loadKeychainDictionary(ZSmartPtr<ZDictionary>& out, ZString* uid);
  void collectKeychainSecrets(ZMutableDictionary* keychainDictionary);
  // Writes the item, or removes it when no secret is left, when the secrets
  // changed and the record has a keychain.
  void saveSecrets();
  // saveSecrets() under the name the connection code knows it by.
  void saveSecretsIfNeeded() { saveSecrets(); }
  void removeKeychainItems();
  static void keychainLabel(ZSmartPtr<ZString>& out, ZString* text);
  static void legacyKeychainAccount(ZSmartPtr<ZString>& out, ZString* uid);

  // ---- Defaults and property import ----
  // Gives every common key that must have a value its default, writing the
  // dictionary directly.
  void fillCommonDefaults();
  void fillDefaults() { fillCommonDefaults(); }
  // The shared true or false number for a value ("1" is true), or the number
  // itself.
  static void boolNumberFromValue(ZSmartPtr<ZNumber>& out, ZObject* value);

 protected:
  bool isSecretKey(const ZString* key);
  // Removes, with a log line, every value whose class is not the one its key
  // takes, so the default applies instead.
  void dropMistypedValues();
  void markSecretsChanged() { m_secretsChanged = true; }

 private:
  void redactedDictionary(ZSmartPtr<ZMutableDictionary>& out) const;
  void settingsForKeys(ZSmartPtr<ZMutableDictionary>& out, ZArray* keys) const;

  ZSmartPtr<ZKeychain> m_keychain;
  bool m_secretsLoaded = false;
  bool m_secretsChanged = false;
};
