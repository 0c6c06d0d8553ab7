// The custom proxy's password, kept in the keychain: never in the settings
// store, whose file is plain text. A password an older version left in the
// store under "proxyPassword" moves into the keychain the first time it is
// read, and leaves the store.
//
// Threading: main thread, with the settings store; the keychain serialises
// its own calls.
#pragma once

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"

class ZAppSettings;
class ZKeychain;
class ZString;

// The keychain item's service.
extern const char kHVProxyPasswordService[];

// The stored password; the empty text when there is none or no keychain.
void hvLoadProxyPassword(ZSmartPtr<ZString>& out, ZKeychain* keychain, ZAppSettings* settings);
// Stores the password (an empty or null one removes the item); the
// keychain's result, kZResultFail without a keychain.
ZResult hvSaveProxyPassword(ZKeychain* keychain, const ZString* password);
