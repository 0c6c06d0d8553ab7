// VNC settings records as the VNC cross-check tools make them: the record
// a "vnc://host:port/" link gives, and the preferred-encodings list from
// its text form. Any thread; the records are the caller's.
#pragma once

#include <string>

#include "foundation/ZArray.h"
#include "foundation/ZError.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"
#include "foundation/ZURL.h"
#include "settings/HVSettingsFromURL.h"
#include "settings/RFBSettings.h"
#include "ToolBytes.h"

namespace crosscheck {

// The record of a plain VNC link to host:port, or null when none is made.
inline ZSmartPtr<RFBSettings> vncRecord(const std::string& host, const std::string& port) {
  ZSmartPtr<ZString> text;
  ZString::stringWithUTF8String(text, ("vnc://" + host + ":" + port + "/").c_str());
  ZSmartPtr<ZURL> url;
  ZURL::URLWithString(url, text);
  ZSmartPtr<RFBServerSettings> made;
  ZSmartPtr<ZError> error;
  int32_t flags = 0;
  if (url) HVSettingsFromURL::settingsFromURL(made, url, error, &flags, nullptr);
  return ZSmartPtr<RFBSettings>(zCast<RFBSettings>(made.get()));
}

// "name:1,name:0,…" as the record's list of (name, on) pairs; empty items
// are skipped.
inline ZSmartPtr<ZMutableArray> encodingList(const std::string& text) {
  ZSmartPtr<ZMutableArray> list;
  ZMutableArray::create(list);
  for (const std::string& item : splitFields(text, ',')) {
    if (item.empty()) continue;
    const auto parts = splitFields(item, ':');
    ZSmartPtr<ZMutableArray> pair;
    ZMutableArray::create(pair);
    ZSmartPtr<ZString> name;
    ZString::stringWithUTF8String(name, parts[0].c_str());
    pair->addObject(name);
    ZSmartPtr<ZNumber> on;
    ZNumber::numberWithBool(on, parts.size() > 1 && parts[1] == "1");
    pair->addObject(on);
    list->addObject(pair);
  }
  return list;
}

}  // namespace crosscheck
