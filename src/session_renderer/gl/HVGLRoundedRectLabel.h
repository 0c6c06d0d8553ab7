// A text label drawn on a filled rounded rectangle: the label's background
// colour fills the rectangle, the text goes into the label's text rectangle
// (the whole label when none is set). The in-session alert also renders
// its button titles through it off screen.
//
// Threading: as the text label: setters on any thread through the render
// manager; drawing and renderImage on the main thread. The owner sets the
// corner radius directly before the label is drawn. No callbacks.
#pragma once

#include "gl/widgets/ZGLTextLabel.h"

class HVGLRoundedRectLabel : public ZGLTextLabel {
  Z_DECLARE_CLASS(HVGLRoundedRectLabel, ZGLTextLabel)

 public:
  static void create(ZSmartPtr<HVGLRoundedRectLabel>& out, ZGLRenderManager* manager);
  ~HVGLRoundedRectLabel() override;

  void drawContent(const ZRect& pixels, ZBitmapCanvas* canvas) override;

  // The label as drawn now into a new bitmap of its frame's pixel size,
  // from the applied state; null for an empty frame (main thread).
  void renderImage(ZSmartPtr<ZBitmap>& out);

  // Points.
  float m_cornerRadius = 10.0f;

 protected:
  HVGLRoundedRectLabel() = default;
};
