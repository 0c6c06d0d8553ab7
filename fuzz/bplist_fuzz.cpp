// Binary property lists from files and peers: whatever reads must write
// back as a property list that reads again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "foundation/ZData.h"
#include "foundation/ZPropertyList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZSmartPtr<ZObject> object;
  ZPropertyList::readBinary(object, data, size);
  if (!object) return 0;
  ZSmartPtr<ZMutableData> written;
  ZPropertyList::binaryData(written, object);
  if (!written) std::abort();
  ZSmartPtr<ZObject> again;
  ZPropertyList::objectFromBinaryData(again, written);
  if (!again) std::abort();
  return 0;
}
