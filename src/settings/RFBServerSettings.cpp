/*
 * Keeps one remote-connection record as a dictionary of settings, with its passwords held in the
 * keychain. The create functions pick a registered subclass that accepts the connection type, fill
 * m_dictionary, drop values of the wrong class and add defaults. Reads and writes by key then pass
 * through objectForKey and setObjectForKey, which compute a few keys, load secrets on first use
 * and restore defaults after a write. Two flags steer the keychain traffic: m_secretsLoaded stops
 * repeated loading, and m_secretsChanged lets saveSecrets skip records with nothing new. The
 * primary and secondary key lists decide what is compared and stored outside the keychain. The
 * rest derives display values such as tags, host system and screen mode titles.
 */
#include "settings/RFBServerSettings.h"

#include <string>

#include "foundation/ZArray.h"
#include "foundation/ZClassFactory.h"
#include "foundation/ZData.h"
#include "foundation/ZFileManager.h"
#include "foundation/ZLocalizedString.h"
#include "foundation/ZLogger.h"
#include "foundation/ZNumber.h"
#include "foundation/ZPropertyList.h"
#include "foundation/ZString.h"
#include "foundation/services/ZKeychain.h"
#include "settings/HVCloudHosts.h"
#include "settings/HVFieldDescription.h"
#include "settings/HVGlobalPolicy.h"
#include "settings/HVRedaction.h"
#include "settings/HVServerInfo.h"
#include "settings/HVSettingsKeys.h"
#include "settings/SSHServerSettings.h"

Z_CLASS_NAME_DEF(RFBServerSettings);

namespace {

const char kTag[] = "RFBServerSettings";
// Prefix of the account name under which a keychain item can also be found; loadKeychainDictionary
// tries it second and removeKeychainItems deletes it too.
const char kLegacyAccountPrefix[] = "server_";

// These two texts are stored values of ssh.tunnelAuthType. They select which secret is loaded,
// collected for saving and handed to the tunnel, so changing one would orphan records that already
// hold it.
const char kPasswordAuth[] = "ssh.tunnelAuthType.passwordOrInteractive";
const char kPublicKeyAuth[] = "ssh.tunnelAuthType.publickey";

// Appends in the order given and does not look for duplicates, so callers must not list a key
// twice.
void addKeys(ZMutableArray* keys, std::initializer_list<const char*> names) {
  for (const char* name : names) keys->addObject(hvKey(name));
}

// A null text counts as empty, so the result is then the bare prefix.
void textWithPrefix(ZSmartPtr<ZString>& out, const char* prefix, const ZString* text) {
  ZString::stringWithCFormat(out, "%s%s", prefix, text ? text->UTF8String() : "");
}

// Makes the first registered attachment that accepts type, or a plain record.
void chooseRecordClass(ZSmartPtr<RFBServerSettings>& out, const ZString* type) {
  out = nullptr;
  // Without a type no attachment is asked, and the plain record below is used.
  if (type) {
    ZSmartPtr<ZClassFactory> registry;
    ZClassFactory::sharedInstance(registry);
    const char* name = RFBServerSettings::kClassName;
    uint64_t count = registry ? registry->implementationCount(ZClassFactory::kCompareAddress, name) : 0;
    // Registration order matters: the loop ends at the first candidate that accepts the type, so a
    // later one accepting the same type is not reached.
    for (uint64_t i = 0; i < count && !out; ++i) {
      ZSmartPtr<ZObject> candidate;
      registry->createImplementation(candidate, ZClassFactory::kCompareAddress, name, i);
      // A candidate of another class casts to null and is passed over.
      ZSmartPtr<RFBServerSettings> record = candidate.cast<RFBServerSettings>();
      if (record && record->acceptsConnectionType(type)) out = record;
    }
  }
  // Guarantees a non-null record, which the create functions rely on when they use out without a
  // test.
  if (!out) out = new RFBServerSettings;
}

}  // namespace

RFBServerSettings::RFBServerSettings() = default;

RFBServerSettings::~RFBServerSettings() {
  m_keychain = nullptr;
  m_dictionary = nullptr;
}

void* RFBServerSettings::castTo(const char* name) const {
  if (name == kClassName) return const_cast<RFBServerSettings*>(this);
  return HVCommonSettings::castTo(name);
}

// ---- Creation ----

void RFBServerSettings::createForConnectionType(ZSmartPtr<RFBServerSettings>& out, ZString* type,
                                                ZString* name, ZString* address,
                                                ZKeychain* keychain) {
  // The type must be in place before fillCommonDefaults runs, because that call writes
  // connectionTypeVNC into a record that has no type.
  chooseRecordClass(out, type);
  out->putValue(type, "connectionType");
  out->setName(name);
  out->setAddress(address);
  out->fillCommonDefaults();
  // The keychain is attached last, so the fields above are filled while the new record has none.
  out->m_keychain = keychain;
}

// Builds a record from stored settings. The order of steps matters: overrides go in before the
// class check so that they are checked too, and defaults come last so that they replace whatever
// the check removed. The record has no keychain yet; copy, for one, assigns it afterwards.
void RFBServerSettings::createWithDictionary(ZSmartPtr<RFBServerSettings>& out,
                                             const ZDictionary* dict,
                                             const ZDictionary* overrides, bool secretsLoaded) {
  ZSmartPtr<ZString> type;
  if (dict) dict->stringForKey(type, hvKey("connectionType"));
  chooseRecordClass(out, type);
  // With true, the first read of a secret key does not go to the keychain, and what dict holds is
  // taken as complete.
  out->m_secretsLoaded = secretsLoaded;
  if (dict) {
    // The record works on its own mutable copy, so later writes do not reach the caller's
    // dictionary.
    ZSmartPtr<ZObject> copy;
    dict->mutableCopy(copy);
    if (auto mutableCopy = copy.cast<ZMutableDictionary>()) out->m_dictionary = mutableCopy;
  }
  // On a key present in both, the value from overrides wins.
  if (overrides) out->m_dictionary->addEntriesFromDictionary(overrides);
  out->dropMistypedValues();
  // Secrets that arrived in the dictionary count as unsaved, so the next saveSecrets writes them
  // to the keychain. This runs after the type check, so a dropped secret does not raise the flag.
  out->m_secretsChanged = out->containsSecretValues();
  out->fillCommonDefaults();
}

// A cloud machine is reached by its ID and not by a host name, so machineID is also passed in the
// place of the address. With agent.useCloud set, displayAddress shows the machine UID.
void RFBServerSettings::createCloudRecord(ZSmartPtr<RFBServerSettings>& out, ZString* type,
                                          ZString* name, ZString* machineID,
                                          ZKeychain* keychain) {
  createForConnectionType(out, type, name, machineID, keychain);
  out->setAgentMachineUID(machineID);
  out->setUseAgentKind(hvKey("agent.useCloud"));
  out->m_keychain = keychain;
}

// Turns a scan result into a record. The result is null when info is null or the connection has a
// type not handled here, so callers must test it. Without a connection the record gets
// connectionTypeUnknown and no port.
void RFBServerSettings::createFromScannedServer(ZSmartPtr<RFBServerSettings>& out,
                                                HVServerInfo* info,
                                                HVServerInfoConnection* connection,
                                                bool appendTypeToName, ZKeychain* keychain) {
  out = nullptr;
  if (!info) return;
  ZSmartPtr<ZMutableString> name;
  ZMutableString::stringWithString(name, info->name());
  // A server without a name gets an empty one, so that the suffix below has a string to be
  // appended to.
  if (!name) ZMutableString::create(name);
  ZSmartPtr<ZString> machineID;
  info->cloudMachineID(machineID);
  ZString* host = info->host();

  if (connection) {
    ZString* type = connection->type();
    const char* suffix = nullptr;
    bool hvp = false;
    if (hvIsText(type, "connectionTypeVNC")) {
      suffix = " (VNC)";
    } else if (hvIsText(type, "connectionTypeRDP")) {
      suffix = " (RDP)";
    } else if (hvIsText(type, "connectionTypeHVP")) {
      suffix = " (TEVO)";
      hvp = true;
    } else if (!hvIsText(type, "connectionTypeSSH")) {
      // SSH passes this test and goes on without a suffix; any other type ends here with a null
      // record.
      return;
    }
    if (appendTypeToName && suffix) name->appendUTF8String(suffix);
    // An HVP server with a machine ID takes the cloud route and gets neither the scanned port nor
    // the protocol. Without an ID it is a direct record, and both are kept.
    if (hvp && machineID) {
      createCloudRecord(out, type, name, machineID, keychain);
    } else {
      createForConnectionType(out, type, name, host, keychain);
      if (hvp)
        ignoreResult(out->setObjectForKey(
                         hvKey(connection->isTCP() ? "hvp.protocol.tcp" : "hvp.protocol.udp").get(),
                         hvKey("hvp.protocol").get()),
                     "a model or dictionary only refuses a null key");
      out->setPort(static_cast<int32_t>(connection->port()));
    }
  } else {
    createForConnectionType(out, hvKey("connectionTypeUnknown"), name, host, keychain);
  }
  if (machineID) out->setUseAgentKind(hvKey("agent.useCloud"));
  // The scan stays with the record because tags reads its file transfer flag and effectiveHostOS
  // its operating system and endpoints.
  out->setScannedServerInfo(info);
  out->setScannedServerInfoConnection(connection);
}

// ---- ZObject ----

bool RFBServerSettings::isEqual(const ZObject* other) const {
  // Equality covers the primary settings, the secondary settings and the keychain secrets, in that
  // order. The secrets come last, so records that already differ in plain settings return before
  // they are collected.
  auto* record = zCast<RFBServerSettings>(other);
  if (!record) return false;
  // Comparing reads the secrets through the records, which may load them.
  auto* self = const_cast<RFBServerSettings*>(this);
  auto* that = const_cast<RFBServerSettings*>(record);
  ZSmartPtr<ZMutableDictionary> a, b;
  self->primarySettings(a);
  that->primarySettings(b);
  if (!a->isEqual(b)) return false;
  self->secondarySettings(a);
  that->secondarySettings(b);
  if (!a->isEqual(b)) return false;
  // Both dictionaries still hold the secondary settings, and collectKeychainSecrets adds without
  // clearing, so they must be emptied first.
  ZMutableDictionary::createEmpty(a);
  ZMutableDictionary::createEmpty(b);
  self->collectKeychainSecrets(a);
  that->collectKeychainSecrets(b);
  return a->isEqual(b);
}

// Used for text that may end up in a log: the keys named by secretKeys are passed to
// hvRedactedCopy as the ones to hide.
void RFBServerSettings::redactedDictionary(ZSmartPtr<ZMutableDictionary>& out) const {
  ZSmartPtr<ZMutableArray> secrets;
  const_cast<RFBServerSettings*>(this)->secretKeys(secrets);
  hvRedactedCopy(out, m_dictionary, secrets);
}

void RFBServerSettings::description(ZSmartPtr<ZString>& out) const {
  ZSmartPtr<ZMutableDictionary> shown;
  redactedDictionary(shown);
  ZSmartPtr<ZString> text;
  shown->description(text);
  ZString::stringWithCFormat(out, "RFBServerSettings %p: %s", static_cast<const void*>(this),
                             text ? text->UTF8String() : "(null)");
}

// The class is chosen afresh from the stored connection type. Whether secrets are loaded carries
// over, while m_secretsChanged is worked out again from the secrets present in the dictionary. The
// keychain object is shared with the copy.
void RFBServerSettings::copy(ZSmartPtr<ZObject>& out) const {
  ZSmartPtr<RFBServerSettings> record;
  createWithDictionary(record, m_dictionary, nullptr, m_secretsLoaded);
  record->m_keychain = m_keychain;
  out = record.get();
}

void RFBServerSettings::copySettings(ZSmartPtr<RFBServerSettings>& out) const {
  ZSmartPtr<ZObject> copied;
  copy(copied);
  out = copied.cast<RFBServerSettings>();
}

// ---- Model ----

bool RFBServerSettings::isSecretKey(const ZString* key) {
  // Builds the list on each call, so the answer follows whatever secretKeys returns for the
  // record's class.
  if (!key) return false;
  ZSmartPtr<ZMutableArray> secrets;
  secretKeys(secrets);
  return secrets->containsObject(key);
}

// Reads a value in a fixed order: secrets are fetched from the keychain if needed, computed keys
// are answered next, then the dictionary, and last the default of the record's class. A null key,
// or a key with no value and no default, gives null.
void RFBServerSettings::objectForKey(ZSmartPtr<ZObject>& out, const ZString* key) {
  out = nullptr;
  if (!key) return;
  if (!m_secretsLoaded && isSecretKey(key)) {
    loadSecrets();
    m_secretsLoaded = true;
  }
  // The machine UID is not read from the dictionary under its own key. It is cut out of the
  // address, which setObjectForKey builds as ID plus cloud host suffix.
  if (hvIsText(key, "agent.machineUID")) {
    ZSmartPtr<ZString> address, suffix;
    dictionaryString(address, "address");
    hvCloudHostSuffix(suffix);
    if (!address || !suffix || suffix->length() == 0) return;
    ZRange found = address->rangeOfString(suffix);
    // The suffix must end the address. With a suffix ".x" and the address "m1.x", it is found at 2
    // and 2 + 2 is the length 4, so the ID is "m1". For "m1.x.y" the sum is 4 but the length 6,
    // and the result stays null.
    if (found.location == ZNotFound || found.location + found.length != address->length())
      return;
    ZSmartPtr<ZString> id;
    address->substringToIndex(id, found.location);
    out = id.get();
    return;
  }
  if (hvIsText(key, "categories")) {
    ZSmartPtr<ZArray> list;
    categories(list);
    out = list.get();
    return;
  }
  m_dictionary->objectForKey(out, key);
  // Defaults are given out without being stored, so settingsForKeys, which reads the dictionary
  // itself, does not see them.
  if (!out) defaultValueForKey(out, key);
}

// The general way to write a value. Unlike putValue, it marks changed secrets, translates the
// machine UID and runs the defaults again, so a key that has a common default gets it back if the
// write leaves it empty. A null key is refused.
ZResult RFBServerSettings::setObjectForKey(ZObject* value, const ZString* key) {
  if (!key) return kZResultFail;
  if (isSecretKey(key)) {
    // The first read would load the stored secrets over this value.
    loadSecretsIfNeeded();
    // Without this mark saveSecrets would return early and the new secret would not reach the
    // keychain.
    m_secretsChanged = true;
  }
  // Stored in reverse of objectForKey: the ID "m1" with a suffix ".x" becomes the address "m1.x".
  // Objects other than strings are first turned into text by description.
  if (hvIsText(key, "agent.machineUID")) {
    ZSmartPtr<ZString> address;
    if (value) {
      ZSmartPtr<ZString> id, suffix;
      if (auto* text = zCast<ZString>(value))
        id = text;
      else
        value->description(id);
      hvCloudHostSuffix(suffix);
      id->stringByAppendingString(address, suffix);
    } else {
      // Clearing the UID leaves an empty address, which objectForKey then reads as no UID.
      ZString::stringWithLiteral(address, "");
    }
    putValue(address, "address");
  } else {
    ignoreResult(HVCommonSettings::setObjectForKey(value, key),
                 "a model or dictionary only refuses a null key");
  }
  // The common defaults come first, so that a class overriding applyDefaults finds a record with a
  // type and a UID.
  fillCommonDefaults();
  applyDefaults();
  return kZResultOK;
}

namespace {

// Application settings that the viewer's menus describe through the record;
// each key's text is its name, as the key-label table lists it.
const char kHVAppSettingScrollInverted[] = "kHVAppSettingScrollInverted";
const char kHVAppSettingCursorScale[] = "kHVAppSettingCursorScale";
const char kHVAppSettingMouseSensitivity[] = "kHVAppSettingMouseSensitivity";
const char kHVAppSettingMouseScrollSensitivity[] = "kHVAppSettingMouseScrollSensitivity";

// Settings that fieldDescriptionForKey describes as plain switches, without titles or a prompt. A
// new on/off setting with nothing more to say about it only needs a line here.
const char* const kCommonBoolKeys[] = {
    "hideLocalCursor",
    "alwaysShowCursor",
    "ssh.useTunnel",
    "clipboard.isAutoSyncEnabled",
    "kiosk.fitAndLockScreen",
    "kiosk.lockScreen",
    "kiosk.fitScreen",
    "kiosk.longTapForDrag",
    "kiosk.threeFingerTapExit",
    "kiosk.dontDimScreen",
    "kiosk.keepWIFI",
    "kiosk.visualizeClicks",
    "kiosk.clickSounds",
    "kiosk.hideMouseCursor",
    "kiosk.lowBatteryNotifier",
    "kiosk.droidImmersiveMode",
    "kiosk.droidShowToolbar",
    "kiosk.iOSShowToolbar",
    "kiosk.askMasterPasswordForToolbar",
    "kiosk.lineaPassthroughSync",
    "kiosk.lineaKioskMode",
    "kiosk.autoReconnect",
    "displayOnInViewer",
    kHVAppSettingScrollInverted,
};

// Describes a number setting with limits, for example 1.0 to 3.0 for the mouse sensitivity. The
// result is an immutable copy, so a caller cannot alter it.
void rangeDescription(ZSmartPtr<ZDictionary>& out, double minValue, double maxValue) {
  ZSmartPtr<ZMutableDictionary> description;
  ZMutableDictionary::createEmpty(description);
  description->setObjectForKey(hvKey("range"), hvKey("type"));
  ZSmartPtr<ZNumber> number;
  ZNumber::numberWithDouble(number, minValue);
  description->setObjectForKey(number, hvKey("minValue"));
  ZNumber::numberWithDouble(number, maxValue);
  description->setObjectForKey(number, hvKey("maxValue"));
  ZSmartPtr<ZObject> immutable;
  description->copy(immutable);
  out = immutable.cast<ZDictionary>();
}

}  // namespace

// Tells an editor how to show a key. Simple kinds return at once, while choices fill values, and
// titles where they have them, and fall through to the single hvSelectDescription at the end. Keys
// unknown here go to the base class.
void RFBServerSettings::fieldDescriptionForKey(ZSmartPtr<ZDictionary>& out, const ZString* key) {
  ZSmartPtr<ZString> prompt;
  auto withPrompt = [&](const char* type, const char* text, const char* context) {
    localizedString(prompt, text, context);
    hvFieldDescriptionWithPrompt(out, type, prompt);
  };
  if (hvIsText(key, "address")) return hvFieldDescription(out, "string", "promptAddress");
  // A blank host works because createTunnelSettings falls back to the record's address when
  // ssh.tunnelHost is missing.
  if (hvIsText(key, "ssh.tunnelHost"))
    return withPrompt("string", "Leave blank if the same", "SSH host prompt");
  if (hvIsText(key, "ssh.tunnelPort")) return withPrompt("int", "22", "SSH port prompt");
  if (hvIsText(key, "agent.port")) return hvFieldDescription(out, "int", "promptAgentPort");

  ZSmartPtr<ZMutableArray> values, titles;
  if (hvIsText(key, "hostOS")) {
    // The titles must stay in the same order as the values, here and in the lists below. The
    // stored "other" is shown as "Auto", and effectiveHostOS accordingly treats it as no choice.
    hvTextArray(values, {"other", "macosx", "windows", "linux"});
    hvLocalizedArray(titles, {{"Auto", "HV settings host os - auto"},
                              {"macOS", "HV settings host os - macOS"},
                              {"Windows", "HV settings host os - windows"},
                              {"Linux", "HV settings host os - linux"}});
    return hvSelectDescription(out, values, titles);
  }
  if (hvIsText(key, "ssh.tunnelUsername"))
    return withPrompt("string", "Enter username", "SSH username prompt");
  if (hvIsText(key, "ssh.tunnelPassword"))
    return withPrompt("password", "Leave blank to ask for a password", "SSH password prompt");
  if (hvIsText(key, "ssh.tunnelPrivateKeyPathContent"))
    return withPrompt("privatekey", "Select private key file", "SSH private key content prompt");
  if (hvIsText(key, "ssh.tunnelPublicKeyPassphrase"))
    return withPrompt("password", "Leave blank to ask for key passphrase",
                      "SSH private key passphrase prompt");
  for (const char* name : kCommonBoolKeys)
    if (hvIsText(key, name)) return hvFieldDescription(out, "bool");

  // The layouts, keyboard types and tunnel authentication types leave titles null.
  if (hvIsText(key, "serverKeyboardLayout")) {
    hvTextArray(values, {"ar-AR", "cs-CZ", "da-DK", "en-US", "en-GB", "en-IE", "fi-FI", "fr-FR",
                         "fr-CH", "fr-CA", "fr-BE", "de-DE", "de-CH", "gr-EL", "he-IL", "hu-HU",
                         "it-IT", "ko-KO", "nb-NO", "ru-RU", "es-ES", "sv-SE", "tr-TR"});
  } else if (hvIsText(key, "droid.keyboardType")) {
    hvTextArray(values, {"droid.keyboardType.auto", "droid.keyboardType.software",
                         "droid.keyboardType.hardware"});
  } else if (hvIsText(key, "ssh.tunnelAuthType")) {
    hvTextArray(values, {kPasswordAuth, kPublicKeyAuth});
  } else if (hvIsText(key, "kiosk.masterPassword")) {
    return hvFieldDescription(out, "password", "promptKioskMasterPassword");
  } else if (hvIsText(key, "kiosk.magtekMode")) {
    hvTextArray(values, {"kiosk.magtekModeRaw", "kiosk.magtekModeDiag"});
    hvLocalizedArray(titles, {{"Normal", "magtek raw"}, {"Diagnostic", "magtek diagnostic"}});
  } else if (hvIsText(key, "kiosk.lineaBarcodeScanMode")) {
    hvTextArray(values, {"kiosk.lineaBarcodeScanSingleScan", "kiosk.lineaBarcodeScanMultiScan",
                         "kiosk.lineaBarcodeScanMotionDetect",
                         "kiosk.lineaBarcodeScanSingleScanRelease",
                         "kiosk.lineaBarcodeScanModeNoDuplicates"});
    hvLocalizedArray(titles, {{"Single scan", "linea barcode single scan"},
                              {"Multi scan", "linea barcode single scan"},
                              {"Motion detect", "linea barcode single scan"},
                              {"Single scan release", "linea barcode single scan release"},
                              {"Multi scan, no duplicates", "linea barcode no duplicates"}});
  } else if (hvIsText(key, "kiosk.lineaUSBChargeCurrent")) {
    hvTextArray(values, {"kiosk.lineaUSBChargeCurrent0_5A", "kiosk.lineaUSBChargeCurrent1_0A",
                         "kiosk.lineaUSBChargeCurrent2_1A", "kiosk.lineaUSBChargeCurrent2_4A"});
    hvLocalizedArray(titles, {{"0.5 A", "linea usb charge 0.5 A"},
                              {"1 A", "linea usb charge 1.0 A"},
                              {"2.1 A", "linea usb charge 2.1 A"},
                              {"2.4 A", "linea usb charge 2.4 A"}});
  } else if (hvIsText(key, "kiosk.magtekProtocolString")) {
    return hvFieldDescription(out, "string");
  } else if (hvIsText(key, kHVAppSettingCursorScale)) {
    ZMutableArray::create(values);
    // These choices are stored as numbers, unlike the text values of the other lists.
    for (int32_t scale : {1, 2, 3}) {
      ZSmartPtr<ZNumber> number;
      ZNumber::numberWithInt(number, scale);
      values->addObject(number);
    }
    hvLocalizedArray(titles, {{"1x", "1x cursor scale"},
                              {"2x", "2x cursor scale"},
                              {"3x", "3x cursor scale"}});
  } else if (hvIsText(key, kHVAppSettingMouseSensitivity)) {
    // A range has no list of values, so it must return before the shared call at the end.
    return rangeDescription(out, 1.0, 3.0);
  } else if (hvIsText(key, kHVAppSettingMouseScrollSensitivity)) {
    return rangeDescription(out, 1.0, 5.0);
  } else if (hvIsText(key, "agent.useAgentKind")) {
    hvTextArray(values, {"agent.useAgentNone", "agent.useCloud"});
    hvLocalizedArray(titles, {{"No", "Not using agent"}, {"Yes", "Using agent in Cloud"}});
  } else {
    return HVCommonSettings::fieldDescriptionForKey(out, key);
  }
  hvSelectDescription(out, values, titles);
}

// Gathers every problem it finds, so a form can mark them together. An empty array means the
// record passed.
void RFBServerSettings::validate(ZSmartPtr<ZMutableArray>& out) {
  ZMutableArray::create(out);
  // A missing text and an empty one are the same error.
  auto empty = [](const ZString* s) { return !s || s->length() == 0; };
  ZSmartPtr<ZString> text;
  dictionaryString(text, "name");
  if (empty(text))
    HVSettingsModelBuilder::addValidationError(out, this, hvKey("name"), hvKey("errorServerName"));
  ZSmartPtr<ZString> kind;
  useAgentKind(kind);
  // A cloud record is identified by its machine UID; the address test further down is skipped for
  // it, so it does not get two errors for one gap.
  if (hvIsText(kind, "agent.useCloud")) {
    agentMachineUID(text);
    if (empty(text))
      HVSettingsModelBuilder::addValidationError(out, this, hvKey("agent.machineUID"),
                                                 hvKey("errorAgentMachineUID"));
  }
  dictionaryString(text, "address");
  if (empty(text) && (hvIsText(kind, "agent.useAgentNone") || hvIsText(kind, "agent.useLocal")))
    HVSettingsModelBuilder::addValidationError(out, this, hvKey("address"),
                                               hvKey("errorServerHost"));

  ZSmartPtr<SSHServerSettings> tunnel;
  createTunnelSettings(tunnel);
  // No tunnel settings means that ssh.useTunnel is off, and the SSH fields may then hold anything.
  if (!tunnel) return;
  ZSmartPtr<ZString> message;
  tunnel->username(text);
  if (empty(text)) {
    localizedString(message, "Enter SSH username.", "Error on not-typing ssh username");
    HVSettingsModelBuilder::addValidationError(out, this, hvKey("ssh.tunnelUsername"), message);
  }
  tunnel->authType(text);
  ZSmartPtr<ZData> key;
  tunnel->privateKey(key);
  // A missing key matters just for public key authentication. The key may come from the record or
  // from a file, since createTunnelSettings tries both.
  if (hvIsText(text, kPublicKeyAuth) && !key) {
    localizedString(message, "Import SSH private key.", "Error on non-selecting ssh private key");
    HVSettingsModelBuilder::addValidationError(out, this,
                                               hvKey("ssh.tunnelPrivateKeyPathContent"), message);
  }
  int64_t port = tunnel->port();
  // The port is checked as a 64-bit value, so 0 and 65536 are both refused, while 1 and 65535
  // pass.
  if (port < 1 || port > 65535) {
    localizedString(message, "Invalid SSH port specified", "HV settings bad ssh port");
    HVSettingsModelBuilder::addValidationError(out, this, hvKey("ssh.tunnelPort"), message);
  }
}

// ---- Attachment operations: the base record's answers ----

bool RFBServerSettings::acceptsConnectionType(const ZString* type) { return type == nullptr; }
// The empty answers from here on let the shared code call these hooks without asking whether the
// record has a subclass. A null list, a zero port or an untouched dictionary all mean that there
// is nothing to add.
void RFBServerSettings::addPrimaryKeys(ZMutableArray*) {}
void RFBServerSettings::addSecondaryKeys(ZMutableArray*) {}
// Null tells objectForKey that the key has no default.
void RFBServerSettings::defaultValueForKey(ZSmartPtr<ZObject>& out, const ZString*) {
  out = nullptr;
}
void RFBServerSettings::takeKeychainSecrets(const ZDictionary*) {}
void RFBServerSettings::putKeychainSecrets(ZMutableDictionary*) {}
bool RFBServerSettings::needStoreAuth() { return false; }
void RFBServerSettings::setNeedStoreAuth(bool) {}

// This list decides which reads trigger a keychain load, which writes mark the record as changed
// and which values are hidden in descriptions. An override that leaves out the two tunnel keys
// would lose all three effects for them.
void RFBServerSettings::secretKeys(ZSmartPtr<ZMutableArray>& out) {
  ZMutableArray::create(out);
  addKeys(out, {"ssh.tunnelPassword", "ssh.tunnelPublicKeyPassphrase"});
}

void RFBServerSettings::clearSecrets() {}

void RFBServerSettings::forgetUnstoredSecrets() {
  if (isTunnelNeedStoreAuth()) return;
  setTunnelNeedStoreAuth(false);
}

int32_t RFBServerSettings::port() { return 0; }
void RFBServerSettings::setPort(int32_t) {}
void RFBServerSettings::keychainAccount(ZSmartPtr<ZString>& out) { out = nullptr; }
bool RFBServerSettings::hasMultipleDisplays() { return false; }
// With no list, activeDisplayIndex answers 0 and selectDisplayAtIndex changes nothing.
void RFBServerSettings::displayList(ZSmartPtr<ZArray>& out) { out = nullptr; }
void RFBServerSettings::setDisplayList(ZArray*) {}
int64_t RFBServerSettings::activeDisplayID() { return 0; }
void RFBServerSettings::setActiveDisplayID(int64_t) {}
void RFBServerSettings::displayTitles(ZSmartPtr<ZArray>& out) { out = nullptr; }
void RFBServerSettings::protocolName(ZSmartPtr<ZString>& out) {
  ZString::stringWithLiteral(out, "");
}
// Called after each setObjectForKey, so an override must write with putValue or similar; calling
// setObjectForKey from it would recurse without end.
void RFBServerSettings::applyDefaults() { fillCommonDefaults(); }

// Joins both halves into one dictionary; for a key in both, the secondary value wins. The base
// lists do not name the tunnel password or passphrase, which saveSecrets puts in the keychain.
void RFBServerSettings::persistentDictionary(ZSmartPtr<ZMutableDictionary>& out) {
  primarySettings(out);
  ZSmartPtr<ZMutableDictionary> secondary;
  secondarySettings(secondary);
  out->addEntriesFromDictionary(secondary);
}

// Gives the class a stored value must have, or null when the key is unknown and any class is
// accepted. It has to return the kClassName pointers themselves, because castTo compares addresses
// and not text.
const char* RFBServerSettings::valueClassForKey(const ZString* key) {
  struct Entry {
    const char* key;
    const char* className;
  };
  static const Entry kTable[] = {
      {"connectionType", ZString::kClassName},
      {"serverUid", ZString::kClassName},
      {"name", ZString::kClassName},
      {"address", ZString::kClassName},
      {"categories", ZArray::kClassName},
      {"categoryUID", ZString::kClassName},
      {"notes", ZString::kClassName},
      {"privacy.storeThumbnail", ZNumber::kClassName},
      {"macAddress", ZData::kClassName},
      {"hostOS", ZString::kClassName},
      {"serverKeyboardLayout", ZString::kClassName},
      {"droid.keyboardType", ZString::kClassName},
      {"hideLocalCursor", ZNumber::kClassName},
      {"alwaysShowCursor", ZNumber::kClassName},
      {"clipboard.isAutoSyncAvailable", ZNumber::kClassName},
      {"clipboard.isAutoSyncEnabled", ZNumber::kClassName},
      {"clipboard.canUserRequest", ZNumber::kClassName},
      {"clipboard.canUserSend", ZNumber::kClassName},
      {"clipboard.canSendPromises", ZNumber::kClassName},
      {"agent.useAgentKind", ZString::kClassName},
      {"agent.port", ZNumber::kClassName},
      {"cloudGSURL", ZString::kClassName},
      {"cloudConnectToken", ZString::kClassName},
      {"cloudConnectTicket", ZString::kClassName},
      {"commonCredentialUID", ZString::kClassName},
      {"generic.appSpecificSettings", ZDictionary::kClassName},
      {"ssh.useTunnel", ZNumber::kClassName},
      {"ssh.tunnelUID", ZString::kClassName},
      {"ssh.tunnelHost", ZString::kClassName},
      {"ssh.tunnelPort", ZNumber::kClassName},
      {"ssh.tunnelUsername", ZString::kClassName},
      {"ssh.tunnelAuthType", ZString::kClassName},
      {"ssh.tunnelPassword", ZString::kClassName},
      {"ssh.tunnelPublicKeyPassphrase", ZString::kClassName},
      {"ssh.tunnelPrivateKeyPath", ZString::kClassName},
      {"ssh.tunnelPrivateKeyPathSandbox", ZString::kClassName},
      {"ssh.tunnelPrivateKeyPathContent", ZData::kClassName},
      {"ssh.tunnelNeedStoreAuth", ZNumber::kClassName},
  };
  for (const Entry& entry : kTable)
    if (hvIsText(key, entry.key)) return entry.className;
  return nullptr;
}

// Stored settings can hold any class under a key, while the accessors expect a certain one. A port
// kept as the text "22", for example, is removed because ssh.tunnelPort must be a number. Keys
// without an entry in the table are left as they are.
void RFBServerSettings::dropMistypedValues() {
  ZSmartPtr<ZMutableArray> keys;
  // The keys are gathered in an array of their own, so entries can be removed from the dictionary
  // during the loop.
  m_dictionary->allKeys(keys);
  for (uint64_t i = 0; i < keys->count(); ++i) {
    auto* key = zCast<ZString>(keys->objectAtIndexUnretained(i));
    const char* wanted = key ? valueClassForKey(key) : nullptr;
    if (!wanted) continue;
    ZSmartPtr<ZObject> value;
    m_dictionary->objectForKey(value, key);
    bool fits = value && value->castTo(wanted) != nullptr;
    if (fits && hvIsText(key, "categories")) {
      // The category list holds ids; other lists (encodings, displays,
      // security types) hold numbers, pairs and dictionaries.
      auto* list = zCast<ZArray>(value.get());
      // One element that is not a string spoils the whole list; the loop stops there and the key
      // is removed.
      for (uint64_t j = 0; fits && j < list->count(); ++j)
        fits = zCast<ZString>(list->objectAtIndexUnretained(j)) != nullptr;
    }
    if (fits) continue;
    logMessage(kTag, this, 1, "ignoring stored value of the wrong type for key %s",
               key->UTF8String());
    m_dictionary->removeObjectForKey(key);
  }
}

// ---- Key lists and stored forms ----

void RFBServerSettings::primaryKeys(ZSmartPtr<ZMutableArray>& out) {
  // These keys form the first half of the stored record and the first comparison in isEqual. A
  // setting missing from both this list and secondaryKeys is neither compared nor written by
  // persistentDictionary.
  ZMutableArray::create(out);
  addKeys(out, {"connectionType", "categories", "serverUid", "name", "address"});
  addPrimaryKeys(out);
  addKeys(out, {"ssh.tunnelNeedStoreAuth", "ssh.useTunnel", "ssh.tunnelHost", "ssh.tunnelPort",
                "ssh.tunnelUsername", "ssh.tunnelUID"});
  // When the policy forbids connection information, the agent settings drop out of the stored form
  // and of comparisons, though they stay in m_dictionary.
  if (HVGlobalPolicy::allowsConnectionInfo()) addKeys(out, {"agent.useAgentKind", "agent.port"});
  addKeys(out, {"commonCredentialUID", "privacy.storeThumbnail", "notes"});
}

void RFBServerSettings::secondaryKeys(ZSmartPtr<ZMutableArray>& out) {
  ZMutableArray::create(out);
  addKeys(out, {"generic.appSpecificSettings", "macAddress", "hideLocalCursor",
                "alwaysShowCursor"});
  addSecondaryKeys(out);
  addKeys(out, {"ssh.tunnelAuthType"});
  ZSmartPtr<ZString> auth;
  stringForKey(auth, "ssh.tunnelAuthType");
  // The key file settings are listed just for public key authentication. After a switch to
  // password authentication, the path and the content no longer go into the stored form.
  if (hvIsText(auth, kPublicKeyAuth))
    addKeys(out, {"ssh.tunnelPrivateKeyPath", "ssh.tunnelPrivateKeyPathContent"});
}

// Reads m_dictionary directly and not through objectForKey, so it starts no keychain load and
// includes no computed or default values. Keys without a value are left out.
void RFBServerSettings::settingsForKeys(ZSmartPtr<ZMutableDictionary>& out, ZArray* keys) const {
  ZMutableDictionary::createEmpty(out);
  for (uint64_t i = 0; i < keys->count(); ++i) {
    ZObject* key = keys->objectAtIndexUnretained(i);
    ZSmartPtr<ZObject> value;
    m_dictionary->objectForKey(value, key);
    if (value) out->setObjectForKey(value, key);
  }
}

void RFBServerSettings::primarySettings(ZSmartPtr<ZMutableDictionary>& out) {
  ZSmartPtr<ZMutableArray> keys;
  primaryKeys(keys);
  settingsForKeys(out, keys);
}

void RFBServerSettings::secondarySettings(ZSmartPtr<ZMutableDictionary>& out) {
  ZSmartPtr<ZMutableArray> keys;
  secondaryKeys(keys);
  settingsForKeys(out, keys);
}

void RFBServerSettings::primarySettingsData(ZSmartPtr<ZMutableData>& out) {
  ZSmartPtr<ZMutableDictionary> settings;
  primarySettings(settings);
  ZPropertyList::binaryData(out, settings);
}

void RFBServerSettings::secondarySettingsData(ZSmartPtr<ZMutableData>& out) {
  ZSmartPtr<ZMutableDictionary> settings;
  secondarySettings(settings);
  ZPropertyList::binaryData(out, settings);
}

// Looks in the dictionary itself; asking objectForKey instead would start a keychain load just to
// answer the question.
bool RFBServerSettings::containsSecretValues() {
  ZSmartPtr<ZMutableArray> secrets;
  secretKeys(secrets);
  for (uint64_t i = 0; i < secrets->count(); ++i) {
    ZSmartPtr<ZObject> value;
    m_dictionary->objectForKey(value, secrets->objectAtIndexUnretained(i));
    if (value) return true;
  }
  return false;
}

// ---- Named accessors ----

void RFBServerSettings::connectionType(ZSmartPtr<ZString>& out) const {
  dictionaryString(out, "connectionType");
}
void RFBServerSettings::serverUid(ZSmartPtr<ZString>& out) const {
  dictionaryString(out, "serverUid");
}
void RFBServerSettings::name(ZSmartPtr<ZString>& out) const { dictionaryString(out, "name"); }
void RFBServerSettings::address(ZSmartPtr<ZString>& out) const {
  dictionaryString(out, "address");
}

// The MAC address belongs to the machine at the old address, so it is cleared when the address
// changes. The first address of a new record clears nothing, and with an ssh.tunnelUID the address
// does not decide, since setTunnelHost then does the clearing.
void RFBServerSettings::setAddress(ZString* address) {
  ZSmartPtr<ZString> tunnelUID, current;
  stringForKey(tunnelUID, "ssh.tunnelUID");
  dictionaryString(current, "address");
  if (!tunnelUID && current && !current->isEqual(address)) putValue(nullptr, "macAddress");
  putValue(address, "address");
}

void RFBServerSettings::useAgentKind(ZSmartPtr<ZString>& out) {
  stringForKey(out, "agent.useAgentKind");
}
// Goes through setObjectForKey and not putValue, so the defaults of the record's class are applied
// again after the kind changes.
void RFBServerSettings::setUseAgentKind(ZString* kind) {
  ignoreResult(setObjectForKey(kind, "agent.useAgentKind"),
               "a model or dictionary only refuses a null key");
}
bool RFBServerSettings::usesCloudAgent() {
  ZSmartPtr<ZString> kind;
  useAgentKind(kind);
  return hvIsText(kind, "agent.useCloud");
}
int32_t RFBServerSettings::agentPort() { return intForKey("agent.port"); }

void RFBServerSettings::macAddress(ZSmartPtr<ZData>& out) const {
  m_dictionary->dataForKey(out, hvKey("macAddress"));
}
void RFBServerSettings::setMacAddress(ZData* address) { putValue(address, "macAddress"); }
void RFBServerSettings::cloudGSURL(ZSmartPtr<ZString>& out) const {
  dictionaryString(out, "cloudGSURL");
}
void RFBServerSettings::setCloudGSURL(ZString* url) {
  ignoreResult(setObjectForKey(url, "cloudGSURL"), "a model or dictionary only refuses a null key");
}
void RFBServerSettings::cloudConnectToken(ZSmartPtr<ZString>& out) const {
  dictionaryString(out, "cloudConnectToken");
}
void RFBServerSettings::setCloudConnectToken(ZString* token) {
  ignoreResult(setObjectForKey(token, "cloudConnectToken"),
               "a model or dictionary only refuses a null key");
}
void RFBServerSettings::cloudConnectTicket(ZSmartPtr<ZString>& out) const {
  dictionaryString(out, "cloudConnectTicket");
}
void RFBServerSettings::setCloudConnectTicket(ZString* ticket) {
  ignoreResult(setObjectForKey(ticket, "cloudConnectTicket"),
               "a model or dictionary only refuses a null key");
}
void RFBServerSettings::commonCredentialUID(ZSmartPtr<ZString>& out) {
  stringForKey(out, "commonCredentialUID");
}
bool RFBServerSettings::hideLocalCursor() const { return dictionaryBool("hideLocalCursor"); }
void RFBServerSettings::setHideLocalCursor(bool flag) { putBool(flag, "hideLocalCursor"); }
bool RFBServerSettings::alwaysShowCursor() const { return dictionaryBool("alwaysShowCursor"); }
void RFBServerSettings::setAlwaysShowCursor(bool flag) { putBool(flag, "alwaysShowCursor"); }
bool RFBServerSettings::isClipboardAutoSyncAvailable() const {
  return dictionaryBool("clipboard.isAutoSyncAvailable");
}
void RFBServerSettings::setClipboardAutoSyncAvailable(bool flag) {
  putBool(flag, "clipboard.isAutoSyncAvailable");
}
bool RFBServerSettings::isClipboardAutoSyncEnabled() {
  return boolForKey("clipboard.isAutoSyncEnabled");
}
void RFBServerSettings::setClipboardAutoSyncEnabled(bool flag) {
  putBool(flag, "clipboard.isAutoSyncEnabled");
}
bool RFBServerSettings::clipboardCanUserRequest() const {
  return dictionaryBool("clipboard.canUserRequest");
}
void RFBServerSettings::setClipboardCanUserRequest(bool flag) {
  putBool(flag, "clipboard.canUserRequest");
}
bool RFBServerSettings::clipboardCanUserSend() const {
  return dictionaryBool("clipboard.canUserSend");
}
void RFBServerSettings::setClipboardCanUserSend(bool flag) {
  putBool(flag, "clipboard.canUserSend");
}
bool RFBServerSettings::clipboardCanSendPromises() const {
  return dictionaryBool("clipboard.canSendPromises");
}
void RFBServerSettings::setClipboardCanSendPromises(bool flag) {
  putBool(flag, "clipboard.canSendPromises");
}
void RFBServerSettings::serverKeyboardLayout(ZSmartPtr<ZString>& out) const {
  dictionaryString(out, "serverKeyboardLayout");
}
void RFBServerSettings::setServerKeyboardLayout(ZString* layout) {
  putValue(layout, "serverKeyboardLayout");
}

// An RDP record reports Windows whatever is stored; the stored choice is left alone and shows
// again if the type changes.
void RFBServerSettings::hostOS(ZSmartPtr<ZString>& out) const {
  ZSmartPtr<ZString> type;
  connectionType(type);
  if (hvIsText(type, "connectionTypeRDP"))
    out = hvKey("windows");
  else
    dictionaryString(out, "hostOS");
}

void RFBServerSettings::droidKeyboardType(ZSmartPtr<ZString>& out) const {
  dictionaryString(out, "droid.keyboardType");
}
void RFBServerSettings::setDroidKeyboardType(ZString* type) {
  putValue(type, "droid.keyboardType");
}
void RFBServerSettings::appSpecificSettings(ZSmartPtr<ZDictionary>& out) const {
  m_dictionary->dictionaryForKey(out, hvKey("generic.appSpecificSettings"));
}
void RFBServerSettings::setAppSpecificSettings(ZDictionary* settings) {
  putValue(settings, "generic.appSpecificSettings");
}
void RFBServerSettings::sshTunnelUID(ZSmartPtr<ZString>& out) {
  stringForKey(out, "ssh.tunnelUID");
}
void RFBServerSettings::setUseTunnel(bool flag) { putBool(flag, "ssh.useTunnel"); }

// The counterpart of setAddress: with an ssh.tunnelUID the MAC address follows the tunnel host, so
// a different host clears it.
void RFBServerSettings::setTunnelHost(ZString* host) {
  ZSmartPtr<ZString> tunnelUID, current;
  stringForKey(tunnelUID, "ssh.tunnelUID");
  dictionaryString(current, "ssh.tunnelHost");
  if (tunnelUID && current && !current->isEqual(host)) putValue(nullptr, "macAddress");
  putValue(host, "ssh.tunnelHost");
}

void RFBServerSettings::setTunnelPort(ZNumber* port) { putValue(port, "ssh.tunnelPort"); }
void RFBServerSettings::setTunnelUsername(ZString* user) { putValue(user, "ssh.tunnelUsername"); }
void RFBServerSettings::setTunnelAuthType(ZString* type) { putValue(type, "ssh.tunnelAuthType"); }

// The load comes first because a later one would overwrite the new password with the stored one.
// loadSecrets itself stores through this setter, so a load raises m_secretsChanged as well.
void RFBServerSettings::setTunnelPassword(ZString* password) {
  loadSecretsIfNeeded();
  putValue(password, "ssh.tunnelPassword");
  m_secretsChanged = true;
}

// Follows the same order as setTunnelPassword, for the same reason.
void RFBServerSettings::setTunnelPublicKeyPassphrase(ZString* passphrase) {
  loadSecretsIfNeeded();
  putValue(passphrase, "ssh.tunnelPublicKeyPassphrase");
  m_secretsChanged = true;
}

void RFBServerSettings::setTunnelPrivateKeyPathSandbox(ZString* path) {
  putValue(path, "ssh.tunnelPrivateKeyPathSandbox");
}

bool RFBServerSettings::isTunnelNeedStoreAuth() const {
  return dictionaryBool("ssh.tunnelNeedStoreAuth");
}

// This flag decides whether collectKeychainSecrets includes the tunnel secret. Switching it off
// must therefore count as a change, or saveSecrets would return early and leave the old item in
// the keychain.
void RFBServerSettings::setTunnelNeedStoreAuth(bool flag) {
  putBool(flag, "ssh.tunnelNeedStoreAuth");
  m_secretsChanged = true;
}

// Afterwards collectKeychainSecrets leaves out the tunnel secret, and saveSecrets removes the
// keychain item if nothing else is left to keep.
void RFBServerSettings::clearSecretsAndTunnelAuth() {
  clearSecrets();
  setTunnelNeedStoreAuth(false);
}

// SSH and unknown types give false here, although createFromScannedServer can make such records.
bool RFBServerSettings::isSupportedConnectionType() const {
  ZSmartPtr<ZString> type;
  connectionType(type);
  return hvIsText(type, "connectionTypeVNC") || hvIsText(type, "connectionTypeRDP") ||
         hvIsText(type, "connectionTypeHVP");
}

bool RFBServerSettings::isVNCOrHVP() const {
  ZSmartPtr<ZString> type;
  connectionType(type);
  return hvIsText(type, "connectionTypeVNC") || hvIsText(type, "connectionTypeHVP");
}

// Copies the tunnel fields into a separate SSH settings object. Null means that the tunnel is
// switched off. The object gets the shared keychain, not the one attached to this record.
void RFBServerSettings::createTunnelSettings(ZSmartPtr<SSHServerSettings>& out) {
  out = nullptr;
  if (!boolForKey("ssh.useTunnel")) return;
  ZSmartPtr<ZKeychain> keychain;
  ZKeychain::shared(keychain);
  out = new SSHServerSettings(keychain);
  ZSmartPtr<ZString> text;
  stringForKey(text, "ssh.tunnelHost");
  if (!text) stringForKey(text, "address");
  out->setHost(text);
  ZSmartPtr<ZNumber> port;
  numberForKey(port, "ssh.tunnelPort");
  out->setPort(port);
  stringForKey(text, "ssh.tunnelUsername");
  out->setUsername(text);
  ZSmartPtr<ZString> auth;
  stringForKey(auth, "ssh.tunnelAuthType");
  // Without an authentication type the host, port and user are still passed on, but no password or
  // key.
  if (!auth) return;
  out->setAuthType(auth);
  // Just the secret that matches the type is handed over; the other may still be in the record
  // from an earlier choice.
  if (hvIsText(auth, kPasswordAuth)) {
    stringForKey(text, "ssh.tunnelPassword");
    out->setPassword(text);
  } else if (hvIsText(auth, kPublicKeyAuth)) {
    stringForKey(text, "ssh.tunnelPublicKeyPassphrase");
    out->setPassphrase(text);
    ZSmartPtr<ZData> key;
    dataForKey(key, "ssh.tunnelPrivateKeyPathContent");
    // Key content held in the record wins. If there is none, the file at ssh.tunnelPrivateKeyPath
    // is read, or the one at the sandbox path when the first path is missing. The second path is
    // not tried when reading the first one fails.
    if (!key) {
      ZSmartPtr<ZString> path;
      stringForKey(path, "ssh.tunnelPrivateKeyPath");
      if (!path) stringForKey(path, "ssh.tunnelPrivateKeyPathSandbox");
      ZSmartPtr<ZFileManager> files;
      ZFileManager::defaultManager(files);
      ZSmartPtr<ZMutableData> contents;
      if (path && files) files->contentsAtPath(contents, path);
      key = contents.get();
    }
    // If neither source gave data, no key is set, and validate reports the missing key for public
    // key authentication.
    if (key) out->setPrivateKey(key);
  }
}

// ---- Keychain secrets ----

void RFBServerSettings::loadSecretsIfNeeded() {
  // A load counts as done even if there was no keychain or no item, so it is not repeated at each
  // access. reloadSecretsIfLoaded reads again on request.
  if (m_secretsLoaded) return;
  // Set first: loading stores the secrets through setters that load too.
  m_secretsLoaded = true;
  loadSecrets();
}

// Finds and decodes the stored secrets of one record. Null covers a missing keychain, UID or item
// and data that cannot be parsed, so the caller treats them all as nothing stored.
void RFBServerSettings::loadKeychainDictionary(ZSmartPtr<ZDictionary>& out, ZString* uid) {
  out = nullptr;
  if (!m_keychain || !uid) return;
  ZSmartPtr<ZData> data;
  m_keychain->dataForService(data, uid);
  // Items may also be filed under an account name: the UID "42" is looked up as "server_42" when
  // the service lookup finds nothing.
  if (!data) {
    ZSmartPtr<ZString> account;
    legacyKeychainAccount(account, uid);
    m_keychain->dataForAccount(data, account);
  }
  if (!data) return;
  ZSmartPtr<ZObject> parsed;
  ZPropertyList::objectFromBinaryData(parsed, data);
  if (!parsed) {
    logMessage(kTag, this, 3, "failed to decrypt data to plist for keychain uid %N", uid);
    return;
  }
  // A property list that is not a dictionary casts to null and is not logged.
  out = parsed.cast<ZDictionary>();
}

void RFBServerSettings::loadSecrets() {
  if (!m_keychain) return;
  ZSmartPtr<ZString> uid;
  serverUid(uid);
  ZSmartPtr<ZDictionary> stored;
  loadKeychainDictionary(stored, uid);
  if (!stored) return;
  // The record's class takes its own secrets before the tunnel is considered, since it may have
  // some even when no tunnel is used.
  takeKeychainSecrets(stored);
  // The tunnel secret is taken just when a tunnel is in use and storing was agreed to; the same
  // test guards collectKeychainSecrets, so both directions match.
  if (!boolForKey("ssh.useTunnel") || !isTunnelNeedStoreAuth()) return;
  ZSmartPtr<ZString> auth, secret;
  stringForKey(auth, "ssh.tunnelAuthType");
  if (hvIsText(auth, kPasswordAuth)) {
    stored->stringForKey(secret, hvKey("sshPassword"));
    // A secret missing from the item leaves the value in the record untouched.
    if (secret) setTunnelPassword(secret);
  } else if (hvIsText(auth, kPublicKeyAuth)) {
    stored->stringForKey(secret, hvKey("sshPassphrase"));
    if (secret) setTunnelPublicKeyPassphrase(secret);
  }
}

// A record that has not loaded yet needs nothing here, because its first read of a secret fetches
// the current keychain content.
void RFBServerSettings::reloadSecretsIfLoaded() {
  if (m_secretsLoaded) loadSecrets();
}

// The reverse of loadSecrets: gathers what belongs in the keychain item under the names that
// loading looks for. It adds to the dictionary it is given, so the caller must pass an empty one
// to get these secrets alone.
void RFBServerSettings::collectKeychainSecrets(ZMutableDictionary* keychainDictionary) {
  putKeychainSecrets(keychainDictionary);
  if (!boolForKey("ssh.useTunnel") || !isTunnelNeedStoreAuth()) return;
  ZSmartPtr<ZString> auth, secret;
  stringForKey(auth, "ssh.tunnelAuthType");
  const bool password = hvIsText(auth, kPasswordAuth);
  stringForKey(secret, password ? "ssh.tunnelPassword" : "ssh.tunnelPublicKeyPassphrase");
  if (secret)
    keychainDictionary->setObjectForKey(secret, hvKey(password ? "sshPassword" : "sshPassphrase"));
}

// Writes the collected secrets as one property list, filed under the record's UID. Nothing happens
// when no secret has changed or no keychain is attached.
void RFBServerSettings::saveSecrets() {
  if (!m_secretsChanged || !m_keychain) return;
  ZSmartPtr<ZMutableDictionary> secrets;
  ZMutableDictionary::createEmpty(secrets);
  collectKeychainSecrets(secrets);
  // With nothing left to keep, the item is removed; otherwise the old secrets would come back at
  // the next load.
  if (secrets->count() == 0) {
    removeKeychainItems();
    return;
  }
  ZSmartPtr<ZMutableData> data;
  ZPropertyList::binaryData(data, secrets);
  // If encoding fails, the existing item stays as it was.
  if (!data) return;
  ZSmartPtr<ZMutableDictionary> attributes;
  ZMutableDictionary::createEmpty(attributes);
  ZSmartPtr<ZString> text;
  keychainAccount(text);
  // The base record has no account name, and the attribute is then left out.
  if (text) attributes->setObjectForKey(text, hvKey("account"));
  address(text);
  if (text) {
    ZSmartPtr<ZString> label;
    keychainLabel(label, text);
    attributes->setObjectForKey(label, hvKey("label"));
  }
  // The same variable now holds the UID, which must be the service name because
  // loadKeychainDictionary searches by it first.
  serverUid(text);
  ignoreResult(m_keychain->setDataForService(text, attributes, data),
               "the keychain logs a refused write; the password is asked for next time");
}

// Both places must be cleared. If the item under the prefixed account stayed,
// loadKeychainDictionary would fall back to it and the deleted secrets would return.
void RFBServerSettings::removeKeychainItems() {
  if (!m_keychain) return;
  ZSmartPtr<ZString> uid, account;
  serverUid(uid);
  logMessage(kTag, this, 3, "removing keychain info for item %N", uid.get());
  ignoreResult(m_keychain->removeItemForService(uid),
               "an item that is already gone needs no removing");
  legacyKeychainAccount(account, uid);
  ignoreResult(m_keychain->removeItemForAccount(account),
               "an item that is already gone needs no removing");
}

void RFBServerSettings::keychainLabel(ZSmartPtr<ZString>& out, ZString* text) {
  textWithPrefix(out, "Halvane Computer: ", text);
}

// The format must stay as it is, since existing items are found by this exact text.
void RFBServerSettings::legacyKeychainAccount(ZSmartPtr<ZString>& out, ZString* uid) {
  textWithPrefix(out, kLegacyAccountPrefix, uid);
}

// ---- Defaults and property import ----

void RFBServerSettings::fillCommonDefaults() {
  // Fills gaps and leaves present values alone, so it can run after every write. It has to use
  // putValue and putBool: setObjectForKey calls this method and would recurse without end.
  auto fill = [this](const char* key, const char* value) {
    if (!dictionaryHas(key)) putValue(hvKey(value), key);
  };
  auto fillBool = [this](const char* key, bool value) {
    // The test is for presence and not for truth, so a stored false is not turned back into true.
    if (!dictionaryHas(key)) putBool(value, key);
  };
  fill("connectionType", "connectionTypeVNC");
  // The UID names the keychain item, so it is assigned just once; replacing it would cut the
  // record off from its stored secrets.
  if (!dictionaryHas("serverUid")) assignNewServerUid();
  fillBool("privacy.storeThumbnail", true);
  fillBool("hideLocalCursor", false);
  fillBool("alwaysShowCursor", false);
  ZSmartPtr<ZObject> keyboard;
  dictionaryValue(keyboard, "droid.keyboardType");
  // Two stored values that the choice list does not offer are turned into the automatic setting,
  // as is a missing one.
  if (!keyboard || hvIsText(keyboard, "droid.keyboardType.softwareNoAutoCompletion") ||
      hvIsText(keyboard, "droid.keyboardType.softwareAutoCompletion"))
    putValue(hvKey("droid.keyboardType.auto"), "droid.keyboardType");
  fill("serverKeyboardLayout", "en-US");
  fill("hostOS", "other");
  fill("agent.useAgentKind", "agent.useAgentNone");
}

// Turns an imported value into a flag. A number passes through unchanged, the text "1" is true,
// and anything else is false, including the texts "true" and "yes".
void RFBServerSettings::boolNumberFromValue(ZSmartPtr<ZNumber>& out, ZObject* value) {
  if (auto* number = zCast<ZNumber>(value)) {
    out = number;
    return;
  }
  ZNumber::numberWithBool(out, hvIsText(value, "1"));
}

namespace {

// Pairs of an imported property name and the setting it fills. The names match apart from the
// prefix, except that showToolbar sets the iOS toolbar setting.
const char* const kKioskKeys[][2] = {
    {"fitAndLockScreen", "kiosk.fitAndLockScreen"},
    {"longTapForDrag", "kiosk.longTapForDrag"},
    {"threeFingerTapExit", "kiosk.threeFingerTapExit"},
    {"dontDimScreen", "kiosk.dontDimScreen"},
    {"keepWIFI", "kiosk.keepWIFI"},
    {"visualizeClicks", "kiosk.visualizeClicks"},
    {"clickSounds", "kiosk.clickSounds"},
    {"hideMouseCursor", "kiosk.hideMouseCursor"},
    {"lowBatteryNotifier", "kiosk.lowBatteryNotifier"},
    {"showToolbar", "kiosk.iOSShowToolbar"},
    {"askMasterPasswordForToolbar", "kiosk.askMasterPasswordForToolbar"},
    {"autoReconnect", "kiosk.autoReconnect"},
};

}  // namespace

// Lists the names that applyProperties looks for. The two must be kept in step, though the kiosk
// names come from the shared table and follow by themselves.
void RFBServerSettings::addPropertyKeys(ZMutableArray* keys) {
  addKeys(keys, {"sshTunnelPassword", "sshTunnelHost", "sshTunnelPort", "sshTunnelUsername",
                 "masterPassword"});
  for (const auto& pair : kKioskKeys) keys->addObject(hvKey(pair[0]));
}

// Applies imported properties on top of the record. A property that is absent leaves its setting
// as it was.
void RFBServerSettings::applyProperties(const ZDictionary* properties) {
  if (!properties) return;
  ZSmartPtr<ZString> text;
  properties->stringForKey(text, hvKey("sshTunnelPassword"));
  // The password is taken even without a user name, but in that case the tunnel is not switched on
  // here.
  if (text) {
    loadSecretsIfNeeded();
    setTunnelPassword(text);
  }

  ZSmartPtr<ZString> host, port, user;
  properties->stringForKey(host, hvKey("sshTunnelHost"));
  properties->stringForKey(port, hvKey("sshTunnelPort"));
  properties->stringForKey(user, hvKey("sshTunnelUsername"));
  // The user name is what turns the tunnel on: a host or port without it is ignored. With just a
  // user name, the port becomes 22 and the type password authentication, while "2222" as the port
  // text gives 2222.
  if (user) {
    int32_t portValue = 22;
    if (port) portValue = port->intValue();
    setUseTunnel(true);
    ZSmartPtr<ZNumber> number;
    ZNumber::numberWithInt(number, portValue);
    setTunnelPort(number);
    setTunnelUsername(user);
    setTunnelAuthType(hvKey(kPasswordAuth));
    // If no host is given, the present ssh.tunnelHost stays, and without one createTunnelSettings
    // uses the record's address.
    if (host) setTunnelHost(host);
  }

  properties->stringForKey(text, hvKey("masterPassword"));
  if (text)
    ignoreResult(setObjectForKey(text, "kiosk.masterPassword"),
                 "a model or dictionary only refuses a null key");

  for (const auto& pair : kKioskKeys) {
    ZSmartPtr<ZObject> value;
    properties->objectForKey(value, hvKey(pair[0]));
    if (!value) continue;
    ZSmartPtr<ZNumber> flag;
    boolNumberFromValue(flag, value);
    ignoreResult(setObjectForKey(flag, pair[1]), "a model or dictionary only refuses a null key");
  }
}

// ---- Display values ----

namespace {

// The wide-area name domain of Back to My Mac, dots on both sides.
const char kBackToMyMacSuffix[] = ".members.btmm.icloud.com.";

// A missing mode or entry reads as 0, so the comparison and title code needs no null tests.
int64_t modeInteger(const ZDictionary* mode, const char* key) {
  ZSmartPtr<ZNumber> number;
  if (mode) mode->numberForKey(number, hvKey(key));
  return number ? number->longLongValue() : 0;
}

double modeScale(const ZDictionary* mode) {
  ZSmartPtr<ZNumber> number;
  if (mode) mode->numberForKey(number, hvKey("scale"));
  return number ? number->doubleValue() : 0.0;
}

// Adapts compareDisplayModes to the callback form of the sort. An element that is not a dictionary
// becomes null and ranks as a mode with all values 0.
int64_t compareModeObjects(ZObject* a, ZObject* b, void*) {
  return RFBServerSettings::compareDisplayModes(zCast<ZDictionary>(a), zCast<ZDictionary>(b));
}

}  // namespace

// Chooses the text shown for the record's location. A name found by backToMyMacName goes before
// the agent kind; after that a direct record shows its address, a cloud record its machine UID,
// and an unrecognised kind an empty text.
void RFBServerSettings::displayAddress(ZSmartPtr<ZString>& out) {
  out = nullptr;
  ZSmartPtr<ZString> name;
  backToMyMacName(name);
  if (name) {
    ZString::stringWithCFormat(out, "%s (iCloud)", name->UTF8String());
    return;
  }
  ZSmartPtr<ZString> kind, text;
  useAgentKind(kind);
  if (hvIsText(kind, "agent.useAgentNone")) {
    address(text);
    // An empty address is replaced by a placeholder here, while the local agent case below returns
    // whatever is stored.
    out = text && text->length() > 0 ? text.get() : hvKey("<unknown address>").get();
  } else if (hvIsText(kind, "agent.useLocal")) {
    address(out);
  } else if (hvIsText(kind, "agent.useCloud")) {
    agentMachineUID(out);
  } else {
    out = hvKey("").get();
  }
}

bool RFBServerSettings::isBackToMyMacAddress() {
  ZSmartPtr<ZString> name;
  backToMyMacName(name);
  return static_cast<bool>(name);
}

// Takes the computer name out of a wide-area address. For "mac.123.members.btmm.icloud.com." the
// suffix starts at 7, which leaves "mac.123", and cutting at the last dot gives "mac". Any other
// address gives null.
void RFBServerSettings::backToMyMacName(ZSmartPtr<ZString>& out) {
  out = nullptr;
  ZSmartPtr<ZString> text;
  address(text);
  if (!text) return;
  const std::string host = text->stdString();
  const std::string suffix = kBackToMyMacSuffix;
  const size_t at = host.find(suffix);
  // The suffix has to end the address, including its final dot; text after it means that this is
  // some other host.
  if (at == std::string::npos || at + suffix.size() != host.size()) return;
  std::string name = host.substr(0, at);
  const size_t dot = name.rfind('.');
  // Just the last label is cut off, so dots within the computer name survive.
  if (dot != std::string::npos) name.resize(dot);
  ZString::stringWithStdString(out, name);
}

// Builds the short labels for a record. An SSH tunnel takes precedence over a gateway, a gateway
// over a local agent, and that over an unusual port, so one label shows at most one of these.
// Unknown types get an empty list.
void RFBServerSettings::tags(ZSmartPtr<ZMutableArray>& out) {
  ZMutableArray::create(out);
  ZSmartPtr<ZString> type, kind;
  connectionType(type);
  useAgentKind(kind);
  ZSmartPtr<ZObject> tunnel;
  objectForKey(tunnel, "ssh.tunnelUID");
  const int32_t portNumber = port();
  ZSmartPtr<ZString> tag;
  auto withPort = [&](const char* name) {
    ZString::stringWithCFormat(tag, "%s:%d", name, portNumber);
  };
  if (hvIsText(type, "connectionTypeVNC")) {
    // A port of 0 means not set. Port 5901 gives "VNC:5901", while 0 and 5900 give plain "VNC".
    if (tunnel)
      tag = hvKey("VNC+SSH");
    else if (hvIsText(kind, "agent.useLocal"))
      tag = hvKey("VNC+A");
    else if (portNumber != 0 && portNumber != 5900)
      withPort("VNC");
    else
      tag = hvKey("VNC");
  } else if (hvIsText(type, "connectionTypeSSH")) {
    if (portNumber != 22)
      withPort("SSH");
    else
      tag = hvKey("SSH");
  } else if (hvIsText(type, "connectionTypeRDP")) {
    ZSmartPtr<ZObject> gateway;
    objectForKey(gateway, "rdpTsg.UID");
    // The default RDP port is 3389, so 3390 gives "RDP:3390", provided no tunnel, gateway or local
    // agent applies.
    if (tunnel)
      tag = hvKey("RDP+SSH");
    else if (gateway)
      tag = hvKey("RDP+RDG");
    else if (hvIsText(kind, "agent.useLocal"))
      tag = hvKey("RDP+A");
    else if (portNumber != 0 && portNumber != 3389)
      withPort("RDP");
    else
      tag = hvKey("RDP");
  } else if (hvIsText(type, "connectionTypeHVP")) {
    // HVP labels go straight into the list, since there can be two; tag stays null and the last
    // line adds nothing.
    out->addObject(hvKey("TEVO"));
    ZSmartPtr<HVServerInfo> info;
    scannedServerInfo(info);
    if (info && info->hasFileTransfer()) out->addObject(hvKey("FT"));
  }
  if (tag) out->addObject(tag);
}

// Finds the host system from the strongest evidence down: the scan of a cloud machine, the stored
// choice, the scan of any other machine, then hints from its endpoints. The result is "other" when
// nothing fits.
void RFBServerSettings::effectiveHostOS(ZSmartPtr<ZString>& out) {
  // Scans and settings spell the Mac system differently, so "macOS" becomes the stored form
  // "macosx". An unknown name gives null and the search goes on.
  auto fromScan = [](const ZString* os) -> const char* {
    if (hvIsText(os, "windows")) return "windows";
    if (hvIsText(os, "macOS")) return "macosx";
    if (hvIsText(os, "linux")) return "linux";
    return nullptr;
  };
  ZSmartPtr<HVServerInfo> info;
  scannedServerInfo(info);
  if (info) {
    ZSmartPtr<ZString> machine;
    info->cloudMachineID(machine);
    // The scan overrules the stored choice just when it carries a cloud machine ID; without one it
    // is used further down.
    const char* os = machine ? fromScan(info->operatingSystem()) : nullptr;
    if (os) {
      out = hvKey(os);
      return;
    }
  }
  ZSmartPtr<ZString> chosen;
  hostOS(chosen);
  // RDP records end here, because hostOS answers "windows" for them.
  if (chosen && !hvIsText(chosen, "other")) {
    out = chosen;
    return;
  }
  out = hvKey("other");
  if (!info) return;
  if (const char* os = fromScan(info->operatingSystem())) {
    out = hvKey(os);
    return;
  }
  if (info->isMac()) {
    out = hvKey("macosx");
    return;
  }
  ZSmartPtr<ZArray> endpoints;
  info->connections(endpoints);
  // The first endpoint that gives a hint decides, so a server offering both RDP and Screen Sharing
  // is judged by the order of its list.
  for (uint64_t i = 0; endpoints && i < endpoints->count(); ++i) {
    auto* endpoint = zCast<HVServerInfoConnection>(endpoints->objectAtIndexUnretained(i));
    if (!endpoint) continue;
    if (hvIsText(endpoint->type(), "connectionTypeRDP")) {
      out = hvKey("windows");
      return;
    }
    // Screen Sharing on a Mac answers with the protocol version 3.889.
    if (hvIsText(endpoint->type(), "connectionTypeVNC") && endpoint->versionMajor() == 3 &&
        endpoint->versionMinor() == 889) {
      out = hvKey("macosx");
      return;
    }
  }
}

// Maps the active display ID to its place in the list. An ID that is not found also gives 0, so
// the result cannot tell the first display from no match.
uint64_t RFBServerSettings::activeDisplayIndex() {
  const int64_t id = activeDisplayID();
  ZSmartPtr<ZArray> list;
  displayList(list);
  for (uint64_t i = 0; list && i < list->count(); ++i) {
    auto* entry = zCast<ZDictionary>(list->objectAtIndexUnretained(i));
    ZSmartPtr<ZNumber> number;
    if (entry) entry->numberForKey(number, hvKey("displayId"));
    const uint32_t entryID = number ? number->unsignedIntValue() : 0;
    // Both sides are compared as unsigned 32-bit values, so an active ID of -1 matches a list
    // entry of 4294967295.
    if (entryID == static_cast<uint32_t>(id)) return i;
  }
  return 0;
}

// An index past the end leaves the selection as it is. An entry without a displayId selects 0.
void RFBServerSettings::selectDisplayAtIndex(uint64_t index) {
  ZSmartPtr<ZArray> list;
  displayList(list);
  if (!list || index >= list->count()) return;
  auto* entry = zCast<ZDictionary>(list->objectAtIndexUnretained(index));
  ZSmartPtr<ZNumber> number;
  if (entry) entry->numberForKey(number, hvKey("displayId"));
  setActiveDisplayID(number ? number->unsignedIntValue() : 0);
}

// Orders modes best first: a negative result puts a before b. Scale decides before size, so a mode
// of scale 2 and width 2880 comes before one of scale 1 and width 3840.
int RFBServerSettings::compareDisplayModes(const ZDictionary* a, const ZDictionary* b) {
  // Reversed on purpose, with -1 for the larger value, to get a descending sort.
  auto order = [](auto x, auto y) { return x > y ? -1 : (x < y ? 1 : 0); };
  if (int r = order(modeScale(a), modeScale(b))) return r;
  for (const char* key : {"physicalWidth", "physicalHeight", "refreshRate"})
    if (int r = order(modeInteger(a, key), modeInteger(b, key))) return r;
  const bool aInterlaced = modeInteger(a, "interlaced") != 0;
  const bool bInterlaced = modeInteger(b, "interlaced") != 0;
  // With all else equal, the progressive mode goes before the interlaced one.
  if (bInterlaced && !aInterlaced) return -1;
  if (aInterlaced && !bInterlaced) return 1;
  return 0;
}

void RFBServerSettings::sortDisplayModes(ZMutableArray* modes) {
  if (modes) modes->sortUsingFunction(compareModeObjects);
}

// Two common sizes get their usual names: 1920 by 1080 is "1080p" or "1080i". For other sizes the
// scan type is not shown, so 1024 by 768 is "1024x768" either way.
void RFBServerSettings::displayModeName(ZSmartPtr<ZString>& out, int32_t width, int32_t height,
                                        bool interlaced) {
  const char* scan = interlaced ? "i" : "p";
  if (width == 1920 && height == 1080)
    ZString::stringWithCFormat(out, "1080%s", scan);
  else if (width == 1280 && height == 720)
    ZString::stringWithCFormat(out, "720%s", scan);
  else
    ZString::stringWithCFormat(out, "%dx%d", width, height);
}

// Titles a mode by its logical size, adding the physical one for dense screens. Scale 2 with 1440
// by 900 logical and 2880 by 1800 physical gives "1440x900 Retina (2880x1800)".
void RFBServerSettings::displayModeTitle(ZSmartPtr<ZString>& out, const ZDictionary* mode,
                                         bool retinaAware) {
  const auto logicalWidth = static_cast<int32_t>(modeInteger(mode, "logicalWidth"));
  const auto logicalHeight = static_cast<int32_t>(modeInteger(mode, "logicalHeight"));
  // A scale of exactly 1.5 is not enough, and a missing scale reads as 0.0, so such modes get the
  // plain name.
  if (retinaAware && modeScale(mode) > 1.5) {
    ZString::stringWithCFormat(out, "%dx%d Retina (%dx%d)", logicalWidth, logicalHeight,
                               static_cast<int32_t>(modeInteger(mode, "physicalWidth")),
                               static_cast<int32_t>(modeInteger(mode, "physicalHeight")));
    return;
  }
  displayModeName(out, logicalWidth, logicalHeight, modeInteger(mode, "interlaced") != 0);
}
