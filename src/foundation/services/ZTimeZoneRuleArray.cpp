/*
 * Turns table records into rule objects and searches them by instant. The look-ups by clock and by
 * Unix time both convert to ticks and end in ruleForTicks.
 */
#include "foundation/services/ZTimeZoneRuleArray.h"

#include <ctime>

#include "foundation/ZArray.h"
#include "foundation/services/ZTimeZoneRule.h"

Z_CLASS_NAME_DEF(ZTimeZoneRuleArray);

ZTimeZoneRuleArray::ZTimeZoneRuleArray() { ZMutableArray::create(m_rules); }

ZTimeZoneRuleArray::ZTimeZoneRuleArray(const ZTimeZoneTableRule* rules, size_t count)
    : ZTimeZoneRuleArray() {
  // A null table gives an empty array whatever the count says.
  if (!rules) return;
  for (size_t i = 0; i < count; ++i) {
    ZSmartPtr<ZTimeZoneRule> rule(new ZTimeZoneRule(rules[i]));
    m_rules->addObject(rule);
  }
}

ZTimeZoneRuleArray::~ZTimeZoneRuleArray() = default;

const ZArray* ZTimeZoneRuleArray::rules() const { return m_rules; }

void ZTimeZoneRuleArray::ruleForTicks(ZSmartPtr<ZTimeZoneRule>& out, uint64_t ticks) const {
  uint64_t count = m_rules->count();
  for (uint64_t i = 0; i < count; ++i) {
    auto* rule = static_cast<ZTimeZoneRule*>(m_rules->objectAtIndexUnretained(i));
    // Where ranges overlap, the earlier rule wins, so table order matters.
    if (rule->contains(ticks)) {
      out = rule;
      return;
    }
  }
  out = nullptr;
}

void ZTimeZoneRuleArray::currentRule(ZSmartPtr<ZTimeZoneRule>& out) const {
  ruleForUnixTime(out, static_cast<int64_t>(time(nullptr)));
}

void ZTimeZoneRuleArray::ruleForUnixTime(ZSmartPtr<ZTimeZoneRule>& out, int64_t seconds) const {
  ruleForTicks(out, ticksForUnixTime(seconds));
}

uint64_t ZTimeZoneRuleArray::ticksForUnixTime(int64_t seconds) {
  // The Unix time of tick 0, -62135596800.
  constexpr int64_t kEarliest = -static_cast<int64_t>(kZUnixEpochTicks / kZTicksPerSecond);
  constexpr int64_t kLatest =
      static_cast<int64_t>((UINT64_MAX - kZUnixEpochTicks) / kZTicksPerSecond);
  // Both limits are tested before the arithmetic, since subtracting kEarliest from INT64_MAX would
  // overflow.
  if (seconds <= kEarliest) return 0;
  if (seconds >= kLatest) return UINT64_MAX;
  // For 1 second this is 62135596801 * 10000000 = 621355968010000000.
  return static_cast<uint64_t>(seconds - kEarliest) * kZTicksPerSecond;
}
