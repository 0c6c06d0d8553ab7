// Walks arbitrary bytes as a tree of BER elements with the RDP engine's BER
// readers. The first byte of each step picks the reader; a reader must never
// read past the input, and a length it accepts is only followed when it
// fits in what remains (as every caller checks).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "rdp/compat/wStream.h"
#include "rdp/core/rdpBer.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // A copy of exactly the input, so that any over-read hits the sanitizer.
  auto* input = static_cast<uint8_t*>(std::malloc(size));
  std::memcpy(input, data, size);
  ZSmartPtr<wStream> s;
  wStream::fromBuffer(s, input + 1, size - 1, false);
  uint8_t selector = input[0];
  for (int step = 0; step < 256 && s->remainingLength() > 0; ++step) {
    const size_t before = s->getPosition();
    size_t length = 0;
    uint32_t value = 0;
    uint8_t small = 0;
    bool flag = false;
    bool ok = false;
    switch ((selector + step) % 10) {
      case 0: ok = ber_read_sequence_tag(*s, length); break;
      case 1: ok = ber_read_contextual_tag(*s, uint8_t(step & 7), length, step & 1);
              if (!ok) check(s->getPosition() == before || s->getPosition() > before);
              break;
      case 2: ok = ber_read_integer(*s, &value); break;
      case 3: ok = ber_read_octet_string_tag(*s, length); break;
      case 4: ok = ber_read_application_tag(*s, uint8_t(101 - (step & 100)), length); break;
      case 5: ok = ber_read_bit_string(*s, length, small); break;
      case 6: ok = ber_read_enumerated(*s, small, 8); if (ok) check(small < 8); break;
      case 7: ok = ber_read_BOOL(*s, flag); break;
      case 8: ok = ber_read_integer_length(*s, length); break;
      case 9: ok = ber_read_length(*s, length); break;
    }
    check(s->getPosition() <= size - 1);
    if (ok && length > 0 && length <= s->remainingLength() && (step & 2)) s->seek(length);
    if (!ok && s->getPosition() == before) s->seek(1);
  }
  std::free(input);
  return 0;
}
