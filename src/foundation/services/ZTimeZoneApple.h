// The system's time zone in the Windows form: the IANA name the system
// reports is mapped to a Windows zone, whose information and the rule in
// force at construction time are kept. A name without a Windows zone gives
// the neutral "Client Local Time" information. The system zone and the time
// are read once, when the object is built.
//
// Threading: unchanged after construction; any thread.
#pragma once

#include <cstdint>

#include "foundation/services/ZTimeZone.h"

class ZTimeZoneInformation;
class ZTimeZoneRule;

class ZTimeZoneApple : public ZTimeZone {
  Z_DECLARE_CLASS(ZTimeZoneApple, ZTimeZone)

 public:
  // The system zone, now.
  ZTimeZoneApple();
  // The named zone at the given Unix time.
  ZTimeZoneApple(const ZString* zoneName, int64_t unixTime);
  ~ZTimeZoneApple() override;

  static ZObject* createInstance() { return new ZTimeZoneApple(); }

  int32_t fillTimeZoneRecord(ZTimeZoneRecord* record) const override;
  void name(ZSmartPtr<ZString>& out) const override;
  void displayName(ZSmartPtr<ZString>& out) const override;
  void standardName(ZSmartPtr<ZString>& out) const override;
  void daylightName(ZSmartPtr<ZString>& out) const override;
  int32_t bias() const override;

  ZTimeZoneRule* currentRule() const { return m_rule; }

 private:
  void init(const ZString* zoneName, int64_t unixTime);

  ZSmartPtr<ZTimeZoneInformation> m_information;
  ZSmartPtr<ZTimeZoneRule> m_rule;
  ZSmartPtr<ZString> m_name;
};
