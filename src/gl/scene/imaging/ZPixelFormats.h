// Per-pixel conversions between the bitmap formats, shared by the canvas,
// the framebuffer and the image codecs. Reductions keep the top bits of each
// channel; widening of 5-6-5 repeats the top bits, of 5-5-5 shifts alone.
//
// Threading: pure functions.
#pragma once
#include <cstdint>

// RGBA word (R in bits 0-7) to a pixel of a bitmap format.
inline uint32_t zRGBAToBGRA(uint32_t c) {
  return (c & 0xFF00FF00u) | (c & 0xFFu) << 16 | (c >> 16 & 0xFFu);
}
inline uint16_t zRGBATo555(uint32_t c) {
  return static_cast<uint16_t>(((c >> 3) & 31) << 10 | ((c >> 11) & 31) << 5 | ((c >> 19) & 31));
}
inline uint16_t zRGBATo565(uint32_t c) {
  return static_cast<uint16_t>(((c >> 3) & 31) << 11 | ((c >> 10) & 63) << 5 | ((c >> 19) & 31));
}
inline uint16_t zBGRATo555(uint32_t b) {
  return static_cast<uint16_t>(((b >> 19) & 31) << 10 | ((b >> 11) & 31) << 5 | ((b >> 3) & 31));
}
inline uint16_t zBGRATo565(uint32_t b) {
  return static_cast<uint16_t>(((b >> 19) & 31) << 11 | ((b >> 10) & 63) << 5 | ((b >> 3) & 31));
}

// 16-bit pixels to an opaque RGBA word.
inline uint32_t z565ToRGBA(uint32_t p) {
  const uint32_t r5 = p >> 11 & 31, g6 = p >> 5 & 63, b5 = p & 31;
  return (r5 * 8 + (r5 >> 2)) | (g6 * 4 + (g6 >> 4)) << 8 | (b5 * 8 + (b5 >> 2)) << 16 |
         0xFF000000u;
}
inline uint32_t z555ToRGBA(uint32_t p) {
  return ((p >> 10 & 31) << 3) | ((p >> 5 & 31) << 3) << 8 | ((p & 31) << 3) << 16 | 0xFF000000u;
}
inline uint16_t z555To565(uint32_t p) {
  // Green gains a low bit: widen 5 to 6 bits by repeating the top bit.
  const uint32_t g5 = p >> 5 & 31;
  return static_cast<uint16_t>((p >> 10 & 31) << 11 | (g5 << 1 | g5 >> 4) << 5 | (p & 31));
}
inline uint16_t z565To555(uint32_t p) {
  return static_cast<uint16_t>((p >> 11 & 31) << 10 | (p >> 6 & 31) << 5 | (p & 31));
}

// An RGBA colour to the native pixel of a format (16-bit values zero-extended).
inline uint32_t zPixelFromRGBA(int32_t format, uint32_t c) {
  switch (format) {
    case 1: return zRGBATo555(c);
    case 2: return zRGBAToBGRA(c);
    case 3: return zRGBATo565(c);
    default: return c;
  }
}
// A native pixel of a format to an RGBA word (16-bit formats opaque).
inline uint32_t zRGBAFromPixel(int32_t format, uint32_t p) {
  switch (format) {
    case 1: return z555ToRGBA(p);
    case 2: return zRGBAToBGRA(p);
    case 3: return z565ToRGBA(p);
    default: return p;
  }
}

// Tables of z565ToRGBA and z555ToRGBA for every 16-bit value.
const uint32_t* z565ToRGBATable();
const uint32_t* z555ToRGBATable();
// The same words with R and B exchanged (for BGRA bitmaps).
const uint32_t* z565ToBGRATable();
const uint32_t* z555ToBGRATable();
// R and B exchanged in count words (the same operation both ways).
void zSwapRedBlue(const uint32_t* __restrict src, uint32_t* __restrict dst, int64_t count);

// Whole rows: count pixels of a format read from src and written as RGBA
// words, and back.
void zRowToRGBA(int32_t format, const uint8_t* src, uint32_t* dst, int64_t count);
void zRowFromRGBA(int32_t format, const uint32_t* src, uint8_t* dst, int64_t count);
