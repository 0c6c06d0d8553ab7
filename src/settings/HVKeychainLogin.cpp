#include "settings/HVKeychainLogin.h"

#include "foundation/ZData.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZString.h"
#include "foundation/services/ZKeychain.h"
#include "settings/HVSettingsKeys.h"
#include "settings/HVSettingsModel.h"

void hvLoginService(ZSmartPtr<ZString>& out, const char* prefix, const ZString* uid) {
  out = nullptr;
  if (!uid || uid->length() == 0) return;
  // Appended as a string: a uid without a UTF-8 form must not vanish.
  ZSmartPtr<ZMutableString> name;
  ZMutableString::create(name);
  name->appendUTF8String(prefix);
  name->appendString(uid);
  out = name.get();
}

void hvLoadLogin(ZKeychain* keychain, const ZString* service, HVSettingsModel* model,
                 const char* userKey, const char* passwordKey) {
  if (!keychain || !service) return;
  ZSmartPtr<ZDictionary> attributes;
  keychain->attributesForService(attributes, service);
  if (!attributes) return;
  ZSmartPtr<ZString> account;
  attributes->stringForKey(account, hvKey("account"));
  if (account)
    ignoreResult(model->setObjectForKey(account, userKey),
                 "a model or dictionary only refuses a null key");
  ZSmartPtr<ZData> data;
  keychain->dataForService(data, service);
  // Stores give an item saved without a secret an empty one.
  if (!data || data->length() == 0) return;
  ZSmartPtr<ZString> password;
  ZString::stringWithData(password, data, kZStringEncodingUTF8);
  if (password)
    ignoreResult(model->setObjectForKey(password, passwordKey),
                 "a model or dictionary only refuses a null key");
}

ZResult hvSaveLogin(ZKeychain* keychain, const ZString* service, const ZString* user,
                    const ZString* password) {
  if (!keychain || !service) return kZResultFail;
  ZSmartPtr<ZMutableDictionary> attributes;
  ZMutableDictionary::createEmpty(attributes);
  if (user) attributes->setObjectForKey(const_cast<ZString*>(user), hvKey("account"));
  ZSmartPtr<ZData> data;
  if (password) password->dataUsingEncoding(data, kZStringEncodingUTF8);
  // The store updates an existing item part by part: a part left out would
  // keep its old value.
  if (!user || !data)
    ignoreResult(keychain->removeItemForService(service),
                 "an item that is already gone needs no removing");
  return keychain->setDataForService(service, attributes, data);
}
