// codec_tool mode over the .rdp connection-file import (see
// rdpfile_crosscheck.py):
//
//   codec_tool rdp-import   the file's bytes in; "rc=N" and, when a record
//                           was made, its dictionary as sorted "key=T:value"
//                           lines out (T: s text, b boolean, n integer,
//                           d floating, o other; the random "serverUid" shown
//                           as "<uid>"; in texts a backslash and the control
//                           characters are written as \xHH).
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"
#include "settings/RDPFileImport.h"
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
  return std::string("o:") + (value ? value->className() : "null");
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
  for (const auto& [k, v] : lines) out += k + "=" + v + "\n";
  return kZResultOK;
}

}  // namespace

bool rdpFileModes(const std::string& mode, const std::string& in, std::string& out,
                  ZResult* result) {
  if (mode != "rdp-import") return false;
  *result = importFile(in, out);
  return true;
}
