/*
 * Holds the settings of one connection type on top of RFBServerSettings: port, login, codecs,
 * quality and displays, stored under "hvp." keys in the model's dictionary. Most overrides answer
 * for the keys they know and hand the others to the base class, so a new key usually needs a
 * default, a value class and a place in a key list. The authentication type steers much of the
 * rest: it decides which secrets go to the keychain, whether they may be kept at all and whether
 * the type is shown as a field. Secrets may still be waiting in the keychain, so code that reads
 * or replaces them loads them first.
 */
#include "settings/HVPSettings.h"

#include "foundation/ZArray.h"
#include "foundation/ZClassFactory.h"
#include "foundation/ZLocalizedString.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"
#include "settings/HVFieldDescription.h"
#include "settings/HVSettingsKeys.h"

Z_CLASS_NAME_DEF(HVPSettings);

namespace {

// Registers the class under its name, with its base class and its creator, while static objects
// are initialised, so no explicit call is needed.
const ZClassRegistration gRegistration(HVPSettings::kClassName, RFBServerSettings::kClassName,
                                       &HVPSettings::createInstance);

// Stands in when no port is stored; kDefaults has no row for "hvp.port", so port() and validate()
// both fall back to this constant.
constexpr int32_t kDefaultPort = 5850;
// Display mode keys use the indexes 0 to 9. The same bound serves building a key and recognising
// one, so both agree on which keys exist.
constexpr int32_t kDisplayModeKeys = 10;
// All 32 bits set, so it has to be stored and read as unsigned; as a signed 32-bit number it would
// come back as -1.
constexpr uint32_t kCombinedDesktop = 0xFFFFFFFF;

// Authentication types.
constexpr int32_t kAskIfNeeded = -1;
// An access code has no key of its own: it is kept in "hvp.password", and only the type tells it
// from a login's password.
constexpr int32_t kAccessCode = 5;
constexpr int32_t kCredentials = 6;

// Each row fills the number or the text column according to its kind and leaves the other at 0 or
// null. The table serves twice: defaultValueForKey takes the values from it, and valueClassForKey
// the classes of keys that its own list does not name.
const HVKeyDefault kDefaults[] = {
    {"hvp.authType", HVKeyDefault::kInt, kAskIfNeeded, nullptr},
    {"hvp.needStoreAuth", HVKeyDefault::kBool, 1, nullptr},
    {"hvp.protocol", HVKeyDefault::kText, 0, "hvp.protocol.tcp"},
    {"hvp.enableH264", HVKeyDefault::kBool, 1, nullptr},
    {"hvp.disableH264HWDec", HVKeyDefault::kBool, 0, nullptr},
    {"hvp.disableH264HWEnc", HVKeyDefault::kBool, 0, nullptr},
    {"hvp.enableHEVC", HVKeyDefault::kBool, 1, nullptr},
    {"hvp.disableHEVCHWDec", HVKeyDefault::kBool, 0, nullptr},
    {"hvp.disableHEVCHWEnc", HVKeyDefault::kBool, 0, nullptr},
    {"hvp.enableScaling", HVKeyDefault::kBool, 1, nullptr},
    {"hvp.enableSound", HVKeyDefault::kBool, 1, nullptr},
    {"hvp.enablePrinting", HVKeyDefault::kBool, 0, nullptr},
    {"hvp.qualityLevel", HVKeyDefault::kText, 0, "hvp.qualityLevel.balanced"},
    {"hvp.keyboardMode", HVKeyDefault::kText, 0, "hvp.keyboardModeUnicode"},
    {"hvp.activeDisplayID", HVKeyDefault::kUnsigned, kCombinedDesktop, nullptr},
    {"clipboard.isAutoSyncEnabled", HVKeyDefault::kBool, 1, nullptr},
};

// Goes through an unsigned number, so that 0xFFFFFFFF is stored as 4294967295.
void putUnsigned(ZMutableDictionary* dictionary, uint32_t value, const ZString* key) {
  ZSmartPtr<ZNumber> number;
  ZNumber::numberWithUnsignedInt(number, value);
  hvStoreValue(dictionary, number, key);
}

// numbered must match the format: true for one that takes a number before width and height, false
// for one that takes the size alone. The format is looked up in the user's language first, so a
// translation has to keep the same placeholders in the same order.
void displayTitle(ZSmartPtr<ZString>& out, const char* format, const ZObject* entry,
                  int32_t number, bool numbered) {
  int32_t width, height;
  hvDisplaySize(entry, &width, &height);
  ZSmartPtr<ZString> shown;
  localizedString(shown, format, "HVP display selector");
  if (numbered)
    ZString::stringWithFormat(out, shown, number, width, height);
  else
    ZString::stringWithFormat(out, shown, width, height);
}

}  // namespace

// Compares addresses, not characters: name has to be the class's own kClassName, and an equal text
// stored elsewhere goes on to the base class.
void* HVPSettings::castTo(const char* name) const {
  if (name == kClassName) return const_cast<HVPSettings*>(this);
  return RFBServerSettings::castTo(name);
}

// Describes how a key is edited: a plain field with a prompt identifier, or a choice with its
// values. Keys not handled here go to the base class.
void HVPSettings::fieldDescriptionForKey(ZSmartPtr<ZDictionary>& out, const ZString* key) {
  if (hvIsText(key, "hvp.port")) return hvFieldDescription(out, "int", "promptHVPPort");
  if (hvIsText(key, "hvp.username")) return hvFieldDescription(out, "string", "promptHVPUsername");
  ZSmartPtr<ZMutableArray> values, titles;
  // Values and titles are matched by position, so a new type needs an entry in both lists at the
  // same place. The four values are the ones isStorableAuthType accepts; the types 2, 3 and 8 that
  // applyProperties can set are not offered.
  if (hvIsText(key, "hvp.authType")) {
    hvNumberArray(values, {-1, 0, 5, 6});
    hvLocalizedArray(titles, {{"Ask if needed", "HVP auth ask if needed"},
                              {"No authentication", "HVP auth no auth"},
                              {"Access code", "HVP auth access code"},
                              {"Remote workload credentials", "HVP auth system logon"}});
    return hvSelectDescription(out, values, titles);
  }
  // No titles are passed. The values are themselves keys of the label table, where
  // "apple.qualityLevel.sharp", for one, has the label "Sharp".
  if (hvIsText(key, "hvp.qualityLevel")) {
    hvTextArray(values, {"hvp.qualityLevel.smooth", "hvp.qualityLevel.balanced",
                         "apple.qualityLevel.sharp"});
    return hvSelectDescription(out, values, nullptr);
  }
  // The choices come from the stored display list, whose first entry is the combined desktop.
  // Without a list both arrays stay empty.
  if (hvIsText(key, "hvp.activeDisplayID")) {
    ZMutableArray::create(values);
    ZMutableArray::create(titles);
    ZSmartPtr<ZArray> list;
    displayList(list);
    for (uint64_t i = 0; list && i < list->count(); ++i) {
      ZObject* entry = list->objectAtIndexUnretained(i);
      ZSmartPtr<ZNumber> id;
      if (auto* display = zCast<ZDictionary>(entry)) display->numberForKey(id, hvKey("displayId"));
      // An entry that is no dictionary or has no "displayId" gets 0 instead of being skipped,
      // which keeps values and titles equally long and in step.
      if (!id) ZNumber::numberWithInt(id, 0);
      ZSmartPtr<ZString> title;
      if (i == 0)
        displayTitle(title, "Combined %dx%d", entry, 0, false);
      else
        displayTitle(title, "Display %d: %dx%d", entry, static_cast<int32_t>(i), true);
      values->addObject(id);
      titles->addObject(title);
    }
    return hvSelectDescription(out, values, titles);
  }
  if (hvIsText(key, "hvp.keyboardMode")) {
    hvTextArray(values, {"hvp.keyboardModeUnicode", "hvp.keyboardModeKeysyms"});
    return hvSelectDescription(out, values, nullptr);
  }
  RFBServerSettings::fieldDescriptionForKey(out, key);
}

// The base class's checks run first and add to the same list. The port is then checked unless the
// agent kind is "agent.useCloud", for which a wrong port is not reported.
void HVPSettings::validate(ZSmartPtr<ZMutableArray>& out) {
  RFBServerSettings::validate(out);
  ZSmartPtr<ZString> kind;
  useAgentKind(kind);
  if (hvIsText(kind, "agent.useCloud")) return;
  ZSmartPtr<ZObject> stored;
  dictionaryValue(stored, "hvp.port");
  // Kept in 64 bits, so that 4294973146 is not cut down to its low 32 bits, which would read as a
  // valid looking 5850. A value that is missing or not a number leaves the default in place and is
  // checked as 5850.
  int64_t value = kDefaultPort;
  if (auto* number = zCast<ZNumber>(stored)) value = number->longLongValue();
  if (!hvIsValidPort(value))
    HVSettingsModelBuilder::addValidationError(out, this, hvKey("hvp.port"),
                                               hvKey("errorServerPort"));
}

bool HVPSettings::acceptsConnectionType(const ZString* type) {
  return hvIsText(type, "connectionTypeHVP");
}

// Two fields depend on other settings. The authentication type is listed only while it is one that
// the choice offers, so a type such as 2 hides the field, and the protocol is listed only for
// "agent.useAgentNone".
void HVPSettings::addPrimaryKeys(ZMutableArray* keys) {
  hvAppendKeys(keys, {"hvp.port"});
  if (isStorableAuthType(authType())) hvAppendKeys(keys, {"hvp.authType"});
  ZSmartPtr<ZString> kind;
  useAgentKind(kind);
  if (hvIsText(kind, "agent.useAgentNone")) hvAppendKeys(keys, {"hvp.protocol"});
}

void HVPSettings::addSecondaryKeys(ZMutableArray* keys) {
  hvAppendKeys(keys, {"hvp.enableH264", "hvp.disableH264HWDec", "hvp.disableH264HWEnc",
                      "hvp.enableHEVC", "hvp.disableHEVCHWDec", "hvp.disableHEVCHWEnc",
                      "hvp.enableScaling", "hvp.enableSound", "hvp.qualityLevel",
                      "hvp.activeDisplayID", "hvp.enablePrinting", "hvp.keyboardMode"});
}

// The table goes first, so a row here wins over a base class default of the same key; that matters
// for "clipboard.isAutoSyncEnabled", which is not an "hvp." key.
void HVPSettings::defaultValueForKey(ZSmartPtr<ZObject>& out, const ZString* key) {
  if (!hvDefaultFromTable(out, kDefaults, key)) RFBServerSettings::defaultValueForKey(out, key);
}

// The counterpart of putKeychainSecrets: the names "hvpUsername" and "hvpPassword" must be the
// same in both, or saved logins are no longer found. Values found here replace those in the model.
void HVPSettings::takeKeychainSecrets(const ZDictionary* keychainDictionary) {
  ZSmartPtr<ZString> text;
  keychainDictionary->stringForKey(text, hvKey("hvpUsername"));
  if (text) putValue(text, "hvp.username");
  keychainDictionary->stringForKey(text, hvKey("hvpPassword"));
  if (text) putValue(text, "hvp.password");
}

// Writes only what the type uses. Type 6 stores user name and password, type 5 the password entry
// alone, which then holds the access code, and types -1 and 0 store nothing even when the flag is
// on.
void HVPSettings::putKeychainSecrets(ZMutableDictionary* keychainDictionary) {
  if (!needStoreAuth()) return;
  const int32_t type = authType();
  ZSmartPtr<ZString> text;
  if (type == kCredentials) {
    stringForKey(text, "hvp.username");
    if (text) keychainDictionary->setObjectForKey(text, hvKey("hvpUsername"));
  }
  if (type == kCredentials || type == kAccessCode) {
    stringForKey(text, "hvp.password");
    if (text) keychainDictionary->setObjectForKey(text, hvKey("hvpPassword"));
  }
}

// The user's flag is not enough: with the flag on and type 2 the answer is still false, as that
// type is not storable.
bool HVPSettings::needStoreAuth() {
  return boolForKey("hvp.needStoreAuth") && isStorableAuthType(authType());
}

// The secrets count as changed although none is touched, because this flag decides whether
// putKeychainSecrets writes anything.
void HVPSettings::setNeedStoreAuth(bool flag) {
  markSecretsChanged();
  ignoreResult(setBoolForKey(flag, "hvp.needStoreAuth"),
               "a model or dictionary only refuses a null key");
}

void HVPSettings::secretKeys(ZSmartPtr<ZMutableArray>& out) {
  RFBServerSettings::secretKeys(out);
  hvAppendKeys(out, {"hvp.username", "hvp.password"});
}

// Clears the type along with the user name and password, but leaves "hvp.needStoreAuth" as the
// user set it.
void HVPSettings::clearSecrets() {
  markSecretsChanged();
  ignoreResult(setObjectForKey(nullptr, "hvp.authType"),
               "a model or dictionary only refuses a null key");
  ignoreResult(setObjectForKey(nullptr, "hvp.username"),
               "a model or dictionary only refuses a null key");
  ignoreResult(setObjectForKey(nullptr, "hvp.password"),
               "a model or dictionary only refuses a null key");
}

// Since needStoreAuth() also looks at the type, this clears the login for types 2, 3 and 8 even
// when the flag is on.
void HVPSettings::forgetUnstoredSecrets() {
  RFBServerSettings::forgetUnstoredSecrets();
  if (!needStoreAuth()) clearSecrets();
}

// Takes over connection properties given by name; one that is absent leaves its setting alone. At
// most one kind of login is applied: a user name goes before an access code, and that before
// "auth". The base class gets the same properties at the end, except when they are null and
// nothing happens at all.
void HVPSettings::applyProperties(const ZDictionary* properties) {
  if (!properties) return;
  ZSmartPtr<ZNumber> port;
  // "urlPort" goes before "port", which is read only when the first is missing.
  properties->numberForKey(port, hvKey("urlPort"));
  if (!port) properties->numberForKey(port, hvKey("port"));
  if (port)
    ignoreResult(setIntForKey(port->intValue(), hvKey("hvp.port")),
                 "a model or dictionary only refuses a null key");

  ZSmartPtr<ZString> username, password, accessCode, auth;
  properties->stringForKey(username, hvKey("username"));
  properties->stringForKey(password, hvKey("password"));
  properties->stringForKey(accessCode, hvKey("accessCode"));
  properties->stringForKey(auth, hvKey("auth"));
  if (username) {
    // Secrets are loaded before the new ones are written. takeKeychainSecrets puts the keychain's
    // values over "hvp.username" and "hvp.password", so a load after these lines would replace
    // what was just given.
    loadSecretsIfNeeded();
    ignoreResult(setIntForKey(kCredentials, hvKey("hvp.authType")),
                 "a model or dictionary only refuses a null key");
    ignoreResult(setObjectForKey(username, "hvp.username"),
                 "a model or dictionary only refuses a null key");
    // Written even when no password came, so that an earlier user's password is not left beside
    // the new user name.
    ignoreResult(setObjectForKey(password, "hvp.password"),
                 "a model or dictionary only refuses a null key");
  } else if (accessCode) {
    loadSecretsIfNeeded();
    ignoreResult(setIntForKey(kAccessCode, hvKey("hvp.authType")),
                 "a model or dictionary only refuses a null key");
    ignoreResult(setObjectForKey(accessCode, "hvp.password"),
                 "a model or dictionary only refuses a null key");
  } else if (auth) {
    loadSecretsIfNeeded();
    static const std::pair<const char*, int32_t> kPermissions[] = {
        {"askObserve", 2}, {"askControl", 3}, {"askFT", 8}};
    // A word outside the table leaves the type as it was. The three types set here are not
    // storable, so needStoreAuth() is false afterwards.
    for (const auto& [word, type] : kPermissions)
      if (hvIsText(auth, word))
        ignoreResult(setIntForKey(type, hvKey("hvp.authType")),
                     "a model or dictionary only refuses a null key");
  }

  // The flags are numbers in text form: "0" turns the setting off, "1" turns it on.
  for (const auto& [parameter, key] : {std::pair{"scaling", "hvp.enableScaling"},
                                       std::pair{"sound", "hvp.enableSound"}}) {
    ZSmartPtr<ZString> flag;
    properties->stringForKey(flag, hvKey(parameter));
    if (flag)
      ignoreResult(setBoolForKey(flag->intValue() != 0, key),
                   "a model or dictionary only refuses a null key");
  }

  ZSmartPtr<ZString> quality;
  properties->stringForKey(quality, hvKey("quality"));
  static const std::pair<const char*, const char*> kQualities[] = {
      {"smooth", "hvp.qualityLevel.smooth"},
      {"sharp", "apple.qualityLevel.sharp"},
      {"balanced", "hvp.qualityLevel.balanced"}};
  // Maps the short word to the stored identifier, "sharp" to "apple.qualityLevel.sharp" for
  // example. Another word changes nothing.
  for (const auto& [word, level] : kQualities)
    if (hvIsText(quality, word))
      ignoreResult(setObjectForKey(hvKey(level), "hvp.qualityLevel"),
                   "a model or dictionary only refuses a null key");

  RFBServerSettings::applyProperties(properties);
}

void HVPSettings::addPropertyKeys(ZMutableArray* keys) {
  RFBServerSettings::addPropertyKeys(keys);
  hvAppendKeys(keys, {"port", "username", "password", "accessCode", "auth", "scaling", "sound",
                      "quality"});
}

// Searches from the particular to the general: the list here, then the classes implied by
// kDefaults, then the numbered display mode keys, then the base class. The list is needed for keys
// without a default, such as "hvp.port" and "hvp.display.list".
const char* HVPSettings::valueClassForKey(const ZString* key) {
  static const std::pair<const char*, const char*> kClasses[] = {
      {"hvp.port", ZNumber::kClassName},          {"hvp.authType", ZNumber::kClassName},
      {"hvp.username", ZString::kClassName},      {"hvp.password", ZString::kClassName},
      {"hvp.needStoreAuth", ZNumber::kClassName}, {"hvp.protocol", ZString::kClassName},
      {"hvp.qualityLevel", ZString::kClassName},  {"hvp.keyboardMode", ZString::kClassName},
      {"hvp.display.list", ZArray::kClassName},   {"hvp.activeDisplayID", ZNumber::kClassName},
  };
  for (const auto& [name, className] : kClasses)
    if (hvIsText(key, name)) return className;
  if (const char* className = hvValueClassFromTable(kDefaults, key)) return className;
  if (displayIndexForModeKey(key) >= 0) return ZNumber::kClassName;
  return RFBServerSettings::valueClassForKey(key);
}

int32_t HVPSettings::port() {
  ZSmartPtr<ZNumber> number;
  numberForKey(number, "hvp.port");
  return number ? hvPortValue(number) : kDefaultPort;
}

void HVPSettings::setPort(int32_t port) {
  ignoreResult(setInt64ForKey(port, hvKey("hvp.port")),
               "a model or dictionary only refuses a null key");
}

// The user name may still be in the keychain, so it is loaded before the model is read.
void HVPSettings::keychainAccount(ZSmartPtr<ZString>& out) {
  loadSecretsIfNeeded();
  stringForKey(out, "hvp.username");
}

// The count includes the combined entry at index 0, so two entries give false and three give true.
// No list gives false.
bool HVPSettings::hasMultipleDisplays() {
  ZSmartPtr<ZArray> list;
  displayList(list);
  return list && list->count() > 2;
}

void HVPSettings::displayList(ZSmartPtr<ZArray>& out) {
  m_dictionary->arrayForKey(out, hvKey("hvp.display.list"));
}

void HVPSettings::setDisplayList(ZArray* list) { putValue(list, "hvp.display.list"); }

// The wider return type keeps the combined desktop's 0xFFFFFFFF positive: callers get 4294967295
// and not -1, and must compare with that.
int64_t HVPSettings::activeDisplayID() {
  ZSmartPtr<ZNumber> number;
  numberForKey(number, "hvp.activeDisplayID");
  return number ? number->unsignedIntValue() : kCombinedDesktop;
}

// Only the low 32 bits are kept, so passing -1 selects the combined desktop.
void HVPSettings::setActiveDisplayID(int64_t displayID) {
  putUnsigned(m_dictionary, static_cast<uint32_t>(displayID), hvKey("hvp.activeDisplayID"));
}

// Gives one title per list entry, in the same order, so an index into the titles is also an index
// into the list. The first two entries get titles of their own and numbering starts after them:
// entry 2 is "Display 1". Without a list the result is null, with an empty list an empty array.
void HVPSettings::displayTitles(ZSmartPtr<ZArray>& out) {
  out = nullptr;
  ZSmartPtr<ZArray> list;
  displayList(list);
  if (!list) return;
  ZSmartPtr<ZMutableArray> titles;
  ZMutableArray::create(titles);
  for (uint64_t i = 0; i < list->count(); ++i) {
    ZObject* entry = list->objectAtIndexUnretained(i);
    ZSmartPtr<ZString> title;
    if (i == 0)
      displayTitle(title, "Combined %dx%d", entry, 0, false);
    else if (i == 1)
      displayTitle(title, "Splitted %dx%d", entry, 0, false);
    else
      displayTitle(title, "Display %d: %dx%d", entry, static_cast<int32_t>(i - 1), true);
    titles->addObject(title);
  }
  out = titles.get();
}

void HVPSettings::protocolName(ZSmartPtr<ZString>& out) { out = hvKey("TEVO"); }

// An index outside 0 to 9 has no key and gives null; the setter below ignores such an index
// without a word.
void HVPSettings::displayModeID(ZSmartPtr<ZNumber>& out, int32_t index) {
  out = nullptr;
  ZSmartPtr<ZString> key;
  displayModeKey(key, index);
  if (key) m_dictionary->numberForKey(out, key);
}

void HVPSettings::setDisplayModeID(int32_t index, uint32_t modeID) {
  ZSmartPtr<ZString> key;
  displayModeKey(key, index);
  if (key) putUnsigned(m_dictionary, modeID, key);
}

void HVPSettings::setHostOS(ZString* hostOS) { putValue(hostOS, "hostOS"); }

int32_t HVPSettings::authType() { return intForKey("hvp.authType"); }

// Index 3 gives "hvp.display3ModeID". Outside the range the key stays null, which both callers
// with an index test for.
void HVPSettings::displayModeKey(ZSmartPtr<ZString>& out, int32_t index) {
  out = nullptr;
  if (index < 0 || index >= kDisplayModeKeys) return;
  ZString::stringWithCFormat(out, "hvp.display%dModeID", index);
}

// Builds each of the possible keys and compares it whole instead of parsing the number, so
// "hvp.display10ModeID" and "hvp.display03ModeID" both give -1, as does a null key.
int32_t HVPSettings::displayIndexForModeKey(const ZString* key) {
  for (int32_t i = 0; key && i < kDisplayModeKeys; ++i) {
    ZSmartPtr<ZString> candidate;
    displayModeKey(candidate, i);
    if (candidate->isEqual(key)) return i;
  }
  return -1;
}

bool HVPSettings::isStorableAuthType(int32_t type) {
  return type == kAskIfNeeded || type == 0 || type == kAccessCode || type == kCredentials;
}

// True as soon as one number other than 4 and 9 is found: {4, 5} passes, {4, 9} does not. Entries
// that are not numbers are skipped, and a null or empty list gives false.
bool HVPSettings::hasUsableAuthType(const ZArray* types) {
  for (uint64_t i = 0; types && i < types->count(); ++i) {
    auto* number = zCast<ZNumber>(types->objectAtIndexUnretained(i));
    if (!number) continue;
    const int32_t type = number->intValue();
    if (type != 4 && type != 9) return true;
  }
  return false;
}
