// An invisible container that owns a row of button segments, places them
// side by side at their image sizes, can make them act as a radio group
// (exclusive: every segment toggles, and activating one turns the others
// off) and tells its listeners which segment was activated. It draws
// nothing itself.
//
// Threading: main thread only, like the buttons it owns. The segment list
// takes no lock; segmentSelectedEvents' callbacks run synchronously inside
// the segment's action, on the main thread.
#pragma once

#include "foundation/ZSelector.h"
#include "gl/scene/objects/ZGLSprite.h"

class ZGLButton;
class ZGLControl;
class ZMutableArray;

// Each callback receives the activated segment, held for the delivery, and
// its index.
using ZGLSegmentEventList = ZSelectorList<ZGLButton*, int64_t>;

class ZGLSegmentedControl : public ZGLSprite {
  Z_DECLARE_CLASS(ZGLSegmentedControl, ZGLSprite)

 public:
  ZGLSegmentedControl();
  ~ZGLSegmentedControl() override;

  static void create(ZSmartPtr<ZGLSegmentedControl>& out, ZGLRenderManager* manager);

  // Only records the manager: no model and no effect.
  void attach(ZGLRenderManager* manager) override;
  // The scene object's size; a dimension that is exactly 0 takes the sum
  // of the segments' image sizes in points.
  ZGLLayoutBounds computeLayoutBounds() override;
  // The container's own rectangle, then the segments in a row from x 0 at
  // their scaled image sizes; the container neither stretches nor clips
  // them.
  void setBoundingRect(const ZRect& rect) override;

  // Drops segments from the end or appends new buttons (toggling when
  // exclusive) added as children.
  void setSegmentCount(int64_t count);
  int64_t segmentCount() const;
  // Null for an index out of range.
  void segmentAt(ZSmartPtr<ZGLButton>& out, int64_t index) const;
  // Stores the flag and sets every segment's toggles to it.
  void setExclusive(bool exclusive);
  bool isExclusive() const { return m_exclusive; }
  // Exclusive only: turns segment i on and every other off; out of range,
  // or not exclusive, does nothing.
  void selectSegment(int64_t index);

  ZGLSegmentEventList m_segmentSelectedEvents;

 private:
  // In each segment's action list, after the button's own toggle.
  void segmentActivated(ZGLControl* control);

  ZSmartPtr<ZMutableArray> m_segments;
  bool m_exclusive = false;
};
