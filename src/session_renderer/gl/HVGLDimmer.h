// A quad of one colour over part of the session scene, used to dim the
// whole view; it can stop input from reaching what lies below it.
//
// Property 21: the colour (a ZColor; none draws nothing), stored
// premultiplied. A translucent dimmer draws at 70 % of its colour.
//
// Threading: main thread (the scene's). setColor queues through the render
// manager; setColorNow and the flags are applied directly on the main
// thread. No callbacks.
#pragma once

#include "gl/scene/objects/ZGLSprite.h"

class ZColor;

inline constexpr uint32_t kHVGLDimmerKeyColor = 21;

class HVGLDimmer : public ZGLSprite {
  Z_DECLARE_CLASS(HVGLDimmer, ZGLSprite)

 public:
  static void create(ZSmartPtr<HVGLDimmer>& out, ZGLRenderManager* manager);
  ~HVGLDimmer() override;

  bool applyProperty(ZObject* value, uint32_t key) override;
  void propertyValue(ZSmartPtr<ZObject>& out, uint32_t key) const override;
  // The unit quad (model 2) and the solid fill (effect 4).
  void attach(ZGLRenderManager* manager) override;
  void render(ZGLRenderInfo* info) override;
  // Events that reach the dimmer go on to its parent only while it lets
  // them through.
  void handleTouch(ZGLMultiTouchEvent* event) override;
  void handleMouse(ZGLMouseEvent* event) override;
  void handleTablet(ZGLTabletEvent* event) override;
  void handleHiLevel(ZGLHiLevelEvent* event) override;

  void setColor(ZColor* color);
  void setColorNow(ZColor* color);

  // Premultiplied red, green, blue and alpha in 0..1 (main thread).
  const float* colorNow() const { return m_color; }
  // The colour the fill is drawn in: the colour times the alpha, and
  // times 0.7 when translucent.
  void drawnColor(float out[4]) const;

  bool m_blocksEvents = false;
  bool m_translucent = false;

 protected:
  HVGLDimmer() = default;

 private:
  ZSmartPtr<ZColor> m_colorObject;
  float m_color[4] = {0, 0, 0, 0};
};
