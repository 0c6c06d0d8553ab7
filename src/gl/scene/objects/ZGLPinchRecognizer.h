// Turns two touches moving apart or together into zoom and pan events for
// the owner. The pinch starts once their distance has changed by more than
// 20 points since they came down, and fails, waiting for every touch to
// end, when their centre drifts more than 20 points sideways from the line
// through where they came down.
//
// Threading: main thread only; the owner's handleHiLevel() is called from
// handleMultiTouch().
#pragma once

#include <cstdint>

#include "foundation/ZGeometry.h"
#include "gl/scene/objects/ZGLGestureRecognizer.h"

class ZGLPinchRecognizer : public ZGLMultiTouchRecognizer {
  Z_DECLARE_CLASS(ZGLPinchRecognizer, ZGLMultiTouchRecognizer)

 public:
  enum PinchState : int32_t { kIdle = 0, kTouching = 1, kPinching = 2, kDrifted = 3 };
  static constexpr double kThreshold = 20;

  ZGLPinchRecognizer();
  ~ZGLPinchRecognizer() override;

  static void create(ZSmartPtr<ZGLPinchRecognizer>& out, ZGLRenderManager* manager);

  int32_t handleMultiTouch(ZGLMultiTouchEvent* event) override;

  double scale() const { return m_scale; }

 private:
  // Keeps the two tracked touches live, filling gaps from the event; with
  // two, their centre and distance (also stored) and true.
  bool findPair(ZGLMultiTouchEvent* event, ZPoint& centre, double& distance);
  void send(int32_t state, const ZPoint& centre, float scale, float speed);

  ZSmartPtr<ZGLTouch> m_touchA;
  ZSmartPtr<ZGLTouch> m_touchB;
  double m_startDistance = 0;
  double m_strikeDistance = 0;
  double m_scale = 0;
  double m_distance = 0;
  double m_lastTime = 0;
  ZPoint m_centre;
  ZPoint m_strikeCentre;
  // The line through where the touches came down: a·x + b·y + c = 0.
  double m_a = 0, m_b = 0, m_c = 0, m_length = 0;
};
