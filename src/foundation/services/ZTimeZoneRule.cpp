/*
 * Builds a rule either from a table record or from single values, copying the dates so that the
 * rule does not depend on the caller's storage.
 */
#include "foundation/services/ZTimeZoneRule.h"

Z_CLASS_NAME_DEF(ZTimeZoneRule);

ZTimeZoneRule::ZTimeZoneRule(const ZTimeZoneTableRule& rule)
    : m_startTicks(rule.startTicks),
      m_endTicks(rule.endTicks),
      m_daylightDelta(rule.daylightDelta),
      m_standardDate(rule.standardDate),
      m_daylightDate(rule.daylightDate) {}

ZTimeZoneRule::ZTimeZoneRule(uint64_t startTicks, uint64_t endTicks, int32_t daylightDelta,
                             const ZSystemTime* standardDate, const ZSystemTime* daylightDate)
    : m_startTicks(startTicks), m_endTicks(endTicks), m_daylightDelta(daylightDelta) {
  // Without a date the member keeps the zero value from its initialiser.
  if (standardDate) m_standardDate = *standardDate;
  if (daylightDate) m_daylightDate = *daylightDate;
}
