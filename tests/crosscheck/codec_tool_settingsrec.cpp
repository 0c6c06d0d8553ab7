// The settings-record modes of codec_tool. Each takes a request as a binary
// property list (a dictionary) and answers a binary property list
// dictionary. Only setrec-keychain gives a record a keychain (in memory).
//
//   setrec-record      "create" ("type", "dict" or "cloud") with "type",
//                      "name", "address" (the machine id for "cloud"),
//                      or "dict", "overrides" and "loaded"; then "props"
//                      through applyProperties and "ops" (dictionaries of
//                      "op", "k", "v"; no "v" is null) in order; "probe"
//                      keys for the typed reads, "describe" keys for the
//                      field descriptions, "keyfile" for tunnel keys, and
//                      "other" (a second request) for isEqual. Answers the
//                      class, dictionary, flags, key lists, stored data,
//                      keychain dictionary, findings, tunnel, reload and
//                      copy (see recordMode)
//   setrec-keychain    a record over an in-memory keychain (see keychainMode)
//   setrec-builders    editor items from builder calls (see buildersMode)
//   setrec-credential  "dict": a shared credential's dictionary
//   setrec-gateway     "dict", or "exchange" imported into new settings
//   setrec-tunnel      "dict", or "exchange" taken by a new tunnel
//   setrec-serverinfo  "name", "host", "os", "uid", "conns" ([type, port]
//                      pairs; "connectionTypeHVP" with a third TCP flag),
//                      "flags" and "probe" types
//
// Threading: the tool's one thread.
#include <cstdint>
#include <string>

#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZNumber.h"
#include "foundation/ZPropertyList.h"
#include "foundation/ZString.h"
#include "foundation/services/ZKeychainApple.h"
#include "settings/HVCloudHosts.h"
#include "settings/HVCommonCredential.h"
#include "settings/HVServerInfo.h"
#include "settings/HVSettingsKeys.h"
#include "settings/HVSettingsModel.h"
#include "settings/RDGServerSettings.h"
#include "settings/RFBServerSettings.h"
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
using crosscheck::putDouble;
using crosscheck::putInt;

// Turns a null list into an empty array, so in these answers a model without editor items and one
// with an empty list look the same. The setedit-record mode is the one that reports null
// separately.
ZSmartPtr<ZMutableArray> items(HVSettingsModel* model) {
  ZSmartPtr<ZMutableArray> list;
  model->editorItems(list);
  return list ? list : newArray();
}

// Returns an empty string when the object cannot be written as a property list. The callers test
// out.empty() and turn it into kZResultFail, so an answer holding an object that a property list
// cannot carry fails the whole mode.
std::string plistBytes(const ZObject* object) {
  ZSmartPtr<ZMutableData> data;
  ZPropertyList::binaryData(data, object);
  if (!data) return {};
  return std::string(reinterpret_cast<const char*>(data->bytes()), data->length());
}

// Passes the string's size along, so zero bytes inside the binary request are kept.
ZSmartPtr<ZData> dataOf(const std::string& bytes) {
  ZSmartPtr<ZData> data;
  ZData::dataWithBytes(data, bytes.data(), bytes.size());
  return data;
}

// Reads the listed keys through the model's objectForKey and files the values under the same
// names. Nothing else of the model is compared, so a new model key has to be added to the callers'
// lists to show up in an answer.
ZSmartPtr<ZMutableDictionary> modelDictionary(HVSettingsModel* model, std::initializer_list<const char*> keys) {
  Dict d = newDict();
  for (const char* key : keys) {
    ZSmartPtr<ZObject> value;
    model->objectForKey(value, hvKey(key));
    put(d, key, value);
  }
  return d;
}

// Creates the record, then applies "props", then the "ops" in request order. The order matters: an
// op may overwrite what "props" set, and a later op what an earlier one set. Both recordMode, for
// the main and the "other" request, and keychainMode build their records here.
void buildRecord(ZSmartPtr<RFBServerSettings>& record, const ZDictionary* req) {
  ZSmartPtr<ZString> create = getAs<ZString>(req, "create");
  if (hvIsText(create, "dict")) {
    // A missing "loaded" counts as false, so a request has to say so when the dictionary is to be
    // taken as already holding its secrets.
    ZSmartPtr<ZNumber> loaded = getAs<ZNumber>(req, "loaded");
    RFBServerSettings::createWithDictionary(record, getAs<ZDictionary>(req, "dict"),
                                            getAs<ZDictionary>(req, "overrides"),
                                            loaded && loaded->boolValue());
  } else if (hvIsText(create, "cloud")) {
    RFBServerSettings::createCloudRecord(record, getAs<ZString>(req, "type"),
                                         getAs<ZString>(req, "name"),
                                         getAs<ZString>(req, "address"), nullptr);
  } else {
    // Also the way for a missing or unknown "create" text.
    RFBServerSettings::createForConnectionType(record, getAs<ZString>(req, "type"),
                                               getAs<ZString>(req, "name"),
                                               getAs<ZString>(req, "address"), nullptr);
  }
  if (auto props = getAs<ZDictionary>(req, "props")) record->applyProperties(props);
  ZSmartPtr<ZArray> ops = getAs<ZArray>(req, "ops");
  for (uint64_t i = 0; ops && i < ops->count(); ++i) {
    auto* op = zCast<ZDictionary>(ops->objectAtIndexUnretained(i));
    ZSmartPtr<ZString> name = getAs<ZString>(op, "op");
    ZSmartPtr<ZString> key = getAs<ZString>(op, "k");
    // An op without "v" leaves value null. "set" passes that null on to the record, while the
    // typed setters below need a number and are skipped.
    ZSmartPtr<ZObject> value = get(op, "v");
    ZSmartPtr<ZNumber> number = value.cast<ZNumber>();
    if (hvIsText(name, "set")) {
      ignoreResult(record->setObjectForKey(value, key),
                   "the cross-check compares what this produces");
    } else if (hvIsText(name, "setInt") && number) {
      ignoreResult(record->setIntForKey(number->intValue(), key),
                   "the cross-check compares what this produces");
    } else if (hvIsText(name, "setInt64") && number) {
      // A value beyond 32 bits has to use this op; "setInt" goes through intValue first.
      ignoreResult(record->setInt64ForKey(number->longLongValue(), key),
                   "the cross-check compares what this produces");
    } else if (hvIsText(name, "setBool") && number) {
      ignoreResult(record->setBoolForKey(number->boolValue(), key),
                   "the cross-check compares what this produces");
    } else if (hvIsText(name, "setAddress")) {
      // A value that is not a text casts to null, so this call and setTunnelHost may be handed
      // null; addCategories likewise when the value is no array.
      record->setAddress(value.cast<ZString>());
    } else if (hvIsText(name, "setTunnelHost")) {
      record->setTunnelHost(value.cast<ZString>());
    } else if (hvIsText(name, "addCategories")) {
      record->addCategories(value.cast<ZArray>());
    }
  }
}

// The common snapshot for a record, its reloaded form, its copy and the keychain case, so those
// answers can be compared entry by entry. The two flags describe the secrets at the time of the
// call, which is why callers take it before a step that may load or save them.
ZSmartPtr<ZMutableDictionary> recordState(RFBServerSettings* record) {
  Dict out = newDict();
  ZSmartPtr<ZMutableDictionary> dict;
  record->dictionary(dict);
  ZSmartPtr<ZObject> copy;
  // A copy, so that later calls on the record that add or replace entries do not change a snapshot
  // already put in the answer.
  dict->copy(copy);
  put(out, "dict", copy);
  put(out, "class", hvKey(record->className()));
  putBool(out, "loaded", record->secretsLoaded());
  putBool(out, "changed", record->secretsChanged());
  return out;
}

// Works from the calls that should find the record untouched to those that may change it. The
// snapshot comes first, then key lists, stored data, reload, copy, tunnel and keychain secrets;
// the typed reads follow, and the comparison with "other" is last. Moving a probe up would let
// loaded secrets leak into the earlier parts.
ZResult recordMode(const ZDictionary* req, std::string& out) {
  ZSmartPtr<RFBServerSettings> record;
  buildRecord(record, req);
  Dict answer = recordState(record);
  putBool(answer, "containsSecret", record->containsSecretValues());

  ZSmartPtr<ZMutableArray> keys;
  record->primaryKeys(keys);
  put(answer, "primaryKeys", keys);
  record->secondaryKeys(keys);
  put(answer, "secondaryKeys", keys);
  // The primary and secondary data get a pointer each because both are parsed again below.
  ZSmartPtr<ZMutableData> data;
  record->primarySettingsData(data);
  put(answer, "primaryData", data);
  ZSmartPtr<ZMutableData> secondary;
  record->secondarySettingsData(secondary);
  put(answer, "secondaryData", secondary);
  ZSmartPtr<ZMutableDictionary> persistent;
  record->persistentDictionary(persistent);
  put(answer, "persistent", persistent);

  // Stored and read back: both stored parts merged, as a settings store
  // keeps them.
  ZSmartPtr<ZObject> primaryBack, secondaryBack;
  ZPropertyList::objectFromBinaryData(primaryBack, data);
  ZPropertyList::objectFromBinaryData(secondaryBack, secondary);
  auto p = primaryBack.cast<ZDictionary>();
  auto s = secondaryBack.cast<ZDictionary>();
  // Both parts have to read back as dictionaries; otherwise the answer has no "reload" entry at
  // all, which itself shows up in a comparison.
  if (p && s) {
    // Merged into a new dictionary, so neither parsed part is altered.
    Dict merged = newDict();
    merged->addEntriesFromDictionary(p);
    merged->addEntriesFromDictionary(s);
    ZSmartPtr<RFBServerSettings> reloaded;
    // Created with loaded as false, as for a record fresh from a store, whatever the first
    // record's flag was. "loaded" and "changed" in "reload" may therefore differ from the
    // top-level ones.
    RFBServerSettings::createWithDictionary(reloaded, merged, nullptr, false);
    put(answer, "reload", recordState(reloaded));
  }

  ZSmartPtr<ZObject> copied;
  record->copy(copied);
  if (auto copy = copied.cast<RFBServerSettings>()) {
    Dict state = recordState(copy);
    // Checked both ways because each call runs on a different object, and one that returned true
    // only in one direction would otherwise go unnoticed. The copy's state is taken before the
    // comparison.
    putBool(state, "equal", record->isEqual(copy) && copy->isEqual(record));
    put(answer, "copy", state);
  }

  ZSmartPtr<SSHServerSettings> tunnel;
  record->createTunnelSettings(tunnel);
  // A record that yields no tunnel settings has no "tunnel" entry in the answer.
  if (tunnel) {
    Dict t = newDict();
    ZSmartPtr<ZMutableDictionary> td;
    HVSettingsModel* model = tunnel.get();
    put(t, "dict",
        modelDictionary(model, {"ssh.tunnelUID", "ssh.tunnelHost", "ssh.tunnelPort",
                                "ssh.tunnelUsername", "ssh.tunnelAuthType", "ssh.tunnelPassword",
                                "ssh.tunnelPublicKeyPassphrase",
                                "ssh.tunnelPrivateKeyPathContent"}));
    ZSmartPtr<ZString> text;
    tunnel->contentUID(text);
    put(t, "contentUID", text);
    put(t, "errors", findings(model));
    put(answer, "tunnel", t);
  }

  // Collected ahead of the typed reads, which can load further secrets into the record and so
  // change what there is to collect.
  Dict keychain = newDict();
  record->collectKeychainSecrets(keychain);
  put(answer, "keychain", keychain);
  put(answer, "errors", findings(record));

  // Typed reads go through the record last: secret keys load on read.
  Dict probes = newDict();
  ZSmartPtr<ZArray> probe = getAs<ZArray>(req, "probe");
  for (uint64_t i = 0; probe && i < probe->count(); ++i) {
    auto* key = zCast<ZString>(probe->objectAtIndexUnretained(i));
    if (!key) continue;
    // One key goes through eight reads, so the answer shows how the same stored value comes out as
    // bool, int, double, text, number, data, dictionary and plain object. The first read may
    // already load the secrets; the later ones then see the loaded state.
    Dict r = newDict();
    putBool(r, "b", record->boolForKey(key));
    putInt(r, "i", record->intForKey(key));
    putDouble(r, "d", record->doubleForKey(key));
    ZSmartPtr<ZString> text;
    record->stringForKey(text, key);
    put(r, "s", text);
    ZSmartPtr<ZNumber> number;
    record->numberForKey(number, key);
    put(r, "n", number);
    ZSmartPtr<ZData> bytes;
    record->dataForKey(bytes, key);
    put(r, "x", bytes);
    ZSmartPtr<ZDictionary> map;
    record->dictionaryForKey(map, key);
    put(r, "m", map);
    ZSmartPtr<ZObject> object;
    record->objectForKey(object, key);
    put(r, "o", object);
    probes->setObjectForKey(r, key);
  }
  put(answer, "probe", probes);
  ZSmartPtr<ZString> text;
  record->hostOS(text);
  put(answer, "hostOS", text);
  // Read together with "loaded" from the first snapshot: false there and true here means that some
  // call in between loaded the secrets.
  putBool(answer, "loadedAfter", record->secretsLoaded());

  Dict described = newDict();
  ZSmartPtr<ZArray> describe = getAs<ZArray>(req, "describe");
  for (uint64_t i = 0; describe && i < describe->count(); ++i) {
    auto* key = zCast<ZString>(describe->objectAtIndexUnretained(i));
    if (!key) continue;
    ZSmartPtr<ZDictionary> d;
    record->fieldDescriptionForKey(d, key);
    // Keys without a description are left out, so a missing key in "described" means that the
    // record gave none.
    if (d) described->setObjectForKey(d, key);
  }
  put(answer, "described", described);

  // The second record is built by the same rules, with its own "props" and "ops". It is compared
  // with the first as the typed reads left it, and both directions are answered separately so that
  // a one-sided result can be seen.
  if (auto other = getAs<ZDictionary>(req, "other")) {
    ZSmartPtr<RFBServerSettings> second;
    buildRecord(second, other);
    putBool(answer, "equalOther", record->isEqual(second));
    putBool(answer, "equalOtherBack", second->isEqual(record));
  }
  out = plistBytes(answer);
  return out.empty() ? kZResultFail : kZResultOK;
}

// A record over an in-memory keychain: "record" (a record request),
// "service" and "legacy" (item data stored under the record's uid and under
// the older account first), "read" (read the tunnel password) and "save".
ZResult keychainMode(const ZDictionary* req, std::string& out) {
  // The in-memory keychain starts afresh for each request, so the items seeded below come from
  // this request alone.
  ZSmartPtr<ZObject> made = ZKeychainMemory::createInstance();
  ZSmartPtr<ZKeychain> keychain = made.cast<ZKeychain>();
  auto spec = getAs<ZDictionary>(req, "record");
  if (!keychain || !spec) return kZResultInvalidArguments;
  ZSmartPtr<RFBServerSettings> record;
  buildRecord(record, spec);
  // Attached after buildRecord, so the request's "props" and "ops" have already run by the time
  // the record gets this keychain.
  record->setKeychain(keychain);
  ZSmartPtr<ZString> uid, legacy;
  // Both places are derived from the record's own uid: the service item uses it directly, the
  // older account name is made from it. Seeding under any other name would leave the record
  // nothing to find.
  record->serverUid(uid);
  RFBServerSettings::legacyKeychainAccount(legacy, uid);
  if (auto data = getAs<ZData>(req, "service"))
    ignoreResult(keychain->setDataForService(uid, nullptr, data),
                 "the cross-check compares what this produces");
  if (auto data = getAs<ZData>(req, "legacy"))
    ignoreResult(keychain->setDataForAccount(data, legacy),
                 "the cross-check compares what this produces");
  Dict answer = newDict();
  auto flag = [&](const char* key) {
    ZSmartPtr<ZNumber> n = getAs<ZNumber>(req, key);
    return n && n->boolValue();
  };
  // The value itself is dropped. The read is done for its side effect of loading secrets from the
  // keychain, which the snapshot that follows shows.
  if (flag("read")) {
    ZSmartPtr<ZObject> value;
    record->objectForKey(value, hvKey("ssh.tunnelPassword"));
  }
  // Taken between read and save, so "loaded" and "changed" show what the read alone did. The
  // effect of the save is seen only in the keychain items below.
  put(answer, "state", recordState(record));
  if (flag("save")) record->saveSecrets();
  // Read from the keychain and not through the record, so the answer shows what is really stored
  // after the optional save. Without "save" it shows what the seeding and the read left there.
  ZSmartPtr<ZData> data;
  keychain->dataForService(data, uid);
  put(answer, "item", data);
  ZSmartPtr<ZDictionary> attributes;
  keychain->attributesForService(attributes, uid);
  put(answer, "attrs", attributes);
  // Tells whether the item under the older account is still there once the record has read or
  // saved.
  keychain->dataForAccount(data, legacy);
  put(answer, "legacy", data);
  out = plistBytes(answer);
  return out.empty() ? kZResultFail : kZResultOK;
}

// "calls": dictionaries of "b" (the builder's name without "add") and its
// arguments by name; a submodel is a new shared credential, answered as the
// text "<model>".
ZResult buildersMode(const ZDictionary* req, std::string& out) {
  // One list takes the items of all calls, so their order in the answer is the order of the calls.
  // Builders that depend on what the list already holds can be tested by sending several calls.
  ZSmartPtr<ZMutableArray> list = newArray();
  ZSmartPtr<ZArray> calls = getAs<ZArray>(req, "calls");
  for (uint64_t i = 0; calls && i < calls->count(); ++i) {
    auto* c = zCast<ZDictionary>(calls->objectAtIndexUnretained(i));
    ZSmartPtr<ZString> b = getAs<ZString>(c, "b");
    // The helpers refer to the current call's dictionary and are made anew on each pass. An
    // argument the request leaves out reaches the builder as whatever getAs gives for it, and a
    // flag as false.
    auto text = [&](const char* name) { return getAs<ZString>(c, name); };
    auto flag = [&](const char* name) {
      ZSmartPtr<ZNumber> n = getAs<ZNumber>(c, name);
      return n && n->boolValue();
    };
    // Used by SectionHeader alone, where a missing level becomes 0.
    ZSmartPtr<ZNumber> level = getAs<ZNumber>(c, "level");
    if (hvIsText(b, "SectionHeader")) {
      HVSettingsModelBuilder::addSectionHeader(list, text("title"), level ? level->longLongValue() : 0,
                                               get(c, "submodel"), text("icon"));
    } else if (hvIsText(b, "SectionHint")) {
      HVSettingsModelBuilder::addSectionHint(list, text("text"), text("icon"));
    } else if (hvIsText(b, "Label")) {
      HVSettingsModelBuilder::addLabel(list, text("text"));
    } else if (hvIsText(b, "Hint")) {
      HVSettingsModelBuilder::addHint(list, text("text"));
    } else if (hvIsText(b, "Form")) {
      HVSettingsModelBuilder::addForm(list, get(c, "form"));
    } else if (hvIsText(b, "String")) {
      HVSettingsModelBuilder::addString(list, text("key"), text("title"), text("prompt"),
                                        flag("first"), flag("disabled"));
    } else if (hvIsText(b, "Password")) {
      HVSettingsModelBuilder::addPassword(list, text("key"), text("title"), text("prompt"),
                                          flag("first"));
    } else if (hvIsText(b, "Multiline")) {
      HVSettingsModelBuilder::addMultiline(list, text("key"), text("title"), text("prompt"),
                                           flag("first"), flag("disabled"));
    } else if (hvIsText(b, "Bool")) {
      HVSettingsModelBuilder::addBool(list, text("key"), text("title"), flag("disabled"));
    } else if (hvIsText(b, "Int")) {
      HVSettingsModelBuilder::addInt(list, text("key"), text("title"), text("prompt"),
                                     flag("disabled"));
    } else if (hvIsText(b, "Select")) {
      HVSettingsModelBuilder::addSelect(list, text("key"), getAs<ZArray>(c, "values"),
                                        getAs<ZArray>(c, "friendly"), flag("disabled"));
    } else if (hvIsText(b, "PrivateKey")) {
      HVSettingsModelBuilder::addPrivateKey(list, text("key"), text("title"), text("prompt"));
    } else if (hvIsText(b, "Submodel")) {
      // The cast gives the null a type, so that the one-argument constructor taking a keychain is
      // the one called. The credential is new and has no keychain behind it.
      ZSmartPtr<HVCommonCredential> model = new HVCommonCredential(static_cast<ZKeychain*>(nullptr));
      HVSettingsModelBuilder::addSubmodel(list, text("key"), text("title"), model, get(c, "options"));
      // Relies on addSubmodel having appended its item, which makes it the last one in the list.
      auto* item = zCast<ZMutableDictionary>(list->objectAtIndexUnretained(list->count() - 1));
      // The item holds a live model, which a property list cannot carry, so it is swapped for a
      // marker text before the answer is written. The swap happens only if "value" really is a
      // model; anything else the builder put there stays visible in the answer.
      if (item && zCast<HVSettingsModel>(get(item, "value")))
        item->setObjectForKey(hvKey("<model>"), hvKey("value"));
    } else if (hvIsText(b, "Button")) {
      HVSettingsModelBuilder::addButton(list, text("key"), text("title"), get(c, "icon"),
                                        get(c, "dark"), flag("destructive"));
    }
  }
  Dict answer = newDict();
  put(answer, "items", list);
  out = plistBytes(answer);
  return out.empty() ? kZResultFail : kZResultOK;
}

// Makes a credential from "dict" without a keychain, so what is answered comes from the dictionary
// alone. Findings are taken first, then the public and the full dictionary, which side by side
// show what the public one leaves out.
ZResult credentialMode(const ZDictionary* req, std::string& out) {
  ZSmartPtr<HVCommonCredential> c = new HVCommonCredential(getAs<ZDictionary>(req, "dict"), nullptr);
  Dict answer = newDict();
  put(answer, "errors", findings(c));
  ZSmartPtr<ZDictionary> d;
  c->publicDictionary(d);
  put(answer, "public", d);
  c->fullDictionary(d);
  put(answer, "full", d);
  put(answer, "items", items(c));
  ZSmartPtr<ZString> text;
  c->keychainService(text);
  put(answer, "service", text);
  ZSmartPtr<ZObject> copy;
  c->copy(copy);
  // Compared from the original's side only, unlike the record's copy in setrec-record, which is
  // checked in both directions.
  putBool(answer, "equalCopy", c->isEqual(copy));
  out = plistBytes(answer);
  return out.empty() ? kZResultFail : kZResultOK;
}

// Starts from empty settings that import "exchange", or directly from "dict"; when a request has
// both, "exchange" wins and "dict" is not read. From there on both ways give the same answer
// entries, so an import can be held against settings made from a dictionary.
ZResult gatewayMode(const ZDictionary* req, std::string& out) {
  ZSmartPtr<RDGServerSettings> g;
  if (auto exchange = getAs<ZDictionary>(req, "exchange")) {
    g = new RDGServerSettings(static_cast<ZKeychain*>(nullptr));
    // A refused import does not end the mode: the answer then shows the settings in the state the
    // call left them.
    ignoreResult(g->importDictionary(exchange), "the test checks the outcome, not this call");
  } else {
    g = new RDGServerSettings(getAs<ZDictionary>(req, "dict"), nullptr);
  }
  Dict answer = newDict();
  put(answer, "dict",
      modelDictionary(g, {"rdpTsg.UID", "rdp.tsgHost", "rdp.tsgPort", "rdp.tsgDomain",
                          "rdp.tsgUsername", "rdp.tsgPassword", "rdp.tsgBypassLocal",
                          "rdp.tsgUseSameCredentials"}));
  put(answer, "errors", findings(g));
  put(answer, "items", items(g));
  ZSmartPtr<ZString> text;
  g->displayAddress(text);
  put(answer, "display", text);
  g->fingerprint(text);
  put(answer, "fingerprint", text);
  g->keychainService(text);
  put(answer, "service", text);
  ZSmartPtr<ZDictionary> d;
  g->settingsDictionary(d);
  put(answer, "settings", d);
  ZSmartPtr<ZDictionary> exported;
  g->exportDictionary(exported);
  put(answer, "export", exported);
  // A round trip: the export just made is imported into new, empty settings. "equalImport" is true
  // only if the export carries what isEqual looks at, so a compared field that is not exported
  // turns it false.
  ZSmartPtr<RDGServerSettings> other = new RDGServerSettings(static_cast<ZKeychain*>(nullptr));
  ignoreResult(other->importDictionary(exported), "the test checks the outcome, not this call");
  putBool(answer, "equalImport", g->isEqual(other));
  out = plistBytes(answer);
  return out.empty() ? kZResultFail : kZResultOK;
}

// Built like gatewayMode: "exchange" is taken into empty settings if present, else "dict" is used.
// "exchange" names the input in the request and the tunnel's own exported dictionary in the
// answer, so the two can be compared to see what a pass through the settings changes.
ZResult tunnelMode(const ZDictionary* req, std::string& out) {
  ZSmartPtr<SSHServerSettings> t;
  if (auto exchange = getAs<ZDictionary>(req, "exchange")) {
    t = new SSHServerSettings(static_cast<ZKeychain*>(nullptr));
    ignoreResult(t->takeExchangeDictionary(exchange),
                 "the cross-check compares what this produces");
  } else {
    t = new SSHServerSettings(getAs<ZDictionary>(req, "dict"), nullptr);
  }
  Dict answer = newDict();
  // The same eight keys that recordMode lists for its "tunnel" entry; keep the two lists alike so
  // that a record's tunnel and a tunnel built directly stay comparable.
  put(answer, "dict",
      modelDictionary(t, {"ssh.tunnelUID", "ssh.tunnelHost", "ssh.tunnelPort",
                          "ssh.tunnelUsername", "ssh.tunnelAuthType", "ssh.tunnelPassword",
                          "ssh.tunnelPublicKeyPassphrase", "ssh.tunnelPrivateKeyPathContent"}));
  put(answer, "errors", findings(t));
  put(answer, "items", items(t));
  ZSmartPtr<ZString> text;
  t->displayName(text);
  put(answer, "display", text);
  t->contentUID(text);
  put(answer, "contentUID", text);
  t->keychainService(text);
  put(answer, "service", text);
  ZSmartPtr<ZDictionary> d;
  t->publicDictionary(d);
  put(answer, "public", d);
  // The pointer is reused for both dictionaries, so the public one has to be put in the answer
  // before this call replaces it.
  t->exchangeDictionary(d);
  put(answer, "exchange", d);
  ZSmartPtr<ZObject> copy;
  t->copy(copy);
  putBool(answer, "equalCopy", t->isEqual(copy));
  out = plistBytes(answer);
  return out.empty() ? kZResultFail : kZResultOK;
}

// Fills a scan result from the request, first the texts, then the connections in order, then the
// flags, and reads everything back afterwards. Nothing is read in between, so the answer always
// shows the finished state.
ZResult serverInfoMode(const ZDictionary* req, std::string& out) {
  ZSmartPtr<HVServerInfo> info = new HVServerInfo;
  info->setName(getAs<ZString>(req, "name"));
  info->setHost(getAs<ZString>(req, "host"));
  info->setOperatingSystem(getAs<ZString>(req, "os"));
  info->setServerUid(getAs<ZString>(req, "uid"));
  ZSmartPtr<ZArray> conns = getAs<ZArray>(req, "conns");
  for (uint64_t i = 0; conns && i < conns->count(); ++i) {
    auto* c = zCast<ZArray>(conns->objectAtIndexUnretained(i));
    // Entries that are no array, are shorter than type and port, or have the wrong types are
    // skipped without an error, so the indexes in the answer count only the connections that were
    // passed on.
    if (!c || c->count() < 2) continue;
    auto* type = zCast<ZString>(c->objectAtIndexUnretained(0));
    auto* port = zCast<ZNumber>(c->objectAtIndexUnretained(1));
    if (!type || !port) continue;
    // The third element decides the call. ["connectionTypeHVP", 7, true] goes to
    // addHVPConnection(7, true), while ["connectionTypeHVP", 7] goes to addConnection like any
    // other type. For other types a third element is ignored.
    if (c->count() >= 3 && hvIsText(type, "connectionTypeHVP")) {
      auto* tcp = zCast<ZNumber>(c->objectAtIndexUnretained(2));
      // A third element that is not a number still selects this call, with TCP as false.
      info->addHVPConnection(port->longLongValue(), tcp && tcp->boolValue());
    } else {
      info->addConnection(type, port->longLongValue());
    }
  }
  ZSmartPtr<ZDictionary> flags = getAs<ZDictionary>(req, "flags");
  auto flag = [&](const char* key) {
    ZSmartPtr<ZNumber> n = getAs<ZNumber>(flags, key);
    return n && n->boolValue();
  };
  // All three setters run on each request, so a flag left out is set to false and not left at its
  // initial value.
  info->setAvailable(flag("available"));
  info->setCloudAvailable(flag("cloud"));
  info->setLocalAvailable(flag("local"));

  Dict answer = newDict();
  // Writes each connection as type, port and TCP flag in the list's own order. A null list gives
  // an empty array, so the answer does not tell null from empty. Both the full and the screen list
  // go through here and can be compared directly.
  auto listOf = [](ZArray* list) {
    ZSmartPtr<ZMutableArray> a = newArray();
    for (uint64_t i = 0; list && i < list->count(); ++i) {
      auto* c = zCast<HVServerInfoConnection>(list->objectAtIndexUnretained(i));
      if (!c) continue;
      ZSmartPtr<ZMutableArray> pair = newArray();
      pair->addObject(c->type());
      ZSmartPtr<ZNumber> n;
      ZNumber::numberWithLongLong(n, c->port());
      pair->addObject(n);
      ZNumber::numberWithBool(n, c->isTCP());
      pair->addObject(n);
      a->addObject(pair);
    }
    return a;
  };
  ZSmartPtr<ZArray> all;
  info->connections(all);
  put(answer, "conns", listOf(all));
  ZSmartPtr<ZMutableArray> screen;
  info->screenConnections(screen);
  put(answer, "screen", listOf(screen));
  ZSmartPtr<ZString> text;
  info->cloudMachineID(text);
  put(answer, "machineID", text);
  putBool(answer, "available", info->isAvailable());
  info->description(text);
  put(answer, "description", text);
  Dict indexes = newDict();
  ZSmartPtr<ZArray> probe = getAs<ZArray>(req, "probe");
  for (uint64_t i = 0; probe && i < probe->count(); ++i) {
    auto* type = zCast<ZString>(probe->objectAtIndexUnretained(i));
    if (!type) continue;
    ZSmartPtr<ZNumber> n;
    // Stored as unsigned so that an index in the upper half of the 64-bit range keeps its value
    // and does not turn negative in the answer.
    ZNumber::numberWithUnsignedLongLong(n, info->indexOfConnectionType(type));
    indexes->setObjectForKey(n, type);
  }
  put(answer, "indexes", indexes);
  out = plistBytes(answer);
  return out.empty() ? kZResultFail : kZResultOK;
}

}  // namespace

// Follows the same contract as settingsEditorModes: false means that the mode is not one of this
// group and nothing was written, true means that *result holds the outcome, including
// kZResultInvalidArguments for an unknown name after the prefix.
bool settingsRecordModes(const std::string& mode, const std::string& in, std::string& out,
                         ZResult* result) {
  if (mode.rfind("setrec-", 0) != 0) return false;
  ZSmartPtr<ZObject> parsed;
  ZPropertyList::objectFromBinaryData(parsed, dataOf(in));
  auto req = parsed.cast<ZDictionary>();
  // Checked ahead of the mode names, so even "setrec-suffix", which reads nothing from its
  // request, needs input that parses to a dictionary; an empty dictionary will do.
  if (!req) {
    *result = kZResultInvalidArguments;
  } else if (mode == "setrec-record") {
    *result = recordMode(req, out);
  } else if (mode == "setrec-keychain") {
    *result = keychainMode(req, out);
  } else if (mode == "setrec-builders") {
    *result = buildersMode(req, out);
  } else if (mode == "setrec-credential") {
    *result = credentialMode(req, out);
  } else if (mode == "setrec-gateway") {
    *result = gatewayMode(req, out);
  } else if (mode == "setrec-tunnel") {
    *result = tunnelMode(req, out);
  } else if (mode == "setrec-serverinfo") {
    *result = serverInfoMode(req, out);
  } else if (mode == "setrec-suffix") {
    // Answers the cloud host suffix alone, wrapped in a dictionary so that this mode, too, gives a
    // property list like the others.
    Dict answer = newDict();
    ZSmartPtr<ZString> suffix;
    hvCloudHostSuffix(suffix);
    put(answer, "suffix", suffix);
    out = plistBytes(answer);
    *result = kZResultOK;
  } else {
    *result = kZResultInvalidArguments;
  }
  return true;
}
