// The recording indicator: a notifier whose icon blinks, two seconds on and
// two off, while it is displayed. A pointer over it dims only the icon.
// Neither its icon nor its text take events, and it passes none on.
//
// Threading: main thread (the scene's). No callbacks.
#pragma once

#include "session_renderer/gl/HVGLNotifier.h"

class HVGLBlinkNotifier : public HVGLNotifier {
  Z_DECLARE_CLASS(HVGLBlinkNotifier, HVGLNotifier)

 public:
  static void create(ZSmartPtr<HVGLBlinkNotifier>& out, ZGLRenderManager* manager);
  ~HVGLBlinkNotifier() override;

  void attach(ZGLRenderManager* manager) override;
  // Steps the blink and keeps frames coming.
  ZGLMatrix4 prepare(ZGLPrepareInfo* info) override;
  // The plain sprite's drawing: the indicator never hides itself.
  void render(ZGLRenderInfo* info) override;
  void handleHiLevel(ZGLHiLevelEvent* event) override;

  double blinkElapsed() const { return m_blinkElapsed; }

 protected:
  HVGLBlinkNotifier() = default;

 private:
  double m_blinkElapsed = 0.0;
};
