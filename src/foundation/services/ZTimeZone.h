// ZTimeZone: the client's time zone in the Windows form that the RDP client
// sends to the server. Abstract; ZTimeZoneApple answers for the system zone,
// ZTimeZoneGeneric is the neutral fallback. The static functions map IANA
// zone names ("Europe/Berlin") to Windows zone ids through the constant
// tables.
//
// Threading: objects are unchanged after construction (except
// ZTimeZoneGeneric's bias) and may be read on any thread; the static
// functions read constant tables only.
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"
#include "foundation/services/ZTimeZoneRecord.h"

class ZArray;
class ZString;

class ZTimeZone : public ZObject {
  Z_DECLARE_CLASS(ZTimeZone, ZObject)

 public:
  // A new object each call: the first implementation of "ZTimeZone" in the
  // class registry (the system zone), else a ZTimeZoneGeneric.
  static void create(ZSmartPtr<ZTimeZone>& out);

  // Fills the record and answers its bias.
  virtual int32_t fillTimeZoneRecord(ZTimeZoneRecord* record) const = 0;
  virtual void name(ZSmartPtr<ZString>& out) const = 0;
  virtual void displayName(ZSmartPtr<ZString>& out) const = 0;
  virtual void standardName(ZSmartPtr<ZString>& out) const = 0;
  virtual void daylightName(ZSmartPtr<ZString>& out) const = 0;
  // Minutes; UTC = local time + bias.
  virtual int32_t bias() const = 0;

  // The Windows id of the first id pair whose names include the name
  // exactly; null when none does.
  static void windowsIdForZoneNameDirect(ZSmartPtr<ZString>& out, const ZString* name);
  // The other names of the first alias group holding the name, in group
  // order; empty when no group holds it.
  static void otherAliasesForZoneName(ZSmartPtr<ZArray>& out, const ZString* name);
  // The first alias group holding the name, or the name alone.
  static void aliasGroupForZoneName(ZSmartPtr<ZArray>& out, const ZString* name);
  // The direct look-up of the name, else of its other aliases in order;
  // the empty string when all fail.
  static void windowsIdForZoneName(ZSmartPtr<ZString>& out, const ZString* name);
  // The IANA names (separated by single spaces) of the first id pair with
  // that Windows id, or the empty string.
  static void zoneNamesForWindowsId(ZSmartPtr<ZString>& out, const ZString* windowsId);
  static uint64_t windowsIdPairCount();
};
