/*
 * Finds a Windows zone in the constant table by its id, keeps its names and rules as objects, and
 * writes them into a record. Both look-ups end in the constructor, which turns a missing entry
 * into the neutral zone. A caller picks a rule from rules() and passes it back to fill.
 */
#include "foundation/services/ZTimeZoneInformation.h"

#include <cstring>
#include <string>

#include "foundation/ZString.h"
#include "foundation/services/ZTimeZoneRule.h"
#include "foundation/services/ZTimeZoneRuleArray.h"

Z_CLASS_NAME_DEF(ZTimeZoneInformation);

namespace {

constexpr char kNeutralName[] = "Client Local Time";

// Characters outside ASCII become '?'; the name always ends in a NUL.
void copyName(char (&destination)[64], const ZString* name) {
  // The destination keeps its cleared bytes, so a missing name reads as empty.
  if (!name) return;
  uint64_t length = name->length();
  // The last byte is left untouched and serves as the NUL that fill's memset put there.
  if (length > sizeof destination - 1) length = sizeof destination - 1;
  for (uint64_t i = 0; i < length; ++i) {
    char16_t unit = name->characterAtIndex(i);
    // Works by UTF-16 unit, so a character stored as a surrogate pair becomes two question marks.
    destination[i] = unit < 0x80 ? static_cast<char>(unit) : '?';
  }
}

}  // namespace

ZTimeZoneInformation::ZTimeZoneInformation(const ZTimeZoneTableEntry* entry) {
  if (!entry) {
    ZString::stringWithLiteral(m_displayName, kNeutralName);
    m_standardName = m_displayName;
    m_daylightName = m_displayName;
    // An empty array instead of null lets callers search the rules without a check.
    m_rules = new ZTimeZoneRuleArray();
    return;
  }
  m_bias = entry->bias;
  m_supportsDaylight = entry->supportsDaylight != 0;
  ZString::stringWithUTF8String(m_displayName, entry->displayName);
  ZString::stringWithUTF8String(m_standardName, entry->standardName);
  ZString::stringWithUTF8String(m_daylightName, entry->daylightName);
  m_rules = new ZTimeZoneRuleArray(entry->rules, static_cast<size_t>(entry->ruleCount));
}

ZTimeZoneInformation::~ZTimeZoneInformation() = default;

void ZTimeZoneInformation::createForWindowsId(ZSmartPtr<ZTimeZoneInformation>& out,
                                              const char* windowsId) {
  const ZTimeZoneTableEntry* found = nullptr;
  if (windowsId) {
    const ZTimeZoneTableEntry* table = zTimeZoneTable();
    for (size_t i = 0, n = zTimeZoneTableCount(); i < n && !found; ++i)
      if (strcmp(table[i].windowsId, windowsId) == 0) found = &table[i];
  }
  out = new ZTimeZoneInformation(found);
}

void ZTimeZoneInformation::createForWindowsId(ZSmartPtr<ZTimeZoneInformation>& out,
                                              const ZString* windowsId) {
  if (!windowsId) {
    out = nullptr;
    return;
  }
  // A non-ASCII character can match no table id.
  std::string ascii;
  for (uint64_t i = 0, n = windowsId->length(); i < n; ++i) {
    char16_t unit = windowsId->characterAtIndex(i);
    // A NUL inside the string would end c_str() early, and "UTC" followed by NUL and more text
    // would match "UTC".
    ascii.push_back(unit < 0x80 && unit != 0 ? static_cast<char>(unit) : '\x7f');
  }
  createForWindowsId(out, ascii.c_str());
}

void ZTimeZoneInformation::displayName(ZSmartPtr<ZString>& out) const { out = m_displayName; }
void ZTimeZoneInformation::standardName(ZSmartPtr<ZString>& out) const { out = m_standardName; }
void ZTimeZoneInformation::daylightName(ZSmartPtr<ZString>& out) const { out = m_daylightName; }

void ZTimeZoneInformation::fill(ZTimeZoneRecord* record, const ZTimeZoneRule* rule) const {
  // Has to come first: copyName writes no terminator, and the fields skipped below must read as
  // zero.
  memset(record, 0, sizeof *record);
  record->bias = m_bias;
  copyName(record->standardName, m_standardName);
  copyName(record->daylightName, m_daylightName);
  if (rule && m_supportsDaylight) {
    // The sign turns because bias is subtracted from UTC to get local time: a delta of 60 gives
    // -60.
    record->daylightBias = -rule->daylightDelta();
    record->standardDate = rule->standardDate();
    record->daylightDate = rule->daylightDate();
  }
}
