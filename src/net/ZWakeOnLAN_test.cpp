#include "net/ZWakeOnLAN.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "foundation/ZData.h"
#include "net/ZSocket.h"
#include "net/ZSocketAddress.h"
#include "net/ZSocketEndpoint.h"
#include "support/NetNamespace.h"

namespace {

const uint8_t kHardware[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};

ZSmartPtr<ZData> hardwareAddress() {
  ZSmartPtr<ZData> data;
  ZData::dataWithBytes(data, kHardware, sizeof(kHardware));
  return data;
}

std::vector<uint8_t> expectedPacket() {
  std::vector<uint8_t> packet(6, 0xFF);
  for (int i = 0; i < 16; ++i) packet.insert(packet.end(), kHardware, kHardware + 6);
  return packet;
}

ZSmartPtr<ZSocket> boundReceiver(const char* address) {
  ZSmartPtr<ZSocketEndpoint> endpoint;
  ZSocketEndpoint::createFromCString(endpoint, address, 9);
  ZSmartPtr<ZSocket> socket;
  ZSocket::createBoundDatagram(socket, endpoint);
  return socket;
}

// The ten datagrams a send makes, and any that came with them.
std::vector<std::vector<uint8_t>> receiveAll(ZSocket* socket) {
  std::vector<std::vector<uint8_t>> packets;
  while (socket->pollRead(packets.size() < 10 ? 5 : 0) == kZResultOK) {
    uint8_t buffer[512];
    uint64_t length = 0;
    if (socket->read(buffer, sizeof(buffer), &length, nullptr).failed()) break;
    packets.emplace_back(buffer, buffer + length);
  }
  return packets;
}

TEST(ZWakeOnLANTest, MagicPacketIsSyncThenAddressSixteenTimes) {
  ZSmartPtr<ZData> packet;
  ZWakeOnLAN::magicPacket(packet, hardwareAddress());
  ASSERT_TRUE(packet);
  ASSERT_EQ(packet->length(), 102u);
  std::vector<uint8_t> bytes(packet->bytes(), packet->bytes() + packet->length());
  EXPECT_EQ(bytes, expectedPacket());

  ZWakeOnLAN::magicPacket(packet, nullptr);
  EXPECT_FALSE(packet);
}

// Only a 6-byte address makes a packet; any other length would wake a
// wrong machine or none, so it is refused before a socket is opened.
TEST(ZWakeOnLANTest, MalformedAddressMakesNoPacketAndSendFails) {
  const std::vector<uint8_t> malformed[] = {
      {}, {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5, 6, 7}, {1, 2, 3, 4, 5, 6, 7, 8}};
  for (const auto& bytes : malformed) {
    SCOPED_TRACE(bytes.size());
    ZSmartPtr<ZData> address;
    ZData::dataWithBytes(address, bytes.data(), bytes.size());
    ZSmartPtr<ZData> packet;
    ZWakeOnLAN::magicPacket(packet, address);
    EXPECT_FALSE(packet);
    ZSmartPtr<ZWakeOnLAN> wake;
    ZWakeOnLAN::create(wake);
    EXPECT_EQ(wake->send(address, nullptr), kZResultInvalidArguments);
  }
}

TEST(ZWakeOnLANTest, SendWithoutAddressFails) {
  ZSmartPtr<ZWakeOnLAN> wake;
  ZWakeOnLAN::create(wake);
  EXPECT_EQ(wake->send(nullptr, nullptr), kZResultInvalidArguments);
}

// Each case sends to one target inside a private namespace and receives
// the ten packets on the matching socket there.
TEST(ZWakeOnLANTest, SendsTenMagicPacketsToPortNine) {
  wztest::NetNamespace space;
  if (!space.ok()) GTEST_SKIP() << space.reason();
  // The limited broadcast needs a route out of an interface.
  ASSERT_TRUE(space.addLinkPair("v0", "v1"));
  ASSERT_TRUE(space.ip({"addr", "add", "10.9.0.1/24", "dev", "v0"}));
  ASSERT_TRUE(space.ip({"route", "add", "default", "via", "10.9.0.254", "dev", "v0"}));

  struct Case {
    const char* name;
    const char* receiveOn;
    const char* target;  // null: no target, the broadcast
  };
  const Case cases[] = {
      {"ipv4", "127.0.0.1", "127.0.0.1"},
      {"ipv6 from an ipv6 socket", "::1", "::1"},
      {"broadcast", "0.0.0.0", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wztest::NetNamespace::Enter inside(space);
    ASSERT_TRUE(inside.ok());
    ZSmartPtr<ZSocket> receiver = boundReceiver(c.receiveOn);
    ASSERT_TRUE(receiver);
    ZSmartPtr<ZSocketAddress> target;
    if (c.target) ZSocketAddress::fromCString(target, c.target);

    ZSmartPtr<ZWakeOnLAN> wake;
    ZWakeOnLAN::create(wake);
    ASSERT_EQ(wake->send(hardwareAddress(), target), kZResultOK);

    auto packets = receiveAll(receiver);
    // A broadcast may also come back through the link's peer.
    if (c.target)
      EXPECT_EQ(packets.size(), 10u);
    else
      EXPECT_GE(packets.size(), 10u);
    for (const auto& packet : packets) EXPECT_EQ(packet, expectedPacket());
  }
}

TEST(ZWakeOnLANTest, BroadcastWithoutRouteReportsTheSendFailure) {
  wztest::NetNamespace space;
  if (!space.ok()) GTEST_SKIP() << space.reason();
  wztest::NetNamespace::Enter inside(space);
  ASSERT_TRUE(inside.ok());
  ZSmartPtr<ZWakeOnLAN> wake;
  ZWakeOnLAN::create(wake);
  EXPECT_EQ(wake->send(hardwareAddress(), nullptr), kZResultSocketNetworkUnreachable);
}

}  // namespace
