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
#include "support/HVPTestLink.h"
#include "support/HVPTestSession.h"
#include "support/Wait.h"
#include "support/hvp/FakeHVPAgent.h"

namespace {

using Bytes = std::vector<uint8_t>;
using wztest::hvp::AgentOptions;
using wztest::hvp::FakeHVPAgent;

using Echoed = wztest::HVPKeepingChannel;

// One body serves both runs, so that plain and encrypted connections have to meet the same
// expectations. A fatal assertion in here returns from this function only.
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
    // The plain run gave openChannel no destination, so the test feeds in the result 0 itself. The
    // wait below needs opened to become 0 in both runs.
    if (!encrypted) channels.back()->channelOpenResult(session->dest, number, 0);
  }
  for (auto& channel : channels)
    ASSERT_TRUE(wztest::waitUntil([&] { return channel->opened == 0; }, 10));

  constexpr size_t kMessages = 6;
  std::vector<std::vector<Bytes>> sent;
  // The first argument is 100, 101 or 102, one value for each channel.
  for (uint32_t i = 0; i < 3; ++i) sent.push_back(wztest::randomMessages(100 + i, kMessages, 1 << 20));
  std::vector<std::thread> senders;
  // One thread for each channel makes the three compete for the connection. The index is captured
  // by value because the loop goes on changing it while the threads run.
  for (size_t i = 0; i < 3; ++i)
    senders.emplace_back([&, i] {
      for (const Bytes& m : sent[i]) ASSERT_EQ(channels[i]->sendMessage(m.data(), m.size()), kZResultOK);
    });
  for (auto& s : senders) s.join();
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // A session failure ends the wait early instead of using up the whole time; the size check
    // below then catches missing messages.
    ASSERT_TRUE(wztest::waitUntil([&] { return channels[i]->count >= kMessages || session->failure != 0; }, 60))
        << channels[i]->count;
    const auto received = channels[i]->received();
    ASSERT_EQ(received.size(), kMessages);
    // Comparing by position checks the order within a channel as well as the content.
    for (size_t m = 0; m < kMessages; ++m) EXPECT_TRUE(received[m] == sent[i][m]) << m;
  }
  EXPECT_EQ(session->failure, 0);
  // Polled, because the agent may check an acknowledgement only after the last echo is back.
  EXPECT_TRUE(wztest::waitUntil([&] { return agent.acksChecked() >= 1; }, 10));
  // rfind with position 0 looks only at the start of the line, so a "! " further along does not
  // count.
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
