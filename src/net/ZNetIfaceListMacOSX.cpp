/*
 * Builds one record per interface from the getifaddrs list and reads the default gateway from the
 * routing table. The system configuration is read first, because it supplies the display name and
 * link state while the address list is walked. That list can name an interface several times, so a
 * map from name to record merges its entries. Filtering for active interfaces comes last, when the
 * records are complete.
 */
#include "net/ZNetIfaceListMacOSX.h"

#include <cstring>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <map>
#include <net/if.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZClassFactory.h"
#include "foundation/ZData.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZLog.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"
#include "net/ZSocketAddress.h"
#include "platform/systemconfiguration/RouteTable.h"
#include "platform/systemconfiguration/SCNetworkInterface.h"

Z_CLASS_NAME_DEF(ZNetIfaceListMacOSX);

namespace {

const char kTag[] = "ZNetIfaceListMacOSX";

// Registers the class during static initialisation, which lets ZNetIfaceList::create find it
// through the registry under the base class name.
const ZClassRegistration gRegistration(ZNetIfaceListMacOSX::kClassName,
                                       ZNetIfaceList::kClassName,
                                       &ZNetIfaceListMacOSX::createInstance);

ZSmartPtr<ZString> key(const char* literal) {
  ZSmartPtr<ZString> text;
  ZString::stringWithLiteral(text, literal);
  return text;
}

ZSmartPtr<ZString> text(const std::string& value) {
  ZSmartPtr<ZString> string;
  ZString::stringWithUTF8String(string, value.c_str());
  return string;
}

// Adds to the record's "addresses" array and creates it with the first address, so an interface
// without addresses has no such key.
void appendAddress(ZMutableDictionary* record, ZSocketAddress* address) {
  ZSmartPtr<ZString> addressesKey = key("addresses");
  ZSmartPtr<ZArray> existing;
  record->arrayForKey(existing, addressesKey);
  ZMutableArray* addresses = zCast<ZMutableArray>(existing.get());
  if (!addresses) {
    ZSmartPtr<ZMutableArray> created;
    ZMutableArray::create(created);
    record->setObjectForKey(created, addressesKey);
    // The raw pointer is used after created has gone out of scope, so it depends on the record
    // holding this same array.
    addresses = created;
  }
  addresses->addObject(address);
}

}  // namespace

ZObject* ZNetIfaceListMacOSX::createInstance() { return new ZNetIfaceListMacOSX; }

void ZNetIfaceListMacOSX::interfaces(ZSmartPtr<ZMutableArray>& out, bool all) {
  ZMutableArray::create(out);

  std::vector<scnl::SCNetworkInterfaceInfo> known;
  // A failure is only logged; an interface without an entry here gets no display name, and its
  // link state is judged from its address and flags.
  if (scnl::SCNetworkInterfaceCopyAll(known) != 0)
    zLog(kTag, this, 3, "system configuration interface list unavailable");
  // The map points into known, so known must neither change nor go away while the map is in use.
  std::map<std::string, const scnl::SCNetworkInterfaceInfo*> knownByName;
  for (const auto& info : known) knownByName[info.bsdName] = &info;

  ifaddrs* list = nullptr;
  // The caller still gets an array on failure, but an empty one.
  if (getifaddrs(&list) != 0) {
    zLog(kTag, this, 3, "getifaddrs failed");
    return;
  }
  std::map<std::string, ZMutableDictionary*> records;  // held by out
  for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    if (!entry->ifa_name) continue;
    const std::string name = entry->ifa_name;
    auto found = knownByName.find(name);
    const scnl::SCNetworkInterfaceInfo* info = found == knownByName.end() ? nullptr : found->second;

    ZMutableDictionary* record = nullptr;
    auto existing = records.find(name);
    if (existing != records.end()) {
      record = existing->second;
    } else {
      ZSmartPtr<ZMutableDictionary> created;
      ZMutableDictionary::dictionary(created);
      created->setObjectForKey(text(name), key("name"));
      if (info) created->setObjectForKey(text(info->localizedName), key("friendlyName"));
      // The map's size before the new name goes in is the next free index. Entries lo, v0, lo give
      // lo 0 and v0 1; the second lo finds its record and uses no number.
      created->setIntegerForKey(static_cast<int64_t>(records.size()), key("orderIndex"));
      out->addObject(created);
      record = created;
      records.emplace(name, record);
    }

    const sockaddr* address = entry->ifa_addr;
    // An entry may come without an address. It still creates the record and sets its flags below.
    const int family = address ? address->sa_family : AF_UNSPEC;
    if (family == AF_INET) {
      ZSmartPtr<ZSocketAddress> ipv4;
      ZSocketAddress::fromSocketAddress(ipv4, address, sizeof(sockaddr_in), nullptr);
      if (ipv4) {
        // With several IPv4 addresses the last one stays under "address", while "addresses"
        // collects them all.
        record->setObjectForKey(ipv4, key("address"));
        appendAddress(record, ipv4);
      }
      if (entry->ifa_netmask) {
        ZSmartPtr<ZSocketAddress> netmask;
        ZSocketAddress::fromSocketAddress(netmask, entry->ifa_netmask, sizeof(sockaddr_in),
                                          nullptr);
        if (netmask) record->setObjectForKey(netmask, key("netmask"));
      }
      // The flag must be tested first: on Linux this field shares its storage with the peer
      // address of a point-to-point link.
      if ((entry->ifa_flags & IFF_BROADCAST) && entry->ifa_broadaddr) {
        ZSmartPtr<ZSocketAddress> broadcast;
        ZSocketAddress::fromSocketAddress(broadcast, entry->ifa_broadaddr, sizeof(sockaddr_in),
                                          nullptr);
        if (broadcast) record->setObjectForKey(broadcast, key("bcast"));
      }
    } else if (family == AF_INET6) {
      const auto* ipv6Form = reinterpret_cast<const sockaddr_in6*>(address);
      ZSmartPtr<ZSocketAddress> ipv6;
      ZSocketAddress::ipv6(ipv6, ipv6Form->sin6_addr.s6_addr);
      if (ipv6) {
        appendAddress(record, ipv6);
        record->setObjectForKey(ipv6, key("address_v6"));
      }
    } else if (family == AF_PACKET) {
      const auto* link = reinterpret_cast<const sockaddr_ll*>(address);
      // Hardware addresses shorter than 6 bytes are skipped, as are lengths beyond the sll_addr
      // field; of longer ones the first 6 bytes are kept.
      if (link->sll_halen >= 6 && link->sll_halen <= sizeof(link->sll_addr)) {
        ZSmartPtr<ZData> ether;
        ZData::dataWithBytes(ether, link->sll_addr, 6);
        record->setObjectForKey(ether, key("ether"));
      }
    }

    const bool loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
    // Worked out again for every entry, because the IPv4 address may only arrive with a later one.
    // Without system configuration, an interface whose first entry is its link starts inactive and
    // turns active once its IPv4 entry is read.
    bool linkActive = false;
    if (info) {
      linkActive = info->active;
    } else {
      ZSmartPtr<ZObject> ipv4;
      record->objectForKey(ipv4, key("address"));
      linkActive = ipv4 && !loopback;
    }
    record->setBoolForKey(linkActive, key("isLinkActive"));
    // Set only when true: an interface that is down has no "up" key, just as "loopback" is missing
    // elsewhere.
    if (entry->ifa_flags & IFF_UP) record->setBoolForKey(true, key("up"));
    if (loopback) record->setBoolForKey(true, key("loopback"));
  }
  freeifaddrs(list);

  // The filter has to wait for the end of the walk, since a record can gain its address from any
  // entry. Order indexes are not renumbered, so a sole active interface may well have index 1.
  if (all) return;
  ZSmartPtr<ZMutableArray> active;
  ZMutableArray::create(active);
  for (uint64_t i = 0; i < out->count(); ++i) {
    auto* record = zCast<ZMutableDictionary>(out->objectAtIndexUnretained(i));
    if (isActive(record)) active->addObject(record);
  }
  out = std::move(active);
}

// A failed dump is logged, whereas a missing default route is an ordinary failure without a log
// line. A route that was found still fails if its bytes do not make a socket address.
ZResult ZNetIfaceListMacOSX::defaultGateway(ZSmartPtr<ZSocketAddress>& out) {
  out = nullptr;
  std::vector<uint8_t> gateway;
  switch (scnl::RouteTable::defaultGateway(gateway)) {
    case scnl::RouteTable::kDumpFailed:
      zLog(kTag, this, 3, "sysctl: net.route.0.0.dump");
      return kZResultFail;
    case scnl::RouteTable::kNotFound:
      return kZResultFail;
    case scnl::RouteTable::kFound:
      break;
  }
  ZSocketAddress::fromSocketAddress(out, gateway.data(), gateway.size(), nullptr);
  return out ? kZResultOK : kZResultFail;
}
