/*
 * Answers a neighbour query by handing the IPv4 address to RouteTable and wrapping the link bytes
 * it finds in a ZData. The file-scope registration ties the class to the interface's name, which
 * is how ZARPQuery::create reaches it.
 */
#include "net/ZARPQueryApple.h"

#include <vector>

#include "foundation/ZClassFactory.h"
#include "foundation/ZData.h"
#include "foundation/ZLog.h"
#include "net/ZSocketAddress.h"
#include "platform/systemconfiguration/RouteTable.h"

Z_CLASS_NAME_DEF(ZARPQueryApple);

namespace {

const char kTag[] = "ZARPQueryApple";

const ZClassRegistration gRegistration(ZARPQueryApple::kClassName, ZARPQuery::kClassName,
                                       &ZARPQueryApple::createInstance);

}  // namespace

ZObject* ZARPQueryApple::createInstance() { return new ZARPQueryApple; }

ZResult ZARPQueryApple::lookup(const ZSocketAddress* address, ZSmartPtr<ZData>& out) {
  if (!address || address->kind() != kZSocketFamilyIPv4) return kZResultFail;
  std::vector<uint8_t> link;
  switch (scnl::RouteTable::neighbourLinkAddress(address->ipv4Address(), link)) {
    case scnl::RouteTable::kFound:
      ZData::dataWithBytes(out, link.data(), link.size());
      // The new object comes back through out alone, so a null there is the sign of failure.
      return out ? kZResultOK : kZResultFail;
    case scnl::RouteTable::kDumpFailed:
      zLog(kTag, this, 1, "retrieval of routing table fail");
      return kZResultFail;
    // A missing entry is an ordinary outcome and fails without a log line.
    case scnl::RouteTable::kNotFound:
      break;
  }
  return kZResultFail;
}
