// One mode of a display: its size in pixels and in points, refresh rate,
// depth, scale and scan type. Describes the local displays (the display
// manager) and the remote ones a video channel reports.
//
// Threading: immutable after creation; may be shared between threads.
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"

class HVDisplayMode : public ZObject {
  Z_DECLARE_CLASS(HVDisplayMode, ZObject)

 public:
  HVDisplayMode(uint32_t modeId, int64_t physicalWidth, int64_t physicalHeight,
                int64_t logicalWidth, int64_t logicalHeight, double refreshRate, uint32_t depth,
                double scale, bool interlaced);

  // Every field equal, scales within 1e-7; a NaN refresh rate equals nothing.
  bool isEqual(const ZObject* other) const override;
  void description(ZSmartPtr<ZString>& out) const override;

  // The same mode apart from the identifier: what a display offers under
  // another identifier still is this mode.
  bool matches(const HVDisplayMode& other) const;

  uint32_t modeId() const { return m_modeId; }
  int64_t physicalWidth() const { return m_physicalWidth; }
  int64_t physicalHeight() const { return m_physicalHeight; }
  int64_t logicalWidth() const { return m_logicalWidth; }
  int64_t logicalHeight() const { return m_logicalHeight; }
  // Hz; 0 when the display does not report one.
  double refreshRate() const { return m_refreshRate; }
  // Bits per pixel; 0 for local modes.
  uint32_t depth() const { return m_depth; }
  // Pixels per point.
  double scale() const { return m_scale; }
  bool interlaced() const { return m_interlaced; }

 private:
  uint32_t m_modeId;
  int64_t m_physicalWidth;
  int64_t m_physicalHeight;
  int64_t m_logicalWidth;
  int64_t m_logicalHeight;
  double m_refreshRate;
  uint32_t m_depth;
  double m_scale;
  bool m_interlaced;
};
