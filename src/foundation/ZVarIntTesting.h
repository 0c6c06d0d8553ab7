// The varint cases shared by the tests of the two users of the one varint
// code (ZWriteByteBuffer::encodeVarInt, ZByteReader::readVarInt): the
// message buffers and the tagged binary coding. Used only by *_test.cpp
// files.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/ZResult.h"

namespace varinttest {

using Bytes = std::vector<uint8_t>;

struct Encoding {
  int64_t value;
  Bytes bytes;
};

// Values and the bytes written for them; each reads back to the value.
inline const std::vector<Encoding>& encodings() {
  static const std::vector<Encoding> kCases = {
      {0, {0x00}},
      {-1, {0x01}},
      {1, {0x02}},
      {-2, {0x03}},
      {2, {0x04}},
      {63, {0x7E}},
      {-64, {0x7F}},
      {64, {0x80, 0x01}},
      {300, {0xD8, 0x04}},
      {INT32_MAX, {0xFE, 0xFF, 0xFF, 0xFF, 0x0F}},
      {INT32_MIN, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
      {1ll << 31, {0x80, 0x80, 0x80, 0x80, 0x10}},
      {-(1ll << 31) - 1, {0x81, 0x80, 0x80, 0x80, 0x10}},
      {INT64_MAX, {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
      // The largest zig-zag value, all 64 bits set.
      {INT64_MIN, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
      {1ll << 62, {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}},
      {-(1ll << 62) - 1, {0x81, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}},
  };
  return kCases;
}

struct Decoding {
  const char* name;
  Bytes bytes;
  int32_t result;  // ZByteReader's code; the binary decoder answers kZResultFail
  int64_t value;   // when result is kZResultOK
};

// Input the writer never produces: what the reader accepts and refuses.
inline const std::vector<Decoding>& decodings() {
  const Bytes nine(9, 0x80);
  auto tenth = [&](uint8_t last) {
    Bytes b = nine;
    b.push_back(last);
    return b;
  };
  auto eleven = [&](uint8_t tenthByte) {
    Bytes b = tenth(tenthByte);
    b.push_back(0x00);
    return b;
  };
  static const std::vector<Decoding> kCases = {
      {"empty", {}, kZResultInsufficientData, 0},
      {"lone continuation", {0x80}, kZResultInsufficientData, 0},
      {"truncated long", {0xFF, 0xFF, 0xFF}, kZResultInsufficientData, 0},
      {"nine continuation bytes", Bytes(9, 0xFF), kZResultInsufficientData, 0},
      // A tenth byte may hold bit 63 and nothing else: 0x00 or 0x01.
      {"tenth byte 00", tenth(0x00), kZResultOK, 0},
      {"tenth byte 02", tenth(0x02), kZResultOverflow, 0},
      {"tenth byte 40", tenth(0x40), kZResultOverflow, 0},
      {"tenth byte 7F", tenth(0x7F), kZResultOverflow, 0},
      {"tenth byte continues at the end", tenth(0x80), kZResultOverflow, 0},
      {"tenth byte 81 at the end", tenth(0x81), kZResultOverflow, 0},
      {"eleven bytes", eleven(0x81), kZResultOverflow, 0},
      {"endless continuation", Bytes(100, 0x80), kZResultOverflow, 0},
  };
  return kCases;
}

}  // namespace varinttest
