// The interface of tunnel settings that a connection carries besides the
// per-computer record (the SSH tunnel, the RD Gateway): what the connection
// code and the settings exchange need of either kind, whose secrets live in
// a keychain item of their own.
//
// Threading: none; the implementing model is used by one thread at a time.
#pragma once

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"

class ZDictionary;
class ZString;

class HVGatewaySettings : public MObject {
  Z_DECLARE_INTERFACE(HVGatewaySettings)

 public:
  // The settings without any secret, as a new dictionary.
  virtual void publicDictionary(ZSmartPtr<ZDictionary>& out) = 0;
  // Drops the secrets in memory and reads them from the keychain again.
  virtual void reloadSecrets() = 0;
  // Writes the keychain item; a failure is only logged.
  virtual void saveSecrets() = 0;
  virtual void removeSecrets() = 0;
  // The settings with their secrets in the exchange form.
  virtual void exchangeDictionary(ZSmartPtr<ZDictionary>& out) = 0;
  virtual ZResult takeExchangeDictionary(const ZDictionary* exchange) = 0;
  virtual void uid(ZSmartPtr<ZString>& out) = 0;
  virtual void setUid(ZString* uid) = 0;
  // A GUID text that depends only on the settings' contents.
  virtual void contentUID(ZSmartPtr<ZString>& out) = 0;
  virtual void displayName(ZSmartPtr<ZString>& out) = 0;

  // The operations above under the names the gateway settings' callers know
  // them by.
  void settingsDictionary(ZSmartPtr<ZDictionary>& out) { publicDictionary(out); }
  void deleteSecrets() { removeSecrets(); }
  void exportDictionary(ZSmartPtr<ZDictionary>& out) { exchangeDictionary(out); }
  ZResult importDictionary(const ZDictionary* exchange) { return takeExchangeDictionary(exchange); }
  void fingerprint(ZSmartPtr<ZString>& out) { contentUID(out); }
  void displayAddress(ZSmartPtr<ZString>& out) { displayName(out); }
};
