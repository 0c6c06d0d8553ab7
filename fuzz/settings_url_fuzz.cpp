// A connection URL from another program or a link (vnc://, rdp://, the
// product's own schemes) made into a settings record, and a property list
// holding a "URL" made into a VNC record. The first byte picks which; the
// record, when one is made, is described and copied.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "foundation/ZData.h"
#include "foundation/ZError.h"
#include "foundation/ZString.h"
#include "foundation/ZURL.h"
#include "settings/HVSettingsFromURL.h"
#include "settings/RFBServerSettings.h"
#include "settings/RFBSettings.h"

#include "FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  wzfuzz::silenceLogger();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  ZSmartPtr<RFBServerSettings> record;
  if (data[0] & 1) {
    ZSmartPtr<ZData> plist;
    ZData::dataWithBytes(plist, data + 1, size - 1);
    ZSmartPtr<ZString> name;
    ZString::stringWithUTF8String(name, "imported");
    const ZResult result = RFBSettings::createFromURLPropertyList(name, plist, nullptr, record);
    if ((result >= 0) != (record != nullptr)) std::abort();
  } else {
    ZSmartPtr<ZString> text;
    ZString::stringWithBytes(text, data + 1, size - 1, kZStringEncodingUTF8);
    if (!text) return 0;
    ZSmartPtr<ZURL> url;
    ZURL::URLWithString(url, text);
    if (!url) return 0;
    ZSmartPtr<ZError> error;
    int32_t flags = 0;
    HVSettingsFromURL::settingsFromURL(record, url, error, &flags, nullptr);
    // Either a record or the reason there is none.
    if ((record != nullptr) == (error != nullptr)) std::abort();
  }
  if (!record) return 0;
  ZSmartPtr<ZString> description;
  record->description(description);
  if (!description) std::abort();
  ZSmartPtr<ZObject> copy;
  record->copy(copy);
  return 0;
}
