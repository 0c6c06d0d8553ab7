// A bar of controls: a sprite whose children a box layouter places, with an
// optional overflow indicator (one of its children) shown at its right end,
// vertically centred, while the layouter reports that the children do not
// fit. Mouse and pen input that reaches the toolbar stops there; a double
// tap is reported. The indicator takes no part in the toolbar's layout or
// natural size.
//
// Threading: main thread only. The lists' callbacks run there, inside the
// layout pass (under the render manager's lock) or inside the handler.
#pragma once

#include "foundation/ZSelector.h"
#include "gl/scene/objects/ZGLSprite.h"

class ZGLToolbar;

// Each callback receives the toolbar.
using ZGLToolbarEventList = ZSelectorList<ZGLToolbar*>;
// Each callback receives the toolbar and whether the indicator was shown
// (true) or hidden (false).
using ZGLToolbarOverflowEventList = ZSelectorList<ZGLToolbar*, bool>;

class ZGLToolbar : public ZGLSprite {
  Z_DECLARE_CLASS(ZGLToolbar, ZGLSprite)

 public:
  ZGLToolbar();
  ~ZGLToolbar() override;

  static void create(ZSmartPtr<ZGLToolbar>& out, ZGLRenderManager* manager);

  // The sprite's bounds measured with the indicator hidden.
  ZGLLayoutBounds computeLayoutBounds() override;
  // Swallowed.
  void handleMouse(ZGLMouseEvent* event) override;
  void handleTablet(ZGLTabletEvent* event) override;
  // A double tap notifies m_doubleTapEvents; every high-level event stops.
  void handleHiLevel(ZGLHiLevelEvent* event) override;
  // Runs the layouter with the indicator hidden, then shows the indicator
  // when a box layouter overflowed and tells m_overflowChangedEvents when
  // its visibility changed.
  void layoutContent() override;
  // The indicator's layout bounds, or a zero record.
  ZGLLayoutBounds overflowAccessoryBounds() override;

  // Replaces the indicator among the children; it starts hidden. Null
  // removes it.
  void setOverflowIndicator(ZGLSceneObject* indicator);
  ZGLSceneObject* overflowIndicator() const { return m_overflowIndicator.get(); }

  ZGLToolbarEventList m_doubleTapEvents;
  ZGLToolbarOverflowEventList m_overflowChangedEvents;

 private:
  ZSmartPtr<ZGLSceneObject> m_overflowIndicator;
};
