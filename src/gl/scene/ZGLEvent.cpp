/*
 * Builds the toolkit's input events. A static creator passes its arguments unchecked to a
 * constructor, which fills the fields up through the base classes, and the new object goes into
 * the caller's smart pointer in place of what that held. The mouse creators share one class and
 * differ in the kind and in the fields they leave at zero; the high-level ones differ in class and
 * state. Tablet events wrap a whole record and lift its time into the base event.
 */
#include "gl/scene/ZGLEvent.h"

#include "gl/scene/ZGLGestureEvents.h"
#include "gl/scene/ZGLTabletEvent.h"

// Every class that ZGLEvent.h and ZGLGestureEvents.h declare with Z_DECLARE_CLASS has its entry
// here, the bases that are never created by themselves included. The tablet classes are listed
// too, so a class added to those headers belongs in this list.
Z_CLASS_NAME_DEF(ZGLEvent);
Z_CLASS_NAME_DEF(ZGLLocatedEvent);
Z_CLASS_NAME_DEF(ZGLMouseEvent);
Z_CLASS_NAME_DEF(ZGLHiLevelEvent);
Z_CLASS_NAME_DEF(ZGLHoverEvent);
Z_CLASS_NAME_DEF(ZGLMouseOverWindowEvent);
Z_CLASS_NAME_DEF(ZGLTVControlButtonEvent);
Z_CLASS_NAME_DEF(ZGLTouchHiLevelEvent);
Z_CLASS_NAME_DEF(ZGLPanEvent);
Z_CLASS_NAME_DEF(ZGLZoomEvent);
Z_CLASS_NAME_DEF(ZGLDirectionalZoomEvent);
Z_CLASS_NAME_DEF(ZGLTapEvent);
Z_CLASS_NAME_DEF(ZGLRotationEvent);
Z_CLASS_NAME_DEF(ZGLLongPressEvent);
Z_CLASS_NAME_DEF(ZGLTabletEvent);
Z_CLASS_NAME_DEF(ZGLTabletPointEvent);
Z_CLASS_NAME_DEF(ZGLTabletProximityEvent);

void ZGLMouseEvent::createMoved(ZSmartPtr<ZGLMouseEvent>& out, double x, double y) {
  out = new ZGLMouseEvent(ZPoint{x, y}, kMoved, 0, false, 0);
}

void ZGLMouseEvent::createButton(ZSmartPtr<ZGLMouseEvent>& out, int32_t button, bool pressed,
                                 double x, double y) {
  // The amount stays 0, as it belongs to the wheel and zoom kinds. A release has the same kind as
  // a press, with pressed false, so a handler must look at both fields.
  out = new ZGLMouseEvent(ZPoint{x, y}, kButton, button, pressed, 0);
}

void ZGLMouseEvent::createWheel(ZSmartPtr<ZGLMouseEvent>& out, double x, double y, float amount) {
  out = new ZGLMouseEvent(ZPoint{x, y}, kWheel, 0, false, amount);
}

void ZGLMouseEvent::createZoom(ZSmartPtr<ZGLMouseEvent>& out, double x, double y, float amount) {
  out = new ZGLMouseEvent(ZPoint{x, y}, kZoom, 0, false, amount);
}

void ZGLHoverEvent::create(ZSmartPtr<ZGLHoverEvent>& out, int32_t state, double x, double y) {
  out = new ZGLHoverEvent(state, x, y);
}

void ZGLMouseOverWindowEvent::createEntered(ZSmartPtr<ZGLMouseOverWindowEvent>& out, double x,
                                            double y) {
  // Entering and leaving share one class; the state alone tells them apart.
  out = new ZGLMouseOverWindowEvent(kZGLEventBegan, x, y);
}

void ZGLMouseOverWindowEvent::createExited(ZSmartPtr<ZGLMouseOverWindowEvent>& out, double x,
                                           double y) {
  out = new ZGLMouseOverWindowEvent(kZGLEventEnded, x, y);
}

void ZGLTVControlButtonEvent::create(ZSmartPtr<ZGLTVControlButtonEvent>& out, int32_t button) {
  out = new ZGLTVControlButtonEvent(button);
}

void ZGLPanEvent::create(ZSmartPtr<ZGLPanEvent>& out, int32_t state, uint64_t touchCount, double x,
                         double y, double translationX, double translationY, double velocityX,
                         double velocityY) {
  // Six doubles arrive in a row, so the compiler cannot notice swapped arguments. They are paired
  // here as translation first, then velocity, x before y in each.
  out = new ZGLPanEvent(state, touchCount, x, y, ZPoint{translationX, translationY},
                        ZPoint{velocityX, velocityY});
}

void ZGLZoomEvent::create(ZSmartPtr<ZGLZoomEvent>& out, int32_t state, uint64_t touchCount,
                          double x, double y, float scale, float velocity) {
  out = new ZGLZoomEvent(state, touchCount, x, y, scale, velocity);
}

void ZGLDirectionalZoomEvent::create(ZSmartPtr<ZGLDirectionalZoomEvent>& out, int32_t state,
                                     uint64_t touchCount, double x, double y, float scale,
                                     float velocity, float direction) {
  out = new ZGLDirectionalZoomEvent(state, touchCount, x, y, scale, velocity, direction);
}

void ZGLTapEvent::create(ZSmartPtr<ZGLTapEvent>& out, uint64_t touchCount, uint64_t tapCount,
                         double x, double y) {
  // No state is passed because the constructor fixes it at ended.
  out = new ZGLTapEvent(touchCount, tapCount, x, y);
}

void ZGLRotationEvent::create(ZSmartPtr<ZGLRotationEvent>& out, int32_t state,
                              uint64_t touchCount, double x, double y, float rotation,
                              float velocity) {
  out = new ZGLRotationEvent(state, touchCount, x, y, rotation, velocity);
}

void ZGLLongPressEvent::create(ZSmartPtr<ZGLLongPressEvent>& out, int32_t state,
                               uint64_t touchCount, double x, double y, float extra0,
                               float extra1) {
  out = new ZGLLongPressEvent(state, touchCount, x, y, extra0, extra1);
}

ZGLTabletPointEvent::ZGLTabletPointEvent(const ZTabletPointEvent& record) : m_record(record) {
  // Handlers read the time from the base event, whatever the kind, so it is taken out of the
  // record here: a record stamped 42.5 gives an event stamped 42.5.
  m_timestamp = record.m_timestamp;
}

void ZGLTabletPointEvent::create(ZSmartPtr<ZGLTabletPointEvent>& out,
                                 const ZTabletPointEvent& record) {
  out = new ZGLTabletPointEvent(record);
}

ZGLTabletProximityEvent::ZGLTabletProximityEvent(const ZTabletProximityEvent& record)
    : m_record(record) {
  m_timestamp = record.m_timestamp;
}

void ZGLTabletProximityEvent::create(ZSmartPtr<ZGLTabletProximityEvent>& out,
                                     const ZTabletProximityEvent& record) {
  out = new ZGLTabletProximityEvent(record);
}
