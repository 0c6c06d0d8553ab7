// The settings-editor mode of codec_tool: what an editor and the record
// factory see of a record. The request and the answer are binary property
// list dictionaries.
//
//   setedit-record  "create": "type" ("type", "name", "address"), "dict"
//                   ("dict"), "cloud" ("type", "name", "address" as the
//                   machine id) or "scan" ("info" {"name", "host"}, "conn"
//                   {"type", "port", "tcp"} or none, "append"); then "ops"
//                   ({"op": set, setInt, setInt64 or setBool, "k", "v"}) in
//                   order; "describe" keys. Answers "null" for no record,
//                   else the class, casts, dictionary, port, whether the
//                   scan result was kept, whether editorItems is null, the
//                   findings with their model and class, the descriptions
//                   (of the described keys and of every key of the record's
//                   key lists) and per described key whether two calls give
//                   new immutable dictionaries, and per key written the
//                   stored number's kind and whether it is a shared boolean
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
#include "settings/HVCommonSettings.h"
#include "settings/HVPSettings.h"
#include "settings/HVServerInfo.h"
#include "settings/HVSettingsKeys.h"
#include "settings/HVSettingsModel.h"
#include "settings/RDPSettings.h"
#include "settings/RFBServerSettings.h"
#include "settings/RFBSettings.h"
#include "SettingsDicts.h"

namespace {

using crosscheck::Dict;
using crosscheck::get;
using crosscheck::getAs;
using crosscheck::newArray;
using crosscheck::newDict;
using crosscheck::put;
using crosscheck::putBool;
using crosscheck::putDouble;
using crosscheck::putInt;

// A key for which getAs finds no number counts as false, so a request can simply leave a flag out.
bool flag(const ZDictionary* d, const char* key) {
  ZSmartPtr<ZNumber> n = getAs<ZNumber>(d, key);
  return n && n->boolValue();
}

// Picks the factory by the "create" text. Any text other than the three named here, or none at
// all, ends in createForConnectionType. The record may stay null, which recordMode reports as an
// answer of its own. Only the scan branch writes to the answer.
void build(ZSmartPtr<RFBServerSettings>& record, const ZDictionary* req, ZMutableDictionary* answer) {
  ZSmartPtr<ZString> create = getAs<ZString>(req, "create");
  // No overrides are passed, and the last argument, which setrec-record fills from its "loaded"
  // entry, is fixed to false here.
  if (hvIsText(create, "dict")) {
    RFBServerSettings::createWithDictionary(record, getAs<ZDictionary>(req, "dict"), nullptr,
                                            false);
  } else if (hvIsText(create, "cloud")) {
    RFBServerSettings::createCloudRecord(record, getAs<ZString>(req, "type"),
                                         getAs<ZString>(req, "name"),
                                         getAs<ZString>(req, "address"), nullptr);
  } else if (hvIsText(create, "scan")) {
    ZSmartPtr<ZDictionary> in = getAs<ZDictionary>(req, "info");
    ZSmartPtr<HVServerInfo> info(new HVServerInfo);
    info->setName(getAs<ZString>(in, "name"));
    info->setHost(getAs<ZString>(in, "host"));
    ZSmartPtr<HVServerInfoConnection> connection;
    // Without "conn" the connection stays null and the factory is called with null; the check
    // further down then expects null back from the record.
    if (ZSmartPtr<ZDictionary> c = getAs<ZDictionary>(req, "conn")) {
      ZSmartPtr<ZNumber> port = getAs<ZNumber>(c, "port");
      connection = new HVServerInfoConnection(getAs<ZString>(c, "type"),
                                              port ? port->longLongValue() : 0, 0, 0);
      // Called only when the request has a number under "tcp", so an entry of false and a missing
      // entry are different cases: the first calls setTCP(false), the second keeps what the
      // constructor chose.
      if (getAs<ZNumber>(c, "tcp")) connection->setTCP(flag(c, "tcp"));
    }
    RFBServerSettings::createFromScannedServer(record, info, connection, flag(req, "append"),
                                               nullptr);
    if (record) {
      // The references are taken before the record's own are cleared below, since the getters
      // would have nothing to compare afterwards.
      ZSmartPtr<HVServerInfo> kept;
      record->scannedServerInfo(kept);
      ZSmartPtr<HVServerInfoConnection> keptConnection;
      record->scannedServerInfoConnection(keptConnection);
      // Live objects: taken out so the dictionary can be written.
      record->setScannedServerInfo(nullptr);
      record->setScannedServerInfoConnection(nullptr);
      // Compares object identity, not contents: true needs the record to hold the very info and
      // connection objects passed in. An equal copy of either gives false.
      putBool(answer, "scanKept",
              kept.get() == info.get() && keptConnection.get() == connection.get());
    }
  } else {
    RFBServerSettings::createForConnectionType(record, getAs<ZString>(req, "type"),
                                               getAs<ZString>(req, "name"),
                                               getAs<ZString>(req, "address"), nullptr);
  }
}

// Runs the ops in request order and, after each one, reads the key back to note how the number is
// stored. An op with an unknown name, or a typed op whose "v" is no number, writes nothing, but
// its key is still read back.
void applyOps(RFBServerSettings* record, const ZDictionary* req, ZMutableDictionary* kinds) {
  ZSmartPtr<ZArray> ops = getAs<ZArray>(req, "ops");
  for (uint64_t i = 0; ops && i < ops->count(); ++i) {
    auto* op = zCast<ZDictionary>(ops->objectAtIndexUnretained(i));
    ZSmartPtr<ZString> name = getAs<ZString>(op, "op");
    ZSmartPtr<ZString> key = getAs<ZString>(op, "k");
    // Both the write and the entry in kinds need a key, so an op without one is skipped whole.
    if (!key) continue;
    ZSmartPtr<ZObject> value = get(op, "v");
    ZSmartPtr<ZNumber> number = value.cast<ZNumber>();
    if (hvIsText(name, "set")) {
      ignoreResult(record->setObjectForKey(value, key),
                   "the cross-check compares what this produces");
    } else if (hvIsText(name, "setInt") && number) {
      // Reads 64 bits and keeps the low 32, so a "v" of 4294967297 (2^32 + 1) is set as 1. The
      // same value through "setInt64" arrives whole.
      ignoreResult(record->setIntForKey(static_cast<int32_t>(number->longLongValue()), key),
                   "the cross-check compares what this produces");
    } else if (hvIsText(name, "setInt64") && number) {
      ignoreResult(record->setInt64ForKey(number->longLongValue(), key),
                   "the cross-check compares what this produces");
    } else if (hvIsText(name, "setBool") && number) {
      ignoreResult(record->setBoolForKey(number->boolValue(), key),
                   "the cross-check compares what this produces");
    }
    // When the record gives no number for the key, nothing is noted for this op, and an entry made
    // by an earlier op on the same key stays in kinds.
    ZSmartPtr<ZNumber> stored;
    record->numberForKey(stored, key);
    if (!stored) continue;
    // The two shared boolean objects are fetched to compare pointers with. A separately made
    // number that merely equals true or false does not count as shared.
    ZSmartPtr<ZNumber> yes, no;
    ZNumber::trueNumber(yes);
    ZNumber::falseNumber(no);
    Dict k = newDict();
    putInt(k, "kind", stored->kind());
    putBool(k, "shared", stored.get() == yes.get() || stored.get() == no.get());
    // One entry per key: a later op on the same key replaces the earlier one, so kinds shows the
    // last number read back.
    kinds->setObjectForKey(k, key);
  }
}

// Returns null when validate leaves the list null, and an empty array when it gives an empty list.
// recordMode reports the two cases apart, so do not fold them together.
ZSmartPtr<ZMutableArray> findings(RFBServerSettings* record) {
  ZSmartPtr<ZMutableArray> errors;
  record->validate(errors);
  if (!errors) return nullptr;
  ZSmartPtr<ZMutableArray> out = newArray();
  for (uint64_t i = 0; i < errors->count(); ++i) {
    // The class name is written for each item, whatever its type; key, message and model follow
    // only when the item really is a validate error.
    ZObject* item = errors->objectAtIndexUnretained(i);
    auto* e = zCast<HVSettingsModelValidateError>(item);
    Dict f = newDict();
    put(f, "class", hvKey(item->className()));
    if (e) {
      put(f, "key", e->key());
      put(f, "message", e->message());
      // The record is converted to its HVSettingsModel base so that the comparison is between base
      // pointers. False means that the finding names another model, or none.
      putBool(f, "ownModel", e->model() == static_cast<HVSettingsModel*>(record));
    }
    out->addObject(f);
  }
  return out;
}

// Adds the description of each key that has one to described; keys without one are left out. With
// a fresh dictionary given, it also asks a second time and notes whether the two results are
// separate objects. Repeated calls may share one described dictionary, as recordMode does.
void describe(RFBServerSettings* record, ZArray* keys, ZMutableDictionary* described,
              ZMutableDictionary* fresh) {
  for (uint64_t i = 0; keys && i < keys->count(); ++i) {
    auto* key = zCast<ZString>(keys->objectAtIndexUnretained(i));
    if (!key) continue;
    ZSmartPtr<ZDictionary> a, b;
    record->fieldDescriptionForKey(a, key);
    if (!a) continue;
    described->setObjectForKey(a, key);
    if (!fresh) continue;
    record->fieldDescriptionForKey(b, key);
    // Needs a second result that is another object, has equal contents and is not a mutable
    // dictionary. A cached dictionary handed out twice has a.get() == b.get() and so gives false.
    bool ok = b && a.get() != b.get() && a->isEqual(b) && !zCast<ZMutableDictionary>(a.get());
    ZSmartPtr<ZNumber> n;
    ZNumber::numberWithBool(n, ok);
    fresh->setObjectForKey(n, key);
  }
}

// Builds the record, notes its casts, applies the ops and only then reads the state, so
// dictionary, port, findings and descriptions all show the effect of the ops. A null record is a
// valid outcome: the answer holds just "null" and the result is still OK.
ZResult recordMode(const ZDictionary* req, std::string& out) {
  ZSmartPtr<RFBServerSettings> record;
  Dict answer = newDict();
  build(record, req, answer);
  if (!record) {
    putBool(answer, "null", true);
  } else {
    put(answer, "class", hvKey(record->className()));
    Dict casts = newDict();
    putBool(casts, "RFBServerSettings", zCast<RFBServerSettings>(record.get()) != nullptr);
    putBool(casts, "HVCommonSettings", zCast<HVCommonSettings>(record.get()) != nullptr);
    putBool(casts, "HVSettingsModel", zCast<HVSettingsModel>(record.get()) != nullptr);
    putBool(casts, "HVSettingsModelBuilder",
            record->castTo(HVSettingsModelBuilder::kClassName) != nullptr);
    putBool(casts, "RDPSettings", zCast<RDPSettings>(record.get()) != nullptr);
    putBool(casts, "RFBSettings", zCast<RFBSettings>(record.get()) != nullptr);
    putBool(casts, "HVPSettings", zCast<HVPSettings>(record.get()) != nullptr);
    put(answer, "casts", casts);

    Dict kinds = newDict();
    applyOps(record, req, kinds);
    put(answer, "kinds", kinds);
    ZSmartPtr<ZMutableDictionary> dict;
    record->dictionary(dict);
    ZSmartPtr<ZObject> copy;
    // Copied at this point, before editorItems, validate and the descriptions run, so entries they
    // might add to or drop from the record do not show under "dict".
    dict->copy(copy);
    put(answer, "dict", copy);
    putInt(answer, "port", record->port());

    ZSmartPtr<ZMutableArray> items;
    record->editorItems(items);
    putBool(answer, "itemsNull", !items);
    ZSmartPtr<ZMutableArray> errors = findings(record);
    put(answer, "errors", errors);
    // Says outright whether the list was null, so that a reader of the answer need not tell a null
    // list from an empty one by "errors" alone.
    putBool(answer, "errorsNull", !errors);

    Dict described = newDict();
    Dict fresh = newDict();
    describe(record, getAs<ZArray>(req, "describe"), described, fresh);
    ZSmartPtr<ZMutableArray> keys;
    record->primaryKeys(keys);
    // The record's own keys get no fresh entry: null skips the second call, so "fresh" covers just
    // the keys the request asked for.
    describe(record, keys, described, nullptr);
    record->secondaryKeys(keys);
    describe(record, keys, described, nullptr);
    put(answer, "described", described);
    put(answer, "fresh", fresh);
  }
  ZSmartPtr<ZMutableData> data;
  ZPropertyList::binaryData(data, answer);
  if (!data) return kZResultFail;
  // The length is given because a binary property list can contain zero bytes, at which a plain C
  // string assignment would stop.
  out.assign(reinterpret_cast<const char*>(data->bytes()), data->length());
  return kZResultOK;
}

}  // namespace

// The return value says whether the mode belongs to this group, not whether it worked; that goes
// to *result. For "setrec-record" it returns false and touches neither out nor *result, so a
// caller can try another group. For "setedit-other" it returns true with kZResultInvalidArguments.
bool settingsEditorModes(const std::string& mode, const std::string& in, std::string& out,
                         ZResult* result) {
  // A prefix test: rfind with position 0 can match only at the start, so the text is not searched
  // any further.
  if (mode.rfind("setedit-", 0) != 0) return false;
  ZSmartPtr<ZData> bytes;
  ZData::dataWithBytes(bytes, in.data(), in.size());
  ZSmartPtr<ZObject> parsed;
  ZPropertyList::objectFromBinaryData(parsed, bytes);
  auto req = parsed.cast<ZDictionary>();
  // Input that does not parse to a dictionary and an unknown name after the prefix are answered
  // alike.
  if (!req || mode != "setedit-record")
    *result = kZResultInvalidArguments;
  else
    *result = recordMode(req, out);
  return true;
}
