// The high-level events that gesture recognizers make from touches: pan,
// zoom (plain and directional), tap, rotation and long press. Hosts that
// make a gesture from a pointer or a scroll wheel give a touch count of 1.
// Creators hand the new event back through the out-parameter.
//
// Threading: as ZGLEvent.h: the dispatching (main) thread only.
#pragma once

#include <cstdint>

#include "gl/scene/ZGLEvent.h"

// Never made by itself: a gesture of some number of touches.
class ZGLTouchHiLevelEvent : public ZGLHiLevelEvent {
  Z_DECLARE_CLASS(ZGLTouchHiLevelEvent, ZGLHiLevelEvent)

 public:
  uint64_t m_touchCount = 0;

 protected:
  ZGLTouchHiLevelEvent() = default;
  ZGLTouchHiLevelEvent(int32_t state, uint64_t touchCount, double x, double y)
      : ZGLHiLevelEvent(state, x, y), m_touchCount(touchCount) {}
};

// Translation: from where the pan was recognized, x rightwards and y
// downwards; velocity in points per second on the same axes.
class ZGLPanEvent : public ZGLTouchHiLevelEvent {
  Z_DECLARE_CLASS(ZGLPanEvent, ZGLTouchHiLevelEvent)

 public:
  ZGLPanEvent() = default;
  ZGLPanEvent(int32_t state, uint64_t touchCount, double x, double y, const ZPoint& translation,
              const ZPoint& velocity)
      : ZGLTouchHiLevelEvent(state, touchCount, x, y),
        m_translation(translation),
        m_velocity(velocity) {}

  static void create(ZSmartPtr<ZGLPanEvent>& out, int32_t state, uint64_t touchCount, double x,
                     double y, double translationX, double translationY, double velocityX,
                     double velocityY);

  ZPoint m_translation;
  ZPoint m_velocity;
};

// Scale relative to the gesture's start (1 at the start); the velocity is
// whatever speed the recognizer reports, 0 when none.
class ZGLZoomEvent : public ZGLTouchHiLevelEvent {
  Z_DECLARE_CLASS(ZGLZoomEvent, ZGLTouchHiLevelEvent)

 public:
  ZGLZoomEvent() = default;
  ZGLZoomEvent(int32_t state, uint64_t touchCount, double x, double y, float scale, float velocity)
      : ZGLTouchHiLevelEvent(state, touchCount, x, y), m_scale(scale), m_velocity(velocity) {}

  static void create(ZSmartPtr<ZGLZoomEvent>& out, int32_t state, uint64_t touchCount, double x,
                     double y, float scale, float velocity);

  float m_scale = 0;
  float m_velocity = 0;
};

// A zoom along a direction; the direction is stored, not interpreted.
class ZGLDirectionalZoomEvent : public ZGLZoomEvent {
  Z_DECLARE_CLASS(ZGLDirectionalZoomEvent, ZGLZoomEvent)

 public:
  ZGLDirectionalZoomEvent() = default;
  ZGLDirectionalZoomEvent(int32_t state, uint64_t touchCount, double x, double y, float scale,
                          float velocity, float direction)
      : ZGLZoomEvent(state, touchCount, x, y, scale, velocity), m_direction(direction) {}

  static void create(ZSmartPtr<ZGLDirectionalZoomEvent>& out, int32_t state, uint64_t touchCount,
                     double x, double y, float scale, float velocity, float direction);

  float m_direction = 0;
};

// Always ended.
class ZGLTapEvent : public ZGLTouchHiLevelEvent {
  Z_DECLARE_CLASS(ZGLTapEvent, ZGLTouchHiLevelEvent)

 public:
  ZGLTapEvent() = default;
  ZGLTapEvent(uint64_t touchCount, uint64_t tapCount, double x, double y)
      : ZGLTouchHiLevelEvent(kZGLEventEnded, touchCount, x, y), m_tapCount(tapCount) {}

  static void create(ZSmartPtr<ZGLTapEvent>& out, uint64_t touchCount, uint64_t tapCount, double x,
                     double y);

  uint64_t m_tapCount = 0;
};

// The rotation's unit is the recognizer's; stored, not interpreted.
class ZGLRotationEvent : public ZGLTouchHiLevelEvent {
  Z_DECLARE_CLASS(ZGLRotationEvent, ZGLTouchHiLevelEvent)

 public:
  ZGLRotationEvent() = default;
  ZGLRotationEvent(int32_t state, uint64_t touchCount, double x, double y, float rotation,
                   float velocity)
      : ZGLTouchHiLevelEvent(state, touchCount, x, y), m_rotation(rotation), m_velocity(velocity) {}

  static void create(ZSmartPtr<ZGLRotationEvent>& out, int32_t state, uint64_t touchCount,
                     double x, double y, float rotation, float velocity);

  float m_rotation = 0;
  float m_velocity = 0;
};

// Located at the centre of the touches that are held.
class ZGLLongPressEvent : public ZGLTouchHiLevelEvent {
  Z_DECLARE_CLASS(ZGLLongPressEvent, ZGLTouchHiLevelEvent)

 public:
  ZGLLongPressEvent() = default;
  ZGLLongPressEvent(int32_t state, uint64_t touchCount, double x, double y, float extra0 = 0,
                    float extra1 = 0)
      : ZGLTouchHiLevelEvent(state, touchCount, x, y) {
    m_extra[0] = extra0;
    m_extra[1] = extra1;
  }

  static void create(ZSmartPtr<ZGLLongPressEvent>& out, int32_t state, uint64_t touchCount,
                     double x, double y, float extra0 = 0, float extra1 = 0);
};
