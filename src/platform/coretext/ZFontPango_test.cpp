/*
 * Creates fonts through the ZFont factory functions and checks the face fontconfig chose, the
 * metrics and the refusals. The expected names and numbers are those of the Nimbus Sans and DejaVu
 * faces, so these fonts must be installed. A PostScript name is used as proof of the face, since
 * it tells bold and oblique apart where the family name doesn't.
 */
#include "platform/coretext/ZFontPango.h"

#include <gtest/gtest.h>

#include <cmath>

#include "foundation/ZString.h"

namespace {

ZSmartPtr<ZString> str(const char* text) {
  ZSmartPtr<ZString> s;
  ZString::stringWithUTF8String(s, text);
  return s;
}

TEST(ZFontPangoTest, SystemFontIsHelveticaMetricSans) {
  ZSmartPtr<ZFont> font;
  ZFont::systemFont(font, 20);
  ASSERT_TRUE(font);
  ZSmartPtr<ZString> name;
  font->name(name);
  // fonts-urw-base35 serves Helvetica as Nimbus Sans.
  EXPECT_STREQ(name->UTF8String(), "NimbusSans-Regular");
  EXPECT_EQ(font->size(), 20);
  EXPECT_EQ(font->traits(), kZFontTraitRegular);
  // Helvetica's cap height is 0.718 em and its x-height 0.523 em.
  EXPECT_NEAR(font->capHeight(), 20 * 0.718, 0.8);
  // At 20 points the expected heights are 14.36 and 10.46; the tolerance leaves room for the
  // outlines of the substitute face.
  EXPECT_NEAR(font->xHeight(), 20 * 0.523, 0.8);
  EXPECT_GT(font->descent(), 2);
  EXPECT_LT(font->descent(), 8);
  EXPECT_FALSE(font->isFixedPitch());
  // An advance of 0 marks a font without a cell grid.
  EXPECT_EQ(font->advance(), 0);
}

TEST(ZFontPangoTest, BoldSystemFontAndResizing) {
  ZSmartPtr<ZFont> bold;
  ZFont::boldSystemFont(bold, 12);
  ASSERT_TRUE(bold);
  ZSmartPtr<ZString> name;
  bold->name(name);
  EXPECT_STREQ(name->UTF8String(), "NimbusSans-Bold");
  ZSmartPtr<ZFont> bigger;
  ZFont::fontWithSize(bigger, bold, 30);
  ASSERT_TRUE(bigger);
  EXPECT_EQ(bigger->traits(), kZFontTraitBold);
  EXPECT_EQ(bigger->size(), 30);
  EXPECT_GT(bigger->capHeight(), bold->capHeight());
  EXPECT_FALSE(bold->isEqual(bigger));
  ZSmartPtr<ZFont> again;
  // Going from 12 to 30 and back must give an equal font with an equal hash, so a font's history
  // leaves no trace in it.
  ZFont::fontWithSize(again, bigger, 12);
  EXPECT_TRUE(bold->isEqual(again));
  EXPECT_EQ(bold->hash(), again->hash());
}

TEST(ZFontPangoTest, FixedPitchFontMeasuresItsCell) {
  ZSmartPtr<ZFont> mono;
  ZFont::fontWithName(mono, str("DejaVu Sans Mono"), kZFontTraitRegular, true, 10);
  ASSERT_TRUE(mono);
  // DejaVu Sans Mono advances 1233/2048 em.
  EXPECT_NEAR(mono->advance(), 10 * 1233.0 / 2048, 0.05);
  EXPECT_GT(mono->lineHeight(), 10);
  // Set-up rounds the cell height, so it must equal its own rounding.
  EXPECT_EQ(mono->lineHeight(), std::round(mono->lineHeight()));
}

TEST(ZFontPangoTest, FailedInitialisationGivesNoFont) {
  ZSmartPtr<ZFont> font;
  ZFont::fontWithName(font, nullptr, 12);
  EXPECT_FALSE(font);
  ZFont::fontWithName(font, str(""), 12);
  EXPECT_FALSE(font);
  ZFont::fontWithName(font, str("DejaVu Sans"), 0);
  EXPECT_FALSE(font);
  // NaN is neither above nor below 0, so it needs its own case beside the zero size.
  ZFont::fontWithName(font, str("DejaVu Sans"), NAN);
  EXPECT_FALSE(font);
  ZFont::fontWithSize(font, nullptr, 12);
  EXPECT_FALSE(font);
  // A string is a ZObject and gets as far as the cast to the descriptor class, which yields null.
  ZFont::fontWithDescriptor(font, str("not a descriptor"), 12);
  EXPECT_FALSE(font);
}

TEST(ZFontPangoTest, StyleCodesBeyondBoldItalicKeepTheRegularFace) {
  struct Case {
    int32_t style;
    const char* postScriptName;
  };
  // 5 and 6 hold the bold and italic bits together with a further one. They select the regular
  // face, yet traits() still returns them as given.
  const Case cases[] = {{0, "DejaVuSans"},
                        {1, "DejaVuSans-Bold"},
                        {2, "DejaVuSans-Oblique"},
                        {3, "DejaVuSans-BoldOblique"},
                        {5, "DejaVuSans"},
                        {6, "DejaVuSans"}};
  for (const Case& c : cases) {
    ZSmartPtr<ZFont> font;
    ZFont::fontWithName(font, str("DejaVu Sans"), c.style, false, 14);
    ASSERT_TRUE(font) << c.style;
    ZSmartPtr<ZString> name;
    font->name(name);
    EXPECT_STREQ(name->UTF8String(), c.postScriptName) << c.style;
    EXPECT_EQ(font->traits(), c.style);
  }
}

TEST(ZFontPangoTest, ProportionalFontHasNoCellAndKeepsItsDescriptor) {
  ZSmartPtr<ZFont> font;
  ZFont::fontWithName(font, str("DejaVu Sans"), 14);
  ASSERT_TRUE(font);
  EXPECT_EQ(font->advance(), 0);
  EXPECT_EQ(font->lineHeight(), 0);
  // Ascent and leading are read through the concrete class.
  auto* pango = zCast<ZFontPango>(font.get());
  ASSERT_NE(pango, nullptr);
  EXPECT_GT(pango->ascent(), 10);
  EXPECT_GE(pango->leading(), 0);
  ZSmartPtr<ZObject> first, second;
  font->descriptor(first);
  font->descriptor(second);
  ASSERT_TRUE(first);
  // Pointers are compared, not contents: the descriptor is made once and then handed out again.
  EXPECT_EQ(first.get(), second.get());
  // A font made from it is named by its PostScript name.
  ZSmartPtr<ZFont> again;
  // The descriptor carries no size, so the new font takes 20 and not the 14 of the font it came
  // from.
  ZFont::fontWithDescriptor(again, first, 20);
  ASSERT_TRUE(again);
  ZSmartPtr<ZString> name;
  again->name(name);
  EXPECT_STREQ(name->UTF8String(), "DejaVuSans");
}

}  // namespace

// fontconfig keeps its configuration and font cache for the life of the
// process and never frees them; that is not ours to report.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
