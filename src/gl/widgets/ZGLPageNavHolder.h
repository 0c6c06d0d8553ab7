// The container of a page tree's whole page control. It is placed in the
// tree's viewport coordinates whatever the scroll offset (its prepare step
// answers the identity), and it takes an event only inside its rectangle
// (property 10), so that the content around the control still scrolls.
//
// Properties: 10 the rectangle (a ZGLRectValue; absent gives zero).
//
// Threading: setters and getters on any thread through the render manager;
// the hit tests read the rectangle through the manager; prepare runs on
// the main thread.
#pragma once

#include "foundation/ZGeometry.h"
#include "gl/scene/objects/ZGLSceneObject.h"

enum ZGLPageNavHolderKey : uint32_t {
  kZGLPageNavHolderKeyRect = 10,
};

class ZGLPageNavHolder : public ZGLSceneObject {
  Z_DECLARE_CLASS(ZGLPageNavHolder, ZGLSceneObject)

 public:
  static void create(ZSmartPtr<ZGLPageNavHolder>& out, ZGLRenderManager* manager);

  bool applyProperty(ZObject* value, uint32_t key) override;
  void propertyValue(ZSmartPtr<ZObject>& out, uint32_t key) const override;
  // The identity, whatever the accumulated matrix: the scroll offset the
  // tree hands down must not move the control.
  ZGLMatrix4 prepare(ZGLPrepareInfo* info) override;
  // Each true exactly when the event's location lies in the rectangle
  // (origin inclusive, far edges exclusive).
  bool hitTestTouch(ZGLTouch* touch) override;
  bool hitTestMouse(ZGLMouseEvent* event) override;
  bool hitTestTablet(ZGLTabletEvent* event) override;
  bool hitTestHiLevel(ZGLHiLevelEvent* event) override;

  ZRect rect() const;
  void setRect(const ZRect& rect);
  const ZRect& rectNow() const { return m_rect; }

 private:
  bool containsPoint(const ZPoint& point) const;

  ZRect m_rect;
};
