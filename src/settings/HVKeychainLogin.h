// One keychain item that holds a login: the user name as the item's account
// attribute and the password, as UTF-8 bytes, as its secret. Shared
// credentials and RD Gateway settings keep their logins this way, each
// under a service name of its own. The password never goes into an
// attribute: some stores keep attributes in clear text.
//
// Threading: any thread that may use the keychain.
#pragma once

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"

class HVSettingsModel;
class ZKeychain;
class ZString;

// The service name of a login item: prefix followed by uid. Null without a
// uid or with an empty one, as all such settings would share one item; the
// keychain refuses a null service, so they keep no login.
void hvLoginService(ZSmartPtr<ZString>& out, const char* prefix, const ZString* uid);
// Reads the service's item into the model: the account under userKey and a
// secret that decodes as UTF-8 under passwordKey. No item (or no keychain)
// changes nothing; a part the item lacks (an empty secret included) leaves
// the model's value alone.
void hvLoadLogin(ZKeychain* keychain, const ZString* service, HVSettingsModel* model,
                 const char* userKey, const char* passwordKey);
// Adds or replaces the service's item; either part may be null. The store's
// result; kZResultFail without a keychain.
ZResult hvSaveLogin(ZKeychain* keychain, const ZString* service, const ZString* user,
                    const ZString* password);
