#include "platform/coregraphics/ZBitmapCairo.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "foundation/ZClassFactory.h"
#include "foundation/ZLog.h"
#include "foundation/ZString.h"
#include "gl/scene/imaging/ZColor.h"
#include "platform/coretext/ZFontPango.h"

Z_CLASS_NAME_DEF(ZBitmapCairo);

namespace {
const ZClassRegistration gRegistration(ZBitmapCairo::kClassName, ZBitmapPlatform::kClassName,
                                       [] { return static_cast<ZObject*>(new ZBitmapCairo()); });
}  // namespace

ZBitmapCairo::~ZBitmapCairo() {
  freeSurface();
  zFree(m_pixels);
}

void ZBitmapCairo::freeSurface() {
  if (m_cairo) cairo_destroy(m_cairo);
  if (m_surface) cairo_surface_destroy(m_surface);
  m_cairo = nullptr;
  m_surface = nullptr;
}

ZResult ZBitmapCairo::setSize(int64_t width, int64_t height) {
  // Kept only when made for the current format: a format changed since
  // needs wider rows, or a surface to draw on (or none).
  if (width == m_width && height == m_height && m_pixels && m_rowBytes >= width * bytesPerPixel() &&
      (format() == kZBitmapFormatBGRA32) == (m_surface != nullptr))
    return kZResultOK;
  freeSurface();
  zFree(m_pixels);
  m_pixels = nullptr;
  m_width = m_height = m_rowBytes = 0;
  if (width < 0 || height < 0 || width > kMaxDimension || height > kMaxDimension)
    return kZResultOverflow;
  const bool drawable = format() == kZBitmapFormatBGRA32;
  const int64_t rowBytes = drawable ? cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32,
                                                                    static_cast<int>(width))
                                    : width * bytesPerPixel();
  if (rowBytes < 0 || rowBytes * height > kMaxByteSize) return kZResultOverflow;
  m_pixels = static_cast<uint8_t*>(zCalloc(static_cast<size_t>(std::max<int64_t>(rowBytes * height, 1))));
  if (m_pixels == nullptr) return kZResultFail;
  m_width = width;
  m_height = height;
  m_rowBytes = rowBytes;
  if (drawable && width > 0 && height > 0) {
    m_surface = cairo_image_surface_create_for_data(m_pixels, CAIRO_FORMAT_ARGB32,
                                                    static_cast<int>(width),
                                                    static_cast<int>(height),
                                                    static_cast<int>(rowBytes));
    m_cairo = cairo_create(m_surface);
  }
  return kZResultOK;
}

void ZBitmapCairo::lock() {
  if (m_surface) cairo_surface_flush(m_surface);
}

void ZBitmapCairo::unlock() {
  if (m_surface) cairo_surface_mark_dirty(m_surface);
}

void ZBitmapCairo::setSource(uint32_t rgba) {
  cairo_set_source_rgba(m_cairo, (rgba & 255) / 255.0, (rgba >> 8 & 255) / 255.0,
                        (rgba >> 16 & 255) / 255.0, (rgba >> 24) / 255.0);
}

void ZBitmapCairo::setFillColor(const ZColor* c) { if (c) m_fill = c->value(); }
void ZBitmapCairo::setStrokeColor(const ZColor* c) { if (c) m_stroke = c->value(); }
void ZBitmapCairo::setTextColor(const ZColor* c) { if (c) m_text = c->value(); }

void ZBitmapCairo::setLineWidth(float width) {
  if (m_cairo) cairo_set_line_width(m_cairo, width);
}

void ZBitmapCairo::setLineDash(const float* lengths, int32_t count) {
  if (!m_cairo) return;
  std::vector<double> dashes(lengths ? static_cast<size_t>(std::max(count, 0)) : 0);
  for (size_t i = 0; i < dashes.size(); ++i) dashes[i] = lengths[i];
  cairo_set_dash(m_cairo, dashes.data(), static_cast<int>(dashes.size()), 0);
}

void ZBitmapCairo::setTransform(const ZAffineTransform& t) {
  if (!m_cairo) return;
  cairo_matrix_t m;
  cairo_matrix_init(&m, t.a, t.b, t.c, t.d, t.tx, t.ty);
  cairo_set_matrix(m_cairo, &m);
}

void ZBitmapCairo::fillAndStrokeCircle(double x, double y, double r) {
  fillCircle(x, y, r);
  strokeCircle(x, y, r);
}

void ZBitmapCairo::fillCircle(double x, double y, double r) {
  if (!m_cairo) return;
  cairo_new_path(m_cairo);
  cairo_arc(m_cairo, x, y, r, 0, 2 * M_PI);
  setSource(m_fill);
  cairo_fill(m_cairo);
}

void ZBitmapCairo::strokeCircle(double x, double y, double r) {
  if (!m_cairo) return;
  cairo_new_path(m_cairo);
  cairo_arc(m_cairo, x, y, r, 0, 2 * M_PI);
  setSource(m_stroke);
  cairo_stroke(m_cairo);
}

void ZBitmapCairo::drawLine(double x1, double y1, double x2, double y2) {
  if (!m_cairo) return;
  cairo_new_path(m_cairo);
  cairo_move_to(m_cairo, x1, y1);
  cairo_line_to(m_cairo, x2, y2);
  setSource(m_stroke);
  cairo_stroke(m_cairo);
}

void ZBitmapCairo::strokeArc(bool clockwise, ZPoint c, double r, double start, double end) {
  if (!m_cairo) return;
  cairo_new_path(m_cairo);
  pathAddArc(clockwise, c, r, start, end);
  setSource(m_stroke);
  cairo_stroke(m_cairo);
}

void ZBitmapCairo::fillAndStrokeRect(ZRect rect) {
  fillRectangle(rect);
  strokeRectangle(rect);
}

void ZBitmapCairo::fillRectangle(ZRect rect) {
  if (!m_cairo) return;
  cairo_new_path(m_cairo);
  pathAddRect(rect);
  setSource(m_fill);
  cairo_fill(m_cairo);
}

void ZBitmapCairo::strokeRectangle(ZRect rect) {
  if (!m_cairo) return;
  cairo_new_path(m_cairo);
  pathAddRect(rect);
  setSource(m_stroke);
  cairo_stroke(m_cairo);
}

void ZBitmapCairo::addRoundedRect(ZRect r, double radius) {
  radius = std::max(0.0, std::min({radius, r.size.width / 2, r.size.height / 2}));
  const double x0 = r.origin.x, y0 = r.origin.y;
  const double x1 = x0 + r.size.width, y1 = y0 + r.size.height;
  cairo_new_sub_path(m_cairo);
  cairo_arc(m_cairo, x1 - radius, y0 + radius, radius, -M_PI / 2, 0);
  cairo_arc(m_cairo, x1 - radius, y1 - radius, radius, 0, M_PI / 2);
  cairo_arc(m_cairo, x0 + radius, y1 - radius, radius, M_PI / 2, M_PI);
  cairo_arc(m_cairo, x0 + radius, y0 + radius, radius, M_PI, 3 * M_PI / 2);
  cairo_close_path(m_cairo);
}

void ZBitmapCairo::fillRoundedRect(ZRect rect, double radius) {
  if (!m_cairo) return;
  cairo_new_path(m_cairo);
  addRoundedRect(rect, radius);
  setSource(m_fill);
  cairo_fill(m_cairo);
}

void ZBitmapCairo::strokeRoundedRect(ZRect rect, double radius) {
  if (!m_cairo) return;
  cairo_new_path(m_cairo);
  addRoundedRect(rect, radius);
  setSource(m_stroke);
  cairo_stroke(m_cairo);
}

void ZBitmapCairo::pathMoveTo(double x, double y) { if (m_cairo) cairo_move_to(m_cairo, x, y); }
void ZBitmapCairo::pathLineTo(double x, double y) { if (m_cairo) cairo_line_to(m_cairo, x, y); }

void ZBitmapCairo::pathAddEllipse(ZPoint c, double r) {
  if (!m_cairo) return;
  cairo_new_sub_path(m_cairo);
  cairo_arc(m_cairo, c.x, c.y, r, 0, 2 * M_PI);
}

void ZBitmapCairo::pathAddRect(ZRect r) {
  if (m_cairo) cairo_rectangle(m_cairo, r.origin.x, r.origin.y, r.size.width, r.size.height);
}

void ZBitmapCairo::pathAddRoundedRect(ZRect rect, double radius) {
  if (m_cairo) addRoundedRect(rect, radius);
}

void ZBitmapCairo::pathAddArc(bool clockwise, ZPoint c, double r, double start, double end) {
  if (!m_cairo) return;
  // Top-left coordinates: y grows downwards, so clockwise is cairo's positive direction.
  if (clockwise)
    cairo_arc(m_cairo, c.x, c.y, r, start, end);
  else
    cairo_arc_negative(m_cairo, c.x, c.y, r, start, end);
}

void ZBitmapCairo::pathClose() { if (m_cairo) cairo_close_path(m_cairo); }

void ZBitmapCairo::fillPath() {
  if (!m_cairo) return;
  setSource(m_fill);
  cairo_fill(m_cairo);
}

void ZBitmapCairo::fillPathWithGradient(ZPoint start, ZPoint end, const ZColor* const* colors,
                                        const double* locations, int32_t count) {
  if (!m_cairo || colors == nullptr || locations == nullptr) return;
  cairo_pattern_t* gradient = cairo_pattern_create_linear(start.x, start.y, end.x, end.y);
  for (int32_t i = 0; i < count; ++i) {
    if (colors[i] == nullptr) continue;
    const uint32_t c = colors[i]->value();
    cairo_pattern_add_color_stop_rgba(gradient, locations[i], (c & 255) / 255.0,
                                      (c >> 8 & 255) / 255.0, (c >> 16 & 255) / 255.0,
                                      (c >> 24) / 255.0);
  }
  cairo_set_source(m_cairo, gradient);
  cairo_fill(m_cairo);
  cairo_pattern_destroy(gradient);
}

void ZBitmapCairo::strokePath() {
  if (!m_cairo) return;
  setSource(m_stroke);
  cairo_stroke(m_cairo);
}

void ZBitmapCairo::beginPath() { if (m_cairo) cairo_new_path(m_cairo); }

PangoLayout* ZBitmapCairo::layout(const ZString* text, const ZFont* font) {
  auto* pangoFont = zCast<ZFontPango>(font);
  if (text == nullptr || pangoFont == nullptr) return nullptr;
  m_lastFont = const_cast<ZFont*>(font);
  PangoContext* context = zPangoContextAt72dpi();
  PangoLayout* l = pango_layout_new(context);
  g_object_unref(context);
  pango_layout_set_font_description(l, pangoFont->pangoDescription());
  pango_layout_set_text(l, text->UTF8String(), -1);
  return l;
}

void ZBitmapCairo::drawTextInRect(const ZString* text, const ZFont* font, int32_t alignment,
                                  int32_t lineBreakMode, ZRect rect) {
  if (!m_cairo) return;
  PangoLayout* l = layout(text, font);
  if (!l) return;
  pango_layout_set_width(l, static_cast<int>(rect.size.width * PANGO_SCALE));
  pango_layout_set_alignment(l, alignment == 1   ? PANGO_ALIGN_CENTER
                                : alignment == 2 ? PANGO_ALIGN_RIGHT
                                                 : PANGO_ALIGN_LEFT);
  if (lineBreakMode != 0) pango_layout_set_ellipsize(l, PANGO_ELLIPSIZE_END);
  cairo_save(m_cairo);
  cairo_rectangle(m_cairo, rect.origin.x, rect.origin.y, rect.size.width, rect.size.height);
  cairo_clip(m_cairo);
  cairo_move_to(m_cairo, rect.origin.x, rect.origin.y);
  setSource(m_text);
  pango_cairo_update_layout(m_cairo, l);
  pango_cairo_show_layout(m_cairo, l);
  cairo_restore(m_cairo);
  g_object_unref(l);
}

void ZBitmapCairo::drawText(const ZString* text, const ZFont* font, double x, double y) {
  if (!m_cairo) return;
  PangoLayout* l = layout(text, font);
  if (!l) return;
  cairo_move_to(m_cairo, x, y);
  setSource(m_text);
  pango_cairo_update_layout(m_cairo, l);
  pango_cairo_show_layout(m_cairo, l);
  g_object_unref(l);
}

ZSize ZBitmapCairo::textSize(const ZString* text, const ZFont* font, int32_t, ZSize maximum) {
  PangoLayout* l = layout(text, font);
  if (!l) return {};
  if (maximum.width > 0 && maximum.width < 1e6)
    pango_layout_set_width(l, static_cast<int>(maximum.width * PANGO_SCALE));
  PangoRectangle logical;
  pango_layout_get_extents(l, nullptr, &logical);
  g_object_unref(l);
  return {std::min(static_cast<double>(logical.width) / PANGO_SCALE, maximum.width),
          std::min(static_cast<double>(logical.height) / PANGO_SCALE, maximum.height)};
}

ZRect ZBitmapCairo::textBounds(const ZString* text, const ZFont* font) {
  PangoLayout* l = layout(text, font);
  if (!l) return {};
  PangoRectangle ink;
  pango_layout_get_extents(l, &ink, nullptr);
  g_object_unref(l);
  return {{static_cast<double>(ink.x) / PANGO_SCALE, static_cast<double>(ink.y) / PANGO_SCALE},
          {static_cast<double>(ink.width) / PANGO_SCALE, static_cast<double>(ink.height) / PANGO_SCALE}};
}

void ZBitmapCairo::glyphAdvances(const ZString* text, const ZFont* font, double* advances) {
  if (text == nullptr || advances == nullptr) return;
  // One advance per UTF-16 unit: the width up to the unit's end minus the
  // width up to its start, so that ligatures and pairs share their width.
  const uint64_t n = text->length();
  double previous = 0;
  for (uint64_t i = 0; i < n; ++i) {
    ZSmartPtr<ZString> prefix;
    text->substringToIndex(prefix, i + 1);
    const double width = textSize(prefix, font, 0, {1e6, 1e6}).width;
    advances[i] = width - previous;
    previous = width;
  }
}

void ZBitmapCairo::characterMetrics(char16_t character, double* width, double* ascent,
                                    double* descent) {
  auto* font = zCast<ZFontPango>(m_lastFont.get());
  const char16_t units[2] = {character, 0};
  ZSmartPtr<ZString> text;
  ZString::stringWithCharacters(text, units);
  if (width) *width = font ? textSize(text, font, 0, {1e6, 1e6}).width : 0;
  if (ascent) *ascent = font ? font->ascent() : 0;
  if (descent) *descent = font ? font->descent() : 0;
}
