/*
 * Answers from neutral zone information, except for the name and the bias, which belong to this
 * object.
 */
#include "foundation/services/ZTimeZoneGeneric.h"

#include "foundation/ZString.h"
#include "foundation/services/ZTimeZoneInformation.h"

Z_CLASS_NAME_DEF(ZTimeZoneGeneric);

ZTimeZoneGeneric::ZTimeZoneGeneric()
    : m_information(new ZTimeZoneInformation(nullptr)), m_bias(m_information->bias()) {}

ZTimeZoneGeneric::~ZTimeZoneGeneric() = default;

int32_t ZTimeZoneGeneric::fillTimeZoneRecord(ZTimeZoneRecord* record) const {
  m_information->fill(record, nullptr);
  // Must follow fill, which writes the information's own bias and would undo a value from setBias.
  record->bias = m_bias;
  return m_bias;
}

void ZTimeZoneGeneric::name(ZSmartPtr<ZString>& out) const {
  ZString::stringWithLiteral(out, "Client Time Zone");
}
void ZTimeZoneGeneric::displayName(ZSmartPtr<ZString>& out) const {
  m_information->displayName(out);
}
void ZTimeZoneGeneric::standardName(ZSmartPtr<ZString>& out) const {
  m_information->standardName(out);
}
void ZTimeZoneGeneric::daylightName(ZSmartPtr<ZString>& out) const {
  m_information->daylightName(out);
}
