// A session whose server resizes its desktop to the viewer's window while
// the user resizes it (an RDP session with an autofit size profile). The
// viewer casts a connection to this interface by name.
//
// Threading: main thread.
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"

class MHVViewResize : public MObject {
  Z_DECLARE_INTERFACE(MHVViewResize)

 public:
  // True while the size profile fits the desktop to the window and
  // resizing is active.
  virtual bool providesResizeHint() = 0;
  // The size the window should take when the user drags it from the old to
  // the new size.
  virtual void resizeHint(int64_t oldWidth, int64_t oldHeight, int64_t newWidth, int64_t newHeight,
                          int64_t& width, int64_t& height) = 0;
  // Asks the server for a desktop of the window's content size when it
  // changed and the session uses one monitor.
  virtual void setSize(int64_t width, int64_t height) = 0;
};
