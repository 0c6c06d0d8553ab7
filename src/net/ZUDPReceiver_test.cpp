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

// A receiver on its own carrier, and a plain socket sending to it.
struct ReceiverRig {
  ZLogCapture capture;  // the packets have no target: each is logged
  ZSmartPtr<ZSocket> carrier, peerSocket;
  ZSocketPosix* peer = nullptr;
  ZSmartPtr<ZSocketEndpoint> endpoint;
  ZSmartPtr<ZUDPReceiver> receiver;
  ZWakeEvent wake;
  ReceiverRig() {
    ZSocket::createBoundDatagram(carrier, loopback(0));
    ZSocket::createBoundDatagram(peerSocket, loopback(0));
    if (peerSocket) peer = zCast<ZSocketPosix>(static_cast<ZObject*>(peerSocket.get()));
    if (carrier) carrier->localEndpoint(endpoint);
    if (carrier) ZUDPReceiver::create(receiver, carrier, kZUDPDatagramLimit);
    ignoreResult(wake.open(), "the test checks the outcome, not this call");
  }
  ~ReceiverRig() {
    if (peerSocket) peerSocket->cancel();
  }
  bool ok() const { return peer && endpoint && receiver && wake.descriptor() >= 0; }
};

}  // namespace

// A reader that waits on the carrier receives a bulk transfer on its own
// thread, burst after burst: handing the bursts to the receiver thread
// instead costs a thread switch per batch, and with the batched carrier
// the reader's thread does both jobs faster.
TEST(ZUDPReceiverTest, ReaderKeepsTheCarrierThroughBursts) {
  ReceiverRig rig;
  ASSERT_TRUE(rig.ok());
  for (uint16_t burst = 0; burst < 3; ++burst) {
    SCOPED_TRACE(burst);
    sendBurst(rig.peer, rig.endpoint, static_cast<uint16_t>(1 + burst * 16), 16);
    ASSERT_TRUE(rig.receiver->pollOnCaller(5.0, rig.wake.descriptor()));
    // The whole burst was taken on this thread.
    EXPECT_EQ(rig.carrier->pollRead(0).m_code, kZResultSocketEmpty);
  }
}

// A reader waiting for the next datagram sleeps in one poll of the
// carrier, right after a burst too: polling without sleeping until it
// comes takes a core, and the carrier's lock, from the threads that would
// send it.
TEST(ZUDPReceiverTest, WaitingReaderSleepsInOnePollAfterABurst) {
  ReceiverRig rig;
  ASSERT_TRUE(rig.ok());
  sendBurst(rig.peer, rig.endpoint, 1, 16);
  ASSERT_TRUE(rig.receiver->pollOnCaller(5.0, rig.wake.descriptor()));
  // Nothing more comes.
  const uint64_t before = rig.receiver->callerPollsForTesting();
  ASSERT_TRUE(rig.receiver->pollOnCaller(0.02, rig.wake.descriptor()));
  EXPECT_EQ(rig.receiver->callerPollsForTesting() - before, 1u);
}
