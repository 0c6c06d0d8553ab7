/*
 * Exercises the fake agent's message code against itself and against bytes written by hand. Two
 * table-driven tests go through describeMessage and messageIsValid: one passes builder output and
 * looks for the expected field text, the other passes faulty records and looks for the name of the
 * fault. The remaining tests cover the channel names, the splitter that cuts a byte stream back
 * into messages, and the coding of large unsigned values. The tests share no state, so they can
 * run in any order.
 */
#include "support/hvp/FakeHVPMessages.h"

#include <gtest/gtest.h>

namespace wztest::hvp {
namespace {

RecordBytes bytesOf(std::initializer_list<int> values) {
  RecordBytes b;
  for (int v : values) b.push_back(static_cast<uint8_t>(v));
  return b;
}

// What the agent builds is what its own checker accepts, with the fields
// it was given.
TEST(FakeHVPMessagesTest, BuiltMessagesPassTheirOwnCheck) {
  struct Case {
    Channel channel;
    RecordBytes bytes;
    // A part of the described line, so a case pins only the fields it is about.
    const char* shows;
  };
  agent::Display display{3, 0, 0, 800, 600, 1, {{1, 800, 600, 800, 600, 1.0, 60.0, 32u, false}}};
  const std::vector<Case> cases = {
      {Channel::kInput, agent::inputServerCaps(true, {"lock"}, {12}, true),
       "INPUT 1 ServerCaps capsFlag=1 shortcutNames=\"lock\" messageTypes=12 controlAllowed=1"},
      {Channel::kInput, agent::inputError(5, "no"), "code=5 message=\"no\""},
      {Channel::kVideo, agent::videoDisplayInfo(3, {display}, false),
       "displays={id=3 physical={x=0 y=0 width=800 height=600}"},
      {Channel::kVideo, agent::videoStartVideo(3, 800, 600, 1, {2, 1}), "qualityLevel=1"},
      {Channel::kVideo, agent::videoMediaType(mediaTypeRecord(2, 400, {{1, 800}})),
       "mediaType={major=2 format=400 1=800}"},
      {Channel::kVideo, agent::videoFrameData(4, sampleRecord(8, 0.5, RecordBytes(10)), true,
                                              std::nullopt),
       "sample={flags=8 time=0.500000 bytes=10} ackRequested=1"},
      {Channel::kVideo, agent::videoNewCursorImage(1, 2, 3, RecordBytes(4), 0, 1, 2, 1.0),
       "image={width=1 height=2 format=3 bytes=4}"},
      {Channel::kVideo, agent::videoBeep(), "VIDEO 19 Beep"},
      {Channel::kClipboard, agent::clipboardPromises(1, {{"public.png", {}}}, -2),
       "content={\"public.png\":0} contractId=-2"},
      {Channel::kClipboard, agent::clipboardServerCaps({{"maxSize", {100, std::nullopt}}}),
       "ServerCaps maxSize=100"},
      {Channel::kClipboard, agent::clipboardBlock(1, 2, 3, 0, 4, RecordBytes(5)), "data=<5 bytes>"},
      {Channel::kSound, agent::soundServerFormats(0, {mediaTypeRecord(1, 1000, {})}, {}),
       "formats={major=1 format=1000}"},
      {Channel::kSound, agent::soundTraining(7, RecordBytes(3)), "trainingId=7 payload=<3 bytes>"},
  };
  for (const Case& c : cases) {
    const std::string seen = describeMessage(c.channel, c.bytes);
    EXPECT_NE(seen.find(c.shows), std::string::npos) << seen;
    EXPECT_TRUE(messageIsValid(c.channel, c.bytes)) << seen;
  }
}

// Each fault of a layout is named, so a client that writes it fails.
TEST(FakeHVPMessagesTest, NamesEveryFaultOfTheLayout) {
  struct Case {
    const char* name;
    Channel channel;
    RecordBytes bytes;
    const char* fault;
  };
  TaggedWriter startWithoutLevel;
  // Field 6 is written without the h264Level that must come with it.
  startWithoutLevel.u(0, 4).u(1, 1).nested(2, rectRecord(0, 0, 1, 1)).nested(3, sizeRecord(1, 1));
  startWithoutLevel.i(6, 100);
  TaggedWriter unequalPairs;
  // Two texts under field 1 but one number under field 2: the fields pair up by position, so "b"
  // has no partner.
  unequalPairs.u(0, 0).text(1, "a").text(1, "b").i(2, 1);
  TaggedWriter mouseAsDoubles;
  mouseAsDoubles.u(0, 2).f64(1, 0).f64(2, 0).f64(3, 0).u(4, 0).u(5, 0).f64(6, 0).f64(7, 0);
  // Hand-written tags are zig-zag varints of field * 8 + wire type: 0x10 halves to 8, field 1 with
  // wire type 0, and 0x18 halves to 12, field 1 with wire type 4. Values are zig-zag too, so 0x0E
  // after the leading 0x00 is message type 7.
  const std::vector<Case> cases = {
      {"nothing", Channel::kVideo, {}, "field 0 is not first"},
      {"type after a field", Channel::kVideo, bytesOf({0x10, 0x06, 0x00, 0x00}),
       "field 0 is not first"},
      {"unknown type", Channel::kInput, bytesOf({0x00, 0x0C}), "unknown type 6"},
      {"missing field", Channel::kInput, bytesOf({0x00, 0x0E}), "missing displayId"},
      {"field twice", Channel::kInput, bytesOf({0x00, 0x0E, 0x10, 0x02, 0x10, 0x02}),
       "out of order"},
      {"fields backwards", Channel::kVideo,
       bytesOf({0x00, 0x1A, 0x20, 0x02, 0x10, 0x02}), "out of order"},
      {"text for a number", Channel::kInput, bytesOf({0x00, 0x0E, 0x18, 0x02, 'x'}),
       "displayId has wire type 4"},
      {"field of no message", Channel::kSound, bytesOf({0x00, 0x00, 0x10, 0x04, 0x50, 0x00}),
       "unexpected field 5"},
      {"group cut short", Channel::kVideo, startWithoutLevel.data(), "missing h264Level of its group"},
      {"pairs of unequal counts", Channel::kClipboard, unequalPairs.data(), "unequal counts"},
      {"cursor bytes that disagree", Channel::kVideo,
       agent::videoNewCursorImage(2, 2, 2, RecordBytes(15), 0, 0, std::nullopt, std::nullopt),
       "disagree"},
      {"floats sent as doubles stay valid",
       Channel::kInput, mouseAsDoubles.data(), "!"},
      {"cut-off record", Channel::kInput, bytesOf({0x00, 0x80}), "bad varint"},
      {"eleven-byte varint", Channel::kInput,
       bytesOf({0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}),
       "bad varint"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string seen = describeMessage(c.channel, c.bytes);
    // A lone "!" marks the case that must be valid: doubles are accepted where floats are
    // expected.
    if (std::string(c.fault) == "!") {
      EXPECT_TRUE(messageIsValid(c.channel, c.bytes)) << seen;
      continue;
    }
    // rfind from position 0 matches only at the start, so the fault mark has to open the line.
    EXPECT_EQ(seen.rfind("! ", 0), 0u) << seen;
    EXPECT_NE(seen.find(c.fault), std::string::npos) << seen;
  }
}

TEST(FakeHVPMessagesTest, KnowsTheChannelsByTheNamesTheyOpenWith) {
  EXPECT_EQ(channelNamed("VIDEO"), Channel::kVideo);
  EXPECT_EQ(channelNamed("CLIPBOARD"), Channel::kClipboard);
  // The two nullopt results have different reasons: FILE carries no messages this side decodes,
  // while "video" shows that case matters.
  EXPECT_EQ(channelNamed("FILE"), std::nullopt);
  EXPECT_EQ(channelNamed("video"), std::nullopt);
}

TEST(FakeHVPMessagesTest, SplitsChannelDataIntoMessagesWhereverItIsCut) {
  const RecordBytes a = agent::videoBeep();
  const RecordBytes b = agent::videoFrameData(1, sampleRecord(0, 0, RecordBytes(300, 7)), true,
                                              std::nullopt);
  RecordBytes stream = framedMessage(a);
  const RecordBytes second = framedMessage(b);
  stream.insert(stream.end(), second.begin(), second.end());
  // The count is zig-zag coded, hence the shift by one; its low seven bits come first, with 0x80
  // set because another byte follows.
  EXPECT_EQ(second[0], 0x80 | uint8_t((b.size() << 1) & 0x7F));  // a two-byte count
  // Cuts run from 0 to the full size inclusive, so either feed may be empty, and cuts inside a
  // count, inside a message and between messages are all met.
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    ChannelMessageSplitter splitter;
    auto first = splitter.feed(stream.data(), cut);
    auto rest = splitter.feed(stream.data() + cut, stream.size() - cut);
    first.insert(first.end(), rest.begin(), rest.end());
    // ASSERT rather than EXPECT, since the next lines index both elements.
    ASSERT_EQ(first.size(), 2u) << cut;
    EXPECT_EQ(first[0], a);
    EXPECT_EQ(first[1], b);
    EXPECT_FALSE(splitter.broken());
  }

  struct Case {
    const char* name;
    RecordBytes bytes;
  };
  // By zig-zag, 0x01 is -1, and 82 80 80 10 is 33554434, which halves to 16777217, one above the
  // 16 MiB limit.
  const std::vector<Case> broken = {
      {"negative count", bytesOf({0x01, 0x00})},
      {"count over 16 MiB", bytesOf({0x82, 0x80, 0x80, 0x10})},
      {"eleven-byte count", bytesOf({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01})},
  };
  for (const Case& c : broken) {
    ChannelMessageSplitter splitter;
    EXPECT_TRUE(splitter.feed(c.bytes.data(), c.bytes.size()).empty()) << c.name;
    EXPECT_TRUE(splitter.broken()) << c.name;
    // Well-formed data after the fault must yield nothing: a broken stream does not recover.
    EXPECT_TRUE(splitter.feed(stream.data(), stream.size()).empty()) << c.name;
  }
}

TEST(FakeHVPMessagesTest, UnsignedValuesTravelByTheirBitPattern) {
  TaggedWriter w;
  // As a signed value this pattern is the smallest int64, whose zig-zag form is 2^64 - 1: nine
  // bytes of 0xFF and a last 0x01, after the tag 0x40 for field 4.
  w.u(4, uint64_t{1} << 63);
  EXPECT_EQ(w.data(), bytesOf({0x40, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}));
  TaggedReader r;
  ASSERT_TRUE(r.parse(w.data().data(), w.data().size()));
  EXPECT_EQ(static_cast<uint64_t>(*r.integer(4)), uint64_t{1} << 63);
}

}  // namespace
}  // namespace wztest::hvp
