// The VNC client's server message reader as a session drives it: a
// delegate resizes the framebuffer on DesktopSize as the connection does
// (the decoders then go on with their zlib streams, palettes and tile
// states over the new size), takes every cursor, user picture and display
// list, and drains an UltraVNC clipboard from the stream. The reader knows
// the server type, which changes how some messages read.
//
// Input: byte 0 picks the pixel format (its value modulo 6: 8, 16 or 32
// bits per pixel, in the first or the other framebuffer layouts), bits 3
// and 4 an Apple or RealVNC server; bytes 1 and 2 the first framebuffer
// size (1 to 256 pixels each). The rest is what the server sends, read
// message after message until one fails.
#include <cstddef>
#include <cstdint>

#include "foundation/ZDataInputStream.h"

#include "FuzzSupport.h"
#include "RFBFuzzSession.h"

// Lines are still formatted, but not printed: the run would drown in them.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  wzfuzz::silenceLogger();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  static const int32_t kDepths[3] = {8, 16, 32};
  ZSmartPtr<ZDataInputStream> input;
  ZDataInputStream::streamWithBytes(input, data + 3, size - 3);
  wzfuzz::RFBFuzzClient reader(input, kDepths[(data[0] % 6) % 3], (data[0] % 6) >= 3, 1 + data[1],
                               1 + data[2], (data[0] & 8) != 0, (data[0] & 16) != 0);
  reader.read(64);
  return 0;
}
