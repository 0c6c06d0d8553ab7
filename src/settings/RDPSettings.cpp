/*
 * Holds the settings of one RDP connection as values under string keys, on top of what
 * RFBServerSettings does for the keys it handles. Lookups for a field description, default or
 * value class try the RDP tables and branches first and pass a key they don't know to the base
 * class. User names, domains and passwords are copied in from a keychain dictionary and back out
 * to it, and the store switches and the gateway switch decide which of them go back. Properties
 * taken from a URL are written over the record by applyProperties, which loads the secrets before
 * it replaces credentials. From the same keys the code also derives results for other users:
 * validation errors, a desktop size, an account name and a separate gateway record.
 */
#include "settings/RDPSettings.h"

#include "foundation/ZArray.h"
#include "foundation/ZClassFactory.h"
#include "foundation/ZLocalizedString.h"
#include "foundation/ZLogger.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"
#include "settings/HVFieldDescription.h"
#include "settings/HVSettingsKeys.h"
#include "settings/RDGServerSettings.h"

Z_CLASS_NAME_DEF(RDPSettings);

namespace {

const char kTag[] = "RDPSettings";

// Runs during static initialisation and ties the class name to its parent's name and to the
// function that creates an instance.
const ZClassRegistration gRegistration(RDPSettings::kClassName, RFBServerSettings::kClassName,
                                       &RDPSettings::createInstance);

// Used by port() when the record yields no number. The port has no row in kDefaults, so this
// fallback lives outside the table.
constexpr int32_t kDefaultPort = 3389;

// Each row has a key, a kind, a number used by the bool and int kinds, and a text used by the text
// kind. The table is read twice: defaultValueForKey takes the value from it and valueClassForKey
// takes the class, so a new row gives a key both at once. The kind must therefore match what the
// rest of the code stores under that key.
const HVKeyDefault kDefaults[] = {
    {"rdp.needStoreAuth", HVKeyDefault::kBool, 1, nullptr},
    {"rdp.enableNLA", HVKeyDefault::kBool, 1, nullptr},
    {"rdp.consoleSession", HVKeyDefault::kBool, 0, nullptr},
    {"rdp.keyboardMode", HVKeyDefault::kText, 0, "vnc.keyboardModeUnicode"},
    {"rdp.desktopSizeProfile", HVKeyDefault::kText, 0, "rdp.desktopSizeProfileAutofit"},
    {"rdp.desktopWidth", HVKeyDefault::kInt, 1024, nullptr},
    {"rdp.desktopHeight", HVKeyDefault::kInt, 768, nullptr},
    {"rdp.desktopScaleProfile", HVKeyDefault::kText, 0, "rdp.desktopScaleProfileAuto"},
    {"rdp.optimizeForRetina", HVKeyDefault::kBool, 0, nullptr},
    {"rdp.useMultimon", HVKeyDefault::kBool, 0, nullptr},
    {"rdp.colorDepth", HVKeyDefault::kInt, 32, nullptr},
    {"rdp.performanceProfile", HVKeyDefault::kText, 0, "rdp.performanceProfileAuto"},
    {"rdp.enableWallpaper", HVKeyDefault::kBool, 1, nullptr},
    {"rdp.enableFullWindowDrag", HVKeyDefault::kBool, 1, nullptr},
    {"rdp.enableMenuAnimations", HVKeyDefault::kBool, 1, nullptr},
    {"rdp.enableTheming", HVKeyDefault::kBool, 1, nullptr},
    {"rdp.enableCursorShadow", HVKeyDefault::kBool, 1, nullptr},
    {"rdp.enableCursorSettings", HVKeyDefault::kBool, 1, nullptr},
    {"rdp.enableFontSmoothing", HVKeyDefault::kBool, 1, nullptr},
    {"rdp.enableDesktopComposition", HVKeyDefault::kBool, 0, nullptr},
    {"rdp.compression", HVKeyDefault::kBool, 0, nullptr},
    {"rdp.enableNSCodec", HVKeyDefault::kBool, 0, nullptr},
    {"rdp.enableRemoteFX", HVKeyDefault::kBool, 0, nullptr},
    {"rdp.RemoteFXMode", HVKeyDefault::kText, 0, "rdp.RemoteFXMode.video"},
    {"rdp.enableEGFX", HVKeyDefault::kBool, 0, nullptr},
    {"rdp.enableUSBDR", HVKeyDefault::kBool, 0, nullptr},
    {"rdp.redirectSound", HVKeyDefault::kText, 0, "rdp.redirectSoundQualityDynamic"},
    {"rdp.redirectSoundRecording", HVKeyDefault::kBool, 0, nullptr},
    {"rdp.redirectPrinters", HVKeyDefault::kBool, 0, nullptr},
    {"rdp.redirectFilesMode", HVKeyDefault::kText, 0, "rdp.redirectDisksMode.none"},
    {"rdp.tsmfEnabled", HVKeyDefault::kBool, 0, nullptr},
    {"rdp.remoteAppMode", HVKeyDefault::kBool, 0, nullptr},
    {"rdp.tsgNeedStoreAuth", HVKeyDefault::kBool, 1, nullptr},
    {"clipboard.isAutoSyncEnabled", HVKeyDefault::kBool, 1, nullptr},
};

// Secrets in the record and their names in the keychain dictionary.
struct SecretName {
  const char* key;
  const char* stored;
};
// takeKeychainSecrets and putKeychainSecrets walk the same rows in opposite directions. Changing a
// stored name would leave entries already saved under the old name unread.
const SecretName kCredentials[] = {{"rdp.domain", "rdpDomain"},
                                   {"rdp.username", "rdpUsername"},
                                   {"rdp.password", "rdpPassword"}};
// Kept apart from the rows above because these depend on the gateway being enabled. The URL
// parameters for the same values start with "rdg", so the stored names here are not the ones
// applyProperties looks for.
const SecretName kGatewayCredentials[] = {{"rdp.tsgDomain", "rdpGatewayDomain"},
                                          {"rdp.tsgUsername", "rdpGatewayUsername"},
                                          {"rdp.tsgPassword", "rdpGatewayPassword"}};

// Fixed desktop sizes in the order desktopSize compares them.
const std::pair<int32_t, int32_t> kProfileSizes[] = {
    {2732, 2048}, {2208, 1242}, {2048, 1536}, {1920, 1080}, {1440, 900},
    {1334, 750},  {1280, 1024}, {1280, 800},  {1136, 640},  {1024, 768},
    {1024, 640},  {960, 640},   {800, 600}};

// Sizes that setDesktopSize maps to their own profile; the others are custom.
bool hasOwnProfile(int32_t width, int32_t height) {
  // Every pair here must also be in kProfileSizes. setDesktopSize builds a profile name from such
  // a pair, and desktopSize can only turn that name back into numbers by finding the pair in the
  // longer table. 1334 x 750 is in the longer table but not here, so setting that size gives the
  // custom profile with 1334 and 750 stored beside it.
  static const std::pair<int32_t, int32_t> kOwn[] = {
      {2048, 1536}, {1920, 1080}, {1440, 900}, {1280, 1024}, {1280, 800},
      {1136, 640},  {1024, 768},  {1024, 640}, {960, 640},   {800, 600}};
  for (const auto& size : kOwn)
    if (size.first == width && size.second == height) return true;
  return false;
}

// Bool descriptions; the rest are listed in fieldDescriptionForKey.
const char* const kBoolKeys[] = {
    "rdp.consoleSession",      "rdp.useMultimon",          "rdp.enableWallpaper",
    "rdp.enableFullWindowDrag", "rdp.enableMenuAnimations", "rdp.enableTheming",
    "rdp.enableCursorShadow",  "rdp.enableCursorSettings", "rdp.enableFontSmoothing",
    "rdp.enableDesktopComposition", "rdp.compression",     "rdp.enableNSCodec",
    "rdp.enableRemoteFX",      "rdp.enableEGFX",           "rdp.disableEGFXH264",
    "rdp.enableUSBDR",         "rdp.redirectSoundRecording", "rdp.redirectPrinters",
    "rdp.tsmfEnabled",         "rdp.remoteAppMode",        "rdp.disableExtRAIL",
    "rdp.disableRAILMultiwindow", "rdp.tsgEnabled",        "rdp.tsgBypassLocal",
    "rdp.tsgUseSameCredentials"};

// A null string counts as empty, so callers can pass the result of a lookup without testing it
// first.
bool isEmpty(const ZString* text) { return !text || text->length() == 0; }

}  // namespace

// Compares the addresses of the names, not their letters. Callers have to pass the class's own
// kClassName; an equal text stored elsewhere does not match and goes on to the base class.
void* RDPSettings::castTo(const char* name) const {
  if (name == kClassName) return const_cast<RDPSettings*>(this);
  return RFBServerSettings::castTo(name);
}

// Tries the key against the bool list, then the simple table, then the texts with their own
// prompts, then the fields with a fixed set of choices, and stops at the first match. A key that
// matches none, such as "rdp.enableNLA", is answered by the base class.
void RDPSettings::fieldDescriptionForKey(ZSmartPtr<ZDictionary>& out, const ZString* key) {
  for (const char* name : kBoolKeys)
    if (hvIsText(key, name)) return hvFieldDescription(out, "bool");
  // Fields that need no more than a type and, at most, a prompt name. A null prompt means the row
  // supplies none.
  struct Simple {
    const char* key;
    const char* type;
    const char* prompt;
  };
  static const Simple kSimple[] = {
      {"rdp.port", "int", "promptPortRDP"},
      {"rdp.username", "string", "promptRDPUsername"},
      {"rdp.password", "password", "promptRDPPassword"},
      {"rdp.domain", "string", "promptRDPDomain"},
      {"rdp.desktopWidth", "int", "promptRDPDesktopWidth"},
      {"rdp.desktopHeight", "int", "promptRDPDesktopHeight"},
      {"rdp.redirectDisksCustomFolder", "folderpath", nullptr},
      {"rdp.redirectDisksCustomFolderBookmark", "sandboxFolderBookmark", nullptr},
      {"rdp.remoteAppProgram", "string", nullptr},
      {"rdp.remoteAppWorkDir", "string", nullptr},
      {"rdp.tsgHost", "string", "promptAddress"},
      {"rdp.tsgPort", "int", "promptTSGPort"},
      {"rdp.tsgUsername", "string", "promptRDPUsername"},
      {"rdp.tsgPassword", "password", "promptRDPPassword"},
      {"rdp.tsgDomain", "string", "promptRDPDomain"},
  };
  for (const Simple& entry : kSimple)
    if (hvIsText(key, entry.key)) return hvFieldDescription(out, entry.type, entry.prompt);

  // These prompts are example paths put through localizedString and handed over as finished text,
  // so they use the WithPrompt helper instead of a prompt name from the table.
  ZSmartPtr<ZString> prompt;
  if (hvIsText(key, "rdp.alternateShell")) {
    localizedString(prompt, "For example, c:\\windows\\notepad.exe", "RDP alternate shell");
    return hvFieldDescriptionWithPrompt(out, "string", prompt);
  }
  if (hvIsText(key, "rdp.shellWorkingDirectory")) {
    localizedString(prompt, "For example, c:\\windows", "RDP work dir");
    return hvFieldDescriptionWithPrompt(out, "string", prompt);
  }
  if (hvIsText(key, "rdp.remoteAppCmdLine")) {
    // Built by hand because this description carries a length limit besides its type: a "string"
    // field with maxLength 16000.
    ZSmartPtr<ZMutableDictionary> description;
    ZMutableDictionary::createEmpty(description);
    description->setObjectForKey(hvKey("string"), hvKey("type"));
    description->setIntegerForKey(16000, hvKey("maxLength"));
    out = description.get();
    return;
  }

  // The two arrays run in parallel: the title at an index labels the value at the same index, so
  // entries must be added to both in the same order. The keyboard mode branch fills only the
  // values and leaves titles null.
  ZSmartPtr<ZMutableArray> values, titles;
  if (hvIsText(key, "rdp.keyboardMode")) {
    hvTextArray(values, {"vnc.keyboardModeUnicode", "vnc.keyboardModeKeysyms"});
  } else if (hvIsText(key, "rdp.desktopSizeProfile")) {
    hvTextArray(values, {"rdp.desktopSizeProfileAutofit", "rdp.desktopSizeProfileFullscreen"});
    hvLocalizedArray(titles, {{"Autofit", "RDP desktop size profile autofit"},
                              {"Full screen", "RDP desktop size profile fullscreen"}});
    // Appends the fixed sizes after the two entries already in the arrays. The value uses the same
    // format that desktopSize and setDesktopSize use, so 1920 by 1080 gives
    // "rdp.desktopSizeProfile1920x1080" with the title "1920 x 1080".
    for (const auto& [w, h] : kProfileSizes) {
      // Offers the sizes with their own profile plus 1334 x 750. The sizes 2732 x 2048 and 2208 x
      // 1242 are left out of the choices, though desktopSize still understands their names. Of 13
      // table rows 11 pass, which with autofit, full screen and custom makes 14 choices.
      if (!hasOwnProfile(w, h) && !(w == 1334 && h == 750)) continue;
      ZSmartPtr<ZString> value, title;
      ZString::stringWithCFormat(value, "rdp.desktopSizeProfile%dx%d", w, h);
      ZString::stringWithCFormat(title, "%d x %d", w, h);
      values->addObject(value);
      titles->addObject(title);
    }
    ZSmartPtr<ZString> custom;
    localizedString(custom, "Custom", "RDP desktop size custom");
    values->addObject(hvKey("rdp.desktopSizeProfileCustom"));
    titles->addObject(custom);
  } else if (hvIsText(key, "rdp.desktopScaleProfile")) {
    hvTextArray(values, {"rdp.desktopScaleProfileAuto", "rdp.desktopScaleProfile100",
                         "rdp.desktopScaleProfile125", "rdp.desktopScaleProfile150",
                         "rdp.desktopScaleProfile175", "rdp.desktopScaleProfile200"});
    // Only "Auto" needs translating. The percentages are appended as they are, in the order of the
    // values above, so that "125%" stands at the index of "rdp.desktopScaleProfile125".
    hvLocalizedArray(titles, {{"Auto", "Auto scale"}});
    hvAppendKeys(titles, {"100%", "125%", "150%", "175%", "200%"});
  } else if (hvIsText(key, "rdp.colorDepth")) {
    // The choices are numbers, not texts, because the colour depth is stored as an integer with a
    // default of 32.
    hvNumberArray(values, {16, 32});
    hvLocalizedArray(titles, {{"16 bits", "HV settings bpp 16"}, {"32 bits", "HV settings bpp 32"}});
  } else if (hvIsText(key, "rdp.performanceProfile")) {
    hvTextArray(values, {"rdp.performanceProfileAuto", "rdp.performanceProfile3G",
                         "rdp.performanceProfileBroadband", "rdp.performanceProfileLAN",
                         "rdp.performanceProfileCustom"});
    hvLocalizedArray(titles, {{"Auto", "RDP perf profile auto"},
                              {"3G", "RDP perf profile modem/3g"},
                              {"Broadband", "RDP perf profile broadband"},
                              {"LAN", "RDP perf profile LAN"},
                              {"Custom", "RDP perf profile custom"}});
  } else if (hvIsText(key, "rdp.RemoteFXMode")) {
    hvTextArray(values, {"rdp.RemoteFXMode.video", "rdp.RemoteFXMode.image"});
    hvLocalizedArray(titles, {{"Video", "RDP RemoteFX mode video"},
                              {"Image", "RDP RemoteFX mode image"}});
  } else if (hvIsText(key, "rdp.redirectSound")) {
    hvTextArray(values, {"rdp.redirectSoundNone", "rdp.redirectSoundPlayOnComputer",
                         "rdp.redirectSoundQualityDynamic", "rdp.redirectSoundQualityMedium",
                         "rdp.redirectSoundQualityHigh"});
    hvLocalizedArray(titles, {{"None", "RDP sound no redirection"},
                              {"Play on computer", "RDP sound play on computer"},
                              {"Dynamic quality", "RDP sound quality dynamic"},
                              {"Medium quality", "RDP sound quality"},
                              {"High quality", "RDP sound quality high"}});
  } else if (hvIsText(key, "rdp.redirectFilesMode")) {
    hvTextArray(values, {"rdp.redirectDisksMode.none", "rdp.redirectDisksMode.allDisks",
                         "rdp.redirectDisksMode.home", "rdp.redirectDisksMode.documents",
                         "rdp.redirectDisksMode.customFolder"});
    hvLocalizedArray(titles, {{"None", "RDP disk redirection none"},
                              {"All files", "RDP disk redirection all disks"},
                              {"Home folder", "RDP disk redirection home folder"},
                              {"Documents folder", "RDP disk redirection documents folder"},
                              {"Custom folder", "RDP disk redirection custom folder"}});
  } else {
    // Returns here because the base class fills the result itself; falling through would replace
    // it with a description made from two null arrays.
    return RFBServerSettings::fieldDescriptionForKey(out, key);
  }
  hvSelectDescription(out, values, titles);
}

// Adds the errors of the base class first, then those for the port, the redirected folder and the
// gateway. The checks do not stop at the first problem, so one call can report several fields.
void RDPSettings::validate(ZSmartPtr<ZMutableArray>& out) {
  RFBServerSettings::validate(out);
  // port() falls back to 3389 when no number is stored, so a record without a port is checked as
  // 3389 and gets no error here.
  if (!hvIsValidPort(port()))
    HVSettingsModelBuilder::addValidationError(out, this, hvKey("rdp.port"),
                                               hvKey("errorServerPort"));
  ZSmartPtr<ZString> text;
  stringForKey(text, "rdp.redirectFilesMode");
  // The folder matters only in the custom folder mode; in the other modes an empty folder is
  // accepted.
  if (hvIsText(text, "rdp.redirectDisksMode.customFolder")) {
    stringForKey(text, "rdp.redirectDisksCustomFolder");
    if (isEmpty(text))
      HVSettingsModelBuilder::addValidationError(out, this, hvKey("rdp.redirectDisksCustomFolder"),
                                                 hvKey("errorRedirectFolder"));
  }
  // Gateway fields are checked only while the gateway is on, so leftovers of a disabled gateway do
  // not make the record invalid. Checks that don't concern the gateway belong above this line.
  if (!boolForKey("rdp.tsgEnabled")) return;
  ZSmartPtr<ZString> message;
  stringForKey(text, "rdp.tsgHost");
  if (isEmpty(text)) {
    localizedString(message, "Enter RD gateway host.", "RD gateway host not entered");
    HVSettingsModelBuilder::addValidationError(out, this, hvKey("rdp.tsgHost"), message);
  }
  ZSmartPtr<ZNumber> gatewayPort;
  numberForKey(gatewayPort, "rdp.tsgPort");
  // A gateway port that reads as null passes. Only a number that is present and fails the port
  // check is reported.
  if (gatewayPort && !hvIsValidPort(gatewayPort->longLongValue())) {
    localizedString(message, "Invalid port specified", "RD gateway bad port");
    HVSettingsModelBuilder::addValidationError(out, this, hvKey("rdp.tsgPort"), message);
  }
}

bool RDPSettings::acceptsConnectionType(const ZString* type) {
  return hvIsText(type, "connectionTypeRDP");
}

// The list depends on the record's current state: the gateway details and the RemoteApp details
// are listed only while their switches are on. The switches themselves are always listed. A list
// built before a switch changes is out of date afterwards.
void RDPSettings::addPrimaryKeys(ZMutableArray* keys) {
  hvAppendKeys(keys, {"rdp.port", "rdp.tsgEnabled"});
  if (boolForKey("rdp.tsgEnabled"))
    hvAppendKeys(keys,
                 {"rdp.tsgHost", "rdp.tsgPort", "rdp.tsgBypassLocal", "rdp.tsgUseSameCredentials"});
  hvAppendKeys(keys, {"rdpTsg.UID", "rdp.remoteAppMode"});
  if (boolForKey("rdp.remoteAppMode"))
    hvAppendKeys(keys, {"rdp.remoteAppProgram", "rdp.remoteAppCmdLine", "rdp.remoteAppWorkDir"});
  hvAppendKeys(keys, {"rdp.tsmfEnabled", "rdp.alternateShell", "rdp.shellWorkingDirectory",
                      "droid.keyboardType"});
}

// Unlike the primary keys, this list doesn't depend on any value. The desktop width and height are
// in it even when the size profile is not the custom one.
void RDPSettings::addSecondaryKeys(ZMutableArray* keys) {
  hvAppendKeys(keys, {"rdp.tsgNeedStoreAuth", "rdp.desktopSizeProfile", "rdp.desktopScaleProfile",
                      "rdp.desktopWidth", "rdp.desktopHeight", "rdp.consoleSession",
                      "rdp.performanceProfile", "rdp.colorDepth", "rdp.enableWallpaper",
                      "rdp.enableFullWindowDrag", "rdp.enableMenuAnimations", "rdp.enableTheming",
                      "rdp.enableCursorShadow", "rdp.enableCursorSettings",
                      "rdp.enableFontSmoothing", "rdp.enableDesktopComposition",
                      "rdp.keyboardMode", "serverKeyboardLayout", "rdp.enableNSCodec",
                      "rdp.enableRemoteFX", "rdp.RemoteFXMode", "rdp.enableEGFX",
                      "rdp.optimizeForRetina", "rdp.redirectSound", "rdp.redirectSoundRecording",
                      "rdp.redirectPrinters", "rdp.redirectFilesMode",
                      "rdp.redirectDisksCustomFolder", "rdp.redirectDisksCustomFolderBookmark",
                      "rdp.compression", "rdp.certStore"});
}

// The table is asked first, so a row in kDefaults takes the place of any default the base class
// has for the same key.
void RDPSettings::defaultValueForKey(ZSmartPtr<ZObject>& out, const ZString* key) {
  if (!hvDefaultFromTable(out, kDefaults, key)) RFBServerSettings::defaultValueForKey(out, key);
}

// Copies secrets from the keychain dictionary into the record, replacing values already there. An
// entry that is absent leaves the record's value alone. The dictionary is used without a test and
// must not be null.
void RDPSettings::takeKeychainSecrets(const ZDictionary* keychainDictionary) {
  ZSmartPtr<ZString> text;
  for (const SecretName& name : kCredentials) {
    keychainDictionary->stringForKey(text, hvKey(name.stored));
    if (text) putValue(text, name.key);
  }
  // Read from the record itself, so gateway credentials are taken only if the gateway is already
  // enabled when the secrets arrive.
  if (!boolForKey("rdp.tsgEnabled")) return;
  for (const SecretName& name : kGatewayCredentials) {
    keychainDictionary->stringForKey(text, hvKey(name.stored));
    if (text) putValue(text, name.key);
  }
}

// The two groups have separate switches: the gateway credentials can be written while the server's
// own are held back, and the other way round. Values are only added, so an entry already in the
// dictionary stays when its group is skipped or its value is null.
void RDPSettings::putKeychainSecrets(ZMutableDictionary* keychainDictionary) {
  ZSmartPtr<ZString> text;
  if (needStoreAuth()) {
    for (const SecretName& name : kCredentials) {
      stringForKey(text, name.key);
      if (text) keychainDictionary->setObjectForKey(text, hvKey(name.stored));
    }
  }
  // The gateway group needs both switches: the gateway must be in use and its credentials must be
  // marked for storing.
  if (!boolForKey("rdp.tsgEnabled") || !boolForKey("rdp.tsgNeedStoreAuth")) return;
  for (const SecretName& name : kGatewayCredentials) {
    stringForKey(text, name.key);
    if (text) keychainDictionary->setObjectForKey(text, hvKey(name.stored));
  }
}

// Reads the raw object so that a missing value, or one that isn't a number, can count as true.
// Only a number that reads as false keeps the credentials out of the keychain dictionary.
bool RDPSettings::needStoreAuth() {
  ZSmartPtr<ZObject> value;
  objectForKey(value, "rdp.needStoreAuth");
  auto* number = zCast<ZNumber>(value);
  return !number || number->boolValue();
}

void RDPSettings::setNeedStoreAuth(bool flag) {
  // The flag decides whether putKeychainSecrets writes the server credentials, so changing it
  // alters what has to be stored even though no credential changes.
  markSecretsChanged();
  ignoreResult(setBoolForKey(flag, "rdp.needStoreAuth"),
               "a model or dictionary only refuses a null key");
}

// Extends the base list. It names the six keys that kCredentials and kGatewayCredentials map, so a
// credential added to those tables needs an entry here too.
void RDPSettings::secretKeys(ZSmartPtr<ZMutableArray>& out) {
  RFBServerSettings::secretKeys(out);
  hvAppendKeys(out, {"rdp.domain", "rdp.username", "rdp.password", "rdp.tsgUsername",
                     "rdp.tsgPassword", "rdp.tsgDomain"});
}

// Removes the two passwords and the certificate store by writing null under their keys. User
// names, domains and the store switches stay in the record.
void RDPSettings::clearSecrets() {
  markSecretsChanged();
  for (const char* key : {"rdp.password", "rdp.tsgPassword", "rdp.certStore"})
    ignoreResult(setObjectForKey(nullptr, key), "a model or dictionary only refuses a null key");
}

// Each password follows its own switch, so with server storing off and gateway storing on only
// "rdp.password" is removed. User names and domains stay in the record in either case, although
// putKeychainSecrets holds them back together with the password.
void RDPSettings::forgetUnstoredSecrets() {
  RFBServerSettings::forgetUnstoredSecrets();
  if (!needStoreAuth())
    ignoreResult(setObjectForKey(nullptr, "rdp.password"),
                 "a model or dictionary only refuses a null key");
  if (!boolForKey("rdp.tsgNeedStoreAuth"))
    ignoreResult(setObjectForKey(nullptr, "rdp.tsgPassword"),
                 "a model or dictionary only refuses a null key");
}

// The result tells whether the parameter was present, not what it was set to. "0" writes false and
// returns true; an absent parameter writes nothing and returns false, which keeps the stored
// choice.
bool RDPSettings::takeURLFlag(RFBServerSettings* record, const ZDictionary* properties,
                              const char* parameter, const char* key) {
  ZSmartPtr<ZString> text;
  properties->stringForKey(text, hvKey(parameter));
  if (!text) return false;
  ignoreResult(record->setBoolForKey(text->intValue() != 0, key),
               "a model or dictionary only refuses a null key");
  return true;
}

// Writes the parameters it finds over the record and leaves most settings alone when theirs is
// absent. The RDP parameters are handled first and the base class gets the same dictionary last. A
// null dictionary changes nothing and doesn't reach the base class.
void RDPSettings::applyProperties(const ZDictionary* properties) {
  if (!properties) return;
  auto text = [properties](ZSmartPtr<ZString>& out, const char* name) {
    properties->stringForKey(out, hvKey(name));
  };
  ZSmartPtr<ZString> user, password, domain;
  text(user, "rdpUsername");
  // The password and domain count only together with a user name; without "rdpUsername" both are
  // ignored and the stored credentials stay.
  if (user) {
    // Has to come before the writes. takeKeychainSecrets replaces these same keys, so a load after
    // them would put the stored credentials back over the ones from the URL.
    loadSecretsIfNeeded();
    ignoreResult(setObjectForKey(user, "rdp.username"),
                 "a model or dictionary only refuses a null key");
    text(password, "rdpPassword");
    if (password)
      ignoreResult(setObjectForKey(password, "rdp.password"),
                   "a model or dictionary only refuses a null key");
    text(domain, "rdpDomain");
    if (domain)
      ignoreResult(setObjectForKey(domain, "rdp.domain"),
                   "a model or dictionary only refuses a null key");
  }

  text(user, "rdgUsername");
  // A gateway user name means separate gateway credentials, so the shared switch goes off with it.
  // Without one the switch is set to true, whatever the record held before, and gatewaySettings
  // then copies no gateway user, password or domain.
  if (user) {
    loadSecretsIfNeeded();
    ignoreResult(setBoolForKey(false, "rdp.tsgUseSameCredentials"),
                 "a model or dictionary only refuses a null key");
    ignoreResult(setObjectForKey(user, "rdp.tsgUsername"),
                 "a model or dictionary only refuses a null key");
    text(password, "rdgPassword");
    if (password)
      ignoreResult(setObjectForKey(password, "rdp.tsgPassword"),
                   "a model or dictionary only refuses a null key");
    text(domain, "rdgDomain");
    if (domain)
      ignoreResult(setObjectForKey(domain, "rdp.tsgDomain"),
                   "a model or dictionary only refuses a null key");
  } else {
    ignoreResult(setBoolForKey(true, "rdp.tsgUseSameCredentials"),
                 "a model or dictionary only refuses a null key");
  }

  ZSmartPtr<ZObject> portValue;
  properties->objectForKey(portValue, hvKey("urlPort"));
  // "port" is only a fallback: when both are given, "urlPort" wins.
  if (!portValue) properties->objectForKey(portValue, hvKey("port"));
  int64_t port = 0;
  if (hvIntegerFromValue(portValue, &port))
    ignoreResult(setInt64ForKey(port, hvKey("rdp.port")),
                 "a model or dictionary only refuses a null key");

  takeURLFlag(this, properties, "enableNLA", "rdp.enableNLA");

  ZSmartPtr<ZString> widthText, heightText;
  text(widthText, "rdpDesktopWidth");
  text(heightText, "rdpDesktopHeight");
  int64_t width = 0, height = 0;
  // Both numbers must be present and parse, otherwise neither the profile nor the size changes. A
  // width of 1600 without a height has no effect.
  if (widthText && heightText && widthText->getLongLong(&width, 10).succeeded() &&
      heightText->getLongLong(&height, 10).succeeded()) {
    // The custom profile is what makes desktopSize read the stored width and height. It is used
    // even for a size with its own profile, so 1920 and 1080 are kept as custom and still come
    // back as 1920 by 1080.
    ignoreResult(setObjectForKey(hvKey("rdp.desktopSizeProfileCustom"), "rdp.desktopSizeProfile"),
                 "a model or dictionary only refuses a null key");
    ignoreResult(setInt64ForKey(width, hvKey("rdp.desktopWidth")),
                 "a model or dictionary only refuses a null key");
    ignoreResult(setInt64ForKey(height, hvKey("rdp.desktopHeight")),
                 "a model or dictionary only refuses a null key");
  }

  ZSmartPtr<ZString> choice;
  text(choice, "bpp");
  // Accepts just the two depths offered as choices in fieldDescriptionForKey; any other text keeps
  // the stored depth.
  if (hvIsText(choice, "16") || hvIsText(choice, "32"))
    ignoreResult(setInt64ForKey(choice->intValue(), hvKey("rdp.colorDepth")),
                 "a model or dictionary only refuses a null key");

  static const std::pair<const char*, const char*> kExperienceFlags[] = {
      {"fontSmoothing", "rdp.enableFontSmoothing"},
      {"desktopComposition", "rdp.enableDesktopComposition"},
      {"wallpaper", "rdp.enableWallpaper"},
      {"fullWindowDrag", "rdp.enableFullWindowDrag"},
      {"menuAnimations", "rdp.enableMenuAnimations"},
      {"theming", "rdp.enableTheming"},
      {"cursorShadow", "rdp.enableCursorShadow"},
      {"cursorBlinking", "rdp.enableCursorSettings"}};
  bool experience = false;
  for (const auto& [parameter, key] : kExperienceFlags)
    experience = takeURLFlag(this, properties, parameter, key) || experience;
  // One flag present is enough, even one that turns a feature off, to move the record to the
  // custom performance profile that goes with individually chosen flags.
  if (experience)
    ignoreResult(setObjectForKey(hvKey("rdp.performanceProfileCustom"), "rdp.performanceProfile"),
                 "a model or dictionary only refuses a null key");

  // Translates a word from the URL into the stored constant, for example "150" for "scale" into
  // "rdp.desktopScaleProfile150". An absent or unlisted word writes nothing, so the earlier choice
  // remains.
  auto takeChoice = [&](const char* parameter, const char* key,
                        std::initializer_list<std::pair<const char*, const char*>> words) {
    ZSmartPtr<ZString> word;
    text(word, parameter);
    for (const auto& [given, value] : words)
      if (hvIsText(word, given))
        ignoreResult(setObjectForKey(hvKey(value), key),
                     "a model or dictionary only refuses a null key");
  };
  takeChoice("scale", "rdp.desktopScaleProfile",
             {{"auto", "rdp.desktopScaleProfileAuto"}, {"100", "rdp.desktopScaleProfile100"},
              {"125", "rdp.desktopScaleProfile125"}, {"150", "rdp.desktopScaleProfile150"},
              {"175", "rdp.desktopScaleProfile175"}, {"200", "rdp.desktopScaleProfile200"}});

  // A link must not be able to turn certificate checks off behind the
  // user's back; only the stored choice counts.
  ZSmartPtr<ZObject> ignoreCert;
  properties->objectForKey(ignoreCert, hvKey("ignoreCert"));
  if (ignoreCert)
    logMessage(kTag, this, 2, "ignoring \"ignoreCert\" from a URL: certificates stay checked");

  ZSmartPtr<ZString> host, gatewayPort;
  text(host, "rdgHost");
  // Naming a gateway host also switches the gateway on. The gateway port is looked at only inside
  // this branch and is stored only if it parses as an integer; without a host, an existing gateway
  // setup keeps its switch, host and port.
  if (host) {
    ignoreResult(setBoolForKey(true, "rdp.tsgEnabled"),
                 "a model or dictionary only refuses a null key");
    ignoreResult(setObjectForKey(host, "rdp.tsgHost"),
                 "a model or dictionary only refuses a null key");
    text(gatewayPort, "rdgPort");
    int32_t value = 0;
    if (gatewayPort && gatewayPort->getInt(&value, 10).succeeded())
      ignoreResult(setIntForKey(value, hvKey("rdp.tsgPort")),
                   "a model or dictionary only refuses a null key");
  }

  takeChoice("sound", "rdp.redirectSound",
             {{"none", "rdp.redirectSoundNone"}, {"remote", "rdp.redirectSoundPlayOnComputer"},
              {"dynamic", "rdp.redirectSoundQualityDynamic"},
              {"high", "rdp.redirectSoundQualityHigh"},
              {"medium", "rdp.redirectSoundQualityMedium"}});
  takeURLFlag(this, properties, "printers", "rdp.redirectPrinters");
  takeURLFlag(this, properties, "nscodec", "rdp.enableNSCodec");
  takeURLFlag(this, properties, "remotefx", "rdp.enableRemoteFX");
  takeChoice("rfxmode", "rdp.RemoteFXMode",
             {{"video", "rdp.RemoteFXMode.video"}, {"image", "rdp.RemoteFXMode.image"}});
  takeURLFlag(this, properties, "egfx", "rdp.enableEGFX");
  ZSmartPtr<ZString> h264;
  text(h264, "h264");
  // The stored switch has the opposite sense to the parameter: "0" sets the disabling key to true.
  // Other values, and an absent parameter, leave that key untouched.
  if (h264 && h264->intValue() == 0)
    ignoreResult(setBoolForKey(true, "rdp.disableEGFXH264"),
                 "a model or dictionary only refuses a null key");
  takeURLFlag(this, properties, "retina", "rdp.optimizeForRetina");

  ZSmartPtr<ZString> program, commandLine, workDir;
  text(program, "remoteAppProgram");
  text(commandLine, "remoteAppCmdLine");
  text(workDir, "remoteAppWorkDir");
  // The mode and the texts are independent: giving a program does not turn the mode on, and the
  // program, command line and folder are stored even when the mode is off.
  takeURLFlag(this, properties, "remoteAppMode", "rdp.remoteAppMode");
  if (program)
    ignoreResult(setObjectForKey(program, "rdp.remoteAppProgram"),
                 "a model or dictionary only refuses a null key");
  if (commandLine)
    ignoreResult(setObjectForKey(commandLine, "rdp.remoteAppCmdLine"),
                 "a model or dictionary only refuses a null key");
  if (workDir)
    ignoreResult(setObjectForKey(workDir, "rdp.remoteAppWorkDir"),
                 "a model or dictionary only refuses a null key");

  ZSmartPtr<ZString> shell;
  text(shell, "altShell");
  if (shell)
    ignoreResult(setObjectForKey(shell, "rdp.alternateShell"),
                 "a model or dictionary only refuses a null key");
  text(shell, "shellWorkDir");
  if (shell)
    ignoreResult(setObjectForKey(shell, "rdp.shellWorkingDirectory"),
                 "a model or dictionary only refuses a null key");
  // Only these three modes can be chosen by URL. "none" and the custom folder mode are not in the
  // list, so such words leave the stored mode as it is.
  takeChoice("redirectFiles", "rdp.redirectFilesMode",
             {{"all", "rdp.redirectDisksMode.allDisks"},
              {"home", "rdp.redirectDisksMode.home"},
              {"documents", "rdp.redirectDisksMode.documents"}});

  RFBServerSettings::applyProperties(properties);
}

// Lists the parameter names applyProperties reads, after those of the base class. "ignoreCert" is
// included even though its value is never applied, only logged.
void RDPSettings::addPropertyKeys(ZMutableArray* keys) {
  RFBServerSettings::addPropertyKeys(keys);
  hvAppendKeys(keys, {"rdpUsername", "rdpPassword", "rdpDomain", "rdgUsername", "rdgPassword",
                      "rdgDomain", "port", "enableNLA", "rdpDesktopWidth", "rdpDesktopHeight",
                      "bpp", "fontSmoothing", "desktopComposition", "wallpaper", "fullWindowDrag",
                      "menuAnimations", "theming", "cursorShadow", "cursorBlinking", "scale",
                      "ignoreCert", "rdgHost", "rdgPort", "sound", "printers", "nscodec",
                      "remotefx", "rfxmode", "egfx", "h264", "retina", "remoteAppMode",
                      "remoteAppProgram", "remoteAppCmdLine", "remoteAppWorkDir", "altShell",
                      "shellWorkDir", "redirectFiles"});
}

// Looks for the key in the class pairs, then the text keys, then kDefaults, and last in the base
// class. The first two lists are for keys that have no default row, such as the gateway host, so a
// key with a default needs no entry in them.
const char* RDPSettings::valueClassForKey(const ZString* key) {
  static const std::pair<const char*, const char*> kClasses[] = {
      {"rdp.port", ZNumber::kClassName},
      {"rdp.tsgPort", ZNumber::kClassName},
      {"rdp.certStore", ZDictionary::kClassName},
      {"rdp.ignoreCert", ZNumber::kClassName},
      {"rdp.disableEGFXH264", ZNumber::kClassName},
      {"rdp.disableExtRAIL", ZNumber::kClassName},
      {"rdp.disableRAILMultiwindow", ZNumber::kClassName},
      {"rdp.tsgEnabled", ZNumber::kClassName},
      {"rdp.tsgBypassLocal", ZNumber::kClassName},
      {"rdp.tsgUseSameCredentials", ZNumber::kClassName},
  };
  for (const auto& [name, className] : kClasses)
    if (hvIsText(key, name)) return className;
  static const char* const kTexts[] = {
      "rdp.username",      "rdp.password",       "rdp.domain",          "rdp.alternateShell",
      "rdp.shellWorkingDirectory", "rdp.redirectDisksCustomFolder", "rdp.remoteAppProgram",
      "rdp.remoteAppCmdLine", "rdp.remoteAppWorkDir", "rdp.tsgHost",     "rdp.tsgUsername",
      "rdp.tsgPassword",   "rdp.tsgDomain",      "rdpTsg.UID"};
  for (const char* name : kTexts)
    if (hvIsText(key, name)) return ZString::kClassName;
  if (const char* className = hvValueClassFromTable(kDefaults, key)) return className;
  return RFBServerSettings::valueClassForKey(key);
}

// Builds a fresh record for the gateway from this one's values. The result is null when the
// gateway is off, so callers have to test it. The new record is filled once and does not follow
// later changes made here.
void RDPSettings::gatewaySettings(ZSmartPtr<RDGServerSettings>& out) {
  out = nullptr;
  if (!boolForKey("rdp.tsgEnabled")) return;
  ZSmartPtr<ZKeychain> keychain;
  ZKeychain::shared(keychain);
  out = new RDGServerSettings(keychain);
  // Copies the value as an object, null included, under the same key, so both records must use the
  // same key names.
  auto copyKey = [&](const char* key) {
    ZSmartPtr<ZObject> value;
    objectForKey(value, key);
    ignoreResult(out->setObjectForKey(value, key), "a model or dictionary only refuses a null key");
  };
  // An absent switch here removes the gateway record's default as well.
  for (const char* key :
       {"rdp.tsgHost", "rdp.tsgPort", "rdp.tsgBypassLocal", "rdp.tsgUseSameCredentials"})
    copyKey(key);
  // Separate credentials are handed over only when the gateway doesn't share the server's. With
  // the shared switch on, the gateway record gets none of the three, even if this record still
  // holds them.
  if (!dictionaryBool("rdp.tsgUseSameCredentials"))
    for (const char* key : {"rdp.tsgUsername", "rdp.tsgPassword", "rdp.tsgDomain"}) copyKey(key);
}

// Gives 3389 when there is no stored number; otherwise hvPortValue makes the port from it.
int32_t RDPSettings::port() {
  ZSmartPtr<ZNumber> number;
  numberForKey(number, "rdp.port");
  return number ? hvPortValue(number) : kDefaultPort;
}

void RDPSettings::setPort(int32_t port) {
  ZSmartPtr<ZNumber> number;
  ZNumber::numberWithInteger(number, port);
  putValue(number, "rdp.port");
}

void RDPSettings::keychainAccount(ZSmartPtr<ZString>& out) {
  // The domain and user name are among the values kept in the keychain, so they must be loaded
  // before they are read below.
  loadSecretsIfNeeded();
  ZSmartPtr<ZString> domain, user;
  dictionaryString(domain, "rdp.domain");
  dictionaryString(user, "rdp.username");
  if (!isEmpty(domain) && user) {
    ZString::stringWithCFormat(out, "%s\\%s", domain->UTF8String(), user->UTF8String());
    return;
  }
  out = user;
}

void RDPSettings::protocolName(ZSmartPtr<ZString>& out) { out = hvKey("RDP"); }

// Succeeds for the custom profile and for the fixed sizes. Autofit, full screen, an unknown name
// or a missing profile give kZResultFail and leave both outputs unwritten, so callers must check
// the result before using them.
ZResult RDPSettings::desktopSize(int32_t* width, int32_t* height) {
  ZSmartPtr<ZString> profile;
  stringForKey(profile, "rdp.desktopSizeProfile");
  if (hvIsText(profile, "rdp.desktopSizeProfileCustom")) {
    *width = intForKey("rdp.desktopWidth");
    *height = intForKey("rdp.desktopHeight");
    return kZResultOK;
  }
  // Finds the size by building each name from the table and comparing, instead of parsing the
  // digits in the profile. A name such as "rdp.desktopSizeProfile1234x567" therefore fails,
  // because that pair isn't listed.
  for (const auto& [w, h] : kProfileSizes) {
    ZSmartPtr<ZString> name;
    ZString::stringWithCFormat(name, "rdp.desktopSizeProfile%dx%d", w, h);
    if (profile && profile->isEqual(name)) {
      *width = w;
      *height = h;
      return kZResultOK;
    }
  }
  return kZResultFail;
}

// Writes to the given record and reads nothing from this one; the record must not be null. 1280 by
// 800 selects "rdp.desktopSizeProfile1280x800", while 1300 by 800 selects the custom profile.
void RDPSettings::setDesktopSize(int32_t width, int32_t height, RFBServerSettings* record) {
  ZSmartPtr<ZString> profile;
  if (hasOwnProfile(width, height))
    ZString::stringWithCFormat(profile, "rdp.desktopSizeProfile%dx%d", width, height);
  else
    profile = hvKey("rdp.desktopSizeProfileCustom");
  ignoreResult(record->setObjectForKey(profile, "rdp.desktopSizeProfile"),
               "a model or dictionary only refuses a null key");
  // The numbers are stored for a fixed profile too, although desktopSize then takes the size from
  // the name. This keeps them in step with the profile, and a later switch to custom starts from
  // the same size.
  ignoreResult(record->setIntForKey(width, hvKey("rdp.desktopWidth")),
               "a model or dictionary only refuses a null key");
  ignoreResult(record->setIntForKey(height, hvKey("rdp.desktopHeight")),
               "a model or dictionary only refuses a null key");
}
