// The column layouter: places every sprite child, shown or hidden, from the
// container's top edge down, flexible-y children sharing the height the
// others leave (negative when they leave none), aligned on the cross axis.
// It uses no insets, spacing, minimum sizes or overflow handling; children
// that are not sprites are left out. Coordinates are the container's, y
// upwards.
//
// Threading: the layout pass (main thread, under the render manager's
// lock).
#pragma once

#include "gl/widgets/ZGLLayouterBox.h"

class ZGLLayouterStack : public ZGLLayouterBox {
  Z_DECLARE_CLASS(ZGLLayouterStack, ZGLLayouterBox)

 public:
  static void create(ZSmartPtr<ZGLLayouterStack>& out);

  // The widest child and the sum of the heights, clamped by the container's
  // sizes; no minimum.
  ZGLLayoutBounds measure(ZGLSceneObject* container) override;
  void layoutChildren(ZGLSceneObject* container) override;
};
