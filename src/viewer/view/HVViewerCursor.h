// The cursor shown over the renderer view: the remote cursor's picture
// while the session has the pointer and focus and shows the system
// cursor, a blank one while the renderer draws the cursor itself, the
// hand over a link of a notifier, and the default arrow otherwise.
//
// Threading: main thread only, like GTK. It owns its GDK cursors; the
// widget it sets them on is borrowed for the call.
#pragma once

#include "foundation/ZGeometry.h"

typedef struct _GdkCursor GdkCursor;
typedef struct _GtkWidget GtkWidget;
class ZBitmap;

class HVViewerCursor {
 public:
  // What the view knows of the pointer when the cursor is chosen.
  struct Pointer {
    bool in = false;
    bool observing = false;
    bool focused = false;
  };

  HVViewerCursor() = default;
  ~HVViewerCursor();
  HVViewerCursor(const HVViewerCursor&) = delete;
  HVViewerCursor& operator=(const HVViewerCursor&) = delete;

  // The blank cursor from a 1x1 picture (the theme's "none" without one).
  void makeBlank(ZBitmap* picture);
  // Chooses the cursor for the pointer's state and sets it on the widget.
  void update(GtkWidget* area, const Pointer& pointer);
  // Sets the cursor last chosen again (GTK may have put another).
  void reapply(GtkWidget* area);
  // True when the setting changed (the caller updates then).
  bool setShowSystemCursor(bool show);
  bool setOverLink(bool over);
  // The remote cursor's picture at a backing scale; false (nothing
  // changed) when it scales to nothing or is no picture GDK takes.
  bool setRemotePicture(ZBitmap* bitmap, const ZIntPoint& hotSpot, double scale);
  void forgetRemotePicture();

  // "default", "pointer", "none" (blank) or "remote".
  const char* kind() const { return m_kind; }
  bool isOverLink() const { return m_isOverLink; }

 private:
  void apply(GtkWidget* area, const char* kind);

  GdkCursor* m_remote = nullptr;
  GdkCursor* m_blank = nullptr;
  const char* m_kind = "default";
  bool m_isShowingSystemCursor = false;
  bool m_isOverLink = false;
};
