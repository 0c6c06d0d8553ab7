/*
 * Converts bytes to base64 text and back, with the text held as UTF-16 units. Encoding sizes the
 * whole text first, fills it in groups of four units and hands it over to a string object.
 * Decoding strips the trailing padding, looks units up in a table built at compile time from the
 * same alphabet, and writes into the caller's storage, which is emptied when a unit is refused.
 * The object versions are thin wrappers that map null input and failure to empty or null results.
 */
#include "foundation/services/ZBase64.h"

#include <bit>
#include <cstring>
#include <string>
#include <sys/mman.h>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The inverse of kAlphabet. Entries start as -1 because 0 is a real value, that of 'A'.
struct DecodeTable {
  int8_t values[128] = {};
  constexpr DecodeTable() {
    for (int i = 0; i < 128; ++i) values[i] = -1;
    for (int i = 0; i < 64; ++i) values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  }
};
constexpr DecodeTable kDecode;

// The range test must come before the lookup, as a unit can be as large as 65535 and the table has
// 128 entries.
inline int decodeUnit(char16_t unit) { return unit < 128 ? kDecode.values[unit] : -1; }

// A text of many megabytes lives in memory of its own, fresh for every
// call, and touching it page by page cost more than encoding into it: huge
// pages, where the system gives them, make its first touch linear again.
void adviseHugePages(void* memory, size_t size) {
  constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
  if (size < 4 * kHugePage) return;
  // Both ends are rounded inwards to 2 MiB boundaries, so the advice never reaches memory outside
  // the buffer.
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(memory) + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(memory) + size) & ~(kHugePage - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace

static_assert(std::endian::native == std::endian::little, "the encoder stores units in pairs");

void base64EncodeBytes(ZSmartPtr<ZString>& out, const void* bytes, size_t length) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  std::u16string text;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 units.
  const size_t units = (length + 2) / 3 * 4;
  text.reserve(units);
  // Must stay between reserve and resize, because resize is the first write to the buffer.
  adviseHugePages(text.data(), units * sizeof(char16_t));
  text.resize(units);
  char16_t* o = text.data();
  size_t i = 0;
  for (; i + 3 <= length; i += 3) {
    // "foo" is 0x666F6F, which splits into 25, 38, 61 and 47: "Zm9v".
    const uint32_t v = (uint32_t{p[i]} << 16) | (uint32_t{p[i + 1]} << 8) | p[i + 2];
    // The four units stored at once (little-endian: the first is lowest).
    const uint64_t four = uint64_t(uint8_t(kAlphabet[v >> 18])) |
                          uint64_t(uint8_t(kAlphabet[(v >> 12) & 63])) << 16 |
                          uint64_t(uint8_t(kAlphabet[(v >> 6) & 63])) << 32 |
                          uint64_t(uint8_t(kAlphabet[v & 63])) << 48;
    std::memcpy(o, &four, sizeof four);
    o += 4;
  }
  // One byte left gives two units and two "=": 0x66 splits into 25 and 32, "Zg==".
  if (length - i == 1) {
    o[0] = kAlphabet[p[i] >> 2];
    o[1] = kAlphabet[(p[i] & 3) << 4];
    o[2] = u'=';
    o[3] = u'=';
  } else if (length - i == 2) {
    o[0] = kAlphabet[p[i] >> 2];
    o[1] = kAlphabet[((p[i] & 3) << 4) | (p[i + 1] >> 4)];
    o[2] = kAlphabet[(p[i + 1] & 15) << 2];
    o[3] = u'=';
  }
  out = new ZMutableStringCFString(false, std::move(text));
}

bool base64DecodeUnits(const char16_t* units, size_t count, ZByteStorage& out) {
  while (count > 0 && units[count - 1] == u'=') --count;
  // An upper bound, cut to the real size at the end: 6 units reserve 5 bytes and yield 4.
  out.setLength(count / 4 * 3 + 2);
  uint8_t* o = out.bytes;
  size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const int a = decodeUnit(units[i]), b = decodeUnit(units[i + 1]);
    const int c = decodeUnit(units[i + 2]), d = decodeUnit(units[i + 3]);
    // The OR is negative exactly when at least one value is -1.
    if ((a | b | c | d) < 0) {
      out.setLength(0);
      return false;
    }
    const uint32_t v = (uint32_t(a) << 18) | (uint32_t(b) << 12) | (uint32_t(c) << 6) | uint32_t(d);
    o[0] = static_cast<uint8_t>(v >> 16);
    o[1] = static_cast<uint8_t>(v >> 8);
    o[2] = static_cast<uint8_t>(v);
    o += 3;
  }
  int tail[3] = {0, 0, 0};
  const size_t rest = count - i;
  for (size_t k = 0; k < rest; ++k) {
    tail[k] = decodeUnit(units[i + k]);
    if (tail[k] < 0) {
      out.setLength(0);
      return false;
    }
  }
  // Two units carry 12 bits, of which the low 4 are dropped unchecked.
  if (rest >= 2) *o++ = static_cast<uint8_t>((tail[0] << 2) | (tail[1] >> 4));
  if (rest == 3) *o++ = static_cast<uint8_t>(((tail[1] & 15) << 4) | (tail[2] >> 2));
  out.setLength(static_cast<uint64_t>(o - out.bytes));
  return true;
}

bool base64DecodeBytes(const ZString* text, ZByteStorage& out) {
  if (!text) {
    out.setLength(0);
    return false;
  }
  return base64DecodeUnits(text->characters(), text->length(), out);
}

void base64Encode(ZSmartPtr<ZString>& out, const ZData* data) {
  base64EncodeBytes(out, data ? data->bytes() : nullptr, data ? data->length() : 0);
}

void base64Decode(ZSmartPtr<ZData>& out, const ZString* text) {
  // Decoding into a fresh object keeps a failed text's storage away from the caller.
  ZSmartPtr<ZMutableData> data;
  ZMutableData::data(data);
  if (!base64DecodeBytes(text, data->storage())) {
    out = nullptr;
    return;
  }
  out = data.get();
}
