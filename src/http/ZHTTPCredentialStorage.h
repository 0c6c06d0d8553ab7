// User names and passwords per protection space, for answering challenges
// without asking. The passwords live in the keychain only: one generic-
// password item per space and user, service "Wendrow HTTP Credential: "
// followed by the space ("https://host:port realm=… auth=…"), account the
// user name. Nothing is kept in a file or logged; the storage itself holds
// no secret in memory beyond the call.
//
// Threading: no lock of its own (the keychain serialises); the engine uses
// it on the main thread.
#pragma once

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"

class ZHTTPCredential;
class ZHTTPProtectionSpace;
class ZKeychain;
class ZMutableDictionary;
class ZString;

class ZHTTPCredentialStorage : public ZObject {
  Z_DECLARE_CLASS(ZHTTPCredentialStorage, ZObject)

 public:
  ~ZHTTPCredentialStorage() override;
  // Over the given keychain; the shared one when null.
  explicit ZHTTPCredentialStorage(ZKeychain* keychain = nullptr);

  // User name → credential (with its password) of the space; null when
  // none is stored or there is no keychain.
  void credentialsFor(ZSmartPtr<ZMutableDictionary>& out, const ZHTTPProtectionSpace* space);
  // Stores the credential under its user name, replacing that user's
  // earlier one; kZResultFail without a user name, a password or a
  // keychain.
  ZResult setCredential(const ZHTTPCredential* credential, const ZHTTPProtectionSpace* space);
  // Removes every user of the space.
  ZResult removeCredentialsFor(const ZHTTPProtectionSpace* space);

  // The keychain service name of the space.
  static void serviceName(ZSmartPtr<ZString>& out, const ZHTTPProtectionSpace* space);

 private:
  ZSmartPtr<ZKeychain> m_keychain;
};
