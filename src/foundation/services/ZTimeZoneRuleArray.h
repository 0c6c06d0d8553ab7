// The daylight rules of one Windows time zone, in table order, and the
// look-up of the rule in force at an instant.
//
// Threading: unchanged after construction; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/ZObject.h"
#include "foundation/services/ZTimeZoneTables.h"

class ZArray;
class ZMutableArray;
class ZTimeZoneRule;

class ZTimeZoneRuleArray : public ZObject {
  Z_DECLARE_CLASS(ZTimeZoneRuleArray, ZObject)

 public:
  ZTimeZoneRuleArray();
  // One rule per record, in order; none when rules is null.
  ZTimeZoneRuleArray(const ZTimeZoneTableRule* rules, size_t count);
  ~ZTimeZoneRuleArray() override;

  // The rules (ZTimeZoneRule), borrowed.
  const ZArray* rules() const;

  // The first rule that contains the instant; null when none does.
  void ruleForTicks(ZSmartPtr<ZTimeZoneRule>& out, uint64_t ticks) const;
  // The rule for the present instant (time()).
  void currentRule(ZSmartPtr<ZTimeZoneRule>& out) const;
  void ruleForUnixTime(ZSmartPtr<ZTimeZoneRule>& out, int64_t seconds) const;

  // Unix seconds as ticks, held to the range of ticks.
  static uint64_t ticksForUnixTime(int64_t seconds);

 private:
  ZSmartPtr<ZMutableArray> m_rules;
};
