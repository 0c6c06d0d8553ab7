// The layouter that gives every sprite child the container's whole size
// at its origin, shown or hidden. It has no natural size of its own.
//
// Threading: the layout pass (main thread, under the render manager's
// lock).
#pragma once

#include "gl/scene/objects/ZGLLayouter.h"

class ZGLLayouterSameAsParent : public ZGLLayouter {
  Z_DECLARE_CLASS(ZGLLayouterSameAsParent, ZGLLayouter)

 public:
  static void create(ZSmartPtr<ZGLLayouterSameAsParent>& out);

  // A zero record.
  ZGLLayoutBounds measure(ZGLSceneObject* container) override;
  void layoutChildren(ZGLSceneObject* container) override;
};
