#include "net/ZUDPSender.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "foundation/ZCondition.h"
#include "foundation/ZMutex.h"
#include "foundation/ZLog.h"
#include "net/ZSocket.h"
#include "net/ZSocketEndpoint.h"
#include "net/ZSocketPosix.h"
#include "net/ZUDPDestStream.h"
#include "net/ZUDPRecvQueue.h"
#include "net/ZUDPTesting.h"
#include "support/Wait.h"

namespace {

using Clock = std::chrono::steady_clock;

using wztest::loopback;

// A sender talking to a bare UDP socket that plays the peer.
struct Harness {
  ZSmartPtr<ZSocket> carrier;
  ZSmartPtr<ZSocket> peer;
  ZSmartPtr<ZSocketEndpoint> peerEndpoint;
  ZSmartPtr<ZSocketEndpoint> carrierEndpoint;
  ZSmartPtr<ZUDPSender> sender;
  ZSmartPtr<ZCondition> writeCondition = new ZCondition();
  ZSmartPtr<ZMutex> writeMutex = new ZMutex();

  explicit Harness(uint32_t peerWindow) {
    ZSocket::createBoundDatagram(carrier, loopback(0));
    ZSocket::createBoundDatagram(peer, loopback(0));
    peer->localEndpoint(peerEndpoint);
    carrier->localEndpoint(carrierEndpoint);
    ZUDPSender::create(sender, carrier, peerEndpoint, kZUDPDatagramLimit, peerWindow);
  }
  ~Harness() {
    if (sender) sender->stop();
  }

  // Starts the sender and writes the text on channel 0; the stream.
  ZSmartPtr<ZUDPDestStream> startWriting(const char* text) {
    ZSmartPtr<ZUDPDestStream> s = stream(0);
    sender->start();
    ignoreResult(s->write(text, std::strlen(text)), "the test checks the outcome, not this call");
    return s;
  }

  // Starts writing "a" on channel 0 with the sender's clock ten times
  // slower, so that a stall of the test's thread on a loaded machine does
  // not let the retransmission timer overtake the loss detection under
  // test; then eight steady round-trip samples of about 20 ms (the peer
  // says it held each acknowledgement -20 ms) settle the estimate, so that
  // packets missing later are declared lost some 25 ms (sender clock)
  // after they left, well before the timer (at least 0.2 s) runs out.
  bool startWithSteadyRoundTrip(ZSmartPtr<ZUDPDestStream>& out) {
    sender->setTimeScaleForTesting(0.1);
    out = startWriting("a");
    ZUDPPacket p;
    for (uint16_t sequence = 1; sequence <= 8; ++sequence) {
      if (sequence > 1)
        ignoreResult(out->write("a", 1), "the test checks the outcome, not this call");
      if (!nextOfInterest(p)) return false;
      ack(sequence, p.transmissionId, kZUDPDefaultWindow, {}, -20);
    }
    return true;
  }

  // Writes `count` full segments on channel 0, starts the sender and
  // collects the transmission ids of packets 1 to `count`, in order.
  bool sendSegments(uint16_t count, std::vector<uint16_t>& ids) {
    ZSmartPtr<ZUDPDestStream> s = stream(0);
    std::string bytes(size_t{1366} * count, 's');
    ignoreResult(s->write(bytes.data(), bytes.size()),
                 "the test checks the outcome, not this call");
    sender->start();
    ZUDPPacket p;
    for (uint16_t sequence = 1; sequence <= count; ++sequence) {
      if (!nextOfInterest(p) || p.sequence != sequence) return false;
      ids.push_back(p.transmissionId);
    }
    return true;
  }

  // Sends the next four packets, numbered from `first`: full segments of
  // `writer`'s channel, but for the one at `messageAt` (0-3; -1 for none),
  // a one-byte message on channel 1. Collects their transmission ids.
  bool sendFour(ZUDPDestStream* writer, uint16_t first, int messageAt,
                std::vector<uint16_t>& ids) {
    const std::string segment(1366, 'r');
    ZUDPPacket p;
    for (int i = 0; i < 4; ++i) {
      if (i == messageAt) {
        if (sender->sendMessage(1, "m", 1, 0) != kZResultOK || !nextOfInterest(p) ||
            p.type != kZUDPPacketMessageWhole)
          return false;
      } else {
        ignoreResult(writer->write(segment.data(), segment.size()),
                     "the test checks the outcome, not this call");
        if (!nextOfInterest(p) || p.type != kZUDPPacketData) return false;
      }
      if (p.sequence != static_cast<uint16_t>(first + i)) return false;
      ids.push_back(p.transmissionId);
    }
    return true;
  }

  // Writes a full segment on `writer` and another `gap` later (at once
  // for none); the peer receives them as packets `first` and `first` + 1,
  // whose transmission ids go into ids.
  bool sendPair(ZUDPDestStream* writer, uint16_t first, std::chrono::milliseconds gap,
                uint16_t ids[2]) {
    const std::string segment(1366, 'g');
    ZUDPPacket p;
    if (gap.count() > 0) {
      ignoreResult(writer->write(segment.data(), segment.size()),
                   "the test checks the outcome, not this call");
      if (!nextOfInterest(p) || p.sequence != first) return false;
      ids[0] = p.transmissionId;
      std::this_thread::sleep_for(gap);  // the time between the two sends
      ignoreResult(writer->write(segment.data(), segment.size()),
                   "the test checks the outcome, not this call");
    } else {
      const std::string both = segment + segment;
      ignoreResult(writer->write(both.data(), both.size()),
                   "the test checks the outcome, not this call");
      if (!nextOfInterest(p) || p.sequence != first) return false;
      ids[0] = p.transmissionId;
    }
    if (!nextOfInterest(p) || p.sequence != static_cast<uint16_t>(first + 1)) return false;
    ids[1] = p.transmissionId;
    return true;
  }

  ZSmartPtr<ZUDPDestStream> stream(uint32_t channel, int32_t priority = 5) {
    ZSmartPtr<ZUDPDestStream> s;
    sender->streamForChannel(s, channel, writeCondition, writeMutex, 131072);
    s->setPriority(priority);
    return s;
  }

  // The next packet the peer receives, or false after the time-out.
  bool next(ZUDPPacket& packet, double seconds = 5.0) {
    auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    uint8_t buffer[2048];
    while (Clock::now() < deadline) {
      ZResult polled = peer->pollRead(0.05);
      if (polled == kZResultSocketEmpty) continue;
      uint64_t length = 0;
      if (peer->recvFrom(buffer, sizeof buffer, &length, nullptr) != kZResultOK) continue;
      packet.clear();
      if (ZUDPPacket::parse(packet, buffer, length, kZUDPMaxPayload).succeeded()) return true;
    }
    return false;
  }

  // The next packet that is not a keep-alive or acknowledgement of ours.
  bool nextOfInterest(ZUDPPacket& packet, double seconds = 5.0) {
    while (next(packet, seconds)) {
      if (packet.type == kZUDPPacketData && packet.payloadLength == 0) continue;
      return true;
    }
    return false;
  }

  // `heldMs` the peer says it held the acknowledgement (negative: the
  // round trip looks that much longer).
  void ack(uint16_t cumulative, uint16_t echoed, uint32_t window,
           std::vector<std::pair<uint16_t, uint16_t>> blocks = {}, int32_t heldMs = 0) {
    ZUDPPacket a;
    a.type = kZUDPPacketAck;
    a.sequence = cumulative;
    a.transmissionId = echoed;
    a.window = window;
    a.receiptTime = static_cast<uint32_t>(-heldMs);
    for (auto& [first, last] : blocks) {
      uint8_t* p = a.payload + a.payloadLength;
      p[0] = static_cast<uint8_t>(first >> 8);
      p[1] = static_cast<uint8_t>(first);
      p[2] = static_cast<uint8_t>(last >> 8);
      p[3] = static_cast<uint8_t>(last);
      a.payloadLength += 4;
    }
    ignoreResult(sender->processAck(a), "the test checks the outcome, not this call");
  }
  // Repeats one acknowledgement (the peer's window, held 20 ms) until the
  // sender has declared `lost` packets lost in all: a loss waits out the
  // reordering window, which runs on the sender's clock.
  bool ackUntilLost(uint16_t cumulative, uint16_t echoed,
                    std::vector<std::pair<uint16_t, uint16_t>> blocks, uint64_t lost) {
    for (int i = 0; i < 500 && sender->statistics().lossesDeclared < lost; ++i) {
      ack(cumulative, echoed, kZUDPDefaultWindow, blocks, -20);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return sender->statistics().lossesDeclared == lost;
  }
};

TEST(ZUDPSenderTest, MessagesAreFragmentedAtTheFragmentSize) {
  Harness h(kZUDPDefaultWindow);
  h.sender->start();
  std::string exact(1365, 'm');
  std::string over(1366, 'n');
  ASSERT_EQ(h.sender->sendMessage(4, exact.data(), exact.size(), 0).m_code, 0);
  ASSERT_EQ(h.sender->sendMessage(4, over.data(), over.size(), 0).m_code, 0);
  ZUDPPacket p;
  ASSERT_TRUE(h.nextOfInterest(p));
  EXPECT_EQ(p.type, kZUDPPacketMessageWhole);
  EXPECT_EQ(p.payloadLength, 1365u);
  EXPECT_EQ(p.channel, 4);
  EXPECT_EQ(p.sequence, 1);
  ASSERT_TRUE(h.nextOfInterest(p));
  EXPECT_EQ(p.type, kZUDPPacketMessageFirst);
  EXPECT_EQ(p.sequence, 2);
  ASSERT_TRUE(h.nextOfInterest(p));
  EXPECT_EQ(p.type, kZUDPPacketMessageLast);
  EXPECT_EQ(p.payloadLength, 1u);
  EXPECT_EQ(p.sequence, 3);
  // An empty message still goes, as one empty fragment.
  ASSERT_EQ(h.sender->sendMessage(4, "", 0, 0).m_code, 0);
  ASSERT_TRUE(h.nextOfInterest(p));
  EXPECT_EQ(p.type, kZUDPPacketMessageWhole);
  EXPECT_EQ(p.payloadLength, 0u);
  EXPECT_EQ(p.sequence, 4);
}

// At most 16384 packets wait for their acknowledgement, so that sequence
// numbers (16 bits, compared within half their range) never wrap into
// the unacknowledged ones: a message that would pass that is refused
// whole, and stream bytes wait.
TEST(ZUDPSenderTest, TheQueueNeverHoldsHalfTheSequenceSpace) {
  constexpr uint64_t kFragment = 1365;
  constexpr uint64_t kMaxQueued = 16384;
  Harness h(kZUDPDefaultWindow);
  auto stream = h.stream(0);
  std::vector<uint8_t> bytes(kMaxQueued * kFragment + 1, 0x5A);
  EXPECT_EQ(h.sender->sendMessage(1, bytes.data(), bytes.size(), 0), kZResultSocketInProgress);
  EXPECT_EQ(h.sender->statistics().queuedPackets, 0u);
  ASSERT_EQ(h.sender->sendMessage(1, bytes.data(), kMaxQueued * kFragment, 0), kZResultOK);
  EXPECT_EQ(h.sender->statistics().queuedPackets, kMaxQueued);
  EXPECT_EQ(h.sender->sendMessage(1, "m", 1, 0), kZResultSocketInProgress);
  ASSERT_EQ(stream->write("d", 1), kZResultOK);
  // Every fragment but the first arrived: the window has room again, the
  // queue none.
  h.ack(0, 0, kZUDPDefaultWindow, {{2, static_cast<uint16_t>(kMaxQueued)}});
  EXPECT_EQ(h.sender->pump(), kZResultOK);
  EXPECT_EQ(h.sender->statistics().queuedPackets, kMaxQueued);
  EXPECT_EQ(h.sender->bytesSent(), 0u);
  EXPECT_EQ(stream->bufferedBytes(), 1u);
}

// Once stopped, the sender takes nothing more: a stream made afterwards is
// cancelled, and a message is refused.
TEST(ZUDPSenderTest, NothingIsTakenAfterTheStop) {
  Harness h(kZUDPDefaultWindow);
  h.sender->start();
  h.sender->stop();
  ZSmartPtr<ZUDPDestStream> late = h.stream(3);
  ASSERT_TRUE(late);
  EXPECT_EQ(late->write("x", 1), kZResultCancelled);
  EXPECT_EQ(late->bufferedBytes(), 0u);
  EXPECT_EQ(h.sender->sendMessage(3, "m", 1, 0), kZResultCancelled);
  EXPECT_EQ(h.sender->statistics().queuedPackets, 0u);
}

// A channel number the packet's field cannot hold is refused rather than
// cut to a lower channel: a data packet carries one byte of it, a message
// fragment two.
TEST(ZUDPSenderTest, ChannelsBeyondTheWireFieldAreRefused) {
  Harness h(kZUDPDefaultWindow);
  ZSmartPtr<ZUDPDestStream> refused;
  h.sender->streamForChannel(refused, 0x100, h.writeCondition, h.writeMutex, 131072);
  EXPECT_FALSE(refused);
  EXPECT_EQ(h.sender->sendMessage(0x10000, "lost", 4, 0), kZResultInvalidArguments);
  ZSmartPtr<ZUDPDestStream> last = h.stream(0xFF);
  ASSERT_TRUE(last);
  h.sender->start();
  ASSERT_EQ(h.sender->sendMessage(0xFFFF, "m", 1, 0), kZResultOK);
  ASSERT_EQ(last->write("d", 1), kZResultOK);
  std::vector<std::pair<int, int>> sent;  // type, channel
  ZUDPPacket p;
  while (sent.size() < 2 && h.nextOfInterest(p)) sent.emplace_back(p.type, p.channel);
  std::sort(sent.begin(), sent.end());
  EXPECT_EQ(sent, (std::vector<std::pair<int, int>>{{kZUDPPacketData, 0xFF},
                                                    {kZUDPPacketMessageWhole, 0xFFFF}}));
}

// Streams above priority 8 go first; the others, 8 included, take turns.
TEST(ZUDPSenderTest, HighPriorityStreamsGoFirst) {
  Harness h(kZUDPDefaultWindow);
  auto normal = h.stream(1, 5);
  auto urgent = h.stream(2, 9);
  auto highestNormal = h.stream(3, 8);
  std::string segment(1366 * 3, 'x');
  ignoreResult(normal->write(segment.data(), segment.size()),
               "the test checks the outcome, not this call");
  ignoreResult(urgent->write(segment.data(), segment.size()),
               "the test checks the outcome, not this call");
  ignoreResult(highestNormal->write(segment.data(), segment.size()),
               "the test checks the outcome, not this call");
  h.sender->start();
  std::vector<int> channels;
  ZUDPPacket p;
  uint16_t lastId = 0, lastSequence = 0;
  while (channels.size() < 9 && h.nextOfInterest(p)) {
    ASSERT_EQ(p.type, kZUDPPacketData);
    channels.push_back(p.channel);
    lastId = p.transmissionId;
    lastSequence = p.sequence;
    // The first window holds four segments; acknowledge to let the rest go.
    if (channels.size() == 4) h.ack(lastSequence, lastId, kZUDPDefaultWindow);
  }
  EXPECT_EQ(channels, (std::vector<int>{2, 2, 2, 1, 3, 1, 3, 1, 3}));
  EXPECT_EQ(h.sender->bytesSent(), segment.size() * 3);
}

// A writer pumping its own bytes waits behind bytes already buffered in
// any stream; with every stream empty, the segments the window allows go
// straight out, in order, on the writer's channel, and the count says how
// many bytes were taken.
TEST(ZUDPSenderTest, PumpFromSendsTheWritersBytesOnlyBehindBufferedOnes) {
  Harness h(kZUDPDefaultWindow);
  auto normal = h.stream(1, 5);
  auto urgent = h.stream(2, 9);
  const uint64_t segment = 1366;
  std::string bytes(segment * 40, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31 + 7);
  ignoreResult(urgent->write("now", 3), "the test checks the outcome, not this call");
  uint64_t taken = 99;
  EXPECT_EQ(h.sender->pumpFrom(normal, bytes.data(), bytes.size(), &taken), kZResultOK);
  EXPECT_EQ(taken, 0u);
  h.sender->start();
  ZUDPPacket p;
  ASSERT_TRUE(h.nextOfInterest(p));
  EXPECT_EQ(p.channel, 2);
  ASSERT_TRUE(wztest::waitUntil([&] { return urgent->bufferedBytes() == 0; }, 5));

  ASSERT_EQ(h.sender->pumpFrom(normal, bytes.data(), bytes.size(), &taken), kZResultOK);
  EXPECT_GT(taken, 0u);
  EXPECT_LT(taken, bytes.size());
  EXPECT_EQ(normal->bufferedBytes(), 0u);
  EXPECT_EQ(normal->bytesWritten(), taken);
  std::string got;
  while (got.size() < taken && h.nextOfInterest(p)) {
    ASSERT_EQ(p.type, kZUDPPacketData);
    EXPECT_EQ(p.channel, 1);
    got.append(reinterpret_cast<const char*>(p.payload), p.payloadLength);
  }
  EXPECT_EQ(got, bytes.substr(0, taken));
}

// A pumping writer's bytes are taken up to what its stream would have
// buffered, however much the window allows, and not at all once the
// stream is cancelled.
TEST(ZUDPSenderTest, PumpFromTakesAtMostABufferAndNothingWhenCancelled) {
  Harness h(kZUDPDefaultWindow);
  ZSmartPtr<ZUDPDestStream> small, cancelled;
  h.sender->streamForChannel(small, 3, h.writeCondition, h.writeMutex, 2000);
  h.sender->streamForChannel(cancelled, 4, h.writeCondition, h.writeMutex, 131072);
  ASSERT_TRUE(small && cancelled);
  std::string bytes(1366 * 8, 'p');
  ignoreResult(cancelled->cancel(), "only the cancellation matters here");
  uint64_t taken = 99;
  EXPECT_EQ(h.sender->pumpFrom(cancelled, bytes.data(), bytes.size(), &taken), kZResultOK);
  EXPECT_EQ(taken, 0u);
  EXPECT_EQ(h.sender->pumpFrom(small, bytes.data(), bytes.size(), &taken), kZResultOK);
  EXPECT_EQ(taken, 2000u);
  std::vector<uint32_t> lengths;
  ZUDPPacket p;
  while (h.nextOfInterest(p, 0.2)) {
    EXPECT_EQ(p.channel, 3);
    lengths.push_back(p.payloadLength);
  }
  EXPECT_EQ(lengths, (std::vector<uint32_t>{1366, 634}));
}

TEST(ZUDPSenderTest, ZeroPeerWindowAllowsOneSegmentInFlight) {
  Harness h(0);
  auto stream = h.stream(0);
  std::string bytes(1366 * 5, 'w');
  ignoreResult(stream->write(bytes.data(), bytes.size()),
               "the test checks the outcome, not this call");
  h.sender->start();
  ZUDPPacket p;
  ASSERT_TRUE(h.nextOfInterest(p));
  EXPECT_EQ(p.sequence, 1);
  EXPECT_FALSE(h.nextOfInterest(p, 0.3));
  h.ack(1, p.transmissionId, 0);
  ASSERT_TRUE(h.nextOfInterest(p));
  EXPECT_EQ(p.sequence, 2);
  EXPECT_FALSE(h.nextOfInterest(p, 0.3));
}

TEST(ZUDPSenderTest, LostFragmentIsSkippedWithAShift) {
  ZLogCapture capture;
  Harness h(kZUDPDefaultWindow);
  h.sender->start();
  std::string message(1365 * 3, 'f');
  ignoreResult(h.sender->sendMessage(1, message.data(), message.size(), 0),
               "the test checks the outcome, not this call");
  ZUDPPacket p;
  std::vector<uint16_t> ids;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(h.nextOfInterest(p));
    ids.push_back(p.transmissionId);
  }
  // Fragment 2 never arrived.
  h.ack(0, ids[2], kZUDPDefaultWindow, {{1, 1}, {3, 3}});
  ASSERT_TRUE(h.nextOfInterest(p));
  EXPECT_EQ(p.type, kZUDPPacketShift);
  EXPECT_EQ(p.sequence, 3);
  EXPECT_TRUE(capture.contains("sending shiftseq 3"));
  // Nothing but further shifts follows: the fragment is not sent again.
  while (h.nextOfInterest(p, 1.1)) EXPECT_EQ(p.type, kZUDPPacketShift);
  EXPECT_GE(h.sender->statistics().lossesDeclared, 1u);
}

// The shift skips the rest of the message that lost a fragment, and no
// further: the next message on the channel, still waiting its turn behind
// a closed window, is sent all the same. The sender's clock runs ten times
// faster, for its timer.
TEST(ZUDPSenderTest, ShiftSkipsOnlyTheMessageThatLostAFragment) {
  Harness h(0);
  h.sender->setTimeScaleForTesting(10);
  h.sender->start();
  std::string first(1365 * 3, 'f');
  ASSERT_EQ(h.sender->sendMessage(1, first.data(), first.size(), 0), kZResultOK);
  ASSERT_EQ(h.sender->sendMessage(1, "next", 4, 0), kZResultOK);
  ZUDPPacket p;
  ASSERT_TRUE(h.nextOfInterest(p));
  ASSERT_EQ(p.sequence, 1);
  h.ack(1, p.transmissionId, 0);
  // Fragment 2 goes and is lost; the timer takes it and the third for lost.
  ASSERT_TRUE(h.nextOfInterest(p));
  ASSERT_EQ(p.sequence, 2);
  std::vector<uint16_t> shifts;
  bool nextSeen = false;
  const auto deadline = Clock::now() + std::chrono::seconds(3);
  while (!nextSeen && Clock::now() < deadline && h.nextOfInterest(p, 0.5)) {
    if (p.type == kZUDPPacketShift) {
      shifts.push_back(p.sequence);
    } else if (p.sequence == 4) {
      EXPECT_EQ(p.type, kZUDPPacketMessageWhole);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(p.payload), p.payloadLength), "next");
      nextSeen = true;
    }
  }
  EXPECT_TRUE(nextSeen);
  ASSERT_FALSE(shifts.empty());
  EXPECT_EQ(shifts.front(), 3);
}

TEST(ZUDPSenderTest, ShiftNeverPassesUnacknowledgedData) {
  Harness h(kZUDPDefaultWindow);
  auto stream = h.startWriting("first");
  ZUDPPacket p;
  ASSERT_TRUE(h.nextOfInterest(p));
  ASSERT_EQ(p.sequence, 1);
  ignoreResult(h.sender->sendMessage(2, "msg", 3, 0), "the test checks the outcome, not this call");
  ASSERT_TRUE(h.nextOfInterest(p));
  ASSERT_EQ(p.sequence, 2);
  ignoreResult(stream->write("third", 5), "the test checks the outcome, not this call");
  ASSERT_TRUE(h.nextOfInterest(p));
  ASSERT_EQ(p.sequence, 3);
  // 1 (data) and 2 (message) lost: data 1 is resent, and no shift may
  // cover it before it is acknowledged.
  h.ack(0, p.transmissionId, kZUDPDefaultWindow, {{3, 3}});
  ASSERT_TRUE(h.nextOfInterest(p));
  EXPECT_EQ(p.type, kZUDPPacketData);
  EXPECT_EQ(p.sequence, 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(p.payload), p.payloadLength), "first");
  uint16_t resentId = p.transmissionId;
  // Only the data again (its timer), never a shift.
  ZUDPPacket other;
  while (h.nextOfInterest(other, 0.3)) {
    EXPECT_EQ(other.type, kZUDPPacketData);
    resentId = other.transmissionId;
  }
  // Once the data is in, the lost message is skipped.
  h.ack(1, resentId, kZUDPDefaultWindow, {{3, 3}});
  ASSERT_TRUE(h.nextOfInterest(p));
  EXPECT_EQ(p.type, kZUDPPacketShift);
  EXPECT_EQ(p.sequence, 2);
}

TEST(ZUDPSenderTest, OlderAcknowledgementsAreIgnored) {
  ZLogCapture capture;
  Harness h(kZUDPDefaultWindow);
  auto stream = h.startWriting("abc");
  ZUDPPacket p;
  ASSERT_TRUE(h.nextOfInterest(p));
  h.ack(1, p.transmissionId, kZUDPDefaultWindow);
  h.ack(0, static_cast<uint16_t>(p.transmissionId - 1), 0);
  EXPECT_TRUE(capture.contains("dropping unordered loss " +
                               std::to_string(p.transmissionId - 1) + ", cum ts " +
                               std::to_string(p.transmissionId)));
  // The window of the ignored acknowledgement was not taken.
  ignoreResult(stream->write("def", 3), "the test checks the outcome, not this call");
  ASSERT_TRUE(h.nextOfInterest(p));
  EXPECT_EQ(p.sequence, 2);
}

// A packet that arrived late to fill a hole is acknowledged with its own,
// older id; an acknowledgement the peer sent before that one, delayed on
// the way, is still older than what the sender knows and is ignored.
TEST(ZUDPSenderTest, AcknowledgementOlderThanAFilledHoleIsIgnored) {
  Harness h(kZUDPDefaultWindow);
  std::vector<uint16_t> ids;
  ASSERT_TRUE(h.sendSegments(3, ids));
  h.ack(0, ids[2], kZUDPDefaultWindow, {{2, 3}});
  h.ack(3, ids[0], kZUDPDefaultWindow);
  ASSERT_EQ(h.sender->statistics().queuedPackets, 0u);
  // Sent when 2 arrived, with a window since grown.
  h.ack(0, ids[1], 0, {{2, 2}});
  EXPECT_EQ(h.sender->statistics().peerWindow, kZUDPDefaultWindow);
  EXPECT_EQ(h.sender->statistics().acksProcessed, 2u);
}

// A late packet that fills a hole echoes an older id, and the sender goes
// by the newest one echoed before: that packet was acknowledged and
// measured then, so the wait for the hole gives no second sample.
TEST(ZUDPSenderTest, AFilledHoleGivesNoSecondRoundTripSample) {
  Harness h(kZUDPDefaultWindow);
  // Ten times slower, so that the round trips are the ones the peer reports.
  h.sender->setTimeScaleForTesting(0.1);
  std::vector<uint16_t> ids;
  ASSERT_TRUE(h.sendSegments(3, ids));
  h.ack(0, ids[2], kZUDPDefaultWindow, {{2, 3}}, -20);
  const double measured = h.sender->statistics().smoothedRTT;
  ASSERT_GT(measured, 0);
  // 1 arrives half a second later (as the peer's hold says).
  h.ack(3, ids[0], kZUDPDefaultWindow, {}, -500);
  EXPECT_EQ(h.sender->statistics().queuedPackets, 0u);
  EXPECT_EQ(h.sender->statistics().smoothedRTT, measured);
}

TEST(ZUDPSenderTest, MalformedAcknowledgementsAreDropped) {
  ZLogCapture capture;
  Harness h(kZUDPDefaultWindow);
  auto stream = h.startWriting("abc");
  ZUDPPacket p;
  ASSERT_TRUE(h.nextOfInterest(p));
  // Blocks past the one packet queued (sequence 1): well past, or ending
  // just after it.
  auto count = [&](const std::string& text) {
    auto lines = capture.lines();
    return std::count(lines.begin(), lines.end(), text);
  };
  for (std::pair<uint16_t, uint16_t> block : {std::pair<uint16_t, uint16_t>{5, 9}, {1, 2}}) {
    SCOPED_TRACE(block.second);
    const auto badIndex = count("bad ack packet index, failing");
    const auto skipped = count("bad ack packet, skipping");
    h.ack(0, p.transmissionId, kZUDPDefaultWindow, {block});
    EXPECT_EQ(count("bad ack packet index, failing"), badIndex + 1);
    EXPECT_EQ(count("bad ack packet, skipping"), skipped + 1);
    // Nothing of it was taken: the packet is still out.
    EXPECT_EQ(h.sender->statistics().inFlightBytes, 3u);
  }
  h.ack(500, p.transmissionId, kZUDPDefaultWindow);
  EXPECT_EQ(h.sender->statistics().queuedPackets, 1u);
  ZUDPPacket uneven;
  uneven.type = kZUDPPacketAck;
  uneven.transmissionId = p.transmissionId;
  uneven.window = kZUDPDefaultWindow;
  uneven.payloadLength = 3;
  ignoreResult(h.sender->processAck(uneven), "the test checks the outcome, not this call");
  EXPECT_TRUE(capture.contains("uneven indexes, broken packet, failing"));
  h.ack(1, p.transmissionId, kZUDPDefaultWindow);
  EXPECT_EQ(h.sender->statistics().queuedPackets, 0u);
}

TEST(ZUDPSenderTest, RetransmitsOnTimeout) {
  Harness h(kZUDPDefaultWindow);
  auto stream = h.startWriting("again");
  ZUDPPacket first, second;
  ASSERT_TRUE(h.nextOfInterest(first));
  auto start = Clock::now();
  ASSERT_TRUE(h.nextOfInterest(second, 3));
  double waited = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_EQ(second.sequence, first.sequence);
  EXPECT_NE(second.transmissionId, first.transmissionId);
  EXPECT_GT(waited, 0.8);
  EXPECT_EQ(h.sender->statistics().dataRetransmissions, 1u);
}

// Acknowledgements that take nothing new (the peer still misses the
// packet) keep coming: the timer still runs out and the packet is resent.
// The sender's clock runs ten times faster, so the first timer (1 s) runs
// out after a tenth of a second.
TEST(ZUDPSenderTest, AcknowledgementsWithoutProgressDoNotPostponeTheTimer) {
  Harness h(kZUDPDefaultWindow);
  h.sender->setTimeScaleForTesting(10);
  auto stream = h.startWriting("lost");
  ZUDPPacket first, again;
  ASSERT_TRUE(h.nextOfInterest(first));
  bool resent = false;
  const auto deadline = Clock::now() + std::chrono::seconds(3);
  while (!resent && Clock::now() < deadline) {
    h.ack(0, first.transmissionId, kZUDPDefaultWindow);
    resent = h.nextOfInterest(again, 0.005);
  }
  ASSERT_TRUE(resent);
  EXPECT_EQ(again.sequence, first.sequence);
  EXPECT_GE(h.sender->statistics().dataRetransmissions, 1u);
}

// Once a round trip is measured the timer follows it (bounded below),
// instead of a second whatever the link; a probe goes before it. The
// sender's clock runs four times slower, so that a stall of the test's
// thread on a loaded machine neither swells the round trip measured nor
// eats into the bound below.
TEST(ZUDPSenderTest, RetransmissionTimerFollowsTheMeasuredRoundTrip) {
  constexpr double kScale = 0.25;
  Harness h(kZUDPDefaultWindow);
  h.sender->setTimeScaleForTesting(kScale);
  auto stream = h.startWriting("one");
  ZUDPPacket p;
  ASSERT_TRUE(h.nextOfInterest(p));
  h.ack(1, p.transmissionId, kZUDPDefaultWindow);
  ignoreResult(stream->write("two", 3), "the test checks the outcome, not this call");
  ZUDPPacket first, probe, again;
  ASSERT_TRUE(h.nextOfInterest(first));
  auto start = Clock::now();
  ASSERT_TRUE(h.nextOfInterest(probe, 3));
  EXPECT_EQ(probe.sequence, first.sequence);
  EXPECT_EQ(h.sender->statistics().probes, 1u);
  ASSERT_TRUE(h.nextOfInterest(again, 3));
  // By the sender's clock.
  double waited = std::chrono::duration<double>(Clock::now() - start).count() * kScale;
  EXPECT_EQ(again.sequence, first.sequence);
  EXPECT_EQ(h.sender->statistics().timeouts, 1u);
  EXPECT_GT(waited, 0.15);
  EXPECT_LT(waited, 0.6);
}

// The shortest round trip seen is kept (it tells a resend's early
// acknowledgement from a late first copy's), whatever came after it.
TEST(ZUDPSenderTest, ShortestRoundTripIsKept) {
  Harness h(kZUDPDefaultWindow);
  // Ten times slower, so that the round trips are the ones the peer reports.
  h.sender->setTimeScaleForTesting(0.1);
  auto stream = h.startWriting("a");
  ZUDPPacket p;
  uint16_t sequence = 0;
  for (int32_t roundTripMs : {200, 20, 100}) {
    if (sequence) ignoreResult(stream->write("a", 1), "the test checks the outcome, not this call");
    ASSERT_TRUE(h.nextOfInterest(p));
    sequence = p.sequence;
    h.ack(sequence, p.transmissionId, kZUDPDefaultWindow, {}, -roundTripMs);
  }
  const double minRTT = h.sender->statistics().minRTT;
  EXPECT_GE(minRTT, 0.02);
  EXPECT_LT(minRTT, 0.1);
}

// A packet missing from a selective acknowledgement is only late at
// first: it is resent when it stays missing past the round trip and the
// reordering window, not when it arrives a moment after its successors.
TEST(ZUDPSenderTest, ReorderingIsNotTakenForLoss) {
  struct Case {
    const char* name;
    bool holeFills;
  };
  for (const Case& c : {Case{"reordered", true}, Case{"lost", false}}) {
    SCOPED_TRACE(c.name);
    Harness h(kZUDPDefaultWindow);
    auto stream = h.startWriting("a");
    ZUDPPacket p;
    ASSERT_TRUE(h.nextOfInterest(p));
    // A round-trip sample of about 100 ms: the peer says it held the
    // acknowledgement -100 ms, so the test need not wait for it.
    ZUDPPacket sample;
    sample.type = kZUDPPacketAck;
    sample.sequence = 1;
    sample.transmissionId = p.transmissionId;
    sample.window = kZUDPDefaultWindow;
    sample.receiptTime = 100;
    sample.sendTime = 0;
    ignoreResult(h.sender->processAck(sample), "the test checks the outcome, not this call");
    std::string bytes(1366 * 4, 'r');
    ignoreResult(stream->write(bytes.data(), bytes.size()),
                 "the test checks the outcome, not this call");
    std::vector<uint16_t> ids;
    for (int i = 0; i < 4; ++i) {
      ASSERT_TRUE(h.nextOfInterest(p));
      ASSERT_EQ(p.sequence, 2 + i);
      ids.push_back(p.transmissionId);
    }
    // 2 is missing, 3 to 5 are in.
    h.ack(1, ids[3], kZUDPDefaultWindow, {{3, 5}});
    EXPECT_EQ(h.sender->statistics().lossesDeclared, 0u);
    ZUDPPacket resent;
    if (c.holeFills) {
      h.ack(5, ids[0], kZUDPDefaultWindow);
      EXPECT_FALSE(h.nextOfInterest(resent, 0.3));
      EXPECT_EQ(h.sender->statistics().dataRetransmissions, 0u);
      EXPECT_EQ(h.sender->statistics().queuedPackets, 0u);
    } else {
      // Still missing on later acknowledgements: resent once the round
      // trip and the window (or the timer, about as long here) ran out.
      bool again = false;
      for (int i = 0; i < 100 && !again; ++i) {
        h.ack(1, ids[3], kZUDPDefaultWindow, {{3, 5}});
        again = h.nextOfInterest(resent, 0.05);
      }
      ASSERT_TRUE(again);
      EXPECT_EQ(resent.sequence, 2);
      EXPECT_EQ(h.sender->statistics().dataRetransmissions, 1u);
    }
  }
}

// Before any round trip was measured, a packet missing from a selective
// acknowledgement counts as lost once three later packets arrived, in any
// of its blocks; fewer may only be reordering. A packet counts as lost
// once: one still waiting for its resend (the peer's window is full with
// the first one's) is not declared lost again.
TEST(ZUDPSenderTest, WithoutARoundTripAPacketIsLostBehindThreeLaterOnes) {
  struct Case {
    const char* name;
    std::vector<std::pair<uint16_t, uint16_t>> blocks;
    uint64_t lost;
    uint32_t window;
  };
  const uint32_t segment = 1366;
  for (const Case& c : {Case{"two later", {{2, 3}}, 0, kZUDPDefaultWindow},
                        Case{"three later", {{2, 4}}, 1, kZUDPDefaultWindow},
                        Case{"three later in two blocks", {{2, 2}, {4, 5}}, 1, kZUDPDefaultWindow},
                        Case{"two lost, one segment of window", {{3, 5}}, 2, segment}}) {
    SCOPED_TRACE(c.name);
    Harness h(kZUDPDefaultWindow);
    // Ten times slower: a stall of the test's thread must not let the
    // retransmission timer (1 s) run out.
    h.sender->setTimeScaleForTesting(0.1);
    std::vector<uint16_t> ids;
    ASSERT_TRUE(h.sendSegments(5, ids));
    // The peer says it held the acknowledgement for a second: longer than
    // the round trip, which gives no sample.
    h.ack(0, ids[4], c.window, c.blocks, 1000);
    ZUDPSender::Statistics stats = h.sender->statistics();
    ASSERT_EQ(stats.smoothedRTT, 0);
    // One fast retransmission an acknowledgement.
    const uint64_t resent = c.lost ? 1 : 0;
    EXPECT_EQ(stats.lossesDeclared, c.lost);
    EXPECT_EQ(stats.dataRetransmissions, resent);
    // The same again (another packet's acknowledgement, sent before the
    // resend arrived): the resend left after the packet it echoes, so it
    // is not lost yet.
    h.ack(0, ids[4], c.window, c.blocks, 1000);
    stats = h.sender->statistics();
    EXPECT_EQ(stats.lossesDeclared, c.lost);
    EXPECT_EQ(stats.dataRetransmissions, resent);
  }
}

// A window reduction for packets that were only late is taken back once
// every one of them proves so (an acknowledgement echoes the copy declared
// lost); while one of them may really be lost, the reduction stays. A lost
// message fragment is never resent, so it never proves late; nor does an
// acknowledgement of the resent copy that came a round trip after it.
TEST(ZUDPSenderTest, ReductionForPacketsThatWereOnlyLateIsTakenBack) {
  struct Case {
    const char* name;
    // Of the four packets (9 to 12) those before the firstReceived-th
    // (counting from 2) are missing.
    uint16_t firstReceived;
    // Packet 10 is a message fragment, the others data.
    bool messageSecond;
    // The acknowledgement at the end is caused by the resent copy of 9,
    // not by its first.
    bool resendArrives;
    bool allLate;
  };
  for (const Case& c : {Case{"one late", 3, false, false, true},
                        Case{"one late, one lost", 4, false, false, false},
                        Case{"one late, a message lost", 4, true, false, false},
                        Case{"resent copy arrived", 3, false, true, false}}) {
    SCOPED_TRACE(c.name);
    constexpr int32_t kHeldMs = -20;
    Harness h(kZUDPDefaultWindow);
    ZSmartPtr<ZUDPDestStream> stream;
    ASSERT_TRUE(h.startWithSteadyRoundTrip(stream));
    std::vector<uint16_t> ids;
    ASSERT_TRUE(h.sendFour(stream, 9, c.messageSecond ? 1 : -1, ids));
    std::vector<std::pair<uint16_t, uint16_t>> received = {
        {static_cast<uint16_t>(c.firstReceived + 7), 12}};
    h.ack(8, ids[3], kZUDPDefaultWindow, received, kHeldMs);
    const uint64_t before = h.sender->statistics().cwnd;
    // Until 9 was resent and every missing packet declared lost (the
    // message left a moment after 9).
    const uint64_t lost = c.firstReceived == 3 ? 1u : 2u;
    ZUDPPacket resent;
    bool again = false;
    for (int i = 0; i < 500 && !(again && h.sender->statistics().lossesDeclared >= lost); ++i) {
      h.ack(8, ids[3], kZUDPDefaultWindow, received, kHeldMs);
      if (!again)
        again = h.nextOfInterest(resent, 0.01);
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(again);
    ASSERT_EQ(resent.sequence, 9);
    ASSERT_EQ(h.sender->statistics().lossesDeclared, lost);
    ASSERT_LT(h.sender->statistics().cwnd, before);
    if (c.resendArrives) {
      // Past half the shortest round trip after the resend (sender clock,
      // ten times slower), so it is the resent copy that came.
      const double minRTT = h.sender->statistics().minRTT;
      ASSERT_GT(minRTT, 0);
      std::this_thread::sleep_for(std::chrono::duration<double>(minRTT / 2 * 10 * 1.5));
      h.ack(12, resent.transmissionId, kZUDPDefaultWindow, {}, kHeldMs);
    } else if (c.firstReceived == 3) {
      // The first copy of 9 arrives after all and causes an acknowledgement.
      h.ack(12, ids[0], kZUDPDefaultWindow, {}, kHeldMs);
    } else {
      h.ack(9, ids[0], kZUDPDefaultWindow, received, kHeldMs);
    }
    if (c.allLate)
      EXPECT_EQ(h.sender->statistics().cwnd, before);
    else
      EXPECT_LT(h.sender->statistics().cwnd, before);
  }
}

// A loss declared by a later acknowledgement of the same window belongs to
// its reduction too: the reduction is taken back only once that packet
// proves late as well, and never when it is a message fragment.
TEST(ZUDPSenderTest, LossDeclaredLaterInTheWindowMustProveLateToo) {
  struct Case {
    const char* name;
    bool messageThird;  // packet 11 is a message fragment, the others data
    bool thirdLate;     // the first copy of 11 arrives after all
    bool restored;
  };
  for (const Case& c : {Case{"later loss still missing", false, false, false},
                        Case{"later loss late too", false, true, true},
                        Case{"later loss a message", true, false, false}}) {
    SCOPED_TRACE(c.name);
    constexpr int32_t kHeldMs = -20;
    Harness h(kZUDPDefaultWindow);
    ZSmartPtr<ZUDPDestStream> stream;
    ASSERT_TRUE(h.startWithSteadyRoundTrip(stream));
    std::vector<uint16_t> ids;
    ASSERT_TRUE(h.sendFour(stream, 9, c.messageThird ? 2 : -1, ids));
    const uint64_t before = h.sender->statistics().cwnd;
    const uint64_t reductions = h.sender->statistics().windowReductions;
    // Until each acknowledgement declared its missing packet lost: first 9
    // (10 is in), then 11 (12 is in too).
    ASSERT_TRUE(h.ackUntilLost(8, ids[1], {{10, 10}}, 1));
    ASSERT_TRUE(h.ackUntilLost(8, ids[3], {{10, 10}, {12, 12}}, 2));
    ASSERT_LT(h.sender->statistics().cwnd, before);
    // Both losses of the window cost one reduction.
    EXPECT_EQ(h.sender->statistics().windowReductions, reductions + 1);
    // The first copy of 9 arrives after all, then maybe that of 11.
    h.ack(10, ids[0], kZUDPDefaultWindow, {{12, 12}}, kHeldMs);
    if (c.thirdLate) h.ack(12, ids[2], kZUDPDefaultWindow, {}, kHeldMs);
    if (c.restored)
      EXPECT_EQ(h.sender->statistics().cwnd, before);
    else
      EXPECT_LT(h.sender->statistics().cwnd, before);
  }
}

// When the acknowledgements stop with a packet still missing, the thread
// declares it lost only once none came for half a round trip past its
// time: paced, a window spreads over most of the round trip, so gaps that
// long are normal, and declaring sooner ends the recovery before the
// losses of the rest of the window and reduces it again. Its time is the
// round trip and the reordering window (a quarter of it) after it left.
TEST(ZUDPSenderTest, ThreadDeclaresALossHalfARoundTripPastItsTime) {
  Harness h(kZUDPDefaultWindow);
  ZSmartPtr<ZUDPDestStream> stream;
  ASSERT_TRUE(h.startWithSteadyRoundTrip(stream));
  // Before 9 leaves (the sender's clock runs ten times slower).
  const auto sent = Clock::now();
  std::vector<uint16_t> ids;
  ASSERT_TRUE(h.sendFour(stream, 9, -1, ids));
  // 10 to 12 arrived; no acknowledgement follows.
  h.ack(8, ids[3], kZUDPDefaultWindow, {{10, 12}}, -20);
  const double srtt = h.sender->statistics().smoothedRTT;
  ZUDPPacket resent;
  ASSERT_TRUE(h.nextOfInterest(resent, 5.0));
  const double elapsed = std::chrono::duration<double>(Clock::now() - sent).count() * 0.1;
  EXPECT_EQ(resent.sequence, 9);
  EXPECT_EQ(h.sender->statistics().timeouts, 0u);
  EXPECT_GE(elapsed, 1.7 * srtt);
}

// On a path that keeps the order a packet is late once one sent after it
// (by more than a quarter of the shortest round trip) has arrived: it is
// resent from that acknowledgement, not a smoothed round trip after it
// left, which on a short path is hundreds of arrivals later. Sent together
// with it, the later packet proves nothing. Once a loss proved to be
// reordering, the same gap no longer counts.
TEST(ZUDPSenderTest, PacketIsLostOnceOneSentAfterItArrives) {
  struct Case {
    const char* name;
    bool apart;       // the later packet left well after the missing one
    bool reordering;  // an earlier loss proved to be reordering
    bool lost;
  };
  for (const Case& c : {Case{"sent apart", true, false, true},
                        Case{"sent together", false, false, false},
                        Case{"sent apart on a reordering path", true, true, false}}) {
    SCOPED_TRACE(c.name);
    Harness h(kZUDPDefaultWindow);
    ZSmartPtr<ZUDPDestStream> stream;
    // About 20 ms round trips on the sender's clock, ten times slower than
    // the test's: the window is 5 ms there, 50 ms here.
    ASSERT_TRUE(h.startWithSteadyRoundTrip(stream));
    const auto gap = std::chrono::milliseconds(c.apart ? 80 : 0);
    uint16_t ids[2];
    ZUDPPacket p;
    uint16_t missing = 9;
    if (c.reordering) {
      // 9 looks lost behind 10 and is resent; then its first copy arrives.
      ASSERT_TRUE(h.sendPair(stream, missing, gap, ids));
      h.ack(8, ids[1], kZUDPDefaultWindow, {{10, 10}}, 0);
      ASSERT_EQ(h.sender->statistics().lossesDeclared, 1u);
      ASSERT_TRUE(h.nextOfInterest(p));
      ASSERT_EQ(p.sequence, 9);
      h.ack(10, ids[0], kZUDPDefaultWindow, {}, -20);
      ASSERT_EQ(h.sender->statistics().queuedPackets, 0u);
      missing = 11;
    }
    const uint64_t lossesBefore = h.sender->statistics().lossesDeclared;
    ASSERT_TRUE(h.sendPair(stream, missing, gap, ids));
    // The later packet's acknowledgement, at once.
    const uint16_t later = static_cast<uint16_t>(missing + 1);
    h.ack(static_cast<uint16_t>(missing - 1), ids[1], kZUDPDefaultWindow, {{later, later}}, 0);
    ZUDPSender::Statistics stats = h.sender->statistics();
    EXPECT_EQ(stats.lossesDeclared - lossesBefore, c.lost ? 1u : 0u);
    EXPECT_EQ(stats.timeouts, 0u);
    if (c.lost) {
      ASSERT_TRUE(h.nextOfInterest(p));
      EXPECT_EQ(p.sequence, missing);
      EXPECT_NE(p.transmissionId, ids[0]);
    }
  }
}

// A path that reordered once is not taken to reorder for ever (its route
// may have changed): after 16 window reductions for real losses the
// narrow window holds again.
TEST(ZUDPSenderTest, ReorderingIsForgottenAfterSixteenReductions) {
  constexpr int32_t kHeldMs = -20;
  Harness h(kZUDPDefaultWindow);
  ZSmartPtr<ZUDPDestStream> stream;
  ASSERT_TRUE(h.startWithSteadyRoundTrip(stream));
  // The sender's clock as the test's from here: 20 ms round trips, a 5 ms
  // narrow window.
  h.sender->setTimeScaleForTesting(1);
  const auto apart = std::chrono::milliseconds(8);
  uint16_t ids[2];
  ZUDPPacket p;
  uint16_t missing = 9;
  // 9 is taken for lost behind 10, then its first copy arrives.
  ASSERT_TRUE(h.sendPair(stream, missing, apart, ids));
  ASSERT_TRUE(h.ackUntilLost(8, ids[1], {{10, 10}}, 1));
  ASSERT_TRUE(h.nextOfInterest(p));
  h.ack(10, ids[0], kZUDPDefaultWindow, {}, kHeldMs);
  ASSERT_EQ(h.sender->statistics().reductionsUndone, 1u);
  // Each round: the first of a pair is really lost, declared once the
  // wide window ran out, and its resend arrives a round trip later.
  for (int round = 0; round < 17; ++round) {
    SCOPED_TRACE(round);
    missing = static_cast<uint16_t>(missing + 2);
    const uint16_t later = static_cast<uint16_t>(missing + 1);
    const uint16_t before = static_cast<uint16_t>(missing - 1);
    ASSERT_TRUE(h.sendPair(stream, missing, apart, ids));
    const uint64_t lost = h.sender->statistics().lossesDeclared + 1;
    // Not held: the shortest round trip becomes the real one, and the
    // narrow window a fraction of the time between the two sends.
    h.ack(before, ids[1], kZUDPDefaultWindow, {{later, later}}, 0);
    // After 16 reductions the first acknowledgement shows the loss.
    const bool atOnce = h.sender->statistics().lossesDeclared == lost;
    EXPECT_EQ(atOnce, round == 16);
    ASSERT_TRUE(h.ackUntilLost(before, ids[1], {{later, later}}, lost));
    ASSERT_TRUE(h.nextOfInterest(p));
    ASSERT_EQ(p.sequence, missing);
    std::this_thread::sleep_for(std::chrono::milliseconds(15));  // past half the round trip
    h.ack(later, p.transmissionId, kZUDPDefaultWindow, {}, kHeldMs);
    ASSERT_EQ(h.sender->statistics().queuedPackets, 0u);
  }
}

// Only an older copy arriving after a packet was declared lost behind a
// later one proves that the path reorders: the acknowledgement that takes
// it was caused by a transmission from before the resend. One caused by
// the resend, or by a packet sent after it, may be the resend's own,
// however soon it comes (on loopback the shortest round trip measured
// early is often twice a quiet one); nor is an earlier resend answered
// after a later one left (the probe's, the timer's) reordering. Once the
// path is taken to reorder, the next loss no longer shows at once, and a
// reduction for losses only late is taken back.
TEST(ZUDPSenderTest, OnlyAnOlderCopyArrivingProvesReordering) {
  // Which acknowledgement takes 9 after its resend.
  enum class Answer { ResendAtOnce, LaterAtOnce, ResendAfterProbe, ProbeAfterTimer, FirstCopy };
  struct Case {
    const char* name;
    Answer answer;
    bool reordering;
  };
  for (const Case& c : {Case{"the resend's at once", Answer::ResendAtOnce, false},
                        Case{"a later packet's at once", Answer::LaterAtOnce, false},
                        Case{"the resend's, the probe's out", Answer::ResendAfterProbe, false},
                        Case{"the probe's, the timer's out", Answer::ProbeAfterTimer, false},
                        Case{"the first copy's", Answer::FirstCopy, true}}) {
    SCOPED_TRACE(c.name);
    constexpr int32_t kHeldMs = -20;
    Harness h(kZUDPDefaultWindow);
    ZSmartPtr<ZUDPDestStream> stream;
    // Round trips of about 20 ms on the sender's clock, ten times slower
    // than the test's: an answer within some milliseconds here comes
    // sooner than half the shortest round trip there.
    ASSERT_TRUE(h.startWithSteadyRoundTrip(stream));
    uint16_t ids[2];
    ZUDPPacket resent, p;
    // 9 is taken for lost behind 10 and resent.
    ASSERT_TRUE(h.sendPair(stream, 9, std::chrono::milliseconds(80), ids));
    ASSERT_TRUE(h.ackUntilLost(8, ids[1], {{10, 10}}, 1));
    ASSERT_TRUE(h.nextOfInterest(resent));
    ASSERT_EQ(resent.sequence, 9);
    switch (c.answer) {
      case Answer::ResendAtOnce:
        h.ack(10, resent.transmissionId, kZUDPDefaultWindow, {}, kHeldMs);
        break;
      case Answer::LaterAtOnce: {
        const std::string segment(1366, 'l');
        ignoreResult(stream->write(segment.data(), segment.size()),
                     "the test checks the outcome, not this call");
        ASSERT_TRUE(h.nextOfInterest(p));
        ASSERT_EQ(p.sequence, 11);
        h.ack(11, p.transmissionId, kZUDPDefaultWindow, {}, kHeldMs);
        break;
      }
      case Answer::ResendAfterProbe:
        // No answer: the probe declares the resend lost and sends 9 again
        // (waited for on the test's clock, the timer still far).
        h.sender->setTimeScaleForTesting(1);
        ASSERT_TRUE(h.nextOfInterest(p));
        h.sender->setTimeScaleForTesting(0.1);
        ASSERT_EQ(p.sequence, 9);
        ASSERT_EQ(h.sender->statistics().probes, 1u);
        h.ack(10, resent.transmissionId, kZUDPDefaultWindow, {}, kHeldMs);
        break;
      case Answer::ProbeAfterTimer: {
        ZUDPPacket probe;
        h.sender->setTimeScaleForTesting(1);
        ASSERT_TRUE(h.nextOfInterest(probe));
        ASSERT_EQ(h.sender->statistics().probes, 1u);
        // Then the timer's resend, on a clock ten times faster.
        h.sender->setTimeScaleForTesting(10);
        ASSERT_TRUE(h.nextOfInterest(p));
        h.sender->setTimeScaleForTesting(0.1);
        ASSERT_EQ(p.sequence, 9);
        ASSERT_EQ(h.sender->statistics().timeouts, 1u);
        h.ack(10, probe.transmissionId, kZUDPDefaultWindow, {}, kHeldMs);
        break;
      }
      case Answer::FirstCopy:
        h.ack(10, ids[0], kZUDPDefaultWindow, {}, kHeldMs);
        break;
    }
    ZUDPSender::Statistics stats = h.sender->statistics();
    ASSERT_EQ(stats.queuedPackets, 0u);
    EXPECT_EQ(stats.lossesProvenLate, c.reordering ? 1u : 0u);
    // Only the first loss of 9 belongs to the reduction, which the probe's
    // and the timer's leave standing anyway.
    const bool undone = c.reordering;
    EXPECT_EQ(stats.reductionsUndone, undone ? 1u : 0u);
    // A packet missing behind one sent well after it: lost at once on a
    // path that keeps the order. Not held: the shortest round trip becomes
    // the real one, and the narrow window a fraction of the gap.
    const uint16_t missing = c.answer == Answer::LaterAtOnce ? 12 : 11;
    const uint16_t later = static_cast<uint16_t>(missing + 1);
    ASSERT_TRUE(h.sendPair(stream, missing, std::chrono::milliseconds(80), ids));
    const uint64_t lossesBefore = h.sender->statistics().lossesDeclared;
    h.ack(static_cast<uint16_t>(missing - 1), ids[1], kZUDPDefaultWindow, {{later, later}}, 0);
    EXPECT_EQ(h.sender->statistics().lossesDeclared - lossesBefore, c.reordering ? 0u : 1u);
  }
}

// When the last packet of a burst is lost, no later one arrives to show
// it: the acknowledgements simply stop. Two round trips after the last
// progress the thread resends it once, as a probe, long before the
// timer; without progress the next resend is the timer's.
TEST(ZUDPSenderTest, LostLastPacketIsProbedBeforeTheTimer) {
  Harness h(kZUDPDefaultWindow);
  ZSmartPtr<ZUDPDestStream> stream;
  ASSERT_TRUE(h.startWithSteadyRoundTrip(stream));
  std::vector<uint16_t> ids;
  ASSERT_TRUE(h.sendFour(stream, 9, -1, ids));
  // 9 to 11 arrived, 12 did not.
  h.ack(11, ids[2], kZUDPDefaultWindow, {}, -20);
  ZUDPPacket probe;
  ASSERT_TRUE(h.nextOfInterest(probe, 5.0));
  EXPECT_EQ(probe.sequence, 12);
  EXPECT_NE(probe.transmissionId, ids[3]);
  ZUDPSender::Statistics stats = h.sender->statistics();
  EXPECT_EQ(stats.timeouts, 0u);
  EXPECT_EQ(stats.probes, 1u);
  EXPECT_EQ(stats.dataRetransmissions, 1u);
  // Nothing was declared lost: the window stays.
  EXPECT_EQ(stats.lossesDeclared, 0u);
  EXPECT_EQ(stats.windowReductions, 0u);
  // The probe is lost too: the timer (sender clock ten times faster from
  // here) resends it, with no second probe before.
  h.sender->setTimeScaleForTesting(10);
  ZUDPPacket again;
  ASSERT_TRUE(h.nextOfInterest(again, 5.0));
  EXPECT_EQ(again.sequence, 12);
  stats = h.sender->statistics();
  EXPECT_EQ(stats.timeouts, 1u);
  EXPECT_EQ(stats.probes, 1u);
  // Acknowledged, the queue is empty and nothing more is resent.
  h.ack(12, again.transmissionId, kZUDPDefaultWindow, {}, -20);
  EXPECT_EQ(h.sender->statistics().queuedPackets, 0u);
  EXPECT_FALSE(h.nextOfInterest(again, 0.3));
}

// A resend that is the last packet out and is lost as well: the probe
// declares it lost again (as the timer would) before it resends it, so
// that the first copy arriving late afterwards proves nothing, and the
// reduction stays.
TEST(ZUDPSenderTest, LostResendAtTheEndIsProbedBeforeTheTimer) {
  Harness h(kZUDPDefaultWindow);
  ZSmartPtr<ZUDPDestStream> stream;
  ASSERT_TRUE(h.startWithSteadyRoundTrip(stream));
  std::vector<uint16_t> ids;
  ASSERT_TRUE(h.sendFour(stream, 9, -1, ids));
  const uint64_t before = h.sender->statistics().cwnd;
  // 10 to 12 arrived: 9 is declared lost and resent.
  h.ack(8, ids[3], kZUDPDefaultWindow, {{10, 12}}, -20);
  ZUDPPacket resent, probe;
  ASSERT_TRUE(h.nextOfInterest(resent, 5.0));
  ASSERT_EQ(resent.sequence, 9);
  // The resend is lost; no acknowledgement comes.
  ASSERT_TRUE(h.nextOfInterest(probe, 5.0));
  EXPECT_EQ(probe.sequence, 9);
  ZUDPSender::Statistics stats = h.sender->statistics();
  EXPECT_EQ(stats.timeouts, 0u);
  EXPECT_EQ(stats.probes, 1u);
  EXPECT_EQ(stats.lossesDeclared, 2u);
  EXPECT_EQ(stats.windowReductions, 1u);
  EXPECT_LT(stats.cwnd, before);
  // The first copy of 9 arrives after all.
  h.ack(12, ids[0], kZUDPDefaultWindow, {}, -20);
  stats = h.sender->statistics();
  EXPECT_EQ(stats.queuedPackets, 0u);
  EXPECT_EQ(stats.reductionsUndone, 0u);
  EXPECT_LT(stats.cwnd, before);
}

// One reduction per window: losses among the packets sent before the
// reduction belong to it, and once all of those are acknowledged (up to
// the last, inclusive) a new loss reduces the window again.
TEST(ZUDPSenderTest, RecoveryEndsOnceItsWindowIsAcknowledged) {
  constexpr int32_t kHeldMs = -20;
  Harness h(kZUDPDefaultWindow);
  ZSmartPtr<ZUDPDestStream> stream;
  ASSERT_TRUE(h.startWithSteadyRoundTrip(stream));
  // Two windows of four packets, 9 to 12 and 13 to 16, the first of each
  // lost.
  for (uint16_t first : {9, 13}) {
    SCOPED_TRACE(first);
    std::vector<uint16_t> ids;
    ASSERT_TRUE(h.sendFour(stream, first, -1, ids));
    const uint16_t last = static_cast<uint16_t>(first + 3);
    const uint64_t before = h.sender->statistics().cwnd;
    const uint64_t lost = h.sender->statistics().lossesDeclared + 1;
    ZUDPPacket resent;
    bool again = false;
    for (int i = 0; i < 500 && !again; ++i) {
      h.ack(static_cast<uint16_t>(first - 1), ids[3], kZUDPDefaultWindow,
            {{static_cast<uint16_t>(first + 1), last}}, kHeldMs);
      again = h.nextOfInterest(resent, 0.01);
    }
    ASSERT_TRUE(again);
    ASSERT_EQ(resent.sequence, first);
    ASSERT_EQ(h.sender->statistics().lossesDeclared, lost);
    EXPECT_LT(h.sender->statistics().cwnd, before);
    // The resent copy arrives, a round trip after it left (a quicker
    // acknowledgement would prove the loss only late).
    const double minRTT = h.sender->statistics().minRTT;
    std::this_thread::sleep_for(std::chrono::duration<double>(minRTT / 2 * 10 * 1.5));
    h.ack(last, resent.transmissionId, kZUDPDefaultWindow, {}, kHeldMs);
    ASSERT_EQ(h.sender->statistics().queuedPackets, 0u);
  }
}

// A packet sent during a recovery and declared lost in it belongs to that
// recovery's reduction, even when it is still unacknowledged as the next
// reduction starts: its first copy arriving late then says nothing about
// the next reduction's losses, which must prove late themselves.
TEST(ZUDPSenderTest, LatePacketOfAnEarlierReductionLeavesTheNextOneStanding) {
  struct Case {
    const char* name;
    bool olderLate;  // the first copy of 13 (lost in the first recovery) arrives
    bool newerLate;  // then the first copy of 16 (lost in the second) arrives
  };
  for (const Case& c : {Case{"older loss late, newer still missing", true, false},
                        Case{"older loss late, then the newer", true, true},
                        Case{"older loss resent, newer late", false, true}}) {
    SCOPED_TRACE(c.name);
    constexpr int32_t kHeldMs = -20;
    Harness h(kZUDPDefaultWindow);
    ZSmartPtr<ZUDPDestStream> stream;
    ASSERT_TRUE(h.startWithSteadyRoundTrip(stream));
    // The next copy of `sequence` the peer receives.
    auto resentCopy = [&](uint16_t sequence, ZUDPPacket& copy) {
      while (h.nextOfInterest(copy, 1.0))
        if (copy.sequence == sequence) return true;
      return false;
    };
    // First recovery: 9 lost, its resend lost too, and 13, sent after the
    // reduction, lost as well; 16 left after the acknowledged 15.
    std::vector<uint16_t> first;
    ASSERT_TRUE(h.sendFour(stream, 9, -1, first));
    const uint64_t beforeFirst = h.sender->statistics().cwnd;
    ASSERT_TRUE(h.ackUntilLost(8, first[3], {{10, 12}}, 1));
    ZUDPPacket resent9;
    ASSERT_TRUE(resentCopy(9, resent9));
    ASSERT_LT(h.sender->statistics().cwnd, beforeFirst);
    std::vector<uint16_t> second;
    ASSERT_TRUE(h.sendFour(stream, 13, -1, second));
    ASSERT_TRUE(h.ackUntilLost(8, second[2], {{10, 12}, {14, 15}}, 3));
    ZUDPPacket resent13;
    ASSERT_TRUE(resentCopy(9, resent9));
    ASSERT_TRUE(resentCopy(13, resent13));
    // Second recovery: the second resend of 9 arrives, which ends the
    // first, and 16 is lost.
    const uint64_t beforeSecond = h.sender->statistics().cwnd;
    ASSERT_TRUE(h.ackUntilLost(12, resent9.transmissionId, {{14, 15}}, 4));
    ASSERT_LT(h.sender->statistics().cwnd, beforeSecond);
    if (c.olderLate) {
      h.ack(15, second[0], kZUDPDefaultWindow, {}, kHeldMs);
    } else {
      // The resent copy of 13, a round trip after it left (sender clock,
      // ten times slower): no proof of lateness.
      std::this_thread::sleep_for(
          std::chrono::duration<double>(h.sender->statistics().minRTT / 2 * 10 * 1.5));
      h.ack(15, resent13.transmissionId, kZUDPDefaultWindow, {}, kHeldMs);
    }
    EXPECT_LT(h.sender->statistics().cwnd, beforeSecond);
    if (c.newerLate) {
      h.ack(16, second[3], kZUDPDefaultWindow, {}, kHeldMs);
      EXPECT_GE(h.sender->statistics().cwnd, beforeSecond);
    }
  }
}

// Keeps the code the sender's failure handlers report.
struct FailureTarget : ZObject {
  std::atomic<int32_t> failure{0};
  void failed(int32_t e) { failure = e; }
};

TEST(ZUDPSenderTest, IdleConnectionSendsKeepAlivesThenFails) {
  ZLogCapture capture;
  // Made before the harness, so that the sender's thread has ended before
  // the target goes.
  ZSmartPtr<FailureTarget> target = new FailureTarget;
  Harness h(kZUDPDefaultWindow);
  h.sender->addFailureHandler(newSelector(target.get(), &FailureTarget::failed));
  h.sender->setKeepAliveInterval(0.05);
  const auto start = Clock::now();
  h.sender->start();
  int keepAlives = 0;
  ZUDPPacket p;
  while (keepAlives < 4 && h.next(p, 2)) {
    if (p.type == kZUDPPacketData && p.payloadLength == 0) ++keepAlives;
  }
  EXPECT_EQ(keepAlives, 4);
  auto deadline = Clock::now() + std::chrono::seconds(5);
  while (target->failure == 0 && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(target->failure.load(), kZResultTimeout);
  // Never sooner than five intervals of silence.
  EXPECT_GE(std::chrono::duration<double>(Clock::now() - start).count(), 0.25);
  EXPECT_TRUE(capture.contains("keep alive fail, EPIC FAIL"));
  // Four, and no more, before the failure; none of them waits for an
  // acknowledgement.
  EXPECT_EQ(h.sender->statistics().keepAlivesSent, 4u);
  EXPECT_FALSE(h.sender->awaitsAcknowledgement());
}

// A peer that never answers: the packet is resent each time the timer
// runs out, the timer doubling, the window restarting at four segments,
// until the timer would reach 30 s or nothing moved for 63 s. The timer
// starts at 1 s without a round trip, else at the estimate, at most 15 s.
// The sender's clock runs 100 times faster.
TEST(ZUDPSenderTest, TimerBacksOffUntilTheConnectionFails) {
  struct Case {
    const char* name;
    int32_t roundTripMs;  // 0: none measured
    uint64_t resends;     // by the timer
    uint64_t maxProbes;
  };
  // Resent at 1, 3, 7, 15 and 31 s, failed at 63 s; resent at 15 s,
  // failed at 45 s. A round trip of 0.1 s, its variation counted four
  // times over, starts the timer at 0.3 s: resent seven times, from 0.3 to
  // 38.1 s, failed at 63 s, and maybe once before by a probe at 0.25 s
  // (two round trips and the peer's longest hold of an acknowledgement;
  // left to the timer when the thread wakes past both). The long round
  // trip's probe would come after its timer.
  for (const Case& c : {Case{"no round trip", 0, 5, 0}, Case{"long round trip", 15000, 1, 0},
                        Case{"short round trip", 100, 7, 1}}) {
    SCOPED_TRACE(c.name);
    ZSmartPtr<FailureTarget> target = new FailureTarget;
    Harness h(kZUDPDefaultWindow);
    h.sender->addFailureHandler(newSelector(target.get(), &FailureTarget::failed));
    // Ten times slower until then, so that the round trip measured is the
    // one the peer reports.
    h.sender->setTimeScaleForTesting(0.1);
    auto stream = h.startWriting("one");
    ZUDPPacket p;
    ASSERT_TRUE(h.nextOfInterest(p));
    uint16_t sequence = p.sequence;
    if (c.roundTripMs) {
      h.ack(1, p.transmissionId, kZUDPDefaultWindow, {}, -c.roundTripMs);
      ASSERT_GT(h.sender->statistics().smoothedRTT, c.roundTripMs / 1000.0);
      ignoreResult(stream->write("two", 3), "the test checks the outcome, not this call");
      ASSERT_TRUE(h.nextOfInterest(p));
      sequence = p.sequence;
    }
    const uint64_t sent = h.sender->statistics().dataTransmissions;
    h.sender->setTimeScaleForTesting(100);
    ASSERT_TRUE(wztest::waitUntil([&] { return target->failure != 0; }, 10));
    EXPECT_EQ(target->failure.load(), kZResultTimeout);
    ZUDPSender::Statistics stats = h.sender->statistics();
    EXPECT_LE(stats.probes, c.maxProbes);
    const uint64_t resends = c.resends + stats.probes;
    EXPECT_EQ(stats.dataRetransmissions, resends);
    EXPECT_EQ(stats.dataTransmissions, sent + resends);
    EXPECT_EQ(stats.cwnd, 4u * 1366);
    uint64_t copies = 0;
    while (h.nextOfInterest(p, 0.05)) {
      EXPECT_EQ(p.sequence, sequence);
      ++copies;
    }
    EXPECT_EQ(copies, resends);
  }
}

// After a time-out the window restarts at four segments: four go out, the
// time-out's resend among them, whether or not the packets are encrypted
// (which makes the segments smaller). When the first copies turn out to
// have arrived, the window grows by the four it had out, not by the
// packets the time-out took for lost. The sender's clock runs twice as
// fast: the first timer runs out after half a second, the next a second
// later.
TEST(ZUDPSenderTest, FourSegmentsGoOutAfterATimeOut) {
  for (bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "encrypted" : "plain");
    Harness h(kZUDPDefaultWindow);
    if (encrypted) {
      uint8_t keyBytes[16] = {7};
      ZSmartPtr<ZData> key;
      ZData::dataWithBytes(key, keyBytes, sizeof keyBytes);
      ASSERT_EQ(h.sender->setWriteKey(key), kZResultOK);
    }
    auto stream = h.stream(0);
    std::string bytes(1366 * 60, 't');
    ignoreResult(stream->write(bytes.data(), bytes.size()),
                 "the test checks the outcome, not this call");
    h.sender->setTimeScaleForTesting(2);
    h.sender->start();
    // The time-out's resend and the round after it leave under one hold of
    // the sender's lock, which the statistics wait for.
    ASSERT_TRUE(wztest::waitUntil(
        [&] { return h.sender->statistics().dataRetransmissions > 0; }, 10));
    ZUDPSender::Statistics stats = h.sender->statistics();
    EXPECT_EQ(stats.dataRetransmissions, 4u);
    EXPECT_LE(stats.inFlightBytes, stats.cwnd);
    // Every packet sent so far (the first window) is acknowledged.
    uint16_t last = static_cast<uint16_t>(stats.queuedPackets);
    h.ack(last, 0, kZUDPDefaultWindow);
    EXPECT_EQ(h.sender->statistics().cwnd, 2 * stats.cwnd);
    // The time-out set the end of slow start to 0.8 of the window before
    // it: the window doubles once more, then grows slowly. Each
    // acknowledgement takes the whole window that the previous one let go.
    for (bool slowStart : {true, false}) {
      stats = h.sender->statistics();
      ASSERT_GE(stats.inFlightBytes, stats.cwnd);
      last = static_cast<uint16_t>(last + stats.queuedPackets);
      h.ack(last, 0, kZUDPDefaultWindow);
      if (slowStart)
        EXPECT_EQ(h.sender->statistics().cwnd, 2 * stats.cwnd);
      else
        EXPECT_LT(h.sender->statistics().cwnd, 2 * stats.cwnd);
    }
  }
}

// A peer that vanishes mid-transfer, after a short round trip was
// measured: the timer starts short and doubles, yet the connection fails
// by the time it made no progress for 63 s, not when the doubled timer
// next runs out. Once the round trip is measured, the sender's clock runs
// 100 times faster.
TEST(ZUDPSenderTest, VanishedPeerFailsAfterTheNoProgressLimit) {
  ZLogCapture capture;
  ZSmartPtr<FailureTarget> target = new FailureTarget;
  constexpr double kScale = 100;
  Harness h(kZUDPDefaultWindow);
  h.sender->addFailureHandler(newSelector(target.get(), &FailureTarget::failed));
  auto stream = h.startWriting("one");
  ZUDPPacket p;
  ASSERT_TRUE(h.nextOfInterest(p));
  // At the faster clock the first timer (1 s) runs out in 10 ms: a stalled
  // test thread would see "one" resent, and the acknowledgement of its
  // first copy measures nothing.
  h.ack(1, p.transmissionId, kZUDPDefaultWindow);
  ASSERT_GT(h.sender->statistics().smoothedRTT, 0);
  h.sender->setTimeScaleForTesting(kScale);
  // Taken before "two" is written: its sending is the last progress.
  const auto lastProgress = Clock::now();
  ignoreResult(stream->write("two", 3), "the test checks the outcome, not this call");
  auto deadline = lastProgress + std::chrono::seconds(3);
  while (target->failure == 0 && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  const double failedAfter =
      std::chrono::duration<double>(Clock::now() - lastProgress).count() * kScale;
  EXPECT_EQ(target->failure.load(), kZResultTimeout);
  EXPECT_TRUE(capture.contains("fail timer fail, EPIC FAIL"));
  // The doubled timer may reach 30 s, which fails too, somewhat sooner;
  // without the limit the short timer fails only after 102 s.
  EXPECT_GE(failedAfter, 40);
  EXPECT_LT(failedAfter, 90);
}

// The sender's clock runs ten times slower, so that a stall of the test's
// thread on a loaded machine does not outlast the delay under test.
TEST(ZUDPSenderTest, HeldAcknowledgementGoesOutWithin50Milliseconds) {
  constexpr double kScale = 0.1;
  Harness h(kZUDPDefaultWindow);
  h.sender->setTimeScaleForTesting(kScale);
  h.sender->start();
  ZUDPPacket ack;
  ack.type = kZUDPPacketAck;
  ack.sequence = 1;
  EXPECT_EQ(h.sender->sendAckPolicy(ack, false, false).m_code, 0);
  // Loopback delivers at once: what was sent is waiting already.
  EXPECT_EQ(h.peer->pollRead(0).m_code, 0);
  ZUDPPacket p;
  ASSERT_TRUE(h.next(p));
  EXPECT_EQ(p.type, kZUDPPacketAck);
  // A second one right after is held, then sent by the thread.
  ack.sequence = 2;
  auto start = Clock::now();
  ignoreResult(h.sender->sendAckPolicy(ack, false, false),
               "the test checks the outcome, not this call");
  EXPECT_EQ(h.peer->pollRead(0).m_code, kZResultSocketEmpty);
  ASSERT_TRUE(h.next(p));
  EXPECT_EQ(p.sequence, 2);
  // By the sender's clock.
  EXPECT_GT(std::chrono::duration<double>(Clock::now() - start).count() * kScale, 0.03);
  // A keep-alive's acknowledgement is never held.
  ack.sequence = 3;
  ignoreResult(h.sender->sendAckPolicy(ack, false, true),
               "the test checks the outcome, not this call");
  EXPECT_EQ(h.peer->pollRead(0).m_code, 0);
  ASSERT_TRUE(h.next(p));
  EXPECT_EQ(p.sequence, 3);
  // Nor is one whose cumulative sequence moved by more than 2.
  ack.sequence = 6;
  ignoreResult(h.sender->sendAckPolicy(ack, false, false),
               "the test checks the outcome, not this call");
  EXPECT_EQ(h.peer->pollRead(0).m_code, 0);
  ASSERT_TRUE(h.next(p));
  // Nor one that reports a gap (a block of later packets).
  ack.payloadLength = 4;
  ack.payload[0] = 0;
  ack.payload[1] = 8;
  ack.payload[2] = 0;
  ack.payload[3] = 8;
  ignoreResult(h.sender->sendAckPolicy(ack, false, false),
               "the test checks the outcome, not this call");
  EXPECT_EQ(h.peer->pollRead(0).m_code, 0);
}

// Once a round trip is known, a window that opens goes out paced: a
// burst of at most 16 segments at once, the rest as the pacing credit
// grows (here 8 segments a second: twice 20 segments per 5 s round trip).
TEST(ZUDPSenderTest, OpenedWindowGoesOutPacedOnceTheRoundTripIsKnown) {
  Harness h(kZUDPDefaultWindow);
  auto stream = h.stream(0);
  h.sender->start();
  const size_t segment = kZUDPDatagramLimit - kZUDPDataHeader;
  // The first ten segments fill the initial window; thirty more wait.
  std::vector<uint8_t> bytes(40 * segment, 0x33);
  ignoreResult(stream->write(bytes.data(), bytes.size()),
               "the test checks the outcome, not this call");
  ZUDPPacket p;
  uint16_t lastId = 0;
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(h.nextOfInterest(p));
    lastId = p.transmissionId;
  }
  ASSERT_EQ(h.sender->statistics().dataTransmissions, 10u);
  // Acknowledging the window doubles it (slow start) and gives the first
  // round trip, made 5 s long by the hold the peer reports.
  h.ack(10, lastId, kZUDPDefaultWindow, {}, -5000);
  ZUDPSender::Statistics after = h.sender->statistics();
  EXPECT_EQ(after.cwnd, 20 * segment);
  EXPECT_LE(after.dataTransmissions - 10, 16u);
  EXPECT_GE(after.roundsPaceLimited, 1u);
  // The rest of the window follows, paced.
  EXPECT_TRUE(wztest::waitUntil(
      [&] { return h.sender->statistics().dataTransmissions >= 30; }, 10));
  EXPECT_EQ(h.sender->statistics().dataTransmissions, 30u);
}

// A read that opens a closed window goes to the peer at once, however
// little the window was; an opening of less than two segments, or one
// that does not double the window, is held (beside the doubling cases of
// ReadThatReopensASmallWindowIsAcknowledgedAtOnce).
TEST(ZUDPSenderTest, ReadThatOpensAClosedWindowIsAcknowledgedAtOnce) {
  struct Case {
    const char* name;
    uint32_t before, after;
    bool atOnce;
  };
  const uint32_t segment = kZUDPDatagramLimit - kZUDPDataHeader;
  for (const Case& c : {Case{"closed window opened", 0, 65536, true},
                        Case{"nearly closed window opened", 1334, 2 * 1334 + 2 * segment, true},
                        Case{"a little more", 800000, 804096, false},
                        Case{"less than two segments", 1000, 1000 + 2 * segment - 1, false}}) {
    SCOPED_TRACE(c.name);
    Harness h(kZUDPDefaultWindow);
    h.sender->start();
    ZUDPPacket ack;
    ack.type = kZUDPPacketAck;
    ack.sequence = 1;
    ack.window = c.before;
    ASSERT_EQ(h.sender->sendAckPolicy(ack, false, false), kZResultOK);
    ZUDPPacket p;
    ASSERT_TRUE(h.next(p));
    ack.window = c.after;
    ASSERT_EQ(h.sender->sendAckPolicy(ack, true, false), kZResultOK);
    // Loopback delivers at once: what was sent is waiting already.
    EXPECT_EQ(h.peer->pollRead(0), c.atOnce ? kZResultOK : kZResultSocketEmpty);
    ASSERT_TRUE(h.next(p));
    EXPECT_EQ(p.window, c.after);
  }
}

// A read that reopens a window the peer last saw nearly closed may be all
// the peer waits for: its acknowledgement leaves at once. One that only
// widens an open window is held like any other.
TEST(ZUDPSenderTest, ReadThatReopensASmallWindowIsAcknowledgedAtOnce) {
  Harness h(kZUDPDefaultWindow);
  h.sender->start();
  ZUDPPacket ack;
  ack.type = kZUDPPacketAck;
  ack.sequence = 1;
  ack.window = 60000;
  ignoreResult(h.sender->sendAckPolicy(ack, false, false),
               "the test checks the outcome, not this call");
  ZUDPPacket p;
  ASSERT_TRUE(h.next(p));
  EXPECT_EQ(p.window, 60000u);
  const uint32_t arrival = p.receiptTime;
  // Read a little later: the acknowledgement still says when the data
  // arrived, not when it was read.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ack.window = 600000;
  ignoreResult(h.sender->sendAckPolicy(ack, true, false),
               "the test checks the outcome, not this call");
  EXPECT_EQ(h.peer->pollRead(0).m_code, 0);
  ASSERT_TRUE(h.next(p));
  EXPECT_EQ(p.window, 600000u);
  EXPECT_EQ(p.receiptTime, arrival);
  ack.window = 1000000;
  ignoreResult(h.sender->sendAckPolicy(ack, true, false),
               "the test checks the outcome, not this call");
  EXPECT_EQ(h.peer->pollRead(0).m_code, kZResultSocketEmpty);
  // The thread sends the held one, once.
  ASSERT_TRUE(h.next(p));
  EXPECT_EQ(p.window, 1000000u);
  EXPECT_FALSE(h.next(p, 0.3));
}

// Within a hold scope the acknowledgements and data a thread sends wait
// for the scope's end; then the data packets leave in order with
// consecutive transmission ids, and the latest acknowledgement once,
// right behind the first of them (in the same system call).
TEST(ZUDPSenderTest, WhatAHoldScopeHeldLeavesOnceAtItsEnd) {
  Harness h(kZUDPDefaultWindow);
  ZSmartPtr<ZUDPDestStream> stream = h.stream(0);
  std::vector<uint8_t> bytes(3 * 1366 + 100, 0x41);
  ignoreResult(stream->write(bytes.data(), bytes.size()),
               "the test checks the outcome, not this call");
  {
    ZUDPSender::HoldScope hold;
    ZUDPPacket ack;
    ack.type = kZUDPPacketAck;
    for (uint16_t cumulative : {3, 6, 9}) {
      ack.sequence = cumulative;
      EXPECT_EQ(h.sender->sendAckPolicy(ack, false, false).m_code, 0);
    }
    EXPECT_EQ(h.sender->pump().m_code, 0);
    EXPECT_EQ(h.peer->pollRead(0).m_code, kZResultSocketEmpty);
  }
  ZUDPPacket p;
  uint16_t firstId = 0;
  for (uint16_t sequence = 1; sequence <= 4; ++sequence) {
    if (sequence == 2) {
      ASSERT_TRUE(h.next(p));
      EXPECT_EQ(p.type, kZUDPPacketAck);
      EXPECT_EQ(p.sequence, 9);
    }
    ASSERT_TRUE(h.next(p)) << sequence;
    EXPECT_EQ(p.type, kZUDPPacketData);
    EXPECT_EQ(p.sequence, sequence);
    if (sequence == 1) firstId = p.transmissionId;
    EXPECT_EQ(p.transmissionId, static_cast<uint16_t>(firstId + sequence - 1));
    EXPECT_EQ(p.payloadLength, sequence == 4 ? 100u : 1366u);
  }
  EXPECT_FALSE(h.next(p, 0.2));
  EXPECT_EQ(h.sender->statistics().dataTransmissions, 4u);
  EXPECT_EQ(h.sender->statistics().acksWithData, 1u);
}

// A thread that read a batch and is about to answer (a hold scope with a
// deferral list) keeps an acknowledgement due at once for its answer: the
// peer gets both together, the answer first, instead of being woken
// twice. A newer one (the read's, with the window grown) waits in its
// place. With no answer, the list's owner sends it. A side that has not
// written lately only reads: its acknowledgements never wait.
TEST(ZUDPSenderTest, AcknowledgementDueAtOnceWaitsForTheAnswer) {
  Harness h(kZUDPDefaultWindow);
  // Ten times slower: "lately" must not pass while the test thread stalls.
  h.sender->setTimeScaleForTesting(0.1);
  ZSmartPtr<ZUDPDestStream> stream = h.stream(0);
  std::vector<ZSmartPtr<ZUDPSender>> deferred;
  ZUDPPacket ack;
  ack.type = kZUDPPacketAck;
  ack.sequence = 3;  // three packets taken: due at once
  ack.window = 1000;
  auto readBatch = [&] {
    ZUDPSender::HoldScope hold(&deferred);
    EXPECT_EQ(h.sender->sendAckPolicy(ack, false, false).m_code, 0);
  };
  readBatch();
  EXPECT_TRUE(deferred.empty());
  ZUDPPacket p;
  ASSERT_TRUE(h.next(p));
  EXPECT_EQ(p.type, kZUDPPacketAck);
  EXPECT_EQ(p.sequence, 3);

  uint64_t taken = 0;
  ASSERT_EQ(h.sender->pumpFrom(stream, "ping", 4, &taken).m_code, 0);
  ASSERT_TRUE(h.next(p));
  EXPECT_EQ(p.type, kZUDPPacketData);
  ack.sequence = 6;
  readBatch();
  ASSERT_EQ(deferred.size(), 1u);
  EXPECT_EQ(deferred[0].get(), h.sender.get());
  EXPECT_EQ(h.peer->pollRead(0).m_code, kZResultSocketEmpty);
  ack.window = 1500;
  EXPECT_EQ(h.sender->sendAckPolicy(ack, true, false).m_code, 0);
  EXPECT_EQ(h.peer->pollRead(0).m_code, kZResultSocketEmpty);

  ASSERT_EQ(h.sender->pumpFrom(stream, "pong", 4, &taken).m_code, 0);
  EXPECT_EQ(taken, 4u);
  ASSERT_TRUE(h.next(p));
  EXPECT_EQ(p.type, kZUDPPacketData);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.payload), p.payloadLength), "pong");
  ASSERT_TRUE(h.next(p));
  EXPECT_EQ(p.type, kZUDPPacketAck);
  EXPECT_EQ(p.sequence, 6);
  EXPECT_EQ(p.window, 1500u);
  EXPECT_EQ(h.sender->statistics().acksWithData, 1u);
  // Gone with the data: nothing left for the list's owner to send.
  h.sender->sendDeferredAck();
  EXPECT_FALSE(h.next(p, 0.1));

  // No answer comes: the owner of the list sends it, once.
  deferred.clear();
  ack.sequence = 9;
  readBatch();
  ASSERT_EQ(deferred.size(), 1u);
  EXPECT_EQ(h.peer->pollRead(0).m_code, kZResultSocketEmpty);
  h.sender->sendDeferredAck();
  ASSERT_TRUE(h.next(p));
  EXPECT_EQ(p.type, kZUDPPacketAck);
  EXPECT_EQ(p.sequence, 9);
  h.sender->sendDeferredAck();
  EXPECT_FALSE(h.next(p, 0.1));
}

// What the peer must hear at once never waits for an answer, not even in
// a scope that defers: a gap (its losses), the answer to a keep-alive, a
// read that opens the window. Nor does anything in a scope without a
// deferral list.
TEST(ZUDPSenderTest, UrgentAcknowledgementsNeverWaitForAnAnswer) {
  struct Case {
    const char* name;
    bool gap;
    bool keepAlive;
    bool windowOpened;
    bool deferring;
  };
  const Case cases[] = {
      {"gap", true, false, false, true},
      {"keep-alive", false, true, false, true},
      {"window opened", false, false, true, true},
      {"scope without a list", false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h(kZUDPDefaultWindow);
    h.sender->setTimeScaleForTesting(0.1);
    ZUDPPacket ack;
    ack.type = kZUDPPacketAck;
    ack.window = 0;
    // The peer first hears of a closed window; this side writes, so an
    // acknowledgement that may wait would.
    EXPECT_EQ(h.sender->sendAckPolicy(ack, false, false).m_code, 0);
    ZUDPPacket p;
    ASSERT_TRUE(h.next(p));
    uint64_t taken = 0;
    ASSERT_EQ(h.sender->pumpFrom(h.stream(0), "x", 1, &taken).m_code, 0);
    ASSERT_TRUE(h.next(p));
    ASSERT_EQ(p.type, kZUDPPacketData);
    ack.sequence = c.windowOpened ? 0 : 3;
    ack.window = c.windowOpened ? 100000 : 0;
    if (c.gap) {
      ack.payloadLength = 4;
      const uint8_t block[4] = {0, 5, 0, 5};
      std::memcpy(ack.payload, block, sizeof block);
    }
    std::vector<ZSmartPtr<ZUDPSender>> deferred;
    {
      ZUDPSender::HoldScope hold(c.deferring ? &deferred : nullptr);
      ignoreResult(h.sender->sendAckPolicy(ack, c.windowOpened, c.keepAlive),
                   "the test checks the outcome, not this call");
    }
    EXPECT_TRUE(deferred.empty());
    ASSERT_TRUE(h.next(p, 1.0));
    EXPECT_EQ(p.type, kZUDPPacketAck);
    EXPECT_EQ(p.sequence, ack.sequence);
    EXPECT_EQ(p.window, ack.window);
  }
}

// A batch the carrier takes only in part (its send buffer is full): what
// it refused counts as not sent and leaves in a later round, once. The
// sender sends inside a network namespace whose loopback lets datagrams
// out slowly, so that its smallest send buffer fills within a batch.
TEST(ZUDPSenderTest, DatagramsACarrierRefusedLeaveLaterOnce) {
  wztest::NetNamespace space;
  if (!space.ok()) GTEST_SKIP() << space.reason();
  const std::string slow =
      "tc -n " + space.name() + " qdisc add dev lo root tbf rate 1mbit burst 1600 latency 1s";
  if (std::system((slow + " 2>/dev/null").c_str()) != 0) GTEST_SKIP() << "no tbf queue here";
  ZSmartPtr<ZSocket> carrier, peer;
  ASSERT_TRUE(space.runInside([&] {
    ZSocket::createBoundDatagram(carrier, loopback(0));
    ZSocket::createBoundDatagram(peer, loopback(0));
  }));
  auto* posix = zCast<ZSocketPosix>(static_cast<ZObject*>(carrier.get()));
  ASSERT_TRUE(posix && peer);
  // One sendmmsg call, datagram by datagram, into the smallest buffer.
  posix->setSegmentationOffload(false);
  ignoreResult(carrier->setSendBufferSize(1), "the test checks the outcome, not this call");
  ZSmartPtr<ZSocketEndpoint> peerEndpoint;
  peer->localEndpoint(peerEndpoint);
  ZSmartPtr<ZUDPSender> sender;
  ZUDPSender::create(sender, carrier, peerEndpoint, kZUDPDatagramLimit, kZUDPDefaultWindow);
  // Ten times slower: the timer must not resend while the queue drains.
  sender->setTimeScaleForTesting(0.1);
  ZSmartPtr<ZCondition> condition = new ZCondition();
  ZSmartPtr<ZMutex> mutex = new ZMutex();
  ZSmartPtr<ZUDPDestStream> stream;
  sender->streamForChannel(stream, 0, condition, mutex, 131072);
  constexpr uint16_t kSegments = 10;
  std::vector<uint8_t> bytes = wztest::pattern(1366 * kSegments, 3);
  sender->start();
  ASSERT_EQ(stream->write(bytes.data(), bytes.size()), kZResultOK);
  std::vector<int> copies(kSegments + 1, 0);
  std::vector<uint8_t> got(bytes.size());
  int distinct = 0;
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  uint8_t buffer[2048];
  while (distinct < kSegments && Clock::now() < deadline) {
    if (peer->pollRead(0.05) != kZResultOK) continue;
    uint64_t length = 0;
    ZUDPPacket p;
    if (peer->recvFrom(buffer, sizeof buffer, &length, nullptr) != kZResultOK ||
        ZUDPPacket::parse(p, buffer, length, kZUDPMaxPayload).failed() ||
        p.type != kZUDPPacketData || p.payloadLength == 0)
      continue;
    ASSERT_GE(p.sequence, 1);
    ASSERT_LE(p.sequence, kSegments);
    if (copies[p.sequence]++ == 0) ++distinct;
    std::memcpy(got.data() + (p.sequence - 1) * 1366, p.payload, p.payloadLength);
  }
  ZUDPSender::Statistics stats = sender->statistics();
  sender->stop();
  if (stats.busyRefusals == 0) GTEST_SKIP() << "the carrier refused nothing";
  EXPECT_EQ(distinct, kSegments);
  EXPECT_TRUE(got == bytes);
  for (uint16_t sequence = 1; sequence <= kSegments; ++sequence)
    EXPECT_EQ(copies[sequence], 1) << sequence;
  EXPECT_EQ(stats.dataTransmissions, kSegments);
  EXPECT_EQ(stats.dataRetransmissions, 0u);
  EXPECT_EQ(stats.inFlightBytes, bytes.size());
}

// Random datagrams through the parser, the receive queue and the
// acknowledgement processing: nothing may crash or read out of bounds
// (the sanitizers watch), and the queue stays within its window.
TEST(ZUDPSenderTest, RandomDatagramsAreHandledSafely) {
  Harness h(kZUDPDefaultWindow);
  auto stream = h.stream(0);
  std::string bytes(1366 * 40, 'r');
  ignoreResult(stream->write(bytes.data(), bytes.size()),
               "the test checks the outcome, not this call");
  ignoreResult(h.sender->sendMessage(3, bytes.data(), 5000, 0),
               "the test checks the outcome, not this call");
  h.sender->start();
  ZSmartPtr<ZUDPRecvQueue> queue;
  ZUDPRecvQueue::create(queue, kZUDPDatagramLimit, 65536);
  uint8_t keyBytes[16] = {1};
  ZSmartPtr<ZData> key;
  ZData::dataWithBytes(key, keyBytes, sizeof keyBytes);
  std::mt19937 rng(1234);
  std::vector<uint8_t> datagram;
  for (int i = 0; i < 20000; ++i) {
    if (i == 10000)
      ignoreResult(queue->setDecryptionKey(key), "the test checks the outcome, not this call");
    size_t length = rng() % 64 == 0 ? rng() % 2048 : rng() % 64;
    datagram.resize(length);
    for (auto& b : datagram) b = static_cast<uint8_t>(rng());
    if (length) datagram[0] = static_cast<uint8_t>(rng() % 12);
    ZUDPPacket packet;
    if (ZUDPPacket::parse(packet, datagram.data(), datagram.size(), kZUDPMaxPayload).failed())
      continue;
    ZUDPPacket ack;
    bool readable = false, empty = false;
    if (packet.type == kZUDPPacketData || zudpIsMessageType(packet.type)) {
      ignoreResult(queue->receiveData(packet, &readable, ack, &empty),
                   "the test checks the outcome, not this call");
    } else if (packet.type == kZUDPPacketShift) {
      ignoreResult(queue->receiveShift(packet, &readable, ack),
                   "the test checks the outcome, not this call");
    } else if (packet.type == kZUDPPacketAck) {
      ignoreResult(h.sender->processAck(packet), "the test checks the outcome, not this call");
    }
    if (i % 97 == 0) {
      char buffer[3000];
      uint64_t count = 0;
      bool consumed = false;
      ignoreResult(queue->readStream(nullptr, buffer, sizeof buffer, &count, &consumed, ack),
                   "the test checks the outcome, not this call");
      ZSmartPtr<ZData> message;
      ignoreResult(queue->readMessage(nullptr, nullptr, message),
                   "the test checks the outcome, not this call");
    }
    ASSERT_LE(queue->queuedPackets(), 1024u);
  }
}

}  // namespace
