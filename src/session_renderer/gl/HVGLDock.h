// One edge-pull dock: a sprite resting just outside one edge of the session
// view that slides in while the user drags the remote screen past that
// edge, following the pull, and vanishes when the pull ends. Its size is
// its bitmap's size in points (0 x 0 without one, so nothing is drawn). It
// is placed in the view's coordinates, not under its parent's scroll and
// zoom, and never takes input.
//
// The screen scroll tree owns four (left, right, bottom, top), sets their
// resting frames and pulls them; a dock moves towards its pull at four of
// its own sizes per second.
//
// Threading: main thread only (the scroll tree drives it inside the frame).
// No callbacks.
#pragma once

#include "foundation/ZGeometry.h"
#include "gl/scene/objects/ZGLSprite.h"

class HVGLDock : public ZGLSprite {
  Z_DECLARE_CLASS(HVGLDock, ZGLSprite)

 public:
  static void create(ZSmartPtr<HVGLDock>& out, ZGLRenderManager* manager);
  ~HVGLDock() override;

  // Where the pull wants the dock, each component held to the dock's size
  // with its sign. True when the requested pull (before that clamp) passes
  // half the dock's size on either axis.
  bool setPull(const ZPoint& pull);
  // Makes the dock vanish at once.
  void resetCurrentOffset() { m_currentOffset = ZPoint{}; }

  // Moves the current offset towards the target (see the class comment).
  ZGLMatrix4 prepare(ZGLPrepareInfo* info) override;
  void render(ZGLRenderInfo* info) override;
  bool hitTestPoint(const ZPoint& point) override;
  bool hitTestPointNow(const ZPoint& point) override;
  bool hitTestTouch(ZGLTouch* touch) override;
  bool hitTestMouse(ZGLMouseEvent* event) override;
  bool hitTestTablet(ZGLTabletEvent* event) override;
  bool hitTestHiLevel(ZGLHiLevelEvent* event) override;

  // The dock's size in points (integers), from its applied bitmap.
  ZIntSize dockSize() const;
  const ZPoint& currentOffset() const { return m_currentOffset; }
  const ZPoint& targetOffset() const { return m_targetOffset; }

 private:
  HVGLDock() = default;

  ZPoint m_currentOffset;
  ZPoint m_targetOffset;
};
