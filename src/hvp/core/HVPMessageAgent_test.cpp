// Every channel message through the whole path: written into a client's
// send buffer, framed by the channel module, carried by the writer over
// loopback TCP after the encrypted dialogue, read by the fake agent (which
// logs each message with the fields its own reading finds, then echoes the
// bytes cut at random points), read back by the reading side and the
// module, and decoded through the receive path.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>

#include "hvp/core/HVPClientModule.h"
#include "hvp/core/HVPMessageTesting.h"
#include "support/HVPTestSession.h"
#include "support/Wait.h"
#include "support/hvp/FakeHVPAgent.h"

namespace {

using namespace hvpmsgtest;

// A channel client of one message channel: keeps what it decodes.
class MessageChannel : public HVPClientModule {
 public:
  explicit MessageChannel(HVPChannelKind kind) : m_kind(kind) {}
  const char* className() const override { return "MessageChannel"; }
  void channelOpenResult(HVPTransportDest* dest, int64_t channel, int64_t result) override {
    const int32_t priority = m_kind == HVPChannelKind::kInput ? 9 : 5;
    if (result == 0 && attachChannelStream(dest, channel, priority).failed()) result = -1;
    opened = result;
  }
  void channelClosed(int64_t) override {}

  // The one send buffer, as a channel client keeps it.
  ZResult send(HVPChannelMessage* message) {
    std::lock_guard<std::mutex> lock(m_sending);
    ZResult r = m_buffer.encode(message);
    return r.failed() ? r : sendMessage(m_buffer.bytes(), m_buffer.length());
  }
  std::vector<ZSmartPtr<HVPChannelMessage>> received() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_received;
  }
  std::atomic<int64_t> opened{1};
  std::atomic<size_t> count{0};
  std::atomic<int> failures{0};

 protected:
  ZResult handleMessage(const uint8_t* bytes, uint64_t length, uint64_t) override {
    ZSmartPtr<HVPChannelMessage> message;
    ZResult r = HVPChannelMessage::read(m_kind, bytes, length, message);
    if (r.failed()) {
      ++failures;
      return r;
    }
    std::lock_guard<std::mutex> lock(m_lock);
    m_received.push_back(message);
    ++count;
    return kZResultOK;
  }

 private:
  HVPChannelKind m_kind;
  std::mutex m_sending;
  HVPMessageBuffer m_buffer;
  std::mutex m_lock;
  std::vector<ZSmartPtr<HVPChannelMessage>> m_received;
};

TEST(HVPMessageAgentTest, EveryMessageCrossesTheTransportAndComesBackTheSame) {
  wztest::hvp::AgentOptions options;
  options.echo = true;
  wztest::hvp::FakeHVPAgent agent(options);
  ASSERT_TRUE(agent.start());
  ZSmartPtr<wztest::HVPTestSession> session(new wztest::HVPTestSession);
  ASSERT_EQ(session->start(agent.port()), kZResultOK);
  ASSERT_TRUE(session->waitForEnd(20));
  ASSERT_TRUE(session->running) << session->failure;

  std::map<HVPChannelKind, ZSmartPtr<MessageChannel>> channels;
  for (HVPChannelKind kind : {HVPChannelKind::kInput, HVPChannelKind::kVideo,
                              HVPChannelKind::kClipboard, HVPChannelKind::kSound}) {
    ZSmartPtr<MessageChannel> channel(new MessageChannel(kind));
    int64_t number = 0;
    ASSERT_EQ(channel->openChannel(session->source, session->dest,
                                   wztest::text(HVPChannelMessage::channelName(kind)), &number),
              kZResultOK);
    ASSERT_TRUE(wztest::waitUntil([&] { return channel->opened == 0; }, 10));
    channels[kind] = channel;
  }

  std::map<HVPChannelKind, std::vector<const Row*>> sent;
  for (const Row& row : rows()) {
    ASSERT_EQ(channels[row.channel]->send(row.build()), kZResultOK) << row.name;
    sent[row.channel].push_back(&row);
  }
  for (auto& entry : sent) {
    const HVPChannelKind kind = entry.first;
    const std::vector<const Row*>& rowsSent = entry.second;
    MessageChannel* channel = channels[kind];
    SCOPED_TRACE(HVPChannelMessage::channelName(kind));
    ASSERT_TRUE(wztest::waitUntil(
        [&] { return channel->count >= rowsSent.size() || session->failure != 0; }, 30))
        << channel->count << " of " << rowsSent.size();
    EXPECT_EQ(channel->failures, 0);
    const auto received = channel->received();
    ASSERT_EQ(received.size(), rowsSent.size());
    for (size_t i = 0; i < received.size(); ++i) {
      const Row& row = *rowsSent[i];
      SCOPED_TRACE(row.name);
      const Bytes original = encode(row.build());
      EXPECT_STREQ(received[i]->className(), row.build()->className());
      if (row.resend) row.resend(received[i]);
      const Bytes back = encode(received[i]);
      if (row.unread) {
        EXPECT_EQ(withoutField(fake::describeMessage(fakeChannel(kind), back), row.unread),
                  withoutField(fake::describeMessage(fakeChannel(kind), original), row.unread));
      } else {
        EXPECT_EQ(back, original);
      }
      // The agent logged the message with the fields it found.
      const std::string line = fake::describeMessage(fakeChannel(kind), original);
      EXPECT_TRUE(agent.logged("< " + line)) << line;
    }
  }
  EXPECT_EQ(session->failure, 0);
  for (const std::string& line : agent.log()) EXPECT_NE(line.rfind("! ", 0), 0u) << line;
  session->end();
}

}  // namespace
