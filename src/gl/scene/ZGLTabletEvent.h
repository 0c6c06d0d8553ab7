// Pen tablet events. Platform views fill the two plain records below (the
// remote-input code takes the same records) and the toolkit wraps a copy in
// ZGLTabletPointEvent or ZGLTabletProximityEvent. Session views overwrite
// the record's screen location with the point in view coordinates, through
// setLocation(), before dispatch.
//
// Threading: the dispatching (main) thread only; nothing is synchronised.
#pragma once

#include <cstdint>

#include "foundation/ZGeometry.h"
#include "gl/scene/ZGLEvent.h"

// A pen sample.
struct ZTabletPointEvent {
  double m_timestamp = 0;
  ZPoint m_location;
  uint64_t m_deviceID = 0;
  uint32_t m_flags = 0;
  uint16_t m_pointerType = 0;
  bool m_inContact = false;
  // Bit 0: the pen tip or primary button.
  uint16_t m_pressedButtons = 0;
  double m_tiltX = 0;
  double m_tiltY = 0;
  double m_pressure = 0;
  int16_t m_tangentialPressure = 0;
  double m_rotation = 0;
  int32_t m_absX = 0;
  int32_t m_absY = 0;
  int32_t m_absZ = 0;
  int16_t m_vendor1 = 0;
  int16_t m_vendor2 = 0;
  int16_t m_vendor3 = 0;
};

// A pen entering or leaving proximity.
struct ZTabletProximityEvent {
  double m_timestamp = 0;
  bool m_enterProximity = false;
  uint64_t m_deviceID = 0;
  uint32_t m_flags = 0;
  uint16_t m_pointerType = 0;
  ZPoint m_location;
  int32_t m_absX = 0;
  int32_t m_absY = 0;
  double m_tiltX = 0;
  double m_tiltY = 0;
  uint16_t m_vendorID = 0;
  uint16_t m_tabletID = 0;
  uint16_t m_pointerID = 0;
  uint16_t m_systemTabletID = 0;
  uint16_t m_vendorPointerType = 0;
  uint32_t m_pointerSerialNumber = 0;
  uint64_t m_uniqueID = 0;
};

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
