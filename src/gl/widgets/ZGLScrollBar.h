// The knob of a scroll indicator, drawn horizontally or vertically (the
// bar's `vertical` flag) from a texture whose v axis runs along the knob:
// two caps of half the texture's size and a middle stretched to the knob's
// length. Its twelve vertices are in pixels, rewritten on every prepare
// pass while it can draw, and scaled back to points when drawn. The knob
// lies knobOffset points along the bar's rectangle; a vertical knob hugs
// the rectangle's right edge. A scroll bar with alpha 0 draws nothing.
//
// Properties: 26 knob length in pixels, 27 knob offset in points
// (numbers). As a scroll render tree's indicator (MGLScrollIndicator, under
// whose name the class registers itself) it has both members written
// directly each frame.
//
// Threading: setters and getters on any thread through the render manager;
// apply, prepare and render on the main thread.
#pragma once

#include "gl/scene/objects/MGLScrollIndicator.h"
#include "gl/widgets/ZGLBar.h"

enum ZGLScrollBarKey : uint32_t {
  kZGLScrollBarKeyKnobLength = 26,
  kZGLScrollBarKeyKnobOffset = 27,
};

class ZGLScrollBar : public ZGLBar, public MGLScrollIndicator {
  Z_DECLARE_CLASS_WITH_INTERFACES(ZGLScrollBar, ZGLBar, MGLScrollIndicator)

 public:
  ZGLScrollBar();
  ~ZGLScrollBar() override;

  static void create(ZSmartPtr<ZGLScrollBar>& out, ZGLRenderManager* manager);

  bool applyProperty(ZObject* value, uint32_t key) override;
  void propertyValue(ZSmartPtr<ZObject>& out, uint32_t key) const override;
  // Three quads (end cap, start cap, middle) over twelve vertices.
  void attach(ZGLRenderManager* manager) override;
  // As a sprite, then the knob's vertices (also while alpha is 0).
  ZGLMatrix4 prepare(ZGLPrepareInfo* info) override;
  void render(ZGLRenderInfo* info) override;
  // The rectangle only.
  void setBoundingRect(const ZRect& rect) override;

  float knobLength() const;
  void setKnobLength(float pixels);
  float knobOffset() const;
  void setKnobOffset(float points);

  // MGLScrollIndicator.
  void setIndicatorVertical(bool vertical) override { m_vertical = vertical; }
  void applyKnob(float offset, float length) override;

  float m_knobLength = 0;
  float m_knobOffset = 0;
};
