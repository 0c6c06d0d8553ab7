// A projection that also turns its children: besides the origin that says
// where they go, it follows two more points of the other scene and turns the
// children's x axis onto the screen direction from the first to the second,
// so that an arrow or a label can lie along a line of a 3-D view. The owner
// places the three origins in the scene they follow.
//
// Threading: main thread only (the prepare pass); the origins report there
// under the render manager's lock. Owns its three origins.
#pragma once

#include "gl/scene/objects/ZGLProjection.h"

class ZGLDirectedProjection : public ZGLProjection {
  Z_DECLARE_CLASS(ZGLDirectedProjection, ZGLProjection)

 public:
  ZGLDirectedProjection();
  ~ZGLDirectedProjection() override;

  static void create(ZSmartPtr<ZGLDirectedProjection>& out, ZGLRenderManager* manager);

  // The base's origin (tag 0), then the start (tag 1) and end (tag 2)
  // origins bound to the same manager.
  void setRenderManager(ZGLRenderManager* manager) override;
  // Starts counting the frame's reports afresh, then hides the projection
  // as the base does until the three points have come in again.
  ZGLMatrix4 prepare(ZGLPrepareInfo* info) override;
  // Keeps the point by the origin's tag; the third report of a frame turns
  // and moves the children and shows the projection. Ignored without
  // children.
  void originMoved(ZGLProjectionOrigin* origin, ZPoint point) override;

  ZGLProjectionOrigin* startOrigin() const { return m_startOrigin.get(); }
  ZGLProjectionOrigin* endOrigin() const { return m_endOrigin.get(); }

 private:
  ZSmartPtr<ZGLProjectionOrigin> m_startOrigin;
  ZSmartPtr<ZGLProjectionOrigin> m_endOrigin;
  int32_t m_reportCount = 0;
  ZPoint m_anchorPoint;
  ZPoint m_startPoint;
  ZPoint m_endPoint;
};
