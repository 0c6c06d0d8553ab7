/*
 * Saves and loads the proxy password, and carries an old entry over from the settings. Loading
 * looks at the settings first: an entry there is saved to the keychain, removed from the store and
 * returned. Only when that yields no text is the keychain asked.
 */
#include "ui/preferences/HVProxyPassword.h"

#include "foundation/ZData.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZLog.h"
#include "foundation/ZString.h"
#include "foundation/services/ZAppSettings.h"
#include "foundation/services/ZKeychain.h"

const char kHVProxyPasswordService[] = "com.halvane.WendrowClient.proxy";

namespace {

const char kTag[] = "AppSettings";
const char kLegacyKey[] = "proxyPassword";

ZSmartPtr<ZString> str(const char* text) {
  ZSmartPtr<ZString> s;
  ZString::stringWithUTF8String(s, text);
  return s;
}

}  // namespace

ZResult hvSaveProxyPassword(ZKeychain* keychain, const ZString* password) {
  if (!keychain) {
    zLog(kTag, nullptr, 1, "no keychain for the proxy password.");
    return kZResultFail;
  }
  ZSmartPtr<ZString> service = str(kHVProxyPasswordService);
  // Clearing the password counts as success whatever the removal returns, so a caller sees failure
  // only for a password that could not be kept.
  if (!password || password->length() == 0) {
    ignoreResult(keychain->removeItemForService(service),
                 "an item that is already gone needs no removing");
    return kZResultOK;
  }
  const std::string bytes = password->stdString();
  ZSmartPtr<ZData> data;
  ZData::dataWithBytes(data, bytes.data(), bytes.size());
  ZSmartPtr<ZMutableDictionary> attributes;
  ZMutableDictionary::dictionary(attributes);
  attributes->setObjectForKey(str("Wendrow Client proxy"), str("label"));
  const ZResult result = keychain->setDataForService(service, attributes, data);
  if (result < 0) zLog(kTag, nullptr, 1, "the proxy password was not stored: %d.", int(result));
  return result;
}

void hvLoadProxyPassword(ZSmartPtr<ZString>& out, ZKeychain* keychain, ZAppSettings* settings) {
  out = nullptr;
  ZSmartPtr<ZString> legacyKey = str(kLegacyKey);
  ZSmartPtr<ZString> legacy;
  if (settings) settings->stringForKey(legacy, legacyKey);
  // The entry's presence is tested apart from its text: an entry with no usable text holds nothing
  // to move and is simply removed.
  if (settings && settings->hasObjectForKey(legacyKey)) {
    // Moved only once the keychain holds it: a password is never lost.
    if (!legacy || legacy->length() == 0 || hvSaveProxyPassword(keychain, legacy) >= 0) {
      zLog(kTag, nullptr, 3, "proxy password moved from the settings to the keychain.");
      settings->removeObjectForKey(legacyKey);
      ignoreResult(
          settings->synchronize(),
          "a settings write that fails is logged by the store and retried on the next save");
    }
    // Returned even if the keychain refused it; the entry then stays in the settings and the move
    // is tried again on the next load.
    if (legacy && legacy->length() > 0) out = legacy;
  }
  if (!out && keychain) {
    ZSmartPtr<ZData> data;
    keychain->dataForService(data, str(kHVProxyPasswordService));
    if (data)
      ZString::stringWithBytes(out, data->bytes(), data->length(), kZStringEncodingUTF8);
  }
  // Callers get a text in every case, never null.
  if (!out) ZString::stringWithUTF8String(out, "");
}
