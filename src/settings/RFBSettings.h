// The attachment of the per-computer record for VNC servers
// ("connectionTypeVNC"), the Apple screen sharing server among them: port
// and Apple management port, the security type and the credentials of each
// type (kept in the computer's keychain item), server type and keyboard
// handling, cursor wishes, encodings and colour depth, the Apple options and
// displays, and what the VNC client records about the server it met.
//
// The encoding list is stored as [number, enabled] pairs and handed out and
// taken in the named form [name, enabled]; colour depths other than 8, 16
// and 32 are not stored; a server type implies the remote system.
//
// Threading: none, like the record it extends; one thread at a time.
#pragma once

#include "settings/MRFBClientSettings.h"
#include "settings/RFBServerSettings.h"

class RFBSettings : public RFBServerSettings, public MRFBClientSettings {
 public:
  Z_CLASS_NAME_DECL;
  const char* className() const override { return kClassName; }
  void* castTo(const char* name) const override;
  ZObject* object() const override { return RFBServerSettings::object(); }
  void destroy() override { RFBServerSettings::destroy(); }
  static ZObject* createInstance() { return new RFBSettings; }

  // "generic.preferredEncodings" in the named form; else the record's.
  void objectForKey(ZSmartPtr<ZObject>& out, const ZString* key) override;
  // Converts the named encoding list, keeps only colour depths 8, 16 and 32,
  // and derives "hostOS" from "serverType"; else the record's.
  ZResult setObjectForKey(ZObject* value, const ZString* key) override;
  void fieldDescriptionForKey(ZSmartPtr<ZDictionary>& out, const ZString* key) override;
  // The record's errors, then ("port", "errorServerPort") for a port outside
  // 1...65535, for cloud-agent records too.
  void validate(ZSmartPtr<ZMutableArray>& out) override;
  using RFBServerSettings::objectForKey;
  using RFBServerSettings::setObjectForKey;

  bool acceptsConnectionType(const ZString* type) override;
  void addPrimaryKeys(ZMutableArray* keys) override;
  void addSecondaryKeys(ZMutableArray* keys) override;
  void defaultValueForKey(ZSmartPtr<ZObject>& out, const ZString* key) override;
  // Reads the secrets of the security type already in the record.
  void takeKeychainSecrets(const ZDictionary* keychainDictionary) override;
  void putKeychainSecrets(ZMutableDictionary* keychainDictionary) override;
  // False for the Apple permission types 31 and 32.
  bool needStoreAuth() override;
  void setNeedStoreAuth(bool flag) override;
  void secretKeys(ZSmartPtr<ZMutableArray>& out) override;
  // Removes the security type and every password; user names stay.
  void clearSecrets() override;
  void forgetUnstoredSecrets() override;
  void applyProperties(const ZDictionary* properties) override;
  void addPropertyKeys(ZMutableArray* keys) override;
  const char* valueClassForKey(const ZString* key) override;
  // 5900 when unset.
  int32_t port() override;
  void setPort(int32_t port) override;
  // The user name of the current security type, or null.
  void keychainAccount(ZSmartPtr<ZString>& out) override;
  bool hasMultipleDisplays() override;
  void displayList(ZSmartPtr<ZArray>& out) override;
  void setDisplayList(ZArray* list) override;
  int64_t activeDisplayID() override;
  void setActiveDisplayID(int64_t displayID) override;
  void displayTitles(ZSmartPtr<ZArray>& out) override;
  // "Screen Sharing" for an Apple server, else "VNC".
  void protocolName(ZSmartPtr<ZString>& out) override;
  // An Apple server gets 16 bits instead of 8, then the common defaults.
  void applyDefaults() override;

  // ---- Typed accessors ----
  int32_t securityType();
  // A negative type removes the key.
  void setSecurityType(int32_t type);
  void vncPassword(ZSmartPtr<ZString>& out);
  void setVncPassword(ZString* password);
  bool hasVncPassword();
  void appleUsername(ZSmartPtr<ZString>& out);
  void applePassword(ZSmartPtr<ZString>& out);
  void setAppleCredentials(ZString* username, ZString* password);
  void setApplePassword(ZString* password);
  void ultraUsername(ZSmartPtr<ZString>& out);
  void ultraPassword(ZSmartPtr<ZString>& out);
  void setUltraCredentials(ZString* username, ZString* password);
  void setUltraPassword(ZString* password);
  void plainUsername(ZSmartPtr<ZString>& out);
  void plainPassword(ZSmartPtr<ZString>& out);
  void setPlainCredentials(ZString* username, ZString* password);
  void setPlainPassword(ZString* password);
  // 3283 when unset.
  int64_t ardPort();
  void setArdPort(int64_t port);
  void serverType(ZSmartPtr<ZString>& out);
  void setServerType(ZString* type);
  void preferredEncodings(ZSmartPtr<ZArray>& out);
  void setPreferredEncodings(ZArray* namedList);
  void preferredBpp(ZSmartPtr<ZNumber>& out);
  int32_t preferredBppValue();
  void setPreferredBpp(int32_t bitsPerPixel);
  void appleQualityLevel(ZSmartPtr<ZString>& out);
  void setAppleQualityLevel(ZString* level);
  void vncKeyboardMode(ZSmartPtr<ZString>& out);
  void setVncKeyboardMode(ZString* mode);
  bool isAppleServerScalingEnabled();
  void setAppleServerScalingEnabled(bool flag);
  bool isAppleAutoUpdateFramebuffer();
  void setAppleAutoUpdateFramebuffer(bool flag);
  bool appleKeyboardModeSendClipboard();
  void setAppleKeyboardModeSendClipboard(bool flag);
  void appleDisplayType(ZSmartPtr<ZString>& out);
  // A null type is ignored.
  void setAppleDisplayType(ZString* type);
  bool isAppleDisplayTypeSupported();
  void setAppleDisplayTypeSupported(bool flag) override;
  void appleEncryptionMode(ZSmartPtr<ZString>& out);
  void setAppleEncryptionMode(ZString* mode);
  bool isAppleServer10_4();
  void setAppleServer10_4(bool flag) override;
  bool wantsCursorBitmap();
  void setWantsCursorBitmap(bool flag);
  bool wantsCursorPosition();
  void setWantsCursorPosition(bool flag);
  void supportedSecurityTypes(ZSmartPtr<ZArray>& out);
  void setSupportedSecurityTypes(ZArray* types);
  void supportedEncodings(ZSmartPtr<ZArray>& out);
  void setSupportedEncodings(ZArray* encodings);
  bool isFileTransferAvailable();
  void setFileTransferAvailable(bool flag);
  bool isDraggingAvailable();
  void setDraggingAvailable(bool flag);
  void setHostOS(ZString* hostOS);
  // The server certificate the user accepted for the record's host and
  // port: its SHA-256 fingerprint text (ZSSLCertificate's
  // sha256FingerprintText), or null. Kept in "vnc.certStore", a dictionary
  // by "host:port", so another host (or port) of the record asks again.
  void acceptedCertificate(ZSmartPtr<ZString>& out);
  // Null forgets the one of the record's host and port.
  void setAcceptedCertificate(ZString* fingerprint);

  // "connectionType" is VNC and "serverType" is "apple".
  bool isAppleServer() const;

  // ---- What the handshake records (MRFBClientSettings) ----
  bool isAppleServer() override { return static_cast<const RFBSettings*>(this)->isAppleServer(); }
  // "auto" is stored as "serverType.auto".
  void setServerType(const char* type) override;
  bool isRealVNCServer() override;
  void setHostOS(const char* hostOS) override;
  void setSupportedEncodings(const int32_t* encodings, size_t count) override;
  // setAppleDisplayTypeSupported and setAppleServer10_4 are the typed
  // accessors above.
  bool isAppleServerNewerThan10_4();

  // 2 "RRE", 4 "CoRRE", 5 "Hextile", 6 "Zlib", 7 "Tight", 8 "ZlibHex",
  // 9 "Ultra", 16 "ZRLE"; null and -1 for anything else.
  static void encodingName(ZSmartPtr<ZString>& out, int64_t encoding);
  static int32_t encodingNumber(const ZString* name);
  // A VNC record for the host and port of the "URL" of an XML property
  // list; kZResultOK, or kZResultFail with out untouched.
  static ZResult createFromURLPropertyList(ZString* name, const ZData* data, ZKeychain* keychain,
                                           ZSmartPtr<RFBServerSettings>& out);

 private:
  void secretString(ZSmartPtr<ZString>& out, const char* key);
  void putSecret(ZObject* value, const char* key);
};
