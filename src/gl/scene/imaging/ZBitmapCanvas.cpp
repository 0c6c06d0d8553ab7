/*
 * Software drawing into a bitmap's memory: fills, blits from several pixel layouts, masks,
 * scaling, blending and read-back, plus vector and text calls passed on to the bitmap when it has
 * the drawing interface. A pixel operation first cuts its rectangle to the bitmap through
 * clampRect, then walks the surviving rows by row pointer and converts to the format found at that
 * moment. Blits share blitRows and the bit masks share forEachMaskPixel; each caller supplies just
 * the conversion. Of the methods here only fillWithColor brackets its work with lock and unlock,
 * so other callers must serialise access themselves.
 */
#include "gl/scene/imaging/ZBitmapCanvas.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "foundation/ZAttributedString.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZString.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "gl/scene/imaging/ZColor.h"
#include "gl/scene/imaging/ZFont.h"
#include "gl/scene/imaging/ZPixelFormats.h"
#include "gl/scene/imaging/ZPixelKernels.h"

Z_CLASS_NAME_DEF(ZBitmapCanvas);
Z_CLASS_NAME_DEF(MBitmapDrawing);

namespace {

bool is16(int32_t format) { return zBitmapBytesPerPixel(format) == 2; }

// Widens a packed byte with red in bits 0-2, green in bits 3-5 and blue in bits 6-7. Each field
// moves to the top of its own byte and the low bits stay zero, so 0xFF becomes 0xFFC0E0E0: red and
// green 0xE0, blue 0xC0, alpha full.
uint32_t bgr233ToRGBA(uint32_t c) {
  const uint32_t r3 = c & 7, g3 = c >> 3 & 7, b2 = c >> 6 & 3;
  return r3 << 5 | (g3 << 5) << 8 | (b2 << 6) << 16 | 0xFF000000u;
}
// Puts the same three fields straight at the top of the 16-bit fields, without a detour over 32
// bits. For 0xFF the result is 0x7398 in RGB555 and 0xE718 in RGB565; red and green sit one bit
// higher in the latter because its green field has six bits.
uint16_t bgr233To16(int32_t format, uint32_t c) {
  const uint32_t r3 = c & 7, g3 = c >> 3 & 7, b2 = c >> 6 & 3;
  return static_cast<uint16_t>(format == kZBitmapFormatRGB555 ? r3 << 12 | g3 << 7 | b2 << 3
                                                              : r3 << 13 | g3 << 8 | b2 << 3);
}
// One multiplication copies the level v into all three colour fields, in the upper four bits of
// each. It relies on v being at most 15, so that no field carries into the next: 15 gives 0x7BDE
// in RGB555, 0xF79E in RGB565 and 0xFFF0F0F0 in 32 bits. Since red equals blue, the 32-bit result
// serves both byte orders.
uint32_t gray4(int32_t format, uint32_t v) {
  switch (format) {
    case kZBitmapFormatRGB555: return v * 0x842;
    case kZBitmapFormatRGB565: return v * 0x1082;
    default: return v * 0x101010 | 0xFF000000u;
  }
}

// An RGBA word in the byte order of a 32-bit format.
uint32_t to32(int32_t format, uint32_t rgba) {
  // Any format other than BGRA32 gets the word unchanged, so callers have to deal with the 16-bit
  // formats before coming here.
  return format == kZBitmapFormatBGRA32 ? zRGBAToBGRA(rgba) : rgba;
}

}  // namespace

// The visible part of a blit of width x height at (x, y): destination
// columns [x0, x0 + w) and rows [y0, y0 + h), and the offsets into the source.
struct ZBitmapCanvas::Clip {
  int64_t x0, y0, w, h, srcX, srcY;
};

// The canvas holds its own reference to the bitmap through setBitmap. A null bitmap is accepted
// and gives a canvas whose operations do nothing until one is set.
void ZBitmapCanvas::create(ZSmartPtr<ZBitmapCanvas>& out, ZBitmap* bitmap) {
  ZBitmapCanvas* canvas = new ZBitmapCanvas();
  canvas->setBitmap(bitmap);
  out = canvas;
}

// Going through setBitmap drops both the bitmap reference and the separate interface reference.
ZBitmapCanvas::~ZBitmapCanvas() { setBitmap(nullptr); }

// The new bitmap is retained before the old one is released, so setting the bitmap that is already
// set cannot destroy it in between. A bitmap with the drawing interface is held twice, once as an
// object and once through the interface, and the two references are given up in the same way. For
// a bitmap without that interface m_drawing becomes null, which turns the vector calls off.
void ZBitmapCanvas::setBitmap(ZBitmap* bitmap) {
  if (bitmap) bitmap->retain();
  MBitmapDrawing* drawing = bitmap ? zCast<MBitmapDrawing>(bitmap) : nullptr;
  if (drawing) ZObject::retainInterface(drawing);
  if (m_drawing) ZObject::releaseInterface(m_drawing);
  if (m_bitmap) m_bitmap->release();
  m_bitmap = bitmap;
  m_drawing = drawing;
}

// Cuts a rectangle to the bitmap. With no bitmap, no pixels or no overlap it returns a default
// rectangle, which the callers treat as empty; that is why a loop over its rows also covers the
// null bitmap. The pixel code does no further bounds checks, so every coordinate that reaches a
// row pointer has to come from here.
ZIntRect ZBitmapCanvas::clampRect(const ZIntRect& rect) const {
  ZIntRect out;
  if (m_bitmap == nullptr || m_bitmap->pixels() == nullptr) return out;
  const ZIntSize size = m_bitmap->size();
  // Edges in 128 bits: a peer may send coordinates near the int64 limits.
  const auto clampEdge = [](int64_t origin, int64_t length, int64_t limit) {
    // Zero and negative lengths count as empty. Otherwise both ends are clamped and subtracted:
    // origin -3 with length 10 and limit 5 gives start 0 and length 5, while origin 8 with length
    // 4 clamps both ends to 5 and gives length 0.
    if (length <= 0) return std::make_pair(int64_t{0}, int64_t{0});
    const __int128 end = static_cast<__int128>(origin) + length;
    const int64_t lo = std::clamp<int64_t>(origin, 0, limit);
    const int64_t hi = static_cast<int64_t>(std::clamp<__int128>(end, 0, limit));
    return std::make_pair(lo, std::max<int64_t>(hi - lo, 0));
  };
  auto [x, w] = clampEdge(rect.origin.x, rect.size.width, size.width);
  auto [y, h] = clampEdge(rect.origin.y, rect.size.height, size.height);
  // An overlap in one direction alone is still empty, so the result never has one zero side and
  // one positive side.
  if (w == 0 || h == 0) return out;
  out.origin = {x, y};
  out.size = {w, h};
  return out;
}

// Adds to the clipped rectangle how much of the source was cut off at the left and top. A source
// 10 wide at x = -3 on a bitmap 100 wide gives x0 = 0, w = 7 and srcX = 3. When nothing is visible
// it returns false and leaves clip unwritten, so clip must not be read then.
bool ZBitmapCanvas::clipBlit(int64_t width, int64_t height, int64_t x, int64_t y,
                             Clip& clip) const {
  const ZIntRect r = clampRect({{x, y}, {width, height}});
  if (r.size.width <= 0 || r.size.height <= 0) return false;
  clip = {r.origin.x, r.origin.y, r.size.width, r.size.height, r.origin.x - x, r.origin.y - y};
  return true;
}

// Writes the word as it is and does not look at the format: the caller must have made sure that
// pixels are four bytes wide, or the column offset and the fill would run past the row.
void ZBitmapCanvas::fillNative32(uint32_t pixel, const ZIntRect& rect) {
  const ZIntRect r = clampRect(rect);
  for (int64_t row = 0; row < r.size.height; ++row) {
    auto* p = reinterpret_cast<uint32_t*>(m_bitmap->rowPointer(r.origin.y + row)) + r.origin.x;
    std::fill_n(p, r.size.width, pixel);
  }
}

// The two-byte counterpart, with the same duty on the caller to check the pixel size and to pass a
// value already in the bitmap's own 16-bit layout.
void ZBitmapCanvas::fillNative16(uint16_t pixel, const ZIntRect& rect) {
  const ZIntRect r = clampRect(rect);
  for (int64_t row = 0; row < r.size.height; ++row) {
    auto* p = reinterpret_cast<uint16_t*>(m_bitmap->rowPointer(r.origin.y + row)) + r.origin.x;
    std::fill_n(p, r.size.width, pixel);
  }
}

// The size is read after lock, inside the bracket, so that the fill matches the pixels it is about
// to touch. fillRect itself takes no lock.
void ZBitmapCanvas::fillWithColor(const ZColor* color) {
  if (m_bitmap == nullptr || color == nullptr) return;
  m_bitmap->lock();
  const ZIntSize size = m_bitmap->size();
  fillRect(color->value(), {{0, 0}, size});
  m_bitmap->unlock();
}

// The common end of the colour fills: takes a word with red in the lowest byte and converts it
// once, before any row is written. Every format that is not one of the two 16-bit codes goes the
// 32-bit way, which agrees with zBitmapBytesPerPixel, where such codes also count as four bytes.
void ZBitmapCanvas::fillRect(uint32_t rgba, const ZIntRect& rect) {
  if (m_bitmap == nullptr) return;
  const int32_t format = m_bitmap->format();
  if (format == kZBitmapFormatRGB565)
    fillNative16(zRGBATo565(rgba), rect);
  else if (format == kZBitmapFormatRGB555)
    fillNative16(zRGBATo555(rgba), rect);
  else
    fillNative32(to32(format, rgba), rect);
}

// Only a 32-bit bitmap receives the word untouched, in whatever byte order the caller gave it. For
// a 16-bit bitmap the same argument is read as an RGBA word and reduced by fillRect, so it must
// not be a ready 16-bit pixel.
void ZBitmapCanvas::fillRectNative(uint32_t pixel, const ZIntRect& rect) {
  if (m_bitmap == nullptr) return;
  if (is16(m_bitmap->format()))
    fillRect(pixel, rect);
  else
    fillNative32(pixel, rect);
}

// Swapping red and blue is its own inverse, so the function that turns RGBA into BGRA also turns
// this argument into the RGBA word fillRect expects.
void ZBitmapCanvas::fillRectBGR(uint32_t bgr, const ZIntRect& rect) {
  fillRect(zRGBAToBGRA(bgr), rect);
}

// The 16-bit case goes directly from the packed byte to the target layout. The 32-bit case passes
// an RGBA word to fillRect, which does the swap for BGRA32.
void ZBitmapCanvas::fillRect8(uint8_t bgr233, const ZIntRect& rect) {
  if (m_bitmap == nullptr) return;
  const int32_t format = m_bitmap->format();
  if (is16(format))
    fillNative16(bgr233To16(format, bgr233), rect);
  else
    fillRect(bgr233ToRGBA(bgr233), rect);
}

// A bitmap of the same layout gets the pixel bit for bit, with no trip through RGBA that could
// alter it; the other 16-bit layout is converted directly, and just the 32-bit formats go over an
// RGBA word.
void ZBitmapCanvas::fillRect565(uint16_t pixel, const ZIntRect& rect) {
  if (m_bitmap == nullptr) return;
  const int32_t format = m_bitmap->format();
  if (format == kZBitmapFormatRGB565)
    fillNative16(pixel, rect);
  else if (format == kZBitmapFormatRGB555)
    fillNative16(z565To555(pixel), rect);
  else
    fillRect(z565ToRGBA(pixel), rect);
}

// Mirror of fillRect565, with the two 16-bit layouts exchanged.
void ZBitmapCanvas::fillRect555(uint16_t pixel, const ZIntRect& rect) {
  if (m_bitmap == nullptr) return;
  const int32_t format = m_bitmap->format();
  if (format == kZBitmapFormatRGB555)
    fillNative16(pixel, rect);
  else if (format == kZBitmapFormatRGB565)
    fillNative16(z555To565(pixel), rect);
  else
    fillRect(z555ToRGBA(pixel), rect);
}

// Calls row(sourceRow, sourceX, destination, count) for each visible row;
// sourceX is the first source pixel (index within the row) to convert.
template <class RowFn>
void ZBitmapCanvas::blitRows(const uint8_t* pixels, int64_t width, int64_t height,
                             int64_t rowBytes, bool flipped, int64_t x, int64_t y, RowFn&& row) {
  // The source offset is handed to the callback in pixels and not added here, because a source
  // pixel may be three bytes, half a byte or a single bit. The destination pointer is already at
  // the first visible pixel. A true result from clipBlit also proves that the bitmap and its
  // pixels exist, so the calls below need no check.
  Clip c;
  if (pixels == nullptr || !clipBlit(width, height, x, y, c)) return;
  const int32_t bpp = m_bitmap->bytesPerPixel();
  for (int64_t dy = c.y0; dy < c.y0 + c.h; ++dy) {
    // A flipped source stores its bottom row first, so the row index counts back from the end.
    // With height 4 at y = -1, destination row 0 reads source row 2 when flipped and row 1 when
    // not; the row cut off at the top is the last stored one in the first case.
    const int64_t i = flipped ? y + height - 1 - dy : dy - y;
    row(pixels + i * rowBytes, c.srcX, m_bitmap->rowPointer(dy) + c.x0 * bpp, c.w);
  }
}

// Chooses the routine by the source's format; each routine then looks at the destination's format,
// so together they cover the pairs of formats. A source whose format is not one of the four draws
// nothing.
void ZBitmapCanvas::drawBitmap(const ZBitmap* source, int64_t x, int64_t y) {
  if (source == nullptr || source->pixels() == nullptr) return;
  const ZIntSize size = source->size();
  const uint8_t* p = source->pixels();
  const int64_t pitch = source->rowBytes();
  const bool flipped = source->isFlipped();
  switch (source->format()) {
    case kZBitmapFormatRGBA32: drawPixelsRGBA(p, size.width, size.height, pitch, flipped, x, y); break;
    case kZBitmapFormatBGRA32: drawPixelsBGRA(p, size.width, size.height, pitch, flipped, x, y); break;
    case kZBitmapFormatRGB555: putPixelsRGB555(p, size.width, size.height, pitch, flipped, x, y); break;
    case kZBitmapFormatRGB565: putPixelsRGB565(p, size.width, size.height, pitch, flipped, x, y); break;
    default: break;
  }
}

// Rows are read as 32-bit words, so the pitch is rounded down to a multiple of four and each row
// starts a whole number of words after the previous one. The caller's pitch should already be such
// a multiple, since 14 would be walked as 12.
void ZBitmapCanvas::drawPixelsRGBA(const uint8_t* pixels, int64_t width, int64_t height,
                                   int64_t rowBytes, bool flipped, int64_t x, int64_t y) {
  if (m_bitmap == nullptr) return;
  const int32_t format = m_bitmap->format();
  if (is16(format)) {
    // The first argument of reduce tells whether the source words are BGRA, the second whether the
    // target is RGB565 and not RGB555. The kernel is picked once per blit and captured, so the
    // choice is not repeated for each row.
    const ZReduceRowKernel reduce =
        ZPixelKernels::best().reduce(false, format == kZBitmapFormatRGB565);
    blitRows(pixels, width, height, rowBytes & ~int64_t{3}, flipped, x, y,
             [reduce](const uint8_t* s, int64_t sx, uint8_t* d, int64_t n) {
               reduce(reinterpret_cast<const uint32_t*>(s) + sx, reinterpret_cast<uint16_t*>(d), n);
             });
    return;
  }
  blitRows(pixels, width, height, rowBytes & ~int64_t{3}, flipped, x, y,
           [format](const uint8_t* s, int64_t sx, uint8_t* d, int64_t n) {
             zRowFromRGBA(format, reinterpret_cast<const uint32_t*>(s) + sx, d, n);
           });
}

// Handles all destinations in one callback: same order is a plain copy, the 16-bit formats use the
// reduce kernel for BGRA input, and everything else has red and blue swapped. The kernel is
// fetched even when the destination is 32-bit, where it goes unused.
void ZBitmapCanvas::drawPixelsBGRA(const uint8_t* pixels, int64_t width, int64_t height,
                                   int64_t rowBytes, bool flipped, int64_t x, int64_t y) {
  if (m_bitmap == nullptr) return;
  const int32_t format = m_bitmap->format();
  const ZReduceRowKernel reduce = ZPixelKernels::best().reduce(true, format == kZBitmapFormatRGB565);
  blitRows(pixels, width, height, rowBytes & ~int64_t{3}, flipped, x, y,
           [format, reduce](const uint8_t* s, int64_t sx, uint8_t* d, int64_t n) {
             const auto* src = reinterpret_cast<const uint32_t*>(s) + sx;
             switch (format) {
               case kZBitmapFormatBGRA32: memcpy(d, src, static_cast<size_t>(n) * 4); break;
               case kZBitmapFormatRGB555:
               case kZBitmapFormatRGB565: reduce(src, reinterpret_cast<uint16_t*>(d), n); break;
               default: zSwapRedBlue(src, reinterpret_cast<uint32_t*>(d), n);
             }
           });
}

// On a 32-bit bitmap the bytes are copied without conversion, so the source must already be in the
// bitmap's byte order; the copy works bytewise and takes the pitch as given. On a 16-bit bitmap
// the source is read as RGBA and reduced.
void ZBitmapCanvas::putPixels32(const uint8_t* pixels, int64_t width, int64_t height,
                                int64_t rowBytes, ZIntPoint point) {
  if (m_bitmap == nullptr) return;
  if (is16(m_bitmap->format())) {
    drawPixelsRGBA(pixels, width, height, rowBytes, false, point.x, point.y);
    return;
  }
  blitRows(pixels, width, height, rowBytes, false, point.x, point.y,
           [](const uint8_t* s, int64_t sx, uint8_t* d, int64_t n) {
             memcpy(d, s + sx * 4, static_cast<size_t>(n) * 4);
           });
}

// Does nothing on a 16-bit bitmap. The three source bytes keep their order and gain a full alpha:
// 10, 20, 30 in hex becomes the word 0xFF302010. No swap depends on the format, so the source has
// to follow the bitmap's own byte order.
void ZBitmapCanvas::putPixels24(const uint8_t* pixels, int64_t width, int64_t height,
                                int64_t rowBytes, ZIntPoint point) {
  if (m_bitmap == nullptr || is16(m_bitmap->format())) return;
  blitRows(pixels, width, height, rowBytes, false, point.x, point.y,
           [](const uint8_t* s, int64_t sx, uint8_t* d, int64_t n) {
             s += sx * 3;
             auto* p = reinterpret_cast<uint32_t*>(d);
             for (int64_t i = 0; i < n; ++i, s += 3)
               p[i] = uint32_t{s[0]} | uint32_t{s[1]} << 8 | uint32_t{s[2]} << 16 | 0xFF000000u;
           });
}

// One source byte per pixel, so the source offset is added directly as bytes. The conversion
// matches the one fillRect8 uses, and a blit and a fill of the same value give the same pixel.
void ZBitmapCanvas::putPixels8(const uint8_t* pixels, int64_t width, int64_t height,
                               int64_t rowBytes, ZIntPoint point) {
  if (m_bitmap == nullptr) return;
  const int32_t format = m_bitmap->format();
  blitRows(pixels, width, height, rowBytes, false, point.x, point.y,
           [format](const uint8_t* s, int64_t sx, uint8_t* d, int64_t n) {
             s += sx;
             if (is16(format)) {
               auto* p = reinterpret_cast<uint16_t*>(d);
               for (int64_t i = 0; i < n; ++i) p[i] = bgr233To16(format, s[i]);
             } else {
               auto* p = reinterpret_cast<uint32_t*>(d);
               for (int64_t i = 0; i < n; ++i) p[i] = to32(format, bgr233ToRGBA(s[i]));
             }
           });
}

// Two pixels share a source byte, the left one in the high half. The callback indexes by sx + i
// from the start of the row, so a blit clipped to an odd column still picks the right half: pixel
// 3 is the low half of byte 1.
void ZBitmapCanvas::putGray4(const uint8_t* pixels, int64_t width, int64_t height,
                             int64_t rowBytes, ZIntPoint point) {
  if (m_bitmap == nullptr) return;
  const int32_t format = m_bitmap->format();
  blitRows(pixels, width, height, rowBytes, false, point.x, point.y,
           [format](const uint8_t* s, int64_t sx, uint8_t* d, int64_t n) {
             // The sixteen possible levels are converted first, so that the pixel loop is a table
             // lookup with no format decision per level.
             uint32_t levels[16];
             for (uint32_t v = 0; v < 16; ++v) levels[v] = gray4(format, v);
             const auto level = [&](int64_t k) {
               return levels[k % 2 == 0 ? s[k / 2] >> 4 : s[k / 2] & 15];
             };
             if (is16(format)) {
               auto* p = reinterpret_cast<uint16_t*>(d);
               for (int64_t i = 0; i < n; ++i) p[i] = static_cast<uint16_t>(level(sx + i));
             } else {
               auto* p = reinterpret_cast<uint32_t*>(d);
               for (int64_t i = 0; i < n; ++i) p[i] = level(sx + i);
             }
           });
}

// Both colours are converted once to the bitmap's format before the rows are walked. The most
// significant bit of a source byte is the leftmost pixel, unlike in forEachMaskPixel, where the
// lowest bit comes first.
void ZBitmapCanvas::putMonoBitmap(const uint8_t* bits, int64_t width, int64_t height,
                                  int64_t rowBytes, uint32_t foreground, ZIntPoint point,
                                  uint32_t background, bool drawBackground) {
  if (m_bitmap == nullptr) return;
  const int32_t format = m_bitmap->format();
  const uint32_t fg = zPixelFromRGBA(format, foreground);
  const uint32_t bg = zPixelFromRGBA(format, background);
  blitRows(bits, width, height, rowBytes, false, point.x, point.y,
           [&](const uint8_t* s, int64_t sx, uint8_t* d, int64_t n) {
             // Whole source bytes at a time; the bit position only moves.
             const uint8_t* byte = s + sx / 8;
             // Clipping may start in the middle of a byte: for sx = 10 the pointer is at byte 1
             // and the mask is 0x80 >> 2 = 0x20.
             unsigned bit = 0x80u >> (sx % 8);
             unsigned bits = *byte;
             for (int64_t i = 0; i < n; ++i) {
               const bool set = bits & bit;
               bit >>= 1;
               // The next byte is loaded only if another pixel follows. Without the second
               // condition a row ending exactly on a byte boundary would read one byte past its
               // end.
               if (bit == 0 && i + 1 < n) {
                 bit = 0x80;
                 bits = *++byte;
               }
               // The bit position has already moved on, so skipping a clear pixel here keeps the
               // source and destination in step and leaves the old pixel showing through.
               if (!set && !drawBackground) continue;
               const uint32_t p = set ? fg : bg;
               if (is16(format))
                 reinterpret_cast<uint16_t*>(d)[i] = static_cast<uint16_t>(p);
               else
                 reinterpret_cast<uint32_t*>(d)[i] = p;
             }
           });
}

// Source rows are read as 16-bit units, hence the pitch rounded down to an even number. The same
// layout is copied, the other 16-bit layout converted pixel by pixel, and the 32-bit formats
// looked up in a table.
void ZBitmapCanvas::putPixelsRGB555(const uint8_t* pixels, int64_t width, int64_t height,
                                    int64_t rowBytes, bool flipped, int64_t x, int64_t y) {
  if (m_bitmap == nullptr) return;
  const int32_t format = m_bitmap->format();
  blitRows(pixels, width, height, rowBytes & ~int64_t{1}, flipped, x, y,
           [format](const uint8_t* s, int64_t sx, uint8_t* d, int64_t n) {
             const auto* src = reinterpret_cast<const uint16_t*>(s) + sx;
             if (format == kZBitmapFormatRGB555) {
               memcpy(d, src, static_cast<size_t>(n) * 2);
             } else if (format == kZBitmapFormatRGB565) {
               auto* p = reinterpret_cast<uint16_t*>(d);
               for (int64_t i = 0; i < n; ++i) p[i] = z555To565(src[i]);
             } else {
               auto* p = reinterpret_cast<uint32_t*>(d);
               // The table is chosen by byte order, which saves a swap per pixel. It is indexed
               // with the whole 16-bit value, top bit included, so it must have an entry for each
               // of the 65536 values.
               const uint32_t* table =
                   format == kZBitmapFormatBGRA32 ? z555ToBGRATable() : z555ToRGBATable();
               for (int64_t i = 0; i < n; ++i) p[i] = table[src[i]];
             }
           });
}

// Same plan as putPixelsRGB555 with the two 16-bit layouts exchanged; a change to one usually
// belongs in the other too.
void ZBitmapCanvas::putPixelsRGB565(const uint8_t* pixels, int64_t width, int64_t height,
                                    int64_t rowBytes, bool flipped, int64_t x, int64_t y) {
  if (m_bitmap == nullptr) return;
  const int32_t format = m_bitmap->format();
  blitRows(pixels, width, height, rowBytes & ~int64_t{1}, flipped, x, y,
           [format](const uint8_t* s, int64_t sx, uint8_t* d, int64_t n) {
             const auto* src = reinterpret_cast<const uint16_t*>(s) + sx;
             if (format == kZBitmapFormatRGB565) {
               memcpy(d, src, static_cast<size_t>(n) * 2);
             } else if (format == kZBitmapFormatRGB555) {
               auto* p = reinterpret_cast<uint16_t*>(d);
               for (int64_t i = 0; i < n; ++i) p[i] = z565To555(src[i]);
             } else {
               auto* p = reinterpret_cast<uint32_t*>(d);
               const uint32_t* table =
                   format == kZBitmapFormatBGRA32 ? z565ToBGRATable() : z565ToRGBATable();
               for (int64_t i = 0; i < n; ++i) p[i] = table[src[i]];
             }
           });
}

// Calls pixel(isSet, destination or null when clipped) for every pixel in
// mask order, so that consumers of source pixels stay in step when clipped.
template <class PixelFn>
void ZBitmapCanvas::forEachMaskPixel(const uint8_t* mask, int64_t width, int64_t height,
                                     int64_t maskStride, ZIntPoint point, PixelFn&& pixel) {
  // Only a missing bitmap or mask or an empty size ends the walk early. A mask that lies wholly
  // outside the bitmap is still walked to its end, with null destinations, because the callers
  // count the set bits.
  if (m_bitmap == nullptr || mask == nullptr || width <= 0 || height <= 0) return;
  const ZIntRect visible = clampRect({point, {width, height}});
  // The visible part in mask coordinates, so that nothing is added to a
  // position near the int64 limits; a visible pixel lies within the mask.
  const bool shows = visible.size.width > 0 && visible.size.height > 0;
  // When nothing is visible the ranges are empty (i1 equals i0 and j1 equals j0), so no row or
  // column tests as inside and no destination address is formed.
  const int64_t i0 = shows ? visible.origin.y - point.y : 0, i1 = i0 + visible.size.height;
  const int64_t j0 = shows ? visible.origin.x - point.x : 0, j1 = j0 + visible.size.width;
  const int32_t bpp = m_bitmap->bytesPerPixel();
  for (int64_t i = 0; i < height; ++i) {
    const uint8_t* row = mask + i * maskStride;
    const bool rowVisible = shows && i >= i0 && i < i1;
    uint8_t* dst = rowVisible ? m_bitmap->rowPointer(visible.origin.y + (i - i0)) +
                                    visible.origin.x * bpp
                              : nullptr;
    for (int64_t j = 0; j < width; ++j) {
      const int64_t k = j + i * width;
      // Bits are taken from the lowest up: k = 10 tests bit 2 of byte 1, counted from row.
      const bool set = row[k / 8] >> (k % 8) & 1;
      const bool inside = rowVisible && j >= j0 && j < j1;
      // dst stands at the first visible pixel of the row, so the column is counted from j0 and not
      // from the mask's left edge.
      pixel(set, inside ? dst + (j - j0) * bpp : nullptr);
    }
  }
}

// Both values are stored as given and must already be in the bitmap's byte order. A 16-bit bitmap
// is left alone, because writing four bytes per pixel would overrun its rows.
void ZBitmapCanvas::putTwoColorMask32(const uint8_t* mask, uint32_t setPixel, uint32_t clearPixel,
                                      int64_t width, int64_t height, int64_t maskStride,
                                      ZIntPoint point) {
  if (m_bitmap == nullptr || is16(m_bitmap->format())) return;
  forEachMaskPixel(mask, width, height, maskStride, point, [&](bool set, uint8_t* d) {
    if (d) *reinterpret_cast<uint32_t*>(d) = set ? setPixel : clearPixel;
  });
}

// Counterpart for 16-bit bitmaps only; the values must be in the bitmap's own layout, since RGB555
// and RGB565 are not told apart here.
void ZBitmapCanvas::putTwoColorMask16(const uint8_t* mask, uint16_t setPixel, uint16_t clearPixel,
                                      int64_t width, int64_t height, int64_t maskStride,
                                      ZIntPoint point) {
  if (m_bitmap == nullptr || !is16(m_bitmap->format())) return;
  forEachMaskPixel(mask, width, height, maskStride, point, [&](bool set, uint8_t* d) {
    if (d) *reinterpret_cast<uint16_t*>(d) = set ? setPixel : clearPixel;
  });
}

// The pixel data holds one byte for each set mask bit and none for clear ones: a mask of 1, 0, 1,
// 1 consumes three bytes. No length is passed in, so the caller must guarantee that there are as
// many bytes as set bits. The count reported through used lets it find the data that follows.
void ZBitmapCanvas::putMaskedPixels8(const uint8_t* mask, const uint8_t* pixels, int64_t width,
                                     int64_t height, int64_t maskStride, ZIntPoint point,
                                     int64_t* used) {
  int64_t n = 0;
  if (m_bitmap && pixels) {
    const int32_t format = m_bitmap->format();
    forEachMaskPixel(mask, width, height, maskStride, point, [&](bool set, uint8_t* d) {
      if (!set) return;
      // The source byte is consumed before the test for a clipped pixel. In the other order, the
      // pixels after a clipped one would take their colours from the wrong bytes.
      const uint8_t c = pixels[n++];
      if (d == nullptr) return;
      if (is16(format))
        *reinterpret_cast<uint16_t*>(d) = bgr233To16(format, c);
      else
        *reinterpret_cast<uint32_t*>(d) = to32(format, bgr233ToRGBA(c));
    });
  }
  // Written on every path, so it is 0 when there is no bitmap or no pixel data.
  if (used) *used = n;
}

// Works like putMaskedPixels8 with four bytes per set bit. The number reported is in pixels, not
// bytes. A 32-bit bitmap stores the word unchanged, while a 16-bit one reads it as RGBA and
// converts it.
void ZBitmapCanvas::putMaskedPixels32(const uint8_t* mask, const uint8_t* pixels, int64_t width,
                                      int64_t height, int64_t maskStride, ZIntPoint point,
                                      int64_t* used) {
  int64_t n = 0;
  if (m_bitmap && pixels) {
    const int32_t format = m_bitmap->format();
    forEachMaskPixel(mask, width, height, maskStride, point, [&](bool set, uint8_t* d) {
      if (!set) return;
      uint32_t c;
      // Copied bytewise because the packed data need not be aligned for a 32-bit read. The counter
      // advances here, before the clipping test, for the same reason as in the 8-bit routine.
      memcpy(&c, pixels + 4 * n++, 4);
      if (d == nullptr) return;
      if (is16(format))
        *reinterpret_cast<uint16_t*>(d) = static_cast<uint16_t>(zPixelFromRGBA(format, c));
      else
        *reinterpret_cast<uint32_t*>(d) = c;
    });
  }
  if (used) *used = n;
}

void ZBitmapCanvas::copyRect(ZIntPoint destination, const ZIntRect& source) {
  if (m_bitmap == nullptr) return;
  // Clip the source to the bitmap, then the moved destination, and move the
  // source by what the destination lost.
  const ZIntRect src = clampRect(source);
  if (src.size.width <= 0 || src.size.height <= 0) return;
  // The shift is zero or positive, as clipping can only move the left and top edges inwards. A
  // source at x = -2 with width 10, copied to x = 5, becomes x = 0 with width 8, a shift of 2 and
  // a destination of 7, so the pixels land where the unclipped copy would have put them.
  const int64_t shiftX = src.origin.x - source.origin.x;
  const int64_t shiftY = src.origin.y - source.origin.y;
  // Keeps the additions below from overflowing. A destination this large lies far beyond the
  // bitmap anyway, so there is nothing to draw.
  if (destination.x > INT64_MAX - shiftX || destination.y > INT64_MAX - shiftY) return;
  const ZIntRect dst = clampRect({{destination.x + shiftX, destination.y + shiftY}, src.size});
  if (dst.size.width <= 0 || dst.size.height <= 0) return;
  // Gives back to the source what the second clip took from the destination: copying from x = 10
  // to x = -4 starts the destination at 0 and the source at 14.
  const int64_t sx = src.origin.x + (dst.origin.x - (destination.x + shiftX));
  const int64_t sy = src.origin.y + (dst.origin.y - (destination.y + shiftY));
  const int32_t bpp = m_bitmap->bytesPerPixel();
  const size_t bytes = static_cast<size_t>(dst.size.width) * bpp;
  const auto move = [&](int64_t row) {
    memmove(m_bitmap->rowPointer(dst.origin.y + row) + dst.origin.x * bpp,
            m_bitmap->rowPointer(sy + row) + sx * bpp, bytes);
  };
  // Source and destination may overlap. When moving down, the bottom row goes first, so that each
  // source row is read before it is overwritten; otherwise the top row goes first. Overlap within
  // one row, as in a purely sideways move, is covered by memmove.
  if (sy < dst.origin.y) {
    for (int64_t row = dst.size.height - 1; row >= 0; --row) move(row);
  } else {
    for (int64_t row = 0; row < dst.size.height; ++row) move(row);
  }
}

// A block that hangs over an edge of the bitmap, at either end of the copy, is moved only in its
// inner part.
void ZBitmapCanvas::copyBlock8x8(int64_t sourceX, int64_t sourceY, int64_t x, int64_t y) {
  copyRect({x, y}, {{sourceX, sourceY}, {8, 8}});
}

void ZBitmapCanvas::drawBitmapInRect(const ZBitmap* source, const ZIntRect& sourceRect,
                                     const ZIntRect& destination) {
  if (m_bitmap == nullptr || m_bitmap->pixels() == nullptr || source == nullptr ||
      source->pixels() == nullptr)
    return;
  ZSmartPtr<ZBitmapCanvas> sourceCanvas;
  // A temporary canvas on the source is used just to borrow clampRect. The const_cast is needed
  // because the canvas retains and releases the bitmap; no pixel is written through it. Setting
  // the pointer to null drops that reference as soon as the rectangle is known.
  create(sourceCanvas, const_cast<ZBitmap*>(source));
  const ZIntRect s = sourceCanvas->clampRect(sourceRect);
  sourceCanvas = nullptr;
  const int64_t sx = s.origin.x, sy = s.origin.y, sw = s.size.width, sh = s.size.height;
  const int64_t dx = destination.origin.x, dy = destination.origin.y;
  const int64_t dw = destination.size.width, dh = destination.size.height;
  if (sw <= 0 || sh <= 0 || dw < 1 || dh < 1) return;
  const int32_t sbpp = source->bytesPerPixel();
  // With equal sizes no scaling is needed and the ordinary blits do the work, including conversion
  // between formats. The comparison uses the source size after clipping.
  if (sw == dw && sh == dh) {
    const uint8_t* p = source->rowPointer(sy) + sx * sbpp;
    const int64_t pitch = source->rowBytes();
    const bool flipped = source->isFlipped();
    switch (source->format()) {
      case kZBitmapFormatRGBA32: drawPixelsRGBA(p, sw, sh, pitch, flipped, dx, dy); break;
      case kZBitmapFormatBGRA32: drawPixelsBGRA(p, sw, sh, pitch, flipped, dx, dy); break;
      case kZBitmapFormatRGB555: putPixelsRGB555(p, sw, sh, pitch, flipped, dx, dy); break;
      case kZBitmapFormatRGB565: putPixelsRGB565(p, sw, sh, pitch, flipped, dx, dy); break;
      default: break;
    }
    return;
  }
  const int32_t format = m_bitmap->format();
  // The scaling kernel is chosen for a single format and converts nothing, so source and
  // destination must match; otherwise nothing is drawn.
  if (source->format() != format) return;
  const ZIntRect visible = clampRect(destination);
  if (visible.size.width <= 0 || visible.size.height <= 0) return;
  // Source distance per destination column in 1/65536 pixel, chosen so that the first and last
  // columns of both rectangles coincide. From 3 columns to 5 it is 2 * 65536 / 4 = 32768, half a
  // source pixel. A single destination column would divide by zero and takes the first source
  // column.
  const int64_t step = dw == 1 ? 0 : (sw - 1) * 65536 / (dw - 1);
  const int64_t sourceHeight = source->size().height;
  // Column numbers are relative to the unclipped destination, so a partly hidden image samples the
  // same source positions as a fully visible one.
  const int64_t k0 = visible.origin.x - dx, k1 = k0 + visible.size.width;
  // A one-column source has no right neighbour (its weight is 0 anyway):
  // reading one would leave the source rectangle, and at the bitmap's edge
  // its memory.
  const ZBilinearColumns columns(k0, k1, dw - 1, step, sw == 1);
  const ZScaleRowKernel scaleRow = ZPixelKernels::best().scale(format);
  const int32_t bpp = m_bitmap->bytesPerPixel();
  for (int64_t i = visible.origin.y - dy; i < visible.origin.y - dy + visible.size.height; ++i) {
    // In 128 bits: i may be near the int64 limit for a destination far
    // above the bitmap; the quotient is at most (sh - 1) * 256.
    const int64_t fy = dh == 1 ? 0
                               : static_cast<int64_t>(static_cast<__int128>(sh - 1) * i * 256 /
                                                      (dh - 1));
    // Source position in 1/256 row. With sy = 2, sh = 3, dh = 5 and i = 1, fy is 2 * 256 / 4 = 128
    // and pos is 640: row 2 plus one half. The fraction 128 is then shifted to 32768, the same
    // 1/65536 scale the columns use.
    const int64_t pos = sy * 256 + fy;
    const int64_t r = pos >> 8;
    if (r >= sourceHeight) continue;
    ZBilinearRow row;
    row.top = source->rowPointer(r) + sx * bpp;
    // The bitmap's last row has no row below it to read. It is reached only at the very end of the
    // source rectangle, where the fraction is 0 and a lower row would carry no weight.
    row.bottom = r + 1 < sourceHeight ? source->rowPointer(r + 1) + sx * bpp : nullptr;
    // Addressed from the first visible pixel: the destination's own left
    // edge may lie far outside the bitmap's memory.
    row.out = m_bitmap->rowPointer(dy + i) + visible.origin.x * bpp;
    row.weightY = static_cast<uint32_t>((pos & 255) << 8);
    scaleRow(row, columns);
  }
}

// The first two numbers tell where the repeated band starts and the last two how long it is, all
// as fractions of the source's size. Rows and columns are mapped independently, once each, and the
// pixel loop then only combines the two tables.
void ZBitmapCanvas::drawNinePatch(const ZBitmap* source, double left, double top,
                                  double bandWidth, double bandHeight) {
  if (m_bitmap == nullptr || m_bitmap->pixels() == nullptr || source == nullptr ||
      source->pixels() == nullptr)
    return;
  const ZIntSize ss = source->size(), cs = m_bitmap->size();
  // Maps each canvas line to a source line: the leading part as is, the
  // band repeated, the trailing part as is.
  const auto map = [](int64_t s, int64_t c, double start, double band) {
    const int64_t T = static_cast<int64_t>(static_cast<double>(s) * start);
    int64_t BH = static_cast<int64_t>(static_cast<double>(s) * band);
    // A band shorter than one line counts as one line, which also keeps the remainder below from
    // dividing by zero.
    if (BH == 0) BH = 1;
    const int64_t E =
        T + static_cast<int64_t>(static_cast<double>(c - T) - static_cast<double>(s) * (band + start));
    std::vector<int64_t> out(static_cast<size_t>(c));
    int64_t previous = -1, k = 0;
    for (int64_t i = 0; i < c; ++i) {
      int64_t v;
      if (i == T || i == E)
        v = T + BH - 1;
      else if (i < T || i > E)
        v = previous + 1;
      else
        v = T + (k++ % BH);
      out[static_cast<size_t>(i)] = v;
      previous = v;
    }
    return out;
  };
  const std::vector<int64_t> rows = map(ss.height, cs.height, top, bandHeight);
  const std::vector<int64_t> cols = map(ss.width, cs.width, left, bandWidth);
  const int32_t sbpp = source->bytesPerPixel(), cbpp = m_bitmap->bytesPerPixel();
  // Pixels are copied raw, without format conversion, so source and canvas should share a format.
  // Taking the smaller pixel size keeps the copy inside both pixels when they differ.
  const size_t n = static_cast<size_t>(std::min(sbpp, cbpp));
  for (int64_t i = 0; i < cs.height; ++i) {
    const int64_t r = rows[static_cast<size_t>(i)];
    // A line that maps outside the source leaves its canvas pixels as they were; the column test
    // below does the same.
    if (r < 0 || r >= ss.height) continue;
    const uint8_t* src = source->rowPointer(r);
    uint8_t* dst = m_bitmap->rowPointer(i);
    for (int64_t j = 0; j < cs.width; ++j) {
      const int64_t c = cols[static_cast<size_t>(j)];
      if (c < 0 || c >= ss.width) continue;
      memcpy(dst + j * cbpp, src + c * sbpp, n);
    }
  }
}

// Blends byte by byte, pairing source and destination bytes by position, so both bitmaps should
// use the same 32-bit order. The opacity comes from the last byte of each source pixel, which is
// alpha in RGBA32 as well as in BGRA32.
void ZBitmapCanvas::blendBitmap(const ZBitmap* source, int64_t x, int64_t y, bool premultiplied) {
  if (m_bitmap == nullptr || source == nullptr || source->pixels() == nullptr) return;
  const ZIntSize ss = source->size();
  Clip c;
  if (!clipBlit(ss.width, ss.height, x, y, c)) return;
  const int32_t sbpp = source->bytesPerPixel(), cbpp = m_bitmap->bytesPerPixel();
  const int32_t n = std::min(sbpp, cbpp);
  for (int64_t i = 0; i < c.h; ++i) {
    const uint8_t* s = source->rowPointer(c.srcY + i) + c.srcX * sbpp;
    uint8_t* d = m_bitmap->rowPointer(c.y0 + i) + c.x0 * cbpp;
    for (int64_t j = 0; j < c.w; ++j, s += sbpp, d += cbpp) {
      const float a = s[sbpp - 1] / 255.0f;
      // Premultiplied colours already contain the alpha and must not be scaled again. With alpha
      // 51 (0.2) over a destination of 100, a straight value of 200 and a premultiplied value of
      // 40 both come to about 120.
      const float k = premultiplied ? 1.0f : a;
      for (int32_t b = 0; b < n; ++b)
        d[b] = static_cast<uint8_t>(std::min(255.0f, s[b] * k + d[b] * (1.0f - a)));
    }
  }
}

// The buffer's first pixel stands for the corner of the requested rectangle, not of the clipped
// one. For a rectangle starting at x = -2, output begins 8 bytes into each row. Buffer pixels
// outside the bitmap are not written, so a caller that needs them defined must clear the buffer
// first.
void ZBitmapCanvas::getPixelsRGBA(uint8_t* buffer, int64_t rowBytes, const ZIntRect& rect) const {
  if (m_bitmap == nullptr || buffer == nullptr) return;
  const ZIntRect r = clampRect(rect);
  const int32_t format = m_bitmap->format(), bpp = m_bitmap->bytesPerPixel();
  for (int64_t i = 0; i < r.size.height; ++i) {
    uint8_t* out = buffer + (r.origin.y - rect.origin.y + i) * rowBytes +
                   (r.origin.x - rect.origin.x) * 4;
    const uint8_t* in = m_bitmap->rowPointer(r.origin.y + i) + r.origin.x * bpp;
    if (bpp == 4)
      memcpy(out, in, static_cast<size_t>(r.size.width) * 4);
    else
      zRowToRGBA(format, in, reinterpret_cast<uint32_t*>(out), r.size.width);
  }
}

void ZBitmapCanvas::getPixelsBGRA(uint8_t* buffer, int64_t rowBytes, const ZIntRect& rect) const {
  if (m_bitmap == nullptr || buffer == nullptr) return;
  getPixelsRGBA(buffer, rowBytes, rect);
  if (m_bitmap->bytesPerPixel() == 4) return;
  // For a 16-bit bitmap the buffer now holds RGBA words, which are swapped in place. The loop
  // covers the clipped part alone, so that it touches just the pixels written above.
  const ZIntRect r = clampRect(rect);
  for (int64_t i = 0; i < r.size.height; ++i) {
    auto* out = reinterpret_cast<uint32_t*>(buffer + (r.origin.y - rect.origin.y + i) * rowBytes +
                                            (r.origin.x - rect.origin.x) * 4);
    for (int64_t j = 0; j < r.size.width; ++j) out[j] = zRGBAToBGRA(out[j]);
  }
}

void ZBitmapCanvas::getPixels565(uint8_t* buffer, int64_t rowBytes, const ZIntRect& rect) const {
  getPixels16(buffer, rowBytes, rect, true);
}

void ZBitmapCanvas::getPixels555(uint8_t* buffer, int64_t rowBytes, const ZIntRect& rect) const {
  getPixels16(buffer, rowBytes, rect, false);
}

// Places the clipped part in the buffer as getPixelsRGBA does, with two bytes per pixel. For a
// 32-bit bitmap the kernel is chosen by the bitmap's byte order and by the requested layout.
void ZBitmapCanvas::getPixels16(uint8_t* buffer, int64_t rowBytes, const ZIntRect& rect,
                                bool as565) const {
  if (m_bitmap == nullptr || buffer == nullptr) return;
  const ZIntRect r = clampRect(rect);
  const int32_t format = m_bitmap->format(), bpp = m_bitmap->bytesPerPixel();
  const ZReduceRowKernel reduce =
      ZPixelKernels::best().reduce(format == kZBitmapFormatBGRA32, as565);
  for (int64_t i = 0; i < r.size.height; ++i) {
    auto* out = reinterpret_cast<uint16_t*>(buffer + (r.origin.y - rect.origin.y + i) * rowBytes +
                                            (r.origin.x - rect.origin.x) * 2);
    const uint8_t* in = m_bitmap->rowPointer(r.origin.y + i) + r.origin.x * bpp;
    if (bpp == 2) {
      memcpy(out, in, static_cast<size_t>(r.size.width) * 2);
      continue;
    }
    reduce(reinterpret_cast<const uint32_t*>(in), out, r.size.width);
  }
}

// The result is null when there is no bitmap or the new one cannot be sized, so callers must test
// it. An empty overlap ends before any pixels are read.
void ZBitmapCanvas::copySubBitmap(ZSmartPtr<ZBitmapGeneric>& out, const ZIntRect& rect) const {
  out = nullptr;
  if (m_bitmap == nullptr) return;
  const ZIntRect r = clampRect(rect);
  const int32_t format = m_bitmap->format();
  ZBitmapGeneric::create(out, format);
  if (out->setSize(r.size.width, r.size.height) != kZResultOK) {
    out = nullptr;
    return;
  }
  if (r.size.width <= 0 || r.size.height <= 0) return;
  // The new bitmap has the same format as this one, so each case moves pixels without converting
  // them. The rectangle passed on is already clipped, which puts its corner at the start of the
  // buffer, and the new bitmap's own pitch is used.
  switch (format) {
    case kZBitmapFormatRGBA32: getPixelsRGBA(out->pixels(), out->rowBytes(), r); break;
    case kZBitmapFormatBGRA32: getPixelsBGRA(out->pixels(), out->rowBytes(), r); break;
    case kZBitmapFormatRGB555: getPixels555(out->pixels(), out->rowBytes(), r); break;
    default: getPixels565(out->pixels(), out->rowBytes(), r); break;
  }
}

// Turns a one-bit mask into alpha: a set bit makes the pixel opaque, a clear one fully
// transparent, and the colours stay as they are. The mask is laid at the bitmap's top left corner;
// pixels beyond its size keep their alpha. Alpha is byte 3 in both 32-bit orders, and 16-bit
// bitmaps are refused because they have none.
void ZBitmapCanvas::setAlphaFromMask(const uint8_t* bits, int64_t rowBytes, int64_t width,
                                     int64_t height) {
  if (m_bitmap == nullptr || bits == nullptr || m_bitmap->bytesPerPixel() != 4) return;
  const ZIntRect r = clampRect({{0, 0}, {width, height}});
  for (int64_t i = 0; i < r.size.height; ++i) {
    uint8_t* d = m_bitmap->rowPointer(i);
    const uint8_t* m = bits + i * rowBytes;
    // The highest bit is the leftmost pixel, as in putMonoBitmap: column 10 tests 0x20 in byte 1.
    for (int64_t j = 0; j < r.size.width; ++j) d[j * 4 + 3] = (m[j / 8] & (0x80 >> (j % 8))) ? 255 : 0;
  }
}

// From here on the calls go to the bitmap's drawing interface with their arguments unchanged.
// Without that interface they do nothing, so code can draw on a plain memory bitmap without asking
// first, but gets no shapes or text.
void ZBitmapCanvas::setFillColor(const ZColor* color) { if (m_drawing) m_drawing->setFillColor(color); }
void ZBitmapCanvas::setStrokeColor(const ZColor* color) { if (m_drawing) m_drawing->setStrokeColor(color); }
void ZBitmapCanvas::setTextColor(const ZColor* color) { if (m_drawing) m_drawing->setTextColor(color); }
void ZBitmapCanvas::setTextFlag(bool flag) { if (m_drawing) m_drawing->setTextFlag(flag); }
void ZBitmapCanvas::setLineWidth(float width) { if (m_drawing) m_drawing->setLineWidth(width); }
void ZBitmapCanvas::setLineDash(const float* lengths, int32_t count) {
  if (m_drawing) m_drawing->setLineDash(lengths, count);
}
void ZBitmapCanvas::setTransform(const ZAffineTransform& t) { if (m_drawing) m_drawing->setTransform(t); }
void ZBitmapCanvas::fillAndStrokeCircle(double x, double y, double r) {
  if (m_drawing) m_drawing->fillAndStrokeCircle(x, y, r);
}
void ZBitmapCanvas::fillCircle(double x, double y, double r) { if (m_drawing) m_drawing->fillCircle(x, y, r); }
void ZBitmapCanvas::strokeCircle(double x, double y, double r) { if (m_drawing) m_drawing->strokeCircle(x, y, r); }
void ZBitmapCanvas::drawLine(double x1, double y1, double x2, double y2) {
  if (m_drawing) m_drawing->drawLine(x1, y1, x2, y2);
}
void ZBitmapCanvas::strokeArc(bool cw, ZPoint c, double r, double s, double e) {
  if (m_drawing) m_drawing->strokeArc(cw, c, r, s, e);
}
void ZBitmapCanvas::fillAndStrokeRect(ZRect rect) { if (m_drawing) m_drawing->fillAndStrokeRect(rect); }
void ZBitmapCanvas::fillRectangle(ZRect rect) { if (m_drawing) m_drawing->fillRectangle(rect); }
void ZBitmapCanvas::strokeRectangle(ZRect rect) { if (m_drawing) m_drawing->strokeRectangle(rect); }
void ZBitmapCanvas::fillRoundedRect(ZRect rect, double r) { if (m_drawing) m_drawing->fillRoundedRect(rect, r); }
void ZBitmapCanvas::strokeRoundedRect(ZRect rect, double r) { if (m_drawing) m_drawing->strokeRoundedRect(rect, r); }
void ZBitmapCanvas::pathMoveTo(double x, double y) { if (m_drawing) m_drawing->pathMoveTo(x, y); }
void ZBitmapCanvas::pathLineTo(double x, double y) { if (m_drawing) m_drawing->pathLineTo(x, y); }
void ZBitmapCanvas::pathAddEllipse(ZPoint c, double r) { if (m_drawing) m_drawing->pathAddEllipse(c, r); }
void ZBitmapCanvas::pathAddRect(ZRect rect) { if (m_drawing) m_drawing->pathAddRect(rect); }
void ZBitmapCanvas::pathAddRoundedRect(ZRect rect, double r) {
  if (m_drawing) m_drawing->pathAddRoundedRect(rect, r);
}
void ZBitmapCanvas::pathAddArc(bool cw, ZPoint c, double r, double s, double e) {
  if (m_drawing) m_drawing->pathAddArc(cw, c, r, s, e);
}
void ZBitmapCanvas::pathClose() { if (m_drawing) m_drawing->pathClose(); }
void ZBitmapCanvas::fillPath() { if (m_drawing) m_drawing->fillPath(); }
void ZBitmapCanvas::fillPathWithGradient(ZPoint start, ZPoint end, const ZColor* const* colors,
                                         const double* locations, int32_t count) {
  if (m_drawing) m_drawing->fillPathWithGradient(start, end, colors, locations, count);
}
void ZBitmapCanvas::strokePath() { if (m_drawing) m_drawing->strokePath(); }
void ZBitmapCanvas::beginPath() { if (m_drawing) m_drawing->beginPath(); }
void ZBitmapCanvas::drawTextInRect(const ZString* text, const ZFont* font, int32_t alignment,
                                   int32_t lineBreakMode, ZRect rect) {
  if (m_drawing) m_drawing->drawTextInRect(text, font, alignment, lineBreakMode, rect);
}
void ZBitmapCanvas::drawText(const ZString* text, const ZFont* font, double x, double y) {
  if (m_drawing) m_drawing->drawText(text, font, x, y);
}
// Without the drawing interface the size is a default ZSize, so layout code must cope with text
// that measures as nothing.
ZSize ZBitmapCanvas::textSize(const ZString* text, const ZFont* font, int32_t options,
                              ZSize maximum) {
  return m_drawing ? m_drawing->textSize(text, font, options, maximum) : ZSize{};
}
// Measures with a limit of 1000000 in both directions, large enough that ordinary text is not
// constrained by it.
ZSize ZBitmapCanvas::textSize(const ZString* text, const ZFont* font) {
  return textSize(text, font, 0, ZSize{1000000, 1000000});
}
ZRect ZBitmapCanvas::textBounds(const ZString* text, const ZFont* font) {
  return m_drawing ? m_drawing->textBounds(text, font) : ZRect{};
}
// Cleared first, so that without the drawing interface the caller sees an empty list and not the
// values of an earlier call.
void ZBitmapCanvas::glyphAdvances(const ZString* text, const ZFont* font,
                                  std::vector<double>& advances) {
  advances.clear();
  if (m_drawing) m_drawing->glyphAdvances(text, font, advances);
}
// Without the drawing interface the three outputs are not written; callers should set them
// beforehand.
void ZBitmapCanvas::characterMetrics(char16_t c, const ZFont* font, double* width, double* ascent,
                                     double* descent) {
  if (m_drawing) m_drawing->characterMetrics(c, font, width, ascent, descent);
}

// Draws the runs of equal attributes from left to right on one line, with x carrying the pen
// position from run to run. The fill and text colours set for a run are not restored, so they
// remain in the drawing afterwards.
void ZBitmapCanvas::drawAttributedString(const ZAttributedString* text, ZPoint point,
                                         double lineHeight) {
  if (m_drawing == nullptr || text == nullptr) return;
  ZSmartPtr<ZString> keyFont, keyForeground, keyBackground;
  ZString::stringWithLiteral(keyFont, "NSFont");
  ZString::stringWithLiteral(keyForeground, "CTForegroundColor");
  ZString::stringWithLiteral(keyBackground, "CTBackgroundColor");
  ZSmartPtr<ZEnumerator> enumerator;
  text->attributeEnumerator(enumerator);
  ZSmartPtr<ZAttributedStringEnumerator> runs = enumerator.cast<ZAttributedStringEnumerator>();
  ZSmartPtr<ZDictionary> attributes;
  ZRange range;
  double x = point.x;
  while (runs && runs->nextObjectWithRange(attributes, &range)) {
    ZSmartPtr<ZObject> value;
    attributes->objectForKey(value, keyFont);
    ZSmartPtr<ZFont> font = value.cast<ZFont>();
    // A run without a font can be neither measured nor drawn. It is skipped without moving x, so
    // the next run takes its place.
    if (!font) continue;
    ZSmartPtr<ZString> run;
    text->string()->substringWithRange(run, range.location, range.length);
    if (!run) continue;
    double width = 0;
    // A fixed-pitch font needs no measuring: 5 characters with an advance of 7.5 are 37.5 wide.
    // Other fonts have their glyph advances summed.
    if (font->isFixedPitch()) {
      width = static_cast<double>(run->length()) * font->advance();
    } else {
      std::vector<double> advances;
      glyphAdvances(run, font, advances);
      for (double a : advances) width += a;
    }
    // The background is filled before the text, which it would otherwise cover. With y = 100, a
    // line height of 20 and a descent of 4, the rectangle runs from 84 to 104, the full line
    // height whatever the run's font.
    attributes->objectForKey(value, keyBackground);
    if (ZSmartPtr<ZColor> background = value.cast<ZColor>()) {
      setFillColor(background);
      fillRectangle(ZRect{{x, point.y - (lineHeight - font->descent())}, {width, lineHeight}});
    }
    attributes->objectForKey(value, keyForeground);
    if (ZSmartPtr<ZColor> foreground = value.cast<ZColor>()) {
      setTextColor(foreground);
      drawText(run, font, x, point.y);
    }
    // Reached also for a run without a foreground colour: its text is not drawn, but it still
    // takes up its width.
    x += width;
  }
}
