// Tagged binary records from a peer: index them, then read every field
// with every kind of read, descending into nested records.
#include <cstddef>
#include <cstdint>

#include "foundation/ZString.h"
#include "foundation/services/ZBinaryDecoder.h"

namespace {

void readAll(MDataDecoder* d, int depth) {
  const uint64_t n = d->fieldCount();
  for (uint64_t i = 0; i < n; ++i) {
    const int32_t field = static_cast<int32_t>(d->fieldNumberAtIndex(i));
    const uint64_t count = d->countOfField(field);
    // The cap bounds the work per field: a count of 1000 still stops after k = 3.
    for (uint64_t k = 0; k < count && k < 4; ++k) {
      uint8_t u8;
      int64_t i64;
      double dv;
      float fv;
      uint8_t buf[16];
      // Each value is read as every kind in turn. No status is checked and no output is used, so a
      // failed read simply leads on to the next.
      d->decodeBool(&u8, field, k);
      d->decodeInt64(&i64, field, k);
      d->decodeDouble(&dv, field, k);
      d->decodeFloat(&fv, field, k);
      d->decodeBytes(buf, sizeof buf, field, k);
      ZSmartPtr<ZString> s;
      d->decodeString(s, field, k);
      ZSmartPtr<ZObject> o;
      d->decodeObject(o, field, k);
      ZSmartPtr<MDataDecoder> nested;
      // The top call has depth 0, so calls run at depths 0 to 8, nine levels at most, which bounds
      // the stack however deeply records nest.
      if (depth < 8 && d->decodeNested(nested, field, k).succeeded()) readAll(nested, depth + 1);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZSmartPtr<ZBinaryDecoder> d(new ZBinaryDecoder);
  if (d->setData(data, size).failed()) return 0;
  readAll(d, 0);
  return 0;
}
