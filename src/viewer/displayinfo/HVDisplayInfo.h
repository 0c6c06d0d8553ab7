// One display: its identifier, its place in the physical (pixel) and the
// logical (point) arrangement, the modes it offers and the current one.
//
// Threading: immutable once its configuration is built (the builder alone
// moves the physical rectangle); may then be shared between threads.
#pragma once

#include <cstdint>

#include "foundation/ZGeometry.h"
#include "foundation/ZObject.h"

class ZArray;
class HVDisplayMode;

class HVDisplayInfo : public ZObject {
  Z_DECLARE_CLASS(HVDisplayInfo, ZObject)

 public:
  // modes: HVDisplayMode elements, held.
  HVDisplayInfo(uint32_t displayId, uint32_t currentModeId, ZArray* modes,
                const ZIntRect& physicalRect, const ZIntRect& logicalRect);
  ~HVDisplayInfo() override;

  void description(ZSmartPtr<ZString>& out) const override;

  uint32_t displayId() const { return m_displayId; }
  uint32_t currentModeId() const { return m_currentModeId; }
  const ZIntRect& physicalRect() const { return m_physicalRect; }
  const ZIntRect& logicalRect() const { return m_logicalRect; }
  // The first mode with the current identifier, or null.
  HVDisplayMode* currentMode() const;
  ZArray* modes() const { return m_modes.get(); }
  // The first mode with the identifier, or null.
  HVDisplayMode* modeById(uint32_t modeId) const;

  // For the configuration's builder, before anyone else sees the record.
  void setPhysicalRect(const ZIntRect& rect) { m_physicalRect = rect; }

 private:
  uint32_t m_displayId;
  ZIntRect m_physicalRect;
  ZIntRect m_logicalRect;
  ZSmartPtr<ZArray> m_modes;
  uint32_t m_currentModeId;
};
