// The root of one drawable tree, as the render manager drives it: a prepare
// pass each frame that answers whether another frame is wanted, and a draw
// pass. The trees' own matrices, targets and projections build on this.
//
// Threading: main thread only (the frame loop).
#pragma once

#include "gl/scene/objects/ZGLSceneObject.h"

class ZGLRenderTree : public ZGLSceneObject {
  Z_DECLARE_CLASS(ZGLRenderTree, ZGLSceneObject)

 public:
  static void create(ZSmartPtr<ZGLRenderTree>& out, ZGLRenderManager* manager);

  // The prepare pass of a frame, with the seconds since the previous one;
  // true when the tree wants another frame.
  virtual bool prepareFrame(float frameTime);
  // The draw pass of a frame.
  virtual void renderFrame();
};
