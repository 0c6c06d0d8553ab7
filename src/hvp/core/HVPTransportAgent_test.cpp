// Channel data both ways through the writer, loopback TCP, the fake agent
// (which echoes every payload cut at random points) and the reading side,
// in plain frames and after the whole encrypted dialogue.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "hvp/core/HVPClientModule.h"
#include "support/HVPTestSession.h"
#include "support/Wait.h"
#include "support/hvp/FakeHVPAgent.h"

namespace {

using Bytes = std::vector<uint8_t>;
using wztest::hvp::AgentOptions;
using wztest::hvp::FakeHVPAgent;

// A channel client that keeps every message it receives.
class Echoed : public HVPClientModule {
 public:
  const char* className() const override { return "EchoedChannel"; }
  void channelOpenResult(HVPTransportDest* dest, int64_t channel, int64_t result) override {
    if (result == 0 && attachChannelStream(dest, channel, 5).failed()) result = -1;
    opened = result;
  }
  void channelClosed(int64_t) override {}

  std::vector<Bytes> received() {
    std::lock_guard<std::mutex> lock(m_received);
    return m_messages;
  }
  std::atomic<int64_t> opened{1};
  std::atomic<size_t> count{0};

 protected:
  ZResult handleMessage(const uint8_t* bytes, uint64_t length, uint64_t) override {
    std::lock_guard<std::mutex> lock(m_received);
    m_messages.emplace_back(bytes, bytes + length);
    ++count;
    return kZResultOK;
  }

 private:
  std::mutex m_received;
  std::vector<Bytes> m_messages;
};

// Sizes from 1 byte to 1 MiB, spread evenly over their orders of
// magnitude, with both ends always among them.
std::vector<Bytes> messagesFor(uint32_t seed, size_t count) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> magnitude(0, std::log(double(1 << 20)));
  std::vector<Bytes> out;
  for (size_t i = 0; i < count; ++i) {
    size_t size = size_t(std::exp(magnitude(random)));
    if (i == 0) size = 1;
    if (i == 1) size = 1 << 20;
    Bytes message(std::max<size_t>(size, 1));
    for (uint8_t& b : message) b = uint8_t(random());
    out.push_back(std::move(message));
  }
  return out;
}

void runEcho(bool encrypted) {
  AgentOptions options;
  options.echo = true;
  options.ackInterval = 10000;
  options.transportOnly = !encrypted;
  options.seed = encrypted ? 7 : 3;
  FakeHVPAgent agent(options);
  ASSERT_TRUE(agent.start());
  ZSmartPtr<wztest::HVPTestSession> session(new wztest::HVPTestSession);
  ASSERT_EQ(encrypted ? session->start(agent.port()) : session->startTransportOnly(agent.port()),
            kZResultOK);
  ASSERT_TRUE(session->waitForEnd(10));
  ASSERT_TRUE(session->running) << session->failure;

  std::vector<ZSmartPtr<Echoed>> channels;
  for (const char* name : {"video", "input", "clipboard"}) {
    channels.emplace_back(new Echoed);
    int64_t number = 0;
    ASSERT_EQ(channels.back()->openChannel(session->source, encrypted ? session->dest.get() : nullptr,
                                           wztest::text(name), &number),
              kZResultOK);
    if (!encrypted) channels.back()->channelOpenResult(session->dest, number, 0);
  }
  for (auto& channel : channels)
    ASSERT_TRUE(wztest::waitUntil([&] { return channel->opened == 0; }, 10));

  constexpr size_t kMessages = 6;
  std::vector<std::vector<Bytes>> sent;
  for (uint32_t i = 0; i < 3; ++i) sent.push_back(messagesFor(100 + i, kMessages));
  std::vector<std::thread> senders;
  for (size_t i = 0; i < 3; ++i)
    senders.emplace_back([&, i] {
      for (const Bytes& m : sent[i]) ASSERT_EQ(channels[i]->sendMessage(m.data(), m.size()), kZResultOK);
    });
  for (auto& s : senders) s.join();
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(wztest::waitUntil([&] { return channels[i]->count >= kMessages || session->failure != 0; }, 60))
        << channels[i]->count;
    const auto received = channels[i]->received();
    ASSERT_EQ(received.size(), kMessages);
    for (size_t m = 0; m < kMessages; ++m) EXPECT_TRUE(received[m] == sent[i][m]) << m;
  }
  EXPECT_EQ(session->failure, 0);
  EXPECT_TRUE(wztest::waitUntil([&] { return agent.acksChecked() >= 1; }, 10));
  for (const std::string& line : agent.log()) EXPECT_EQ(line.rfind("! ", 0), std::string::npos) << line;
  session->end();
}

TEST(HVPTransportAgentTest, ChannelDataComesBackCompleteAndInOrderInPlainFrames) {
  runEcho(false);
}

TEST(HVPTransportAgentTest, ChannelDataComesBackCompleteAndInOrderWhenEncrypted) {
  runEcho(true);
}

}  // namespace
