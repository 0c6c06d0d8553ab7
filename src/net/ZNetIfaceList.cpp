/*
 * Answers questions about the network interfaces from the records that an implementation's
 * interfaces() delivers. Each query fetches a new set of records, then indexes them by name, picks
 * the one with the lowest order or gathers their addresses. Nothing is cached between calls, so
 * two queries in a row may see different states. The implementation itself comes from the class
 * registry.
 */
#include "net/ZNetIfaceList.h"

#include "foundation/ZArray.h"
#include "foundation/ZClassFactory.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"
#include "net/ZSocketAddress.h"

Z_CLASS_NAME_DEF(ZNetIfaceList);

namespace {

// An exclusive upper bound: a record whose order is 9999 or more is never chosen as primary.
constexpr int64_t kNoOrder = 9999;

ZSmartPtr<ZString> key(const char* literal) {
  ZSmartPtr<ZString> text;
  ZString::stringWithLiteral(text, literal);
  return text;
}

// The result is an empty dictionary when there are no records. Entries that are not mutable
// dictionaries or have no name are left out.
void byName(ZSmartPtr<ZMutableDictionary>& out, ZMutableArray* records) {
  ZMutableDictionary::dictionary(out);
  ZSmartPtr<ZString> nameKey = key("name");
  for (uint64_t i = 0; records && i < records->count(); ++i) {
    auto* record = zCast<ZMutableDictionary>(records->objectAtIndexUnretained(i));
    ZSmartPtr<ZString> name;
    if (record) record->stringForKey(name, nameKey);
    if (name) out->setObjectForKey(record, name);
  }
}

}  // namespace

void ZNetIfaceList::create(ZSmartPtr<ZNetIfaceList>& out) {
  ZSmartPtr<ZClassFactory> registry;
  ZClassFactory::sharedInstance(registry);
  ZSmartPtr<ZObject> object;
  if (registry)
    registry->createImplementation(object, ZClassFactory::kCompareAddress, kClassName, 0);
  out = object.cast<ZNetIfaceList>();
}

// The link flag alone is not enough: an IPv4 or an IPv6 address must be there too. A null record
// is inactive.
bool ZNetIfaceList::isActive(const ZMutableDictionary* record) {
  if (!record || !record->boolForKey(key("isLinkActive"))) return false;
  ZSmartPtr<ZObject> address;
  record->objectForKey(address, key("address"));
  if (address) return true;
  record->objectForKey(address, key("address_v6"));
  return static_cast<bool>(address);
}

void ZNetIfaceList::allInterfacesByName(ZSmartPtr<ZMutableDictionary>& out) {
  ZSmartPtr<ZMutableArray> records;
  interfaces(records, true);
  byName(out, records);
}

void ZNetIfaceList::activeInterfacesByName(ZSmartPtr<ZMutableDictionary>& out) {
  ZSmartPtr<ZMutableArray> records;
  interfaces(records, false);
  byName(out, records);
}

// Keeps the smallest order seen so far. With orders 2, 0, 1 the first record is taken, the second
// replaces it and the third is passed over; on a tie the earlier record stays.
void ZNetIfaceList::primaryInterfaceName(ZSmartPtr<ZString>& out) {
  out = nullptr;
  ZSmartPtr<ZMutableArray> records;
  interfaces(records, false);
  ZSmartPtr<ZString> orderKey = key("orderIndex");
  ZSmartPtr<ZString> nameKey = key("name");
  int64_t best = kNoOrder;
  for (uint64_t i = 0; records && i < records->count(); ++i) {
    auto* record = zCast<ZMutableDictionary>(records->objectAtIndexUnretained(i));
    ZSmartPtr<ZNumber> order;
    if (record) record->numberForKey(order, orderKey);
    if (!order || order->longLongValue() >= best) continue;
    ZSmartPtr<ZString> name;
    record->stringForKey(name, nameKey);
    // This check comes before best is lowered, so a nameless record cannot shut out a named one
    // with a higher order.
    if (!name) continue;
    best = order->longLongValue();
    out = name;
  }
}

// The fallback for implementations that do not override it: no gateway, and out is cleared.
ZResult ZNetIfaceList::defaultGateway(ZSmartPtr<ZSocketAddress>& out) {
  out = nullptr;
  return kZResultFail;
}

void ZNetIfaceList::allAddresses(ZSmartPtr<ZMutableArray>& out) {
  ZMutableArray::create(out);
  ZSmartPtr<ZMutableArray> records;
  interfaces(records, false);
  ZSmartPtr<ZString> addressesKey = key("addresses");
  ZSmartPtr<ZString> addressKey = key("address");
  for (uint64_t i = 0; records && i < records->count(); ++i) {
    auto* record = zCast<ZMutableDictionary>(records->objectAtIndexUnretained(i));
    if (!record) continue;
    ZSmartPtr<ZArray> addresses;
    record->arrayForKey(addresses, addressesKey);
    // The full list is preferred. The single "address" is used only when a record has no list, so
    // it is not added twice.
    if (addresses) {
      out->addObjectsFromArray(addresses);
      continue;
    }
    ZSmartPtr<ZObject> address;
    record->objectForKey(address, addressKey);
    if (address) out->addObject(address);
  }
}
