// The vector-drawing interface of platform bitmaps (lines, shapes, paths and
// text), reached by castTo. Coordinates are top-left based.
//
// Threading: as the bitmap that offers it.
#pragma once
#include <cstdint>
#include <vector>

#include "foundation/ZGeometry.h"
#include "foundation/ZObject.h"

class ZColor;
class ZFont;
class ZString;

struct ZAffineTransform {
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
};

class MBitmapDrawing : public MObject {
  Z_DECLARE_INTERFACE(MBitmapDrawing)

 public:
  virtual void setFillColor(const ZColor* color) = 0;
  virtual void setStrokeColor(const ZColor* color) = 0;
  virtual void setTextColor(const ZColor* color) = 0;
  virtual void setTextFlag(bool flag) = 0;
  virtual void setLineWidth(float width) = 0;
  virtual void setLineDash(const float* lengths, int32_t count) = 0;
  virtual void setTransform(const ZAffineTransform& transform) = 0;
  virtual void fillAndStrokeCircle(double x, double y, double radius) = 0;
  virtual void fillCircle(double x, double y, double radius) = 0;
  virtual void strokeCircle(double x, double y, double radius) = 0;
  virtual void drawLine(double x1, double y1, double x2, double y2) = 0;
  virtual void strokeArc(bool clockwise, ZPoint centre, double radius, double start,
                         double end) = 0;
  virtual void fillAndStrokeRect(ZRect rect) = 0;
  virtual void fillRectangle(ZRect rect) = 0;
  virtual void strokeRectangle(ZRect rect) = 0;
  virtual void fillRoundedRect(ZRect rect, double radius) = 0;
  virtual void strokeRoundedRect(ZRect rect, double radius) = 0;
  virtual void pathMoveTo(double x, double y) = 0;
  virtual void pathLineTo(double x, double y) = 0;
  virtual void pathAddEllipse(ZPoint centre, double radius) = 0;
  virtual void pathAddRect(ZRect rect) = 0;
  virtual void pathAddRoundedRect(ZRect rect, double radius) = 0;
  virtual void pathAddArc(bool clockwise, ZPoint centre, double radius, double start,
                          double end) = 0;
  virtual void pathClose() = 0;
  virtual void fillPath() = 0;
  virtual void fillPathWithGradient(ZPoint start, ZPoint end, const ZColor* const* colors,
                                    const double* locations, int32_t count) = 0;
  virtual void strokePath() = 0;
  virtual void beginPath() = 0;
  // Text codes: alignment 0 left, 1 right, 2 centre, 3 justify (others
  // left); line-break mode 0 clip, 1 char, 2 word, 3 head, 4 tail, 5 middle
  // (6 and 7 tail, above 7 word). The text is laid out in a frame from the
  // rectangle's top to one font size below its bottom, 1 pixel right of its
  // left edge.
  virtual void drawTextInRect(const ZString* text, const ZFont* font, int32_t alignment,
                              int32_t lineBreakMode, ZRect rect) = 0;
  // One line whose baseline starts at (x, y).
  virtual void drawText(const ZString* text, const ZFont* font, double x, double y) = 0;
  // The whole pixels the text needs within maximum, laid out with the
  // line-break mode in options; an empty text needs (0, 0).
  virtual ZSize textSize(const ZString* text, const ZFont* font, int32_t options,
                         ZSize maximum) = 0;
  // Ink bounds of the text as one line, relative to its baseline origin with
  // y growing upwards.
  virtual ZRect textBounds(const ZString* text, const ZFont* font) = 0;
  // Replaces advances with one advance per glyph, ligatures off.
  virtual void glyphAdvances(const ZString* text, const ZFont* font,
                             std::vector<double>& advances) = 0;
  // Ink width of one UTF-16 unit (0 for a surrogate half) and the font's
  // ascent and descent.
  virtual void characterMetrics(char16_t character, const ZFont* font, double* width,
                                double* ascent, double* descent) = 0;
};
