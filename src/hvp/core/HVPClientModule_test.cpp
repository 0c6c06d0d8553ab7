/*
 * Drives the channel framing through a small subclass that records messages, failures and the
 * number of messages per call. The first tests feed hand-built bytes straight into receiveData(),
 * cut at many places, with undecodable messages or with unusable counts. The last one joins three
 * modules to a real transport source and output side, then compares the bytes written and feeds
 * frames back in. Bytes are built by framed(), apart from the module's own encoder, so the two
 * have to agree.
 */
#include "hvp/core/HVPClientModule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/ZString.h"
#include "hvp/core/HVPTransportDest.h"
#include "hvp/core/HVPTransportSrc.h"
#include "net/ZUDPInterfaces.h"
#include "support/FeedInputStream.h"
#include "support/HVPTestBytes.h"
#include "support/Wait.h"

namespace {

using Bytes = std::vector<uint8_t>;

using wztest::hvpbytes::Collector;
using wztest::hvpbytes::pattern;
using wztest::hvpbytes::putVarint;

// The count is a signed varint, in which a non-negative value is stored doubled: framed({1, 2})
// gives 0x04, 1, 2. Lengths from 64 up therefore need a second count byte.
Bytes framed(const Bytes& message) {
  Bytes out;
  putVarint(out, int64_t(message.size()));
  out.insert(out.end(), message.begin(), message.end());
  return out;
}

// A channel client whose messages fail to decode when they start with 0xFF.
class Module : public HVPClientModule {
 public:
  const char* className() const override { return "TestModule"; }

  // Does what a channel client does once its channel is open: it takes the stream at priority 9,
  // which the transport test reads back.
  void channelOpenResult(HVPTransportDest* dest, int64_t channel, int64_t result) override {
    opened = result;
    if (result == 0) ignoreResult(attachChannelStream(dest, channel, 9), "the test checks the outcome, not this call");
  }
  void channelClosed(int64_t) override {}
  void failed(HVPClientModule*, int32_t result, const char* text) {
    failures.push_back({result, text});
  }

  std::vector<Bytes> messages;
  std::vector<size_t> perCall;  // messages handled by each receiveData()
  std::vector<std::pair<int32_t, std::string>> failures;
  // Starts at a value other than 0, which is the result that means success here.
  int64_t opened = 1;

 protected:
  ZResult handleMessage(const uint8_t* bytes, uint64_t length, uint64_t) override {
    // This is the same code the reader gives for a count that is cut short. Using it here shows
    // that a handler's failure drops the message and is not taken as a need for more bytes.
    if (length && bytes[0] == 0xFF) return kZResultInsufficientData;
    messages.emplace_back(bytes, bytes + length);
    ++m_thisCall;
    return kZResultOK;
  }
  // Runs at the end of a receiveData() call, so it closes the count for that batch. Messages that
  // failed to decode are not in the count.
  void didReceiveData() override {
    perCall.push_back(m_thisCall);
    m_thisCall = 0;
  }

 private:
  size_t m_thisCall = 0;
};

ZSmartPtr<Module> makeModule() {
  ZSmartPtr<Module> m(new Module);
  m->addErrorObserver(newSelector(m.get(), &Module::failed));
  return m;
}

TEST(HVPClientModuleTest, SplitsTheChannelBytesIntoMessages) {
  const Bytes big = pattern(300, 1);
  const Bytes whole = framed(big);
  {
    SCOPED_TRACE("300 bytes in three pieces");
    auto m = makeModule();
    // The 300 bytes carry a two-byte count, so 302 bytes are cut into 100, 100 and 102. Both early
    // pieces must leave the message pending.
    const size_t third = whole.size() / 3;
    m->receiveData(1, whole.data(), third);
    m->receiveData(1, whole.data() + third, third);
    EXPECT_TRUE(m->messages.empty());
    m->receiveData(1, whole.data() + 2 * third, whole.size() - 2 * third);
    ASSERT_EQ(m->messages.size(), 1u);
    EXPECT_EQ(m->messages[0], big);
  }
  {
    SCOPED_TRACE("two messages and a head in one frame");
    auto m = makeModule();
    Bytes frame = framed({1, 2});
    const Bytes second = framed({3});
    frame.insert(frame.end(), second.begin(), second.end());
    // Five bytes are the two-byte count and three bytes of content, so the count is already known
    // when the rest arrives in the next call.
    frame.insert(frame.end(), whole.begin(), whole.begin() + 5);
    m->receiveData(1, frame.data(), frame.size());
    EXPECT_EQ(m->messages, (std::vector<Bytes>{{1, 2}, {3}}));
    EXPECT_EQ(m->perCall, (std::vector<size_t>{2}));
    m->receiveData(1, whole.data() + 5, whole.size() - 5);
    ASSERT_EQ(m->messages.size(), 3u);
    EXPECT_EQ(m->messages[2], big);
  }
  {
    SCOPED_TRACE("an empty message");
    auto m = makeModule();
    const Bytes empty = framed({});
    m->receiveData(1, empty.data(), empty.size());
    // A count of zero is a message of its own and must reach the handler, not be skipped.
    EXPECT_EQ(m->messages, (std::vector<Bytes>{{}}));
  }
}

TEST(HVPClientModuleTest, TheSameMessagesComeWhereverTheBytesAreCut) {
  // Lengths with one- and two-byte heads, an empty message, one that
  // fails to decode between others.
  const std::vector<Bytes> messages{pattern(200, 1), {}, {7}, {0xFF, 1}, pattern(1000, 2), {9, 9}};
  // What must arrive for any cutting: all messages but the one starting with 0xFF, in their order.
  std::vector<Bytes> decodable;
  Bytes stream;
  for (const Bytes& m : messages) {
    const Bytes f = framed(m);
    stream.insert(stream.end(), f.begin(), f.end());
    if (m.empty() || m[0] != 0xFF) decodable.push_back(m);
  }
  std::vector<std::vector<size_t>> cuttings;
  // The stream is 1213 bytes long. Cutting at 0 and at its end is included, so one piece is empty
  // and must change nothing.
  for (size_t cut = 0; cut <= stream.size(); ++cut) cuttings.push_back({cut});
  // Cuts a byte apart, inside and around the two-byte heads.
  for (size_t cut = 0; cut + 2 <= stream.size(); ++cut) cuttings.push_back({cut, cut + 1, cut + 2});
  for (const auto& cuts : cuttings) {
    auto m = makeModule();
    size_t at = 0;
    for (size_t cut : cuts) {
      // Each piece runs from the previous cut to this one, so a triple such as 0, 1, 2 delivers
      // single bytes and splits a two-byte count down the middle.
      m->receiveData(1, stream.data() + at, cut - at);
      at = cut;
    }
    m->receiveData(1, stream.data() + at, stream.size() - at);
    ASSERT_EQ(m->messages, decodable) << "cut at " << cuts[0];
    // One failure for each cutting: the bad message is neither reported again nor lost when it
    // arrives in pieces.
    ASSERT_EQ(m->failures.size(), 1u) << "cut at " << cuts[0];
  }
}

TEST(HVPClientModuleTest, AnUndecodableMessageIsReportedAndDroppedOnce) {
  auto m = makeModule();
  Bytes bytes = framed({0xFF, 1});
  const Bytes next = framed({7});
  // Both messages come in one call, so the good one is found only if the bad one is stepped over
  // by its count.
  bytes.insert(bytes.end(), next.begin(), next.end());
  m->receiveData(1, bytes.data(), bytes.size());
  const Bytes later = framed({8});
  m->receiveData(1, later.data(), later.size());
  EXPECT_EQ(m->messages, (std::vector<Bytes>{{7}, {8}}));
  ASSERT_EQ(m->failures.size(), 1u);
  EXPECT_EQ(m->failures[0].first, kZResultInsufficientData);
  EXPECT_EQ(m->failures[0].second, "decoding message fail");
}

TEST(HVPClientModuleTest, LengthsOutOfRangeEndTheChannelsData) {
  Bytes overCap;
  // One byte more than the largest accepted length; only the count is sent, since it is refused
  // before any content is awaited.
  putVarint(overCap, int64_t(HVPClientModule::kMaxMessageLength) + 1);
  // Ten bytes that all announce a further one go past what a 64-bit varint can take.
  Bytes longVarint(10, 0x80);
  longVarint.push_back(0x01);
  Bytes negative;
  putVarint(negative, -5);
  const struct {
    const char* name;
    Bytes bytes;
  } cases[] = {{"over the cap", overCap}, {"eleven-byte count", longVarint},
               {"negative count", negative}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = makeModule();
    const Bytes first = framed({1});
    // A good message first shows that the channel worked until the bad count came.
    m->receiveData(1, first.data(), first.size());
    m->receiveData(1, c.bytes.data(), c.bytes.size());
    // Whatever follows can no longer be framed and is dropped.
    const Bytes after = framed({2});
    m->receiveData(1, after.data(), after.size());
    EXPECT_EQ(m->messages, (std::vector<Bytes>{{1}}));
    // Dropping the later data is silent: the loss of framing is reported once and not again for
    // each call.
    ASSERT_EQ(m->failures.size(), 1u);
    EXPECT_EQ(m->failures[0].first, kZResultOverflow);
  }
}

// Searches for a run of bytes anywhere in the output, because other frames stand before and after
// the one looked for.
bool contains(const Bytes& haystack, const Bytes& needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
         haystack.end();
}

TEST(HVPClientModuleTest, OpensNumberedChannelsSendsAndCloses) {
  ZSmartPtr<Collector> out(new Collector);
  ZSmartPtr<HVPTransportDest> dest;
  HVPTransportDest::create(dest);
  dest->setOutputStream(out, false);
  dest->setFraming13();
  ASSERT_EQ(dest->startFrames(), kZResultOK);
  ZSmartPtr<wztest::FeedInputStream> feed(new wztest::FeedInputStream);
  ZSmartPtr<HVPTransportSrc> source;
  HVPTransportSrc::create(source, dest, nullptr, nullptr);
  source->setStream(feed);
  source->startFrames();

  std::vector<ZSmartPtr<Module>> modules;
  const char* names[] = {"video", "input", "clipboard"};
  // All three modules draw from one source, which numbers the channels 1, 2 and 3 in the order of
  // opening.
  for (int i = 0; i < 3; ++i) {
    ZSmartPtr<ZString> name;
    ZString::stringWithUTF8String(name, names[i]);
    modules.push_back(makeModule());
    int64_t channel = 0;
    ASSERT_EQ(modules[i]->openChannel(source, dest, name, &channel), kZResultOK);
    EXPECT_EQ(channel, i + 1);
    EXPECT_EQ(modules[i]->channel(), i + 1);
  }
  // On channel 0, the 1.3-framed ChannelOpen {2, "input"}: inner length 8,
  // type 50, channel 2, the name.
  const Bytes openInput{0x10, 0x64, 0x04, 0x0A, 'i', 'n', 'p', 'u', 't'};
  // Values are doubled as in framed(): 0x10 is 8, 0x64 is 50, 0x04 is 2 and 0x0A is the name's
  // length of 5. The test polls because the bytes may be written after openChannel() returns.
  ASSERT_TRUE(wztest::waitUntil([&] { return contains(out->bytes(), openInput); }, 5));

  Module* input = modules[1].get();
  // No agent answers in this test, so the open result is delivered by hand. Until then the module
  // has no stream to send on.
  input->channelOpenResult(dest, 2, 0);
  ZSmartPtr<ZOutputStream> stream;
  dest->channelStream(stream, 2);
  auto* priority = zCast<MStreamPriority>(static_cast<ZObject*>(stream.get()));
  ASSERT_TRUE(priority);
  EXPECT_EQ(priority->priority(), 9);
  const Bytes message = pattern(200, 4);
  ASSERT_EQ(input->sendMessage(message.data(), message.size()), kZResultOK);
  // A data frame of channel 2 whose payload is the framed message.
  Bytes frame{0, 0x04};
  // The 200 bytes and their two-byte count make a payload of 202, so the frame has its own count
  // around the message's count.
  putVarint(frame, int64_t(framed(message).size()));
  const Bytes payload = framed(message);
  frame.insert(frame.end(), payload.begin(), payload.end());
  ASSERT_TRUE(wztest::waitUntil([&] { return contains(out->bytes(), frame); }, 5));

  // Data for channel 2 reaches the module until it is closed.
  Bytes data{0, 0x04, 0x04};
  // The third byte, 0x04, is the payload length of 2, which is the size of framed({5}): 0x02,
  // 0x05.
  const Bytes small = framed({5});
  data.insert(data.end(), small.begin(), small.end());
  feed->feed(data);
  ASSERT_EQ(source->readNext(0.01), kZResultOK);
  EXPECT_EQ(input->messages, (std::vector<Bytes>{{5}}));
  ASSERT_EQ(input->closeChannel(2), kZResultOK);
  const Bytes closeInput{0, 0, 0x06, 0x04, 0x68, 0x04};  // ChannelClose {2}
  ASSERT_TRUE(wztest::waitUntil([&] { return contains(out->bytes(), closeInput); }, 5));
  // The same frame after closing is still read without error, but no longer reaches the module.
  feed->feed(data);
  ASSERT_EQ(source->readNext(0.01), kZResultOK);
  EXPECT_EQ(input->messages.size(), 1u);
  // closeChannel() has let go of the stream, so sending fails as it does before one is attached.
  EXPECT_EQ(input->sendMessage(message.data(), message.size()), kZResultNotReady);
  ignoreResult(source->cancel(), "only the cancellation matters here");
  ignoreResult(dest->cancel(), "only the cancellation matters here");
}

}  // namespace
