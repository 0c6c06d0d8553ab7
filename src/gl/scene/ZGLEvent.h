// The toolkit's input events. A host view turns each platform event into one
// of these reference-counted objects and hands it to the render manager's
// dispatch; gesture recognizers make the high-level ones from touches.
// Handlers tell events apart by casting to a class name, never by a code.
// A handler declines an event by setting its unhandled flag, which the
// dispatcher reads and clears after every handler call.
//
// This header holds the base, the located base, the mouse event and the
// high-level kinds that are not gestures; touches are in ZGLTouch.h,
// gestures in ZGLGestureEvents.h and pen tablets in ZGLTabletEvent.h.
// Creators hand the new event back through the out-parameter; fields not
// given are zero.
//
// Threading: an event belongs to the thread that dispatches it (the main
// thread); nothing in it is synchronised.
#pragma once

#include <cstdint>

#include "foundation/ZGeometry.h"
#include "foundation/ZObject.h"

// States of the high-level events; a bare high-level event is ended.
enum ZGLEventState : int32_t {
  kZGLEventBegan = 0,
  kZGLEventChanged = 1,
  kZGLEventEnded = 2,
};

class ZGLEvent : public ZObject {
  Z_DECLARE_CLASS(ZGLEvent, ZObject)

 public:
  bool m_unhandled = false;
  // Seconds; 0 unless the creator supplies one.
  double m_timestamp = 0;
};

// Never made by itself: the fields of the events that happen at a point, in
// the host view's coordinates in points (for the toolkit's own views the
// origin is the bottom-left corner, y upwards).
class ZGLLocatedEvent : public ZGLEvent {
  Z_DECLARE_CLASS(ZGLLocatedEvent, ZGLEvent)

 public:
  ZPoint location() const { return ZPoint{m_x, m_y}; }

  double m_x = 0;
  double m_y = 0;
  // The event concerns every candidate wherever it is (remote-control
  // buttons): sprite hit tests accept it without looking at the point.
  bool m_unlocated = false;
  // Stored for the creator; nothing in the toolkit reads them.
  float m_extra[2] = {0, 0};

 protected:
  ZGLLocatedEvent() = default;
  ZGLLocatedEvent(double x, double y) : m_x(x), m_y(y) {}
};

class ZGLMouseEvent : public ZGLLocatedEvent {
  Z_DECLARE_CLASS(ZGLMouseEvent, ZGLLocatedEvent)

 public:
  enum Kind : int32_t { kMoved = 0, kButton = 1, kWheel = 2, kZoom = 3 };
  // Button numbers of kind 1; the middle one stands for any button past
  // the fifth too.
  enum Button : int32_t { kLeft = 1, kMiddle = 2, kRight = 3, kFourth = 4, kFifth = 5 };

  ZGLMouseEvent() = default;
  ZGLMouseEvent(const ZPoint& point, int32_t kind, int32_t button, bool pressed, float amount)
      : ZGLLocatedEvent(point.x, point.y),
        m_kind(kind),
        m_amount(amount),
        m_button(button),
        m_pressed(pressed) {}

  static void createMoved(ZSmartPtr<ZGLMouseEvent>& out, double x, double y);
  static void createButton(ZSmartPtr<ZGLMouseEvent>& out, int32_t button, bool pressed, double x,
                           double y);
  static void createWheel(ZSmartPtr<ZGLMouseEvent>& out, double x, double y, float amount);
  static void createZoom(ZSmartPtr<ZGLMouseEvent>& out, double x, double y, float amount);

  int32_t m_kind = kMoved;
  // Kinds 2 and 3.
  float m_amount = 0;
  // Kind 1: which button, and whether it went down.
  int32_t m_button = 0;
  bool m_pressed = false;
};

// Taps, pans, zooms, hover and the like. Picking stores the identifier it
// read under the location in m_colorId.
class ZGLHiLevelEvent : public ZGLLocatedEvent {
  Z_DECLARE_CLASS(ZGLHiLevelEvent, ZGLLocatedEvent)

 public:
  ZGLHiLevelEvent() = default;
  ZGLHiLevelEvent(int32_t state, double x, double y) : ZGLLocatedEvent(x, y), m_state(state) {}

  int32_t m_state = kZGLEventEnded;
  uint32_t m_colorId = 0;
};

// The pointer entered (began) or left (ended) an object; changed while it
// stays over the same one.
class ZGLHoverEvent : public ZGLHiLevelEvent {
  Z_DECLARE_CLASS(ZGLHoverEvent, ZGLHiLevelEvent)

 public:
  ZGLHoverEvent() = default;
  ZGLHoverEvent(int32_t state, double x, double y) : ZGLHiLevelEvent(state, x, y) {}

  static void create(ZSmartPtr<ZGLHoverEvent>& out, int32_t state, double x, double y);
};

// The pointer entered (began) or left (ended) the host view.
class ZGLMouseOverWindowEvent : public ZGLHiLevelEvent {
  Z_DECLARE_CLASS(ZGLMouseOverWindowEvent, ZGLHiLevelEvent)

 public:
  ZGLMouseOverWindowEvent() = default;
  ZGLMouseOverWindowEvent(int32_t state, double x, double y) : ZGLHiLevelEvent(state, x, y) {}

  static void createEntered(ZSmartPtr<ZGLMouseOverWindowEvent>& out, double x, double y);
  static void createExited(ZSmartPtr<ZGLMouseOverWindowEvent>& out, double x, double y);
};

// A remote-control button: at (0, 0), for every candidate, ended.
class ZGLTVControlButtonEvent : public ZGLHiLevelEvent {
  Z_DECLARE_CLASS(ZGLTVControlButtonEvent, ZGLHiLevelEvent)

 public:
  explicit ZGLTVControlButtonEvent(int32_t button = 0) : m_button(button) { m_unlocated = true; }

  static void create(ZSmartPtr<ZGLTVControlButtonEvent>& out, int32_t button);

  // The platform's button code, passed through as it came.
  int32_t m_button = 0;
};
