// What a scroll render tree asks of its scroll indicators beyond a sprite:
// the widgets' scroll bar implements it and registers itself with the class
// registry under this interface's name, so that the scene can make one
// without knowing widgets. An indicator is a ZGLSprite; the tree sets its
// bitmap, rectangle and alpha through the sprite's operations.
//
// Threading: main thread, inside the render manager's frame (the tree
// calls them from its prepare pass and when it creates the indicator).
#pragma once

#include "foundation/ZObject.h"

class MGLScrollIndicator : public MObject {
  Z_DECLARE_INTERFACE(MGLScrollIndicator)

 public:
  // Runs along y instead of x.
  virtual void setIndicatorVertical(bool vertical) = 0;
  // Stores the knob at once: its start along the track in points and its
  // length in pixels.
  virtual void applyKnob(float offset, float length) = 0;
};
