// XML property lists from files and peers: whatever reads must write back
// as XML that reads again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "foundation/ZData.h"
#include "foundation/ZPropertyList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZSmartPtr<ZData> input;
  ZData::dataWithBytes(input, data, size);
  ZSmartPtr<ZObject> object;
  ZPropertyList::objectFromXMLData(object, input);
  if (!object) return 0;
  ZSmartPtr<ZData> written;
  ZPropertyList::XMLData(written, object);
  if (!written) std::abort();
  ZSmartPtr<ZObject> again;
  ZPropertyList::objectFromXMLData(again, written);
  if (!again) std::abort();
  return 0;
}
