/*
 * Keeps the settings of one SSH tunnel in a mutable dictionary and moves them between that
 * dictionary, a keychain item, an exchange dictionary and the rows of a settings editor. The named
 * accessors are thin wrappers over the keyed store. The uid names the keychain item and the
 * authentication type decides how its secret is written and read, so both must be in place before
 * secrets are loaded or saved. Setters change memory only; saveSecrets() and removeSecrets() alter
 * the keychain.
 */
#include "settings/SSHServerSettings.h"

#include <cstring>

#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZGUID.h"
#include "foundation/ZLocalizedString.h"
#include "foundation/ZLogger.h"
#include "foundation/ZNumber.h"
#include "foundation/ZPropertyList.h"
#include "foundation/ZString.h"
#include "foundation/services/ZBase64.h"
#include "foundation/services/ZKeychain.h"
#include "foundation/services/ZSHA.h"
#include "settings/HVKeychainLogin.h"
#include "settings/HVRedaction.h"
#include "settings/HVSettingsKeys.h"

Z_CLASS_NAME_DEF(SSHServerSettings);
// Forms the start of the service name of saved items; with another text here, items saved earlier
// would no longer be found.
const char SSHServerSettings::kKeychainServicePrefix[] = "Halvane SSH Tunnel: ";

namespace {

const char kTag[] = "SSHServerSettings";
// These two texts are themselves the stored values, and contentUID() hashes them, so changing one
// breaks saved settings and alters identifiers.
const char kPasswordAuth[] = "ssh.tunnelAuthType.passwordOrInteractive";
const char kPublicKeyAuth[] = "ssh.tunnelAuthType.publickey";
// description() redacts these keys and reloadSecrets() clears them. A further secret belongs in
// this list and must stay out of the one in publicDictionary().
const char* const kSecretKeys[] = {"ssh.tunnelPassword", "ssh.tunnelPublicKeyPassphrase",
                                   "ssh.tunnelPrivateKeyPathContent"};

void copyEntry(ZMutableDictionary* to, const char* toKey, const ZDictionary* from,
               const char* fromKey) {
  ZSmartPtr<ZObject> value;
  from->objectForKey(value, hvKey(fromKey));
  if (value) to->setObjectForKey(value, hvKey(toKey));
}

}  // namespace

SSHServerSettings::SSHServerSettings(ZKeychain* keychain) : m_keychain(keychain) {
  ZMutableDictionary::createEmpty(m_dictionary);
  ZSmartPtr<ZString> uid;
  hvNewUID(uid);
  ignoreResult(setObjectForKey(uid, "ssh.tunnelUID"),
               "a model or dictionary only refuses a null key");
  ignoreResult(setObjectForKey(hvKey(kPasswordAuth), "ssh.tunnelAuthType"),
               "a model or dictionary only refuses a null key");
}

SSHServerSettings::SSHServerSettings(const ZDictionary* dictionary, ZKeychain* keychain)
    : m_keychain(keychain) {
  hvMutableCopyOrEmpty(m_dictionary, dictionary);
  // Needs the dictionary filled first, since the uid in it names the item and the type in it tells
  // how to read the secret.
  loadSecretsFromKeychain();
}

SSHServerSettings::~SSHServerSettings() = default;

void SSHServerSettings::objectForKey(ZSmartPtr<ZObject>& out, const ZString* key) {
  m_dictionary->objectForKey(out, key);
}

ZResult SSHServerSettings::setObjectForKey(ZObject* value, const ZString* key) {
  return ZResult(hvStoreValue(m_dictionary, value, key));
}

void SSHServerSettings::editorItems(ZSmartPtr<ZMutableArray>& out) {
  ZMutableArray::create(out);
  auto ui = [](const char* text, const char* context) {
    ZSmartPtr<ZString> shown;
    localizedString(shown, text, context);
    return shown;
  };
  HVSettingsModelBuilder::addSectionHeader(out, ui("SSH server", "SSH Server section"), 0,
                                           nullptr, nullptr);
  HVSettingsModelBuilder::addString(out, hvKey("ssh.tunnelHost"), ui("Host", "SSH Host"),
                                    ui("required", "SSH Username prompt"), false, false);
  HVSettingsModelBuilder::addInt(out, hvKey("ssh.tunnelPort"), ui("Port", "SSH Port"),
                                 ui("22", "SSH port prompt"), false);
  HVSettingsModelBuilder::addString(out, hvKey("ssh.tunnelUsername"),
                                    ui("Username", "SSH Username"),
                                    ui("required", "SSH Username prompt"), false, false);
  HVSettingsModelBuilder::addSectionHeader(
      out, ui("Authentication", "SSH Server Auth section"), 0, nullptr, nullptr);
  ZSmartPtr<ZMutableDictionary> select;
  ZMutableDictionary::createEmpty(select);
  ZSmartPtr<ZMutableArray> values;
  ZMutableArray::create(values);
  values->addObject(hvKey(kPasswordAuth));
  values->addObject(hvKey(kPublicKeyAuth));
  select->setObjectForKey(hvKey("ssh.tunnelAuthType"), hvKey("id"));
  select->setObjectForKey(values, hvKey("values"));
  select->setObjectForKey(hvKey("select"), hvKey("type"));
  out->addObject(select);
  ZSmartPtr<ZString> type;
  // authType() turns an unset type into the password type, so a password row still appears. A type
  // that matches neither text gets no secret row.
  authType(type);
  if (hvIsText(type, kPasswordAuth)) {
    HVSettingsModelBuilder::addPassword(out, hvKey("ssh.tunnelPassword"),
                                        ui("Password", "SSH Password"),
                                        ui("password", "ssh tunnel password prompt"), true);
  } else if (hvIsText(type, kPublicKeyAuth)) {
    HVSettingsModelBuilder::addPrivateKey(
        out, hvKey("ssh.tunnelPrivateKeyPathContent"), nullptr,
        ui("Select a private key file.", "SSH private key content prompt"));
    HVSettingsModelBuilder::addPassword(out, hvKey("ssh.tunnelPublicKeyPassphrase"),
                                        ui("Passphrase", "SSH Passphrase"),
                                        ui("passphrase", "ssh tunnel passphrase prompt"), true);
  }
}

// Collects findings instead of stopping at the first, so one call can report host, user name, key
// and port together. A missing password is not reported.
void SSHServerSettings::validate(ZSmartPtr<ZMutableArray>& out) {
  ZMutableArray::create(out);
  auto add = [&](const char* key, const char* text, const char* context) {
    ZSmartPtr<ZString> message;
    localizedString(message, text, context);
    HVSettingsModelBuilder::addValidationError(out, this, hvKey(key), message);
  };
  auto empty = [](const ZString* s) { return !s || s->length() == 0; };
  ZSmartPtr<ZString> text;
  host(text);
  if (empty(text)) add("ssh.tunnelHost", "Enter SSH host.", "Error on not-typing ssh host");
  username(text);
  if (empty(text))
    add("ssh.tunnelUsername", "Enter SSH username.", "Error on not-typing ssh username");
  // From here text holds the type. The key getter gives null for other types, so the type test
  // below keeps password tunnels from being told to import a key.
  authType(text);
  ZSmartPtr<ZData> key;
  privateKey(key);
  if (hvIsText(text, kPublicKeyAuth) && !key)
    add("ssh.tunnelPrivateKeyPathContent", "Import SSH private key.",
        "Error on non-selecting ssh private key");
  // port() answers 22 when none is stored, so an unset port passes; a stored 0 or 65536 is
  // returned as it is and fails.
  const int64_t value = port();
  if (value < 1 || value > 65535)
    add("ssh.tunnelPort", "Invalid SSH port specified", "HV settings bad ssh port");
}

// Compares the whole dictionaries, uid and secrets included, but not the keychains. Two tunnels
// set up alike under different uids are unequal here, though contentUID() gives them the same
// identifier.
bool SSHServerSettings::isEqual(const ZObject* other) const {
  auto* settings = zCast<SSHServerSettings>(other);
  return settings && m_dictionary->isEqual(settings->m_dictionary);
}

// The new model starts from this dictionary, and its constructor then lets the keychain item
// overwrite the secrets. A password changed but not saved is thus replaced in the copy by the
// saved one.
void SSHServerSettings::copy(ZSmartPtr<ZObject>& out) const {
  ZSmartPtr<SSHServerSettings> copy = new SSHServerSettings(m_dictionary.get(), m_keychain);
  out = static_cast<HVSettingsModel*>(copy.get());
}

void SSHServerSettings::description(ZSmartPtr<ZString>& out) const {
  hvRedactedDescription(out, kClassName, this, m_dictionary, kSecretKeys);
}

// ---- HVGatewaySettings ----

void SSHServerSettings::publicDictionary(ZSmartPtr<ZDictionary>& out) {
  ZSmartPtr<ZMutableDictionary> d;
  ZMutableDictionary::createEmpty(d);
  // Lists what may go out, so a new setting stays out until it is named here. The uid and type are
  // needed to find and read the keychain item again.
  hvCopyPresentEntries(d, m_dictionary,
                       {"ssh.tunnelUID", "ssh.tunnelHost", "ssh.tunnelPort",
                        "ssh.tunnelUsername", "ssh.tunnelAuthType"});
  out = d.get();
}

// Clearing comes first because loading returns early when there is no keychain, item or secret,
// and old secrets would otherwise remain. The user name is not cleared, so it survives an item
// without an account.
void SSHServerSettings::reloadSecrets() {
  for (const char* key : kSecretKeys)
    ignoreResult(setObjectForKey(nullptr, key), "a model or dictionary only refuses a null key");
  loadSecretsFromKeychain();
}

void SSHServerSettings::saveSecrets() {
  if (!m_keychain) return;
  ZSmartPtr<ZMutableDictionary> attributes;
  ZMutableDictionary::createEmpty(attributes);
  ZSmartPtr<ZString> text;
  username(text);
  if (text) attributes->setObjectForKey(text, hvKey("account"));
  ZSmartPtr<ZData> data;
  if (usesPassword()) {
    // The getter has to null text when no password is stored, or the user name still in it would
    // be saved as the secret.
    password(text);
    if (text) text->dataUsingEncoding(data, kZStringEncodingUTF8);
  } else {
    // Both parts go into one binary property list, since the item has a single secret. With
    // neither set, the empty dictionary is still encoded, and it replaces the secret saved before.
    ZSmartPtr<ZMutableDictionary> secrets;
    ZMutableDictionary::createEmpty(secrets);
    passphrase(text);
    if (text) secrets->setObjectForKey(text, hvKey("privateKeyPassphrase"));
    ZSmartPtr<ZData> key;
    privateKey(key);
    if (key) secrets->setObjectForKey(key, hvKey("privateKey"));
    ZSmartPtr<ZMutableData> encoded;
    ZPropertyList::binaryData(encoded, secrets);
    data = encoded.get();
  }
  // The secret goes only into the item's secret part, never into a plain
  // attribute: some stores keep attributes in clear text.
  ZSmartPtr<ZString> service;
  keychainService(service);
  // An update keeps the parts it is not given: a cleared one would return.
  if (attributes->count() == 0 || !data)
    ignoreResult(m_keychain->removeItemForService(service),
                 "an item that is already gone needs no removing");
  if (m_keychain->setDataForService(service, attributes, data).failed())
    logMessage(kTag, this, 3, "failed to save ssh auth to keychain");
}

// Deletes the saved item only; the secrets in the dictionary stay until they are cleared or
// reloaded.
void SSHServerSettings::removeSecrets() {
  if (!m_keychain) return;
  ZSmartPtr<ZString> service;
  keychainService(service);
  ignoreResult(m_keychain->removeItemForService(service),
               "an item that is already gone needs no removing");
}

// Unlike publicDictionary(), this one carries the secrets. The type is written in the short form
// "password" or "public_key", and an unset type goes out as "password".
void SSHServerSettings::exchangeDictionary(ZSmartPtr<ZDictionary>& out) {
  ZSmartPtr<ZMutableDictionary> d;
  ZMutableDictionary::createEmpty(d);
  copyEntry(d, "uid", m_dictionary, "ssh.tunnelUID");
  copyEntry(d, "host", m_dictionary, "ssh.tunnelHost");
  copyEntry(d, "port", m_dictionary, "ssh.tunnelPort");
  copyEntry(d, "username", m_dictionary, "ssh.tunnelUsername");
  if (usesPassword()) {
    d->setObjectForKey(hvKey("password"), hvKey("auth_type"));
    copyEntry(d, "password", m_dictionary, "ssh.tunnelPassword");
  } else {
    d->setObjectForKey(hvKey("public_key"), hvKey("auth_type"));
    copyEntry(d, "passphrase", m_dictionary, "ssh.tunnelPublicKeyPassphrase");
    ZSmartPtr<ZData> key;
    privateKey(key);
    if (key) {
      ZSmartPtr<ZString> encoded;
      base64Encode(encoded, key);
      d->setObjectForKey(encoded, hvKey("private_key"));
    }
  }
  out = d.get();
}

// An absent uid, host, port or user name removes the stored one, since a null value removes the
// entry. Only memory changes; saveSecrets() is needed to keep the login.
ZResult SSHServerSettings::takeExchangeDictionary(const ZDictionary* exchange) {
  if (!exchange) return kZResultInvalidArguments;
  auto take = [&](const char* key, const char* name) {
    ZSmartPtr<ZObject> value;
    exchange->objectForKey(value, hvKey(name));
    ignoreResult(setObjectForKey(value, key), "a model or dictionary only refuses a null key");
  };
  take("ssh.tunnelUID", "uid");
  take("ssh.tunnelHost", "host");
  take("ssh.tunnelPort", "port");
  take("ssh.tunnelUsername", "username");
  ZSmartPtr<ZString> type;
  exchange->stringForKey(type, hvKey("auth_type"));
  if (hvIsText(type, "password")) {
    setAuthType(hvKey(kPasswordAuth));
    take("ssh.tunnelPassword", "password");
  } else {
    // Anything but "password", a missing type included, is taken as public key.
    setAuthType(hvKey(kPublicKeyAuth));
    take("ssh.tunnelPublicKeyPassphrase", "passphrase");
    ZSmartPtr<ZObject> value;
    exchange->objectForKey(value, hvKey("private_key"));
    // Without a "private_key" entry the present key is kept. An entry that is no valid base64 text
    // leaves key null, which removes the present key.
    if (value) {
      ZSmartPtr<ZData> key;
      if (auto* text = zCast<ZString>(value)) base64Decode(key, text);
      setPrivateKey(key);
    }
  }
  return kZResultOK;
}

void SSHServerSettings::uid(ZSmartPtr<ZString>& out) { stringForKey(out, "ssh.tunnelUID"); }
// A changed uid points to another keychain item. The old item is neither moved nor deleted, so
// removeSecrets() has to run before the change if it should go.
void SSHServerSettings::setUid(ZString* uid) {
  ignoreResult(setObjectForKey(uid, "ssh.tunnelUID"),
               "a model or dictionary only refuses a null key");
}

// Leaves the uid out, so two tunnels set up alike get the same identifier. The order and form of
// the fields are part of the result: altering either changes the identifiers.
void SSHServerSettings::contentUID(ZSmartPtr<ZString>& out) {
  ZSmartPtr<ZSHA> digest;
  ZSHA::createSHA256(digest);
  ZSmartPtr<ZString> text;
  host(text);
  hvAddDigestText(digest, text);
  ZSmartPtr<ZNumber> number;
  portNumber(number);
  uint8_t port[8] = {};
  if (number) {
    uint64_t value = number->unsignedLongLongValue();
    // A fixed byte order, lowest first, makes the result independent of the machine: 2222 is
    // 0x08AE and becomes AE 08 followed by six zero bytes.
    for (int i = 0; i < 8; ++i) port[i] = static_cast<uint8_t>(value >> (8 * i));
  }
  // The last argument tells an unset port from port 0, as both hand over eight zero bytes.
  hvAddDigestField(digest, port, sizeof port, static_cast<bool>(number));
  username(text);
  hvAddDigestText(digest, text);
  ZSmartPtr<ZString> type;
  // Read directly, because authType() would put the password type in place of an unset one and
  // hide the difference.
  stringForKey(type, "ssh.tunnelAuthType");
  hvAddDigestText(digest, type);
  // Without a stored type the secrets stay out, as the type says nothing
  // about which of them count.
  if (hvIsText(type, kPasswordAuth)) {
    password(text);
    hvAddDigestText(digest, text);
  } else if (hvIsText(type, kPublicKeyAuth)) {
    ZSmartPtr<ZData> key;
    privateKey(key);
    hvAddDigestField(digest, key ? key->bytes() : nullptr, key ? key->length() : 0,
                     static_cast<bool>(key));
    passphrase(text);
    hvAddDigestText(digest, text);
  }
  uint8_t bytes[ZSHA::kMaxDigestLength];
  ignoreResult(digest->finishInto(bytes, sizeof bytes), "the buffer is the digest's exact size");
  ZSmartPtr<ZGUID> guid = new ZGUID(bytes);
  guid->stringValue(out);
}

// Uses portNumber(), not port(), so the default 22 does not appear unless it was stored. For
// example ann, h and 2222 give "ann@h:2222"; h alone gives "h".
void SSHServerSettings::displayName(ZSmartPtr<ZString>& out) {
  ZSmartPtr<ZMutableString> name;
  ZMutableString::create(name);
  ZSmartPtr<ZString> text;
  username(text);
  if (text) {
    name->appendString(text);
    name->appendUTF8String("@");
  }
  host(text);
  if (!text) localizedString(text, "<empty host>", "No SSH host");
  name->appendString(text);
  ZSmartPtr<ZNumber> number;
  portNumber(number);
  if (number) name->appendCFormat(":%lld", static_cast<long long>(number->longLongValue()));
  out = name.get();
}

// ---- Keychain ----

void SSHServerSettings::keychainService(ZSmartPtr<ZString>& out) {
  ZSmartPtr<ZString> id;
  uid(id);
  hvLoginService(out, kKeychainServicePrefix, id);
}

// When there is no keychain, item or secret, the present secrets stay as they are; a caller
// wanting a fresh state clears them first, as reloadSecrets() does.
void SSHServerSettings::loadSecretsFromKeychain() {
  if (!m_keychain) return;
  ZSmartPtr<ZString> service;
  keychainService(service);
  ZSmartPtr<ZDictionary> attributes;
  m_keychain->attributesForService(attributes, service);
  if (!attributes) return;
  ZSmartPtr<ZString> account;
  attributes->stringForKey(account, hvKey("account"));
  // The item's account wins over the user name in the dictionary. This runs before the secret is
  // looked at, so an item without a secret still supplies the name.
  if (account) setUsername(account);
  ZSmartPtr<ZData> data;
  m_keychain->dataForService(data, service);
  // Stores give an item saved without a secret an empty one.
  if (!data || data->length() == 0) return;
  ZSmartPtr<ZString> text;
  if (usesPassword()) {
    ZString::stringWithData(text, data, kZStringEncodingUTF8);
    if (text) setPassword(text);
    return;
  }
  ZSmartPtr<ZObject> parsed;
  ZPropertyList::objectFromBinaryData(parsed, data);
  // Bytes that do not parse as a property list are read as the bare passphrase in UTF-8, and the
  // key is left untouched.
  if (!parsed) {
    logMessage(kTag, this, 3, "old school private key passphase");
    ZString::stringWithData(text, data, kZStringEncodingUTF8);
    if (text) setPassphrase(text);
    return;
  }
  auto* secrets = zCast<ZDictionary>(parsed);
  if (!secrets) return;
  secrets->stringForKey(text, hvKey("privateKeyPassphrase"));
  // A part missing from the item is null here and removes the one in memory, so passphrase and key
  // come from the same save.
  setPassphrase(text);
  ZSmartPtr<ZData> key;
  secrets->dataForKey(key, hvKey("privateKey"));
  setPrivateKey(key);
}

// ---- Accessors ----

bool SSHServerSettings::usesPassword() {
  ZSmartPtr<ZString> type;
  authType(type);
  return hvIsText(type, kPasswordAuth);
}

void SSHServerSettings::setHost(ZString* host) {
  ignoreResult(setObjectForKey(host, "ssh.tunnelHost"),
               "a model or dictionary only refuses a null key");
}
void SSHServerSettings::setPort(ZNumber* port) {
  ignoreResult(setObjectForKey(port, "ssh.tunnelPort"),
               "a model or dictionary only refuses a null key");
}
void SSHServerSettings::setUsername(ZString* user) {
  ignoreResult(setObjectForKey(user, "ssh.tunnelUsername"),
               "a model or dictionary only refuses a null key");
}
void SSHServerSettings::setAuthType(ZString* type) {
  ignoreResult(setObjectForKey(type, "ssh.tunnelAuthType"),
               "a model or dictionary only refuses a null key");
}
void SSHServerSettings::setPassword(ZString* password) {
  ignoreResult(setObjectForKey(password, "ssh.tunnelPassword"),
               "a model or dictionary only refuses a null key");
}
void SSHServerSettings::setPassphrase(ZString* passphrase) {
  ignoreResult(setObjectForKey(passphrase, "ssh.tunnelPublicKeyPassphrase"),
               "a model or dictionary only refuses a null key");
}
void SSHServerSettings::setPrivateKey(ZData* key) {
  ignoreResult(setObjectForKey(key, "ssh.tunnelPrivateKeyPathContent"),
               "a model or dictionary only refuses a null key");
}

void SSHServerSettings::host(ZSmartPtr<ZString>& out) { stringForKey(out, "ssh.tunnelHost"); }

void SSHServerSettings::portNumber(ZSmartPtr<ZNumber>& out) {
  numberForKey(out, "ssh.tunnelPort");
}

int64_t SSHServerSettings::port() {
  ZSmartPtr<ZNumber> number;
  portNumber(number);
  return number ? number->longLongValue() : 22;
}

void SSHServerSettings::username(ZSmartPtr<ZString>& out) {
  stringForKey(out, "ssh.tunnelUsername");
}

void SSHServerSettings::authType(ZSmartPtr<ZString>& out) {
  stringForKey(out, "ssh.tunnelAuthType");
  // The default is handed out but not stored, so publicDictionary() still shows no type.
  if (!out) out = hvKey(kPasswordAuth);
}

void SSHServerSettings::password(ZSmartPtr<ZString>& out) {
  stringForKey(out, "ssh.tunnelPassword");
}

void SSHServerSettings::passphrase(ZSmartPtr<ZString>& out) {
  stringForKey(out, "ssh.tunnelPublicKeyPassphrase");
}

void SSHServerSettings::privateKey(ZSmartPtr<ZData>& out) {
  // Needed because the getter below runs only for the public-key type; a reused out would
  // otherwise keep an earlier key.
  out = nullptr;
  ZSmartPtr<ZString> type;
  authType(type);
  if (hvIsText(type, kPublicKeyAuth)) dataForKey(out, "ssh.tunnelPrivateKeyPathContent");
}
