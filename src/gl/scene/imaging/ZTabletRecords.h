// The two plain records of a pen tablet: a pen sample and a pen entering or
// leaving proximity. The application object fills them from the toolkit's
// events, the scene wraps them in its tablet events, and the remote-input
// code sends them; they sit here so that all three can see them.
//
// Threading: plain values; any thread.
#pragma once

#include <cstdint>

#include "foundation/ZGeometry.h"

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
