// The key modes of codec_tool: one query a record, a text line in, the
// answer text out.
//
//   keys  "mac2ks N"   macKeyCodeToKeysym        "0 VALUE" or "-1"
//         "ks2mac N"   keysymToMacKeyCode        likewise
//         "uni2ks N"   unicodeToKeysym           likewise
//         "usshift N"  shiftedKeysymMap          likewise
//         "vk N"       keysymToWindowsVirtualKey likewise
//         "droid K S"  droidKeyToKeysym          likewise
//         "ksname N"   the key name of RFBKeymapStrings
//         "keymap MODE LAYOUT TEXT"   HVKeymap::keysymsForCharacter (LAYOUT
//                      "-" for none); "none", or the chord as [1,2] and a
//                      sequence as [[1,2],[3]]
//         "keystr MODE LAYOUT TEXT"   HVKeymap::keysymsForString, likewise
//         "size N" | "rate R" | "dur S"   the connection information's size,
//                      rate and duration texts
//         "stats RIN ROUT", a line break and an XML property list
//                      the statistics lines of that dictionary with those
//                      rates ("nodict" when the list is no dictionary)
//
// Threading: the tool's one thread.
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <sstream>
#include <string>

#include "connection/HVRemoteConnectionInfo.h"
#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZNumber.h"
#include "foundation/ZPropertyList.h"
#include "foundation/ZString.h"
#include "ui/keys/HVKeymap.h"
#include "ui/keys/HVKeysyms.h"
#include "ui/keys/HVPCKeyTables.h"
#include "ui/keys/RFBKeymapStrings.h"

#include "ToolResults.h"

namespace {

std::string found(int32_t result) {
  return result < 0 ? std::string("-1") : "0 " + std::to_string(result);
}

std::string keysOf(const ZObject* value) {
  if (!value) return "none";
  if (auto* n = zCast<ZNumber>(value)) return std::to_string(n->longLongValue());
  auto* a = zCast<ZArray>(value);
  if (!a) return "?";
  std::string s = "[";
  for (uint64_t i = 0; i < a->count(); ++i)
    s += (i ? "," : "") + keysOf(a->objectAtIndexUnretained(i));
  return s + "]";
}

std::string textOf(const ZString* s) { return s ? s->stdString() : std::string("(null)"); }

ZResult keymapQuery(const std::string& op, std::istringstream& args, std::string& out) {
  int32_t mode = 0;
  std::string layoutName;
  args >> mode >> layoutName;
  args.get();  // the blank before the text, which may itself be blanks
  std::string text((std::istreambuf_iterator<char>(args)), std::istreambuf_iterator<char>());
  ZSmartPtr<HVKeymap> keymap;
  HVKeymap::shared(keymap);
  if (!keymap) return kZResultNotFound;
  ZSmartPtr<ZString> string, layout;
  ZString::stringWithStdString(string, text);
  if (layoutName != "-") ZString::stringWithStdString(layout, layoutName);
  ZSmartPtr<ZArray> answer;
  if (op == "keymap")
    keymap->keysymsForCharacter(answer, string, layout, mode);
  else
    keymap->keysymsForString(answer, string, layout, mode);
  out = keysOf(answer);
  return kZResultOK;
}

ZResult statisticsQuery(const std::string& in, std::string& out) {
  const size_t eol = in.find('\n');
  if (eol == std::string::npos) return kZResultInvalidArguments;
  std::istringstream rates(in.substr(0, eol));
  std::string op, rateIn, rateOut;
  rates >> op >> rateIn >> rateOut;
  ZSmartPtr<ZData> xml;
  ZData::dataWithBytes(xml, in.data() + eol + 1, in.size() - eol - 1);
  ZSmartPtr<ZObject> object;
  ZPropertyList::objectFromXMLData(object, xml);
  auto* statistics = zCast<ZDictionary>(object.get());
  if (!statistics) {
    out = "nodict";
    return kZResultOK;
  }
  ZSmartPtr<ZString> text;
  HVRemoteConnectionInfo::statisticsText(
      text, statistics, static_cast<float>(std::strtod(rateIn.c_str(), nullptr)),
      static_cast<float>(std::strtod(rateOut.c_str(), nullptr)));
  out = textOf(text);
  return kZResultOK;
}

}  // namespace

ZResult keysConvert(const std::string& in, std::string& out) {
  std::istringstream args(in);
  std::string op;
  args >> op;
  if (op == "keymap" || op == "keystr") return keymapQuery(op, args, out);
  if (op == "stats") return statisticsQuery(in, out);
  ZSmartPtr<ZString> text;
  if (op == "rate") {
    std::string r;
    args >> r;
    HVRemoteConnectionInfo::rateString(text, static_cast<float>(std::strtod(r.c_str(), nullptr)));
    out = textOf(text);
    return kZResultOK;
  }
  long long a = 0, b = 0;
  args >> a >> b;
  const auto v = static_cast<uint32_t>(a);
  if (op == "size") {
    HVRemoteConnectionInfo::sizeString(text, a);
  } else if (op == "dur") {
    HVRemoteConnectionInfo::durationString(text, a);
  } else if (op == "ksname") {
    ZSmartPtr<RFBKeymapStrings> names;
    RFBKeymapStrings::shared(names);
    if (!names) return kZResultNotFound;
    names->nameOfKeysym(text, v);
  } else if (op == "mac2ks") {
    out = found(macKeyCodeToKeysym(v));
  } else if (op == "ks2mac") {
    out = found(keysymToMacKeyCode(v));
  } else if (op == "uni2ks") {
    out = found(unicodeToKeysym(v));
  } else if (op == "usshift") {
    out = found(shiftedKeysymMap(v));
  } else if (op == "vk") {
    out = found(keysymToWindowsVirtualKey(v));
  } else if (op == "droid") {
    out = found(droidKeyToKeysym(v, static_cast<uint32_t>(b)));
  } else {
    return kZResultInvalidArguments;
  }
  if (text) out = textOf(text);
  return kZResultOK;
}
