/*
 * Turns a family name or a descriptor into a Pango font description, measures it and hands the
 * results to the ZFont base class. Both init methods end in setUp, which owns the description from
 * then on, fills in the metrics and asks fontconfig for the name of the face really used. Drawing
 * code later lays text out with that same description, so measured and drawn text agree. After a
 * successful set-up the font is only read, apart from the descriptor, which is made on first
 * request.
 */
#include "platform/coretext/ZFontPango.h"

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>

#include "foundation/ZClassFactory.h"
#include "foundation/ZString.h"

Z_CLASS_NAME_DEF(ZFontDescriptorPango);
Z_CLASS_NAME_DEF(ZFontPango);

namespace {

// Constructed during static initialisation, so that a request for the ZFont class name produces a
// ZFontPango.
const ZClassRegistration gRegistration(ZFontPango::kClassName, ZFont::kClassName,
                                       [] { return static_cast<ZObject*>(new ZFontPango()); });

// Logical width and ink top (above the baseline) of a text, in points.
void measure(PangoContext* context, const PangoFontDescription* description, const char* text,
             double& width, double& inkTop) {
  PangoLayout* layout = pango_layout_new(context);
  pango_layout_set_font_description(layout, description);
  PangoAttrList* attributes = pango_attr_list_new();
  // Ligatures are switched off so that each letter keeps its own glyph. The list takes over the
  // attribute and the layout holds its own reference to the list.
  pango_attr_list_insert(attributes, pango_attr_font_features_new("liga 0"));
  pango_layout_set_attributes(layout, attributes);
  pango_attr_list_unref(attributes);
  pango_layout_set_text(layout, text, -1);
  PangoRectangle ink, logical;
  pango_layout_get_extents(layout, &ink, &logical);
  const int baseline = pango_layout_get_baseline(layout);
  width = static_cast<double>(logical.width) / PANGO_SCALE;
  // ink.y runs down from the layout's top, so the difference is the height above the baseline:
  // (19456 - 4096) / 1024 = 15.
  inkTop = static_cast<double>(baseline - ink.y) / PANGO_SCALE;
  g_object_unref(layout);
}

// The PostScript name fontconfig resolves the description to, or the family.
void postScriptName(ZSmartPtr<ZString>& out, const PangoFontDescription* description) {
  const char* family = pango_font_description_get_family(description);
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family ? family : ""));
  // The weight is reduced to two steps: semi-bold (600) asks for regular, heavy (900) for bold.
  FcPatternAddInteger(pattern, FC_WEIGHT,
                      pango_font_description_get_weight(description) >= PANGO_WEIGHT_BOLD
                          ? FC_WEIGHT_BOLD
                          : FC_WEIGHT_REGULAR);
  // Oblique is requested as italic too; fontconfig picks the nearest slant the family has.
  FcPatternAddInteger(pattern, FC_SLANT,
                      pango_font_description_get_style(description) == PANGO_STYLE_NORMAL
                          ? FC_SLANT_ROMAN
                          : FC_SLANT_ITALIC);
  // Both substitutions must come before FcFontMatch, which expects a pattern with the configured
  // aliases and defaults filled in.
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcChar8* name = nullptr;
  // The name belongs to the match, so it has to be used before the match is destroyed.
  if (match && FcPatternGetString(match, FC_POSTSCRIPT_NAME, 0, &name) == FcResultMatch && name)
    ZString::stringWithUTF8String(out, reinterpret_cast<const char*>(name));
  else
    ZString::stringWithUTF8String(out, family ? family : "");
  if (match) FcPatternDestroy(match);
  FcPatternDestroy(pattern);
}

}  // namespace

PangoContext* zPangoContextAt72dpi() {
  PangoContext* context = pango_font_map_create_context(pango_cairo_font_map_get_default());
  pango_cairo_context_set_resolution(context, 72);
  return context;
}

void ZFontDescriptorPango::create(ZSmartPtr<ZFontDescriptorPango>& out,
                                  PangoFontDescription* description) {
  auto* d = new ZFontDescriptorPango();
  d->m_description = description;
  out = d;
}

ZFontDescriptorPango::~ZFontDescriptorPango() {
  if (m_description) pango_font_description_free(m_description);
}

ZFontPango::~ZFontPango() {
  if (m_description) pango_font_description_free(m_description);
}

ZResult ZFontPango::initWithName(const ZString* name, int32_t traits, bool fixedPitch,
                                 float size) {
  // Refused before anything is allocated, so there is nothing to free.
  if (name == nullptr || name->length() == 0) return kZResultInvalidArguments;
  PangoFontDescription* description = pango_font_description_new();
  pango_font_description_set_family(description, name->UTF8String());
  // Traits are compared as whole values and not bit by bit: 5 contains the bold bit but keeps the
  // regular face. The value itself is still passed on unchanged.
  const bool bold = traits == kZFontTraitBold || traits == kZFontTraitBoldItalic;
  const bool italic = traits == kZFontTraitItalic || traits == kZFontTraitBoldItalic;
  pango_font_description_set_weight(description, bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_style(description, italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  return setUp(description, traits, fixedPitch, size);
}

ZResult ZFontPango::initWithDescriptor(ZObject* descriptor, float size) {
  auto* d = zCast<ZFontDescriptorPango>(descriptor);
  if (d == nullptr || d->pangoFontDescription() == nullptr) return kZResultInvalidArguments;
  // setUp takes ownership and writes a size, so it gets a copy and the descriptor can serve other
  // fonts.
  PangoFontDescription* description = pango_font_description_copy(d->pangoFontDescription());
  int32_t traits = 0;
  if (pango_font_description_get_weight(description) >= PANGO_WEIGHT_BOLD)
    traits |= kZFontTraitBold;
  if (pango_font_description_get_style(description) != PANGO_STYLE_NORMAL)
    traits |= kZFontTraitItalic;
  return setUp(description, traits, false, size);
}

// Owns the description whether it succeeds or fails, so callers never free it. The size is checked
// before any member changes, so a refused call leaves the font as it was.
ZResult ZFontPango::setUp(PangoFontDescription* description, int32_t traits, bool fixedPitch,
                          float size) {
  // Written as a negation so that NaN, which fails every comparison, is refused as well. At the
  // upper limit the size is 10240000 Pango units, which still fits an int.
  if (!(size > 0) || !std::isfinite(size) || size > 10000) {
    pango_font_description_free(description);
    return kZResultInvalidArguments;
  }
  pango_font_description_set_absolute_size(description, size * PANGO_SCALE);
  if (m_description) pango_font_description_free(m_description);
  m_description = description;

  PangoContext* context = zPangoContextAt72dpi();
  PangoFontMetrics* metrics = pango_context_get_metrics(context, description, nullptr);
  m_ascent = static_cast<double>(pango_font_metrics_get_ascent(metrics)) / PANGO_SCALE;
  m_descent = static_cast<double>(pango_font_metrics_get_descent(metrics)) / PANGO_SCALE;
  // Pango reports a height of 0 when it doesn't know it. With ascent 15 and descent 4, height 22
  // gives 3, while 0 would give -19 and is raised to 0.
  m_leading = std::max(0.0, static_cast<double>(pango_font_metrics_get_height(metrics)) / PANGO_SCALE -
                                m_ascent - m_descent);
  pango_font_metrics_unref(metrics);
  double width = 0;
  measure(context, description, "H", width, m_capHeight);
  measure(context, description, "x", width, m_xHeight);
  double advance = 0, unused = 0;
  // In a fixed-pitch font one letter's advance is the cell width; otherwise it stays 0. The cell
  // height is rounded: 9.3 + 2.4 + 1 = 12.7 gives 13.
  if (fixedPitch) measure(context, description, "w", advance, unused);
  g_object_unref(context);

  // Only fixed-pitch text lays out on a cell grid.
  setMetrics(size, traits, fixedPitch, advance,
             fixedPitch ? std::round(m_ascent + m_descent + 1) : 0);
  ZSmartPtr<ZString> name;
  postScriptName(name, description);
  setName(name);
  return kZResultOK;
}

void ZFontPango::descriptor(ZSmartPtr<ZObject>& out) const {
  // The flag is used up by the first call even when there is no description yet, so the font must
  // be set up before its descriptor is requested.
  std::call_once(m_descriptorOnce, [this] {
    if (m_description == nullptr) return;
    PangoFontDescription* copy = pango_font_description_copy(m_description);
    // Without a size the descriptor fits every size; initWithDescriptor supplies its own.
    pango_font_description_unset_fields(copy, PANGO_FONT_MASK_SIZE);
    ZSmartPtr<ZFontDescriptorPango> d;
    ZFontDescriptorPango::create(d, copy);
    m_descriptor = d.get();
  });
  out = m_descriptor;
}

void ZFontPango::systemFontName(ZSmartPtr<ZString>& out) const {
  ZString::stringWithUTF8String(out, "Helvetica");
}

// The same family as the regular font, because boldness travels in the traits and not in the name.
void ZFontPango::boldSystemFontName(ZSmartPtr<ZString>& out) const {
  ZString::stringWithUTF8String(out, "Helvetica");
}
