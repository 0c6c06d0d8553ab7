// The neutral time zone: "Client Local Time" without daylight rules, with a
// bias (0 unless set) that the caller may change.
//
// Threading: setBias must not race with readers; otherwise any thread.
#pragma once

#include <cstdint>

#include "foundation/services/ZTimeZone.h"

class ZTimeZoneInformation;

class ZTimeZoneGeneric : public ZTimeZone {
  Z_DECLARE_CLASS(ZTimeZoneGeneric, ZTimeZone)

 public:
  ZTimeZoneGeneric();
  ~ZTimeZoneGeneric() override;

  // Fills the neutral record with this object's bias.
  int32_t fillTimeZoneRecord(ZTimeZoneRecord* record) const override;
  // "Client Time Zone".
  void name(ZSmartPtr<ZString>& out) const override;
  void displayName(ZSmartPtr<ZString>& out) const override;
  void standardName(ZSmartPtr<ZString>& out) const override;
  void daylightName(ZSmartPtr<ZString>& out) const override;
  int32_t bias() const override { return m_bias; }
  void setBias(int32_t bias) { m_bias = bias; }

 private:
  ZSmartPtr<ZTimeZoneInformation> m_information;
  int32_t m_bias;
};
