/*
 * Stores the geometry, refresh rate, depth, scale and scan type of one display mode, and compares
 * and prints them. The constructor takes the values unchecked, and nothing here alters them
 * afterwards. Equality is built on matches(): isEqual() adds the type and identifier tests to it.
 */
#include "viewer/displayinfo/HVDisplayMode.h"

#include <cmath>

#include "foundation/ZString.h"

Z_CLASS_NAME_DEF(HVDisplayMode);

HVDisplayMode::HVDisplayMode(uint32_t modeId, int64_t physicalWidth, int64_t physicalHeight,
                             int64_t logicalWidth, int64_t logicalHeight, double refreshRate,
                             uint32_t depth, double scale, bool interlaced)
    : m_modeId(modeId),
      m_physicalWidth(physicalWidth),
      m_physicalHeight(physicalHeight),
      m_logicalWidth(logicalWidth),
      m_logicalHeight(logicalHeight),
      m_refreshRate(refreshRate),
      m_depth(depth),
      m_scale(scale),
      m_interlaced(interlaced) {}

bool HVDisplayMode::matches(const HVDisplayMode& other) const {
  // Only the scale gets a tolerance: 1.5 and 1.50000005 match, 1.5 and 1.5001 do not. The refresh
  // rates must be identical, so 59.94 and 59.95 Hz are two modes.
  return m_logicalWidth == other.m_logicalWidth && m_logicalHeight == other.m_logicalHeight &&
         m_physicalWidth == other.m_physicalWidth &&
         m_physicalHeight == other.m_physicalHeight && m_refreshRate == other.m_refreshRate &&
         m_depth == other.m_depth && std::fabs(m_scale - other.m_scale) < 1e-7 &&
         m_interlaced == other.m_interlaced;
}

bool HVDisplayMode::isEqual(const ZObject* other) const {
  const HVDisplayMode* mode = zCast<HVDisplayMode>(other);
  // matches() compares the refresh rates with ==, which a NaN never passes.
  return mode && mode->m_modeId == m_modeId && matches(*mode);
}

void HVDisplayMode::description(ZSmartPtr<ZString>& out) const {
  // The casts to long long make the arguments fit %lld on platforms where int64_t is a plain long.
  ZString::stringWithCFormat(out,
                             "{%x: logical %lldx%lld, physical %lldx%lld, %0.2f Hz, %u bpp, "
                             "scale %0.4f i %d}\n",
                             m_modeId, static_cast<long long>(m_logicalWidth),
                             static_cast<long long>(m_logicalHeight),
                             static_cast<long long>(m_physicalWidth),
                             static_cast<long long>(m_physicalHeight), m_refreshRate, m_depth,
                             m_scale, m_interlaced ? 1 : 0);
}
