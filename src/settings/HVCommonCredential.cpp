/*
 * Keeps a credential's fields in one mutable dictionary, which the getters, the editor and the
 * validation share, and moves user name and password between it and a keychain item. The item's
 * name is built from the "uid" entry, so the uid must be in place before secrets are loaded, saved
 * or deleted, and changing it points those calls at another item. Edits stay in memory until
 * saveSecrets() is called.
 */
#include "settings/HVCommonCredential.h"

#include "foundation/ZArray.h"
#include "foundation/ZLocalizedString.h"
#include "foundation/ZLogger.h"
#include "foundation/ZString.h"
#include "settings/HVKeychainLogin.h"
#include "settings/HVRedaction.h"
#include "settings/HVSettingsKeys.h"

Z_CLASS_NAME_DEF(HVCommonCredential);
// Part of the name of each stored item: with another prefix, logins saved before would no longer
// be found.
const char HVCommonCredential::kKeychainServicePrefix[] = "Halvane Credentials: ";

namespace {

const char kTag[] = "HVCommonCred";
// Redacted by description() and dropped by reloadSecrets(). A key added here is cleared on reload,
// but loadSecrets() brings back only these two.
const char* const kSecretKeys[] = {"username", "password"};

bool isEmpty(const ZString* text) { return !text || text->length() == 0; }

ZSmartPtr<ZString> ui(const char* text, const char* context) {
  ZSmartPtr<ZString> shown;
  localizedString(shown, text, context);
  return shown;
}

}  // namespace

HVCommonCredential::HVCommonCredential(ZKeychain* keychain) : m_keychain(keychain) {
  ZMutableDictionary::createEmpty(m_dictionary);
  ZSmartPtr<ZString> id;
  hvNewUID(id);
  // Nothing is loaded here, since a fresh uid has no item yet.
  setUid(id);
}

HVCommonCredential::HVCommonCredential(const ZDictionary* dictionary, ZKeychain* keychain)
    : m_keychain(keychain) {
  hvMutableCopyOrEmpty(m_dictionary, dictionary);
  // Comes after the copy because the item's name needs the uid from the dictionary. A login found
  // in the keychain replaces the values that came with the dictionary.
  loadSecrets();
}

HVCommonCredential::~HVCommonCredential() = default;

bool HVCommonCredential::isEqual(const ZObject* other) const {
  auto* credential = zCast<HVCommonCredential>(other);
  // User name and password in memory count as well, so an unsaved password edit makes a credential
  // differ from its copy.
  return credential && m_dictionary->isEqual(credential->m_dictionary);
}

void HVCommonCredential::copy(ZSmartPtr<ZObject>& out) const {
  // The constructor loads the item again: with "s3cret" saved and "unsaved" typed since, the copy
  // holds "s3cret".
  ZSmartPtr<HVCommonCredential> copy = new HVCommonCredential(m_dictionary.get(), m_keychain);
  out = copy.get();
}

void HVCommonCredential::description(ZSmartPtr<ZString>& out) const {
  hvRedactedDescription(out, kClassName, this, m_dictionary, kSecretKeys);
}

void HVCommonCredential::objectForKey(ZSmartPtr<ZObject>& out, const ZString* key) {
  m_dictionary->objectForKey(out, key);
}

ZResult HVCommonCredential::setObjectForKey(ZObject* value, const ZString* key) {
  return ZResult(hvStoreValue(m_dictionary, value, key));
}

// The keys given to the items are the dictionary keys the getters read, so a key renamed in one
// place must be renamed in the other.
void HVCommonCredential::editorItems(ZSmartPtr<ZMutableArray>& out) {
  ZMutableArray::create(out);
  HVSettingsModelBuilder::addSectionHeader(out, ui("Credentials", "Credential section"), 0,
                                           nullptr, nullptr);
  HVSettingsModelBuilder::addString(out, hvKey("name"),
                                    ui("Display name", "Credential display name"),
                                    ui("name", "name prompt"), false, false);
  HVSettingsModelBuilder::addString(out, hvKey("username"),
                                    ui("Username", "Credential username"),
                                    ui("optional", "Username prompt"), false, false);
  HVSettingsModelBuilder::addPassword(out, hvKey("password"),
                                      ui("Password", "Credential password"),
                                      ui("Enter password.", "Password prompt"), false);
  HVSettingsModelBuilder::addHint(
      out, ui("For a Windows domain, enter the username in the form domain\\username. For a "
              "TEVO access code, enter it in the password field.",
              "Credential hint"));
  HVSettingsModelBuilder::addSectionHeader(out, ui("Notes", "notes section"), 0, nullptr,
                                           nullptr);
  HVSettingsModelBuilder::addMultiline(out, hvKey("notes"), ui("Notes", "Credential notes"),
                                       ui("optional", "Notes prompt"), false, false);
}

// Both checks run, so one call can report two errors; an empty array means valid. The user name is
// optional and not checked.
void HVCommonCredential::validate(ZSmartPtr<ZMutableArray>& out) {
  ZMutableArray::create(out);
  ZSmartPtr<ZString> text;
  name(text);
  if (isEmpty(text))
    HVSettingsModelBuilder::addValidationError(out, this, hvKey("name"),
                                               ui("Enter name.", "name is required"));
  // An absent password sets text to null, so the name read before cannot pass for it.
  password(text);
  if (isEmpty(text))
    HVSettingsModelBuilder::addValidationError(out, this, hvKey("password"),
                                               ui("Enter password.", "password is required"));
}

void HVCommonCredential::uid(ZSmartPtr<ZString>& out) { stringForKey(out, "uid"); }
// A null uid removes the entry, after which the credential has no keychain item.
void HVCommonCredential::setUid(ZString* uid) {
  ignoreResult(setObjectForKey(uid, "uid"), "a model or dictionary only refuses a null key");
}
void HVCommonCredential::name(ZSmartPtr<ZString>& out) { stringForKey(out, "name"); }
void HVCommonCredential::username(ZSmartPtr<ZString>& out) { stringForKey(out, "username"); }
void HVCommonCredential::password(ZSmartPtr<ZString>& out) { stringForKey(out, "password"); }

void HVCommonCredential::publicDictionary(ZSmartPtr<ZDictionary>& out) {
  ZSmartPtr<ZMutableDictionary> d;
  ZMutableDictionary::createEmpty(d);
  // A list of what is let through: a new field is not stored until it is named here. "uid" has to
  // stay, as the item cannot be found again without it.
  hvCopyPresentEntries(d, m_dictionary, {"uid", "name", "username", "notes"});
  out = d.get();
}

void HVCommonCredential::fullDictionary(ZSmartPtr<ZDictionary>& out) {
  ZSmartPtr<ZMutableDictionary> d;
  ZMutableDictionary::createEmpty(d);
  hvCopyPresentEntries(d, m_dictionary, {"uid", "name", "username", "notes", "password"});
  out = d.get();
}

ZResult HVCommonCredential::setValuesFromDictionary(const ZDictionary* values) {
  if (!values) return kZResultOK;
  ZSmartPtr<ZMutableArray> keys;
  values->allKeys(keys);
  for (uint64_t i = 0; i < keys->count(); ++i) {
    auto* key = zCast<ZString>(keys->objectAtIndexUnretained(i));
    if (!key) continue;
    ZSmartPtr<ZObject> value;
    values->objectForKey(value, key);
    // Keys missing from values keep their present value. A "uid" among them switches the
    // credential to another item, and no secrets are loaded or saved here.
    ignoreResult(setObjectForKey(value, key), "a model or dictionary only refuses a null key");
  }
  return kZResultOK;
}

void HVCommonCredential::keychainService(ZSmartPtr<ZString>& out) {
  ZSmartPtr<ZString> id;
  uid(id);
  // Without a uid, or with an empty one, the service is null and not the bare prefix, which such
  // credentials would otherwise share.
  hvLoginService(out, kKeychainServicePrefix, id);
}

void HVCommonCredential::loadSecrets() {
  ZSmartPtr<ZString> service;
  keychainService(service);
  // An item that holds only an account replaces the user name and leaves a password already in the
  // dictionary.
  hvLoadLogin(m_keychain, service, this, "username", "password");
}

void HVCommonCredential::saveSecrets() {
  if (!m_keychain) return;
  ZSmartPtr<ZString> service, user, secret;
  keychainService(service);
  username(user);
  password(secret);
  // A cleared user name or password is passed on as null, not skipped, so that the value saved
  // earlier does not survive in the item. The caller learns nothing of a failure beyond the log.
  if (hvSaveLogin(m_keychain, service, user, secret).failed())
    logMessage(kTag, this, 3, "failed to save credential to keychain");
}

void HVCommonCredential::deleteSecrets() {
  // Only the item goes; the values in memory stay until reloadSecrets() or an edit changes them.
  if (!m_keychain) return;
  ZSmartPtr<ZString> service;
  keychainService(service);
  ignoreResult(m_keychain->removeItemForService(service),
               "an item that is already gone needs no removing");
}

void HVCommonCredential::reloadSecrets() {
  // Loading changes nothing when there is no item, so without this step a deleted login would live
  // on in memory.
  for (const char* key : kSecretKeys)
    ignoreResult(setObjectForKey(nullptr, key), "a model or dictionary only refuses a null key");
  loadSecrets();
}
