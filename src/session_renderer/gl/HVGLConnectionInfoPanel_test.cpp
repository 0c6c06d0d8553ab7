// The connection-information card on real GL (EGL surfaceless, llvmpipe):
// its children, its layout from texts, icon, button and background, the
// stretched background read back, the fades on a test clock, and a card
// with every part saved as a picture to look at (set WZ_INFO_PANEL_PNG to
// a path to keep it).
#include "session_renderer/gl/HVGLConnectionInfoPanel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZLockGuard.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"
#include "gl/scene/ZGLEffect.h"
#include "gl/scene/ZGLEvent.h"
#include "gl/scene/ZGLStateTransactionEntry.h"
#include "gl/scene/imaging/ZFont.h"
#include "gl/widgets/ZGLButton.h"
#include "gl/widgets/ZGLTextLabel.h"
#include "session_renderer/gl/HVGLOpenGLShaderCreator.h"
#include "support/gl/GLWidgetTest.h"

namespace {

using wztest::kGreyPixel;
using wztest::solidBitmap;

// The fixture's whole target.
constexpr ZRect kView{{0, 0}, {240, 160}};

constexpr uint32_t rgba(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  return r | g << 8 | b << 16 | static_cast<uint32_t>(a) << 24;
}

ZSmartPtr<ZString> text(const char* s) {
  ZSmartPtr<ZString> out;
  ZString::stringWithUTF8String(out, s);
  return out;
}

bool same(const ZRect& a, const ZRect& b) {
  return a.origin.x == b.origin.x && a.origin.y == b.origin.y && a.size.width == b.size.width &&
         a.size.height == b.size.height;
}

std::string show(const ZRect& r) {
  return "(" + std::to_string(r.origin.x) + ", " + std::to_string(r.origin.y) + ", " +
         std::to_string(r.size.width) + ", " + std::to_string(r.size.height) + ")";
}

#define EXPECT_RECT(actual, expected)                                                   \
  EXPECT_TRUE(same((actual), (expected))) << "is " << show(actual) << ", not " << show(expected)

class Clicks : public ZObject {
 public:
  void clicked(ZGLControl*) { ++count; }
  int count = 0;
};

class HVGLConnectionInfoPanelTest : public wztest::GLWidgetTest {
 protected:
  void SetUp() override {
    GLWidgetTest::SetUp();
    HVGLConnectionInfoPanel::create(panel, manager.get());
    tree->addChild(panel.get());
    frame();
  }
  void TearDown() override {
    panel = nullptr;
    GLWidgetTest::TearDown();
  }

  // Lays the panel out in the whole view inside a frame, as the renderer's
  // update pass does, then draws.
  void layOut() {
    frame();
    {
      ZLockGuard guard(manager->mutex());
      panel->layout(kView);
    }
    frame();
  }

  ZSize measured(ZGLTextLabel* label) { return label->measuredTextSize(); }

  // The light a white text adds to the grey background within a rectangle
  // of the scene, read back from the target.
  static int64_t inkIn(const ZRect& r) {
    const std::vector<uint8_t> rows = gl()->readPixels();
    int64_t ink = 0;
    const int x0 = static_cast<int>(r.origin.x), y0 = static_cast<int>(r.origin.y);
    for (int y = std::max(0, y0); y < std::min(kHeight, y0 + static_cast<int>(r.size.height)); ++y)
      for (int x = std::max(0, x0); x < std::min(kWidth, x0 + static_cast<int>(r.size.width)); ++x)
        ink += std::max(0, rows[static_cast<size_t>((y * kWidth + x) * 4)] - 0x60);
    return ink;
  }

  ZSmartPtr<HVGLConnectionInfoPanel> panel;
};

TEST_F(HVGLConnectionInfoPanelTest, AttachMakesFiveChildrenAndStartsHiddenAndClear) {
  ASSERT_EQ(panel->childrenNow()->count(), 5u);
  EXPECT_EQ(panel->childAt(0), panel->icon());
  EXPECT_EQ(panel->childAt(1), panel->titleLabel());
  EXPECT_EQ(panel->childAt(2), panel->subtitleLabel());
  EXPECT_EQ(panel->childAt(3), panel->detailsLabel());
  EXPECT_EQ(panel->childAt(4), panel->button());
  EXPECT_FALSE(panel->visibleNow());
  EXPECT_EQ(panel->alphaNow(), 0.0f);
  for (uint64_t i = 0; i < 5; ++i)
    EXPECT_EQ(zCast<ZGLSprite>(panel->childAt(i))->alphaNow(), 0.0f) << i;

  ASSERT_NE(panel->icon()->effect(), nullptr);
  EXPECT_EQ(panel->icon()->effect()->number(), kHVGLEffectFace);
  ASSERT_NE(panel->icon()->model(), nullptr);
  EXPECT_EQ(panel->effect()->number(), 3);

  struct Label {
    ZGLTextLabel* label;
    float size;
    uint8_t grey;
    int32_t alignment;
  };
  const Label labels[] = {{panel->titleLabel(), 12, 255, 2},
                          {panel->subtitleLabel(), 9, 255, 2},
                          {panel->detailsLabel(), 9, 127, 0}};
  for (const Label& l : labels) {
    ZSmartPtr<ZFont> font;
    l.label->font(font);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->pointSize(), l.size);
    ZSmartPtr<ZColor> color;
    l.label->textColor(color);
    ASSERT_NE(color, nullptr);
    EXPECT_EQ(color->red(), l.grey);
    EXPECT_EQ(color->blue(), l.grey);
    EXPECT_EQ(color->alpha(), 255);
    EXPECT_EQ(l.label->alignment(), l.alignment);
  }

  EXPECT_EQ(panel->marginsNow().left, 0);
  EXPECT_EQ(panel->marginsNow().right, 10);
  EXPECT_EQ(panel->marginsNow().top, 10);
  EXPECT_EQ(panel->marginsNow().bottom, 0);
  EXPECT_EQ(panel->iconSizeNow(), 28);
  EXPECT_EQ(panel->innerSpacingNow(), 10);
}

TEST_F(HVGLConnectionInfoPanelTest, MissingOrForeignPropertyValuesCountAsNone) {
  panel->setBackground(solidBitmap(8, 8, 0xFF0000FFu).get());
  panel->setMargins(ZGLMargins{1, 2, 3, 4});
  panel->setIconSize(40);
  panel->setInnerSpacing(6);
  frame();
  EXPECT_NE(panel->backgroundNow(), nullptr);
  EXPECT_EQ(panel->marginsNow().bottom, 4);
  EXPECT_EQ(panel->iconSizeNow(), 40);
  EXPECT_EQ(panel->innerSpacingNow(), 6);

  ZSmartPtr<ZString> foreign = text("12");
  for (uint32_t key : {22u, 23u, 24u, 25u}) panel->setProperty(foreign.get(), key);
  frame();
  EXPECT_EQ(panel->backgroundNow(), nullptr);
  EXPECT_EQ(panel->marginsNow().right, 0);
  EXPECT_EQ(panel->marginsNow().bottom, 0);
  EXPECT_EQ(panel->iconSizeNow(), 0);
  EXPECT_EQ(panel->innerSpacingNow(), 0);

  panel->setMargins(ZGLMargins{1, 2, 3, 4});
  panel->setIconSize(40);
  frame();
  for (uint32_t key : {23u, 24u}) panel->setProperty(nullptr, key);
  frame();
  EXPECT_EQ(panel->marginsNow().left, 0);
  EXPECT_EQ(panel->iconSizeNow(), 0);
}

// With v = 10: the card is 10 points from the view's right and bottom
// edges; the header is the icon's height, the details run along the
// bottom and the button sits at the bottom right.
TEST_F(HVGLConnectionInfoPanelTest, LaysOutTheHeaderDetailsAndButtonInTheLowerRightCorner) {
  panel->setIcon(solidBitmap(16, 16, 0xFF00FF00u).get());
  panel->setTitle(text("Studio Mac").get());
  panel->setSubtitle(text("10.0.0.7").get());
  panel->setDetails(text("Encrypted connection").get());
  panel->button()->setNormalImage(solidBitmap(14, 12, 0xFFFFFFFFu).get(), false);
  layOut();
  const ZSize t = measured(panel->titleLabel());
  const ZSize s = measured(panel->subtitleLabel());
  const ZSize d = measured(panel->detailsLabel());
  ASSERT_GT(t.width, 0);
  ASSERT_GT(d.height, 0);
  const double c = 28, v = 10;
  const double width =
      std::max(d.width + v + 14, std::max(t.width, s.width) + c + v / 2) + 2 * v;
  const double height = 2 * v + c + d.height + v;
  EXPECT_RECT(panel->frameNow(),
              (ZRect{{kView.size.width - width - 10, 10}, {width, height}}));
  const double y1 = std::trunc(v + std::trunc(d.height) + v);
  EXPECT_RECT(panel->icon()->frameNow(), (ZRect{{10, y1}, {28, 28}}));
  // The labels get two pixels beyond their measured width for the text's
  // drawing.
  EXPECT_RECT(panel->titleLabel()->frameNow(),
              (ZRect{{43, y1 + c - t.height}, {t.width + 2, t.height}}));
  EXPECT_RECT(panel->subtitleLabel()->frameNow(), (ZRect{{43, y1}, {s.width + 2, s.height}}));
  EXPECT_RECT(panel->detailsLabel()->frameNow(), (ZRect{{10, 10}, {d.width + 2, d.height}}));
  EXPECT_RECT(panel->button()->frameNow(),
              (ZRect{{std::trunc(width - 14 - v), 10}, {14, 12}}));
}

// Each label is framed at its measured text size; its text must show as
// whole as the same text in a label with room to spare.
TEST_F(HVGLConnectionInfoPanelTest, TextMeasuredToFitIsDrawnWhole) {
  panel->setTitle(text("build-server").get());
  panel->setSubtitle(text("VNC, 1920 x 1080").get());
  panel->setDetails(text("Encrypted with TLS 1.3").get());
  ZSmartPtr<ZColor> white;
  ZColor::colorWithRGBA(white, 255, 255, 255, 255);
  panel->detailsLabel()->setTextColor(white.get());
  panel->show(0);
  layOut();
  ZGLTextLabel* labels[] = {panel->titleLabel(), panel->subtitleLabel(), panel->detailsLabel()};
  double y = kView.size.height;
  for (ZGLTextLabel* label : labels) {
    ZSmartPtr<ZString> words;
    label->text(words);
    SCOPED_TRACE(words->UTF8String());
    ZSmartPtr<ZFont> font;
    label->font(font);
    ZSmartPtr<ZGLTextLabel> roomy;
    ZGLTextLabel::create(roomy, manager.get());
    roomy->setFont(font.get());
    roomy->setTextColor(white.get());
    roomy->setText(words.get());
    const ZSize size = measured(label);
    y -= size.height + 4;
    const ZRect room{{4, y}, {size.width + 20, size.height}};
    roomy->setFrame(room);
    tree->addChild(roomy.get());
    frame();
    frame();
    const ZRect card = panel->frameNow(), in = label->frameNow();
    const ZRect shown{{card.origin.x + in.origin.x - 4, card.origin.y + in.origin.y},
                      {in.size.width + 8, in.size.height}};
    const int64_t whole = inkIn(room);
    ASSERT_GT(whole, 0);
    // A frame wider by an even number of points puts the text at the same
    // fraction of a pixel, so the same text gives the same light.
    EXPECT_EQ(inkIn(shown), whole);
  }
}

TEST_F(HVGLConnectionInfoPanelTest, HeaderHeightFollowsWhatTheHeaderHolds) {
  struct Case {
    const char* name;
    bool icon;
    const char* title;
    const char* subtitle;
    float thirdScale;
    // -1: the icon size times the third scale; -2 the title's height; -3
    // the subtitle's height; else the value.
    double header;
  };
  const Case cases[] = {
      {"icon, title and subtitle", true, "Title", "Sub", 1, -1},
      {"no icon, title and subtitle", false, "Title", "Sub", 1, -1},
      {"no icon, title and subtitle, scaled", false, "Title", "Sub", 2, -1},
      {"icon alone, scaled", true, "", "", 2, -1},
      {"title alone", false, "Title", "", 1, -2},
      {"subtitle alone", false, "", "Sub", 1, -3},
      {"nothing", false, "", "", 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    panel->setIcon(c.icon ? solidBitmap(8, 8, 0xFFFFFFFFu).get() : nullptr);
    panel->setTitle(text(c.title).get());
    panel->setSubtitle(text(c.subtitle).get());
    panel->setDetails(nullptr);
    panel->setFontScaleRecursive(c.thirdScale);
    panel->setInnerSpacing(2);
    layOut();
    double header = c.header;
    if (c.header == -1) header = 28 * c.thirdScale;
    if (c.header == -2) header = measured(panel->titleLabel()).height;
    if (c.header == -3) header = measured(panel->subtitleLabel()).height;
    // Empty details: height 2v + header, and the header starts at v.
    EXPECT_EQ(panel->frameNow().size.height, 4 + header);
    EXPECT_EQ(panel->subtitleLabel()->frameNow().origin.y, 2);
    if (c.icon) EXPECT_EQ(panel->icon()->frameNow().size.width, 28 * c.thirdScale);
  }
}

TEST_F(HVGLConnectionInfoPanelTest, ABackgroundLargerThanTheContentSetsTheSize) {
  panel->setTitle(text("T").get());
  panel->setBackground(solidBitmap(180, 90, 0xFF202020u).get());
  panel->setMargins(ZGLMargins{0, 5, 7, 0});
  layOut();
  EXPECT_RECT(panel->frameNow(), (ZRect{{kView.size.width - 180 - 5, 7}, {180, 90}}));
  // At content scale 2 the bitmap's pixels are half as many points.
  panel->setContentScaleRecursive(2);
  layOut();
  EXPECT_RECT(panel->frameNow(), (ZRect{{kView.size.width - 90 - 5, 7}, {90, 45}}));
  panel->setContentScaleRecursive(1);
  // A smaller background leaves the content's size.
  panel->setBackground(solidBitmap(4, 4, 0xFF202020u).get());
  layOut();
  EXPECT_GT(panel->frameNow().size.width, 4);
  EXPECT_EQ(panel->frameNow().size.height, 2 * 10 + measured(panel->titleLabel()).height);
}

// Corners of the background keep their pixels; its middle row and column
// fill the rest. The quadrants of an 8 x 8 image are red (top left), green
// (top right), blue (bottom left) and white (bottom right).
TEST_F(HVGLConnectionInfoPanelTest, TheBackgroundIsStretchedAboutItsMiddle) {
  ZSmartPtr<ZBitmap> background = solidBitmap(8, 8, 0xFF0000FFu);
  ZSmartPtr<ZBitmapCanvas> canvas;
  ZBitmapCanvas::create(canvas, background.get());
  canvas->fillRect(0xFF00FF00u, ZIntRect{{4, 0}, {4, 4}});
  canvas->fillRect(0xFFFF0000u, ZIntRect{{0, 4}, {4, 4}});
  canvas->fillRect(0xFFFFFFFFu, ZIntRect{{4, 4}, {4, 4}});
  panel->setBackground(background.get());
  panel->setMargins(ZGLMargins{});
  panel->setInnerSpacing(0);
  panel->setIconSize(0);
  panel->setTitle(text("x").get());
  panel->setTitle(nullptr);
  layOut();
  panel->show(0);
  layOut();
  EXPECT_RECT(panel->frameNow(), (ZRect{{kView.size.width - 8, 0}, {8, 8}}));
  // A larger card: content wider and higher than the image.
  panel->setInnerSpacing(30);
  layOut();
  const ZRect f = panel->frameNow();
  ASSERT_EQ(f.size.width, 60);
  ASSERT_EQ(f.size.height, 60);
  const int x0 = static_cast<int>(f.origin.x);
  const int right = x0 + 59;
  struct Probe {
    int x, y;
    uint32_t pixel;
  };
  const Probe probes[] = {
      {x0, 59, rgba(255, 0, 0, 255)},     // top left
      {x0 + 3, 56, rgba(255, 0, 0, 255)},
      {right, 59, rgba(0, 255, 0, 255)},  // top right
      {x0, 0, rgba(0, 0, 255, 255)},      // bottom left
      {right, 0, rgba(255, 255, 255, 255)},
      {right - 3, 3, rgba(255, 255, 255, 255)},
      // The middle repeats source row 4 and column 4: white.
      {x0 + 30, 30, rgba(255, 255, 255, 255)},
      // Along the left edge, between the corners: column 0 of row 4, blue.
      {x0, 30, rgba(0, 0, 255, 255)},
      // Along the top edge: row 0 of column 4, green.
      {x0 + 30, 59, rgba(0, 255, 0, 255)},
  };
  for (const Probe& p : probes)
    EXPECT_EQ(pixelAt(p.x, p.y), p.pixel) << p.x << ", " << p.y;
  EXPECT_EQ(pixelAt(x0 - 1, 30), kGreyPixel);

  // Without a background the card draws nothing behind its children.
  panel->setBackground(nullptr);
  layOut();
  EXPECT_EQ(pixelAt(x0 + 30, 30), kGreyPixel);
  EXPECT_EQ(pixelAt(x0, 0), kGreyPixel);
}

TEST_F(HVGLConnectionInfoPanelTest, ShowAndHideResumeFromTheShownAlpha) {
  panel->setTitle(text("Title").get());
  layOut();
  panel->show(1.0f);
  frame();
  EXPECT_TRUE(panel->visibleNow());
  frameAfter(0.5);
  EXPECT_NEAR(panel->alphaNow(), 0.5f, 0.01f);
  EXPECT_EQ(panel->titleLabel()->alphaNow(), panel->alphaNow());
  EXPECT_EQ(panel->button()->alphaNow(), panel->alphaNow());
  // Hidden from half-way: half the time to reach 0.
  panel->hide(1.0f);
  frame();
  frameAfter(0.25);
  EXPECT_NEAR(panel->alphaNow(), 0.25f, 0.01f);
  EXPECT_TRUE(panel->visibleNow());
  frameAfter(0.25);
  EXPECT_EQ(panel->alphaNow(), 0.0f);
  EXPECT_FALSE(panel->visibleNow());
  EXPECT_EQ(panel->icon()->alphaNow(), 0.0f);

  panel->show(1.0f);
  frame();
  frameAfter(1.0);
  EXPECT_EQ(panel->alphaNow(), 1.0f);
  frameAfter(1.0);
  EXPECT_TRUE(panel->visibleNow());
}

TEST_F(HVGLConnectionInfoPanelTest, FlashRisesHoldsAndFallsThenHides) {
  panel->flash(0.25f, 1.0f, 0.25f);
  frame();
  ZGLStateTransactionEntry* entry = panel->transactionForKey(17);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->curve().kind, static_cast<uint32_t>(ZGLAnimationCurve::kPulse));
  EXPECT_EQ(entry->curve().firstThreshold(), 10922);
  EXPECT_EQ(entry->curve().secondThreshold(), 54612);
  EXPECT_TRUE(panel->visibleNow());
  frameAfter(0.125);
  EXPECT_NEAR(panel->alphaNow(), 0.5f, 0.01f);
  frameAfter(0.5);
  EXPECT_EQ(panel->alphaNow(), 1.0f);
  frameAfter(0.75);
  EXPECT_NEAR(panel->alphaNow(), 0.5f, 0.01f);
  EXPECT_TRUE(panel->visibleNow());
  frameAfter(0.125);
  EXPECT_EQ(panel->alphaNow(), 0.0f);
  EXPECT_FALSE(panel->visibleNow());
}

TEST_F(HVGLConnectionInfoPanelTest, AFadedOutPanelTakesNoClicks) {
  ZSmartPtr<Clicks> clicks(new Clicks());
  panel->button()->m_actionEvents.add(newSelector(clicks.get(), &Clicks::clicked));
  panel->button()->setNormalImage(solidBitmap(20, 20, 0xFFFFFFFFu).get(), false);
  panel->setTitle(text("Title").get());
  layOut();
  panel->show(0.25f);
  frame();
  frameAfter(0.25);
  frame();
  const ZRect f = panel->frameNow();
  const ZRect b = panel->button()->frameNow();
  const ZPoint at{f.origin.x + b.origin.x + 10, f.origin.y + b.origin.y + 10};
  auto click = [&] {
    for (bool pressed : {true, false}) {
      ZSmartPtr<ZGLMouseEvent> event;
      ZGLMouseEvent::createButton(event, ZGLMouseEvent::kLeft, pressed, at.x, at.y);
      manager->dispatchEvent(event.get());
      frame();
    }
  };
  click();
  EXPECT_EQ(clicks->count, 1);
  panel->hide(0.25f);
  frame();
  frameAfter(0.25);
  frame();
  ASSERT_FALSE(panel->visibleNow());
  click();
  EXPECT_EQ(clicks->count, 1);
}

// A person's look at the card: a dark rounded background, a round icon, a
// white title and subtitle, grey details and a copy button.
TEST_F(HVGLConnectionInfoPanelTest, DrawsACardToLookAt) {
  ZSmartPtr<ZColor> dark;
  ZColor::colorWithRGBA(dark, 30, 30, 34, 235);
  // Drawn through the platform bitmap's drawing interface, as the
  // application's images are.
  ZSmartPtr<ZBitmap> background;
  ZBitmap::createPlatform(background, kZBitmapFormatBGRA32, nullptr);
  ASSERT_NE(background, nullptr);
  ASSERT_EQ(background->setSize(24, 24), kZResultOK);
  {
    ZSmartPtr<ZBitmapCanvas> canvas;
    ZBitmapCanvas::create(canvas, background.get());
    canvas->setFillColor(dark.get());
    canvas->fillRoundedRect(ZRect{{0, 0}, {24, 24}}, 8);
  }
  // An icon: a blue disc on a lighter square (the face effect cuts it round).
  ZSmartPtr<ZBitmap> icon = solidBitmap(32, 32, 0xFFE0A040u);
  // The copy button: two overlapping pages.
  ZSmartPtr<ZBitmap> copy = solidBitmap(14, 14, 0x00000000u);
  {
    ZSmartPtr<ZBitmapCanvas> canvas;
    ZBitmapCanvas::create(canvas, copy.get());
    canvas->fillRect(0xFFB0B0B0u, ZIntRect{{0, 4}, {10, 10}});
    canvas->fillRect(0xFF303030u, ZIntRect{{1, 5}, {8, 8}});
    canvas->fillRect(0xFFE0E0E0u, ZIntRect{{4, 0}, {10, 10}});
  }
  panel->setBackground(background.get());
  panel->setIcon(icon.get());
  panel->setTitle(text("Studio Mac").get());
  panel->setSubtitle(text("studio.example.net").get());
  panel->setDetails(text("Screen sharing, encrypted\nInput mode: Standard").get());
  panel->button()->setNormalImage(copy.get(), false);
  panel->show(0);
  layOut();
  frame();
  const ZRect f = panel->frameNow();
  EXPECT_EQ(f.origin.x + f.size.width, kView.size.width - 10);
  EXPECT_EQ(f.origin.y, 10);
  // The background fills the card; the view shows around it.
  EXPECT_NE(pixelAt(static_cast<int>(f.origin.x) + 2, static_cast<int>(f.origin.y) + 30),
            kGreyPixel);
  EXPECT_EQ(pixelAt(static_cast<int>(f.origin.x) - 2, 30), kGreyPixel);
  const char* path = std::getenv("WZ_INFO_PANEL_PNG");
  EXPECT_TRUE(savePicture(path));
}

}  // namespace

// fontconfig keeps its configuration and font cache for the life of the
// process and never frees them; that is not ours to report.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
