// The platform bitmap: pixels cairo can draw into (format 2, cairo's
// premultiplied ARGB32 words), registered as "ZBitmapPlatform" and offering
// MBitmapDrawing for lines, shapes, paths and Pango text. Other formats get
// plain pixels and their drawing calls do nothing; measuring works on every
// bitmap. It keeps one Pango layout for the thread that last laid text out
// and the last measured size, so repeated measuring of one text is cheap.
//
// Threading: one thread at a time, like every bitmap.
#pragma once
#include <string>
#include <vector>

#include "gl/scene/imaging/MBitmapDrawing.h"
#include "gl/scene/imaging/ZBitmap.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

class ZBitmapCairo : public ZBitmapPlatform, public MBitmapDrawing {
  Z_DECLARE_CLASS_WITH_INTERFACES(ZBitmapCairo, ZBitmapPlatform, MBitmapDrawing)

 public:
  ZBitmapCairo() = default;
  ~ZBitmapCairo() override;

  void setContext(void*) override {}
  ZResult setSize(int64_t width, int64_t height) override;
  int32_t bytesPerPixel() const override { return zBitmapBytesPerPixel(format()); }
  int64_t rowBytes() const override { return m_rowBytes; }
  uint8_t* rowPointer(int64_t y) const override { return m_pixels + y * m_rowBytes; }
  uint8_t* pixels() const override { return m_pixels; }
  ZIntSize size() const override { return {m_width, m_height}; }
  int64_t byteSize() const override { return m_pixels ? m_rowBytes * m_height : -1; }
  // Flushes cairo's drawing into the pixels.
  void lock() override;
  void unlock() override;

  void setFillColor(const ZColor* color) override;
  void setStrokeColor(const ZColor* color) override;
  void setTextColor(const ZColor* color) override;
  void setTextFlag(bool) override {}
  void setLineWidth(float width) override;
  void setLineDash(const float* lengths, int32_t count) override;
  void setTransform(const ZAffineTransform& transform) override;
  void fillAndStrokeCircle(double x, double y, double radius) override;
  void fillCircle(double x, double y, double radius) override;
  void strokeCircle(double x, double y, double radius) override;
  void drawLine(double x1, double y1, double x2, double y2) override;
  void strokeArc(bool clockwise, ZPoint centre, double radius, double start, double end) override;
  void fillAndStrokeRect(ZRect rect) override;
  void fillRectangle(ZRect rect) override;
  void strokeRectangle(ZRect rect) override;
  void fillRoundedRect(ZRect rect, double radius) override;
  void strokeRoundedRect(ZRect rect, double radius) override;
  void pathMoveTo(double x, double y) override;
  void pathLineTo(double x, double y) override;
  void pathAddEllipse(ZPoint centre, double radius) override;
  void pathAddRect(ZRect rect) override;
  void pathAddRoundedRect(ZRect rect, double radius) override;
  void pathAddArc(bool clockwise, ZPoint centre, double radius, double start, double end) override;
  void pathClose() override;
  void fillPath() override;
  void fillPathWithGradient(ZPoint start, ZPoint end, const ZColor* const* colors,
                            const double* locations, int32_t count) override;
  void strokePath() override;
  void beginPath() override;
  void drawTextInRect(const ZString* text, const ZFont* font, int32_t alignment,
                      int32_t lineBreakMode, ZRect rect) override;
  void drawText(const ZString* text, const ZFont* font, double x, double y) override;
  ZSize textSize(const ZString* text, const ZFont* font, int32_t options, ZSize maximum) override;
  ZRect textBounds(const ZString* text, const ZFont* font) override;
  void glyphAdvances(const ZString* text, const ZFont* font,
                     std::vector<double>& advances) override;
  void characterMetrics(char16_t character, const ZFont* font, double* width, double* ascent,
                        double* descent) override;

 private:
  void freeSurface();
  void setSource(uint32_t rgba);
  void addRoundedRect(ZRect rect, double radius);
  // The kept layout, reset and holding the text in the font; null without
  // text or a Pango font.
  struct _PangoLayout* layout(const ZString* text, const ZFont* font);
  // Width, wrapping, ellipsis and alignment for the text codes.
  void configure(struct _PangoLayout* layout, int32_t alignment, int32_t lineBreakMode,
                 double width);

  uint8_t* m_pixels = nullptr;
  int64_t m_width = 0;
  int64_t m_height = 0;
  int64_t m_rowBytes = 0;
  cairo_surface_t* m_surface = nullptr;
  cairo_t* m_cairo = nullptr;
  uint32_t m_fill = 0xFF000000u;
  uint32_t m_stroke = 0xFF000000u;
  uint32_t m_text = 0xFF000000u;
  float m_lineWidth = 0;

  // Pango's default font map is per thread: the layout is remade when
  // another thread measures.
  struct _PangoContext* m_pangoContext = nullptr;
  struct _PangoLayout* m_layout = nullptr;
  unsigned long m_layoutThread = 0;
  struct MeasureKey {
    std::string text;
    struct _PangoFontDescription* font = nullptr;
    int32_t lineBreakMode = 0;
    ZSize maximum;
  };
  MeasureKey m_lastMeasure;
  ZSize m_lastMeasured;
};
