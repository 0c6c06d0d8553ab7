/*
 * Duplicates a prepare info, so that a node's children can get their own matrix and offset while
 * its siblings keep the parent's.
 */
#include "gl/scene/objects/ZGLRenderInfo.h"

Z_CLASS_NAME_DEF(ZGLRenderInfo);
Z_CLASS_NAME_DEF(ZGLPrepareInfo);

// A field added to either record must be copied here too, or children would see its default.
void ZGLPrepareInfo::copy(ZSmartPtr<ZGLPrepareInfo>& out, const ZGLPrepareInfo& info) {
  out = new ZGLPrepareInfo();
  out->picking = info.picking;
  for (int i = 0; i < 4; ++i) {
    out->viewport[i] = info.viewport[i];
    out->visibleRect[i] = info.visibleRect[i];
  }
  out->scale = info.scale;
  out->reserved = info.reserved;
  out->viewMatrix = info.viewMatrix;
  out->accumulatedMatrix = info.accumulatedMatrix;
  out->projection = info.projection;
  out->frameTime = info.frameTime;
  out->needsFrame = info.needsFrame;
  out->offset[0] = info.offset[0];
  out->offset[1] = info.offset[1];
}
