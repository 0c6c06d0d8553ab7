// Values read from JSON, an XML property list or a binary property list
// (the first byte picks which) must survive being written and read again
// unchanged: in their own form, and as a binary property list, which holds
// every kind of value the readers give.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "foundation/ZData.h"
#include "foundation/ZPropertyList.h"
#include "foundation/ZString.h"
#include "foundation/services/ZJSON.h"

#include "FuzzSupport.h"

namespace {

// Equal values, or (a NaN is unequal to itself) the same binary form.
bool same(const ZObject* a, const ZObject* b) {
  if (a->isEqual(b)) return true;
  ZSmartPtr<ZMutableData> x, y;
  ZPropertyList::binaryData(x, a);
  ZPropertyList::binaryData(y, b);
  return x && y && x->isEqual(y);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  wzfuzz::silenceLogger();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t form = data[0] % 3;
  ZSmartPtr<ZObject> object;
  ZSmartPtr<ZObject> again;
  if (form == 0) {
    ZSmartPtr<ZString> text;
    ZString::stringWithBytes(text, data + 1, size - 1, kZStringEncodingUTF8);
    if (!text || ZJSON::parse(text, object) < 0) return 0;
    ZSmartPtr<ZString> written;
    if (ZJSON::write(object, written) < 0) std::abort();
    if (ZJSON::parse(written, again) < 0 || !same(again, object)) std::abort();
  } else if (form == 1) {
    ZSmartPtr<ZData> input;
    ZData::dataWithBytes(input, data + 1, size - 1);
    ZPropertyList::objectFromXMLData(object, input);
    if (!object) return 0;
    ZSmartPtr<ZData> written;
    ZPropertyList::XMLData(written, object);
    if (!written) std::abort();
    ZPropertyList::objectFromXMLData(again, written);
    if (!again || !same(again, object)) std::abort();
  } else {
    ZPropertyList::readBinary(object, data + 1, size - 1);
    if (!object) return 0;
  }
  ZSmartPtr<ZMutableData> binary;
  ZPropertyList::binaryData(binary, object);
  if (!binary) {
    // JSON's null has no property-list form.
    if (form == 0) return 0;
    std::abort();
  }
  ZSmartPtr<ZObject> back;
  ZPropertyList::readBinary(back, binary->bytes(), binary->length());
  if (!back || !same(back, object)) std::abort();
  return 0;
}
