/*
 * Holds 32-bit test pictures, converts them from and to framebuffer bytes, compares them and draws
 * two synthetic kinds. Both generators take their variation from one seeded Random, so adding,
 * removing or moving a draw changes everything drawn after it. The desktop picture is painted back
 * to front through fill, which clips, so windows may hang over the edges; the photo-like one
 * computes each pixel from slow waves plus a little noise.
 */
#include "support/tilecodecs/TileTestPicture.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

// Sizes must not be negative: they are cast to size_t before multiplying, which would turn -1 into
// a huge count.
TileTestPicture::TileTestPicture(int32_t w, int32_t h)
    : width(w), height(h), pixels(static_cast<size_t>(w) * static_cast<size_t>(h), 0) {}

TileTestPicture TileTestPicture::fromBytes(const uint8_t* bytes, int32_t w, int32_t h,
                                           int64_t rowBytes, TilePixelOrder order) {
  TileTestPicture p(w, h);
  for (int32_t y = 0; y < h; ++y) {
    // rowBytes is signed and the product is 64 bits wide, so a bottom-up image can be read by
    // passing its last row and a negative distance.
    const uint8_t* row = bytes + y * rowBytes;
    for (int32_t x = 0; x < w; ++x) {
      const uint8_t* px = row + 4 * x;
      const uint8_t r = order == TilePixelOrder::kRGBA ? px[0] : px[2];
      const uint8_t b = order == TilePixelOrder::kRGBA ? px[2] : px[0];
      p.set(x, y, (static_cast<uint32_t>(px[3]) << 24) | (static_cast<uint32_t>(b) << 16) |
                      (static_cast<uint32_t>(px[1]) << 8) | r);
    }
  }
  return p;
}

std::vector<uint8_t> TileTestPicture::toBytes(TilePixelOrder order) const {
  std::vector<uint8_t> out(pixels.size() * 4);
  for (size_t i = 0; i < pixels.size(); ++i) {
    const uint32_t v = pixels[i];
    const uint8_t r = v & 0xFF, g = (v >> 8) & 0xFF, b = (v >> 16) & 0xFF, a = v >> 24;
    out[4 * i + 0] = order == TilePixelOrder::kRGBA ? r : b;
    out[4 * i + 1] = g;
    out[4 * i + 2] = order == TilePixelOrder::kRGBA ? b : r;
    out[4 * i + 3] = a;
  }
  return out;
}

int32_t tileMaxChannelDifference(const TileTestPicture& a, const TileTestPicture& b) {
  if (a.width != b.width || a.height != b.height) return -1;
  int32_t worst = 0;
  for (size_t i = 0; i < a.pixels.size(); ++i) {
    for (int shift = 0; shift < 24; shift += 8) {
      const int32_t d = std::abs(static_cast<int32_t>((a.pixels[i] >> shift) & 0xFF) -
                                 static_cast<int32_t>((b.pixels[i] >> shift) & 0xFF));
      worst = std::max(worst, d);
    }
  }
  return worst;
}

namespace {

// xorshift32: the same sequence for the same seed on every machine.
struct Random {
  uint32_t state;
  // Zero is a fixed point of the shifts and XORs and would give zeros for ever, so seed 0 is
  // replaced.
  explicit Random(uint32_t seed) : state(seed ? seed : 0x9E3779B9u) {}
  uint32_t next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  }
  // A bound of 0 or less gives 0 without a draw, so the sequence doesn't advance.
  int32_t below(int32_t n) { return n > 0 ? static_cast<int32_t>(next() % static_cast<uint32_t>(n)) : 0; }
};

void fill(TileTestPicture& p, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour) {
  const int32_t x1 = std::min(p.width, x + w), y1 = std::min(p.height, y + h);
  for (int32_t yy = std::max(0, y); yy < y1; ++yy)
    for (int32_t xx = std::max(0, x); xx < x1; ++xx) p.set(xx, yy, colour);
}

// Rounds and clamps before narrowing; a plain cast would turn 256 into 0.
uint8_t clampByte(double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

}  // namespace

TileTestPicture makeDesktopLikePicture(int32_t width, int32_t height, uint32_t seed) {
  TileTestPicture p(width, height);
  Random rnd(seed);
  fill(p, 0, 0, width, height, tileRGB(58, 110, 165));
  const int32_t windows = 2 + rnd.below(3);
  for (int32_t n = 0; n < windows; ++n) {
    // A third of the picture plus up to a quarter: a width of 1920 gives 640 to 1119. The minimum
    // of 24 also keeps the gradient's divisors ww and gh above zero.
    const int32_t ww = std::max(24, width / 3 + rnd.below(std::max(1, width / 4)));
    const int32_t wh = std::max(24, height / 3 + rnd.below(std::max(1, height / 4)));
    // The left edge stays below width - ww / 2, so about half of the window can hang over the
    // right edge.
    const int32_t wx = rnd.below(std::max(1, width - ww / 2));
    const int32_t wy = rnd.below(std::max(1, height - wh / 2));
    fill(p, wx, wy, ww, wh, tileRGB(255, 255, 255));
    fill(p, wx, wy, ww, 14, tileRGB(200, 200, 206));
    fill(p, wx + 4, wy + 4, 6, 6, tileRGB(236, 95, 86));
    // Lines of "text": short black strokes on the white body.
    for (int32_t ty = wy + 20; ty + 8 < wy + wh / 2; ty += 12) {
      for (int32_t tx = wx + 6; tx + 4 < wx + ww - 6; tx += 5) {
        if (rnd.below(5) == 0) continue;
        // One random word serves as the 4 × 8 stroke pattern. The index is taken modulo 31, so the
        // sign bit isn't used and the last pixel repeats bit 0.
        const int32_t glyph = static_cast<int32_t>(rnd.next());
        for (int32_t gy = 0; gy < 8; ++gy)
          for (int32_t gx = 0; gx < 4; ++gx)
            if ((glyph >> ((gy * 4 + gx) % 31)) & 1) fill(p, tx + gx, ty + gy, 1, 1, tileRGB(0, 0, 0));
      }
    }
    // The first window is a terminal: white strokes on black.
    if (n == 0) {
      // The black body covers the text strokes just drawn, whose random draws still count. The
      // continue below leaves this window without icon, gradient and noise.
      const int32_t bodyY = wy + 14, bodyH = wh - 14;
      fill(p, wx, bodyY, ww, bodyH, tileRGB(0, 0, 0));
      for (int32_t ty = bodyY + 3; ty + 8 < bodyY + bodyH; ty += 11)
        for (int32_t tx = wx + 2; tx + 4 < wx + ww / 2; tx += 5) {
          const int32_t glyph = static_cast<int32_t>(rnd.next());
          for (int32_t gy = 0; gy < 7; ++gy)
            for (int32_t gx = 0; gx < 4; ++gx)
              if ((glyph >> ((gy * 4 + gx) % 29)) & 1) fill(p, tx + gx, ty + gy, 1, 1, tileRGB(255, 255, 255));
        }
      continue;
    }
    // An icon in two colours.
    const uint32_t iconColour = tileRGB(static_cast<uint8_t>(rnd.next()), static_cast<uint8_t>(rnd.next()),
                                        static_cast<uint8_t>(rnd.next()));
    // A disc around (8, 8) with a radius of about 6.3, the root of 40.
    for (int32_t iy = 0; iy < 16; ++iy)
      for (int32_t ix = 0; ix < 16; ++ix)
        if ((ix - 8) * (ix - 8) + (iy - 8) * (iy - 8) < 40)
          fill(p, wx + ww - 24 + ix, wy + 20 + iy, 1, 1, iconColour);
    // A gradient band and a noisy photo-like area in the lower half.
    const int32_t gy0 = wy + wh / 2, gh = wh / 4;
    for (int32_t y = gy0; y < gy0 + gh; ++y)
      for (int32_t x = wx; x < wx + ww; ++x)
        fill(p, x, y, 1, 1, tileRGB(clampByte(255.0 * (x - wx) / ww), 120, clampByte(255.0 * (y - gy0) / gh)));
    for (int32_t y = gy0 + gh; y < wy + wh; ++y)
      for (int32_t x = wx; x < wx + ww; ++x) {
        const double s = 128 + 60 * std::sin(x * 0.21 + n) * std::cos(y * 0.17);
        fill(p, x, y, 1, 1, tileRGB(clampByte(s + rnd.below(24)), clampByte(s * 0.8 + rnd.below(24)),
                                     clampByte(255 - s + rnd.below(24))));
      }
  }
  return p;
}

TileTestPicture makePhotoLikePicture(int32_t width, int32_t height, uint32_t seed) {
  TileTestPicture p(width, height);
  Random rnd(seed);
  // fx is at most 0.0496 and fy at most 0.0417 radians a pixel, so a period of sin or cos in a
  // takes over 125 pixels and changes little within a tile.
  const double fx = 0.01 + rnd.below(100) * 0.0004, fy = 0.012 + rnd.below(100) * 0.0003;
  const double phase = rnd.below(628) * 0.01;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      const double a = std::sin(x * fx + phase) * std::cos(y * fy);
      const double b = std::cos((x + y) * fx * 0.7 - phase);
      // The noise of 0 to 7 breaks up places where the waves are nearly level. Red peaks at 128 +
      // 90 + 7 = 225, so the clamp doesn't flatten the crests.
      p.set(x, y, tileRGB(clampByte(128 + 90 * a + rnd.below(8)), clampByte(128 + 70 * b + rnd.below(8)),
                          clampByte(128 - 60 * a * b + rnd.below(8))));
    }
  return p;
}
