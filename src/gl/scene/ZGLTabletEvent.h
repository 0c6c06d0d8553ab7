// Pen tablet events. Platform views fill the two plain records of
// ZTabletRecords.h (the remote-input code takes the same records) and the
// toolkit wraps a copy in ZGLTabletPointEvent or ZGLTabletProximityEvent. Session views overwrite
// the record's screen location with the point in view coordinates, through
// setLocation(), before dispatch.
//
// Threading: the dispatching (main) thread only; nothing is synchronised.
#pragma once

#include <cstdint>

#include "foundation/ZGeometry.h"
#include "gl/scene/ZGLEvent.h"
#include "gl/scene/imaging/ZTabletRecords.h"

// Never made by itself.
class ZGLTabletEvent : public ZGLEvent {
  Z_DECLARE_CLASS(ZGLTabletEvent, ZGLEvent)

 public:
  virtual ZPoint location() const = 0;
  virtual void setLocation(const ZPoint& point) = 0;
  virtual bool isHovering() const = 0;
  virtual bool isPenDown() const = 0;
};

// Pen down while the primary button bit is set; hovering otherwise.
class ZGLTabletPointEvent : public ZGLTabletEvent {
  Z_DECLARE_CLASS(ZGLTabletPointEvent, ZGLTabletEvent)

 public:
  explicit ZGLTabletPointEvent(const ZTabletPointEvent& record);

  static void create(ZSmartPtr<ZGLTabletPointEvent>& out, const ZTabletPointEvent& record);

  ZPoint location() const override { return m_record.m_location; }
  void setLocation(const ZPoint& point) override { m_record.m_location = point; }
  bool isHovering() const override { return !isPenDown(); }
  bool isPenDown() const override { return (m_record.m_pressedButtons & 1u) != 0; }

  ZTabletPointEvent m_record;
};

// Always hovering, never pen down.
class ZGLTabletProximityEvent : public ZGLTabletEvent {
  Z_DECLARE_CLASS(ZGLTabletProximityEvent, ZGLTabletEvent)

 public:
  explicit ZGLTabletProximityEvent(const ZTabletProximityEvent& record);

  static void create(ZSmartPtr<ZGLTabletProximityEvent>& out,
                     const ZTabletProximityEvent& record);

  ZPoint location() const override { return m_record.m_location; }
  void setLocation(const ZPoint& point) override { m_record.m_location = point; }
  bool isHovering() const override { return true; }
  bool isPenDown() const override { return false; }

  ZTabletProximityEvent m_record;
};
