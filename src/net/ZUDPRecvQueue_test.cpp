#include "net/ZUDPRecvQueue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/ZLog.h"
#include "foundation/services/ZAESCryptorCBC.h"

namespace {

ZSmartPtr<ZUDPRecvQueue> makeQueue(uint32_t window = kZUDPDefaultWindow) {
  ZSmartPtr<ZUDPRecvQueue> queue;
  ZUDPRecvQueue::create(queue, kZUDPDatagramLimit, window);
  return queue;
}

ZUDPPacket packetOf(uint8_t type, uint16_t sequence, const std::string& text,
                    uint16_t channel = 0, uint16_t id = 0) {
  ZUDPPacket packet;
  packet.type = type;
  packet.sequence = sequence;
  packet.transmissionId = id ? id : static_cast<uint16_t>(sequence + 100);
  packet.channel = channel;
  packet.payloadLength = static_cast<uint32_t>(text.size());
  std::memcpy(packet.payload, text.data(), text.size());
  return packet;
}

ZUDPPacket data(uint16_t sequence, const std::string& text, uint16_t channel = 0) {
  return packetOf(kZUDPPacketData, sequence, text, channel);
}

ZUDPPacket receive(ZUDPRecvQueue* queue, ZUDPPacket packet, bool* readable = nullptr) {
  ZUDPPacket ack;
  bool r = false, empty = false;
  ignoreResult(queue->receiveData(packet, &r, ack, &empty),
               "the test checks the outcome, not this call");
  if (readable) *readable = r;
  return ack;
}

std::vector<std::pair<uint16_t, uint16_t>> blocks(const ZUDPPacket& ack) {
  std::vector<std::pair<uint16_t, uint16_t>> out;
  for (size_t i = 0; i + 4 <= ack.payloadLength; i += 4)
    out.emplace_back((ack.payload[i] << 8) | ack.payload[i + 1],
                     (ack.payload[i + 2] << 8) | ack.payload[i + 3]);
  return out;
}

std::string readAll(ZUDPRecvQueue* queue, uint32_t* channel = nullptr, size_t capacity = 4096) {
  std::string out(capacity, '\0');
  uint64_t count = 0;
  bool consumed = false;
  ZUDPPacket ack;
  ignoreResult(queue->readStream(channel, out.data(), capacity, &count, &consumed, ack),
               "the test checks the outcome, not this call");
  out.resize(count);
  return out;
}

TEST(ZUDPRecvQueueTest, OutOfOrderPacketsGiveSelectiveBlocks) {
  auto queue = makeQueue();
  bool readable = false;
  ZUDPPacket ack = receive(queue.get(), data(1, "one"), &readable);
  EXPECT_TRUE(readable);
  EXPECT_EQ(ack.sequence, 1);
  receive(queue.get(), data(3, "three"));
  ack = receive(queue.get(), data(4, "four"));
  EXPECT_EQ(ack.type, kZUDPPacketAck);
  EXPECT_EQ(ack.sequence, 1);
  EXPECT_EQ(ack.transmissionId, 104);
  EXPECT_EQ(blocks(ack), (std::vector<std::pair<uint16_t, uint16_t>>{{3, 4}}));
  EXPECT_EQ(ack.window, kZUDPDefaultWindow - 12);
  EXPECT_EQ(readAll(queue.get()), "one");
  EXPECT_EQ(readAll(queue.get()), "");
  ack = receive(queue.get(), data(2, "two"));
  EXPECT_EQ(ack.sequence, 4);
  EXPECT_TRUE(blocks(ack).empty());
  EXPECT_EQ(readAll(queue.get()), "twothreefour");
  EXPECT_EQ(queue->freeWindow(), kZUDPDefaultWindow);
}

TEST(ZUDPRecvQueueTest, DuplicatesAndOldPacketsAreDroppedButAcknowledged) {
  auto queue = makeQueue();
  receive(queue.get(), data(1, "a"));
  receive(queue.get(), data(2, "b"));
  ZUDPPacket again = data(2, "b");
  again.transmissionId = 999;
  // Bytes are waiting, but the copy adds nothing to wake a reader for.
  bool readable = true;
  ZUDPPacket ack = receive(queue.get(), again, &readable);
  EXPECT_FALSE(readable);
  EXPECT_EQ(ack.transmissionId, 999);
  EXPECT_EQ(ack.sequence, 2);
  EXPECT_EQ(readAll(queue.get()), "ab");
  receive(queue.get(), data(1, "old"));
  EXPECT_EQ(queue->queuedPackets(), 0u);
  EXPECT_EQ(readAll(queue.get()), "");
}

TEST(ZUDPRecvQueueTest, MessagesAreDeliveredWhileEarlierDataIsMissing) {
  auto queue = makeQueue();
  for (uint16_t s = 1; s <= 3; ++s) receive(queue.get(), data(s, "d"));
  readAll(queue.get());
  bool readable = false;
  receive(queue.get(), packetOf(kZUDPPacketMessageFirst, 5, "hel", 300));
  receive(queue.get(), packetOf(kZUDPPacketMessageMiddle, 6, "lo ", 300), &readable);
  EXPECT_FALSE(readable);
  receive(queue.get(), packetOf(kZUDPPacketMessageLast, 7, "world", 300), &readable);
  EXPECT_TRUE(readable);
  receive(queue.get(), data(8, "after"));
  uint32_t channel = 0, flags = 9;
  ZSmartPtr<ZData> message;
  ASSERT_EQ(queue->readMessage(&channel, &flags, message).m_code, 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(message->bytes()), message->length()),
            "hello world");
  EXPECT_EQ(channel, 300u);
  EXPECT_EQ(flags, 0u);
  EXPECT_EQ(queue->readMessage(&channel, &flags, message).m_code, -102);
  EXPECT_EQ(readAll(queue.get()), "");  // 4 is still missing
  receive(queue.get(), data(4, "four"));
  EXPECT_EQ(readAll(queue.get()), "fourafter");
  EXPECT_EQ(queue->expectedSequence(), 9);
}

TEST(ZUDPRecvQueueTest, IncompleteMessagesWait) {
  auto queue = makeQueue();
  receive(queue.get(), packetOf(kZUDPPacketMessageFirst, 1, "a"));
  receive(queue.get(), packetOf(kZUDPPacketMessageLast, 3, "c"));
  ZSmartPtr<ZData> message;
  EXPECT_EQ(queue->readMessage(nullptr, nullptr, message).m_code, -102);
  EXPECT_FALSE(queue->hasReadable());
  receive(queue.get(), packetOf(kZUDPPacketMessageMiddle, 2, "b"));
  ASSERT_EQ(queue->readMessage(nullptr, nullptr, message).m_code, 0);
  EXPECT_EQ(message->length(), 3u);
  EXPECT_EQ(queue->expectedSequence(), 4);
}

// A shift skips the numbers of messages the sender gave up on. Stream data
// up to the point was acknowledged (the sender shifts past no data it still
// holds), so what the reader has not taken stays and comes first.
TEST(ZUDPRecvQueueTest, ShiftSkipsUpToThePointAndKeepsUnreadData) {
  auto queue = makeQueue();
  for (uint16_t s = 1; s <= 3; ++s) receive(queue.get(), data(s, "x"));
  readAll(queue.get());
  receive(queue.get(), data(6, "six"));
  receive(queue.get(), data(12, "twelve"));
  ZUDPPacket shift;
  shift.type = kZUDPPacketShift;
  shift.sequence = 2;
  shift.transmissionId = 50;
  ZUDPPacket ack;
  bool readable = true;
  EXPECT_EQ(queue->receiveShift(shift, &readable, ack).m_code, 0);
  EXPECT_EQ(queue->expectedSequence(), 4);
  EXPECT_FALSE(readable);
  receive(queue.get(), packetOf(kZUDPPacketMessageFirst, 8, "lost message"));
  shift.sequence = 10;
  ignoreResult(queue->receiveShift(shift, &readable, ack),
               "the test checks the outcome, not this call");
  EXPECT_TRUE(readable);
  EXPECT_EQ(queue->queuedPackets(), 2u);
  EXPECT_EQ(ack.sequence, 10);
  EXPECT_EQ(ack.transmissionId, 50);
  receive(queue.get(), data(11, "eleven"));
  EXPECT_EQ(readAll(queue.get()), "sixeleventwelve");
  EXPECT_EQ(queue->expectedSequence(), 13);
  // The fragment the shift dropped holds no window any more.
  EXPECT_EQ(queue->freeWindow(), kZUDPDefaultWindow);

  // Data taken in order but not yet read, then a shift past a message lost
  // after it: every byte reaches the reader.
  auto lagging = makeQueue();
  std::string sent;
  for (uint16_t s = 1; s <= 10; ++s) {
    receive(lagging.get(), data(s, std::string(100, static_cast<char>('a' + s))));
    sent += std::string(100, static_cast<char>('a' + s));
  }
  shift.sequence = 11;
  ignoreResult(lagging->receiveShift(shift, &readable, ack),
               "the test checks the outcome, not this call");
  EXPECT_EQ(ack.sequence, 11);
  // A read's acknowledgement echoes the shift, the last packet taken.
  std::string first(100, '\0');
  uint64_t count = 0;
  ASSERT_EQ(lagging->readStream(nullptr, first.data(), first.size(), &count, nullptr, ack).m_code, 0);
  EXPECT_EQ(first, sent.substr(0, 100));
  EXPECT_EQ(ack.transmissionId, 50);
  receive(lagging.get(), data(12, "end"));
  EXPECT_EQ(readAll(lagging.get()), sent.substr(100) + "end");
  EXPECT_EQ(lagging->queuedPackets(), 0u);
}

// Entries already taken (a message read while earlier data is missing,
// data read past an open message) go with a shift without being counted
// off the window twice, and so does a fragment on the point itself.
TEST(ZUDPRecvQueueTest, ShiftDropsTakenEntriesAndTheOneOnThePoint) {
  auto queue = makeQueue();
  for (uint16_t s = 1; s <= 3; ++s) receive(queue.get(), data(s, "x"));
  readAll(queue.get());
  receive(queue.get(), packetOf(kZUDPPacketMessageFirst, 5, "ab"));
  receive(queue.get(), packetOf(kZUDPPacketMessageLast, 6, "cd"));
  ZSmartPtr<ZData> message;
  ASSERT_EQ(queue->readMessage(nullptr, nullptr, message).m_code, 0);
  EXPECT_EQ(message->length(), 4u);
  // Read, so no longer held against the window, though 4 is missing.
  EXPECT_EQ(queue->freeWindow(), kZUDPDefaultWindow);
  receive(queue.get(), packetOf(kZUDPPacketMessageFirst, 8, "xyz"));
  EXPECT_EQ(queue->freeWindow(), kZUDPDefaultWindow - 3);
  ZUDPPacket shift;
  shift.type = kZUDPPacketShift;
  shift.sequence = 8;
  ZUDPPacket ack;
  ignoreResult(queue->receiveShift(shift, nullptr, ack),
               "the test checks the outcome, not this call");
  EXPECT_EQ(queue->expectedSequence(), 9);
  EXPECT_EQ(queue->queuedPackets(), 0u);
  EXPECT_EQ(queue->freeWindow(), kZUDPDefaultWindow);
  EXPECT_EQ(ack.sequence, 8);
  EXPECT_EQ(ack.window, kZUDPDefaultWindow);

  // Data read past an open message, then a shift past both.
  receive(queue.get(), data(9, "a"));
  receive(queue.get(), packetOf(kZUDPPacketMessageFirst, 10, "m"));
  receive(queue.get(), data(11, "b"));
  EXPECT_EQ(readAll(queue.get()), "ab");
  shift.sequence = 11;
  ignoreResult(queue->receiveShift(shift, nullptr, ack),
               "the test checks the outcome, not this call");
  EXPECT_EQ(queue->expectedSequence(), 12);
  EXPECT_EQ(queue->queuedPackets(), 0u);
  EXPECT_EQ(queue->freeWindow(), kZUDPDefaultWindow);
  receive(queue.get(), data(12, "c"));
  EXPECT_EQ(readAll(queue.get()), "c");
}

TEST(ZUDPRecvQueueTest, SequenceNumbersWrap) {
  auto queue = makeQueue();
  ZUDPPacket shift;
  shift.type = kZUDPPacketShift;
  ZUDPPacket ack;
  // A shift moves forward only in serial order: 65533 is before 1.
  shift.sequence = 65533;
  ignoreResult(queue->receiveShift(shift, nullptr, ack),
               "the test checks the outcome, not this call");
  EXPECT_EQ(queue->expectedSequence(), 1);
  for (uint16_t point : {30000, 60000, 65533}) {
    shift.sequence = point;
    ignoreResult(queue->receiveShift(shift, nullptr, ack),
                 "the test checks the outcome, not this call");
  }
  EXPECT_EQ(queue->expectedSequence(), 65534);
  receive(queue.get(), data(0, "c"));
  receive(queue.get(), data(65535, "b"));
  receive(queue.get(), data(65534, "a"));
  receive(queue.get(), data(1, "d"));
  EXPECT_EQ(readAll(queue.get()), "abcd");
  EXPECT_EQ(queue->expectedSequence(), 2);
}

// A large queue taken in a scrambled order across the wrap, with copies:
// every acknowledgement matches a plain model of what arrived (cumulative
// sequence and the runs beyond it), and the bytes come out in order.
TEST(ZUDPRecvQueueTest, ScrambledArrivalsMatchAModelAcrossTheWrap) {
  auto queue = makeQueue();
  ZUDPPacket shift;
  shift.type = kZUDPPacketShift;
  ZUDPPacket ack;
  for (uint16_t point : {30000, 60000, 65000}) {
    shift.sequence = point;
    ignoreResult(queue->receiveShift(shift, nullptr, ack),
                 "the test checks the outcome, not this call");
  }
  constexpr uint32_t kCount = 1200;
  const uint16_t first = 65001;
  std::vector<uint32_t> order(kCount);
  for (uint32_t i = 0; i < kCount; ++i) order[i] = i;
  // Reversed runs of varying length, and every seventh packet twice.
  for (uint32_t start = 0, run = 1; start < kCount; start += run, run = run % 23 + 2)
    std::reverse(order.begin() + start, order.begin() + std::min(kCount, start + run));
  std::vector<uint32_t> arrivals;
  for (uint32_t i = 0; i < kCount; ++i) {
    arrivals.push_back(order[i]);
    if (i % 7 == 3) arrivals.push_back(order[i / 2]);
  }
  std::vector<bool> arrived(kCount, false);
  for (uint32_t index : arrivals) {
    arrived[index] = true;
    uint16_t sequence = static_cast<uint16_t>(first + index);
    ack = receive(queue.get(), data(sequence, std::string(1, static_cast<char>('a' + index % 26))));
    uint32_t inOrder = 0;
    while (inOrder < kCount && arrived[inOrder]) ++inOrder;
    ASSERT_EQ(ack.sequence, static_cast<uint16_t>(first + inOrder - 1)) << index;
    std::vector<std::pair<uint16_t, uint16_t>> runs;
    for (uint32_t i = inOrder; i < kCount && runs.size() < 338; ++i) {
      if (!arrived[i]) continue;
      uint32_t last = i;
      while (last + 1 < kCount && arrived[last + 1]) ++last;
      runs.emplace_back(static_cast<uint16_t>(first + i), static_cast<uint16_t>(first + last));
      i = last;
    }
    ASSERT_EQ(blocks(ack), runs) << index;
  }
  std::string expected;
  for (uint32_t i = 0; i < kCount; ++i) expected += static_cast<char>('a' + i % 26);
  EXPECT_EQ(readAll(queue.get(), nullptr, kCount), expected);
  EXPECT_EQ(queue->expectedSequence(), static_cast<uint16_t>(first + kCount));
  EXPECT_EQ(queue->queuedPackets(), 0u);
}

// Two complete messages, one inside the other, wait together: the one
// that begins first is read first.
TEST(ZUDPRecvQueueTest, OfTwoCompleteMessagesTheOneBegunFirstIsReadFirst) {
  auto queue = makeQueue();
  receive(queue.get(), packetOf(kZUDPPacketMessageFirst, 1, "A", 1));
  receive(queue.get(), packetOf(kZUDPPacketMessageFirst, 2, "b", 2));
  receive(queue.get(), packetOf(kZUDPPacketMessageLast, 4, "B", 2));
  receive(queue.get(), packetOf(kZUDPPacketMessageLast, 5, "Z", 1));
  EXPECT_FALSE(queue->hasReadable());
  receive(queue.get(), packetOf(kZUDPPacketMessageMiddle, 3, "m", 1));
  uint32_t channel = 0;
  ZSmartPtr<ZData> message;
  ASSERT_EQ(queue->readMessage(&channel, nullptr, message).m_code, 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(message->bytes()), message->length()),
            "AmZ");
  EXPECT_EQ(channel, 1u);
  ASSERT_EQ(queue->readMessage(&channel, nullptr, message).m_code, 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(message->bytes()), message->length()),
            "bB");
  EXPECT_EQ(channel, 2u);
  EXPECT_EQ(queue->expectedSequence(), 6);

  // A whole message inside one still open when the reader comes.
  auto later = makeQueue();
  receive(later.get(), packetOf(kZUDPPacketMessageFirst, 1, "A", 1));
  receive(later.get(), packetOf(kZUDPPacketMessageWhole, 2, "W", 2));
  receive(later.get(), packetOf(kZUDPPacketMessageLast, 3, "Z", 1));
  ASSERT_EQ(later->readMessage(&channel, nullptr, message).m_code, 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(message->bytes()), message->length()),
            "AZ");
  ASSERT_EQ(later->readMessage(&channel, nullptr, message).m_code, 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(message->bytes()), message->length()),
            "W");
}

// Fragments of several channels interleaved, with gaps, stray fragments and
// messages read as they complete: each read gives the complete message that
// begins first, as a plain walk from every first fragment finds it.
TEST(ZUDPRecvQueueTest, InterleavedChannelsDeliverTheEarliestCompleteMessage) {
  struct Fragment {
    uint8_t type;
    uint16_t channel;
    bool arrived = false;
    bool consumed = false;
  };
  const uint8_t kTypes[] = {kZUDPPacketMessageFirst, kZUDPPacketMessageMiddle,
                            kZUDPPacketMessageLast, kZUDPPacketMessageWhole, kZUDPPacketData};
  // The earliest complete message among the arrived fragments, as the
  // index range [first, last] (sequence s is index s - 1), or false.
  auto expectedMessage = [](const std::vector<Fragment>& fragments, size_t* first,
                            size_t* last) {
    for (size_t i = 0; i < fragments.size(); ++i) {
      const Fragment& head = fragments[i];
      if (!head.arrived || head.consumed) continue;
      if (head.type == kZUDPPacketMessageWhole) {
        *first = *last = i;
        return true;
      }
      if (head.type != kZUDPPacketMessageFirst) continue;
      for (size_t j = i + 1; j < fragments.size() && fragments[j].arrived; ++j) {
        if (fragments[j].channel != head.channel) continue;
        if (fragments[j].type == kZUDPPacketMessageMiddle) continue;
        if (fragments[j].type == kZUDPPacketMessageLast) {
          *first = i;
          *last = j;
          return true;
        }
        break;
      }
    }
    return false;
  };
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t bound) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % bound;
  };
  for (int round = 0; round < 40; ++round) {
    auto queue = makeQueue();
    std::vector<Fragment> fragments(60);
    const uint32_t channels = 1 + round % 5;
    for (Fragment& f : fragments) {
      f.type = kTypes[next(10) < 4 ? 1 : next(5)];
      f.channel = static_cast<uint16_t>(next(channels) * 1000);
    }
    std::vector<size_t> order(fragments.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    for (size_t i = order.size(); i > 1; --i) std::swap(order[i - 1], order[next(i)]);
    for (size_t index : order) {
      Fragment& f = fragments[index];
      const std::string text = std::to_string(index) + ";";
      bool readable = false;
      receive(queue.get(),
              packetOf(f.type, static_cast<uint16_t>(index + 1), text, f.channel), &readable);
      f.arrived = true;
      // Stream data in order is readable too; only messages are compared.
      size_t first = 0, last = 0;
      while (expectedMessage(fragments, &first, &last)) {
        std::string wanted;
        for (size_t i = first; i <= last; ++i) {
          if (fragments[i].channel != fragments[first].channel ||
              fragments[i].type == kZUDPPacketData)
            continue;
          wanted += std::to_string(i) + ";";
          fragments[i].consumed = true;
        }
        uint32_t channel = 0;
        ZSmartPtr<ZData> message;
        ASSERT_EQ(queue->readMessage(&channel, nullptr, message).m_code, 0) << round;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(message->bytes()), message->length()),
                  wanted)
            << round;
        EXPECT_EQ(channel, fragments[first].channel) << round;
      }
      ZSmartPtr<ZData> message;
      ASSERT_EQ(queue->readMessage(nullptr, nullptr, message).m_code, -102) << round;
    }
  }
}

// The blocks fill what the datagram limit leaves after the header, and
// never more than the record holds; a limit below the header gives none.
TEST(ZUDPRecvQueueTest, AcknowledgementBlocksFitTheDatagramLimit) {
  const struct {
    uint32_t datagramLimit;
    size_t blocks;
  } cases[] = {{uint32_t(kZUDPDatagramLimit), 338},
               {4000, ZUDPPacket::kPayloadCapacity / 4},
               {uint32_t(kZUDPAckHeader + 4), 1},
               {uint32_t(kZUDPAckHeader + 3), 0},
               {uint32_t(kZUDPAckHeader - 1), 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.datagramLimit);
    ZSmartPtr<ZUDPRecvQueue> queue;
    ZUDPRecvQueue::create(queue, c.datagramLimit, kZUDPDefaultWindow);
    ZUDPPacket ack;
    for (uint16_t i = 0; i < 500; ++i) ack = receive(queue.get(), data(3 + 2 * i, "z"));
    auto list = blocks(ack);
    ASSERT_EQ(list.size(), c.blocks);
    if (!list.empty()) {
      EXPECT_EQ(list.front().first, 3);
      EXPECT_EQ(list.front().second, 3);
      EXPECT_EQ(list.back().first, 3 + 2 * (c.blocks - 1));
    }
    EXPECT_EQ(ack.sequence, 0);
  }
}

TEST(ZUDPRecvQueueTest, ReadsPartiallyAndByChannel) {
  auto queue = makeQueue();
  receive(queue.get(), data(1, "abcdef", 1));
  receive(queue.get(), data(2, "gh", 1));
  receive(queue.get(), data(3, "XYZ", 2));
  receive(queue.get(), data(4, "ij", 1));
  uint32_t channel = 99;
  EXPECT_EQ(readAll(queue.get(), &channel, 4), "abcd");
  EXPECT_EQ(channel, 1u);
  // A read stops at the next channel; what follows it waits its turn.
  EXPECT_EQ(readAll(queue.get(), &channel), "efgh");
  EXPECT_EQ(readAll(queue.get(), &channel), "XYZ");
  EXPECT_EQ(channel, 2u);
  EXPECT_EQ(readAll(queue.get(), &channel), "ij");
  EXPECT_EQ(channel, 1u);
}

// Stream data behind a message still open is read, and stays queued until
// the message goes: it is neither read again nor reported readable, and
// its channel does not decide the next read's.
TEST(ZUDPRecvQueueTest, DataReadPastAnOpenMessageIsNotReadAgain) {
  auto queue = makeQueue();
  receive(queue.get(), data(1, "a", 1));
  receive(queue.get(), packetOf(kZUDPPacketMessageFirst, 2, "m"));
  receive(queue.get(), data(3, "b", 1));
  uint32_t channel = 0;
  EXPECT_EQ(readAll(queue.get(), &channel), "ab");
  EXPECT_EQ(channel, 1u);
  EXPECT_EQ(queue->queuedPackets(), 2u);
  EXPECT_FALSE(queue->hasReadable());
  // Nothing left: empty, and no window update due.
  char byte = 0;
  uint64_t count = 9;
  bool consumed = true;
  ZUDPPacket ack;
  EXPECT_EQ(queue->readStream(&channel, &byte, 1, &count, &consumed, ack).m_code,
            kZResultSocketEmpty);
  EXPECT_EQ(count, 0u);
  EXPECT_FALSE(consumed);
  receive(queue.get(), data(4, "c", 2));
  EXPECT_TRUE(queue->hasReadable());
  EXPECT_EQ(readAll(queue.get(), &channel), "c");
  EXPECT_EQ(channel, 2u);
  EXPECT_EQ(queue->freeWindow(), kZUDPDefaultWindow - 1);
}

TEST(ZUDPRecvQueueTest, PacketsBeyondTheWindowAreDropped) {
  ZLogCapture capture;
  auto queue = makeQueue(4000);
  std::string block(1000, 'q');
  for (uint16_t s = 2; s <= 7; ++s) receive(queue.get(), data(s, block));
  EXPECT_EQ(queue->queuedPackets(), 4u);
  EXPECT_TRUE(capture.contains("packet 6 beyond the receive window, dropping"));
  EXPECT_EQ(queue->freeWindow(), 0u);
  // The packet that closes the hole still gets in.
  ZUDPPacket ack = receive(queue.get(), data(1, block));
  EXPECT_EQ(ack.sequence, 5);
  EXPECT_EQ(ack.window, 0u);
  EXPECT_EQ(readAll(queue.get(), nullptr, 10000).size(), 5000u);
}

// With the window full of later packets, the one that closes the hole may
// take the queue up to one and a half windows, not a byte more.
TEST(ZUDPRecvQueueTest, HoleClosingPacketGetsHalfAWindowMore) {
  for (uint32_t size : {1000u, 1001u}) {
    SCOPED_TRACE(size);
    auto queue = makeQueue(2000);
    for (uint16_t s = 2; s <= 5; ++s) receive(queue.get(), data(s, std::string(500, 'q')));
    ASSERT_EQ(queue->freeWindow(), 0u);
    ZUDPPacket ack = receive(queue.get(), data(1, std::string(size, 'h')));
    const bool taken = size == 1000;
    EXPECT_EQ(ack.sequence, taken ? 5 : 0);
    EXPECT_EQ(queue->queuedPackets(), taken ? 5u : 4u);
  }
}

TEST(ZUDPRecvQueueTest, EmptyFragmentsCannotFillMemory) {
  // A window's 64th part of packets, at least 64; twice that in order.
  const struct {
    uint32_t window;
    uint64_t outOfOrder;
  } cases[] = {{16384, 256}, {2048, 64}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.window);
    auto queue = makeQueue(c.window);
    for (uint16_t s = 2; s < 700; ++s)
      receive(queue.get(), packetOf(kZUDPPacketMessageMiddle, s, ""));
    EXPECT_EQ(queue->queuedPackets(), c.outOfOrder);
    auto inOrder = makeQueue(c.window);
    for (uint16_t s = 1; s < 700; ++s)
      receive(inOrder.get(), packetOf(kZUDPPacketMessageMiddle, s, ""));
    EXPECT_EQ(inOrder->queuedPackets(), 2 * c.outOfOrder);
  }
}

TEST(ZUDPRecvQueueTest, KeepAliveIsReportedEmpty) {
  auto queue = makeQueue();
  ZUDPPacket keepAlive = data(0, "");
  ZUDPPacket ack;
  bool readable = true, empty = false;
  ignoreResult(queue->receiveData(keepAlive, &readable, ack, &empty),
               "the test checks the outcome, not this call");
  EXPECT_TRUE(empty);
  EXPECT_FALSE(readable);
  EXPECT_EQ(queue->queuedPackets(), 0u);
  EXPECT_EQ(ack.sequence, 0);
}

TEST(ZUDPRecvQueueTest, UndecryptablePacketsAreNotQueued) {
  ZLogCapture capture;
  auto queue = makeQueue();
  uint8_t key[16] = {7};
  ZSmartPtr<ZData> keyData;
  ZData::dataWithBytes(keyData, key, sizeof key);
  ASSERT_EQ(queue->setDecryptionKey(keyData).m_code, 0);
  ZUDPPacket ack = receive(queue.get(), data(1, "not a block"));
  EXPECT_EQ(queue->queuedPackets(), 0u);
  EXPECT_TRUE(capture.contains("packet 1 failed to decrypt"));
  EXPECT_EQ(ack.transmissionId, 101);
  for (size_t length : {8, 15}) {
    ZSmartPtr<ZData> shortKey;
    ZData::dataWithBytes(shortKey, key, length);
    EXPECT_LT(queue->setDecryptionKey(shortKey).m_code, 0) << length;
  }
}

// With a key the sealed payload is opened before it is filed; one that
// opens to nothing is an empty packet; a null key switches it off again.
TEST(ZUDPRecvQueueTest, SealedPacketsAreOpenedUntilTheKeyIsDropped) {
  const uint8_t key[16] = {7, 1, 2, 3};
  ZSmartPtr<ZData> keyData;
  ZData::dataWithBytes(keyData, key, sizeof key);
  ZSmartPtr<ZAESCryptorCBC> sealer;
  ZAESCryptorCBC_Apple::create(sealer, key, 128, ZUDPPacket::kInitialisationVector);
  ASSERT_TRUE(sealer);
  auto queue = makeQueue();
  ASSERT_EQ(queue->setDecryptionKey(keyData).m_code, 0);

  ZUDPPacket plain = data(1, "hello");
  uint8_t wire[64];
  size_t length = 0;
  ASSERT_EQ(ZUDPPacket::serializeEncrypted(plain, wire, sizeof wire, &length, sealer).m_code, 0);
  ZUDPPacket sealed;
  ASSERT_EQ(ZUDPPacket::parse(sealed, wire, length, kZUDPMaxPayload).m_code, 0);
  ZUDPPacket ack;
  bool readable = false, empty = true;
  EXPECT_EQ(queue->receiveData(sealed, &readable, ack, &empty).m_code, 0);
  EXPECT_TRUE(readable);
  EXPECT_FALSE(empty);
  EXPECT_EQ(readAll(queue.get()), "hello");

  // A block that opens to a zero length.
  uint8_t block[16] = {0, 0, 0x5A};
  ASSERT_TRUE(sealer->reset(ZUDPPacket::kInitialisationVector).succeeded());
  ASSERT_TRUE(sealer->encrypt(block, sizeof block, nullptr).succeeded());
  ZUDPPacket nothing = data(2, std::string(reinterpret_cast<const char*>(block), sizeof block));
  empty = false;
  ignoreResult(queue->receiveData(nothing, &readable, ack, &empty),
               "the test checks the outcome, not this call");
  EXPECT_TRUE(empty);
  EXPECT_FALSE(readable);
  EXPECT_EQ(queue->queuedPackets(), 0u);

  EXPECT_EQ(queue->setDecryptionKey(nullptr).m_code, 0);
  receive(queue.get(), data(2, "clear"), &readable);
  EXPECT_TRUE(readable);
  EXPECT_EQ(readAll(queue.get()), "clear");
}

// A run files its packets as taking them one by one would: the same bytes
// read back, and its one acknowledgement equal to the last single one.
// The flags tell whether any single acknowledgement would have carried
// blocks, or answered an empty packet. Kept records are the caller's own,
// each replaced by a spare; dropped ones stay with the caller.
TEST(ZUDPRecvQueueTest, RunFilesAsSinglePacketsWould) {
  struct Case {
    const char* name;
    std::vector<int> arrivals;  // sequence numbers; -n: an empty data packet numbered n
    bool gap;
    bool empty;
  };
  const std::vector<Case> cases = {
      {"in order", {1, 2, 3, 4, 5}, false, false},
      {"swapped then closed", {2, 1, 3}, true, false},
      {"hole left open", {1, 2, 4, 5}, true, false},
      {"duplicates and old ones", {1, 2, 2, 1, 3}, false, false},
      {"keep-alive among data", {1, -2, 2}, false, true},
      {"message fragments", {1, 2, 3}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool fragments = std::string(c.name) == "message fragments";
    auto packetFor = [&](int arrival) {
      if (arrival < 0) return data(static_cast<uint16_t>(-arrival), "");
      uint16_t sequence = static_cast<uint16_t>(arrival);
      std::string text(3, static_cast<char>('a' + arrival));
      if (!fragments) return data(sequence, text);
      ZUDPPacketType type = arrival == 1   ? kZUDPPacketMessageFirst
                            : arrival == 3 ? kZUDPPacketMessageLast
                                           : kZUDPPacketMessageMiddle;
      return packetOf(type, sequence, text);
    };
    auto singly = makeQueue();
    ZUDPPacket lastAck;
    for (int arrival : c.arrivals) lastAck = receive(singly.get(), packetFor(arrival));

    auto together = makeQueue();
    std::vector<std::unique_ptr<ZUDPPacket>> owned;
    std::vector<ZUDPPacket*> run;
    for (int arrival : c.arrivals) {
      owned.push_back(std::make_unique<ZUDPPacket>(packetFor(arrival)));
      run.push_back(owned.back().get());
    }
    ZUDPPacket ack;
    bool readable = false, empty = false, gap = false;
    ASSERT_EQ(together->receiveRun(run.data(), run.size(), &readable, ack, &empty, &gap).m_code,
              0);
    EXPECT_EQ(gap, c.gap);
    EXPECT_EQ(empty, c.empty);
    EXPECT_TRUE(readable);
    EXPECT_EQ(ack.sequence, lastAck.sequence);
    EXPECT_EQ(ack.transmissionId, lastAck.transmissionId);
    EXPECT_EQ(ack.window, lastAck.window);
    EXPECT_EQ(blocks(ack), blocks(lastAck));
    EXPECT_EQ(together->queuedPackets(), singly->queuedPackets());
    // The records left with the caller are the ones not kept, plus spares.
    size_t kept = 0;
    for (size_t i = 0; i < run.size(); ++i) {
      if (run[i] == owned[i].get()) continue;
      ++kept;
      owned[i].release();  // the queue owns it now
      owned[i].reset(run[i]);
    }
    EXPECT_EQ(kept, singly->queuedPackets());
    if (fragments) {
      ZSmartPtr<ZData> a, b;
      ASSERT_EQ(singly->readMessage(nullptr, nullptr, a).m_code, 0);
      std::string first(reinterpret_cast<const char*>(a->bytes()), a->length());
      ASSERT_EQ(together->readMessage(nullptr, nullptr, b).m_code, 0);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(b->bytes()), b->length()), first);
    } else {
      EXPECT_EQ(readAll(together.get()), readAll(singly.get()));
    }
  }
}

// The spares a run hands back are records the reader has used up; filled
// again without being cleared, their packets are still taken afresh.
TEST(ZUDPRecvQueueTest, SparesRefilledAsTheyAreAreTakenAfresh) {
  auto queue = makeQueue();
  std::vector<std::unique_ptr<ZUDPPacket>> owned;
  std::vector<ZUDPPacket*> run;
  for (uint16_t s = 1; s <= 2; ++s) {
    owned.push_back(std::make_unique<ZUDPPacket>(data(s, "ab")));
    run.push_back(owned.back().get());
  }
  ZUDPPacket ack;
  bool readable = false;
  std::string expected;
  for (uint16_t round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    for (size_t i = 0; i < run.size(); ++i) {
      // Only what a parse sets: the rest of the record is as it was.
      ZUDPPacket fresh = data(static_cast<uint16_t>(1 + round * 2 + i),
                              std::string(2, static_cast<char>('c' + round)));
      run[i]->type = fresh.type;
      run[i]->sequence = fresh.sequence;
      run[i]->transmissionId = fresh.transmissionId;
      run[i]->channel = fresh.channel;
      run[i]->payloadLength = fresh.payloadLength;
      std::memcpy(run[i]->payload, fresh.payload, fresh.payloadLength);
    }
    ASSERT_EQ(queue->receiveRun(run.data(), run.size(), &readable, ack, nullptr, nullptr).m_code,
              0);
    for (size_t i = 0; i < run.size(); ++i) {
      // Kept: the queue owns the record now, the spare is the caller's.
      ASSERT_NE(run[i], owned[i].get());
      owned[i].release();
      owned[i].reset(run[i]);
    }
    EXPECT_TRUE(readable);
    EXPECT_EQ(readAll(queue.get()), std::string(4, static_cast<char>('c' + round)));
  }
}

}  // namespace
