/*
 * Creates the holder with its manager but without setting a model or effect, and answers the four
 * event hit tests with true without looking at the event.
 */
#include "gl/widgets/ZGLPageControlHolder.h"

Z_CLASS_NAME_DEF(ZGLPageControlHolder);

void ZGLPageControlHolder::create(ZSmartPtr<ZGLPageControlHolder>& out,
                                  ZGLRenderManager* manager) {
  out = new ZGLPageControlHolder();
  out->setRenderManager(manager);
}

bool ZGLPageControlHolder::hitTestTouch(ZGLTouch*) { return true; }
bool ZGLPageControlHolder::hitTestMouse(ZGLMouseEvent*) { return true; }
bool ZGLPageControlHolder::hitTestTablet(ZGLTabletEvent*) { return true; }
bool ZGLPageControlHolder::hitTestHiLevel(ZGLHiLevelEvent*) { return true; }
