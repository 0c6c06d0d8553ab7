// codec_tool mode over the .rdp connection-file import (see
// rdpfile_crosscheck.py):
//
//   codec_tool rdp-import   the file's bytes in; "rc=N" and, when a record
//                           was made, its dictionary as sorted "key=T:value"
//                           lines out (T: s text, b boolean, n integer,
//                           d floating, o other; the random "serverUid" shown
//                           as "<uid>"; in texts a backslash and the control
//                           characters are written as \xHH).
//   codec_tool attachment-fresh
//                           a script of lines in: "T type" makes a new record
//                           of that connection type (name "N", address
//                           "a.example", no keychain) and answers its class
//                           and stored dictionary; "B key 0|1" stores a
//                           boolean through the record; "K key" answers the
//                           key's value through the record and its default;
//                           "L" answers the connection, preference and secret
//                           key lists and the port; "S key value" stores a
//                           value through the record's setObjectForKey and
//                           "D" answers the stored dictionary; "P" answers
//                           what the record puts into its keychain
//                           dictionary; "Q [[s:name,value],...]" hands the
//                           record such a keychain dictionary; "Z" answers an
//                           RDP record's desktop size ("size rc w h", the
//                           sizes -7 when untouched); "F" forgets the
//                           credentials, "A" applies the keep-credentials
//                           choice, "U" answers the keychain account name.
//                           Values as
//                           above, arrays as [v,v,...], "-" for null (texts
//                           in a script hold no ',' or ']').
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"
#include "settings/RDPFileImport.h"
#include "settings/RDPSettings.h"
#include "settings/RFBServerSettings.h"

namespace {

std::string escaped(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c == '\\' || c < 0x20 || c == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

std::string shown(const ZObject* value) {
  if (const ZString* s = zCast<ZString>(value)) return "s:" + escaped(s->stdString());
  if (const ZNumber* n = zCast<ZNumber>(value)) {
    char text[64];
    if (n->kind() == ZNumber::kBool) {
      std::snprintf(text, sizeof text, "b:%d", n->boolValue() ? 1 : 0);
    } else if (n->isFloatingPoint()) {
      std::snprintf(text, sizeof text, "d:%.17g", n->doubleValue());
    } else if (n->kind() == ZNumber::kUnsignedLongLong) {
      std::snprintf(text, sizeof text, "n:%" PRIu64, n->unsignedLongLongValue());
    } else {
      std::snprintf(text, sizeof text, "n:%" PRId64, n->longLongValue());
    }
    return text;
  }
  if (const ZArray* a = zCast<ZArray>(value)) {
    std::string out = "[";
    for (uint64_t i = 0; i < a->count(); ++i) {
      ZSmartPtr<ZObject> item;
      a->objectAtIndex(item, i);
      out += (i ? "," : "") + shown(item.get());
    }
    return out + "]";
  }
  return std::string("o:") + (value ? value->className() : "null");
}

std::string dictionaryLines(const ZDictionary* dict) {
  ZSmartPtr<ZMutableArray> keys;
  dict->allKeys(keys);
  std::vector<std::pair<std::string, std::string>> lines;
  for (uint64_t i = 0; i < keys->count(); ++i) {
    ZSmartPtr<ZObject> key, value;
    keys->objectAtIndex(key, i);
    dict->objectForKey(value, key);
    const ZString* keyText = zCast<ZString>(key.get());
    std::string k = keyText ? keyText->stdString() : "?";
    lines.emplace_back(k, k == "serverUid" ? std::string("s:<uid>") : shown(value.get()));
  }
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const auto& [k, v] : lines) out += k + "=" + v + "\n";
  return out;
}

ZResult importFile(const std::string& in, std::string& out) {
  ZSmartPtr<ZData> data;
  ZData::dataWithBytes(data, in.data(), in.size());
  ZSmartPtr<ZString> name;
  ZString::stringWithLiteral(name, "Imported");
  ZSmartPtr<RFBServerSettings> record;
  const ZResult r = RDPFileImport::importData(name, data, record, nullptr);
  char head[32];
  std::snprintf(head, sizeof head, "rc=%d\n", static_cast<int>(static_cast<int32_t>(r)));
  out = head;
  if (r.failed() || !record) return kZResultOK;
  ZSmartPtr<ZMutableDictionary> dict;
  record->dictionary(dict);
  out += dictionaryLines(dict);
  return kZResultOK;
}

// One value of the script syntax at text[pos]; null for "-" and for
// anything it cannot read.
ZSmartPtr<ZObject> parsedValue(const std::string& text, size_t& pos) {
  ZSmartPtr<ZObject> out;
  if (pos >= text.size()) return out;
  if (text[pos] == '[') {
    ZSmartPtr<ZMutableArray> array;
    ZMutableArray::create(array);
    ++pos;
    while (pos < text.size() && text[pos] != ']') {
      ZSmartPtr<ZObject> item = parsedValue(text, pos);
      if (item) array->addObject(item);
      if (pos < text.size() && text[pos] == ',') ++pos;
    }
    ++pos;
    out = array.get();
    return out;
  }
  size_t end = pos;
  while (end < text.size() && text[end] != ',' && text[end] != ']') ++end;
  const std::string item = text.substr(pos, end - pos);
  pos = end;
  if (item.size() < 2 || item[1] != ':') return out;
  const std::string body = item.substr(2);
  if (item[0] == 's') {
    ZSmartPtr<ZString> s;
    ZString::stringWithStdString(s, body);
    out = s.get();
  } else if (item[0] == 'n' || item[0] == 'b') {
    ZSmartPtr<ZNumber> n;
    if (item[0] == 'b')
      ZNumber::numberWithBool(n, body == "1");
    else
      ZNumber::numberWithLongLong(n, std::strtoll(body.c_str(), nullptr, 10));
    out = n.get();
  }
  return out;
}

std::string keyList(const char* title, ZArray* keys) {
  std::string out = title;
  for (uint64_t i = 0; i < keys->count(); ++i) {
    ZSmartPtr<ZObject> key;
    keys->objectAtIndex(key, i);
    out += " " + shown(key.get());
  }
  return out + "\n";
}

ZResult attachmentScript(const std::string& in, std::string& out) {
  ZSmartPtr<RFBServerSettings> record;
  size_t pos = 0;
  while (pos < in.size()) {
    size_t end = in.find('\n', pos);
    if (end == std::string::npos) end = in.size();
    const std::string line = in.substr(pos, end - pos);
    pos = end + 1;
    if (line.empty()) continue;
    const std::string arg = line.size() > 2 ? line.substr(2) : std::string();
    if (line[0] == 'T') {
      ZSmartPtr<ZString> type, name, address;
      ZString::stringWithStdString(type, arg);
      ZString::stringWithLiteral(name, "N");
      ZString::stringWithLiteral(address, "a.example");
      RFBServerSettings::createForConnectionType(record, type, name, address, nullptr);
      if (!record) return kZResultFail;
      ZSmartPtr<ZMutableDictionary> dict;
      record->dictionary(dict);
      out += std::string("class ") + record->className() + "\n" + dictionaryLines(dict);
      continue;
    }
    if (!record) return kZResultFail;
    if (line[0] == 'B') {
      const size_t space = arg.rfind(' ');
      if (space == std::string::npos) return kZResultFail;
      ZSmartPtr<ZString> key;
      ZString::stringWithStdString(key, arg.substr(0, space));
      ignoreResult(record->setBoolForKey(arg.substr(space + 1) == "1", key),
                   "the cross-check compares what this produces");
    } else if (line[0] == 'K') {
      ZSmartPtr<ZString> key;
      ZString::stringWithStdString(key, arg);
      ZSmartPtr<ZObject> value, fallback;
      record->objectForKey(value, key);
      record->defaultObjectForKey(fallback, key);
      out += "K " + arg + " " + (value ? shown(value.get()) : "-") + " " +
             (fallback ? shown(fallback.get()) : "-") + "\n";
    } else if (line[0] == 'S') {
      const size_t space = arg.find(' ');
      if (space == std::string::npos) return kZResultFail;
      ZSmartPtr<ZString> key;
      ZString::stringWithStdString(key, arg.substr(0, space));
      size_t at = space + 1;
      ZSmartPtr<ZObject> value = parsedValue(arg, at);
      ignoreResult(record->setObjectForKey(value, key),
                   "the cross-check compares what this produces");
    } else if (line[0] == 'P') {
      ZSmartPtr<ZMutableDictionary> keychain;
      ZMutableDictionary::createEmpty(keychain);
      record->putSecretsIntoKeychainDictionary(keychain);
      out += "put\n" + dictionaryLines(keychain);
    } else if (line[0] == 'Q') {
      size_t at = 0;
      ZSmartPtr<ZObject> pairs = parsedValue(arg, at);
      ZSmartPtr<ZMutableDictionary> keychain;
      ZMutableDictionary::createEmpty(keychain);
      const ZArray* list = zCast<ZArray>(pairs.get());
      for (uint64_t i = 0; list && i < list->count(); ++i) {
        ZSmartPtr<ZObject> pair, name, value;
        list->objectAtIndex(pair, i);
        const ZArray* entry = zCast<ZArray>(pair.get());
        if (!entry || entry->count() != 2) return kZResultFail;
        entry->objectAtIndex(name, 0);
        entry->objectAtIndex(value, 1);
        keychain->setObjectForKey(value, name);
      }
      record->takeSecretsFromKeychainDictionary(keychain);
    } else if (line[0] == 'Z') {
      RDPSettings* rdp = zCast<RDPSettings>(record.get());
      if (!rdp) return kZResultFail;
      int32_t width = -7, height = -7;
      const ZResult r = rdp->desktopSize(&width, &height);
      out += "size " + std::to_string(static_cast<int32_t>(r)) + " " + std::to_string(width) +
             " " + std::to_string(height) + "\n";
    } else if (line[0] == 'F') {
      record->forgetCredentials();
    } else if (line[0] == 'A') {
      record->applyStoreCredentialsChoice();
    } else if (line[0] == 'U') {
      ZSmartPtr<ZString> account;
      record->username(account);
      out += "account " + (account ? shown(account.get()) : std::string("-")) + "\n";
    } else if (line[0] == 'D') {
      ZSmartPtr<ZMutableDictionary> dict;
      record->dictionary(dict);
      out += dictionaryLines(dict);
    } else if (line[0] == 'L') {
      ZSmartPtr<ZMutableArray> connection, preference, secret;
      ZMutableArray::create(connection);
      ZMutableArray::create(preference);
      record->connectionKeys(connection);
      record->preferenceKeys(preference);
      record->secretKeys(secret);
      out += keyList("connectionKeys", connection) + keyList("preferenceKeys", preference) +
             keyList("secretKeys", secret) + "port " + std::to_string(record->port()) + "\n";
    }
  }
  return kZResultOK;
}

}  // namespace

bool rdpFileModes(const std::string& mode, const std::string& in, std::string& out,
                  ZResult* result) {
  if (mode == "rdp-import") {
    *result = importFile(in, out);
    return true;
  }
  if (mode == "attachment-fresh") {
    *result = attachmentScript(in, out);
    return true;
  }
  return false;
}
