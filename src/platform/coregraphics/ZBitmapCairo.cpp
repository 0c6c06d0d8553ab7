/*
 * Implements a bitmap whose pixel block is shared with a cairo surface, so shapes, paths and text
 * are drawn straight into memory the bitmap owns. setSize decides whether that surface exists, and
 * the drawing methods return early without it. Colours wait in members until setSource hands one
 * to cairo just before painting. The path methods build up cairo's current path, which the
 * one-shot shape and text methods set aside and put back. Text goes through one kept Pango layout,
 * which layout() resets and configure() adjusts, for drawing and measuring alike.
 */
#include "platform/coregraphics/ZBitmapCairo.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <pthread.h>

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
// A namespace-scope object, so the registration happens during static initialization.
const ZClassRegistration gRegistration(ZBitmapCairo::kClassName, ZBitmapPlatform::kClassName,
                                       [] { return static_cast<ZObject*>(new ZBitmapCairo()); });
}  // namespace

namespace {

// Text and shapes draw past cairo's single path; the caller's path survives.
class KeepPath {
 public:
  // The copy is taken before the caller draws anything, so the object must be declared ahead of
  // cairo_new_path.
  explicit KeepPath(cairo_t* cairo) : m_cairo(cairo), m_path(cairo_copy_path(cairo)) {}
  // cairo_append_path adds to what is there, so the temporary path is cleared first. A failed copy
  // carries an error status and is not appended, but still has to be destroyed.
  ~KeepPath() {
    cairo_new_path(m_cairo);
    if (m_path->status == CAIRO_STATUS_SUCCESS) cairo_append_path(m_cairo, m_path);
    cairo_path_destroy(m_path);
  }
  KeepPath(const KeepPath&) = delete;
  KeepPath& operator=(const KeepPath&) = delete;

 private:
  cairo_t* m_cairo;
  cairo_path_t* m_path;
};

// Pango measures in 1/1024 of a unit: 1536 becomes 1.5.
double pangoUnits(int value) { return static_cast<double>(value) / PANGO_SCALE; }

}  // namespace

ZBitmapCairo::~ZBitmapCairo() {
  // The surface draws into m_pixels without owning them, so it has to go before they are freed.
  freeSurface();
  zFree(m_pixels);
  if (m_layout) g_object_unref(m_layout);
  if (m_pangoContext) g_object_unref(m_pangoContext);
  if (m_lastMeasure.font) pango_font_description_free(m_lastMeasure.font);
}

void ZBitmapCairo::freeSurface() {
  if (m_cairo) cairo_destroy(m_cairo);
  if (m_surface) cairo_surface_destroy(m_surface);
  // The drawing methods and the reuse test in setSize read these pointers as "no surface", so they
  // must not dangle.
  m_cairo = nullptr;
  m_surface = nullptr;
}

ZResult ZBitmapCairo::setSize(int64_t width, int64_t height) {
  // Kept only when made for the current format: a format changed since
  // needs wider rows, or a surface to draw on (or none).
  if (width == m_width && height == m_height && m_pixels && m_rowBytes >= width * bytesPerPixel() &&
      (format() == kZBitmapFormatBGRA32) == (m_surface != nullptr))
    return kZResultOK;
  // The old surface and pixels go before the new size is checked, so a failed call leaves an empty
  // bitmap: null pixels and zero width, height and row bytes.
  freeSurface();
  zFree(m_pixels);
  m_pixels = nullptr;
  m_width = m_height = m_rowBytes = 0;
  if (width < 0 || height < 0 || width > kMaxDimension || height > kMaxDimension)
    return kZResultOverflow;
  const bool drawable = format() == kZBitmapFormatBGRA32;
  // cairo picks the stride for a drawable bitmap and returns -1 for a width it cannot handle,
  // which the test below reports as overflow. Other formats are packed without padding.
  const int64_t rowBytes = drawable ? cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32,
                                                                    static_cast<int>(width))
                                    : width * bytesPerPixel();
  if (rowBytes < 0 || rowBytes * height > kMaxByteSize) return kZResultOverflow;
  // An empty bitmap still asks for one byte, so null pixels mean a failed allocation and
  // byteSize() gives 0 instead of -1.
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
  // Tells cairo that the pixels may have changed behind its back, so it does not rely on anything
  // it cached before lock().
  if (m_surface) cairo_surface_mark_dirty(m_surface);
}

void ZBitmapCairo::setSource(uint32_t rgba) {
  // Red is in the low byte and alpha in the high one: 0x80FF0000 is blue at 128 / 255, about half
  // opaque. cairo expects colours that are not premultiplied. m_cairo must be set; the callers
  // check it.
  cairo_set_source_rgba(m_cairo, (rgba & 255) / 255.0, (rgba >> 8 & 255) / 255.0,
                        (rgba >> 16 & 255) / 255.0, (rgba >> 24) / 255.0);
}

void ZBitmapCairo::setFillColor(const ZColor* c) { if (c) m_fill = c->value(); }
void ZBitmapCairo::setStrokeColor(const ZColor* c) { if (c) m_stroke = c->value(); }
void ZBitmapCairo::setTextColor(const ZColor* c) { if (c) m_text = c->value(); }

void ZBitmapCairo::setLineWidth(float width) {
  // Remembered apart from cairo because addRoundedRect chooses its pixel offset from it.
  m_lineWidth = width;
  if (m_cairo) cairo_set_line_width(m_cairo, width);
}

void ZBitmapCairo::setLineDash(const float* lengths, int32_t count) {
  if (!m_cairo) return;
  // Null lengths or a count of zero or less give an empty list, which switches dashing off.
  std::vector<double> dashes(lengths ? static_cast<size_t>(std::max(count, 0)) : 0);
  for (size_t i = 0; i < dashes.size(); ++i) dashes[i] = lengths[i];
  cairo_set_dash(m_cairo, dashes.data(), static_cast<int>(dashes.size()), 0);
}

void ZBitmapCairo::setTransform(const ZAffineTransform& t) {
  if (!m_cairo) return;
  cairo_matrix_t m;
  // The transform replaces the current one instead of multiplying it: x' = a * x + c * y + tx and
  // y' = b * x + d * y + ty. With a = d = 2, b = c = 0, tx = 10 and ty = 0, the point (3, 4) lands
  // on (16, 8). Path points added earlier stay where they were, as cairo stores them already
  // transformed.
  cairo_matrix_init(&m, t.a, t.b, t.c, t.d, t.tx, t.ty);
  cairo_set_matrix(m_cairo, &m);
}

void ZBitmapCairo::fillAndStrokeCircle(double x, double y, double r) {
  // The outline is centred on the edge, so it goes on last; the fill would otherwise cover its
  // inner half.
  fillCircle(x, y, r);
  strokeCircle(x, y, r);
}

void ZBitmapCairo::fillCircle(double x, double y, double r) {
  if (!m_cairo) return;
  KeepPath keep(m_cairo);
  cairo_new_path(m_cairo);
  cairo_arc(m_cairo, x, y, r, 0, 2 * M_PI);
  setSource(m_fill);
  // cairo_fill consumes the circle, and keep then restores the caller's path on return.
  cairo_fill(m_cairo);
}

void ZBitmapCairo::strokeCircle(double x, double y, double r) {
  if (!m_cairo) return;
  KeepPath keep(m_cairo);
  cairo_new_path(m_cairo);
  cairo_arc(m_cairo, x, y, r, 0, 2 * M_PI);
  setSource(m_stroke);
  cairo_stroke(m_cairo);
}

void ZBitmapCairo::drawLine(double x1, double y1, double x2, double y2) {
  if (!m_cairo) return;
  KeepPath keep(m_cairo);
  cairo_new_path(m_cairo);
  cairo_move_to(m_cairo, x1, y1);
  cairo_line_to(m_cairo, x2, y2);
  setSource(m_stroke);
  cairo_stroke(m_cairo);
}

void ZBitmapCairo::strokeArc(bool clockwise, ZPoint c, double r, double start, double end) {
  if (!m_cairo) return;
  KeepPath keep(m_cairo);
  cairo_new_path(m_cairo);
  // The path was just cleared, so there is no current point and the arc gets no line leading into
  // it.
  pathAddArc(clockwise, c, r, start, end);
  setSource(m_stroke);
  cairo_stroke(m_cairo);
}

void ZBitmapCairo::fillAndStrokeRect(ZRect rect) {
  // Filled first for the same reason as the circle: the stroke overlaps the edge.
  fillRectangle(rect);
  strokeRectangle(rect);
}

void ZBitmapCairo::fillRectangle(ZRect rect) {
  if (!m_cairo) return;
  KeepPath keep(m_cairo);
  cairo_new_path(m_cairo);
  pathAddRect(rect);
  setSource(m_fill);
  cairo_fill(m_cairo);
}

void ZBitmapCairo::strokeRectangle(ZRect rect) {
  if (!m_cairo) return;
  KeepPath keep(m_cairo);
  cairo_new_path(m_cairo);
  pathAddRect(rect);
  setSource(m_stroke);
  cairo_stroke(m_cairo);
}

// Rounded corners on whole pixels, and on pixel centres when the line width
// is odd, so that a 1-pixel outline stays sharp.
void ZBitmapCairo::addRoundedRect(ZRect rect, double r) {
  const double x = rect.origin.x, y = rect.origin.y;
  const double right = x + rect.size.width, bottom = y + rect.size.height;
  // A zero radius gives a plain rectangle at its exact coordinates, with no snapping.
  if (r == 0) {
    cairo_rectangle(m_cairo, x, y, rect.size.width, rect.size.height);
    return;
  }
  // The radius is held between 0 and half the shorter side: a 30 by 10 rectangle with r = 8 gets
  // 5, so opposite corners meet without overlapping.
  r = std::max(0.0, std::min({r, std::fabs(rect.size.width) / 2, std::fabs(rect.size.height) / 2}));
  // The width is truncated before the parity test: 1 and 1.5 give an offset of 0.5, while 0.5 and
  // 2 give none. Fills pass through here as well, so a fill and an outline of the same rectangle
  // share their edges.
  const double o = static_cast<int64_t>(m_lineWidth) % 2 != 0 ? 0.5 : 0.0;
  auto snap = [o](double v) { return std::round(v) + o; };
  const double radius = std::round(r);
  cairo_new_sub_path(m_cairo);
  cairo_move_to(m_cairo, snap(x), snap(bottom - r));
  cairo_line_to(m_cairo, snap(x), snap(y + r));
  // With y growing downwards, angles run clockwise: 0 is right, pi / 2 bottom, pi left and 3 * pi
  // / 2 top. The outline therefore goes up the left side, then round by the top, right and bottom.
  cairo_arc(m_cairo, snap(x + r), snap(y + r), radius, M_PI, 3 * M_PI / 2);
  cairo_line_to(m_cairo, snap(right - r), snap(y));
  cairo_arc(m_cairo, snap(right - r), snap(y + r), radius, -M_PI / 2, 0);
  cairo_line_to(m_cairo, snap(right), snap(bottom - r));
  cairo_arc(m_cairo, snap(right - r), snap(bottom - r), radius, 0, M_PI / 2);
  cairo_line_to(m_cairo, snap(x + r), snap(bottom));
  cairo_arc(m_cairo, snap(x + r), snap(bottom - r), radius, M_PI / 2, M_PI);
  cairo_close_path(m_cairo);
}

void ZBitmapCairo::fillRoundedRect(ZRect rect, double radius) {
  if (!m_cairo) return;
  KeepPath keep(m_cairo);
  cairo_new_path(m_cairo);
  addRoundedRect(rect, radius);
  setSource(m_fill);
  cairo_fill(m_cairo);
}

void ZBitmapCairo::strokeRoundedRect(ZRect rect, double radius) {
  if (!m_cairo) return;
  KeepPath keep(m_cairo);
  cairo_new_path(m_cairo);
  addRoundedRect(rect, radius);
  setSource(m_stroke);
  cairo_stroke(m_cairo);
}

void ZBitmapCairo::pathMoveTo(double x, double y) { if (m_cairo) cairo_move_to(m_cairo, x, y); }
void ZBitmapCairo::pathLineTo(double x, double y) { if (m_cairo) cairo_line_to(m_cairo, x, y); }

void ZBitmapCairo::pathAddEllipse(ZPoint c, double r) {
  if (!m_cairo) return;
  // Without a new sub-path cairo would draw a line from the current point to the start of the
  // circle.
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
  // No new sub-path is started, so an existing current point is joined to the start of the arc by
  // a straight line. From 0 to pi / 2, clockwise sweeps the quarter from right to bottom, while
  // the other direction takes the remaining three quarters over the top.
  if (!m_cairo) return;
  // Top-left coordinates: y grows downwards, so clockwise is cairo's positive direction.
  if (clockwise)
    cairo_arc(m_cairo, c.x, c.y, r, start, end);
  else
    cairo_arc_negative(m_cairo, c.x, c.y, r, start, end);
}

void ZBitmapCairo::pathClose() { if (m_cairo) cairo_close_path(m_cairo); }

// The current path stays for the next fill or stroke until beginPath.
void ZBitmapCairo::fillPath() {
  if (!m_cairo) return;
  setSource(m_fill);
  cairo_fill_preserve(m_cairo);
}

// start and end are fractions of the path's bounding box, y counted from
// its bottom edge upwards.
void ZBitmapCairo::fillPathWithGradient(ZPoint start, ZPoint end, const ZColor* const* colors,
                                        const double* locations, int32_t count) {
  if (!m_cairo || colors == nullptr || locations == nullptr) return;
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  cairo_path_extents(m_cairo, &x1, &y1, &x2, &y2);
  const double w = x2 - x1, h = y2 - y1;
  // For a box from (10, 20) to (110, 70), start (0, 0) becomes (10, 70) and end (0, 1) becomes
  // (10, 20), so the gradient climbs from bottom to top.
  cairo_pattern_t* gradient = cairo_pattern_create_linear(
      x1 + start.x * w, y2 - start.y * h, x1 + end.x * w, y2 - end.y * h);
  // Nothing is painted beyond the two end points; the end colours do not spread outwards.
  cairo_pattern_set_extend(gradient, CAIRO_EXTEND_NONE);
  for (int32_t i = 0; i < count; ++i) {
    // A null colour drops its stop together with its location.
    if (colors[i] == nullptr) continue;
    const uint32_t c = colors[i]->value();
    cairo_pattern_add_color_stop_rgba(gradient, locations[i], (c & 255) / 255.0,
                                      (c >> 8 & 255) / 255.0, (c >> 16 & 255) / 255.0,
                                      (c >> 24) / 255.0);
  }
  cairo_save(m_cairo);
  // The path acts as a clip and the whole clip is painted. Save and restore confine the clip and
  // the source to this call, while the path, which is not part of the saved state, survives
  // through the preserving variant.
  cairo_clip_preserve(m_cairo);
  cairo_set_source(m_cairo, gradient);
  cairo_paint(m_cairo);
  cairo_restore(m_cairo);
  // Gives up this function's own reference; cairo holds one itself for as long as the pattern is a
  // source.
  cairo_pattern_destroy(gradient);
}

void ZBitmapCairo::strokePath() {
  if (!m_cairo) return;
  setSource(m_stroke);
  cairo_stroke_preserve(m_cairo);
}

void ZBitmapCairo::beginPath() { if (m_cairo) cairo_new_path(m_cairo); }

PangoLayout* ZBitmapCairo::layout(const ZString* text, const ZFont* font) {
  auto* pangoFont = zCast<ZFontPango>(font);
  if (text == nullptr || pangoFont == nullptr) return nullptr;
  const unsigned long thread = static_cast<unsigned long>(pthread_self());
  // Layout and context belong together and are both dropped when another thread calls, because the
  // font map behind them is per thread.
  if (m_layout && thread != m_layoutThread) {
    g_object_unref(m_layout);
    g_object_unref(m_pangoContext);
    m_layout = nullptr;
    m_pangoContext = nullptr;
  }
  if (m_layout == nullptr) {
    m_pangoContext = zPangoContextAt72dpi();
    // Grey anti-aliasing and unhinted metrics: glyphs sit on fractional
    // positions, so measuring and drawing agree at every size.
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(m_pangoContext, options);
    cairo_font_options_destroy(options);
    m_layout = pango_layout_new(m_pangoContext);
    m_layoutThread = thread;
  }
  // The layout is shared by all text methods, so leftovers have to be cleared: glyphAdvances
  // leaves attributes on it, and drawTextInRect and textSize leave wrapping, ellipsis and width.
  pango_layout_set_attributes(m_layout, nullptr);
  pango_layout_set_font_description(m_layout, pangoFont->pangoDescription());
  // A length of -1 makes Pango read up to the terminating null.
  pango_layout_set_text(m_layout, text->UTF8String(), -1);
  // Starts from left-aligned, unlimited lines; callers that need a frame call configure again
  // afterwards.
  configure(m_layout, 0, 0, -1);
  return m_layout;
}

void ZBitmapCairo::configure(PangoLayout* l, int32_t alignment, int32_t lineBreakMode,
                             double width) {
  // Alignment 1 is right, 2 centred, 3 justified and the rest left. Modes 3, 5 and 4, 6 or 7 put
  // the ellipsis at the start, middle and end. Mode 1 wraps between characters, and the other
  // modes wrap at words, breaking inside a word only when it does not fit on a line.
  pango_layout_set_justify(l, alignment == 3);
  pango_layout_set_alignment(l, alignment == 1   ? PANGO_ALIGN_RIGHT
                                : alignment == 2 ? PANGO_ALIGN_CENTER
                                                 : PANGO_ALIGN_LEFT);
  pango_layout_set_ellipsize(l, lineBreakMode == 3   ? PANGO_ELLIPSIZE_START
                                : lineBreakMode == 5 ? PANGO_ELLIPSIZE_MIDDLE
                                : lineBreakMode == 4 || lineBreakMode == 6 || lineBreakMode == 7
                                    ? PANGO_ELLIPSIZE_END
                                    : PANGO_ELLIPSIZE_NONE);
  pango_layout_set_wrap(l, lineBreakMode == 1 ? PANGO_WRAP_CHAR : PANGO_WRAP_WORD_CHAR);
  // Clipping never wraps: its lines run on past the frame.
  if (lineBreakMode == 0 || !(width >= 0)) {
    // The negated comparison also sends NaN here. Without a width Pango neither wraps nor shortens
    // lines.
    pango_layout_set_width(l, -1);
  } else {
    // The cap keeps the product within int: 1e6 * 1024 is 1.024e9, below the limit of about
    // 2.147e9.
    pango_layout_set_width(l, static_cast<int>(std::min(width, 1e6) * PANGO_SCALE));
  }
}


void ZBitmapCairo::drawTextInRect(const ZString* text, const ZFont* font, int32_t alignment,
                                  int32_t lineBreakMode, ZRect rect) {
  if (!m_cairo) return;
  PangoLayout* l = layout(text, font);
  if (!l) return;
  // The frame reaches one font size below the rectangle so that descenders
  // of a rectangle measured to the text are not cut.
  const double x0 = std::floor(rect.origin.x + 1), y0 = std::floor(rect.origin.y);
  const double x1 = std::ceil(rect.origin.x + 1 + rect.size.width);
  const double y1 = std::ceil(rect.origin.y + rect.size.height + font->pointSize());
  const double width = x1 - x0;
  configure(l, alignment, lineBreakMode, width);
  double offset = 0;
  // With no width set, Pango has no frame to align the text in, so the shift is worked out here.
  // In a frame of 100, text 60 wide moves by 40 for right and 20 for centre. Text 140 wide gets
  // -20 when centred and is clipped on both sides.
  if (pango_layout_get_width(l) < 0 && (alignment == 1 || alignment == 2)) {
    PangoRectangle logical;
    pango_layout_get_extents(l, nullptr, &logical);
    offset = width - pangoUnits(logical.width);
    if (alignment == 2) offset /= 2;
    offset -= pangoUnits(logical.x);
  }
  // Declared before cairo_save, so the path comes back only after cairo_restore has lifted the
  // clip and the text colour.
  KeepPath keep(m_cairo);
  cairo_save(m_cairo);
  cairo_new_path(m_cairo);
  cairo_rectangle(m_cairo, x0, y0, width, y1 - y0);
  cairo_clip(m_cairo);
  // cairo_clip consumed the rectangle, so the position for the text is set only now.
  cairo_move_to(m_cairo, x0 + offset, y0);
  setSource(m_text);
  pango_cairo_show_layout(m_cairo, l);
  cairo_restore(m_cairo);
}

void ZBitmapCairo::drawText(const ZString* text, const ZFont* font, double x, double y) {
  if (!m_cairo) return;
  PangoLayout* l = layout(text, font);
  if (!l) return;
  KeepPath keep(m_cairo);
  cairo_new_path(m_cairo);
  // y is the baseline of the first line, but Pango draws from the top of the layout: y = 100 with
  // a baseline 12 down starts at 88.
  cairo_move_to(m_cairo, x, y - pangoUnits(pango_layout_get_baseline(l)));
  setSource(m_text);
  pango_cairo_show_layout(m_cairo, l);
}

ZSize ZBitmapCairo::textSize(const ZString* text, const ZFont* font, int32_t options,
                             ZSize maximum) {
  auto* pangoFont = zCast<ZFontPango>(font);
  if (text == nullptr || text->length() == 0 || pangoFont == nullptr) return {};
  // Labels measure the same text again and again: keep the last answer.
  const char* utf8 = text->UTF8String();
  MeasureKey& key = m_lastMeasure;
  // Every input that affects the size has to be part of this key, or a stale size would be
  // returned. Fonts are compared by description, so two font objects with equal descriptions share
  // the answer.
  if (key.font && key.lineBreakMode == options && key.maximum.width == maximum.width &&
      key.maximum.height == maximum.height && key.text == utf8 &&
      pango_font_description_equal(key.font, pangoFont->pangoDescription()))
    return m_lastMeasured;
  PangoLayout* l = layout(text, font);
  configure(l, 0, options, maximum.width);
  PangoRectangle logical;
  pango_layout_get_extents(l, nullptr, &logical);
  // Rounded up so that a frame of this size holds the text, then limited to the maximum: 40.2
  // becomes 41, or 40 when the maximum is 40.
  const ZSize size{std::min(std::ceil(pangoUnits(logical.width)), maximum.width),
                   std::min(std::ceil(pangoUnits(logical.height)), maximum.height)};
  key.text = utf8;
  if (key.font) pango_font_description_free(key.font);
  // The key keeps its own copy, as the font may be gone by the next call; the previous copy is
  // freed just before.
  key.font = pango_font_description_copy(pangoFont->pangoDescription());
  key.lineBreakMode = options;
  key.maximum = maximum;
  m_lastMeasured = size;
  return size;
}

ZRect ZBitmapCairo::textBounds(const ZString* text, const ZFont* font) {
  PangoLayout* l = layout(text, font);
  if (!l) return {};
  PangoRectangle ink;
  pango_layout_get_extents(l, &ink, nullptr);
  const int baseline = pango_layout_get_baseline(l);
  // Turns Pango's downward y into a height above the baseline. In whole units, a baseline at 12
  // with ink from 3 and 11 high gives 12 - 3 - 11 = -2: the ink reaches 2 below the baseline.
  return {{pangoUnits(ink.x), pangoUnits(baseline - ink.y - ink.height)},
          {pangoUnits(ink.width), pangoUnits(ink.height)}};
}

void ZBitmapCairo::glyphAdvances(const ZString* text, const ZFont* font,
                                 std::vector<double>& advances) {
  advances.clear();
  PangoLayout* l = layout(text, font);
  if (!l) return;
  PangoAttrList* attributes = pango_attr_list_new();
  // With ligatures off, "fi" yields two advances instead of one for a joined glyph.
  pango_attr_list_insert(attributes, pango_attr_font_features_new("liga 0, clig 0"));
  pango_layout_set_attributes(l, attributes);
  // The layout holds its own reference to the list, so the local one is released. The attributes
  // remain on the layout until layout() clears them.
  pango_attr_list_unref(attributes);
  PangoLayoutIter* it = pango_layout_get_iter(l);
  do {
    const PangoLayoutRun* run = pango_layout_iter_get_run_readonly(it);
    // A null run marks the end of a line. continue jumps to the loop condition, which still moves
    // the iterator on, so following lines are read too.
    if (run == nullptr) continue;
    for (int i = 0; i < run->glyphs->num_glyphs; ++i)
      advances.push_back(pangoUnits(run->glyphs->glyphs[i].geometry.width));
  } while (pango_layout_iter_next_run(it));
  pango_layout_iter_free(it);
}

void ZBitmapCairo::characterMetrics(char16_t character, const ZFont* font, double* width,
                                    double* ascent, double* descent) {
  auto* pangoFont = zCast<ZFontPango>(font);
  // The results are filled in before any early return, so a surrogate half or a null character
  // gets width 0 along with the font's ascent and descent.
  if (width) *width = 0;
  if (ascent) *ascent = pangoFont ? pangoFont->ascent() : 0;
  if (descent) *descent = pangoFont ? pangoFont->descent() : 0;
  // A surrogate half names no character on its own.
  if (!pangoFont || !width || character == 0 || (character >= 0xD800 && character <= 0xDFFF))
    return;
  const uint32_t c = character;
  // A single UTF-16 unit needs at most three bytes, so the fourth stays zero and ends the string.
  char utf8[4] = {};
  if (c < 0x80) {
    utf8[0] = static_cast<char>(c);
  } else if (c < 0x800) {
    utf8[0] = static_cast<char>(0xC0 | c >> 6);
    utf8[1] = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    // U+20AC splits into 2, 0x02 and 0x2C, giving the bytes E2 82 AC.
    utf8[0] = static_cast<char>(0xE0 | c >> 12);
    utf8[1] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
    utf8[2] = static_cast<char>(0x80 | (c & 0x3F));
  }
  ZSmartPtr<ZString> text;
  // The width comes from the inked bounds, not from the advance, so blank margins around the glyph
  // are not counted.
  ZString::stringWithUTF8String(text, utf8);
  *width = textBounds(text, font).size.width;
}
