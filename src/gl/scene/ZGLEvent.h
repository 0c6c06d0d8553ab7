// The base of the toolkit's input events and the kinds the scene nodes hit
// test and handle. A handler declines an event by setting its unhandled
// flag, which the dispatcher reads and clears after every handler call.
//
// Threading: main thread only, like the scene.
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"

class ZGLEvent : public ZObject {
  Z_DECLARE_CLASS(ZGLEvent, ZObject)

 public:
  bool m_unhandled = false;
};

// Single touches.
class ZGLTouchEvent : public ZGLEvent {
  Z_DECLARE_CLASS(ZGLTouchEvent, ZGLEvent)
};

class ZGLMouseEvent : public ZGLEvent {
  Z_DECLARE_CLASS(ZGLMouseEvent, ZGLEvent)
};

class ZGLTabletEvent : public ZGLEvent {
  Z_DECLARE_CLASS(ZGLTabletEvent, ZGLEvent)
};

// Taps, pans, zooms, hover and the like: where it happened (unless it
// concerns every candidate), and the picking identifier found there.
class ZGLHiLevelEvent : public ZGLEvent {
  Z_DECLARE_CLASS(ZGLHiLevelEvent, ZGLEvent)

 public:
  double m_x = 0;
  double m_y = 0;
  bool m_unlocated = false;
  uint32_t m_colorId = 0;
};

// The pointer entered or left the window.
class ZGLMouseOverWindowEvent : public ZGLHiLevelEvent {
  Z_DECLARE_CLASS(ZGLMouseOverWindowEvent, ZGLHiLevelEvent)
};
