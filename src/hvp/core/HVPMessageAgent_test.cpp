// Every channel message through the whole path: written into a client's
// send buffer, framed by the channel module, carried by the writer over
// loopback TCP after the encrypted dialogue, read by the fake agent (which
// logs each message with the fields its own reading finds, then echoes the
// bytes cut at random points), read back by the reading side and the
// module, and decoded through the receive path. And the other way: every
// message the agent sends, built by the agent's own coding, reaches its
// channel's module decoded as its class.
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

// Opens one module per message channel on a running session and waits for
// the agent's confirmations.
std::map<HVPChannelKind, ZSmartPtr<MessageChannel>> openMessageChannels(
    wztest::HVPTestSession* session) {
  std::map<HVPChannelKind, ZSmartPtr<MessageChannel>> channels;
  for (HVPChannelKind kind : {HVPChannelKind::kInput, HVPChannelKind::kVideo,
                              HVPChannelKind::kClipboard, HVPChannelKind::kSound}) {
    ZSmartPtr<MessageChannel> channel(new MessageChannel(kind));
    int64_t number = 0;
    EXPECT_EQ(channel->openChannel(session->source, session->dest,
                                   wztest::text(HVPChannelMessage::channelName(kind)), &number),
              kZResultOK);
    EXPECT_TRUE(wztest::waitUntil([&] { return channel->opened == 0; }, 10));
    channels[kind] = channel;
  }
  return channels;
}

TEST(HVPMessageAgentTest, EveryMessageCrossesTheTransportAndComesBackTheSame) {
  wztest::hvp::AgentOptions options;
  options.echo = true;
  wztest::hvp::FakeHVPAgent agent(options);
  ASSERT_TRUE(agent.start());
  ZSmartPtr<wztest::HVPTestSession> session(new wztest::HVPTestSession);
  ASSERT_EQ(session->start(agent.port()), kZResultOK);
  ASSERT_TRUE(session->waitForEnd(20));
  ASSERT_TRUE(session->running) << session->failure;

  auto channels = openMessageChannels(session);
  ASSERT_FALSE(::testing::Test::HasFailure());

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

TEST(HVPMessageAgentTest, EveryMessageTheAgentSendsReachesItsChannelDecoded) {
  namespace agent = fake::agent;
  using K = HVPChannelKind;
  const fake::TaggedWriter pcm = fake::mediaTypeRecord(1, 1000, {{1, 48000}, {2, 2}});
  agent::Display display{1, 0, 0, 2560, 1440, 11, {{11, 2560, 1440, 1280, 720, 2.0, 60.0, 32, false}}};
  agent::FrameInfo figures;
  figures.captureDelay = 3;
  figures.quality = 0.75;
  figures.encoderName = "x264";
  // keeps: null when the client's own writing of the message reads as the
  // agent's did; else what that writing must show of the agent's values
  // (the client keeps a marker as a flag, fills defaults, drops the tag).
  struct Row {
    K channel;
    const char* className;
    Bytes bytes;
    const char* keeps = nullptr;
  } rows[] = {
      {K::kInput, "HVPInputMessageServerCaps", agent::inputServerCaps(true, {"lock"}, {12, 13}, true)},
      {K::kInput, "HVPInputMessageError", agent::inputError(0xFFFFFF85u, "denied")},
      {K::kVideo, "HVPVideoMessageServerInfo", agent::videoServerInfo(-4, {1, 2})},
      {K::kVideo, "HVPVideoMessageDisplayInfo", agent::videoDisplayInfo(1, {display}, true)},
      {K::kVideo, "HVPVideoMessageStartVideo", agent::videoStartVideo(5, 1920, 1080, 1, {2, 1}),
       "displayId=5 logicalRect={x=0 y=0 width=1920 height=1080} physicalSize={width=1920 "
       "height=1080} qualityLevel=1 codecs=2 codecs=1"},
      {K::kVideo, "HVPVideoMessageMediaType",
       agent::videoMediaType(fake::mediaTypeRecord(2, kZMediaFormatH264, {{1, 1920}, {2, 1080}}))},
      {K::kVideo, "HVPVideoMessageFrameData",
       agent::videoFrameData(9, fake::sampleRecord(8, 1.5, Bytes(3000, 7)), true, figures),
       "sample={flags=8 time=1.500000 bytes=3000} ackRequested=1"},
      {K::kVideo, "HVPVideoMessageError", agent::videoError(12, "encoder lost")},
      {K::kVideo, "HVPVideoMessageFrameMarker", agent::videoFrameMarker(5), "marker=1"},
      {K::kVideo, "HVPVideoMessageCursorLocation", agent::videoCursorLocation(12.5f, -3)},
      {K::kVideo, "HVPVideoMessageNewCursorImage",
       agent::videoNewCursorImage(2, 2, kZBitmapFormatBGRA32, Bytes(16, 0x80), 1, 1, 3, 2.0)},
      {K::kVideo, "HVPVideoMessageUseCachedCursor", agent::videoUseCachedCursor(3)},
      {K::kVideo, "HVPVideoMessageCursorVisibility", agent::videoCursorVisibility(true)},
      {K::kVideo, "HVPVideoLockScreenStatus", agent::videoLockScreenStatus(2, true)},
      {K::kVideo, "HVPVideoMessageBeep", agent::videoBeep()},
      {K::kVideo, "HVPVideoStateChange", agent::videoStateChange(true)},
      {K::kClipboard, "HVPClipboardMessageServerCaps",
       agent::clipboardServerCaps({{"maxSize", {int64_t{1} << 24, std::nullopt}}})},
      {K::kClipboard, "HVPClipboardMessagePromises",
       agent::clipboardPromises(9, {{"public.utf8-plain-text", {}}, {"public.png", {}}}, 3)},
      {K::kClipboard, "HVPClipboardMessageDataRequest",
       agent::clipboardDataRequest(9, {"public.rtf", "public.html"})},
      {K::kClipboard, "HVPClipboardMessageData",
       agent::clipboardData(9, {{"public.utf8-plain-text", {'h', 'i'}}})},
      {K::kClipboard, "HVPClipboardMessageStatus", agent::clipboardStatus(9, 1)},
      {K::kClipboard, "HVPClipboardMessageFileContractBlock",
       agent::clipboardBlock(4, 77, 2, 0, int64_t{1} << 32, Bytes(500, 3))},
      {K::kClipboard, "HVPClipboardMessageFileContractBlockRequest",
       agent::clipboardBlockRequest(5, 77, 2, 100, 9900)},
      {K::kClipboard, "HVPClipboardMessageFileContractClose", agent::clipboardClose(77)},
      {K::kClipboard, "HVPClipboardMessageFileContractProposalNew", agent::clipboardProposalNew()},
      {K::kSound, "HVPSoundMessageServerFormats", agent::soundServerFormats(7, {pcm}, {1})},
      {K::kSound, "HVPSoundMessageSample",
       agent::soundSample(0, fake::sampleRecord(8, 0.02, Bytes(960, 1)), 40000, "pcm")},
      {K::kSound, "HVPSoundMessageTraining", agent::soundTraining(4, Bytes{1, 2, 3})},
      {K::kSound, "HVPSoundMessageError", agent::soundError(-7, "busy")},
  };

  wztest::hvp::AgentOptions options;
  std::map<K, std::vector<const Row*>> expected;
  for (const Row& row : rows) {
    options.sends[HVPChannelMessage::channelName(row.channel)].push_back(row.bytes);
    expected[row.channel].push_back(&row);
  }
  // A cursor whose pixels are short of its size is refused and dropped;
  // the message behind it still arrives.
  auto& video = options.sends["VIDEO"];
  video.insert(video.begin() + 1,
               agent::videoNewCursorImage(4, 4, kZBitmapFormatBGRA32, Bytes(16, 0x80), 0, 0,
                                          std::nullopt, std::nullopt));
  wztest::hvp::FakeHVPAgent fakeAgent(options);
  ASSERT_TRUE(fakeAgent.start());
  ZSmartPtr<wztest::HVPTestSession> session(new wztest::HVPTestSession);
  ASSERT_EQ(session->start(fakeAgent.port()), kZResultOK);
  ASSERT_TRUE(session->waitForEnd(20));
  ASSERT_TRUE(session->running) << session->failure;
  auto channels = openMessageChannels(session);
  ASSERT_FALSE(::testing::Test::HasFailure());

  for (auto& entry : expected) {
    const K kind = entry.first;
    const std::vector<const Row*>& rowsSent = entry.second;
    MessageChannel* channel = channels[kind];
    SCOPED_TRACE(HVPChannelMessage::channelName(kind));
    ASSERT_TRUE(wztest::waitUntil(
        [&] { return channel->count >= rowsSent.size() || session->failure != 0; }, 30))
        << channel->count << " of " << rowsSent.size() << "\n" << fake::describe(fakeAgent);
    EXPECT_EQ(channel->failures, kind == K::kVideo ? 1 : 0);
    const auto received = channel->received();
    ASSERT_EQ(received.size(), rowsSent.size());
    for (size_t i = 0; i < received.size(); ++i) {
      const Row& row = *rowsSent[i];
      SCOPED_TRACE(row.className);
      EXPECT_STREQ(received[i]->className(), row.className);
      // Written again by the client, the message reads as the agent's did.
      const std::string again = fake::describeMessage(fakeChannel(kind), encode(received[i]));
      if (row.keeps)
        EXPECT_NE(again.find(row.keeps), std::string::npos) << again;
      else
        EXPECT_EQ(again, fake::describeMessage(fakeChannel(kind), row.bytes));
      EXPECT_TRUE(fakeAgent.logged("> " + fake::describeMessage(fakeChannel(kind), row.bytes)));
    }
  }
  EXPECT_EQ(session->failure, 0);
  for (const std::string& line : fakeAgent.log()) EXPECT_NE(line.rfind("! ", 0), 0u) << line;
  session->end();
}

}  // namespace
