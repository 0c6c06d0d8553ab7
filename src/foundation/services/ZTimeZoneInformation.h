// A Windows time zone as the table gives it (bias, daylight support, the
// three names and the daylight rules), and its transfer into the record the
// RDP client sends. Without a table entry it is the neutral zone "Client
// Local Time": bias 0, no daylight time, no rules.
//
// Threading: unchanged after construction; any thread.
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"
#include "foundation/services/ZTimeZoneRecord.h"
#include "foundation/services/ZTimeZoneTables.h"

class ZString;
class ZTimeZoneRule;
class ZTimeZoneRuleArray;

class ZTimeZoneInformation : public ZObject {
  Z_DECLARE_CLASS(ZTimeZoneInformation, ZObject)

 public:
  // Names are taken as UTF-8; the entry's id is not kept. Null gives the
  // neutral zone.
  explicit ZTimeZoneInformation(const ZTimeZoneTableEntry* entry);
  ~ZTimeZoneInformation() override;

  // The first table entry whose id equals id byte for byte, or the neutral
  // zone (also for a null id).
  static void createForWindowsId(ZSmartPtr<ZTimeZoneInformation>& out, const char* windowsId);
  // The same from the string's ASCII characters; a null string gives null.
  static void createForWindowsId(ZSmartPtr<ZTimeZoneInformation>& out, const ZString* windowsId);

  // Minutes; UTC = local time + bias.
  int32_t bias() const { return m_bias; }
  bool supportsDaylight() const { return m_supportsDaylight; }
  void displayName(ZSmartPtr<ZString>& out) const;
  void standardName(ZSmartPtr<ZString>& out) const;
  void daylightName(ZSmartPtr<ZString>& out) const;
  ZTimeZoneRuleArray* rules() const { return m_rules; }

  // Clears the record and fills it: bias, the names (ASCII, at most 63
  // characters), and, when a rule is given and the zone knows daylight time,
  // the rule's dates with daylight bias = -delta. The standard bias is 0.
  void fill(ZTimeZoneRecord* record, const ZTimeZoneRule* rule) const;

 private:
  int32_t m_bias = 0;
  bool m_supportsDaylight = false;
  ZSmartPtr<ZString> m_displayName;
  ZSmartPtr<ZString> m_standardName;
  ZSmartPtr<ZString> m_daylightName;
  ZSmartPtr<ZTimeZoneRuleArray> m_rules;
};
