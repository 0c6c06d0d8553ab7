// The records handed down a tree in its passes: the render info of a draw
// pass and the prepare info of the pass that computes matrices before it.
// A child's prepare info is a copy of its parent's with the accumulated
// matrix, offset and needs-frame flag changed.
//
// Threading: made and used on the main thread within one pass.
#pragma once

#include "foundation/ZObject.h"
#include "gl/scene/math/ZGLMatrix4.h"

class ZGLRenderInfo : public ZObject {
  Z_DECLARE_CLASS(ZGLRenderInfo, ZObject)

 public:
  bool picking = false;
  double viewport[4] = {0, 0, 0, 0};
  double visibleRect[4] = {0, 0, 0, 0};
  float scale = 1.0f;
  ZSmartPtr<ZObject> reserved;
  ZGLMatrix4 viewMatrix = ZGLMatrix4::makeIdentity();
};

class ZGLPrepareInfo : public ZGLRenderInfo {
  Z_DECLARE_CLASS(ZGLPrepareInfo, ZGLRenderInfo)

 public:
  static void copy(ZSmartPtr<ZGLPrepareInfo>& out, const ZGLPrepareInfo& info);

  ZGLMatrix4 accumulatedMatrix = ZGLMatrix4::makeIdentity();
  ZGLMatrix4 projection = ZGLMatrix4::makeIdentity();
  float frameTime = 0.0f;
  bool needsFrame = false;
  double offset[2] = {0, 0};
};
