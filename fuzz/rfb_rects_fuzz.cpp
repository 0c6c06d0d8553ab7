// Series of FramebufferUpdate rectangles from a hostile server, through the
// session the rfb_session target uses: the harness writes the message and
// rectangle headers, so that the fuzzer spends its work on the decoders and
// the state they carry from one rectangle to the next (zlib streams, Tight's
// four streams and palette, Hextile colours, ZRLE, the MVS tile states, the
// cursors) across framebuffer resizes.
//
// Input: bytes 0 to 2 as for rfb_session (pixel format and server kind,
// then the first framebuffer size). Then rectangles, each 7 bytes and a
// payload: the encoding (an index into kEncodings; bit 7 multiplies the
// position and size by 257 so that they reach past the framebuffer), x,
// y, width, height (one byte each), the payload length (16 bits,
// big-endian), then the payload, the bytes the decoder reads. Every
// rectangle is its own message; the reader stops at the first failure.
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/ZDataInputStream.h"

#include "FuzzSupport.h"
#include "RFBFuzzSession.h"

namespace {

const int32_t kEncodings[] = {
    0,                                 // Raw
    1,                                 // CopyRect
    2,                                 // RRE
    4,                                 // CoRRE
    5,                                 // Hextile
    6,                                 // Zlib
    7,                                 // Tight
    8,                                 // ZlibHex
    16,                                // ZRLE
    1000,                              // Apple zlib 0
    1001,                              // Apple zlib 1
    1002,                              // Apple zlib 2
    1011,                              // Apple MVS
    static_cast<int32_t>(0xFFFF0008),  // UltraZip
    -223,                              // DesktopSize
    -232,                              // cursor position
    -239,                              // cursor
    1100,                              // Apple cursor position
    1101,                              // Apple display info
    1102,                              // Apple user info
    1103,                              // Apple encryption info
    1104,                              // Apple cursor
    1105,                              // Apple display info 2
    -224,                              // LastRect
};
constexpr size_t kEncodingCount = sizeof kEncodings / sizeof kEncodings[0];

void put16(std::string& out, uint32_t value) {
  out.push_back(static_cast<char>(value >> 8));
  out.push_back(static_cast<char>(value));
}

void put32(std::string& out, uint32_t value) {
  put16(out, value >> 16);
  put16(out, value & 0xFFFF);
}

}  // namespace

// Lines are still formatted, but not printed: the run would drown in them.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  wzfuzz::silenceLogger();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  std::string stream;
  size_t at = 3;
  while (at + 7 <= size) {
    const uint8_t* r = data + at;
    const int32_t encoding = kEncodings[(r[0] & 0x7F) % kEncodingCount];
    const uint32_t scale = (r[0] & 0x80) ? 257 : 1;
    size_t length = static_cast<size_t>(r[5]) << 8 | r[6];
    at += 7;
    if (length > size - at) length = size - at;
    stream.push_back(0);  // FramebufferUpdate
    stream.push_back(0);
    put16(stream, 1);
    put16(stream, r[1] * scale);
    put16(stream, r[2] * scale);
    put16(stream, r[3] * scale);
    put16(stream, r[4] * scale);
    put32(stream, static_cast<uint32_t>(encoding));
    stream.append(reinterpret_cast<const char*>(data + at), length);
    at += length;
  }
  static const int32_t kDepths[3] = {8, 16, 32};
  ZSmartPtr<ZDataInputStream> input;
  ZDataInputStream::streamWithBytes(input, stream.data(), stream.size());
  wzfuzz::RFBFuzzClient reader(input, kDepths[(data[0] % 6) % 3], (data[0] % 6) >= 3,
                               1 + data[1], 1 + data[2], (data[0] & 8) != 0,
                               (data[0] & 16) != 0);
  reader.read(256);
  return 0;
}
