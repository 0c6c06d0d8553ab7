// What the render manager asks of its root tree beyond a render tree: the
// widgets' notifier renderer implements it, so that the manager can drive
// the frame-rate label and read the view rectangle, and a host view set it,
// without knowing widgets.
//
// Threading: frameRateLabelShownNow and showFrameRate run on the main thread
// under the render manager's lock; the others on any thread (they read and
// queue through the manager).
#pragma once

#include "foundation/ZGeometry.h"
#include "foundation/ZObject.h"

class MGLRootRenderer : public MObject {
  Z_DECLARE_INTERFACE(MGLRootRenderer)

 public:
  // The frame-rate label's applied visibility; false while there is none.
  virtual bool frameRateLabelShownNow() const = 0;
  // Its visibility through the manager, the label created on first use.
  virtual bool showsFrameRate() = 0;
  virtual void setShowsFrameRate(bool shown) = 0;
  // Shows the rate in the label ("FPS: %.1f") and places it.
  virtual void showFrameRate(double framesPerSecond) = 0;
  // The view rectangle in points, and its setter through the manager.
  virtual ZRect viewRect() const = 0;
  virtual void setViewRect(const ZRect& rect) = 0;
  // Where the pointer last was, in view points; queued through the manager
  // (any thread). Event dispatch records every mouse and pen event here.
  virtual void setPointerLocation(const ZPoint& point) = 0;
};
