// One yearly daylight-time rule of a Windows time zone and the inclusive
// range of instants (ticks) to which it applies.
//
// Threading: unchanged after construction; any thread.
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"
#include "foundation/services/ZTimeZoneTables.h"

class ZTimeZoneRule : public ZObject {
  Z_DECLARE_CLASS(ZTimeZoneRule, ZObject)

 public:
  explicit ZTimeZoneRule(const ZTimeZoneTableRule& rule);
  // An absent date stays all zero.
  ZTimeZoneRule(uint64_t startTicks, uint64_t endTicks, int32_t daylightDelta,
                const ZSystemTime* standardDate, const ZSystemTime* daylightDate);

  // start <= ticks <= end.
  bool contains(uint64_t ticks) const { return m_startTicks <= ticks && ticks <= m_endTicks; }
  uint64_t startTicks() const { return m_startTicks; }
  uint64_t endTicks() const { return m_endTicks; }
  // Minutes added to the standard time while daylight time is in force.
  int32_t daylightDelta() const { return m_daylightDelta; }
  // When daylight time ends.
  const ZSystemTime& standardDate() const { return m_standardDate; }
  // When daylight time begins.
  const ZSystemTime& daylightDate() const { return m_daylightDate; }

 private:
  uint64_t m_startTicks;
  uint64_t m_endTicks;
  int32_t m_daylightDelta;
  ZSystemTime m_standardDate{};
  ZSystemTime m_daylightDate{};
};
