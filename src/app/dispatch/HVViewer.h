// A session's viewer as connection control drives it. HVViewerWithActions
// marks the viewers of a whole remote screen (a window with View and
// Actions menus), as opposed to the multi-window viewer of remote
// applications; only those take part in the keyboard-focus hand-over.
//
// Threading: main thread only.
#pragma once

#include "foundation/ZObject.h"

class HVViewer : public ZObject {
  Z_DECLARE_CLASS(HVViewer, ZObject)

 public:
  // Tears the viewer's windows and views down; the last call it gets.
  virtual void cleanup() = 0;
  // Brings the viewer's window forward.
  virtual void activate() = 0;
  virtual void setFocused(bool focused) = 0;
  virtual void close() = 0;
};

class HVViewerWithActions : public MObject {
  Z_DECLARE_INTERFACE(HVViewerWithActions)
};
