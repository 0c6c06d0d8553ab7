// A discrete slider that draws one tick mark per position in a layer of
// its own, each mark under the knob's centre at that position. The layer
// lies below the knob, spans the slider's width, is tickLength high and
// sits tickInset from the slider's edge; it is placed only once the knob
// and the track have images.
//
// Properties: 30 tick colour, 31 tick line width in points, 32 tick layer
// height in points, 33 its inset in points. They take effect only once the
// slider is attached (before that they are dropped).
//
// Threading: as ZGLSlider. The tick layer paints in its own prepare pass,
// after the slider's, reading the slider's applied members.
#pragma once

#include "gl/scene/objects/ZGLLayer.h"
#include "gl/widgets/ZGLDiscreteSlider.h"

class ZColor;
class ZGLSliderTicks;

enum ZGLTickedSliderKey : uint32_t {
  kZGLTickedSliderKeyTickColor = 30,
  kZGLTickedSliderKeyTickWidth = 31,
  kZGLTickedSliderKeyTickLength = 32,
  kZGLTickedSliderKeyTickInset = 33,
};

class ZGLTickedSlider : public ZGLDiscreteSlider {
  Z_DECLARE_CLASS(ZGLTickedSlider, ZGLDiscreteSlider)

 public:
  ZGLTickedSlider();
  ~ZGLTickedSlider() override;

  static void create(ZSmartPtr<ZGLTickedSlider>& out, ZGLRenderManager* manager);

  bool applyProperty(ZObject* value, uint32_t key) override;
  void propertyValue(ZSmartPtr<ZObject>& out, uint32_t key) const override;
  // As the slider, with the tick layer added before the knob.
  void attach(ZGLRenderManager* manager) override;
  // The rectangle, then the tick layer is placed again.
  void setBoundingRect(const ZRect& rect) override;
  void applyAlpha(float alpha) override;
  // A new count repaints the marks.
  void setPositionsNow(int32_t positions) override;

  void tickColor(ZSmartPtr<ZColor>& out) const;
  void setTickColor(ZColor* color);
  float tickWidth() const;
  void setTickWidth(float points);
  float tickLength() const;
  void setTickLength(float points);
  float tickInset() const;
  void setTickInset(float points);

  // Applied values (main thread).
  ZGLSliderTicks* ticks() const { return m_ticks.get(); }
  ZColor* tickColorNow() const { return m_tickColor.get(); }
  float tickWidthNow() const { return m_tickWidth; }

 private:
  void placeTicks(const ZSize& size);
  void markTicksForRedraw();
  float numberKey(uint32_t key) const;
  void setNumberKey(float value, uint32_t key);

  ZSmartPtr<ZGLSliderTicks> m_ticks;
  ZSmartPtr<ZColor> m_tickColor;
  float m_tickWidth = 1.0f;
  float m_tickLength = 10.0f;
  float m_tickInset = 0;
};

// The tick layer of a ticked slider: paints the marks of its parent's
// positions. It has no state of its own.
class ZGLSliderTicks : public ZGLLayer {
  Z_DECLARE_CLASS(ZGLSliderTicks, ZGLLayer)

 public:
  static void create(ZSmartPtr<ZGLSliderTicks>& out, ZGLRenderManager* manager);

  // Clears the layer and draws one vertical line per position of the
  // parent; nothing when the parent is no ticked slider. A single position
  // gets one mark, under the knob at the start.
  void drawContent(const ZRect& pixels, ZBitmapCanvas* canvas) override;
};
