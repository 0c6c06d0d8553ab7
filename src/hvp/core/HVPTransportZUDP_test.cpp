// Channel data both ways over a ZUDP connection, whose socket multiplexes
// the channels itself: each end's output side writes a channel into the
// socket's stream of that channel, and its reading side takes the bytes
// channel by channel and hands them to the channel modules. In the clear
// and with the socket's own encryption on.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/ZData.h"
#include "hvp/core/HVPControlMessages.h"
#include "hvp/core/HVPStreamEncryption.h"
#include "hvp/core/HVPTransportDest.h"
#include "hvp/core/HVPTransportSrc.h"
#include "net/ZSocketInputStream.h"
#include "net/ZSocketOutputStream.h"
#include "net/ZUDPTesting.h"
#include "support/HVPTestLink.h"
#include "support/Wait.h"

namespace {

using Bytes = std::vector<uint8_t>;
using wztest::HVPKeepingChannel;

// Control messages of channel 0, by type.
class ControlLog : public ZObject {
 public:
  const char* className() const override { return "ControlLog"; }
  // Runs on the reading thread while the test polls seen(), hence the lock. Bodies are ignored;
  // the order of types is what the checks compare.
  void control(uint32_t type, const uint8_t*, uint64_t) {
    std::lock_guard<std::mutex> lock(mutex);
    types.push_back(type);
  }
  // Returns a copy, so the caller can compare it without holding the lock.
  std::vector<uint32_t> seen() {
    std::lock_guard<std::mutex> lock(mutex);
    return types;
  }
  std::mutex mutex;
  std::vector<uint32_t> types;
};

// One end of the connection: both transport sides over its socket, a
// reading thread, and a module per channel that sends and keeps.
struct End {
  ZSmartPtr<ZSocketZUDP> socket;
  ZSmartPtr<HVPTransportDest> dest;
  ZSmartPtr<HVPTransportSrc> source;
  ZSmartPtr<ControlLog> controls{new ControlLog};
  std::vector<ZSmartPtr<HVPKeepingChannel>> channels;
  std::thread reader;
  // Stays 0 while the reader runs and then holds the error that ended it, so a wait for data can
  // stop early when reading has failed.
  std::atomic<int32_t> readResult{0};

  // Sets up writing first, as the source is created with the destination. Handlers and observers
  // are in place before the reader starts, so no early message finds them missing.
  void start(int channelCount) {
    ZSmartPtr<ZSocketOutputStream> out;
    ZSocketOutputStream::create(out, socket.get());
    ZSmartPtr<ZSocketInputStream> in;
    ZSocketInputStream::create(in, socket.get());
    HVPTransportDest::create(dest);
    dest->setOutputStream(out, false);
    dest->setFraming13();
    // Without this the run would not cover channels carried by the socket's own streams.
    ASSERT_TRUE(dest->socketMultiplexes());
    ASSERT_EQ(dest->startFrames(), kZResultOK);
    HVPTransportSrc::create(source, dest, nullptr, nullptr);
    source->setStream(in);
    source->setFraming13();
    source->startFrames();
    source->addControlObserver(newSelector(controls.get(), &ControlLog::control));
    for (int i = 0; i < channelCount; ++i) {
      channels.emplace_back(new HVPKeepingChannel);
      // Both ends allocate in the same order, so module i has the same channel number on either
      // side.
      const int64_t channel = source->allocateChannel();
      source->addChannelHandler(channel, channels.back().get(), nullptr);
      // Hands the module its destination and a successful open result directly, without an open
      // request going over the connection.
      channels.back()->channelOpenResult(dest, channel, 0);
      ASSERT_EQ(channels.back()->opened, 0);
    }
    reader = std::thread([this] {
      ZResult result = kZResultOK;
      // A read that times out succeeds and loops; the loop ends with the first failure, which is
      // how stop() gets the thread to finish.
      while ((result = source->readNext(0.1)).succeeded()) {
      }
      readResult = int32_t(result);
    });
  }
  // The join comes last, because the reader returns after its source has been cancelled. The null
  // checks allow stopping an end that was not fully set up.
  void stop() {
    if (source) EXPECT_EQ(source->cancel(), kZResultOK);
    if (dest) EXPECT_EQ(dest->cancel(), kZResultOK);
    if (socket) socket->cancel();
    if (reader.joinable()) reader.join();
  }
};

void runOverZUDP(bool encrypted) {
  ZSmartPtr<ZSocketZUDP> listener;
  // Port 0 leaves the choice to the system, so the endpoint to connect to is asked for after
  // listening.
  ZSocketZUDP::createBound(listener, wztest::loopback(0));
  ASSERT_TRUE(listener);
  ASSERT_EQ(listener->listen(1), kZResultOK);
  ZSmartPtr<ZSocketEndpoint> endpoint;
  listener->localEndpoint(endpoint);
  End client, server;
  ZSocketZUDP::create(client.socket, kZSocketFamilyIPv4);
  ASSERT_EQ(wztest::connectAndAccept(client.socket, listener, endpoint, 5, server.socket),
            kZResultOK);
  // Both sockets get the same 16-byte key before either end starts its transport.
  if (encrypted) {
    ZSmartPtr<ZMutableData> key;
    ZMutableData::dataWithBytes(key, "0123456789abcdef", 16);
    ASSERT_EQ(HVPStreamEncryption::enableOnSocket(key, client.socket), kZResultOK);
    ASSERT_EQ(HVPStreamEncryption::enableOnSocket(key, server.socket), kZResultOK);
  }
  constexpr int kChannels = 3;
  client.start(kChannels);
  server.start(kChannels);

  // Control messages share the connection with the channels (channel 0).
  ASSERT_EQ(client.dest->sendControl(HVPC_KeepAlive, nullptr, 0), kZResultOK);
  constexpr size_t kMessages = 6;
  std::vector<std::vector<Bytes>> fromClient, fromServer;
  for (uint32_t i = 0; i < kChannels; ++i) {
    // The first argument differs for each channel and direction, 200 to 202 and 300 to 302, so
    // that data reaching the wrong module does not match.
    fromClient.push_back(wztest::randomMessages(200 + i, kMessages, 256 << 10));
    fromServer.push_back(wztest::randomMessages(300 + i, kMessages, 256 << 10));
  }
  std::vector<std::thread> senders;
  for (size_t i = 0; i < kChannels; ++i) {
    // Six threads send at once, one per channel and direction, to interleave the channels. The
    // index is captured by value because the loop changes it.
    senders.emplace_back([&, i] {
      for (const Bytes& m : fromClient[i])
        EXPECT_EQ(client.channels[i]->sendMessage(m.data(), m.size()), kZResultOK);
    });
    senders.emplace_back([&, i] {
      for (const Bytes& m : fromServer[i])
        EXPECT_EQ(server.channels[i]->sendMessage(m.data(), m.size()), kZResultOK);
    });
  }
  // Joined before the checks, as the threads refer to the local message lists and ends.
  for (auto& s : senders) s.join();
  ASSERT_EQ(server.dest->sendControl(HVPC_KeepAliveReply, nullptr, 0), kZResultOK);

  for (size_t i = 0; i < kChannels; ++i) {
    SCOPED_TRACE(i);
    // The server is checked against what the client sent, and the client against what the server
    // sent.
    for (auto way : {std::pair{&server, &fromClient}, std::pair{&client, &fromServer}}) {
      End* end = way.first;
      const std::vector<std::vector<Bytes>>* sent = way.second;
      HVPKeepingChannel* channel = end->channels[i];
      ASSERT_TRUE(wztest::waitUntil(
          [&] { return channel->count >= kMessages || end->readResult != 0; }, 60))
          << channel->count << " read " << end->readResult;
      const auto received = channel->received();
      ASSERT_EQ(received.size(), kMessages);
      // Compared as a plain condition, so a mismatch reports the message's index and not the
      // contents of large buffers.
      for (size_t m = 0; m < kMessages; ++m) EXPECT_TRUE(received[m] == (*sent)[i][m]) << m;
    }
  }
  // Control messages travel apart from the channel data, so the arrival of that data says nothing
  // about theirs and they get a wait of their own.
  EXPECT_TRUE(wztest::waitUntil([&] { return !server.controls->seen().empty(); }, 10));
  EXPECT_TRUE(wztest::waitUntil([&] { return !client.controls->seen().empty(); }, 10));
  // The whole list is compared, so a repeated or unexpected control message fails too.
  EXPECT_EQ(server.controls->seen(), std::vector<uint32_t>{HVPC_KeepAlive});
  EXPECT_EQ(client.controls->seen(), std::vector<uint32_t>{HVPC_KeepAliveReply});
  // Counted as it came: every payload byte of every channel, and channel 0.
  uint64_t payload = 0;
  for (const auto& messages : fromClient)
    for (const Bytes& m : messages) payload += m.size();
  // Strictly greater, since the control message on channel 0 counts on top of the channel payload.
  EXPECT_GT(server.source->receivedBytes(), payload);
  client.stop();
  server.stop();
  listener->cancel();
}

TEST(HVPTransportZUDPTest, ChannelDataArrivesCompleteAndInOrderBothWays) { runOverZUDP(false); }

TEST(HVPTransportZUDPTest, ChannelDataArrivesCompleteAndInOrderWhenTheSocketEncrypts) {
  runOverZUDP(true);
}

}  // namespace
