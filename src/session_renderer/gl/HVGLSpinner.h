// The activity indicator of the session scene: a sprite whose picture turns
// about its centre, half a turn a second, while it is shown. A shown
// spinner keeps the scene drawing frames; hiding it puts the picture back
// upright.
//
// Threading: main thread (the scene's). The picture is set with setBitmap
// and the spinner shown and hidden with setVisible, through the render
// manager. No callbacks.
#pragma once

#include "gl/scene/objects/ZGLSprite.h"

class HVGLSpinner : public ZGLSprite {
  Z_DECLARE_CLASS(HVGLSpinner, ZGLSprite)

 public:
  static void create(ZSmartPtr<HVGLSpinner>& out, ZGLRenderManager* manager);

  // Turns the picture by the frame's time step and asks for another frame.
  ZGLMatrix4 prepare(ZGLPrepareInfo* info) override;
  // Hiding resets the angle.
  void applyVisible(bool visible) override;

  // Radians turned so far (main thread).
  float angle() const { return m_angle; }

 protected:
  HVGLSpinner() = default;

  // The unit quad turned about its centre, then scaled to the frame.
  ZGLMatrix4 modelMatrix() const override;

 private:
  float m_angle = 0.0f;
};
