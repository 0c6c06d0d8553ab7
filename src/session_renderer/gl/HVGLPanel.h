// A rounded-rectangle panel in the session scene (it carries the playback
// controls): shown fully opaque, it fades out by itself after a pause unless
// the pointer rests on it or one of its controls holds the pointer.
//
// Property 22 (any value, also none) starts the fade-out at once; show()
// queues it with a delay.
//
// Threading: main thread (the scene's). The owner sets the fields before
// the panel is shown. No callbacks.
#pragma once

#include "gl/scene/objects/ZGLLayer.h"

class ZColor;

inline constexpr uint32_t kHVGLPanelKeyFadeOut = 22;

class HVGLPanel : public ZGLLayer {
  Z_DECLARE_CLASS(HVGLPanel, ZGLLayer)

 public:
  static void create(ZSmartPtr<HVGLPanel>& out, ZGLRenderManager* manager);
  ~HVGLPanel() override;

  bool applyProperty(ZObject* value, uint32_t key) override;
  // The rounded rectangle in the fill colour; nothing without one.
  void drawContent(const ZRect& pixels, ZBitmapCanvas* canvas) override;

  // Makes the panel and all in it opaque now and arms the fade-out, which
  // a pointer over the panel or a control tracking inside it holds off
  // until the next show.
  void show();

  ZSmartPtr<ZColor> m_fillColor;
  // Points.
  float m_cornerRadius = 10.0f;
  // Seconds.
  double m_autoHideDelay = 3.0;
  double m_fadeOutDuration = 0.5;

 protected:
  HVGLPanel() = default;

 private:
  bool holdsPointer();
};
