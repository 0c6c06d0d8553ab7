// The two pixel kernels the ZVS and MVS tile decoders share: an inverse DCT
// that dequantises a block of 64 coefficients into 64 signed 16-bit samples
// (64 times the pixel scale, centred on 0; sample 8r + c is row r, column c),
// and a colour conversion of three such planes (Y, Cb, Cr, one after
// another) into 64 packed pixels. Results are defined bit for bit: every
// step is 16-bit with the stated saturation or wrap-around, so the scalar
// reference and the SSE2 version give identical output for every input.
//
// Every block, table and plane starts on a 16-byte boundary. The constant
// tables are built once and passed in.
//
// Threading: pure functions over caller-owned memory; any thread.
#pragma once

#include <cstdint>

// Eight lanes of each inverse DCT constant C0 .. C6.
struct alignas(16) ZIDCTConstants {
  int16_t c[7][8];
};

// Eight lanes of each colour constant K0 .. K5.
struct alignas(16) ZColourConstants {
  int16_t k[6][8];
};

using ZInverseDCTKernel = void (*)(const uint16_t* quant, const int16_t* coefficients,
                                   int16_t* samples, const ZIDCTConstants* constants);
using ZColourKernel = void (*)(const int16_t* planes, uint32_t* pixels,
                               const ZColourConstants* constants);

struct ZTileKernels {
  const char* name;
  ZInverseDCTKernel inverseDCT;
  // Bytes red, green, blue, 255 in memory order.
  ZColourKernel colourToRGBA;
  // Bytes blue, green, red, 255 in memory order.
  ZColourKernel colourToBGRA;

  static const ZIDCTConstants& idctConstants();
  static const ZColourConstants& colourConstants();

  // The scalar reference.
  static const ZTileKernels& scalar();
  // The eight-lane version; null where the build has no SSE2.
  static const ZTileKernels* sse2();
  // The fastest set this build offers.
  static const ZTileKernels& best();
};
