/*
 * Keeps all gateway values in one mutable dictionary, with the login added to it from the keychain
 * when the gateway has a login of its own. Typed reads and writes go through objectForKey and
 * setObjectForKey; editing, validation, display name and fingerprint are computed from the
 * dictionary on request. The uid ties the settings to their keychain item, so it must be in place
 * before a login is loaded or saved. Changes stay in memory until saveSecrets writes the login, or
 * until a caller stores the public dictionary.
 */
#include "settings/RDGServerSettings.h"

#include <cstring>

#include "foundation/ZArray.h"
#include "foundation/ZGUID.h"
#include "foundation/ZLocalizedString.h"
#include "foundation/ZLogger.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"
#include "foundation/services/ZSHA.h"
#include "settings/HVFieldDescription.h"
#include "settings/HVKeychainLogin.h"
#include "settings/HVRedaction.h"
#include "settings/HVSettingsKeys.h"

Z_CLASS_NAME_DEF(RDGServerSettings);
// Part of the name of each stored item: with another text here, logins that are already saved
// would no longer be found.
const char RDGServerSettings::kKeychainServicePrefix[] = "Halvane RD Gateway: ";

namespace {

const char kTag[] = "RDGServerSettings";
// Drives both the redaction in description and the clearing in reloadSecrets, so a further secret
// setting has to be listed here to be covered by them.
const char* const kSecretKeys[] = {"rdp.tsgUsername", "rdp.tsgPassword"};

// Settings key and neutral exchange key, in exchange order.
const struct {
  const char* key;
  const char* neutral;
} kExchangeKeys[] = {
    {"rdpTsg.UID", "uid"},
    {"rdp.tsgHost", "host"},
    {"rdp.tsgPort", "port"},
    {"rdp.tsgDomain", "domain"},
    {"rdp.tsgBypassLocal", "bypass_local"},
    {"rdp.tsgUseSameCredentials", "use_same_credentials"},
    {"rdp.tsgUsername", "username"},
    {"rdp.tsgPassword", "password"},
};

// Treats a missing text and an empty one alike.
bool isEmpty(const ZString* text) { return !text || text->length() == 0; }

ZSmartPtr<ZString> ui(const char* text, const char* context) {
  ZSmartPtr<ZString> shown;
  localizedString(shown, text, context);
  return shown;
}

// Shifts instead of copying memory, so the bytes are the same on any processor: 443 (0x1BB) gives
// BB 01 and six zero bytes.
void putLittleEndian64(uint8_t bytes[8], uint64_t value) {
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

// The dictionary has to exist before the setters run. No login is read, as a fresh uid has no item
// yet and the shared credentials are switched on.
RDGServerSettings::RDGServerSettings(ZKeychain* keychain) : m_keychain(keychain) {
  ZMutableDictionary::createEmpty(m_dictionary);
  ZSmartPtr<ZString> id;
  hvNewUID(id);
  setUid(id);
  ignoreResult(setBoolForKey(true, "rdp.tsgUseSameCredentials"),
               "a model or dictionary only refuses a null key");
  ignoreResult(setBoolForKey(true, "rdp.tsgBypassLocal"),
               "a model or dictionary only refuses a null key");
}

// Adds no defaults: a dictionary without the same-credentials key reads as false and so has its
// own login loaded. The dictionary is filled first because loadSecrets takes the switch and the
// uid from it.
RDGServerSettings::RDGServerSettings(const ZDictionary* dictionary, ZKeychain* keychain)
    : m_keychain(keychain) {
  hvMutableCopyOrEmpty(m_dictionary, dictionary);
  loadSecrets();
}

RDGServerSettings::~RDGServerSettings() = default;

// The uid and the login held in memory count too, so two gateways with the same host but different
// uids are unequal even where contentUID agrees.
bool RDGServerSettings::isEqual(const ZObject* other) const {
  auto* settings = zCast<RDGServerSettings>(other);
  return settings && m_dictionary->isEqual(settings->m_dictionary);
}

// Hands over the whole dictionary, a login not yet saved included, and the same keychain. The uid
// is kept, so the copy and this object share one keychain item.
void RDGServerSettings::copy(ZSmartPtr<ZObject>& out) const {
  ZSmartPtr<RDGServerSettings> copy = new RDGServerSettings(m_dictionary.get(), m_keychain);
  out = static_cast<HVSettingsModel*>(copy.get());
}

void RDGServerSettings::description(ZSmartPtr<ZString>& out) const {
  hvRedactedDescription(out, kClassName, this, m_dictionary, kSecretKeys);
}

void RDGServerSettings::objectForKey(ZSmartPtr<ZObject>& out, const ZString* key) {
  m_dictionary->objectForKey(out, key);
}

// Writes memory alone; the keychain changes through saveSecrets and removeSecrets.
ZResult RDGServerSettings::setObjectForKey(ZObject* value, const ZString* key) {
  return ZResult(hvStoreValue(m_dictionary, value, key));
}

// The list depends on the same-credentials switch at the time of the call, so it has to be built
// again after that switch changes.
void RDGServerSettings::editorItems(ZSmartPtr<ZMutableArray>& out) {
  ZMutableArray::create(out);
  HVSettingsModelBuilder::addSectionHeader(out, ui("RD gateway", "RD Gateway section"), 0,
                                           nullptr, nullptr);
  HVSettingsModelBuilder::addString(out, hvKey("rdp.tsgHost"), nullptr,
                                    ui("address", "address prompt"), false, false);
  HVSettingsModelBuilder::addInt(out, hvKey("rdp.tsgPort"), nullptr, hvKey("promptTSGPort"),
                                 false);
  HVSettingsModelBuilder::addBool(out, hvKey("rdp.tsgUseSameCredentials"), nullptr, false);
  // Hiding these rows removes nothing: user name, password and domain stay in the dictionary while
  // the switch is on.
  if (!boolForKey("rdp.tsgUseSameCredentials")) {
    HVSettingsModelBuilder::addString(out, hvKey("rdp.tsgUsername"), nullptr,
                                      ui("username", "username prompt"), true, false);
    HVSettingsModelBuilder::addPassword(out, hvKey("rdp.tsgPassword"), nullptr,
                                        ui("password", "password prompt"), false);
    HVSettingsModelBuilder::addString(out, hvKey("rdp.tsgDomain"), nullptr,
                                      ui("optional", "optional domain prompt"), false, false);
  }
  HVSettingsModelBuilder::addBool(out, hvKey("rdp.tsgBypassLocal"), nullptr, false);
}

// Creates the array in each case, so an empty array means valid. The two checks are independent
// and can both report.
void RDGServerSettings::validate(ZSmartPtr<ZMutableArray>& out) {
  ZMutableArray::create(out);
  ZSmartPtr<ZString> host;
  stringForKey(host, "rdp.tsgHost");
  if (isEmpty(host))
    HVSettingsModelBuilder::addValidationError(
        out, this, hvKey("rdp.tsgHost"), ui("Enter RD gateway host.", "RD gateway host not entered"));
  ZSmartPtr<ZNumber> port;
  numberForKey(port, "rdp.tsgPort");
  // Checks the full 64-bit value: 4294967739 is 2^32 + 443 and would pass as 443 if cut to 32 bits
  // first. A missing port is accepted.
  if (port && !hvIsValidPort(port->longLongValue()))
    HVSettingsModelBuilder::addValidationError(
        out, this, hvKey("rdp.tsgPort"), ui("Invalid port specified", "RD gateway bad port"));
}

// ---- HVGatewaySettings ----

void RDGServerSettings::publicDictionary(ZSmartPtr<ZDictionary>& out) {
  // Copies from a list of permitted keys, so a new setting stays out of the stored form until it
  // is named here, and a login cannot slip in.
  ZSmartPtr<ZMutableDictionary> d;
  ZMutableDictionary::createEmpty(d);
  hvCopyPresentEntries(d, m_dictionary,
                       {"rdpTsg.UID", "rdp.tsgHost", "rdp.tsgPort", "rdp.tsgDomain",
                        "rdp.tsgBypassLocal", "rdp.tsgUseSameCredentials"});
  out = d.get();
}

// Clears first because loadSecrets may bring nothing, either with shared credentials or without an
// item; the old login would then remain.
void RDGServerSettings::reloadSecrets() {
  for (const char* key : kSecretKeys)
    ignoreResult(setObjectForKey(nullptr, key), "a model or dictionary only refuses a null key");
  loadSecrets();
}

void RDGServerSettings::loadSecrets() {
  if (boolForKey("rdp.tsgUseSameCredentials")) return;
  ZSmartPtr<ZString> service;
  keychainService(service);
  // Both the keychain and the service can be null here, the latter when there is no uid.
  hvLoadLogin(m_keychain, service, this, "rdp.tsgUsername", "rdp.tsgPassword");
}

void RDGServerSettings::saveSecrets() {
  // Without a keychain this returns before the save, so no failure is logged.
  if (!m_keychain || boolForKey("rdp.tsgUseSameCredentials")) return;
  ZSmartPtr<ZString> service, user, password;
  keychainService(service);
  stringForKey(user, "rdp.tsgUsername");
  stringForKey(password, "rdp.tsgPassword");
  // The caller gets no result: a failure shows in the log alone, and the login stays in memory.
  if (hvSaveLogin(m_keychain, service, user, password).failed())
    logMessage(kTag, this, 3, "failed to save RD gateway login to keychain");
}

// Does not look at the switch, so an item saved earlier goes even while shared credentials are on.
// The login in memory stays until reloadSecrets.
void RDGServerSettings::removeSecrets() {
  if (!m_keychain) return;
  ZSmartPtr<ZString> service;
  keychainService(service);
  ignoreResult(m_keychain->removeItemForService(service),
               "an item that is already gone needs no removing");
}

// Unlike publicDictionary, this includes the user name and password. Settings without a value are
// left out.
void RDGServerSettings::exchangeDictionary(ZSmartPtr<ZDictionary>& out) {
  ZSmartPtr<ZMutableDictionary> d;
  ZMutableDictionary::createEmpty(d);
  for (const auto& entry : kExchangeKeys) {
    ZSmartPtr<ZObject> value;
    m_dictionary->objectForKey(value, hvKey(entry.key));
    if (value) d->setObjectForKey(value, hvKey(entry.neutral));
  }
  out = d.get();
}

ZResult RDGServerSettings::takeExchangeDictionary(const ZDictionary* exchange) {
  if (!exchange) return kZResultInvalidArguments;
  // Goes through the whole table, uid included, so old values do not survive. The keychain is not
  // written; that takes a later saveSecrets.
  for (const auto& entry : kExchangeKeys) {
    ZSmartPtr<ZObject> value;
    exchange->objectForKey(value, hvKey(entry.neutral));
    ignoreResult(setObjectForKey(value, entry.key),
                 "a model or dictionary only refuses a null key");
  }
  return kZResultOK;
}

void RDGServerSettings::uid(ZSmartPtr<ZString>& out) { stringForKey(out, "rdpTsg.UID"); }

// Changes which keychain item later calls address. It neither moves an item saved under the old
// uid nor reads one under the new.
void RDGServerSettings::setUid(ZString* uid) {
  ignoreResult(setObjectForKey(uid, "rdpTsg.UID"), "a model or dictionary only refuses a null key");
}

// The order of the fields is part of the result: reordering them changes each fingerprint. The
// login in memory counts even while shared credentials are on.
void RDGServerSettings::contentUID(ZSmartPtr<ZString>& out) {
  ZSmartPtr<ZSHA> digest;
  ZSHA::createSHA256(digest);
  ZSmartPtr<ZString> text;
  stringForKey(text, "rdp.tsgHost");
  hvAddDigestText(digest, text);
  ZSmartPtr<ZNumber> port;
  numberForKey(port, "rdp.tsgPort");
  uint8_t portBytes[8];
  putLittleEndian64(portBytes, port ? port->unsignedLongLongValue() : 0);
  // The last argument tells whether a port is set. Port 0 therefore adds eight zero bytes while a
  // missing port adds none, and the two differ.
  hvAddDigestField(digest, portBytes, sizeof portBytes, static_cast<bool>(port));
  stringForKey(text, "rdp.tsgUsername");
  hvAddDigestText(digest, text);
  stringForKey(text, "rdp.tsgPassword");
  hvAddDigestText(digest, text);
  stringForKey(text, "rdp.tsgDomain");
  hvAddDigestText(digest, text);
  // Both bytes are added in each case, so a missing switch hashes like one that is false.
  const uint8_t flags[2] = {static_cast<uint8_t>(boolForKey("rdp.tsgBypassLocal") ? 1 : 0),
                            static_cast<uint8_t>(boolForKey("rdp.tsgUseSameCredentials") ? 1 : 0)};
  ignoreResult(digest->update(flags, sizeof flags),
               "hashing into memory cannot fail once the context exists");
  uint8_t bytes[ZSHA::kMaxDigestLength];
  ignoreResult(digest->finishInto(bytes, sizeof bytes), "the buffer is the digest's exact size");
  ZSmartPtr<ZGUID> guid = new ZGUID(bytes);
  guid->stringValue(out);
}

// The "@" depends on the user name alone: "u" without a host gives "u@".
void RDGServerSettings::displayName(ZSmartPtr<ZString>& out) {
  ZSmartPtr<ZMutableString> name;
  ZMutableString::create(name);
  ZSmartPtr<ZString> text;
  stringForKey(text, "rdp.tsgUsername");
  if (!isEmpty(text)) {
    name->appendString(text);
    name->appendUTF8String("@");
  }
  stringForKey(text, "rdp.tsgHost");
  if (text) name->appendString(text);
  ZSmartPtr<ZNumber> port;
  numberForKey(port, "rdp.tsgPort");
  // Shows any stored number without checking its range, which is left to validate.
  if (port) {
    ZSmartPtr<ZString> decimal;
    ZString::stringWithCFormat(decimal, ":%lld", static_cast<long long>(port->longLongValue()));
    name->appendString(decimal);
  }
  out = name.get();
}

// Reads the uid on each call, so the name follows setUid at once.
void RDGServerSettings::keychainService(ZSmartPtr<ZString>& out) {
  ZSmartPtr<ZString> id;
  uid(id);
  hvLoginService(out, kKeychainServicePrefix, id);
}
