// The credgw mode of codec_tool: a shared credential, RD Gateway settings or
// SSH tunnel settings over a private in-memory keychain, driven by a request
// (a binary property list dictionary), answered as a binary property list.
//
//   "kind"      "cred", "gw" or "ssh"
//   "items"     service -> {"account", "data"}: keychain items made first
//   "dict"      the stored dictionary to build from (absent: a new model)
//   "ops"       dictionaries of "op" and "v" ("k" for "set"), in order:
//               set, save, delete, reload, values (credential), import
//               (exchange form), setUid, copy (the copy replaces the model)
//   "keys"      the keys to read back with objectForKey
//   "services"  the keychain services to read back
//   "other"     a second request, answered as "equalOther"
//
// Answers "dict", "errors", "items", "service", "uid", "public", "full",
// "exchange", "display", "content", "port", "keychain", "copyDict",
// "equalCopy", "log" (every line logged) and "equalOther".
//
// Threading: the tool's one thread.
#include <cstdint>
#include <string>

#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZLog.h"
#include "foundation/ZNumber.h"
#include "foundation/ZPropertyList.h"
#include "foundation/ZString.h"
#include "foundation/services/ZKeychainApple.h"
#include "settings/HVCommonCredential.h"
#include "settings/HVSettingsKeys.h"
#include "settings/HVSettingsModel.h"
#include "settings/RDGServerSettings.h"
#include "settings/SSHServerSettings.h"
#include "SettingsDicts.h"

namespace {

using crosscheck::Dict;
using crosscheck::findings;
using crosscheck::get;
using crosscheck::getAs;
using crosscheck::newArray;
using crosscheck::newDict;
using crosscheck::put;
using crosscheck::putBool;
using crosscheck::putInt;

struct Model {
  ZSmartPtr<HVSettingsModel> model;
  HVCommonCredential* cred = nullptr;
  RDGServerSettings* gw = nullptr;
  SSHServerSettings* ssh = nullptr;
  HVGatewaySettings* gateway() const {
    return gw ? static_cast<HVGatewaySettings*>(gw) : static_cast<HVGatewaySettings*>(ssh);
  }
};

void adopt(Model& m, ZObject* object) {
  m = Model{};
  m.cred = zCast<HVCommonCredential>(object);
  m.gw = zCast<RDGServerSettings>(object);
  m.ssh = zCast<SSHServerSettings>(object);
  m.model = zCast<HVSettingsModel>(object);
}

Model build(const ZDictionary* req, ZKeychain* keychain) {
  ZSmartPtr<ZString> kind = getAs<ZString>(req, "kind");
  ZSmartPtr<ZDictionary> dict = getAs<ZDictionary>(req, "dict");
  ZSmartPtr<HVSettingsModel> made;
  if (hvIsText(kind, "cred")) {
    made = dict ? new HVCommonCredential(dict, keychain) : new HVCommonCredential(keychain);
  } else if (hvIsText(kind, "gw")) {
    made = dict ? new RDGServerSettings(dict, keychain) : new RDGServerSettings(keychain);
  } else if (hvIsText(kind, "ssh")) {
    made = dict ? new SSHServerSettings(dict, keychain) : new SSHServerSettings(keychain);
  }
  Model m;
  if (made) adopt(m, made);
  ZSmartPtr<ZArray> ops = getAs<ZArray>(req, "ops");
  for (uint64_t i = 0; m.model && ops && i < ops->count(); ++i) {
    auto* op = zCast<ZDictionary>(ops->objectAtIndexUnretained(i));
    ZSmartPtr<ZString> name = getAs<ZString>(op, "op");
    ZSmartPtr<ZObject> value = get(op, "v");
    HVGatewaySettings* g = m.gateway();
    if (hvIsText(name, "set")) {
      ignoreResult(m.model->setObjectForKey(value, getAs<ZString>(op, "k")),
                   "the cross-check compares what this produces");
    } else if (hvIsText(name, "save")) {
      if (m.cred) m.cred->saveSecrets();
      if (g) g->saveSecrets();
    } else if (hvIsText(name, "delete")) {
      if (m.cred) m.cred->deleteSecrets();
      if (g) g->removeSecrets();
    } else if (hvIsText(name, "reload")) {
      if (m.cred) m.cred->reloadSecrets();
      if (g) g->reloadSecrets();
    } else if (hvIsText(name, "values") && m.cred) {
      ignoreResult(m.cred->setValuesFromDictionary(value.cast<ZDictionary>()),
                   "the cross-check compares what this produces");
    } else if (hvIsText(name, "import") && g) {
      if (auto exchange = value.cast<ZDictionary>())
        ignoreResult(g->takeExchangeDictionary(exchange),
                     "the cross-check compares what this produces");
    } else if (hvIsText(name, "setUid")) {
      if (m.cred) m.cred->setUid(value.cast<ZString>());
      if (g) g->setUid(value.cast<ZString>());
    } else if (hvIsText(name, "copy")) {
      ZSmartPtr<ZObject> copy;
      m.model->copy(copy);
      adopt(m, copy);
    }
  }
  return m;
}

Dict readKeys(HVSettingsModel* model, const ZArray* keys) {
  Dict d = newDict();
  for (uint64_t i = 0; keys && i < keys->count(); ++i) {
    auto* key = zCast<ZString>(keys->objectAtIndexUnretained(i));
    if (!key) continue;
    ZSmartPtr<ZObject> value;
    model->objectForKey(value, key);
    if (value) d->setObjectForKey(value, key);
  }
  return d;
}

ZResult answer(const ZDictionary* req, Dict& out) {
  ZSmartPtr<ZObject> made = ZKeychainMemory::createInstance();
  ZSmartPtr<ZKeychain> keychain = made.cast<ZKeychain>();
  if (!keychain) return kZResultFail;
  ZSmartPtr<ZDictionary> items = getAs<ZDictionary>(req, "items");
  ZSmartPtr<ZMutableArray> services;
  if (items) items->allKeys(services);
  for (uint64_t i = 0; services && i < services->count(); ++i) {
    auto* service = zCast<ZString>(services->objectAtIndexUnretained(i));
    ZSmartPtr<ZDictionary> item;
    if (service) items->dictionaryForKey(item, service);
    if (!item) continue;
    Dict attributes = newDict();
    put(attributes, "account", get(item, "account"));
    ignoreResult(keychain->setDataForService(service, attributes, getAs<ZData>(item, "data")),
                 "the cross-check compares what this produces");
  }

  ZLogCapture capture;
  Model m = build(req, keychain);
  if (!m.model) return kZResultInvalidArguments;
  ZSmartPtr<ZArray> keys = getAs<ZArray>(req, "keys");
  out = newDict();
  put(out, "dict", readKeys(m.model, keys));
  put(out, "errors", findings(m.model));
  ZSmartPtr<ZMutableArray> list;
  m.model->editorItems(list);
  put(out, "items", list);
  ZSmartPtr<ZString> text;
  ZSmartPtr<ZDictionary> d;
  if (m.cred) {
    m.cred->keychainService(text);
    put(out, "service", text);
    m.cred->uid(text);
    put(out, "uid", text);
    m.cred->publicDictionary(d);
    put(out, "public", d);
    m.cred->fullDictionary(d);
    put(out, "full", d);
  } else {
    HVGatewaySettings* g = m.gateway();
    if (m.gw) m.gw->keychainService(text);
    if (m.ssh) m.ssh->keychainService(text);
    put(out, "service", text);
    g->uid(text);
    put(out, "uid", text);
    g->publicDictionary(d);
    put(out, "public", d);
    g->exchangeDictionary(d);
    put(out, "exchange", d);
    g->displayName(text);
    put(out, "display", text);
    g->contentUID(text);
    put(out, "content", text);
    if (m.ssh) putInt(out, "port", m.ssh->port());
  }

  Dict stored = newDict();
  ZSmartPtr<ZArray> wanted = getAs<ZArray>(req, "services");
  for (uint64_t i = 0; wanted && i < wanted->count(); ++i) {
    auto* service = zCast<ZString>(wanted->objectAtIndexUnretained(i));
    if (!service) continue;
    ZSmartPtr<ZDictionary> attributes;
    keychain->attributesForService(attributes, service);
    if (!attributes) continue;
    Dict item = newDict();
    put(item, "account", get(attributes, "account"));
    ZSmartPtr<ZData> data;
    keychain->dataForService(data, service);
    put(item, "data", data);
    stored->setObjectForKey(item, service);
  }
  put(out, "keychain", stored);

  ZSmartPtr<ZObject> copy;
  m.model->copy(copy);
  putBool(out, "equalCopy", m.model->isEqual(copy) && copy && copy->isEqual(m.model));
  if (auto* copied = zCast<HVSettingsModel>(copy)) put(out, "copyDict", readKeys(copied, keys));

  // Everything logged, and the descriptions a log line would show.
  ZSmartPtr<ZMutableArray> lines = newArray();
  for (const std::string& line : capture.lines()) {
    ZSmartPtr<ZString> s;
    ZString::stringWithUTF8String(s, line.c_str());
    if (s) lines->addObject(s);
  }
  m.model->description(text);
  if (text) lines->addObject(text);
  put(out, "log", lines);

  if (auto other = getAs<ZDictionary>(req, "other")) {
    ZSmartPtr<ZObject> second = ZKeychainMemory::createInstance();
    Model o = build(other, second.cast<ZKeychain>());
    putBool(out, "equalOther", o.model && m.model->isEqual(o.model) && o.model->isEqual(m.model));
  }
  return kZResultOK;
}

}  // namespace

ZResult credGatewayProgram(const std::string& in, std::string& out) {
  ZSmartPtr<ZData> data;
  ZData::dataWithBytes(data, in.data(), in.size());
  ZSmartPtr<ZObject> parsed;
  ZPropertyList::objectFromBinaryData(parsed, data);
  auto req = parsed.cast<ZDictionary>();
  if (!req) return kZResultInvalidArguments;
  Dict answered;
  ZResult r = answer(req, answered);
  if (r.failed()) return r;
  ZSmartPtr<ZMutableData> bytes;
  ZPropertyList::binaryData(bytes, answered);
  if (!bytes) return kZResultFail;
  out.assign(reinterpret_cast<const char*>(bytes->bytes()), bytes->length());
  return kZResultOK;
}
