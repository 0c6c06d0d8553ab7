// Hand-made input for widget tests: mouse, touch and pen events at window
// points, handed straight to the object's handler as the dispatcher would.
//
// Threading: the test's main thread.
#pragma once

#include "foundation/ZGeometry.h"
#include "gl/scene/ZGLEvent.h"
#include "gl/scene/ZGLTabletEvent.h"
#include "gl/scene/ZGLTouch.h"
#include "gl/scene/objects/ZGLSceneObject.h"

namespace wztest {

inline void sendMouseButton(ZGLSceneObject* target, bool pressed, ZPoint at,
                            int32_t button = ZGLMouseEvent::kLeft) {
  ZSmartPtr<ZGLMouseEvent> event;
  ZGLMouseEvent::createButton(event, button, pressed, at.x, at.y);
  target->handleMouse(event.get());
}

inline void sendMouseMove(ZGLSceneObject* target, ZPoint at) {
  ZSmartPtr<ZGLMouseEvent> event;
  ZGLMouseEvent::createMoved(event, at.x, at.y);
  target->handleMouse(event.get());
}

inline void sendPen(ZGLSceneObject* target, bool down, ZPoint at) {
  ZTabletPointEvent record;
  record.m_location = at;
  record.m_inContact = down;
  record.m_pressedButtons = down ? 1 : 0;
  ZSmartPtr<ZGLTabletPointEvent> event;
  ZGLTabletPointEvent::create(event, record);
  target->handleTablet(event.get());
}

// One finger, kept from its start to its end.
class Finger {
 public:
  void send(ZGLSceneObject* target, int32_t phase, ZPoint at) {
    if (phase == kZGLTouchBegan || !m_touch) {
      ZGLTouch::create(m_touch, phase, at.x, at.y);
    } else {
      m_touch->m_phase = phase;
      m_touch->moveTo(at.x, at.y);
    }
    ZSmartPtr<ZGLMultiTouchEvent> event;
    ZGLMultiTouchEvent::create(event, m_touch.get(), 1);
    target->handleTouch(event.get());
  }

 private:
  ZSmartPtr<ZGLTouch> m_touch;
};

}  // namespace wztest
