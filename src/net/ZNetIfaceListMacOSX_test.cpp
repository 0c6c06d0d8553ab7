/*
 * Tests the interface list against the real system, first with the machine's own loopback and then
 * inside a network namespace with known contents. The helpers turn records and addresses into
 * plain strings, so that a missing value shows up as a failed comparison. The namespace test sets
 * up links and addresses first, enters the namespace, and then checks records, filtering, primary
 * interface and gateway against that set-up.
 */
#include "net/ZNetIfaceListMacOSX.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"
#include "net/ZSocketAddress.h"
#include "support/NetNamespace.h"

namespace {

ZSmartPtr<ZString> key(const char* text) {
  ZSmartPtr<ZString> string;
  ZString::stringWithUTF8String(string, text);
  return string;
}

ZSmartPtr<ZNetIfaceList> makeList() {
  ZSmartPtr<ZNetIfaceList> list;
  ZNetIfaceList::create(list);
  return list;
}

// The pointer is not retained, so it is good only while records holds the dictionary. Null means
// that no record has this name.
ZMutableDictionary* recordNamed(ZMutableArray* records, const char* name) {
  for (uint64_t i = 0; i < records->count(); ++i) {
    auto* record = zCast<ZMutableDictionary>(records->objectAtIndexUnretained(i));
    ZSmartPtr<ZString> value;
    if (record) record->stringForKey(value, key("name"));
    if (value && std::string(value->UTF8String()) == name) return record;
  }
  return nullptr;
}

// A missing field and one that is not a socket address both give an empty string, which matches no
// expected address.
std::string addressText(const ZDictionary* record, const char* field) {
  ZSmartPtr<ZSocketAddress> address;
  record->objectForKeyAs(address, key(field));
  if (!address) return "";
  ZSmartPtr<ZString> text;
  address->addressText(text);
  return text ? text->UTF8String() : "";
}

std::vector<std::string> addressTexts(const ZArray* addresses) {
  std::vector<std::string> texts;
  for (uint64_t i = 0; addresses && i < addresses->count(); ++i) {
    auto* address = zCast<ZSocketAddress>(addresses->objectAtIndexUnretained(i));
    ZSmartPtr<ZString> text;
    if (address) address->addressText(text);
    // An element without text becomes "?" instead of being dropped, so sizes and positions still
    // match the array.
    texts.push_back(text ? text->UTF8String() : "?");
  }
  return texts;
}

TEST(ZNetIfaceListTest, ListsLoopbackWithItsAddress) {
  ZSmartPtr<ZNetIfaceList> list = makeList();
  ASSERT_TRUE(list);
  EXPECT_STREQ(list->className(), "ZNetIfaceListMacOSX");
  ZSmartPtr<ZMutableArray> records;
  list->interfaces(records, true);
  ASSERT_TRUE(records);
  ZMutableDictionary* lo = recordNamed(records, "lo");
  ASSERT_NE(lo, nullptr);
  EXPECT_EQ(addressText(lo, "address"), "127.0.0.1");
  EXPECT_EQ(addressText(lo, "netmask"), "255.0.0.0");
  EXPECT_TRUE(lo->boolForKey(key("loopback")));
  EXPECT_TRUE(lo->boolForKey(key("up")));
  // Loopback never counts as an active link.
  EXPECT_FALSE(lo->boolForKey(key("isLinkActive")));
  ZSmartPtr<ZArray> addresses;
  lo->arrayForKey(addresses, key("addresses"));
  auto texts = addressTexts(addresses);
  EXPECT_NE(std::find(texts.begin(), texts.end(), "127.0.0.1"), texts.end());

  ZSmartPtr<ZMutableDictionary> byName;
  list->allInterfacesByName(byName);
  ZSmartPtr<ZObject> fromDictionary;
  byName->objectForKey(fromDictionary, key("lo"));
  EXPECT_TRUE(fromDictionary);
  // The same dictionary variable is filled again and the lookup repeated: lo was found among all
  // interfaces and must now be missing among the active ones.
  list->activeInterfacesByName(byName);
  byName->objectForKey(fromDictionary, key("lo"));
  EXPECT_FALSE(fromDictionary);
}

// Inside a namespace of its own the test knows every interface: lo, and a
// link pair of which only v0 gets addresses and a default route.
TEST(ZNetIfaceListTest, DescribesTheInterfacesOfANamespace) {
  wztest::NetNamespace space;
  // Where a namespace cannot be set up the test is skipped with the reason, not failed.
  if (!space.ok()) GTEST_SKIP() << space.reason();
  ASSERT_TRUE(space.addLinkPair("v0", "v1"));
  ASSERT_TRUE(space.ip({"link", "set", "v0", "address", "02:aa:bb:cc:dd:01"}));
  // The alias is what the test later expects as "friendlyName".
  ASSERT_TRUE(space.ip({"link", "set", "v0", "alias", "Test Ethernet"}));
  ASSERT_TRUE(space.ip({"addr", "add", "10.9.0.1/24", "brd", "+", "dev", "v0"}));
  // "nodad" turns off duplicate address detection, so the address is usable at once and not
  // tentative for a while.
  ASSERT_TRUE(space.ip({"addr", "add", "fd00::1/64", "dev", "v0", "nodad"}));

  wztest::NetNamespace::Enter inside(space);
  ASSERT_TRUE(inside.ok());
  ZSmartPtr<ZNetIfaceList> list = makeList();
  ZSmartPtr<ZSocketAddress> gateway;
  // Asked before the default route exists, so this covers the not-found case; the same call
  // succeeds at the end of the test.
  EXPECT_EQ(list->defaultGateway(gateway), kZResultFail);
  EXPECT_FALSE(gateway);
  ASSERT_TRUE(space.ip({"route", "add", "default", "via", "10.9.0.254", "dev", "v0"}));

  ZSmartPtr<ZMutableArray> records;
  list->interfaces(records, true);
  // Exactly lo, v0 and v1: entries for the same interface must have been merged into one record.
  ASSERT_EQ(records->count(), 3u);
  ZMutableDictionary* v0 = recordNamed(records, "v0");
  ZMutableDictionary* v1 = recordNamed(records, "v1");
  ZMutableDictionary* lo = recordNamed(records, "lo");
  ASSERT_TRUE(v0 && v1 && lo);
  // The index counts from 0 in enumeration order, and loopback is expected first.
  EXPECT_EQ(lo->intForKey(key("orderIndex")), 0);

  EXPECT_EQ(addressText(v0, "address"), "10.9.0.1");
  EXPECT_EQ(addressText(v0, "netmask"), "255.255.255.0");
  EXPECT_EQ(addressText(v0, "bcast"), "10.9.0.255");
  ZSmartPtr<ZSocketAddress> ipv6;
  v0->objectForKeyAs(ipv6, key("address_v6"));
  ZSmartPtr<ZSocketAddress> expectedIPv6;
  ZSocketAddress::fromCString(expectedIPv6, "fd00::1");
  ASSERT_TRUE(ipv6);
  // Compared as address objects rather than as text, so the spelling of the IPv6 address does not
  // matter.
  EXPECT_TRUE(ipv6->isEqual(expectedIPv6));
  ZSmartPtr<ZArray> addresses;
  v0->arrayForKey(addresses, key("addresses"));
  // One IPv4 and one IPv6 address, with the IPv4 one expected first.
  ASSERT_EQ(addressTexts(addresses).size(), 2u);
  EXPECT_EQ(addressTexts(addresses)[0], "10.9.0.1");
  ZSmartPtr<ZData> ether;
  v0->dataForKey(ether, key("ether"));
  ASSERT_TRUE(ether);
  EXPECT_EQ(std::vector<uint8_t>(ether->bytes(), ether->bytes() + ether->length()),
            (std::vector<uint8_t>{0x02, 0xaa, 0xbb, 0xcc, 0xdd, 0x01}));
  ZSmartPtr<ZString> friendly;
  v0->stringForKey(friendly, key("friendlyName"));
  ASSERT_TRUE(friendly);
  EXPECT_STREQ(friendly->UTF8String(), "Test Ethernet");
  EXPECT_TRUE(v0->boolForKey(key("isLinkActive")));
  EXPECT_TRUE(v0->boolForKey(key("up")));
  EXPECT_FALSE(v0->boolForKey(key("loopback")));

  // v1 has a link but no address: listed, not active.
  EXPECT_TRUE(v1->boolForKey(key("isLinkActive")));
  EXPECT_FALSE(ZNetIfaceList::isActive(v1));

  ZSmartPtr<ZMutableArray> active;
  list->interfaces(active, false);
  // Only v0 passes: v1 lacks an address, and lo has one but no active link.
  ASSERT_EQ(active->count(), 1u);
  EXPECT_NE(recordNamed(active, "v0"), nullptr);

  ZSmartPtr<ZString> primary;
  // v0 wins although lo has the smaller index 0, because inactive records are filtered out before
  // the orders are compared.
  list->primaryInterfaceName(primary);
  ASSERT_TRUE(primary);
  EXPECT_STREQ(primary->UTF8String(), "v0");

  ZSmartPtr<ZMutableArray> all;
  list->allAddresses(all);
  // With v0 as the only active interface, the list of all addresses must equal v0's own, order
  // included.
  EXPECT_EQ(addressTexts(all), addressTexts(addresses));

  ASSERT_EQ(list->defaultGateway(gateway), kZResultOK);
  ASSERT_TRUE(gateway);
  ZSmartPtr<ZString> gatewayText;
  gateway->addressText(gatewayText);
  EXPECT_STREQ(gatewayText->UTF8String(), "10.9.0.254");
}

}  // namespace
