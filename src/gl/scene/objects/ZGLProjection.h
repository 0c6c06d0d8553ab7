// Pins flat content to a point of another scene. A projection origin sits
// in one tree and, every prepare pass, tells its observers where its own
// origin lands in window coordinates; a projection sits in another tree,
// creates such an origin for itself and moves its children to the reported
// point (hidden in every frame without a report).
//
// Threading: main thread only (the prepare pass); the observers run there
// under the render manager's lock.
#pragma once

#include "foundation/ZGeometry.h"
#include "foundation/ZSelector.h"
#include "gl/scene/objects/ZGLSceneObject.h"

class ZGLProjectionOrigin : public ZGLSceneObject {
  Z_DECLARE_CLASS(ZGLProjectionOrigin, ZGLSceneObject)

 public:
  using PositionObserver = ZSelectorBase<ZGLProjectionOrigin*, ZPoint>;

  static void create(ZSmartPtr<ZGLProjectionOrigin>& out, ZGLRenderManager* manager);

  ZGLMatrix4 prepare(ZGLPrepareInfo* info) override;
  // Takes over a callback that nothing else holds.
  void addPositionObserver(PositionObserver* observer);
  void removePositionObservers(const ZObject* target);

  bool m_onlyWhenVisible = false;

 private:
  ZSelectorList<ZGLProjectionOrigin*, ZPoint> m_positionObservers;
};

class ZGLProjection : public ZGLSceneObject {
  Z_DECLARE_CLASS(ZGLProjection, ZGLSceneObject)

 public:
  ZGLProjection();
  ~ZGLProjection() override;

  static void create(ZSmartPtr<ZGLProjection>& out, ZGLRenderManager* manager);

  // Also makes a new origin bound to the same manager.
  void setRenderManager(ZGLRenderManager* manager) override;
  // Hides the projection until its origin reports again.
  ZGLMatrix4 prepare(ZGLPrepareInfo* info) override;

  virtual void originMoved(ZGLProjectionOrigin* origin, ZPoint point);
  virtual void createOrigin();

  ZGLProjectionOrigin* origin() const { return m_origin.get(); }

  // Bit 0 rounds x, bit 1 rounds y to whole units.
  int32_t m_roundingFlags = 3;

 private:
  ZSmartPtr<ZGLProjectionOrigin> m_origin;
};
