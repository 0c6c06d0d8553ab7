// Software drawing into one bitmap. The raster half works on the bitmap's
// rows: fills, blits of 32/24/16/8/4/1-bit pixel data converted to the
// bitmap's format, masked pixel runs, rectangle and 8x8 block copies,
// bilinear scaling and nine-patch stretching. The vector half forwards to
// the bitmap's MBitmapDrawing and does nothing on bitmaps without one.
//
// Every rectangle may come from a remote peer: each operation clips its
// destination to the bitmap (and a source bitmap to itself) in 64-bit
// arithmetic, and a canvas whose bitmap has no pixels draws nothing. Raw
// source buffers are trusted to hold width x height pixels at their pitch.
//
// Threading: none; one thread at a time (RFBFramebuffer adds a lock).
#pragma once
#include <cstdint>
#include <vector>

#include "foundation/ZGeometry.h"
#include "foundation/ZObject.h"
#include "gl/scene/imaging/MBitmapDrawing.h"

class ZAttributedString;
class ZBitmap;
class ZBitmapGeneric;
class ZColor;
class ZFont;
class ZString;

class ZBitmapCanvas : public ZObject {
  Z_DECLARE_CLASS(ZBitmapCanvas, ZObject)

 public:
  static void create(ZSmartPtr<ZBitmapCanvas>& out, ZBitmap* bitmap);
  ~ZBitmapCanvas() override;

  void setBitmap(ZBitmap* bitmap);
  ZBitmap* bitmap() const { return m_bitmap; }

  // The rectangle clipped to the bitmap; width or height 0 when nothing of
  // it lies inside.
  ZIntRect clampRect(const ZIntRect& rect) const;

  // Fills. Colours are RGBA values (R in bits 0-7) unless said otherwise.
  void fillWithColor(const ZColor* color);
  void fillRect(uint32_t rgba, const ZIntRect& rect);
  // A native 32-bit pixel stored unchanged (16-bit bitmaps: as fillRect).
  void fillRectNative(uint32_t pixel, const ZIntRect& rect);
  // R in bits 16-23, B in bits 0-7.
  void fillRectBGR(uint32_t bgr, const ZIntRect& rect);
  // BGR233: R bits 0-2, G 3-5, B 6-7.
  void fillRect8(uint8_t bgr233, const ZIntRect& rect);
  // 16-bit colours: stored unchanged on the bitmap of their own kind,
  // converted on every other format.
  void fillRect565(uint16_t pixel, const ZIntRect& rect);
  void fillRect555(uint16_t pixel, const ZIntRect& rect);

  // Blits of raw rows at (x, y); rows go bottom-up when flipped.
  void drawBitmap(const ZBitmap* source, int64_t x, int64_t y);
  void drawPixelsRGBA(const uint8_t* pixels, int64_t width, int64_t height, int64_t rowBytes,
                      bool flipped, int64_t x, int64_t y);
  void drawPixelsBGRA(const uint8_t* pixels, int64_t width, int64_t height, int64_t rowBytes,
                      bool flipped, int64_t x, int64_t y);
  void putPixels32(const uint8_t* pixels, int64_t width, int64_t height, int64_t rowBytes,
                   ZIntPoint point);
  void putPixels24(const uint8_t* pixels, int64_t width, int64_t height, int64_t rowBytes,
                   ZIntPoint point);
  void putPixels8(const uint8_t* pixels, int64_t width, int64_t height, int64_t rowBytes,
                  ZIntPoint point);
  void putGray4(const uint8_t* pixels, int64_t width, int64_t height, int64_t rowBytes,
                ZIntPoint point);
  void putMonoBitmap(const uint8_t* bits, int64_t width, int64_t height, int64_t rowBytes,
                     uint32_t foreground, ZIntPoint point, uint32_t background,
                     bool drawBackground);
  // 16-bit rows; a 5-5-5 source reaching a 5-6-5 bitmap (or the reverse) is
  // converted, never copied as is.
  void putPixelsRGB555(const uint8_t* pixels, int64_t width, int64_t height, int64_t rowBytes,
                       bool flipped, int64_t x, int64_t y);
  void putPixelsRGB565(const uint8_t* pixels, int64_t width, int64_t height, int64_t rowBytes,
                       bool flipped, int64_t x, int64_t y);

  // The routines above under the names the framebuffer's callers know them
  // by: a native pixel fill, a B,G,R,A blit, 1-bit and 4-bit grey rows.
  void fillRectClipped(uint32_t pixel, const ZIntRect& rect) { fillRectNative(pixel, rect); }
  void drawPixels32(const uint8_t* pixels, int64_t width, int64_t height, int64_t rowBytes,
                    bool flipped, int64_t x, int64_t y) {
    drawPixelsBGRA(pixels, width, height, rowBytes, flipped, x, y);
  }
  void putPixels1(const uint8_t* bits, int64_t width, int64_t height, int64_t rowBytes,
                  uint32_t foreground, ZIntPoint point, uint32_t background, bool drawBackground) {
    putMonoBitmap(bits, width, height, rowBytes, foreground, point, background, drawBackground);
  }
  void putPixels4(const uint8_t* pixels, int64_t width, int64_t height, int64_t rowBytes,
                  ZIntPoint point) {
    putGray4(pixels, width, height, rowBytes, point);
  }

  // Mask bit k = j + i * width of pixel (j, i), least significant bit first;
  // the mask start advances by maskStride bytes after each row.
  void putTwoColorMask32(const uint8_t* mask, uint32_t setPixel, uint32_t clearPixel,
                         int64_t width, int64_t height, int64_t maskStride, ZIntPoint point);
  void putTwoColorMask16(const uint8_t* mask, uint16_t setPixel, uint16_t clearPixel,
                         int64_t width, int64_t height, int64_t maskStride, ZIntPoint point);
  // The next source pixel goes to each set mask bit; *used (when given)
  // receives the number of source pixels consumed.
  void putMaskedPixels8(const uint8_t* mask, const uint8_t* pixels, int64_t width, int64_t height,
                        int64_t maskStride, ZIntPoint point, int64_t* used);
  void putMaskedPixels32(const uint8_t* mask, const uint8_t* pixels, int64_t width,
                         int64_t height, int64_t maskStride, ZIntPoint point, int64_t* used);

  // Copies within the bitmap, overlap-safe; the parts of the source outside
  // the bitmap are not read and their destination is left alone.
  void copyRect(ZIntPoint destination, const ZIntRect& source);
  void copyBlock8x8(int64_t sourceX, int64_t sourceY, int64_t x, int64_t y);

  void drawBitmapInRect(const ZBitmap* source, const ZIntRect& sourceRect,
                        const ZIntRect& destination);
  void drawNinePatch(const ZBitmap* source, double left, double top, double bandWidth,
                     double bandHeight);
  void blendBitmap(const ZBitmap* source, int64_t x, int64_t y, bool premultiplied);

  // Reads of the rect clipped to the bitmap, written to the buffer at the
  // position the pixel has within rect.
  void getPixelsRGBA(uint8_t* buffer, int64_t rowBytes, const ZIntRect& rect) const;
  void getPixelsBGRA(uint8_t* buffer, int64_t rowBytes, const ZIntRect& rect) const;
  void getPixels565(uint8_t* buffer, int64_t rowBytes, const ZIntRect& rect) const;
  void getPixels555(uint8_t* buffer, int64_t rowBytes, const ZIntRect& rect) const;
  void copySubBitmap(ZSmartPtr<ZBitmapGeneric>& out, const ZIntRect& rect) const;
  void setAlphaFromMask(const uint8_t* bits, int64_t rowBytes, int64_t width, int64_t height);

  // Forwarded to the bitmap's drawing interface; no-ops without one.
  void setFillColor(const ZColor* color);
  void setStrokeColor(const ZColor* color);
  void setTextColor(const ZColor* color);
  void setTextFlag(bool flag);
  void setCanvasFlag(bool flag) { setTextFlag(flag); }
  void setLineWidth(float width);
  void setLineDash(const float* lengths, int32_t count);
  void setTransform(const ZAffineTransform& transform);
  void fillAndStrokeCircle(double x, double y, double radius);
  void fillCircle(double x, double y, double radius);
  void strokeCircle(double x, double y, double radius);
  void drawLine(double x1, double y1, double x2, double y2);
  void strokeArc(bool clockwise, ZPoint centre, double radius, double start, double end);
  void fillAndStrokeRect(ZRect rect);
  void fillRectangle(ZRect rect);
  void strokeRectangle(ZRect rect);
  void fillRoundedRect(ZRect rect, double radius);
  void strokeRoundedRect(ZRect rect, double radius);
  virtual void pathMoveTo(double x, double y);
  virtual void pathLineTo(double x, double y);
  virtual void pathAddEllipse(ZPoint centre, double radius);
  virtual void pathAddRect(ZRect rect);
  virtual void pathAddRoundedRect(ZRect rect, double radius);
  virtual void pathAddArc(bool clockwise, ZPoint centre, double radius, double start, double end);
  virtual void pathClose();
  virtual void fillPath();
  virtual void fillPathWithGradient(ZPoint start, ZPoint end, const ZColor* const* colors,
                                    const double* locations, int32_t count);
  virtual void strokePath();
  virtual void beginPath();
  void drawTextInRect(const ZString* text, const ZFont* font, int32_t alignment,
                      int32_t lineBreakMode, ZRect rect);
  void drawText(const ZString* text, const ZFont* font, double x, double y);
  ZSize textSize(const ZString* text, const ZFont* font, int32_t options, ZSize maximum);
  ZSize textSize(const ZString* text, const ZFont* font);
  ZSize measureText(const ZString* text, const ZFont* font, int32_t options, ZSize maximum) {
    return textSize(text, font, options, maximum);
  }
  ZSize measureText(const ZString* text, const ZFont* font) { return textSize(text, font); }
  ZRect textBounds(const ZString* text, const ZFont* font);
  void glyphAdvances(const ZString* text, const ZFont* font, std::vector<double>& advances);
  virtual void characterMetrics(char16_t character, const ZFont* font, double* width,
                                double* ascent, double* descent);
  // Draws each attribute run with its "NSFont", "CTForegroundColor" and
  // "CTBackgroundColor" from (x, y), left to right.
  void drawAttributedString(const ZAttributedString* text, ZPoint point, double lineHeight);

 protected:
  ZBitmapCanvas() = default;

 private:
  struct Clip;
  bool clipBlit(int64_t width, int64_t height, int64_t x, int64_t y, Clip& clip) const;
  void fillNative32(uint32_t pixel, const ZIntRect& rect);
  void fillNative16(uint16_t pixel, const ZIntRect& rect);
  void getPixels16(uint8_t* buffer, int64_t rowBytes, const ZIntRect& rect, bool as565) const;
  template <class RowFn>
  void blitRows(const uint8_t* pixels, int64_t width, int64_t height, int64_t rowBytes,
                bool flipped, int64_t x, int64_t y, RowFn&& row);
  template <class PixelFn>
  void forEachMaskPixel(const uint8_t* mask, int64_t width, int64_t height, int64_t maskStride,
                        ZIntPoint point, PixelFn&& pixel);

  ZBitmap* m_bitmap = nullptr;
  MBitmapDrawing* m_drawing = nullptr;
};
