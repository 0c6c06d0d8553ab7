// What the main menu asks of the key window: which kind of window it is,
// and its toolbar and title. A window with a toolbar or a hideable title
// (the viewer windows, the multi-viewer window) carries an object of this
// interface on its GtkWindow under kObjectDataKey; a window without one is
// a plain window (no toolbar, title shown with its decoration).
//
// Threading: main thread only.
#pragma once

#include "foundation/ZObject.h"

class MHVMenuWindow : public MObject {
  Z_DECLARE_INTERFACE(MHVMenuWindow)

 public:
  static constexpr const char kObjectDataKey[] = "wz-menu-window";

  // A session viewer's window.
  virtual bool isViewerWindow() = 0;
  // The multi-viewer's window.
  virtual bool isMultiViewerWindow() = 0;
  // A pop-up menu's own window, which takes the key only while it is open.
  virtual bool isPopupMenuWindow() = 0;
  virtual bool hasToolbar() = 0;
  virtual bool isToolbarVisible() = 0;
  virtual void setToolbarVisible(bool visible) = 0;
  virtual void runToolbarCustomizationPalette() = 0;
  virtual bool isTitleVisible() = 0;
  virtual void setTitleVisible(bool visible) = 0;
};
