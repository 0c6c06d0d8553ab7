// The platform font: Pango over fontconfig, registered in the class registry
// as "ZFont". The system font is "Helvetica", which fontconfig maps to a
// metric-compatible face (Nimbus Sans from fonts-urw-base35 on Debian).
// Sizes are in points at 72 dpi, so one point is one pixel as on the Mac.
//
// Threading: set up once, then read-only; safe to share between threads
// (the descriptor is made once, on first request, under a once-flag).
#pragma once
#include <mutex>

#include "gl/scene/imaging/ZFont.h"

typedef struct _PangoFontDescription PangoFontDescription;

// The platform font descriptor: family, weight and slant of a font.
class ZFontDescriptorPango : public ZObject {
  Z_DECLARE_CLASS(ZFontDescriptorPango, ZObject)

 public:
  // Takes over the description.
  static void create(ZSmartPtr<ZFontDescriptorPango>& out, PangoFontDescription* description);
  ~ZFontDescriptorPango() override;
  const PangoFontDescription* pangoFontDescription() const { return m_description; }

 private:
  ZFontDescriptorPango() = default;
  PangoFontDescription* m_description = nullptr;
};

class ZFontPango : public ZFont {
  Z_DECLARE_CLASS(ZFontPango, ZFont)

 public:
  ZFontPango() = default;
  ~ZFontPango() override;

  // kZResultInvalidArguments for a missing name or a size that is not
  // positive and finite. Traits 1 bold, 2 italic, 3 both; any other value
  // keeps the regular face.
  ZResult initWithName(const ZString* name, int32_t traits, bool fixedPitch, float size) override;
  ZResult initWithDescriptor(ZObject* descriptor, float size) override;
  // The same descriptor object on every call.
  void descriptor(ZSmartPtr<ZObject>& out) const override;
  void systemFontName(ZSmartPtr<ZString>& out) const override;
  void boldSystemFontName(ZSmartPtr<ZString>& out) const override;
  double descent() const override { return m_descent; }
  double capHeight() const override { return m_capHeight; }
  double xHeight() const override { return m_xHeight; }
  double ascent() const { return m_ascent; }
  // Space the font asks for between lines, beyond ascent and descent.
  double leading() const { return m_leading; }

  // The description the drawing layer lays text out with (size included).
  const PangoFontDescription* pangoDescription() const { return m_description; }

 private:
  ZResult setUp(PangoFontDescription* description, int32_t traits, bool fixedPitch, float size);

  PangoFontDescription* m_description = nullptr;
  mutable std::once_flag m_descriptorOnce;
  mutable ZSmartPtr<ZObject> m_descriptor;
  double m_ascent = 0;
  double m_leading = 0;
  double m_descent = 0;
  double m_capHeight = 0;
  double m_xHeight = 0;
};

// A Pango context at 72 dpi on the calling thread's cairo font map; the
// caller unrefs it.
struct _PangoContext* zPangoContextAt72dpi();
