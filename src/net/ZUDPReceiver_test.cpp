#include "net/ZUDPReceiver.h"

#include <gtest/gtest.h>

#include <sys/uio.h>
#include <vector>

#include "foundation/ZLog.h"
#include "foundation/ZWakeEvent.h"
#include "net/ZSocketEndpoint.h"
#include "net/ZSocketPosix.h"
#include "net/ZUDPPacket.h"
#include "net/ZUDPTesting.h"

namespace {

using wztest::loopback;

// Sends `count` well-formed data packets in one batch to `to`.
void sendBurst(ZSocketPosix* from, ZSocketEndpoint* to, uint16_t first, size_t count) {
  std::vector<std::vector<uint8_t>> datagrams;
  for (size_t i = 0; i < count; ++i) {
    ZUDPPacket packet;
    packet.type = kZUDPPacketData;
    packet.sequence = static_cast<uint16_t>(first + i);
    packet.transmissionId = packet.sequence;
    packet.payloadLength = 100;
    std::vector<uint8_t> bytes(kZUDPReceiveBufferSize);
    size_t length = 0;
    ASSERT_EQ(ZUDPPacket::serialize(packet, bytes.data(), bytes.size(), &length).m_code, 0);
    bytes.resize(length);
    datagrams.push_back(std::move(bytes));
  }
  std::vector<iovec> pieces;
  for (auto& datagram : datagrams) pieces.push_back(iovec{datagram.data(), datagram.size()});
  size_t sent = 0;
  ASSERT_EQ(from->sendDatagrams(pieces.data(), pieces.size(), to, &sent).m_code, 0);
  ASSERT_EQ(sent, count);
}

}  // namespace

// A reader that waits on the carrier receives a bulk transfer on its own
// thread, burst after burst: handing the bursts to the receiver thread
// instead costs a thread switch per batch, and with the batched carrier
// the reader's thread does both jobs faster.
TEST(ZUDPReceiverTest, ReaderKeepsTheCarrierThroughBursts) {
  ZLogCapture capture;  // the packets have no target: each is logged
  ZSmartPtr<ZSocket> carrier, peerSocket;
  ZSocket::createBoundDatagram(carrier, loopback(0));
  ZSocket::createBoundDatagram(peerSocket, loopback(0));
  auto* peer = zCast<ZSocketPosix>(static_cast<ZObject*>(peerSocket.get()));
  ASSERT_TRUE(carrier && peer);
  ZSmartPtr<ZSocketEndpoint> endpoint;
  carrier->localEndpoint(endpoint);
  ZSmartPtr<ZUDPReceiver> receiver;
  ZUDPReceiver::create(receiver, carrier, kZUDPDatagramLimit);
  ASSERT_TRUE(receiver);
  ZWakeEvent wake;
  ASSERT_EQ(wake.open().m_code, 0);
  for (uint16_t burst = 0; burst < 3; ++burst) {
    SCOPED_TRACE(burst);
    sendBurst(peer, endpoint, static_cast<uint16_t>(1 + burst * 16), 16);
    ASSERT_TRUE(receiver->pollOnCaller(5.0, wake.descriptor()));
    // The whole burst was taken on this thread.
    EXPECT_EQ(carrier->pollRead(0).m_code, kZResultSocketEmpty);
  }
  peerSocket->cancel();
}
