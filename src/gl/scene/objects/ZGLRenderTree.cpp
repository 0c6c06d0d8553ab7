#include "gl/scene/objects/ZGLRenderTree.h"

Z_CLASS_NAME_DEF(ZGLRenderTree);

void ZGLRenderTree::create(ZSmartPtr<ZGLRenderTree>& out, ZGLRenderManager* manager) {
  out = new ZGLRenderTree();
  out->attach(manager);
}

bool ZGLRenderTree::prepareFrame(float) { return false; }

void ZGLRenderTree::renderFrame() {}
