/*
 * Checks socket addresses from four sides: parsing of numeric text, the text written back,
 * classification and comparison, and conversion to and from the system's sockaddr structures. Most
 * tests build their inputs through parse(), where a null pointer stands for refused text, and read
 * results through textOf() or describe(). Expected integers are written in host order and passed
 * through htonl() wherever the interface hands out network order. Several tests reuse one
 * out-parameter across calls, so that a call which should clear it is seen to do so.
 */
#include "net/ZSocketAddress.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>

#include "foundation/ZData.h"
#include "foundation/ZLog.h"
#include "foundation/ZString.h"
#include "net/ZSocketAddressPosix.h"

namespace {

// The pointer starts out null and fromCString() reports through it alone, so refused text comes
// back as a null pointer that the tests can check directly.
ZSmartPtr<ZSocketAddress> parse(const char* text) {
  ZSmartPtr<ZSocketAddress> address;
  ZSocketAddress::fromCString(address, text);
  return address;
}

// An address without text gives "<null>", which keeps it apart from a local address with an empty
// path, whose text is "".
std::string textOf(const ZSocketAddress* address) {
  ZSmartPtr<ZString> text;
  address->addressText(text);
  return text ? text->UTF8String() : "<null>";
}

std::string describe(const ZObject* object) {
  ZSmartPtr<ZString> text;
  object->description(text);
  return text->UTF8String();
}

TEST(ZSocketAddressTest, ParsesNumericTextOnly) {
  auto v4 = parse("10.1.2.3");
  ASSERT_TRUE(v4);
  EXPECT_EQ(v4->kind(), kZSocketFamilyIPv4);
  EXPECT_EQ(textOf(v4), "10.1.2.3");
  // Each decimal part is one byte, the first one highest: 10, 1, 2, 3 become 0x0a, 0x01, 0x02,
  // 0x03. The next check expects the same value in network order.
  EXPECT_EQ(v4->ipv4AddressHostOrder(), 0x0a010203u);
  EXPECT_EQ(v4->ipv4Address(), htonl(0x0a010203u));

  // A mapped address stays IPv6: its kind does not change and ipv4Address() gives 0. The inner
  // IPv4 address is reached only through mappedIPv4(), which writes it in network order.
  auto mapped = parse("::ffff:1.2.3.4");
  ASSERT_TRUE(mapped);
  EXPECT_EQ(mapped->kind(), kZSocketFamilyIPv6);
  EXPECT_TRUE(ZSocketAddress::isIPv4Mapped(mapped->ipv6Bytes()));
  uint32_t inner = 0;
  EXPECT_EQ(ZSocketAddress::mappedIPv4(mapped->ipv6Bytes(), &inner), kZResultOK);
  EXPECT_EQ(inner, htonl(0x01020304u));
  EXPECT_EQ(mapped->ipv4Address(), 0u);

  // Host names, dotted text with fewer than four parts, empty text and an IPv6 address with a
  // scope suffix all count as not numeric.
  EXPECT_FALSE(parse("localhost"));
  EXPECT_FALSE(parse("1.2.3"));
  EXPECT_FALSE(parse(""));
  EXPECT_FALSE(parse("fe80::1%eth0"));
}

// Groups are written with four digits. A lone zero group is written out, as in 1:0:2:0:3:0:0:4,
// where only the pair before the 4 is shortened. A zero run that reaches the last group stays in
// full unless the whole address is zero: 0:0:1:: has five zeros at its end, yet the two leading
// ones are shortened.
TEST(ZSocketAddressTest, WritesIPv6GroupsWithOneZeroRunShortened) {
  struct Case {
    const char* in;
    const char* text;
  } cases[] = {
      {"::", "::"},
      {"::1", "::0001"},
      {"2001:db8::1", "2001:0db8::0001"},
      {"fe80::", "fe80:0000:0000:0000:0000:0000:0000:0000"},
      {"1:0:2:0:3:0:0:4", "0001:0000:0002:0000:0003::0004"},
      // First of two equally long runs.
      {"1:0:0:2:0:0:3:4", "0001::0002:0000:0000:0003:0004"},
      {"1:2:3:4:5:6:7:8", "0001:0002:0003:0004:0005:0006:0007:0008"},
      {"0:0:1::", "::0001:0000:0000:0000:0000:0000"},
      {"abcd:ef01::", "abcd:ef01:0000:0000:0000:0000:0000:0000"},
  };
  for (const auto& c : cases) {
    auto address = parse(c.in);
    ASSERT_TRUE(address) << c.in;
    EXPECT_EQ(textOf(address), c.text) << c.in;
    // The text reads back as the same address.
    auto again = parse(c.text);
    // Parsing the expected text as well shows that the padded form, though unusual, loses nothing
    // of the address.
    ASSERT_TRUE(again) << c.text;
    EXPECT_TRUE(address->isEqual(again)) << c.in;
  }
}

TEST(ZSocketAddressTest, ClassifiesAddresses) {
  struct Case {
    const char* text;
    bool loopback;
    bool isPrivate;
    bool any;
  } cases[] = {
      {"127.0.0.1", true, false, false},   {"127.0.0.2", false, false, false},
      {"::1", true, false, false},         {"0.0.0.0", false, false, true},
      {"10.0.0.1", false, true, false},    {"172.16.0.0", false, true, false},
      {"172.31.255.255", false, true, false}, {"172.32.0.0", false, false, false},
      {"192.168.1.1", false, true, false}, {"192.169.0.1", false, false, false},
      {"fd00::2", false, true, false},     {"fc00::1", false, false, false},
      {"11.0.0.1", false, false, false},   {"9.255.255.255", false, false, false},
      {"::", false, false, false},
  };
  for (const auto& c : cases) {
    auto address = parse(c.text);
    ASSERT_TRUE(address) << c.text;
    EXPECT_EQ(address->isLoopback(), c.loopback) << c.text;
    EXPECT_EQ(address->isPrivate(), c.isPrivate) << c.text;
    EXPECT_EQ(address->isAnyIPv4(), c.any) << c.text;
  }

  struct Multicast {
    const char* text;
    bool multicast;
  } multicast[] = {{"224.0.0.251", false}, {"224.0.0.0", false},       {"224.0.1.0", true},
                   {"224.0.1.1", true},    {"239.255.255.250", true},  {"239.255.255.255", true},
                   {"240.0.0.0", false},   {"10.0.0.1", false}};
  for (const auto& m : multicast)
    EXPECT_EQ(ZSocketAddress::isMulticastIPv4(parse(m.text)->ipv4Address()), m.multicast) << m.text;

  // Both forms keep the IPv4 address in the last four bytes. The compatible form has twelve zero
  // bytes before it, the mapped form ten zero bytes and then two of 0xff, so no address can be
  // both.
  EXPECT_TRUE(ZSocketAddress::isIPv4Compatible(parse("::1.2.3.4")->ipv6Bytes()));
  EXPECT_FALSE(ZSocketAddress::isIPv4Compatible(parse("::ffff:1.2.3.4")->ipv6Bytes()));
  EXPECT_FALSE(ZSocketAddress::isIPv4Mapped(parse("::1.2.3.4")->ipv6Bytes()));
  // Every byte of the prefix counts.
  EXPECT_FALSE(ZSocketAddress::isIPv4Compatible(parse("::1:0:0")->ipv6Bytes()));
  // Here the fifth group is 1, so byte 9 is not zero although the ffff group is in place. In the
  // next case byte 10 is 0xff but byte 11 is zero, so half a marker is not enough either.
  EXPECT_FALSE(ZSocketAddress::isIPv4Mapped(parse("::1:ffff:1.2.3.4")->ipv6Bytes()));
  EXPECT_FALSE(ZSocketAddress::isIPv4Mapped(parse("::ff00:1.2.3.4")->ipv6Bytes()));
  // ::1 is not a mapped address, so the call fails, and it does so with a null output pointer.
  EXPECT_EQ(ZSocketAddress::mappedIPv4(parse("::1")->ipv6Bytes(), nullptr), kZResultFail);

  uint8_t bytes[16];
  // The filler differs from every expected byte, so a byte that toIPv4MappedIPv6() left unwritten,
  // a leading zero above all, would make the comparison fail.
  std::memset(bytes, 0xAA, sizeof bytes);
  ASSERT_EQ(parse("1.2.3.4")->toIPv4MappedIPv6(bytes), kZResultOK);
  const uint8_t wanted[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 1, 2, 3, 4};
  EXPECT_EQ(std::memcmp(bytes, wanted, sizeof bytes), 0);
  ZSmartPtr<ZSocketAddress> mapped;
  ZSocketAddress::ipv6(mapped, bytes);
  EXPECT_TRUE(mapped->isEqual(parse("::ffff:1.2.3.4")));
  // The conversion starts from IPv4 only; an address that is IPv6 already is refused, not copied
  // through.
  EXPECT_EQ(parse("::1")->toIPv4MappedIPv6(bytes), kZResultFail);
}

TEST(ZSocketAddressTest, ComparesByKindThenValue) {
  ZSmartPtr<ZString> pathA, pathB;
  ZString::stringWithUTF8String(pathA, "/tmp/a");
  ZString::stringWithUTF8String(pathB, "/tmp/b");
  ZSmartPtr<ZSocketAddress> localA, localB, localA2;
  ZSocketAddress::local(localA, pathA);
  ZSocketAddress::local(localB, pathB);
  ZSocketAddress::local(localA2, pathA);

  EXPECT_EQ(parse("9.0.0.1")->compare(parse("10.0.0.1")), -1);  // host order, not bytes
  EXPECT_EQ(parse("10.0.0.1")->compare(parse("9.0.0.1")), 1);
  EXPECT_EQ(parse("10.0.0.1")->compare(parse("10.0.0.1")), 0);
  // Kind outranks value: the highest IPv4 address still sorts before the all-zero IPv6 one. Local
  // paths come after IPv6, as the ::1 against localA check shows.
  EXPECT_EQ(parse("255.255.255.255")->compare(parse("::")), -1);
  EXPECT_EQ(parse("::1")->compare(parse("::2")), -1);
  // IPv6 bytes are compared from the front, so 0xff in the first byte beats ffff in the last
  // group.
  EXPECT_EQ(parse("ff00::")->compare(parse("::ffff")), 1);
  EXPECT_EQ(parse("::1")->compare(localA), -1);
  EXPECT_EQ(localA->compare(localB), -1);
  EXPECT_EQ(localA->compare(localA2), 0);

  EXPECT_TRUE(localA->isEqual(localA2));
  EXPECT_FALSE(localA->isEqual(localB));
  EXPECT_TRUE(parse("1.2.3.4")->isEqual(parse("1.2.3.4")));
  EXPECT_EQ(parse("1.2.3.4")->hash(), parse("1.2.3.4")->hash());
  EXPECT_FALSE(parse("1.2.3.4")->isEqual(parse("::ffff:1.2.3.4")));
  // isEqual() accepts an object of another class, here a string, and answers false.
  EXPECT_FALSE(parse("1.2.3.4")->isEqual(pathA));
  EXPECT_FALSE(parse("1.2.3.4")->isEqual(parse("1.2.3.5")));
  // Both hold all-zero bytes, but of different kinds.
  EXPECT_FALSE(parse("0.0.0.0")->isEqual(parse("::")));
  EXPECT_FALSE(parse("::")->isEqual(parse("0.0.0.0")));
  EXPECT_EQ(parse("2001:db8::1")->compare(parse("2001:db8::1")), 0);
  // A null argument sorts before an address, so the result is 1 and not an error.
  EXPECT_EQ(parse("::1")->compare(nullptr), 1);

  // Two addresses of kind none compare as 0 yet are not equal, so a compare() result of 0 must not
  // be taken to mean isEqual().
  ZSmartPtr<ZSocketAddressPosix> none1, none2;
  ZSocketAddressPosix::create(none1);
  ZSocketAddressPosix::create(none2);
  EXPECT_FALSE(none1->isEqual(none2));
  EXPECT_EQ(none1->compare(none2), 0);
  ZSmartPtr<ZString> text;
  none1->addressText(text);
  EXPECT_FALSE(text);
}

// Host text in brackets (an IPv6 literal in a URL) loses them; anything
// else, an empty pair included, is left as it is.
TEST(ZSocketAddressTest, BracketsAroundHostTextAreTakenOff) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"[::1]", "::1"}, {"[a]", "a"},   {"[]", "[]"},   {"[", "["},
               {"[::1", "[::1"}, {"::1]", "::1]"}, {"host", "host"}, {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(ZSocketAddress::withoutBrackets(c.in), c.out) << c.in;
  // The pointer is filled first, so the check below shows that ipv6() with null bytes clears it.
  ZSmartPtr<ZSocketAddress> none = parse("::1");
  ZSocketAddress::ipv6(none, nullptr);
  EXPECT_FALSE(none);
}

TEST(ZSocketAddressTest, DescribesAndCopies) {
  EXPECT_EQ(describe(parse("10.1.2.3")), "<sa: 10.1.2.3>");
  EXPECT_EQ(describe(parse("::1")), "<sa: ::0001>");
  ZSmartPtr<ZObject> copy;
  parse("fd00::2")->copy(copy);
  auto* address = zCast<ZSocketAddress>(copy.get());
  ASSERT_TRUE(address);
  EXPECT_TRUE(address->isEqual(parse("fd00::2")));
  // The copy keeps the concrete class, not just the ZSocketAddress interface, although copy()
  // hands it out as a plain ZObject.
  EXPECT_TRUE(zCast<ZSocketAddressPosix>(copy.get()));
}

TEST(ZSocketAddressTest, WritesAndReadsSystemForms) {
  sockaddr_storage storage{};
  size_t length = 0;

  auto v4 = parse("192.0.2.7");
  ASSERT_EQ(v4->getSocketAddress(8080, &storage, sizeof storage, &length), kZResultOK);
  // The length is asserted before the storage is read as a sockaddr_in; the same buffer is written
  // again for IPv6 below.
  ASSERT_EQ(length, sizeof(sockaddr_in));
  auto* in4 = reinterpret_cast<sockaddr_in*>(&storage);
  EXPECT_EQ(in4->sin_family, AF_INET);
  EXPECT_EQ(ntohs(in4->sin_port), 8080);
  EXPECT_EQ(in4->sin_addr.s_addr, htonl(0xc0000207u));

  auto v6 = parse("2001:db8::5");
  ASSERT_EQ(v6->getSocketAddress(443, &storage, sizeof storage, &length), kZResultOK);
  ASSERT_EQ(length, sizeof(sockaddr_in6));
  auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
  EXPECT_EQ(in6->sin6_family, AF_INET6);
  EXPECT_EQ(ntohs(in6->sin6_port), 443);
  EXPECT_EQ(in6->sin6_flowinfo, 0u);
  EXPECT_EQ(in6->sin6_scope_id, 0u);
  EXPECT_EQ(std::memcmp(in6->sin6_addr.s6_addr, v6->ipv6Bytes(), 16), 0);

  // Too small a buffer, kind none, and a port no socket has.
  uint8_t small[16];
  // The 16-byte buffer is too short for a sockaddr_in6. The next line offers 15 bytes for a
  // sockaddr_in, which needs 16, so it misses by one.
  EXPECT_EQ(v6->getSocketAddress(1, small, sizeof small, &length), kZResultOverflow);
  EXPECT_EQ(v4->getSocketAddress(1, small, 15, &length), kZResultOverflow);
  ZSmartPtr<ZSocketAddressPosix> none;
  ZSocketAddressPosix::create(none);
  EXPECT_EQ(none->getSocketAddress(1, &storage, sizeof storage, &length), kZResultFail);
  // Ports are 16 bits wide, so 65535 is the highest. An IPv4 address also refuses -1, which the
  // local-path test passes as its port.
  EXPECT_EQ(v4->getSocketAddress(65536, &storage, sizeof storage, &length), kZResultFail);
  EXPECT_EQ(v4->getSocketAddress(-1, &storage, sizeof storage, &length), kZResultFail);

  // Round trips through the data form.
  for (const char* text : {"192.0.2.7", "2001:db8::5", "::"}) {
    ZSmartPtr<ZData> data;
    parse(text)->socketAddressData(data, 5900);
    ASSERT_TRUE(data) << text;
    int64_t port = 0;
    ZSmartPtr<ZSocketAddress> back;
    ZSocketAddress::fromSocketAddressData(back, data, &port);
    ASSERT_TRUE(back) << text;
    EXPECT_TRUE(back->isEqual(parse(text))) << text;
    EXPECT_EQ(port, 5900);
  }
}

TEST(ZSocketAddressTest, LocalPathsRoundTripAndOverlongPathsAreRefused) {
  ZSmartPtr<ZString> path;
  ZString::stringWithUTF8String(path, "/tmp/wz-socket");
  ZSmartPtr<ZSocketAddress> local;
  ZSocketAddress::local(local, path);
  EXPECT_EQ(textOf(local), "/tmp/wz-socket");
  EXPECT_EQ(describe(local), "<sa: /tmp/wz-socket>");
  EXPECT_EQ(local->ipv4Address(), 0u);
  EXPECT_FALSE(local->isLoopback());
  EXPECT_FALSE(local->isPrivate());

  ZSmartPtr<ZData> data;
  local->socketAddressData(data, -1);
  ASSERT_TRUE(data);
  // "/tmp/wz-socket" has 14 characters, and the terminating zero makes 15. The length covers the
  // used part of sun_path, not the whole structure.
  EXPECT_EQ(data->length(), offsetof(sockaddr_un, sun_path) + 15);
  ZSmartPtr<ZSocketAddress> back;
  ZSocketAddress::fromSocketAddressData(back, data, nullptr);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->isEqual(local));

  // 107 bytes fit with the terminating zero; 108 would be cut.
  std::string fits(107, 'p');
  std::string tooLong(108, 'p');
  ZString::stringWithUTF8String(path, fits.c_str());
  ZSocketAddress::local(local, path);
  sockaddr_un form{};
  size_t length = 0;
  EXPECT_EQ(local->getSocketAddress(-1, &form, sizeof form, &length), kZResultOK);
  ZString::stringWithUTF8String(path, tooLong.c_str());
  // local() takes a path of any length tried here; the limit is applied when getSocketAddress()
  // writes the system form.
  ZSocketAddress::local(local, path);
  EXPECT_EQ(local->getSocketAddress(-1, &form, sizeof form, &length), kZResultOverflow);

  // An unnamed peer (just the family) reads as the empty path.
  sa_family_t family = AF_UNIX;
  ZSocketAddress::fromSocketAddress(back, &family, sizeof family, nullptr);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->kind(), kZSocketFamilyLocal);
  EXPECT_EQ(textOf(back), "");
  // No path is the empty path.
  ZSocketAddress::local(back, nullptr);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->kind(), kZSocketFamilyLocal);
  EXPECT_EQ(textOf(back), "");
}

// The text forms take the same numeric texts as the C-string form, and
// leave nothing behind in the out-parameter when there is none.
TEST(ZSocketAddressTest, ParsesTextObjectsAndNoData) {
  ZSmartPtr<ZSocketAddress> address;
  ZSmartPtr<ZString> text;
  ZString::stringWithUTF8String(text, "10.1.2.3");
  ZSocketAddress::fromString(address, text);
  ASSERT_TRUE(address);
  EXPECT_EQ(address->kind(), kZSocketFamilyIPv4);
  EXPECT_EQ(textOf(address), "10.1.2.3");
  ZString::stringWithUTF8String(text, "host.example");
  ZSocketAddress::fromString(address, text);
  EXPECT_FALSE(address);
  // The address is filled again before each null input, so that a leftover value would be noticed.
  address = parse("::1");
  ZSocketAddress::fromString(address, nullptr);
  EXPECT_FALSE(address);
  address = parse("::1");
  ZSocketAddress::fromSocketAddressData(address, nullptr, nullptr);
  EXPECT_FALSE(address);
}

TEST(ZSocketAddressTest, RefusesShortAndForeignForms) {
  // The capture has to exist before the calls whose log output is checked further down.
  ZLogCapture log;
  ZSmartPtr<ZSocketAddress> address;
  sockaddr_in in4{};
  in4.sin_family = AF_INET;
  // Three bytes are enough to read the family but not a whole sockaddr_in.
  ZSocketAddress::fromSocketAddress(address, &in4, 3, nullptr);
  EXPECT_FALSE(address);
  ZSocketAddress::fromSocketAddress(address, nullptr, 16, nullptr);
  EXPECT_FALSE(address);
  ZSocketAddress::fromSocketAddress(address, &in4, 0, nullptr);
  EXPECT_FALSE(address);
  sockaddr_in6 in6{};
  in6.sin6_family = AF_INET6;
  // The IPv6 address occupies bytes 8 to 23 of the structure, so a length of 20 would cut it off.
  ZSocketAddress::fromSocketAddress(address, &in6, 20, nullptr);
  EXPECT_FALSE(address);

  sockaddr_storage other{};
  other.ss_family = AF_APPLETALK;
  ZSocketAddress::fromSocketAddress(address, &other, sizeof other, nullptr);
  EXPECT_FALSE(address);
  EXPECT_TRUE(log.contains("unknown address family"));

  // An existing address that reads a foreign form becomes kind none.
  ZSmartPtr<ZSocketAddressPosix> posix;
  ZSocketAddressPosix::create(posix);
  // Starting as IPv4 makes the change to kind none visible after the failed read.
  posix->setIPv4(1);
  EXPECT_EQ(posix->setFromSocketAddress(&other, sizeof other, nullptr), kZResultFail);
  EXPECT_EQ(posix->kind(), kZSocketFamilyNone);
}

TEST(ZSocketAddressTest, WellKnownAddresses) {
  ZSmartPtr<ZSocketAddress> a;
  ZSocketAddress::anyIPv4(a);
  EXPECT_EQ(textOf(a), "0.0.0.0");
  EXPECT_TRUE(a->isAnyIPv4());
  ZSocketAddress::loopbackIPv4(a);
  EXPECT_EQ(textOf(a), "127.0.0.1");
  ZSocketAddress::anyIPv6(a);
  EXPECT_EQ(textOf(a), "::");
  ZSocketAddress::loopbackIPv6(a);
  EXPECT_EQ(textOf(a), "::0001");
  EXPECT_TRUE(a->isLoopback());
}

}  // namespace
