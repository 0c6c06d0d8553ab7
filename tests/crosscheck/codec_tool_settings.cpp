// The settings modes of codec_tool: the user texts of settings keys and of
// result codes, connection-URL import and the display values of a record.
//
//   settings-label          a key in, its label out
//   settings-error          a 32-bit big-endian code, a byte (1: a detail
//                           follows, 0: none) and the detail in; the sentence
//                           out
//   settings-url            a URL text in; "nourl", or one line per property
//                           ("prop", key, "s" or "n", value; sorted by key),
//                           then "error" and its text, or the record's type,
//                           name, address, agent kind, cloud service URL,
//                           connect token and flags; fields split by tabs
//   settings-url-keys       a URL text, then keys, one a line, in; per key of
//                           the imported record a line of the key and its
//                           value ("s:" text, "b:" bool, "n:" number, or
//                           "(null)"), or "error" when the import fails
//   settings-record         lines of key, kind ("s" string, "i" integer, "b"
//                           bool) and value, split by tabs, in, and for a
//                           scan result a line "scan", host, OS name, Windows
//                           version, macOS version ("-" for none), Mac flag
//                           and file-transfer flag (0 or 1), and per endpoint
//                           a line "conn", type, port, version major and
//                           minor; the record's display address, tag line,
//                           effective OS and friendly OS name out, one per
//                           line, then the scan result's endpoints in its
//                           order (type:major.minor, split by commas)
//   settings-rfb-names      the names of the RFB client message types 0 to 255,
//                           then of the server message types, one a line
//   settings-host-suffixes  the cloud and the maker host suffix, one a line
//   settings-display-index  an HVP record's active display id ("-" for none),
//                           its display ids (split by commas, "x" for an
//                           entry without one, "none" for no list) and an
//                           index, one a line; the active index, then after
//                           selecting the index the active id and index
//   settings-display-mode   "name W H I", "title LW LH PW PH SCALE I RETINA"
//                           or "compare" and two modes of "SCALE PW PH RATE I";
//                           the name, title or comparison out
//
// Threading: the tool's one thread.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZError.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"
#include "foundation/ZURL.h"
#include "settings/HVCloudHosts.h"
#include "settings/HVKeyStrings.h"
#include "settings/HVServerInfo.h"
#include "settings/HVSettingsFromURL.h"
#include "settings/RFBServerSettings.h"
#include "vnc/RFBNetworkDest.h"

#include "ToolBytes.h"

namespace {

ZSmartPtr<ZString> makeString(const std::string& text) {
  ZSmartPtr<ZString> s;
  ZString::stringWithStdString(s, text);
  return s;
}

std::string textOf(const ZObject* value) {
  if (!value) return "(null)";
  if (auto* s = zCast<ZString>(value)) return s->stdString();
  if (auto* n = zCast<ZNumber>(value))
    return n->isFloatingPoint() ? std::to_string(n->doubleValue())
                                : std::to_string(n->longLongValue());
  return "(?)";
}

ZResult urlImport(const std::string& in, std::string& out) {
  ZSmartPtr<ZURL> url;
  ZURL::URLWithString(url, makeString(in));
  if (!url) {
    out = "nourl\n";
    return kZResultOK;
  }
  ZSmartPtr<ZMutableDictionary> properties;
  HVSettingsFromURL::propertiesFromURL(properties, url);
  ZSmartPtr<ZMutableArray> keys;
  properties->allKeys(keys);
  std::vector<std::pair<std::string, std::string>> rows;
  for (uint64_t i = 0; i < keys->count(); ++i) {
    ZObject* key = keys->objectAtIndexUnretained(i);
    ZSmartPtr<ZObject> value;
    properties->objectForKey(value, key);
    rows.emplace_back(textOf(key), std::string(zCast<ZNumber>(value.get()) ? "n\t" : "s\t") +
                                       textOf(value));
  }
  std::sort(rows.begin(), rows.end());
  for (auto& [key, value] : rows) out += "prop\t" + key + "\t" + value + "\n";

  ZSmartPtr<RFBServerSettings> record;
  ZSmartPtr<ZError> error;
  int32_t flags = -1;
  HVSettingsFromURL::settingsFromURL(record, url, error, &flags, nullptr);
  if (!record) {
    ZSmartPtr<ZString> message;
    if (error) error->humanReadableText(message);
    out += "error\t" + textOf(message) + "\t" + std::to_string(error ? int(error->code()) : 0) +
           "\t" + std::to_string(flags) + "\n";
    return kZResultOK;
  }
  ZSmartPtr<ZString> s;
  record->connectionType(s);
  out += "type\t" + textOf(s) + "\n";
  record->name(s);
  out += "name\t" + textOf(s) + "\n";
  record->address(s);
  out += "address\t" + textOf(s) + "\n";
  record->useAgentKind(s);
  out += "agent\t" + textOf(s) + "\n";
  record->cloudGSURL(s);
  out += "gsurl\t" + textOf(s) + "\n";
  record->cloudConnectToken(s);
  out += "token\t" + textOf(s) + "\n";
  out += "flags\t" + std::to_string(flags) + "\n";
  return kZResultOK;
}

std::string typedText(const ZObject* value) {
  if (auto* n = zCast<ZNumber>(value)) {
    if (n->kind() == ZNumber::kBool) return n->boolValue() ? "b:true" : "b:false";
    return "n:" + textOf(n);
  }
  if (zCast<ZString>(value)) return "s:" + textOf(value);
  return value ? "(?)" : "(null)";
}

ZResult urlKeys(const std::string& in, std::string& out) {
  std::vector<std::string> lines = crosscheck::splitFields(in, '\n');
  ZSmartPtr<ZURL> url;
  ZURL::URLWithString(url, makeString(lines[0]));
  ZSmartPtr<RFBServerSettings> record;
  ZSmartPtr<ZError> error;
  int32_t flags = 0;
  if (url) HVSettingsFromURL::settingsFromURL(record, url, error, &flags, nullptr);
  if (!record) {
    out = "error\n";
    return kZResultOK;
  }
  for (size_t i = 1; i < lines.size(); ++i) {
    ZSmartPtr<ZObject> value;
    record->objectForKey(value, makeString(lines[i]));
    out += lines[i] + "\t" + typedText(value) + "\n";
  }
  return kZResultOK;
}

ZResult recordValues(const std::string& in, std::string& out) {
  ZSmartPtr<ZMutableDictionary> dict;
  ZMutableDictionary::dictionary(dict);
  ZSmartPtr<HVServerInfo> info;
  auto optional = [](const std::string& text) {
    return text == "-" ? ZSmartPtr<ZString>() : makeString(text);
  };
  for (const std::string& line : crosscheck::splitFields(in, '\n')) {
    std::vector<std::string> f = crosscheck::splitFields(line, '\t');
    if (f.size() == 7 && f[0] == "scan") {
      info = new HVServerInfo;
      info->setHost(optional(f[1]));
      info->setOperatingSystem(optional(f[2]));
      info->setWindowsVersion(optional(f[3]));
      info->setMacOSVersion(optional(f[4]));
      info->setMac(f[5] == "1");
      info->setFileTransfer(f[6] == "1");
      continue;
    }
    if (f.size() == 5 && f[0] == "conn" && info) {
      if (f[1] == "connectionTypeVNC")
        info->addVNCConnection(std::atoi(f[2].c_str()), std::atoi(f[3].c_str()),
                               std::atoi(f[4].c_str()));
      else
        info->addConnection(makeString(f[1]), std::atoi(f[2].c_str()));
      continue;
    }
    if (f.size() != 3) return kZResultInvalidArguments;
    ZSmartPtr<ZObject> value;
    if (f[1] == "s") {
      value = makeString(f[2]).get();
    } else {
      ZSmartPtr<ZNumber> n;
      if (f[1] == "b")
        ZNumber::numberWithBool(n, f[2] == "1");
      else
        ZNumber::numberWithInt(n, static_cast<int32_t>(std::strtol(f[2].c_str(), nullptr, 10)));
      value = n.get();
    }
    dict->setObjectForKey(value, makeString(f[0]));
  }
  ZSmartPtr<RFBServerSettings> record;
  RFBServerSettings::createWithDictionary(record, dict, nullptr, true);
  if (!record) return kZResultFail;
  if (info) record->setScannedServerInfo(info);
  ZSmartPtr<ZString> s;
  record->displayAddress(s);
  out += textOf(s) + "\n";
  record->tagLine(s);
  out += textOf(s) + "\n";
  record->effectiveHostOS(s);
  out += textOf(s) + "\n";
  ZSmartPtr<ZMutableString> os;
  record->friendlyOSName(os);
  out += textOf(os) + "\n";
  ZSmartPtr<ZArray> connections;
  if (info) info->connections(connections);
  for (uint64_t i = 0; connections && i < connections->count(); ++i) {
    auto* c = zCast<HVServerInfoConnection>(connections->objectAtIndexUnretained(i));
    if (!c) continue;
    out += (i ? "," : "") + textOf(c->type()) + ":" + std::to_string(c->versionMajor()) + "." +
           std::to_string(c->versionMinor());
  }
  out += "\n";
  return kZResultOK;
}

ZResult displayIndex(const std::string& in, std::string& out) {
  std::vector<std::string> lines = crosscheck::splitFields(in, '\n');
  if (lines.size() != 3) return kZResultInvalidArguments;
  ZSmartPtr<ZMutableDictionary> dict;
  ZMutableDictionary::dictionary(dict);
  dict->setObjectForKey(makeString("connectionTypeHVP"), makeString("connectionType"));
  ZSmartPtr<ZNumber> n;
  if (lines[0] != "-") {
    ZNumber::numberWithLongLong(n, std::strtoll(lines[0].c_str(), nullptr, 10));
    dict->setObjectForKey(n, makeString("hvp.activeDisplayID"));
  }
  if (lines[1] != "none") {
    ZSmartPtr<ZMutableArray> list;
    ZMutableArray::create(list);
    for (const std::string& id : crosscheck::splitFields(lines[1], ',')) {
      if (id.empty()) continue;
      ZSmartPtr<ZMutableDictionary> entry;
      ZMutableDictionary::dictionary(entry);
      if (id != "x") {
        ZNumber::numberWithLongLong(n, std::strtoll(id.c_str(), nullptr, 10));
        entry->setObjectForKey(n, makeString("displayId"));
      }
      list->addObject(entry);
    }
    dict->setObjectForKey(list, makeString("hvp.display.list"));
  }
  ZSmartPtr<RFBServerSettings> record;
  RFBServerSettings::createWithDictionary(record, dict, nullptr, true);
  if (!record) return kZResultFail;
  out = std::to_string(record->activeDisplayIndex()) + "\n";
  record->selectDisplayAtIndex(std::strtoull(lines[2].c_str(), nullptr, 10));
  out += std::to_string(record->activeDisplayID()) + "\n";
  out += std::to_string(record->activeDisplayIndex()) + "\n";
  return kZResultOK;
}

ZSmartPtr<ZDictionary> displayMode(const std::vector<std::string>& f, size_t at, bool full) {
  // full: LW LH PW PH SCALE I; otherwise SCALE PW PH RATE I
  ZSmartPtr<ZMutableDictionary> mode;
  ZMutableDictionary::dictionary(mode);
  auto put = [&](const char* key, size_t index, bool isDouble) {
    ZSmartPtr<ZNumber> n;
    if (isDouble)
      ZNumber::numberWithDouble(n, std::strtod(f[at + index].c_str(), nullptr));
    else
      ZNumber::numberWithInt(n, static_cast<int32_t>(std::strtol(f[at + index].c_str(), nullptr,
                                                                 10)));
    mode->setObjectForKey(n, makeString(key));
  };
  if (full) {
    put("logicalWidth", 0, false);
    put("logicalHeight", 1, false);
    put("physicalWidth", 2, false);
    put("physicalHeight", 3, false);
    put("scale", 4, true);
  } else {
    put("scale", 0, true);
    put("physicalWidth", 1, false);
    put("physicalHeight", 2, false);
    put("refreshRate", 3, false);
  }
  ZSmartPtr<ZNumber> interlaced;
  ZNumber::numberWithBool(interlaced, f[at + (full ? 5 : 4)] == "1");
  mode->setObjectForKey(interlaced, makeString("interlaced"));
  return ZSmartPtr<ZDictionary>(mode.get());
}

ZResult displayModes(const std::string& in, std::string& out) {
  std::vector<std::string> f = crosscheck::splitFields(in, ' ');
  ZSmartPtr<ZString> s;
  if (f.size() == 4 && f[0] == "name") {
    RFBServerSettings::displayModeName(s, std::atoi(f[1].c_str()), std::atoi(f[2].c_str()),
                                       f[3] == "1");
  } else if (f.size() == 8 && f[0] == "title") {
    RFBServerSettings::displayModeTitle(s, displayMode(f, 1, true), f[7] == "1");
  } else if (f.size() == 11 && f[0] == "compare") {
    out = std::to_string(
        RFBServerSettings::compareDisplayModes(displayMode(f, 1, false), displayMode(f, 6, false)));
    return kZResultOK;
  } else {
    return kZResultInvalidArguments;
  }
  out = textOf(s);
  return kZResultOK;
}

}  // namespace

ZResult settingsConvert(const std::string& mode, const std::string& in, std::string& out) {
  if (mode == "settings-label") {
    ZSmartPtr<ZString> label;
    HVKeyStrings::labelForKey(label, makeString(in));
    out = textOf(label);
    return kZResultOK;
  }
  if (mode == "settings-error") {
    if (in.size() < 5) return kZResultInvalidArguments;
    uint32_t code = 0;
    for (int i = 0; i < 4; ++i) code = code << 8 | static_cast<uint8_t>(in[i]);
    ZSmartPtr<ZString> detail;
    if (in[4] == 1) detail = makeString(in.substr(5));
    ZSmartPtr<ZString> text;
    HVKeyStrings::errorDescription(text, static_cast<int32_t>(code), detail);
    out = textOf(text);
    return kZResultOK;
  }
  if (mode == "settings-url") return urlImport(in, out);
  if (mode == "settings-rfb-names") {
    for (uint32_t type = 0; type < 256; ++type)
      out += rfbClientMessageName(type) + std::string("\n");
    for (uint32_t type = 0; type < 256; ++type)
      out += rfbServerMessageName(type) + std::string("\n");
    return kZResultOK;
  }
  if (mode == "settings-host-suffixes") {
    ZSmartPtr<ZString> cloud, maker;
    hvCloudHostSuffix(cloud);
    hvMakerHostSuffix(maker);
    out = textOf(cloud) + "\n" + textOf(maker) + "\n";
    return kZResultOK;
  }
  if (mode == "settings-url-keys") return urlKeys(in, out);
  if (mode == "settings-record") return recordValues(in, out);
  if (mode == "settings-display-index") return displayIndex(in, out);
  if (mode == "settings-display-mode") return displayModes(in, out);
  return kZResultInvalidArguments;
}
