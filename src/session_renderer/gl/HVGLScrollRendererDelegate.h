// What the session's screen scroll tree asks of the session renderer: the
// layout requests it has collected for a frame, and the pointer, tap, pan,
// zoom and tablet input it has recognised. Every point is a view point
// (origin bottom left, y upwards).
//
// Threading: main thread. layoutForUpdateMask is called inside the frame
// with the render manager's lock held; the others without it, from the
// tree's event handlers or from a post to the main thread.
#pragma once

#include <cstdint>

#include "foundation/ZGeometry.h"
#include "foundation/ZObject.h"

class ZGLPanEvent;
class ZGLTabletPointEvent;
class ZGLTabletProximityEvent;

class HVGLScrollRendererDelegate : public MObject {
  Z_DECLARE_INTERFACE(HVGLScrollRendererDelegate)

 public:
  virtual void pointerMoved(const ZPoint& point) = 0;
  // button: 1 left, 2 middle, 3 right, 4 and 5 the extra ones. Answers the
  // remote point the press or release was mapped to.
  virtual ZIntPoint pointerButton(const ZPoint& point, int32_t button, bool pressed,
                                  bool physicalMouse) = 0;
  virtual void scrollWheel(const ZPoint& point, float delta) = 0;
  virtual void magnify(const ZPoint& point, float delta) = 0;
  virtual void draggingChanged(bool dragging, int64_t value) = 0;
  virtual void singleTap(const ZPoint& point) = 0;
  virtual void twoFingerTap(const ZPoint& point) = 0;
  virtual void doubleTap(const ZPoint& point) = 0;
  // 1 left, 2 right, 3 bottom, 4 top, 0 none.
  virtual void edgePulled(int32_t edge) = 0;
  // The zoom at the end of a pinch, held to the zoom bounds.
  virtual void zoomEnded(float zoom) = 0;
  virtual void twoFingerPan(ZGLPanEvent* event) = 0;
  virtual void tabletPoint(ZGLTabletPointEvent* event) = 0;
  virtual void tabletProximity(ZGLTabletProximityEvent* event) = 0;
  // true: smooth filtering; false: point sampling.
  virtual void setLayerFiltering(bool smooth) = 0;
  // The tree's view rectangle and the bits collected since the last frame
  // (see HVGLScrollRenderer.h for their meaning).
  virtual void layoutForUpdateMask(const ZRect& viewRect, uint32_t mask) = 0;
};
