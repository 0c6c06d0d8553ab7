// What the settings tests share: strings from literals, a small protocol
// attachment registered for the made-up type "connectionTypeTest", and a
// keychain over an encrypted file store in a throw-away folder.
//
// Threading: the test's thread.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"
#include "foundation/services/ZKeychainApple.h"
#include "foundation/services/ZKeychainFileStore.h"
#include "settings/HVSettingsKeys.h"
#include "settings/RFBServerSettings.h"
#include "support/TestJanitor.h"

namespace settingstest {

inline ZSmartPtr<ZString> str(const std::string& text) {
  ZSmartPtr<ZString> s;
  ZString::stringWithStdString(s, text);
  return s;
}

inline std::string text(const ZObject* value) {
  if (!value) return "(null)";
  if (auto* s = zCast<ZString>(value)) return s->stdString();
  ZSmartPtr<ZString> d;
  value->description(d);
  return d ? d->stdString() : "(?)";
}

// The keys of a dictionary, sorted and joined by commas.
inline std::string sortedKeys(const ZDictionary* d) {
  ZSmartPtr<ZMutableArray> keys;
  d->allKeys(keys);
  std::vector<std::string> names;
  for (uint64_t i = 0; i < keys->count(); ++i)
    names.push_back(text(keys->objectAtIndexUnretained(i)));
  std::sort(names.begin(), names.end());
  std::string joined;
  for (auto& n : names) joined += (joined.empty() ? "" : ",") + n;
  return joined;
}

inline std::string valueOf(HVSettingsModel* model, const char* key) {
  ZSmartPtr<ZObject> value;
  model->objectForKey(value, key);
  return text(value);
}

inline std::string stored(const ZDictionary* d, const char* key) {
  ZSmartPtr<ZObject> value;
  d->objectForKey(value, str(key));
  return text(value);
}

inline ZSmartPtr<ZNumber> number(int64_t v) {
  ZSmartPtr<ZNumber> n;
  ZNumber::numberWithInteger(n, v);
  return n;
}

inline ZSmartPtr<ZNumber> boolean(bool v) {
  ZSmartPtr<ZNumber> n;
  ZNumber::numberWithBool(n, v);
  return n;
}

// A new record of the attachment for type, named "n" with address "h".
inline ZSmartPtr<RFBServerSettings> newRecord(const char* type, ZKeychain* keychain = nullptr) {
  ZSmartPtr<RFBServerSettings> record;
  RFBServerSettings::createForConnectionType(record, str(type), str("n"), str("h"), keychain);
  return record;
}

// A dictionary of string keys from (key, value) pairs.
inline ZSmartPtr<ZMutableDictionary> dict(
    std::initializer_list<std::pair<const char*, ZSmartPtr<ZObject>>> entries) {
  ZSmartPtr<ZMutableDictionary> d;
  ZMutableDictionary::createEmpty(d);
  for (const auto& [key, value] : entries) d->setObjectForKey(value, str(key));
  return d;
}

// The message keys of validation errors as "key:message" joined by commas.
inline std::string errorsOf(HVSettingsModel* model) {
  ZSmartPtr<ZMutableArray> errors;
  model->validate(errors);
  std::string joined;
  for (uint64_t i = 0; i < errors->count(); ++i) {
    auto* e = zCast<HVSettingsModelValidateError>(errors->objectAtIndexUnretained(i));
    joined += (joined.empty() ? "" : ",") + text(e->key()) + ":" + text(e->message());
  }
  return joined;
}

// The editor items of a model, one line each: "type id", then the title,
// prompt and value when present and the set flags, joined by "|".
inline std::vector<std::string> itemsOf(HVSettingsModel* model) {
  ZSmartPtr<ZMutableArray> items;
  model->editorItems(items);
  std::vector<std::string> lines;
  for (uint64_t i = 0; items && i < items->count(); ++i) {
    auto* item = zCast<ZDictionary>(items->objectAtIndexUnretained(i));
    std::string line = stored(item, "type") + " " + stored(item, "id");
    for (const char* key : {"localizedTitle", "promptValue", "value", "sectionLevel"})
      if (stored(item, key) != "(null)") line += std::string("|") + key + "=" + stored(item, key);
    for (const char* flag : {"isFirstResponder", "isDisabled", "isDestructive"})
      if (stored(item, flag) != "(null)") line += std::string("|") + flag;
    lines.push_back(line);
  }
  return lines;
}

// The texts of an array joined by "|".
inline std::string joined(const ZArray* a) {
  if (!a) return "(null)";
  std::string s;
  for (uint64_t i = 0; i < a->count(); ++i)
    s += (i ? "|" : "") + text(a->objectAtIndexUnretained(i));
  return s;
}

// An attachment with one secret ("test.password", kept in the keychain
// dictionary as "testPassword"), one primary key with a default
// ("test.port", 4242) and one URL parameter ("testUser").
class TestAttachmentSettings : public RFBServerSettings {
 public:
  Z_CLASS_NAME_DECL;
  const char* className() const override { return kClassName; }
  void* castTo(const char* name) const override {
    if (name == kClassName) return const_cast<TestAttachmentSettings*>(this);
    return RFBServerSettings::castTo(name);
  }
  static ZObject* createInstance() { return new TestAttachmentSettings; }

  bool acceptsConnectionType(const ZString* type) override {
    return hvIsText(type, "connectionTypeTest");
  }
  void addPrimaryKeys(ZMutableArray* keys) override { keys->addObject(hvKey("test.port")); }
  void defaultValueForKey(ZSmartPtr<ZObject>& out, const ZString* key) override {
    if (hvIsText(key, "test.port"))
      out = number(4242).get();
    else
      RFBServerSettings::defaultValueForKey(out, key);
  }
  void secretKeys(ZSmartPtr<ZMutableArray>& out) override {
    RFBServerSettings::secretKeys(out);
    out->addObject(hvKey("test.password"));
  }
  void takeKeychainSecrets(const ZDictionary* d) override {
    ZSmartPtr<ZString> password;
    d->stringForKey(password, hvKey("testPassword"));
    if (password) mutableDictionary()->setObjectForKey(password, hvKey("test.password"));
  }
  void putKeychainSecrets(ZMutableDictionary* d) override {
    ZSmartPtr<ZString> password;
    stringForKey(password, "test.password");
    if (password) d->setObjectForKey(password, hvKey("testPassword"));
  }
  void applyProperties(const ZDictionary* p) override {
    RFBServerSettings::applyProperties(p);
    ZSmartPtr<ZString> user;
    p->stringForKey(user, hvKey("testUser"));
    if (user) EXPECT_EQ(setObjectForKey(user, "test.user"), kZResultOK);
  }
  void addPropertyKeys(ZMutableArray* keys) override {
    RFBServerSettings::addPropertyKeys(keys);
    keys->addObject(hvKey("testUser"));
  }
  const char* valueClassForKey(const ZString* key) override {
    if (hvIsText(key, "test.port")) return ZNumber::kClassName;
    return RFBServerSettings::valueClassForKey(key);
  }
  int32_t port() override { return intForKey("test.port"); }
};

// A keychain whose items live in an encrypted file store in a fresh folder.
class FileKeychain {
 public:
  FileKeychain() { reopen(); }
  ~FileKeychain() { m_keychain = nullptr; }
  FileKeychain(const FileKeychain&) = delete;
  FileKeychain& operator=(const FileKeychain&) = delete;

  // A new keychain object over the same files, as after a restart.
  void reopen() {
    ZSmartPtr<ZKeychainStore> store;
    ZKeychainFileStore::create(store, str(path()));
    ZKeychainApple::create(m_keychain, store);
  }
  ZKeychain* get() const { return m_keychain; }
  const std::string& path() const { return m_folder.path(); }

 private:
  wztest::TempFolder m_folder{"wz-settings-"};
  ZSmartPtr<ZKeychain> m_keychain;
};

// The attributes of the record's keychain item (never its secret), or null.
inline ZSmartPtr<ZDictionary> itemAttributes(RFBServerSettings* record, FileKeychain& keychain) {
  ZSmartPtr<ZString> uid;
  record->serverUid(uid);
  ZSmartPtr<ZDictionary> attributes;
  keychain.get()->attributesForService(attributes, uid);
  return attributes;
}

// The record as the next start sees it: saved, then made again from its
// stored settings over the keychain opened anew. stored receives what
// would be written to disk.
inline ZSmartPtr<RFBServerSettings> reloaded(RFBServerSettings* record, FileKeychain& keychain,
                                             ZSmartPtr<ZMutableDictionary>& stored) {
  record->saveSecrets();
  record->persistentDictionary(stored);
  keychain.reopen();
  ZSmartPtr<RFBServerSettings> back;
  RFBServerSettings::createWithDictionary(back, stored, nullptr, false);
  back->setKeychain(keychain.get());
  return back;
}

}  // namespace settingstest
