/*
 * Drives the platform bitmap through ZBitmapCanvas and MBitmapDrawing and checks what comes back,
 * as pixels or as measurements. Surface supplies a white canvas whose pixels can be read one at a
 * time. Where exact text output matters, Direct lays out and paints the same string with plain
 * Pango and cairo calls, and the two results must agree to the last pixel or to the exact metric.
 * Direct's font options and font size therefore have to stay in step with what the bitmap uses, or
 * the comparisons fail although the drawing is right.
 */
#include "platform/coregraphics/ZBitmapCairo.h"

#include <cairo.h>
#include <gtest/gtest.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <vector>

#include "foundation/ZString.h"
#include "gl/scene/imaging/ZBitmapCanvas.h"
#include "gl/scene/imaging/ZColor.h"
#include "gl/scene/imaging/ZFont.h"
#include "platform/coretext/ZFontPango.h"

namespace {

struct Surface {
  ZSmartPtr<ZBitmap> bitmap;
  ZSmartPtr<ZBitmapCanvas> canvas;
  explicit Surface(int64_t w, int64_t h) {
    ZBitmap::createPlatform(bitmap, kZBitmapFormatBGRA32, nullptr);
    EXPECT_EQ(bitmap->setSize(w, h), kZResultOK);
    ZBitmapCanvas::create(canvas, bitmap);
    // The white ground is what makes later checks work: an untouched pixel reads 0xFFFFFFFF and
    // dark() counts nothing but ink.
    canvas->fillRect(0xFFFFFFFF, {{0, 0}, {w, h}});
  }
  // Row 0 is the top row. The row pointer is used only between lock and unlock, and the pixel is
  // copied out before the lock is given back.
  uint32_t at(int64_t x, int64_t y) {
    bitmap->lock();
    const uint32_t p = reinterpret_cast<uint32_t*>(bitmap->rowPointer(y))[x];
    bitmap->unlock();
    return p;
  }
  // Pixels darker than mid-grey inside [x0, x1) x [y0, y1).
  int dark(int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
    // Only the low byte, blue in a BGRA word, is tested. That is enough for black or grey ink on
    // white, but pure red would count as dark and pure blue would not.
    int n = 0;
    for (int64_t y = y0; y < y1; ++y)
      for (int64_t x = x0; x < x1; ++x) n += (at(x, y) & 0xFF) < 128;
    return n;
  }
};

TEST(ZBitmapCairoTest, PlatformBitmapOffersDrawing) {
  ZSmartPtr<ZBitmap> bitmap;
  ZBitmap::createPlatform(bitmap, kZBitmapFormatBGRA32, nullptr);
  ASSERT_TRUE(bitmap);
  EXPECT_EQ(bitmap->format(), kZBitmapFormatBGRA32);
  // No rows exist until setSize has been called.
  EXPECT_EQ(bitmap->pixels(), nullptr);
  EXPECT_NE(zCast<MBitmapDrawing>(bitmap.get()), nullptr);
  // One row of 1048576 pixels is just 4 MiB, so it is the width that is refused: cairo image
  // surfaces end at 32767 pixels a side.
  EXPECT_EQ(bitmap->setSize(int64_t{1} << 20, 1), kZResultOverflow);
}

// Made at one size in a 16-bit format, then drawn on in the drawable one at
// the same size: the rows must be remade for it.
TEST(ZBitmapCairoTest, SameSizeAfterAFormatChangeRemakesTheRows) {
  ZSmartPtr<ZBitmap> bitmap;
  ZBitmap::createPlatform(bitmap, kZBitmapFormatRGB565, nullptr);
  ASSERT_EQ(bitmap->setSize(33, 5), kZResultOK);
  bitmap->setFormat(kZBitmapFormatBGRA32);
  ASSERT_EQ(bitmap->setSize(33, 5), kZResultOK);
  // In RGB565 a row of 33 pixels needs 66 bytes, in BGRA32 132. Rows kept from the first setSize
  // would be too short for the fill below.
  EXPECT_GE(bitmap->rowBytes(), 33 * 4);
  ZSmartPtr<ZBitmapCanvas> canvas;
  ZBitmapCanvas::create(canvas, bitmap);
  canvas->fillRect(0xFF0000FF, {{0, 0}, {33, 5}});
  bitmap->lock();
  // The last pixel of the last row is the one furthest out, so it shows that the fill reached the
  // end of the new rows.
  EXPECT_EQ(reinterpret_cast<uint32_t*>(bitmap->rowPointer(4))[32] >> 24, 0xFFu);
  bitmap->unlock();
}

TEST(ZBitmapCairoTest, ShapesLandWhereAsked) {
  Surface s(20, 20);
  ZSmartPtr<ZColor> black;
  ZColor::blackColor(black);
  s.canvas->setFillColor(black);
  s.canvas->fillRectangle(ZRect{{5, 5}, {10, 10}});
  // The rectangle covers columns and rows 5 to 14. One sample lies inside it and one beyond each
  // of two opposite corners.
  EXPECT_EQ(s.at(10, 10), 0xFF000000u);
  EXPECT_EQ(s.at(2, 2), 0xFFFFFFFFu);
  EXPECT_EQ(s.at(16, 16), 0xFFFFFFFFu);
}

TEST(ZBitmapCairoTest, FontIsMeasuredAndDrawn) {
  Surface s(120, 40);
  ZSmartPtr<ZFont> font;
  ZFont::systemFont(font, 24);
  ASSERT_TRUE(font);
  ZSmartPtr<ZString> text;
  ZString::stringWithUTF8String(text, "HH");
  // Two advances come to 2 * 0.722 * 24 = 34.66. The size is rounded up to whole pixels, hence the
  // wide tolerance here and when the unrounded advances are summed below.
  const ZSize size = s.canvas->textSize(text, font);
  // Helvetica's H advances 0.722 em.
  EXPECT_NEAR(size.width, 2 * 0.722 * 24, 2.0);
  EXPECT_GE(size.height, 24);
  std::vector<double> advances;
  s.canvas->glyphAdvances(text, font, advances);
  ASSERT_EQ(advances.size(), 2u);
  EXPECT_NEAR(advances[0], 0.722 * 24, 1.0);
  EXPECT_NEAR(advances[0] + advances[1], size.width, 1.0);

  ZSmartPtr<ZColor> black;
  ZColor::blackColor(black);
  s.canvas->setTextColor(black);
  // The baseline sits one ascent below the top of the line box.
  s.canvas->drawText(text, font, 10, 5 + static_cast<ZFontPango*>(font.get())->ascent());
  // The bounds belong to the text and not to the place it was drawn at. "HH" neither overshoots
  // nor descends, so its ink is as high as the font's capital height.
  const ZRect ink = s.canvas->textBounds(text, font);
  // Ink inside the measured box, nothing left of the start point.
  EXPECT_GT(s.dark(10, 5, 10 + static_cast<int64_t>(size.width), 5 + static_cast<int64_t>(size.height)), 50);
  // Columns 0 to 8 are checked; column 9 is left out because antialiasing may tint the pixel next
  // to the start point.
  EXPECT_EQ(s.dark(0, 0, 9, 40), 0);
  EXPECT_NEAR(ink.size.height, font->capHeight(), 1.5);
}

ZSmartPtr<ZString> str(const char* text) {
  ZSmartPtr<ZString> s;
  ZString::stringWithUTF8String(s, text);
  return s;
}

// Empty when the font can't be made. The family has to be the one Direct asks for, since the two
// are compared pixel by pixel.
ZSmartPtr<ZFont> dejaVu(float size) {
  ZSmartPtr<ZFont> font;
  ZFont::fontWithName(font, str("DejaVu Sans"), size);
  return font;
}

// What Pango and cairo draw and measure themselves for the same text in the
// same font, on white, with the bitmap's font options.
struct Direct {
  cairo_surface_t* surface = nullptr;
  cairo_t* cairo = nullptr;
  PangoLayout* layout = nullptr;
  // The surface must have the same width and height as the bitmap it is compared with, and the
  // size is in pixels.
  Direct(int width, int height, float size, const char* text) {
    surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo = cairo_create(surface);
    cairo_set_source_rgb(cairo, 1, 1, 1);
    cairo_paint(cairo);
    PangoContext* context = pango_font_map_create_context(pango_cairo_font_map_get_default());
    pango_cairo_context_set_resolution(context, 72);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    // With metric hinting on, advances would be rounded to whole pixels and glyphs would drift
    // away from the fractional positions expected here.
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(context, options);
    cairo_font_options_destroy(options);
    // The layout keeps its own reference to the context, so the local one can be dropped at once.
    layout = pango_layout_new(context);
    g_object_unref(context);
    PangoFontDescription* font = pango_font_description_from_string("DejaVu Sans");
    // An absolute size is in device units and doesn't depend on the resolution: 20 pixels become
    // 20 * 1024 = 20480 Pango units.
    pango_font_description_set_absolute_size(font, size * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    pango_layout_set_text(layout, text, -1);
  }
  // The handles are raw and released once, here, so a Direct is used where it was built and not
  // copied.
  ~Direct() {
    g_object_unref(layout);
    cairo_destroy(cairo);
    cairo_surface_destroy(surface);
  }
  double baseline() const { return pango_layout_get_baseline(layout) / double(PANGO_SCALE); }
  // x and y give the top left corner of the layout, not the baseline. The flush completes pending
  // drawing before differingPixels reads the surface's memory directly.
  void show(double x, double y) {
    cairo_move_to(cairo, x, y);
    cairo_set_source_rgba(cairo, 0, 0, 0, 1);
    pango_cairo_show_layout(cairo, layout);
    cairo_surface_flush(surface);
  }
  // Ink is the box around the painted pixels, in Pango units, with y running down from the
  // layout's top.
  PangoRectangle ink() const {
    PangoRectangle r;
    pango_layout_get_extents(layout, &r, nullptr);
    return r;
  }
  // The logical box is built from advances and line heights, so it also counts spaces and side
  // bearings that leave no ink.
  PangoRectangle logical() const {
    PangoRectangle r;
    pango_layout_get_extents(layout, nullptr, &r);
    return r;
  }
  // Whole words are compared, alpha included. Each side is addressed by its own row length, as
  // padding may differ, and the bitmap must be at least as large as the surface.
  int differingPixels(ZBitmap* bitmap) const {
    bitmap->lock();
    const uint8_t* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    int n = 0;
    for (int y = 0; y < cairo_image_surface_get_height(surface); ++y)
      for (int x = 0; x < cairo_image_surface_get_width(surface); ++x)
        n += reinterpret_cast<const uint32_t*>(data + y * stride)[x] !=
             reinterpret_cast<const uint32_t*>(bitmap->rowPointer(y))[x];
    bitmap->unlock();
    return n;
  }
};

TEST(ZBitmapCairoTest, DrawnTextMatchesPangoDrawingTheSameFont) {
  // One font rarely covers all these scripts, so the string also exercises Pango's fallback to
  // other fonts within a line.
  const char* text = "Wendrow Привет é 中文 😀";
  ZSmartPtr<ZFont> font = dejaVu(20);
  ASSERT_TRUE(font);
  ZSmartPtr<ZColor> black;
  ZColor::blackColor(black);

  Surface line(320, 40);
  line.canvas->setTextColor(black);
  line.canvas->drawText(str(text), font, 10, 30);
  Direct expected(320, 40, 20, text);
  // drawText is given the baseline while show() wants the layout's top, so the baseline's depth is
  // subtracted from 30.
  expected.show(10, 30 - expected.baseline());
  // Two blank images would also differ in 0 pixels; this makes sure that something was drawn.
  EXPECT_GT(line.dark(0, 0, 320, 40), 100);
  EXPECT_EQ(expected.differingPixels(line.bitmap), 0);

  // Centred and word-wrapped in a rectangle: the frame starts 1 pixel right
  // of the rectangle and reaches one font size below it.
  Surface box(200, 80);
  box.canvas->setTextColor(black);
  box.canvas->drawTextInRect(str(text), font, 2, 2, ZRect{{10, 5}, {150, 30}});
  Direct wrapped(200, 80, 20, text);
  // The width sets both where lines break and the span they are centred in. It has to be set
  // before the layout is shown.
  pango_layout_set_width(wrapped.layout, 150 * PANGO_SCALE);
  pango_layout_set_wrap(wrapped.layout, PANGO_WRAP_WORD_CHAR);
  pango_layout_set_alignment(wrapped.layout, PANGO_ALIGN_CENTER);
  // The rectangle at 10 with height 30 becomes a clip at 10 + 1 = 11 with height 30 + 20 = 50. The
  // clip must be in place before show() paints.
  cairo_rectangle(wrapped.cairo, 11, 5, 150, 50);
  cairo_clip(wrapped.cairo);
  wrapped.show(11, 5);
  EXPECT_GT(box.dark(0, 0, 200, 80), 100);
  EXPECT_EQ(wrapped.differingPixels(box.bitmap), 0);
}

TEST(ZBitmapCairoTest, MetricsOfLatinCyrillicCjkAndEmojiMatchPango) {
  struct Case {
    const char* name;
    const char* text;
    // Counts glyphs and not UTF-16 units: the two emoji take four units but give two advances.
    size_t glyphs;
    double minAdvanceEm;  // of the first glyph
  };
  const Case cases[] = {
      {"Latin", "Hello, world", 12, 0.6},
      {"Cyrillic", "Привет, мир", 11, 0.55},
      {"CJK", "中文字体", 4, 0.9},
      {"emoji", "😀👍", 2, 0.9},
  };
  ZSmartPtr<ZFont> font = dejaVu(20);
  // A single pixel is enough, because this test measures and never draws.
  ZSmartPtr<ZBitmap> bitmap;
  ZBitmap::createPlatform(bitmap, kZBitmapFormatBGRA32, nullptr);
  ASSERT_EQ(bitmap->setSize(1, 1), kZResultOK);
  auto* drawing = zCast<MBitmapDrawing>(bitmap.get());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Direct direct(1, 1, 20, c.text);
    const PangoRectangle logical = direct.logical(), ink = direct.ink();
    // Limits of a million pixels keep the text from being wrapped or cut, so the result is its
    // natural size, rounded up: a width of 83.2 would be reported as 84.
    const ZSize size = drawing->textSize(str(c.text), font, 0, {1e6, 1e6});
    EXPECT_EQ(size.width, std::ceil(logical.width / double(PANGO_SCALE)));
    EXPECT_EQ(size.height, std::ceil(logical.height / double(PANGO_SCALE)));
    // Unlike textSize, the bounds aren't rounded. With a baseline at 18 and ink from 4 to 21, the
    // origin's y is 18 - 21 = -3, a descender reaching 3 pixels below the baseline.
    const ZRect bounds = drawing->textBounds(str(c.text), font);
    EXPECT_DOUBLE_EQ(bounds.size.width, ink.width / double(PANGO_SCALE));
    // y up from the baseline: the ink's bottom edge.
    EXPECT_DOUBLE_EQ(bounds.origin.y,
                     direct.baseline() - (ink.y + ink.height) / double(PANGO_SCALE));
    std::vector<double> advances;
    drawing->glyphAdvances(str(c.text), font, advances);
    ASSERT_EQ(advances.size(), c.glyphs);
    double sum = 0;
    for (double a : advances) sum += a;
    EXPECT_NEAR(sum, logical.width / double(PANGO_SCALE), 0.01);
    // A real glyph of the script, not a missing-glyph box.
    EXPECT_GT(advances[0], c.minAdvanceEm * 20);
  }
}

// Characters from U+0080 up are one UTF-16 unit but two or three UTF-8
// bytes: each must measure as the character itself.
TEST(ZBitmapCairoTest, CharacterMetricsMeasureTheCharacterOfTheUnit) {
  struct Case {
    char16_t unit;
    const char* utf8;
  };
  const Case cases[] = {{u'H', "H"}, {u'\u00E9', "é"}, {u'\u0416', "Ж"}, {u'\u4E2D', "中"}};
  ZSmartPtr<ZFont> font = dejaVu(24);
  Surface s(4, 4);
  for (const Case& c : cases) {
    // The width starts at -1 so that an output left unwritten can't pass.
    double width = -1, ascent = 0, descent = 0;
    s.canvas->characterMetrics(c.unit, font, &width, &ascent, &descent);
    EXPECT_GT(width, 3) << c.utf8;
    // The width is that of the ink, as in textBounds, and not the advance to the next character.
    EXPECT_DOUBLE_EQ(width, s.canvas->textBounds(str(c.utf8), font).size.width) << c.utf8;
    EXPECT_GT(ascent, 0);
    EXPECT_GT(descent, 0);
  }
  double width = -1;
  // Half of a surrogate pair is no character by itself and measures 0. Ascent and descent may be
  // null when they aren't wanted.
  s.canvas->characterMetrics(u'\xD83D', font, &width, nullptr, nullptr);
  EXPECT_EQ(width, 0);
}

TEST(ZBitmapCairoTest, MeasuringLimitsAndEmptyText) {
  ZSmartPtr<ZFont> font = dejaVu(16);
  // The bitmap never gets a size: measuring needs no rows.
  ZSmartPtr<ZBitmap> bare;
  ZBitmap::createPlatform(bare, kZBitmapFormatBGRA32, nullptr);
  auto* drawing = zCast<MBitmapDrawing>(bare.get());
  // A Pango layout without text still has the height of one line, so empty text needs an answer of
  // its own.
  EXPECT_EQ(drawing->textSize(str(""), font, 0, {1e6, 1e6}).width, 0);
  EXPECT_EQ(drawing->textSize(str(""), font, 0, {1e6, 1e6}).height, 0);
  const char* longText = "a line of text far wider than fifty pixels";
  // In mode 0 the line isn't wrapped; its width is merely capped at the limit.
  EXPECT_EQ(drawing->textSize(str(longText), font, 0, {50, 1e6}).width, 50);
  // Word wrapping keeps within the width and grows downwards.
  const ZSize wrapped = drawing->textSize(str(longText), font, 2, {120, 1e6});
  EXPECT_LE(wrapped.width, 120);
  // More than 32 pixels is higher than one line of a 16 pixel font, so the text must have been
  // broken.
  EXPECT_GT(wrapped.height, 2 * 16);
  // Measuring the same text again gives the same answer; another font not.
  EXPECT_EQ(drawing->textSize(str(longText), font, 2, {120, 1e6}).height, wrapped.height);
  EXPECT_GT(drawing->textSize(str(longText), dejaVu(32), 2, {120, 1e6}).height, wrapped.height);
}

TEST(ZBitmapCairoTest, AlignmentCodesPlaceTheLine) {
  ZSmartPtr<ZFont> font = dejaVu(16);
  ZSmartPtr<ZColor> black;
  ZColor::blackColor(black);
  struct Case {
    int32_t alignment;
    int64_t inkFrom, inkTo;  // columns that must hold ink
  };
  // Code 1 is right, 2 centre; clipping mode lays the line out unwrapped.
  for (const Case& c : {Case{0, 0, 40}, Case{1, 160, 200}, Case{2, 80, 120}}) {
    Surface s(200, 30);
    s.canvas->setTextColor(black);
    // The frame starts 1 pixel right of the rectangle, so starting at -1 makes it span columns 0
    // to 199 exactly.
    s.canvas->drawTextInRect(str("ab"), font, c.alignment, 0, ZRect{{-1, 0}, {200, 20}});
    EXPECT_GT(s.dark(c.inkFrom, 0, c.inkTo, 30), 10) << c.alignment;
    // The count over the whole surface equals the count in the expected columns, so no ink lies
    // elsewhere.
    EXPECT_EQ(s.dark(0, 0, 200, 30), s.dark(c.inkFrom, 0, c.inkTo, 30)) << c.alignment;
  }
}

TEST(ZBitmapCairoTest, RoundedRectanglesSnapToPixels) {
  ZSmartPtr<ZColor> black;
  ZColor::blackColor(black);
  // Radius 0 is exactly the plain rectangle.
  Surface plain(20, 20), rounded(20, 20);
  for (Surface* s : {&plain, &rounded}) {
    s->canvas->setStrokeColor(black);
    s->canvas->setLineWidth(3);
  }
  // The fractional origin matters: both calls must also snap it to the pixel grid in the same way.
  plain.canvas->strokeRectangle(ZRect{{3.3, 4.1}, {10, 9}});
  rounded.canvas->strokeRoundedRect(ZRect{{3.3, 4.1}, {10, 9}}, 0);
  for (int64_t y = 0; y < 20; ++y)
    for (int64_t x = 0; x < 20; ++x) ASSERT_EQ(plain.at(x, y), rounded.at(x, y)) << x << "," << y;
  // An odd line width strokes pixel centres: the left edge is one solid column.
  Surface odd(20, 20);
  odd.canvas->setStrokeColor(black);
  odd.canvas->setLineWidth(1);
  odd.canvas->strokeRoundedRect(ZRect{{2.2, 2}, {15, 15}}, 4);
  // The edge at 2.2 snaps to 2 and its centre line to 2.5, filling column 2 alone. Row 10 is clear
  // of the corners, which bend within 4 pixels of either end.
  EXPECT_EQ(odd.at(2, 10), 0xFF000000u);
  EXPECT_EQ(odd.at(1, 10), 0xFFFFFFFFu);
  EXPECT_EQ(odd.at(3, 10), 0xFFFFFFFFu);
  // An even one strokes pixel edges: two solid columns.
  Surface even(20, 20);
  even.canvas->setStrokeColor(black);
  even.canvas->setLineWidth(2);
  even.canvas->strokeRoundedRect(ZRect{{2.2, 2}, {15, 15}}, 4);
  // Here the line is centred on 2.0 and covers 1.0 to 3.0, which is columns 1 and 2.
  EXPECT_EQ(even.at(1, 10), 0xFF000000u);
  EXPECT_EQ(even.at(2, 10), 0xFF000000u);
  EXPECT_EQ(even.at(3, 10), 0xFFFFFFFFu);
}

TEST(ZBitmapCairoTest, PathStaysUntilANewPathBegins) {
  Surface s(10, 10);
  ZSmartPtr<ZColor> halfBlack;
  // Half transparency makes repeated fills visible: white goes from 255 to about 127 after one
  // fill and about 63 after two.
  ZColor::colorWithRGBA(halfBlack, 0, 0, 0, 128);
  s.canvas->setFillColor(halfBlack);
  s.canvas->pathAddRect(ZRect{{0, 0}, {5, 5}});
  s.canvas->fillPath();
  const uint32_t once = s.at(2, 2);
  // A shape drawn meanwhile does not take the path away.
  s.canvas->fillRectangle(ZRect{{8, 8}, {1, 1}});
  s.canvas->fillPath();
  const uint32_t twice = s.at(2, 2);
  EXPECT_LT(twice & 0xFF, once & 0xFF);
  s.canvas->beginPath();
  s.canvas->fillPath();
  // After beginPath the path is empty, so the third fill leaves the pixel as it was.
  EXPECT_EQ(s.at(2, 2), twice);
  EXPECT_EQ(s.at(7, 7), 0xFFFFFFFFu);
}

TEST(ZBitmapCairoTest, GradientRunsInThePathsBoxFromItsBottom) {
  Surface s(20, 20);
  ZSmartPtr<ZColor> red, blue;
  ZColor::colorWithRGBA(red, 255, 0, 0, 255);
  ZColor::colorWithRGBA(blue, 0, 0, 255, 255);
  const ZColor* colors[] = {red.get(), blue.get()};
  const double locations[] = {0, 1};
  s.canvas->pathAddRect(ZRect{{5, 5}, {10, 10}});
  // The end points are fractions of the path's box with y upwards, so location 0 is at row 14 and
  // location 1 at row 5. The outer rows are sampled half a pixel in, at 5%, where the colour is
  // still about 242 of 255.
  s.canvas->fillPathWithGradient({0, 0}, {0, 1}, colors, locations, 2);
  const uint32_t bottom = s.at(10, 14), top = s.at(10, 5);
  EXPECT_GT(bottom >> 16 & 0xFF, 200u);  // red (BGRA words: R in bits 16-23)
  EXPECT_GT(top & 0xFF, 200u);           // blue
  EXPECT_EQ(s.at(10, 2), 0xFFFFFFFFu);   // the path clips
}

}  // namespace
