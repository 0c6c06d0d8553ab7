// Pictures for the tile-codec test encoders and benchmarks: 32-bit pixels as
// ZColor values (red in the low byte, then green, blue, alpha), converted to
// and from the two memory orders a 32-bit framebuffer uses.
//
// Threading: plain values; no shared state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Memory order of the four bytes of one pixel.
enum class TilePixelOrder { kRGBA, kBGRA };

struct TileTestPicture {
  int32_t width = 0;
  int32_t height = 0;
  // width × height ZColor values, rows packed, top row first.
  std::vector<uint32_t> pixels;

  TileTestPicture() = default;
  // Every pixel 0 (transparent black), as a fresh framebuffer holds.
  TileTestPicture(int32_t w, int32_t h);

  // From memory: rowBytes apart, 4 bytes a pixel in the given order.
  static TileTestPicture fromBytes(const uint8_t* bytes, int32_t w, int32_t h, int64_t rowBytes,
                                   TilePixelOrder order);
  // The pixels as memory bytes in the given order, rows packed.
  std::vector<uint8_t> toBytes(TilePixelOrder order) const;

  uint32_t at(int32_t x, int32_t y) const { return pixels[static_cast<size_t>(y) * width + x]; }
  void set(int32_t x, int32_t y, uint32_t value) { pixels[static_cast<size_t>(y) * width + x] = value; }

  bool operator==(const TileTestPicture&) const = default;
};

inline uint32_t tileRGB(uint8_t r, uint8_t g, uint8_t b) {
  return 0xFF000000u | (static_cast<uint32_t>(b) << 16) | (static_cast<uint32_t>(g) << 8) | r;
}

// A deterministic screen-like picture: a desktop of flat colour with a few
// windows (title bars, black-on-white text strokes, two-colour icons, a
// gradient and a photo-like noisy area), so that every kind of tile occurs.
TileTestPicture makeDesktopLikePicture(int32_t width, int32_t height, uint32_t seed);

// A deterministic smooth, photo-like picture with no flat tiles, for frames
// coded entirely as DCT blocks.
TileTestPicture makePhotoLikePicture(int32_t width, int32_t height, uint32_t seed);

// The largest difference of any colour channel (alpha ignored) between two
// pictures of one size; -1 when the sizes differ.
int32_t tileMaxChannelDifference(const TileTestPicture& a, const TileTestPicture& b);
