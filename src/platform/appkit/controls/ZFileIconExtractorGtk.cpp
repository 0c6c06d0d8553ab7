/*
 * Turns a file's path into PNG bytes of its icon: the inherited helpers give candidate icon names
 * and a target size, the theme finds a picture file, and gdk-pixbuf scales and re-encodes it. Each
 * step runs only when the one before gave a result, so a failure falls through to a single log
 * line and a shared clean-up, with out left null.
 */
#include "platform/appkit/controls/ZFileIconExtractorGtk.h"

#include <gtk/gtk.h>

#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZClassFactory.h"
#include "foundation/ZData.h"
#include "foundation/ZLogger.h"
#include "foundation/ZString.h"

Z_CLASS_NAME_DEF(ZFileIconExtractorGtk);

namespace {

const char kTag[] = "FileIcons";

const ZClassRegistration gRegistration(ZFileIconExtractorGtk::kClassName,
                                       ZFileIconExtractor::kClassName,
                                       &ZFileIconExtractorGtk::createInstance, 1);

}  // namespace

ZFileIconExtractorGtk::ZFileIconExtractorGtk() {
  GdkDisplay* display = gdk_display_get_default();
  // The display's theme is borrowed, so it takes a reference here; gtk_icon_theme_new already
  // returns an owned one. Either way the destructor has exactly one reference to drop.
  m_theme = display ? GTK_ICON_THEME(g_object_ref(gtk_icon_theme_get_for_display(display)))
                    : gtk_icon_theme_new();
}

ZFileIconExtractorGtk::~ZFileIconExtractorGtk() { g_object_unref(m_theme); }

void ZFileIconExtractorGtk::iconDataForPathWithHint(ZSmartPtr<ZData>& out, const ZString* hint,
                                                    const ZString* path) {
  out = nullptr;
  ZSmartPtr<ZArray> names;
  iconNamesForPath(names, path, hint);
  std::vector<const char*> list;
  // The list holds bare pointers into the strings, so names has to stay alive until the look-up is
  // done. A null names just leaves the generic fallback.
  for (uint64_t i = 0; names && i < names->count(); ++i)
    list.push_back(zCast<ZString>(names->objectAtIndexUnretained(i))->UTF8String());
  list.push_back("text-x-generic");  // the theme's fallback for any file
  list.push_back(nullptr);
  int width = 0, height = 0;
  iconSize(width, height);

  // The theme's picture nearest the size, then scaled to it exactly.
  GtkIconPaintable* icon = gtk_icon_theme_lookup_icon(
      m_theme, list[0], list.data() + 1, width > height ? width : height, 1,
      GTK_TEXT_DIR_NONE, static_cast<GtkIconLookupFlags>(0));
  GFile* file = icon ? gtk_icon_paintable_get_file(icon) : nullptr;
  GInputStream* stream = file ? G_INPUT_STREAM(g_file_read(file, nullptr, nullptr)) : nullptr;
  GError* error = nullptr;
  GdkPixbuf* picture =
      stream ? gdk_pixbuf_new_from_stream_at_scale(stream, width, height, FALSE, nullptr, &error)
             : nullptr;
  gchar* png = nullptr;
  gsize length = 0;
  // The save is skipped when loading failed, so error is never set twice.
  if (picture && gdk_pixbuf_save_to_buffer(picture, &png, &length, "png", &error, nullptr))
    ZData::dataWithBytes(out, png, length);
  if (!out)
    logMessage(kTag, this, 2, "no icon for %N: %s.", path, error ? error->message : "no picture");
  // g_clear_error and g_free accept null, g_object_unref does not, hence the tests below.
  g_clear_error(&error);
  g_free(png);
  if (picture) g_object_unref(picture);
  if (stream) g_object_unref(stream);
  if (file) g_object_unref(file);
  if (icon) g_object_unref(icon);
}
