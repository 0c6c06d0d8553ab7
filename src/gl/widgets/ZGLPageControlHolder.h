// The container of the page control's dots or compact controls. It is hit
// by every event, so that the dispatch goes on to its children and each
// child decides for itself (a dot by its touch circle).
//
// Threading: as every scene object; the hit tests read nothing.
#pragma once

#include "gl/scene/objects/ZGLSceneObject.h"

class ZGLPageControlHolder : public ZGLSceneObject {
  Z_DECLARE_CLASS(ZGLPageControlHolder, ZGLSceneObject)

 public:
  static void create(ZSmartPtr<ZGLPageControlHolder>& out, ZGLRenderManager* manager);

  bool hitTestTouch(ZGLTouch* touch) override;
  bool hitTestMouse(ZGLMouseEvent* event) override;
  bool hitTestTablet(ZGLTabletEvent* event) override;
  bool hitTestHiLevel(ZGLHiLevelEvent* event) override;
};
