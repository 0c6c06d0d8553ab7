/*
 * Resolves a zone name to Windows zone information and answers the queries from the result. Both
 * constructors go through init, which sets the name, then the information, then the rule, each
 * step needing the one before. The const methods afterwards read only these members.
 */
#include "foundation/services/ZTimeZoneApple.h"

#include <ctime>

#include "foundation/ZClassFactory.h"
#include "foundation/ZString.h"
#include "foundation/services/ZTimeZoneInformation.h"
#include "foundation/services/ZTimeZoneRule.h"
#include "foundation/services/ZTimeZoneRuleArray.h"
#include "platform/foundation/TimeZoneSystem.h"

Z_CLASS_NAME_DEF(ZTimeZoneApple);

namespace {
const ZClassRegistration gRegistration(ZTimeZoneApple::kClassName, ZTimeZone::kClassName,
                                       &ZTimeZoneApple::createInstance);
}  // namespace

ZTimeZoneApple::ZTimeZoneApple() {
  ZSmartPtr<ZString> zoneName;
  ZString::stringWithStdString(zoneName, nsfoundation::systemTimeZoneName());
  init(zoneName, static_cast<int64_t>(time(nullptr)));
}

ZTimeZoneApple::ZTimeZoneApple(const ZString* zoneName, int64_t unixTime) {
  init(zoneName, unixTime);
}

ZTimeZoneApple::~ZTimeZoneApple() = default;

void ZTimeZoneApple::init(const ZString* zoneName, int64_t unixTime) {
  // Without a name an empty string stands in, so name() has a string to hand out.
  if (zoneName)
    m_name = const_cast<ZString*>(zoneName);
  else
    ZString::stringWithLiteral(m_name, "");
  ZSmartPtr<ZString> windowsId;
  // An unknown name gives an empty id, not null. That matters because a null id would leave
  // m_information null, and the next lines dereference it.
  windowsIdForZoneName(windowsId, m_name);
  ZTimeZoneInformation::createForWindowsId(m_information, windowsId);
  // m_rule becomes null when no rule covers the instant; fill then leaves the daylight fields
  // zero.
  m_information->rules()->ruleForUnixTime(m_rule, unixTime);
}

int32_t ZTimeZoneApple::fillTimeZoneRecord(ZTimeZoneRecord* record) const {
  m_information->fill(record, m_rule);
  return record->bias;
}

void ZTimeZoneApple::name(ZSmartPtr<ZString>& out) const { out = m_name; }
void ZTimeZoneApple::displayName(ZSmartPtr<ZString>& out) const {
  m_information->displayName(out);
}
void ZTimeZoneApple::standardName(ZSmartPtr<ZString>& out) const {
  m_information->standardName(out);
}
void ZTimeZoneApple::daylightName(ZSmartPtr<ZString>& out) const {
  m_information->daylightName(out);
}
int32_t ZTimeZoneApple::bias() const { return m_information->bias(); }
