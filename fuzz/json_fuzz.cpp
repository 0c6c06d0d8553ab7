// JSON text from a peer: whatever parses must write back as JSON that
// parses again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "foundation/ZString.h"
#include "foundation/services/ZJSON.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZSmartPtr<ZString> text;
  ZString::stringWithBytes(text, data, size, kZStringEncodingUTF8);
  if (!text) return 0;
  ZSmartPtr<ZObject> object;
  if (ZJSON::parse(text, object).failed()) return 0;
  ZSmartPtr<ZString> written;
  if (ZJSON::write(object, written).failed()) std::abort();
  ZSmartPtr<ZObject> again;
  if (ZJSON::parse(written, again).failed()) std::abort();
  return 0;
}
