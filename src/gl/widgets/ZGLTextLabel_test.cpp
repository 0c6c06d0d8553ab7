/*
 * Renders text labels through a render manager on a real OpenGL context and checks their stored
 * values, their bitmaps and the pixels that reach the render target. The fixture shares one EGL
 * context across the suite and gives each test a fresh ZGLContext and manager. Values queued by
 * the setters are applied in frame(), which commits before it renders, while the apply forms act
 * at once. One test compares a label's bitmap with the same text drawn directly by Pango and
 * cairo; another reads the target back and can save it.
 */
#include "gl/widgets/ZGLTextLabel.h"

#include <cairo.h>
#include <gtest/gtest.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "foundation/ZData.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "gl/scene/imaging/ZBitmapCanvas.h"
#include "gl/scene/imaging/ZColor.h"
#include "gl/scene/imaging/ZFont.h"
#include "gl/scene/imaging/ZImageCodec.h"
#include "gl/scene/gpu/ZGLContext.h"
#include "gl/scene/ZGLRenderManager.h"
#include "gl/scene/gpu/ZGLStateManager.h"
#include "gl/scene/objects/ZGLRenderTree.h"
#include "support/gl/EGLTestContext.h"

namespace {

// The target, the viewport and the root renderer's frame share this size, so at content scale 1 a
// point in the scene is a pixel in the read-back.
constexpr int kWidth = 240, kHeight = 80;

// Labels on the OpenGL backend over a real context (EGL surfaceless on
// llvmpipe), as a host view sets it up.
class GLLabelTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_gl = std::make_unique<wztest::EGLTestContext>(kWidth, kHeight);
  }
  static void TearDownTestSuite() { s_gl.reset(); }
  void SetUp() override {
    ASSERT_TRUE(s_gl->ok()) << s_gl->error();
    s_gl->bindTarget();
    ZGLContextParams params;
    // Backend 0: the OpenGL state manager this program links.
    ZGLContext::create(context, params);
    ZGLRenderManager::create(manager, context.get());
    ASSERT_NE(manager->stateManager(), nullptr);
    manager->stateManager()->setViewport(0, 0, kWidth, kHeight);
    manager->stateManager()->setBlendMode(2);
    manager->rootRenderer()->setFrame(ZRect{{0, 0}, {kWidth, kHeight}});
  }
  // Runs after the test body, when its local label references are gone. The manager is shut down
  // and released while the ZGLContext member is still held and the suite's EGL context still
  // exists.
  void TearDown() override {
    manager->shutdown();
    manager = nullptr;
  }
  // The commit comes first so that queued values are part of the frame; setNeedsDisplay asks for
  // that frame even when the commit changed nothing.
  void frame() {
    manager->commitPendingChanges();
    manager->setNeedsDisplay();
    manager->renderFrame();
  }
  static std::unique_ptr<wztest::EGLTestContext> s_gl;
  ZSmartPtr<ZGLContext> context;
  ZSmartPtr<ZGLRenderManager> manager;
};
std::unique_ptr<wztest::EGLTestContext> GLLabelTest::s_gl;

ZSmartPtr<ZString> str(const char* text) {
  ZSmartPtr<ZString> s;
  ZString::stringWithUTF8String(s, text);
  return s;
}

class ZGLTextLabelTest : public GLLabelTest {
 protected:
  // Returns a label that has been through one frame, so its bitmap exists and its redraw mark is
  // cleared. The parameter hides the method of the same name, hence this->frame() below.
  ZSmartPtr<ZGLTextLabel> shownLabel(const ZRect& frame) {
    ZSmartPtr<ZGLTextLabel> label;
    ZGLTextLabel::create(label, manager);
    label->setFrame(frame);
    manager->rootRenderer()->addChild(label.get());
    this->frame();
    return label;
  }
};

TEST_F(ZGLTextLabelTest, NewLabelDefaultsAndDrawsNothingWithoutText) {
  auto label = shownLabel(ZRect{{0, 0}, {30, 10}});
  ZSmartPtr<ZFont> font;
  label->font(font);
  ASSERT_TRUE(font);
  EXPECT_EQ(font->pointSize(), 16);
  ZSmartPtr<ZColor> color;
  label->textColor(color);
  ASSERT_TRUE(color);
  EXPECT_EQ(color->value(), 0xFF000000u);
  EXPECT_EQ(label->alignment(), 2);
  EXPECT_EQ(label->lineBreakMode(), 0);
  EXPECT_FALSE(label->canvasFlag());
  ZBitmap* bitmap = label->bitmapNow();
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(bitmap->size().width, 30);
  bitmap->lock();
  // ORs all 300 pixels together: a single set bit anywhere would show, so zero means the bitmap is
  // fully transparent.
  uint32_t any = 0;
  for (int64_t y = 0; y < 10; ++y)
    for (int64_t x = 0; x < 30; ++x) any |= reinterpret_cast<uint32_t*>(bitmap->rowPointer(y))[x];
  bitmap->unlock();
  EXPECT_EQ(any, 0u);
  EXPECT_EQ(label->textSize().width, 0);
}

TEST_F(ZGLTextLabelTest, EqualValuesLeaveTheLabelClean) {
  auto label = shownLabel(ZRect{{0, 0}, {30, 10}});
  label->setText(str("same"));
  label->setTextRect(ZRect{{1, 2}, {3, 4}});
  frame();
  // Precondition for the checks below: the frame has applied both queued values and cleared the
  // mark they caused.
  ASSERT_FALSE(label->needsRedraw());
  // A new string object with equal characters, so the label has to compare contents, not pointers.
  // The true result tells that the key was handled, not that something changed.
  EXPECT_TRUE(label->applyProperty(str("same"), kZGLTextLabelKeyText));
  label->applyTextRect(ZRect{{1, 2}, {3, 4}});
  label->applyAlignment(2);
  EXPECT_FALSE(label->needsRedraw());
  // The counter-check: a different text does set the mark, so the clean state above is not just a
  // flag that never moves.
  label->applyText(str("other"));
  EXPECT_TRUE(label->needsRedraw());
  // The drawing font is read only.
  ZFont* drawing = label->drawingFontNow();
  ZSmartPtr<ZFont> big;
  ZFont::systemFont(big, 40);
  label->applyProperty(big, kZGLTextLabelKeyDrawingFont);
  EXPECT_EQ(label->drawingFontNow(), drawing);
  // Neither the font nor the scales have changed, so the getter hands back the current drawing
  // font itself instead of a newly scaled one.
  ZSmartPtr<ZObject> value;
  label->propertyValue(value, kZGLTextLabelKeyDrawingFont);
  EXPECT_EQ(value.get(), drawing);
  // A value of the wrong class counts as none.
  label->applyProperty(str("not a number"), kZGLTextLabelKeyAlignment);
  // The label held 2 before, so 0 shows that the unusable value was stored as zero and not
  // ignored.
  EXPECT_EQ(label->alignment(), 0);
}

TEST_F(ZGLTextLabelTest, DrawsAtTheContentScaleWhereItsTextRectSays) {
  // At scale 2 the 120 by 40 point frame becomes a 240 by 80 pixel bitmap, and the 16 point font a
  // drawing font of 32.
  manager->setContentScale(2);
  ZSmartPtr<ZGLTextLabel> label;
  ZGLTextLabel::create(label, manager);
  ZSmartPtr<ZFont> font;
  ZFont::fontWithName(font, str("DejaVu Sans"), 16);
  label->setFont(font);
  label->setText(str("Wendrow Привет"));
  // In pixels this is x 20, y 10, 200 wide and 40 high. The expected drawing below starts one
  // pixel further right, at 21, and its clip is 40 + 32 = 72 high.
  label->setTextRect(ZRect{{10, 5}, {100, 20}});
  ZSmartPtr<ZColor> grey;
  ZColor::colorWithRGBA(grey, 200, 200, 200, 255);
  label->setBackgroundColor(grey);
  label->setFrame(ZRect{{0, 0}, {120, 40}});
  manager->rootRenderer()->addChild(label.get());
  frame();
  ASSERT_TRUE(label->drawingFontNow());
  EXPECT_EQ(label->drawingFontNow()->pointSize(), 32);
  ZSmartPtr<ZFont> drawing;
  label->drawingFont(drawing);
  EXPECT_EQ(drawing.get(), label->drawingFontNow());

  // What Pango and cairo draw themselves: the frame from (21, 10), 200
  // pixels wide, reaching 32 pixels below the 40-pixel rectangle.
  ZBitmap* bitmap = label->bitmapNow();
  ASSERT_NE(bitmap, nullptr);
  ASSERT_EQ(bitmap->size().width, 240);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 240, 80);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 200 / 255.0, 200 / 255.0, 200 / 255.0);
  cairo_paint(cr);
  PangoContext* context = pango_font_map_create_context(pango_cairo_font_map_get_default());
  pango_cairo_context_set_resolution(context, 72);
  cairo_font_options_t* options = cairo_font_options_create();
  // No differing pixel is tolerated below, so settings that alter glyph coverage or advances
  // matter: grey antialiasing, and metrics left unrounded.
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  pango_cairo_context_set_font_options(context, options);
  cairo_font_options_destroy(options);
  PangoLayout* layout = pango_layout_new(context);
  // The layout keeps its own reference to the context, so this one can go.
  g_object_unref(context);
  PangoFontDescription* description = pango_font_description_from_string("DejaVu Sans");
  pango_font_description_set_absolute_size(description, 32 * PANGO_SCALE);
  pango_layout_set_font_description(layout, description);
  pango_font_description_free(description);
  pango_layout_set_text(layout, "Wendrow Привет", -1);
  PangoRectangle logical;
  pango_layout_get_extents(layout, nullptr, &logical);
  cairo_rectangle(cr, 21, 10, 200, 72);
  cairo_clip(cr);
  // Centred by hand: clipping lines are laid out unwrapped.
  cairo_move_to(cr, 21 + (200 - logical.width / double(PANGO_SCALE)) / 2 - logical.x / double(PANGO_SCALE), 10);
  cairo_set_source_rgb(cr, 0, 0, 0);
  pango_cairo_show_layout(cr, layout);
  // Cairo may hold drawing back; the surface must be flushed before its bytes are read directly.
  cairo_surface_flush(surface);
  const uint8_t* expected = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  bitmap->lock();
  int differing = 0, dark = 0;
  for (int y = 0; y < 80; ++y)
    for (int x = 0; x < 240; ++x) {
      const uint32_t got = reinterpret_cast<const uint32_t*>(bitmap->rowPointer(y))[x];
      differing += got != reinterpret_cast<const uint32_t*>(expected + y * stride)[x];
      // The low byte is 200 on the background and 0 in the black text, so below 100 counts pixels
      // more than half covered by a glyph.
      dark += (got & 0xFF) < 100;
    }
  const uint32_t corner = reinterpret_cast<const uint32_t*>(bitmap->rowPointer(79))[239];
  bitmap->unlock();
  g_object_unref(layout);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  EXPECT_EQ(differing, 0);
  // Two blank pictures would also be equal; this makes sure that text was drawn.
  EXPECT_GT(dark, 200);
  EXPECT_EQ(corner, 0xFFC8C8C8u);

  // Sizes in points are the pixels measured in the drawing font over the
  // scale, rounded up.
  const ZSize pixels = manager->measureText(str("Wendrow Привет"), label->drawingFontNow());
  const ZSize points = label->textSize();
  EXPECT_EQ(points.width, std::ceil(pixels.width / 2));
  EXPECT_EQ(points.height, std::ceil(pixels.height / 2));
  EXPECT_EQ(label->measuredTextSize().width, points.width);
  // No frame is rendered before the check, so frame() has to report the size that sizeToFit has
  // just set.
  label->sizeToFit();
  EXPECT_EQ(label->frame().size.width, points.width);
}

// The label as the screen shows it: drawn by the OpenGL backend, read back
// and kept as a PNG (WZ_LABEL_PNG names the file) to look at.
TEST_F(ZGLTextLabelTest, ShowsOnTheOpenGLBackend) {
  ZSmartPtr<ZGLTextLabel> label;
  ZGLTextLabel::create(label, manager);
  ZSmartPtr<ZFont> font;
  ZFont::fontWithName(font, str("DejaVu Sans"), 22);
  label->setFont(font);
  // DejaVu Sans has no Chinese glyphs, so this text also exercises font fallback. The ink count
  // below does not tell scripts apart; the saved picture does.
  label->setText(str("Wendrow: Привет, 中文 😀"));
  label->setLineBreakMode(2);
  ZSmartPtr<ZColor> background, ink;
  ZColor::colorWithRGBA(background, 255, 255, 224, 255);
  ZColor::colorWithRGBA(ink, 20, 40, 160, 255);
  label->setBackgroundColor(background);
  label->setTextColor(ink);
  label->setFrame(ZRect{{10, 10}, {220, 60}});
  manager->rootRenderer()->addChild(label.get());
  frame();

  std::vector<uint8_t> rgba = s_gl->readPixels();
  ASSERT_EQ(rgba.size(), size_t{kWidth} * kHeight * 4);
  // GL rows run from the bottom: turn them over for the picture.
  std::vector<uint8_t> top(rgba.size());
  // Row 0 of the picture is GL row 79, the last one read.
  for (int y = 0; y < kHeight; ++y)
    std::copy_n(rgba.begin() + (kHeight - 1 - y) * kWidth * 4, kWidth * 4,
                top.begin() + y * kWidth * 4);
  // Inside the label: its background, and ink of the text colour.
  EXPECT_EQ(s_gl->pixel(12, kHeight - 1 - 68), 0xFFE0FFFFu);
  int inked = 0;
  for (int y = 10; y < 70; ++y)
    for (int x = 10; x < 230; ++x) {
      const uint8_t* p = &top[(y * kWidth + x) * 4];
      // Bytes are in RGBA order. The ink (20, 40, 160) passes both limits, while the background
      // (255, 255, 224) fails on red.
      inked += p[2] > 120 && p[0] < 80;
    }
  EXPECT_GT(inked, 150);
  // Outside it nothing was drawn.
  EXPECT_EQ(top[(2 * kWidth + 2) * 4 + 3], 0);

  ZSmartPtr<ZBitmapGeneric> picture;
  ZBitmapGeneric::createWithPixels(picture, kZBitmapFormatRGBA32, kWidth, kHeight, kWidth * 4, false,
                                   top.data(), true);
  ASSERT_TRUE(picture);
  ZSmartPtr<ZMutableData> png;
  ZMutableData::data(png);
  ASSERT_EQ(ZImageEncoder::encodeWithAny(picture, png, kZImageFileFormatPNG), kZResultOK);
  EXPECT_GT(png->length(), 100u);
  // Without the variable the test still encodes the picture but writes no file.
  if (const char* path = std::getenv("WZ_LABEL_PNG")) {
    FILE* file = std::fopen(path, "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(png->bytes(), 1, png->length(), file);
    std::fclose(file);
  }
}

}  // namespace

// fontconfig keeps its configuration and font cache for the life of the
// process and never frees them; that is not ours to report.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
