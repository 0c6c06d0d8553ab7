/*
 * Keeps the settings of a VNC connection as values under text keys, with typed accessors laid over
 * them and RFBServerSettings answering for keys not handled here. Writes through setObjectForKey()
 * are normalised and followed by the default-filling steps, while many setters go straight to
 * putValue(). Credentials take a separate path: the security type selects which keys are exchanged
 * with the keychain dictionary, and the credential accessors load the secrets before touching the
 * record. Encodings are stored as numbers and shown as names. The rest describes fields for an
 * editor, imports settings from a property dictionary or a URL property list, and remembers
 * accepted certificates per host and port.
 */
#include "settings/RFBSettings.h"

#include <cstring>
#include <string>


#include "foundation/ZArray.h"
#include "foundation/ZClassFactory.h"
#include "foundation/ZData.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZLocalizedString.h"
#include "foundation/ZNumber.h"
#include "foundation/ZPropertyList.h"
#include "foundation/ZString.h"
#include "foundation/ZURL.h"
#include "settings/HVFieldDescription.h"
#include "settings/HVSettingsKeys.h"

Z_CLASS_NAME_DEF(RFBSettings);
Z_CLASS_NAME_DEF(MRFBClientSettings);

namespace {

const ZClassRegistration gRegistration(RFBSettings::kClassName, RFBServerSettings::kClassName,
                                       &RFBSettings::createInstance);

constexpr int32_t kDefaultPort = 5900;
constexpr int64_t kDefaultArdPort = 3283;
// Marks that no display is chosen. activeDisplayID() returns 64 bits, so callers see 4294967295
// there, not -1.
constexpr uint32_t kNoDisplay = 0xFFFFFFFF;

// Security types of the RFB protocol that carry credentials.
constexpr int32_t kVncAuth = 2;
constexpr int32_t kAppleLogin = 30;
// The two request types have no row in kCredentialKeys, and needStoreAuth() answers false for them
// whatever the stored flag says.
constexpr int32_t kAppleObserveRequest = 31;
constexpr int32_t kAppleControlRequest = 32;
constexpr int32_t kMSLogon = 113;
constexpr int32_t kPlainLogin = 259;

// Read in both directions, by encodingName() and encodingNumber(), so numbers and names must both
// stay unique.
const std::pair<int32_t, const char*> kEncodings[] = {
    {2, "RRE"},  {4, "CoRRE"}, {5, "Hextile"}, {6, "Zlib"},
    {7, "Tight"}, {8, "ZlibHex"}, {9, "Ultra"}, {16, "ZRLE"}};
// The order here becomes the order of the default list, starting with Zlib, ZRLE and ZlibHex.
// Ultra (9) can be named through kEncodings but is not part of the defaults.
const int32_t kDefaultEncodings[] = {6, 16, 8, 7, 5, 4, 2};

// The keys of one security type's user name and password, in the record
// and in the keychain dictionary.
struct CredentialKeys {
  int32_t type;
  const char* username;
  const char* password;
  const char* storedUsername;
  const char* storedPassword;
};
// The row order matters: applyProperties() matches these rows by index with its own table of
// property names. VNC password authentication has no row because it has no user name, so callers
// handle it before looking here.
const CredentialKeys kCredentialKeys[] = {
    {kAppleLogin, "apple.username", "apple.password", "appleUsername", "applePassword"},
    {kMSLogon, "ultra.username", "ultra.password", "ultraUsername", "ultraPassword"},
    {kPlainLogin, "plain.username", "plain.password", "plainUsername", "plainPassword"},
};

// Gives null for a type without a user name and password pair, such as -1, 2 or 31. Callers take
// that as nothing to read or write.
const CredentialKeys* credentialKeysForType(int32_t type) {
  for (const CredentialKeys& keys : kCredentialKeys)
    if (keys.type == type) return &keys;
  return nullptr;
}

// Serves two purposes: defaultValueForKey() takes values from it and valueClassForKey() takes the
// value's class. Text rows carry their value in the last column, the others in the third.
const HVKeyDefault kDefaults[] = {
    {"securityType", HVKeyDefault::kInt, -1, nullptr},
    {"needStoreAuth", HVKeyDefault::kBool, 1, nullptr},
    {"serverType", HVKeyDefault::kText, 0, "serverType.auto"},
    {"vnc.keyboardMode", HVKeyDefault::kText, 0, "vnc.keyboardModeUnicode"},
    {"vnc.keyboardType", HVKeyDefault::kText, 0, "vnc.keyboardTypeANSI"},
    {"apple.keyboardModeSendClipboard", HVKeyDefault::kBool, 0, nullptr},
    {"apple.autoUpdateFramebuffer", HVKeyDefault::kBool, 1, nullptr},
    {"wantsCursorBitmap", HVKeyDefault::kBool, 1, nullptr},
    {"wantsCursorPosition", HVKeyDefault::kBool, 1, nullptr},
    {"generic.preferredBpp", HVKeyDefault::kInt, 16, nullptr},
    {"apple.qualityLevel", HVKeyDefault::kText, 0, "apple.qualityLevelHigh"},
    {"apple.serverScalingEnabled", HVKeyDefault::kBool, 1, nullptr},
    {"apple.encryptionMode", HVKeyDefault::kText, 0, "apple.encryptionMode.passwordsAndKeys"},
    {"apple.activeDisplayID", HVKeyDefault::kUnsigned, kNoDisplay, nullptr},
    {"apple.displayType", HVKeyDefault::kText, 0, "apple.hardwareDisplay"},
    {"clipboard.isAutoSyncEnabled", HVKeyDefault::kBool, 1, nullptr},
};

// Builds the list in its stored form, pairs of number and enabled flag: [[6, true], [16, true],
// [8, true], ...]. It must use numbers because objectForKey() turns the stored form into names on
// the way out.
void defaultEncodings(ZSmartPtr<ZObject>& out) {
  ZSmartPtr<ZMutableArray> list;
  ZMutableArray::create(list);
  // One flag object is shared by the pairs, since every default encoding starts enabled.
  ZSmartPtr<ZNumber> on;
  ZNumber::numberWithBool(on, true);
  for (int32_t encoding : kDefaultEncodings) {
    ZSmartPtr<ZNumber> number;
    ZNumber::numberWithInt(number, encoding);
    ZSmartPtr<ZMutableArray> pair;
    ZMutableArray::create(pair);
    pair->addObject(number);
    pair->addObject(on);
    list->addObject(pair);
  }
  out = list.get();
}

// Converts each [first, enabled] pair of list; entries that are not pairs
// are dropped. toName picks the direction.
void convertEncodings(ZSmartPtr<ZArray>& out, const ZArray* list, bool toName) {
  ZSmartPtr<ZMutableArray> converted;
  ZMutableArray::create(converted);
  // A null list skips the loop, so the result is an empty array rather than null.
  for (uint64_t i = 0; list && i < list->count(); ++i) {
    auto* pair = zCast<ZArray>(list->objectAtIndexUnretained(i));
    if (!pair || pair->count() != 2) continue;
    ZObject* first = pair->objectAtIndexUnretained(0);
    ZSmartPtr<ZObject> result;
    if (toName) {
      ZSmartPtr<ZString> name;
      if (auto* number = zCast<ZNumber>(first)) RFBSettings::encodingName(name, number->longLongValue());
      // An encoding without a name keeps its number, so nothing is lost.
      result = name ? static_cast<ZObject*>(name.get()) : first;
    } else {
      ZSmartPtr<ZNumber> number;
      // A number passes through unchanged, which completes the round trip for encodings without a
      // name: [7, true] goes out as ["Tight", true] and comes back as 7, while [100, true] stays
      // [100, true] both ways. A text that is not in kEncodings becomes -1.
      if (auto* known = zCast<ZNumber>(first))
        number = known;
      else
        ZNumber::numberWithInt(number, RFBSettings::encodingNumber(zCast<ZString>(first)));
      result = number.get();
    }
    ZSmartPtr<ZMutableArray> entry;
    ZMutableArray::create(entry);
    entry->addObject(result);
    // The enabled flag is carried over as it is, so the conversion affects just the first element.
    entry->addObject(pair->objectAtIndexUnretained(1));
    converted->addObject(entry);
  }
  out = converted.get();
}

// Entry 0 of the display list stands for the combined area and gets its own wording. The real
// displays follow, so their index is already the number to show: index 2 at 1920 by 1080 gives
// "Display 2: 1920x1080".
void displayTitle(ZSmartPtr<ZString>& out, const ZObject* entry, uint64_t index) {
  int32_t width, height;
  hvDisplaySize(entry, &width, &height);
  ZSmartPtr<ZString> format;
  if (index == 0) {
    localizedString(format, "Combined: %dx%d", "Apple display selector");
    ZString::stringWithFormat(out, format, width, height);
  } else {
    localizedString(format, "Display %d: %dx%d", "Apple display selector");
    // The index is 64 bits wide while %d expects an int, hence the cast.
    ZString::stringWithFormat(out, format, static_cast<int32_t>(index), width, height);
  }
}

}  // namespace

// Lets a cast by class name find this object as its own class, its base class or the
// MRFBClientSettings interface.
void* RFBSettings::castTo(const char* name) const {
  return zCastWithInterfaces<RFBSettings, RFBServerSettings, MRFBClientSettings>(this, name);
}

// ---- Model ----

void RFBSettings::objectForKey(ZSmartPtr<ZObject>& out, const ZString* key) {
  // The encodings are the one key whose outside form differs from the stored one: names go out,
  // numbers stay in the record. Code that needs the numbers must not read them through this
  // method. If the base returns something other than an array, the result is an empty array.
  if (!hvIsText(key, "generic.preferredEncodings")) return RFBServerSettings::objectForKey(out, key);
  ZSmartPtr<ZObject> stored;
  RFBServerSettings::objectForKey(stored, key);
  ZSmartPtr<ZArray> named;
  convertEncodings(named, zCast<ZArray>(stored), true);
  out = named.get();
}

// The normalising way in for generic writes. The three keys handled here share the default-filling
// steps at the end; other keys return early through the base class. Setters that call putValue()
// directly skip this work.
ZResult RFBSettings::setObjectForKey(ZObject* value, const ZString* key) {
  if (hvIsText(key, "generic.preferredEncodings")) {
    ZSmartPtr<ZArray> numbered;
    // A value that is not an array leaves numbered null, so null is what putValue() receives.
    if (auto* list = zCast<ZArray>(value)) convertEncodings(numbered, list, false);
    putValue(numbered, "generic.preferredEncodings");
  } else if (hvIsText(key, "generic.preferredBpp")) {
    auto* number = zCast<ZNumber>(value);
    const int32_t bits = number ? number->intValue() : 0;
    ZSmartPtr<ZNumber> kept;
    // Depths other than 8, 16 and 32 are not kept: 24, or a value that is not a number, leaves
    // kept null and so drops the earlier depth as well.
    if (bits == 8 || bits == 16 || bits == 32) ZNumber::numberWithInt(kept, bits);
    putValue(kept, "generic.preferredBpp");
  } else if (hvIsText(key, "serverType")) {
    auto* type = zCast<ZString>(value);
    putValue(type, "serverType");
    // Choosing a server type that implies an operating system also sets the host OS. The other
    // types, such as "serverType.auto", "ultra" or "realvnc", leave the current host OS alone.
    if (hvIsText(type, "x11vnc"))
      setHostOS(hvKey("linux"));
    else if (hvIsText(type, "apple") || hvIsText(type, "serverType.vine"))
      setHostOS(hvKey("macosx"));
  } else {
    return RFBServerSettings::setObjectForKey(value, key);
  }
  fillCommonDefaults();
  // Must come after the new value is written, because it looks at the server type and the depth
  // together. Switching to "apple" with a depth of 8 raises the depth to 16 here.
  applyDefaults();
  return kZResultOK;
}

// Tries the table of plain fields first, then the two prompts with their own localized text, then
// the fields with a fixed choice. Keys that match none of these go to the base class.
void RFBSettings::fieldDescriptionForKey(ZSmartPtr<ZDictionary>& out, const ZString* key) {
  struct Simple {
    const char* key;
    const char* type;
    const char* prompt;
  };
  // Fields without a prompt text carry null in the last column.
  static const Simple kSimple[] = {
      {"port", "int", "promptPort"},
      {"ard.port", "int", "promptARDPort"},
      {"vncPassword", "password", "promptPassword"},
      {"apple.username", "string", "promptAppleUsername"},
      {"apple.password", "password", "promptApplePassword"},
      {"ultra.username", "string", "promptUltraUsername"},
      {"ultra.password", "password", "promptUltraPassword"},
      {"generic.preferredEncodings", "multiselect", nullptr},
      {"apple.autoUpdateFramebuffer", "bool", nullptr},
      {"apple.keyboardModeSendClipboard", "bool", nullptr},
      {"apple.serverScalingEnabled", "bool", nullptr},
  };
  for (const Simple& entry : kSimple)
    if (hvIsText(key, entry.key)) return hvFieldDescription(out, entry.type, entry.prompt);

  ZSmartPtr<ZString> prompt;
  if (hvIsText(key, "plain.username")) {
    localizedString(prompt, "username", "HV settings plain username placeholder");
    return hvFieldDescriptionWithPrompt(out, "string", prompt);
  }
  if (hvIsText(key, "plain.password")) {
    localizedString(prompt, "password", "HV settings plain password placeholder");
    return hvFieldDescriptionWithPrompt(out, "password", prompt);
  }

  // When titles is filled it runs parallel to values, so an entry added to one needs its partner
  // at the same position in the other. Branches without their own wording, such as "serverType",
  // leave titles null.
  ZSmartPtr<ZMutableArray> values, titles;
  if (hvIsText(key, "serverType")) {
    hvTextArray(values, {"serverType.auto", "apple", "ultra", "x11vnc", "realvnc",
                         "serverType.vine", "other"});
  } else if (hvIsText(key, "apple.qualityLevel")) {
    hvTextArray(values, {"apple.qualityLevelBlackAndWhite", "apple.qualityLevelGrayscale",
                         "apple.qualityLevelMedium", "apple.qualityLevelHigh",
                         "apple.qualityLevelHighest"});
  } else if (hvIsText(key, "securityType")) {
    // Position ties each number to its title below: -1 is "Ask if needed", 113 the UltraVNC logon,
    // 30 the macOS login and 259 the Unix login.
    hvNumberArray(values, {-1, 1, 2, 113, 30, 259});
    hvLocalizedArray(titles, {{"Ask if needed", "HV settings security ask on connect"},
                              {"No security", "HV settings security none"},
                              {"VNC password", "HV settings security vnc password"},
                              {"MS logon (UltraVNC only)", "HV settings security ultra"},
                              {"macOS login (Apple only)", "HV settings security apple DH"},
                              {"Unix Login (VeNCrypt)", "HV vencrypt auth"}});
  } else if (hvIsText(key, "generic.preferredBpp")) {
    // The 8-bit choice is left out for Apple servers, in line with applyDefaults(), which would
    // raise an 8 to 16 anyway.
    if (isAppleServer()) {
      hvNumberArray(values, {16, 32});
      hvLocalizedArray(titles, {{"16 bits", "HV settings bpp 16"}, {"32 bits", "HV settings bpp 32"}});
    } else {
      hvNumberArray(values, {8, 16, 32});
      hvLocalizedArray(titles, {{"8 bits", "HV settings bpp 8"},
                                {"16 bits", "HV settings bpp 16"},
                                {"32 bits", "HV settings bpp 32"}});
    }
  } else if (hvIsText(key, "apple.displayType")) {
    hvTextArray(values, {"apple.hardwareDisplay", "apple.virtualDisplay"});
  } else if (hvIsText(key, "apple.activeDisplayID")) {
    ZMutableArray::create(values);
    ZMutableArray::create(titles);
    ZSmartPtr<ZArray> list;
    displayList(list);
    ZSmartPtr<ZString> combined, display;
    localizedString(combined, "Combined", "Combined display");
    localizedString(display, "Display", "Display");
    // A missing list gives a choice without entries. Entry 0 becomes "Combined (WxH)" and later
    // ones are numbered by index, as in "Display 1 (1920x1080)".
    for (uint64_t i = 0; list && i < list->count(); ++i) {
      ZObject* entry = list->objectAtIndexUnretained(i);
      ZSmartPtr<ZNumber> id;
      if (auto* d = zCast<ZDictionary>(entry)) d->numberForKey(id, hvKey("displayId"));
      // An entry that is no dictionary or has no displayId still needs a value, to keep values and
      // titles the same length, so it gets 0.
      if (!id) ZNumber::numberWithInt(id, 0);
      int32_t width, height;
      hvDisplaySize(entry, &width, &height);
      ZSmartPtr<ZMutableString> title;
      ZMutableString::stringWithString(title, i == 0 ? combined : display);
      if (i > 0) title->appendCFormat(" %d", static_cast<int32_t>(i));
      title->appendCFormat(" (%dx%d)", width, height);
      values->addObject(id);
      titles->addObject(title);
    }
  } else if (hvIsText(key, "apple.encryptionMode")) {
    hvTextArray(values, {"apple.encryptionMode.passwordsAndKeys", "apple.encryptionMode.allData"});
    hvLocalizedArray(titles,
                     {{"Passwords & key presses", "Apple encrypt mode passwords and key presses"},
                      {"All data (slower)", "Apple encrypt mode all data"}});
  } else if (hvIsText(key, "vnc.keyboardMode")) {
    hvTextArray(values, {"vnc.keyboardModeUnicode", "vnc.keyboardModeKeysyms"});
  } else if (hvIsText(key, "vnc.keyboardType")) {
    hvTextArray(values, {"vnc.keyboardTypeANSI", "vnc.keyboardTypeISO"});
    hvLocalizedArray(titles, {{"US (ANSI)", "HV settings keyb type ANSI"},
                              {"European (ISO)", "HV settings keyb type ISO"}});
  } else {
    return RFBServerSettings::fieldDescriptionForKey(out, key);
  }
  hvSelectDescription(out, values, titles);
}

void RFBSettings::validate(ZSmartPtr<ZMutableArray>& out) {
  RFBServerSettings::validate(out);
  // port() supplies 5900 when none is stored, so a missing port is checked as 5900 and just an
  // explicit bad number is reported. setPort() does no range check of its own.
  if (!hvIsValidPort(port()))
    HVSettingsModelBuilder::addValidationError(out, this, hvKey("port"), hvKey("errorServerPort"));
}

// ---- Attachment operations ----

bool RFBSettings::acceptsConnectionType(const ZString* type) {
  return hvIsText(type, "connectionTypeVNC");
}

// The credential keys appear neither here nor in addSecondaryKeys(); secretKeys() names them. A
// new key that holds a secret belongs there.
void RFBSettings::addPrimaryKeys(ZMutableArray* keys) {
  hvAppendKeys(keys, {"port", "ard.port", "securityType", "serverType", "hostOS",
                      "vnc.keyboardMode", "apple.keyboardModeSendClipboard",
                      "apple.autoUpdateFramebuffer", "droid.keyboardType", "serverKeyboardLayout",
                      "wantsCursorBitmap", "wantsCursorPosition"});
}

void RFBSettings::addSecondaryKeys(ZMutableArray* keys) {
  hvAppendKeys(keys, {"generic.preferredEncodings", "generic.preferredBpp", "apple.qualityLevel",
                      "apple.serverScalingEnabled", "apple.encryptionMode", "vnc.keyboardType",
                      "apple.activeDisplayID", "vnc.certStore"});
}

// The encoding list is an array and cannot be written as a row of kDefaults, so it is built
// separately. It is returned with numbers, unlike what objectForKey() gives.
void RFBSettings::defaultValueForKey(ZSmartPtr<ZObject>& out, const ZString* key) {
  if (hvIsText(key, "generic.preferredEncodings")) return defaultEncodings(out);
  if (!hvDefaultFromTable(out, kDefaults, key)) RFBServerSettings::defaultValueForKey(out, key);
}

// Copies the entries of the current security type from the keychain dictionary into the record, so
// the type must be set beforehand. Type 259, for example, reads plainUsername and plainPassword
// into plain.username and plain.password. It uses putValue() because putSecret() would ask for the
// secrets to be loaded again and mark them as changed, although they have just come from storage.
void RFBSettings::takeKeychainSecrets(const ZDictionary* keychainDictionary) {
  const int32_t type = securityType();
  ZSmartPtr<ZString> user, password;
  if (type == kVncAuth) {
    keychainDictionary->stringForKey(password, hvKey("vncPassword"));
    if (password) putValue(password, "vncPassword");
    return;
  }
  const CredentialKeys* keys = credentialKeysForType(type);
  if (!keys) return;
  keychainDictionary->stringForKey(user, hvKey(keys->storedUsername));
  // Without a stored user name the pair is ignored and the record keeps what it has. With a user
  // name but no password, the password is written as null.
  if (!user) return;
  keychainDictionary->stringForKey(password, hvKey(keys->storedPassword));
  putValue(user, keys->username);
  putValue(password, keys->password);
}

// The counterpart of takeKeychainSecrets(): it writes the entries of the current security type and
// leaves those of other types out. Nothing is written when the user chose not to store
// credentials.
void RFBSettings::putKeychainSecrets(ZMutableDictionary* keychainDictionary) {
  if (!needStoreAuth()) return;
  const int32_t type = securityType();
  ZSmartPtr<ZString> user, password;
  if (type == kVncAuth) {
    secretString(password, "vncPassword");
    if (password) keychainDictionary->setObjectForKey(password, hvKey("vncPassword"));
    return;
  }
  const CredentialKeys* keys = credentialKeysForType(type);
  if (!keys) return;
  secretString(user, keys->username);
  secretString(password, keys->password);
  // A half-filled pair is not stored; both user name and password must be present, though either
  // may be an empty text.
  if (!user || !password) return;
  keychainDictionary->setObjectForKey(user, hvKey(keys->storedUsername));
  keychainDictionary->setObjectForKey(password, hvKey(keys->storedPassword));
}

// With the two Apple request types there is no credential to keep, so the answer is false even
// when the flag is on. The flag itself stays as it was and counts again once another type is
// chosen.
bool RFBSettings::needStoreAuth() {
  const int32_t type = securityType();
  return boolForKey("needStoreAuth") && type != kAppleObserveRequest &&
         type != kAppleControlRequest;
}

void RFBSettings::setNeedStoreAuth(bool flag) {
  // The flag decides whether putKeychainSecrets() writes anything, so changing it counts as a
  // change to the secrets.
  markSecretsChanged();
  ignoreResult(setBoolForKey(flag, "needStoreAuth"),
               "a model or dictionary only refuses a null key");
}

// User names are treated as secrets too and listed beside the passwords, after the keys of the
// base class.
void RFBSettings::secretKeys(ZSmartPtr<ZMutableArray>& out) {
  RFBServerSettings::secretKeys(out);
  hvAppendKeys(out, {"vncPassword", "apple.username", "apple.password", "ultra.username",
                     "ultra.password", "plain.username", "plain.password"});
}

// Clears the passwords of every type, not just the current one, together with the security type.
// The user names stay in the record.
void RFBSettings::clearSecrets() {
  for (const char* key :
       {"securityType", "vncPassword", "apple.password", "ultra.password", "plain.password"})
    putValue(nullptr, key);
  markSecretsChanged();
}

void RFBSettings::forgetUnstoredSecrets() {
  RFBServerSettings::forgetUnstoredSecrets();
  // This also applies to security types 31 and 32, for which needStoreAuth() is false regardless
  // of the flag, so their security type is cleared here too.
  if (!needStoreAuth()) clearSecrets();
}

// Takes over a port and at most one set of credentials. A VNC password comes first; failing that,
// the first user name found in the order Apple, Ultra, Unix decides the security type. Null
// properties change nothing.
void RFBSettings::applyProperties(const ZDictionary* properties) {
  if (!properties) return;
  ZSmartPtr<ZObject> portValue;
  properties->objectForKey(portValue, hvKey("urlPort"));
  // The port from a URL wins over a plain "port" property.
  if (!portValue) properties->objectForKey(portValue, hvKey("port"));
  int64_t port = 0;
  // Without a usable integer the port already in the record stays.
  if (hvIntegerFromValue(portValue, &port))
    ignoreResult(setInt64ForKey(port, hvKey("port")),
                 "a model or dictionary only refuses a null key");

  ZSmartPtr<ZString> user, password;
  properties->stringForKey(password, hvKey("vncPassword"));
  if (password) {
    // takeKeychainSecrets() picks its entries by the security type, so loading has to happen
    // before the type is changed. Loading afterwards could also overwrite the password set below.
    loadSecretsIfNeeded();
    setSecurityType(kVncAuth);
    setVncPassword(password);
  } else {
    // Must stay in step with kCredentialKeys, row by row. The property names differ from the
    // record keys: unixUsername ends up in plain.username with type 259.
    static const std::pair<const char*, const char*> kParameters[] = {
        {"appleUsername", "applePassword"},
        {"ultraUsername", "ultraPassword"},
        {"unixUsername", "unixPassword"}};
    // The loop ends once a user name is found. With ultraUsername given, i = 0 finds nothing, i =
    // 1 sets type 113 and fills ultra.username and ultra.password, and the Unix pair is not looked
    // at. A password without its user name is ignored.
    for (size_t i = 0; i < 3 && !user; ++i) {
      properties->stringForKey(user, hvKey(kParameters[i].first));
      if (!user) continue;
      properties->stringForKey(password, hvKey(kParameters[i].second));
      loadSecretsIfNeeded();
      setSecurityType(kCredentialKeys[i].type);
      putSecret(user, kCredentialKeys[i].username);
      putSecret(password, kCredentialKeys[i].password);
    }
  }
  RFBServerSettings::applyProperties(properties);
}

// These are the names of incoming properties as applyProperties() reads them, not the keys of the
// record.
void RFBSettings::addPropertyKeys(ZMutableArray* keys) {
  RFBServerSettings::addPropertyKeys(keys);
  hvAppendKeys(keys, {"port", "vncPassword", "appleUsername", "applePassword", "ultraUsername",
                      "ultraPassword", "unixUsername", "unixPassword"});
}

// Searches kClasses, then the kinds in kDefaults, then the base class. A new key with a row in
// kDefaults therefore needs no entry in this table.
const char* RFBSettings::valueClassForKey(const ZString* key) {
  static const std::pair<const char*, const char*> kClasses[] = {
      {"port", ZNumber::kClassName},
      {"ard.port", ZNumber::kClassName},
      {"securityType", ZNumber::kClassName},
      {"vncPassword", ZString::kClassName},
      {"apple.username", ZString::kClassName},
      {"apple.password", ZString::kClassName},
      {"ultra.username", ZString::kClassName},
      {"ultra.password", ZString::kClassName},
      {"plain.username", ZString::kClassName},
      {"plain.password", ZString::kClassName},
      {"generic.preferredEncodings", ZArray::kClassName},
      {"generic.preferredBpp", ZNumber::kClassName},
      {"apple.display.list", ZArray::kClassName},
      {"apple.displayTypeSupported", ZNumber::kClassName},
      {"apple.appleServer10_4", ZNumber::kClassName},
      {"supportedSecurityTypes", ZArray::kClassName},
      {"vnc.certStore", ZDictionary::kClassName},
      {"supportedEncodings", ZArray::kClassName},
      {"fileTransfer.isFileTransferAvailable", ZNumber::kClassName},
      {"isDraggingAvailable", ZNumber::kClassName},
  };
  for (const auto& [name, className] : kClasses)
    if (hvIsText(key, name)) return className;
  if (const char* className = hvValueClassFromTable(kDefaults, key)) return className;
  return RFBServerSettings::valueClassForKey(key);
}

int32_t RFBSettings::port() {
  ZSmartPtr<ZNumber> number;
  numberForKey(number, "port");
  // A record without a port behaves as if it held 5900, and the certificate key relies on that as
  // well.
  return number ? hvPortValue(number) : kDefaultPort;
}

void RFBSettings::setPort(int32_t port) {
  ZSmartPtr<ZNumber> number;
  ZNumber::numberWithInt(number, port);
  putValue(number, "port");
}

void RFBSettings::keychainAccount(ZSmartPtr<ZString>& out) {
  // Cleared first so that types without a user name, such as the VNC password type, return null
  // instead of what the caller had in out.
  out = nullptr;
  loadSecretsIfNeeded();
  if (const CredentialKeys* keys = credentialKeysForType(securityType()))
    dictionaryString(out, keys->username);
}

bool RFBSettings::hasMultipleDisplays() {
  ZSmartPtr<ZArray> list;
  displayList(list);
  // Entry 0 is the combined area, so one real display makes two entries and two displays make
  // three. Hence the limit of 2.
  return list && list->count() > 2;
}

void RFBSettings::displayList(ZSmartPtr<ZArray>& out) {
  // Reads the dictionary directly instead of going through objectForKey(), and the result can be
  // null; callers here check for that.
  m_dictionary->arrayForKey(out, hvKey("apple.display.list"));
}

void RFBSettings::setDisplayList(ZArray* list) { putValue(list, "apple.display.list"); }

int64_t RFBSettings::activeDisplayID() {
  ZSmartPtr<ZNumber> number;
  numberForKey(number, "apple.activeDisplayID");
  // Read as unsigned, so an ID with the top bit set stays positive in the 64-bit result.
  return number ? number->unsignedIntValue() : kNoDisplay;
}

void RFBSettings::setActiveDisplayID(int64_t displayID) {
  ZSmartPtr<ZNumber> number;
  // The cast keeps the low 32 bits. Passing -1 therefore stores 4294967295, the same value as
  // kNoDisplay.
  ZNumber::numberWithUnsignedInt(number, static_cast<uint32_t>(displayID));
  putValue(number, "apple.activeDisplayID");
}

void RFBSettings::displayTitles(ZSmartPtr<ZArray>& out) {
  // Null means there is no display list, while an empty list gives an empty array.
  out = nullptr;
  ZSmartPtr<ZArray> list;
  displayList(list);
  if (!list) return;
  ZSmartPtr<ZMutableArray> titles;
  ZMutableArray::create(titles);
  for (uint64_t i = 0; i < list->count(); ++i) {
    ZSmartPtr<ZString> title;
    displayTitle(title, list->objectAtIndexUnretained(i), i);
    titles->addObject(title);
  }
  out = titles.get();
}

void RFBSettings::protocolName(ZSmartPtr<ZString>& out) {
  out = hvKey(isAppleServer() ? "Screen Sharing" : "VNC");
}

void RFBSettings::applyDefaults() {
  // Runs before the base class fills in its defaults. The condition no longer holds once the depth
  // is 16, so repeated calls leave it alone.
  if (isAppleServer() && preferredBppValue() == 8) setPreferredBpp(16);
  RFBServerSettings::applyDefaults();
}

// ---- Typed accessors ----

void RFBSettings::secretString(ZSmartPtr<ZString>& out, const char* key) {
  // Without this step a password still waiting in the keychain would look as if it were missing.
  loadSecretsIfNeeded();
  dictionaryString(out, key);
}

// The order is essential: pending secrets are loaded first, since a later load could replace the
// new value with the old one, and the change is marked once the value is in place.
void RFBSettings::putSecret(ZObject* value, const char* key) {
  loadSecretsIfNeeded();
  putValue(value, key);
  markSecretsChanged();
}

int32_t RFBSettings::securityType() { return intForKey("securityType"); }

void RFBSettings::setSecurityType(int32_t type) {
  ZSmartPtr<ZNumber> number;
  // A negative type, such as the -1 of "Ask if needed", is handed on as null instead of being
  // stored as a number.
  if (type >= 0) ZNumber::numberWithInt(number, type);
  putValue(number, "securityType");
}

void RFBSettings::vncPassword(ZSmartPtr<ZString>& out) { secretString(out, "vncPassword"); }
void RFBSettings::setVncPassword(ZString* password) { putSecret(password, "vncPassword"); }
bool RFBSettings::hasVncPassword() {
  ZSmartPtr<ZString> password;
  vncPassword(password);
  // An empty password counts as none.
  return password && password->length() > 0;
}
void RFBSettings::appleUsername(ZSmartPtr<ZString>& out) { secretString(out, "apple.username"); }
void RFBSettings::applePassword(ZSmartPtr<ZString>& out) { secretString(out, "apple.password"); }
// Replaces the pair but does not switch the security type; callers that want these credentials
// used must set that separately.
void RFBSettings::setAppleCredentials(ZString* username, ZString* password) {
  putSecret(username, "apple.username");
  putSecret(password, "apple.password");
}
void RFBSettings::setApplePassword(ZString* password) { putSecret(password, "apple.password"); }
void RFBSettings::ultraUsername(ZSmartPtr<ZString>& out) { secretString(out, "ultra.username"); }
void RFBSettings::ultraPassword(ZSmartPtr<ZString>& out) { secretString(out, "ultra.password"); }
void RFBSettings::setUltraCredentials(ZString* username, ZString* password) {
  putSecret(username, "ultra.username");
  putSecret(password, "ultra.password");
}
void RFBSettings::setUltraPassword(ZString* password) { putSecret(password, "ultra.password"); }
void RFBSettings::plainUsername(ZSmartPtr<ZString>& out) { secretString(out, "plain.username"); }
void RFBSettings::plainPassword(ZSmartPtr<ZString>& out) { secretString(out, "plain.password"); }
void RFBSettings::setPlainCredentials(ZString* username, ZString* password) {
  putSecret(username, "plain.username");
  putSecret(password, "plain.password");
}
void RFBSettings::setPlainPassword(ZString* password) { putSecret(password, "plain.password"); }

int64_t RFBSettings::ardPort() {
  ZSmartPtr<ZNumber> number;
  numberForKey(number, "ard.port");
  // Takes the number as it is stored, with 3283 standing in for a missing one.
  return number ? number->longLongValue() : kDefaultArdPort;
}
void RFBSettings::setArdPort(int64_t port) {
  ignoreResult(setInt64ForKey(port, hvKey("ard.port")),
               "a model or dictionary only refuses a null key");
}
void RFBSettings::serverType(ZSmartPtr<ZString>& out) { stringForKey(out, "serverType"); }
void RFBSettings::setServerType(ZString* type) {
  // Goes through setObjectForKey() and not putValue(), so that the host OS and the colour depth
  // follow the new server type.
  ignoreResult(setObjectForKey(type, "serverType"),
               "a model or dictionary only refuses a null key");
}

void RFBSettings::preferredEncodings(ZSmartPtr<ZArray>& out) {
  ZSmartPtr<ZObject> value;
  // Returns pairs with names, since objectForKey() converts the stored numbers.
  objectForKey(value, "generic.preferredEncodings");
  out = zCast<ZArray>(value.get());
}

// Expects pairs of name and flag; setObjectForKey() turns them into numbers and drops entries that
// are not pairs. Null goes straight to putValue() without that conversion.
void RFBSettings::setPreferredEncodings(ZArray* namedList) {
  if (!namedList) return putValue(nullptr, "generic.preferredEncodings");
  ZSmartPtr<ZObject> copy;
  namedList->copy(copy);
  ignoreResult(setObjectForKey(copy, "generic.preferredEncodings"),
               "a model or dictionary only refuses a null key");
}

void RFBSettings::preferredBpp(ZSmartPtr<ZNumber>& out) { numberForKey(out, "generic.preferredBpp"); }
int32_t RFBSettings::preferredBppValue() { return intForKey("generic.preferredBpp"); }
void RFBSettings::setPreferredBpp(int32_t bitsPerPixel) {
  ignoreResult(setIntForKey(bitsPerPixel, hvKey("generic.preferredBpp")),
               "a model or dictionary only refuses a null key");
}
void RFBSettings::appleQualityLevel(ZSmartPtr<ZString>& out) {
  stringForKey(out, "apple.qualityLevel");
}
void RFBSettings::setAppleQualityLevel(ZString* level) {
  ignoreResult(setObjectForKey(level, "apple.qualityLevel"),
               "a model or dictionary only refuses a null key");
}
void RFBSettings::vncKeyboardMode(ZSmartPtr<ZString>& out) { stringForKey(out, "vnc.keyboardMode"); }
void RFBSettings::setVncKeyboardMode(ZString* mode) { putValue(mode, "vnc.keyboardMode"); }
bool RFBSettings::isAppleServerScalingEnabled() { return boolForKey("apple.serverScalingEnabled"); }
void RFBSettings::setAppleServerScalingEnabled(bool flag) {
  putBool(flag, "apple.serverScalingEnabled");
}
bool RFBSettings::isAppleAutoUpdateFramebuffer() {
  return boolForKey("apple.autoUpdateFramebuffer");
}
void RFBSettings::setAppleAutoUpdateFramebuffer(bool flag) {
  putBool(flag, "apple.autoUpdateFramebuffer");
}
bool RFBSettings::appleKeyboardModeSendClipboard() {
  return boolForKey("apple.keyboardModeSendClipboard");
}
void RFBSettings::setAppleKeyboardModeSendClipboard(bool flag) {
  putBool(flag, "apple.keyboardModeSendClipboard");
}
void RFBSettings::appleDisplayType(ZSmartPtr<ZString>& out) {
  stringForKey(out, "apple.displayType");
}
void RFBSettings::setAppleDisplayType(ZString* type) {
  // Null is ignored here and the current type stays, whereas setters such as setVncKeyboardMode()
  // pass null on.
  if (type) putValue(type, "apple.displayType");
}
bool RFBSettings::isAppleDisplayTypeSupported() {
  return boolForKey("apple.displayTypeSupported");
}
void RFBSettings::setAppleDisplayTypeSupported(bool flag) {
  putBool(flag, "apple.displayTypeSupported");
}
void RFBSettings::appleEncryptionMode(ZSmartPtr<ZString>& out) {
  stringForKey(out, "apple.encryptionMode");
}
void RFBSettings::setAppleEncryptionMode(ZString* mode) { putValue(mode, "apple.encryptionMode"); }
bool RFBSettings::isAppleServer10_4() { return boolForKey("apple.appleServer10_4"); }
void RFBSettings::setAppleServer10_4(bool flag) { putBool(flag, "apple.appleServer10_4"); }
bool RFBSettings::wantsCursorBitmap() { return boolForKey("wantsCursorBitmap"); }
void RFBSettings::setWantsCursorBitmap(bool flag) { putBool(flag, "wantsCursorBitmap"); }
bool RFBSettings::wantsCursorPosition() { return boolForKey("wantsCursorPosition"); }
void RFBSettings::setWantsCursorPosition(bool flag) { putBool(flag, "wantsCursorPosition"); }
void RFBSettings::supportedSecurityTypes(ZSmartPtr<ZArray>& out) {
  m_dictionary->arrayForKey(out, hvKey("supportedSecurityTypes"));
}
void RFBSettings::setSupportedSecurityTypes(ZArray* types) {
  putValue(types, "supportedSecurityTypes");
}
namespace {

// Forms "host:port", so a certificate accepted for one port does not count for another on the same
// host. Host "studio" with port 5901 gives "studio:5901"; with no port stored it gives
// "studio:5900", and a missing host leaves the part before the colon empty.
void certificateStoreKey(ZSmartPtr<ZString>& out, RFBSettings* record) {
  ZSmartPtr<ZString> host;
  record->address(host);
  const std::string key = std::string(host ? host->UTF8String() : "") + ":" +
                          std::to_string(record->port());
  ZString::stringWithStdString(out, key);
}

}  // namespace

// Looks up the fingerprint for the current address and port. After either changes, the earlier
// entry no longer matches and the result is null unless the new pair has its own entry.
void RFBSettings::acceptedCertificate(ZSmartPtr<ZString>& out) {
  out = nullptr;
  ZSmartPtr<ZDictionary> store;
  m_dictionary->dictionaryForKey(store, hvKey("vnc.certStore"));
  if (!store) return;
  ZSmartPtr<ZString> key;
  certificateStoreKey(key, this);
  store->stringForKey(out, key);
}

// Stores the fingerprint for the current address and port; null removes just that entry. Entries
// for other hosts and ports stay in the store.
void RFBSettings::setAcceptedCertificate(ZString* fingerprint) {
  ZSmartPtr<ZDictionary> old;
  m_dictionary->dictionaryForKey(old, hvKey("vnc.certStore"));
  ZSmartPtr<ZMutableDictionary> store;
  if (old) {
    ZSmartPtr<ZObject> copy;
    // The changes are made on a mutable copy, which then replaces the stored dictionary as a whole
    // through putValue().
    old->mutableCopy(copy);
    store = copy.cast<ZMutableDictionary>();
  }
  // Covers both a record without a store and a copy that is not a mutable dictionary.
  if (!store) ZMutableDictionary::createEmpty(store);
  ZSmartPtr<ZString> key;
  certificateStoreKey(key, this);
  if (fingerprint)
    store->setObjectForKey(fingerprint, key);
  else
    store->removeObjectForKey(key);
  // Once the last entry is removed, null is written instead of an empty dictionary.
  putValue(store->count() > 0 ? store.get() : nullptr, "vnc.certStore");
}

void RFBSettings::supportedEncodings(ZSmartPtr<ZArray>& out) {
  m_dictionary->arrayForKey(out, hvKey("supportedEncodings"));
}
void RFBSettings::setSupportedEncodings(ZArray* encodings) {
  putValue(encodings, "supportedEncodings");
}
bool RFBSettings::isFileTransferAvailable() {
  return boolForKey("fileTransfer.isFileTransferAvailable");
}
void RFBSettings::setFileTransferAvailable(bool flag) {
  putBool(flag, "fileTransfer.isFileTransferAvailable");
}
bool RFBSettings::isDraggingAvailable() { return boolForKey("isDraggingAvailable"); }
void RFBSettings::setDraggingAvailable(bool flag) { putBool(flag, "isDraggingAvailable"); }
void RFBSettings::setHostOS(ZString* hostOS) { putValue(hostOS, "hostOS"); }

void RFBSettings::setServerType(const char* type) {
  if (!type) return;
  ZSmartPtr<ZString> text;
  // Accepts "auto" as a short form of the record's own "serverType.auto". Other texts are used
  // unchanged and so must already be in the record's form, such as "apple" or "serverType.vine".
  ZString::stringWithUTF8String(text, std::strcmp(type, "auto") == 0 ? "serverType.auto" : type);
  setServerType(text);
}

bool RFBSettings::isRealVNCServer() {
  ZSmartPtr<ZString> type;
  serverType(type);
  return hvIsText(type, "realvnc");
}

void RFBSettings::setHostOS(const char* hostOS) {
  // Null means no information, so the host OS already recorded is kept.
  if (!hostOS) return;
  ZSmartPtr<ZString> text;
  ZString::stringWithUTF8String(text, hostOS);
  setHostOS(text);
}

// Stores a flat list of numbers, not the pairs with flags used for the preferred encodings. A null
// pointer gives an empty list whatever the count says.
void RFBSettings::setSupportedEncodings(const int32_t* encodings, size_t count) {
  ZSmartPtr<ZMutableArray> list;
  ZMutableArray::create(list);
  for (size_t i = 0; encodings && i < count; ++i) {
    ZSmartPtr<ZNumber> number;
    ZNumber::numberWithInt(number, encodings[i]);
    list->addObject(number);
  }
  setSupportedEncodings(list);
}

// True just when the record is a VNC connection and its server type is exactly "apple".
// "serverType.auto" does not count, nor does "serverType.vine", although the latter sets the same
// host OS.
bool RFBSettings::isAppleServer() const {
  ZSmartPtr<ZString> type, server;
  connectionType(type);
  dictionaryString(server, "serverType");
  return hvIsText(type, "connectionTypeVNC") && hvIsText(server, "apple");
}

// An Apple server counts as newer unless it has been flagged as 10.4.
bool RFBSettings::isAppleServerNewerThan10_4() { return isAppleServer() && !isAppleServer10_4(); }

// Gives null for a number outside kEncodings; convertEncodings() relies on that to keep such a
// number as it is.
void RFBSettings::encodingName(ZSmartPtr<ZString>& out, int64_t encoding) {
  out = nullptr;
  for (const auto& [number, name] : kEncodings)
    if (number == encoding) out = hvKey(name);
}

int32_t RFBSettings::encodingNumber(const ZString* name) {
  for (const auto& [number, text] : kEncodings)
    if (hvIsText(name, text)) return number;
  // Marks a name that is not in kEncodings; no entry there uses -1.
  return -1;
}

// Builds a VNC record from an XML property list whose "URL" entry holds the server's URL. The host
// and port come from the URL and the name from the caller; other parts of the URL are not read.
// Every failure returns before out is written, so the caller's value survives.
ZResult RFBSettings::createFromURLPropertyList(ZString* name, const ZData* data,
                                               ZKeychain* keychain,
                                               ZSmartPtr<RFBServerSettings>& out) {
  if (!data) return kZResultFail;
  ZSmartPtr<ZObject> parsed;
  ZPropertyList::objectFromXMLData(parsed, data);
  auto* top = zCast<ZDictionary>(parsed);
  if (!top) return kZResultFail;
  ZSmartPtr<ZString> text;
  top->stringForKey(text, hvKey("URL"));
  ZSmartPtr<ZURL> url;
  if (text) ZURL::URLWithString(url, text);
  if (!url) return kZResultFail;
  ZSmartPtr<ZString> host;
  url->host(host);
  RFBServerSettings::createForConnectionType(out, hvKey("connectionTypeVNC"), name, host,
                                             keychain);
  ZSmartPtr<ZNumber> port;
  url->port(port);
  // A URL without a port leaves the new record's port untouched.
  if (port) out->setPort(port->intValue());
  return kZResultOK;
}
