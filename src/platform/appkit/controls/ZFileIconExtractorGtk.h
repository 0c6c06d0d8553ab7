// The desktop's file icons: the kind of a file (GIO) looked up in the icon
// theme of the default display (or, with no display, GTK's own theme) and
// drawn as PNG at the chosen size. Registered as the registry's
// implementation of "ZFileIconExtractor".
//
// Threading: create it on the main thread (the display's theme is taken
// then); the icons may then be asked for on any thread, as the theme's
// look-ups are thread-safe.
#pragma once

#include "foundation/services/ZFileIconExtractor.h"

typedef struct _GtkIconTheme GtkIconTheme;

class ZFileIconExtractorGtk : public ZFileIconExtractor {
  Z_DECLARE_CLASS(ZFileIconExtractorGtk, ZFileIconExtractor)

 public:
  static ZObject* createInstance() { return new ZFileIconExtractorGtk; }
  ZFileIconExtractorGtk();
  ~ZFileIconExtractorGtk() override;

  void iconDataForPathWithHint(ZSmartPtr<ZData>& out, const ZString* hint,
                               const ZString* path) override;

 private:
  GtkIconTheme* m_theme = nullptr;
};
