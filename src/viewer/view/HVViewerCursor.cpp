/*
 * Chooses which mouse pointer a widget shows and keeps the cursor objects needed for it. The
 * setters record state and report whether it changed, but they leave the widget alone; update()
 * turns that state and the pointer's into a kind, and apply() puts the matching cursor on the
 * widget. The kind is remembered, so reapply() can set it again without choosing anew.
 */
#include "viewer/view/HVViewerCursor.h"
#include "foundation/ZThread.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cstring>

#include "foundation/ZLog.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "viewer/view/HVGdkTexture.h"

namespace {
constexpr char kTag[] = "ViewerOpenGLView";
}  // namespace

HVViewerCursor::~HVViewerCursor() {
  if (m_remote) g_object_unref(m_remote);
  if (m_blank) g_object_unref(m_blank);
}

void HVViewerCursor::makeBlank(ZBitmap* picture) {
  ZAssertMainThread();
  if (m_blank) return;
  if (GdkTexture* texture = hvGdkTextureOfBitmap(picture)) {
    m_blank = gdk_cursor_new_from_texture(texture, 0, 0, nullptr);
    g_object_unref(texture);
  }
  if (!m_blank) m_blank = gdk_cursor_new_from_name("none", nullptr);
}

void HVViewerCursor::update(GtkWidget* area, const Pointer& pointer) {
  ZAssertMainThread();
  const char* kind;
  // The order is the priority: outside the view comes first, then a link, which wins even while
  // observing or unfocused. With system cursor display on but no remote picture, the arrow stands
  // in.
  if (!pointer.in)
    kind = "default";
  else if (m_isOverLink)
    kind = "pointer";
  else if (pointer.observing || !pointer.focused)
    kind = "default";
  else if (m_isShowingSystemCursor)
    kind = m_remote ? "remote" : "default";
  else
    kind = "none";
  apply(area, kind);
}

void HVViewerCursor::reapply(GtkWidget* area) {
  ZAssertMainThread();
  apply(area, m_kind);
}

void HVViewerCursor::apply(GtkWidget* area, const char* kind) {
  // Stored as a bare pointer, so callers must pass string literals. It is recorded even without a
  // widget, for a later reapply().
  m_kind = kind;
  if (!area) return;
  if (std::strcmp(kind, "remote") == 0)
    gtk_widget_set_cursor(area, m_remote);
  else if (std::strcmp(kind, "none") == 0)
    gtk_widget_set_cursor(area, m_blank);
  else
    gtk_widget_set_cursor_from_name(area, kind);
}

bool HVViewerCursor::setShowSystemCursor(bool show) {
  ZAssertMainThread();
  if (show == m_isShowingSystemCursor) return false;
  m_isShowingSystemCursor = show;
  zLog(kTag, this, 3, "showSystemCursor changed to %d.", show);
  return true;
}

bool HVViewerCursor::setOverLink(bool over) {
  ZAssertMainThread();
  if (over == m_isOverLink) return false;
  m_isOverLink = over;
  return true;
}

bool HVViewerCursor::setRemotePicture(ZBitmap* bitmap, const ZIntPoint& hotSpot, double scale) {
  ZAssertMainThread();
  if (!bitmap) return false;
  const ZIntSize size = bitmap->size();
  const double w = scale > 0 ? static_cast<double>(size.width) / scale : 0;
  const double h = scale > 0 ? static_cast<double>(size.height) / scale : 0;
  GdkTexture* texture = w != 0 && h != 0 ? hvGdkTextureOfBitmap(bitmap) : nullptr;
  if (!texture) {
    zLog(kTag, this, 1, "cursor: bad scaled size: %f:%f.", w, h);
    return false;
  }
  // GTK sizes a cursor by its picture: the hot spot stays in its pixels.
  const int hx = static_cast<int>(std::clamp<int64_t>(hotSpot.x, 0, size.width - 1));
  const int hy = static_cast<int>(std::clamp<int64_t>(hotSpot.y, 0, size.height - 1));
  GdkCursor* cursor = gdk_cursor_new_from_texture(texture, hx, hy, nullptr);
  g_object_unref(texture);
  if (m_remote) g_object_unref(m_remote);
  m_remote = cursor;
  return true;
}

void HVViewerCursor::forgetRemotePicture() {
  ZAssertMainThread();
  if (m_remote) g_object_unref(m_remote);
  m_remote = nullptr;
}
