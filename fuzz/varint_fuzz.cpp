// Feeds arbitrary bytes to the varint and length-prefixed readers. The first
// byte of each step picks the read; the readers must never read past the
// input, never move backwards, leave the position alone on a failed varint,
// and every value they accept must encode back to a value that reads the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "foundation/ZByteReader.h"
#include "foundation/ZData.h"
#include "foundation/ZString.h"
#include "foundation/ZWriteByteBuffer.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

void checkRoundTrip(int64_t value) {
  uint8_t encoded[10];
  uint32_t n = ZWriteByteBuffer::encodeVarInt(value, encoded);
  check(n >= 1 && n <= 10);
  ZByteReader again(encoded, n);
  int64_t back = 0;
  check(again.readVarInt(&back) == kZResultOK);
  check(back == value && again.position == n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // A copy of exactly the input, so that any over-read hits the sanitizer.
  auto* input = static_cast<uint8_t*>(std::malloc(size));
  std::memcpy(input, data, size);
  ZByteReader reader(input + 1, size - 1);
  uint8_t selector = input[0];
  for (int step = 0; step < 64 && reader.position < reader.size; ++step) {
    uint64_t before = reader.position;
    ZResult r = kZResultOK;
    switch ((selector + step) % 5) {
      case 0: {
        int64_t v = 0;
        r = reader.readVarInt(&v);
        if (r == kZResultOK) checkRoundTrip(v);
        else check(reader.position == before);
        break;
      }
      case 1: {
        uint32_t v = 0;
        r = reader.readVarUInt32(&v);
        if (r == kZResultOK) checkRoundTrip(v);
        break;
      }
      case 2: {
        uint64_t v = 0;
        r = reader.readVarSize(&v);
        if (r == kZResultOK) check(v <= static_cast<uint64_t>(INT64_MAX));
        break;
      }
      case 3: {
        ZSmartPtr<ZString> s;
        r = reader.readString(s);
        if (r == kZResultOK && s) {
          ZSmartPtr<ZWriteByteBuffer> w(new ZWriteByteBuffer);
          check(w->writeString(s) == kZResultOK);
          ZByteReader back(w->bytes(), w->length());
          ZSmartPtr<ZString> again;
          check(back.readString(again) == kZResultOK);
          check(again && again->isEqual(s));
        }
        break;
      }
      case 4: {
        ZSmartPtr<ZData> d;
        r = reader.readData(d);
        if (r == kZResultOK && d) check(d->length() <= reader.position - before);
        break;
      }
    }
    check(reader.position >= before && reader.position <= reader.size);
    if (r.failed() && reader.position == before) break;
  }
  std::free(input);
  return 0;
}
