// The WebSocket framing: the examples of RFC 6455 5.7 byte for byte, the
// masking, the frames the output stream writes (also from several threads
// at once), the control frames the input stream answers, control frames
// inside a fragmented message, text checked across fragments, and the
// frames it refuses with the close it sends back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/MOutputStreamAsyncWrite.h"
#include "foundation/ZStreamTesting.h"
#include "foundation/ZUnicode.h"
#include "http/ZWebSocketFrame.h"
#include "http/ZWebSocketInputStream.h"
#include "http/ZWebSocketOutputStream.h"

namespace {

std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

// Keeps everything written, each write apart; any thread.
class CaptureOutputStream : public ZOutputStream {
 public:
  static constexpr const char kCaptureName[] = "CaptureOutputStream";
  const char* className() const override { return kCaptureName; }
  ZResult write(const void* data, uint64_t length) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bytes.append(static_cast<const char*>(data), length);
    ++m_writes;
    // Gives another writer the chance to slip in between two pieces.
    std::this_thread::yield();
    return kZResultOK;
  }
  std::string bytes() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bytes;
  }
  int writes() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_writes;
  }

 private:
  std::mutex m_mutex;
  std::string m_bytes;
  int m_writes = 0;
};

// One frame taken apart as the server side would.
struct Frame {
  bool fin = false;
  int opcode = -1;
  bool masked = false;
  uint8_t key[4] = {};
  size_t headerLength = 0;
  std::string payload;  // unmasked
};

// Parses the frame at the start of wire; false when it is incomplete.
bool parseFrame(const std::string& wire, size_t at, Frame* frame, size_t* next) {
  auto b = [&](size_t i) { return static_cast<uint8_t>(wire[at + i]); };
  if (wire.size() < at + 2) return false;
  frame->fin = b(0) & 0x80;
  frame->opcode = b(0) & 0x0F;
  frame->masked = b(1) & 0x80;
  uint64_t length = b(1) & 0x7F;
  size_t h = 2;
  if (length == 126) {
    length = (uint64_t{b(2)} << 8) | b(3);
    h = 4;
  } else if (length == 127) {
    length = 0;
    for (size_t i = 0; i < 8; ++i) length = (length << 8) | b(2 + i);
    h = 10;
  }
  if (frame->masked) {
    for (size_t i = 0; i < 4; ++i) frame->key[i] = b(h + i);
    h += 4;
  }
  if (wire.size() < at + h + length) return false;
  frame->headerLength = h;
  frame->payload = wire.substr(at + h, length);
  if (frame->masked)
    for (size_t i = 0; i < length; ++i) frame->payload[i] ^= static_cast<char>(frame->key[i % 4]);
  *next = at + h + length;
  return true;
}

std::vector<Frame> parseFrames(const std::string& wire) {
  std::vector<Frame> frames;
  size_t at = 0;
  Frame frame;
  while (parseFrame(wire, at, &frame, &at)) frames.push_back(frame);
  EXPECT_EQ(at, wire.size()) << "trailing bytes";
  return frames;
}

struct Reader {
  ZSmartPtr<ZScriptedInputStream> wire = new ZScriptedInputStream;
  ZSmartPtr<CaptureOutputStream> sent = new CaptureOutputStream;
  ZSmartPtr<ZWebSocketOutputStream> replies = new ZWebSocketOutputStream(sent, true);
  ZSmartPtr<ZWebSocketInputStream> in = new ZWebSocketInputStream(wire);
  Reader() { in->setReplyStream(replies); }

  // One read of at most max bytes: its result and what it handed out.
  std::pair<int32_t, std::string> read(size_t max = 4096) {
    std::string buffer(max, '\0');
    uint64_t count = 0;
    const ZResult result = in->read(buffer.data(), max, &count);
    buffer.resize(count);
    return {result, buffer};
  }
};

TEST(ZWebSocketFrameTest, MasksAsRFC6455Example) {
  // RFC 6455 5.7: "Hello" masked with 37 fa 21 3d.
  const uint8_t key[4] = {0x37, 0xfa, 0x21, 0x3d};
  uint8_t header[zws::kMaxHeaderLength];
  const size_t n = zws::encodeHeader(header, zws::kOpText, true, 5, key);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(header), n),
            bytes({0x81, 0x85, 0x37, 0xfa, 0x21, 0x3d}));
  uint8_t out[5];
  zws::maskCopy(out, reinterpret_cast<const uint8_t*>("Hello"), 5, key, 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 5), bytes({0x7f, 0x9f, 0x4d, 0x51, 0x58}));
  // The masked pong of the same section carries the same bytes.
  const size_t pong = zws::encodeHeader(header, zws::kOpPong, true, 5, key);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(header), pong),
            bytes({0x8a, 0x85, 0x37, 0xfa, 0x21, 0x3d}));
}

TEST(ZWebSocketFrameTest, EncodesTheShortestLengthForm) {
  struct Case {
    uint64_t length;
    std::string header;
  } cases[] = {
      {0, bytes({0x82, 0x00})},
      {125, bytes({0x82, 0x7D})},
      {126, bytes({0x82, 0x7E, 0x00, 0x7E})},
      {256, bytes({0x82, 0x7E, 0x01, 0x00})},  // RFC 6455 5.7
      {65535, bytes({0x82, 0x7E, 0xFF, 0xFF})},
      {65536, bytes({0x82, 0x7F, 0, 0, 0, 0, 0, 0x01, 0x00, 0x00})},  // RFC 6455 5.7
  };
  for (const Case& c : cases) {
    uint8_t header[zws::kMaxHeaderLength];
    const size_t n = zws::encodeHeader(header, zws::kOpBinary, true, c.length, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(header), n), c.header) << c.length;
  }
}

TEST(ZWebSocketFrameTest, WordMaskingEqualsByteMaskingAtEveryOffset) {
  const uint8_t key[4] = {0xA1, 0x02, 0xF3, 0x44};
  std::string source(67, '\0');
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<char>(i * 7 + 3);
  for (uint32_t offset = 0; offset < 4; ++offset) {
    for (size_t start = 0; start < 9; ++start) {
      for (size_t length = 0; start + length <= source.size(); length += 5) {
        std::string expected = source.substr(start, length);
        for (size_t i = 0; i < length; ++i) expected[i] ^= static_cast<char>(key[(offset + i) % 4]);
        std::string out(length, '\0');
        const uint32_t next =
            zws::maskCopy(reinterpret_cast<uint8_t*>(out.data()),
                          reinterpret_cast<const uint8_t*>(source.data()) + start, length, key,
                          offset);
        ASSERT_EQ(out, expected) << offset << " " << start << " " << length;
        EXPECT_EQ(next, (offset + length) % 4);
      }
    }
  }
}

TEST(ZWebSocketInputStreamTest, ReadsTheRFC6455Examples) {
  struct Case {
    const char* name;
    std::string wire;
    int32_t result;
    std::string payload;
  } cases[] = {
      {"unmasked text", bytes({0x81, 0x05, 'H', 'e', 'l', 'l', 'o'}), kZResultWebSocketText,
       "Hello"},
      {"binary 256", bytes({0x82, 0x7E, 0x01, 0x00}) + std::string(256, 'x'), kZResultOK,
       std::string(256, 'x')},
      {"binary 65536", bytes({0x82, 0x7F, 0, 0, 0, 0, 0, 0x01, 0, 0}) + std::string(65536, 'y'),
       kZResultOK, std::string(65536, 'y')},
  };
  for (const Case& c : cases) {
    // Whole, and one byte at a time.
    for (bool trickle : {false, true}) {
      Reader r;
      if (trickle) {
        // The header and the first payload bytes one by one, then the rest.
        const size_t split = std::min<size_t>(c.wire.size(), 16);
        for (size_t i = 0; i < split; ++i) r.wire->push(c.wire.substr(i, 1));
        r.wire->push(c.wire.substr(split));
      } else
        r.wire->push(c.wire);
      std::string got;
      for (int i = 0; i < 200000 && got.size() < c.payload.size(); ++i) {
        auto [result, data] = r.read(70000);
        if (result == kZResultSocketEmpty || (result == c.result && data.empty())) continue;
        ASSERT_EQ(result, c.result) << c.name;
        got += data;
      }
      EXPECT_EQ(got, c.payload) << c.name << (trickle ? " trickled" : "");
    }
  }
}

TEST(ZWebSocketInputStreamTest, EmptyBinaryFrameAnswersEmptyThenTheNextFrame) {
  Reader r;
  r.wire->push(bytes({0x82, 0x00, 0x82, 0x02, 'o', 'k'}));
  EXPECT_EQ(r.read().first, kZResultSocketEmpty);
  EXPECT_EQ(r.read(), std::make_pair(int32_t{kZResultOK}, std::string("ok")));
}

TEST(ZWebSocketInputStreamTest, AnswersPingWithPongOfTheSamePayload) {
  Reader r;
  // RFC 6455 5.7: an unmasked ping carrying "Hello".
  r.wire->push(bytes({0x89, 0x05, 'H', 'e', 'l', 'l', 'o'}));
  EXPECT_EQ(r.read(), std::make_pair(int32_t{kZResultWebSocketControl}, std::string()));
  EXPECT_EQ(r.read(), std::make_pair(int32_t{kZResultWebSocketControl}, std::string("Hello")));
  EXPECT_EQ(r.in->opcode(), zws::kOpPing);
  auto frames = parseFrames(r.sent->bytes());
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_TRUE(frames[0].fin);
  EXPECT_EQ(frames[0].opcode, zws::kOpPong);
  EXPECT_TRUE(frames[0].masked);
  EXPECT_EQ(frames[0].payload, "Hello");
  r.wire->push(bytes({0x82, 0x01, 'z'}));
  EXPECT_EQ(r.read(), std::make_pair(int32_t{kZResultOK}, std::string("z")));

  // Without a reply stream the ping is still handed out; nothing is sent.
  ZSmartPtr<ZScriptedInputStream> wire = new ZScriptedInputStream;
  ZSmartPtr<ZWebSocketInputStream> in = new ZWebSocketInputStream(wire);
  wire->push(bytes({0x89, 0x01, '!'}));
  char buffer[8];
  uint64_t count = 0;
  EXPECT_EQ(in->read(buffer, sizeof buffer, &count), kZResultWebSocketControl);
  EXPECT_EQ(in->read(buffer, sizeof buffer, &count), kZResultWebSocketControl);
  EXPECT_EQ(std::string(buffer, count), "!");
}

TEST(ZWebSocketInputStreamTest, AnswersCloseWithItsCodeThenEnds) {
  Reader r;
  r.wire->push(bytes({0x88, 0x05, 0x0F, 0xA1, 'b', 'y', 'e'}));
  EXPECT_EQ(r.read().first, kZResultWebSocketControl);
  EXPECT_EQ(r.read(), std::make_pair(int32_t{kZResultWebSocketControl},
                                     bytes({0x0F, 0xA1, 'b', 'y', 'e'})));
  EXPECT_EQ(r.in->opcode(), zws::kOpClose);
  EXPECT_EQ(r.read().first, kZResultEOF);
  EXPECT_EQ(r.in->waitForDataWithTimeout(0), kZResultOK);
  // Nothing follows our close.
  EXPECT_EQ(r.replies->write("late", 4), kZResultSocketNotConnected);
  auto frames = parseFrames(r.sent->bytes());
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].opcode, zws::kOpClose);
  EXPECT_EQ(frames[0].payload, bytes({0x0F, 0xA1}));
}

TEST(ZWebSocketInputStreamTest, ControlFrameInsideFragmentedMessageKeepsTheMessage) {
  Reader r;
  // RFC 6455 5.7's fragmented "Hello" with a ping between the fragments.
  r.wire->push(bytes({0x01, 0x03, 'H', 'e', 'l', 0x89, 0x01, '!', 0x80, 0x02, 'l', 'o'}));
  EXPECT_EQ(r.read(), std::make_pair(int32_t{kZResultWebSocketText}, std::string("Hel")));
  EXPECT_EQ(r.read().first, kZResultWebSocketControl);
  EXPECT_EQ(r.read(), std::make_pair(int32_t{kZResultWebSocketControl}, std::string("!")));
  EXPECT_EQ(r.read(), std::make_pair(int32_t{kZResultWebSocketText}, std::string("lo")));
  // Binary fragments stay binary after a pong.
  r.wire->push(bytes({0x02, 0x01, 'a', 0x8A, 0x00, 0x00, 0x01, 'b', 0x80, 0x01, 'c'}));
  EXPECT_EQ(r.read(), std::make_pair(int32_t{kZResultOK}, std::string("a")));
  EXPECT_EQ(r.read().first, kZResultWebSocketControl);
  EXPECT_EQ(r.read(), std::make_pair(int32_t{kZResultWebSocketControl}, std::string()));
  EXPECT_EQ(r.read(), std::make_pair(int32_t{kZResultOK}, std::string("b")));
  EXPECT_EQ(r.read(), std::make_pair(int32_t{kZResultOK}, std::string("c")));
}

std::string closeOf(int code) { return bytes({code >> 8, code & 0xFF}); }

// A close frame from the server with the code and reason.
std::string serverClose(int code, const std::string& reason = {}) {
  const std::string payload = closeOf(code) + reason;
  return bytes({0x88, static_cast<int>(payload.size())}) + payload;
}

TEST(ZWebSocketInputStreamTest, RefusesMalformedAndOversizedFrames) {
  struct Case {
    std::string name;
    std::string wire;
    int32_t result;
    std::string closeCode;
  };
  std::vector<Case> cases = {
      {"RSV1 set", bytes({0xC2, 0x01, 'x'}), kZResultFail, closeOf(1002)},
      {"RSV2 set", bytes({0xA2, 0x01, 'x'}), kZResultFail, closeOf(1002)},
      {"RSV3 set on text", bytes({0x91, 0x01, 'x'}), kZResultFail, closeOf(1002)},
      {"RSV1 set on a ping", bytes({0xC9, 0x00}), kZResultFail, closeOf(1002)},
      {"RSV1 on a later fragment", bytes({0x02, 0x01, 'a', 0xC0, 0x01, 'b'}), kZResultFail,
       closeOf(1002)},
      // RFC 6455 5.7's masked "Hello", as only a client may send it.
      {"masked text", bytes({0x81, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58}),
       kZResultFail, closeOf(1002)},
      {"masked ping", bytes({0x89, 0x80, 1, 2, 3, 4}), kZResultFail, closeOf(1002)},
      {"masked close", bytes({0x88, 0x82, 0, 0, 0, 0, 0x03, 0xE8}), kZResultFail, closeOf(1002)},
      {"masked 64-bit binary", bytes({0x82, 0xFF, 0, 0, 0, 0, 0, 0x01, 0, 0}), kZResultFail,
       closeOf(1002)},
      {"close of one byte", bytes({0x88, 0x01, 0x03}), kZResultFail, closeOf(1002)},
      {"close reason not UTF-8", serverClose(1000, bytes({'a', 0xC3, 0x28})), kZResultFail,
       closeOf(1007)},
      {"close reason ends inside a sequence", serverClose(1000, bytes({'a', 0xE2, 0x82})),
       kZResultFail, closeOf(1007)},
      {"close reason with a surrogate", serverClose(4000, bytes({0xED, 0xA0, 0x80})),
       kZResultFail, closeOf(1007)},
      {"text not UTF-8", bytes({0x81, 0x02, 0xC3, 0x28}), kZResultFail, closeOf(1007)},
      {"text with an overlong slash", bytes({0x81, 0x02, 0xC0, 0xAF}), kZResultFail,
       closeOf(1007)},
      {"text above U+10FFFF", bytes({0x81, 0x04, 0xF4, 0x90, 0x80, 0x80}), kZResultFail,
       closeOf(1007)},
      {"text ends inside a sequence", bytes({0x81, 0x02, 'a', 0xE2}), kZResultFail,
       closeOf(1007)},
      {"bad byte in a later fragment", bytes({0x01, 0x01, 'a', 0x80, 0x01, 0xFF}), kZResultFail,
       closeOf(1007)},
      {"bad byte after a ping between fragments",
       bytes({0x01, 0x02, 'a', 0xC3, 0x89, 0x00, 0x80, 0x01, 'b'}), kZResultFail, closeOf(1007)},
      {"message ends inside a sequence split over fragments",
       bytes({0x01, 0x01, 0xE2, 0x80, 0x01, 0x82}), kZResultFail, closeOf(1007)},
      {"empty last fragment leaves a sequence open", bytes({0x01, 0x01, 0xC3, 0x80, 0x00}),
       kZResultFail, closeOf(1007)},
      {"continuation outside a message", bytes({0x80, 0x01, 'x'}), kZResultFail,
       closeOf(1002)},
      {"new message inside a fragmented one", bytes({0x02, 0x01, 'a', 0x82, 0x01, 'b'}),
       kZResultFail, closeOf(1002)},
      {"long control frame", bytes({0x89, 0x7E, 0x00, 0x7E}) + std::string(126, 'p'),
       kZResultFail, closeOf(1002)},
      {"fragmented control frame", bytes({0x09, 0x01, 'p'}), kZResultFail, closeOf(1002)},
      {"reserved data opcode", bytes({0x83, 0x01, 'x'}), kZResultFail, closeOf(1002)},
      {"reserved control opcode", bytes({0x8B, 0x00}), kZResultFail, closeOf(1002)},
      {"frame over the limit", bytes({0x82, 0x7F, 0, 0, 0x01, 0, 0, 0, 0, 0}), kZResultOverflow,
       closeOf(1009)},
      {"64-bit length with the top bit", bytes({0x82, 0x7F, 0x80, 0, 0, 0, 0, 0, 0, 0}),
       kZResultOverflow, closeOf(1009)},
      {"message over the limit",
       bytes({0x02, 0x7E, 0x03, 0x00}) + std::string(768, 'a') + bytes({0x00, 0x7E, 0x01, 0x01}),
       kZResultOverflow, closeOf(1009)},
  };
  for (int code : {0, 1, 999, 1004, 1005, 1006, 1015, 1016, 2000, 2999, 5000, 65535})
    cases.push_back({"close code " + std::to_string(code), serverClose(code, "bye"), kZResultFail,
                     closeOf(1002)});
  for (const Case& c : cases) {
    Reader r;
    r.in->setLimits(ZWebSocketInputStream::kDefaultMaxFrameLength, 1024);
    r.wire->push(c.wire);
    int32_t result = kZResultOK;
    std::string text;
    for (int i = 0; i < 10; ++i) {
      auto [answer, data] = r.read();
      result = answer;
      if (result == kZResultWebSocketText) text += data;
      if (result != kZResultOK && result != kZResultSocketEmpty &&
          result != kZResultWebSocketText && result != kZResultWebSocketControl)
        break;
    }
    EXPECT_EQ(result, c.result) << c.name;
    // Text handed out before the refusal is the valid part only.
    ZUTF8Validator handedOut;
    EXPECT_TRUE(handedOut.add(reinterpret_cast<const uint8_t*>(text.data()), text.size()))
        << c.name;
    // Every later read answers the same, at once.
    EXPECT_EQ(r.in->waitForDataWithTimeout(0), kZResultOK) << c.name;
    EXPECT_EQ(r.read().first, c.result) << c.name;
    auto frames = parseFrames(r.sent->bytes());
    // Pongs for pings on the way, then one masked close with our code.
    if (frames.empty()) {
      ADD_FAILURE() << c.name << ": no close sent";
      continue;
    }
    const Frame& close = frames.back();
    EXPECT_EQ(close.opcode, zws::kOpClose) << c.name;
    EXPECT_TRUE(close.masked) << c.name;
    EXPECT_TRUE(close.fin) << c.name;
    EXPECT_EQ(close.payload, c.closeCode) << c.name;
    for (size_t i = 0; i + 1 < frames.size(); ++i) EXPECT_EQ(frames[i].opcode, zws::kOpPong);
    // Nothing follows our close.
    EXPECT_EQ(r.replies->write("x", 1), kZResultSocketNotConnected) << c.name;
  }
  // A frame over its own limit is refused where the message limit would
  // still take it.
  Reader r;
  r.in->setLimits(16, 1024);
  r.wire->push(bytes({0x82, 0x11}) + std::string(17, 'x'));
  EXPECT_EQ(r.read().first, kZResultOverflow);
  auto frames = parseFrames(r.sent->bytes());
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].payload, closeOf(1009));
}

// Text split anywhere over fragments, a code point across two of them and
// a ping between, close codes a server may send with a UTF-8 reason: all
// taken, the closes answered with their code.
TEST(ZWebSocketInputStreamTest, TakesTextAndClosesAServerMaySend) {
  const std::string euro = "\xE2\x82\xAC";
  struct Case {
    const char* name;
    std::string wire;
    std::string text;
  } texts[] = {
      {"whole", bytes({0x81, 0x03}) + euro, euro},
      {"one byte a fragment",
       bytes({0x01, 0x01, 0xE2, 0x00, 0x01, 0x82, 0x80, 0x01, 0xAC}), euro},
      {"a ping inside a code point",
       bytes({0x01, 0x02, 'a', 0xF0, 0x89, 0x01, '!', 0x00, 0x02, 0x9F, 0x98, 0x80, 0x01, 0x80}),
       "a\xF0\x9F\x98\x80"},
      {"empty fragments around", bytes({0x01, 0x00, 0x00, 0x03}) + euro + bytes({0x80, 0x00}),
       euro},
  };
  for (const Case& c : texts) {
    Reader r;
    r.wire->push(c.wire + bytes({0x82, 0x02, 'o', 'k'}));
    std::string text;
    int32_t result = kZResultOK;
    for (int i = 0; i < 20; ++i) {
      auto [answer, data] = r.read();
      result = answer;
      if (result == kZResultWebSocketText) text += data;
      if (result != kZResultWebSocketText && result != kZResultWebSocketControl) break;
    }
    EXPECT_EQ(result, kZResultOK) << c.name;
    EXPECT_EQ(text, c.text) << c.name;
    for (const Frame& f : parseFrames(r.sent->bytes()))
      EXPECT_EQ(f.opcode, zws::kOpPong) << c.name;
  }
  for (int code : {1000, 1001, 1002, 1003, 1007, 1008, 1009, 1010, 1011, 1012, 1013, 1014, 3000,
                   3999, 4000, 4999}) {
    Reader r;
    const std::string reason = "caf\xC3\xA9 " + euro;
    r.wire->push(serverClose(code, reason));
    EXPECT_EQ(r.read().first, kZResultWebSocketControl) << code;
    EXPECT_EQ(r.read(), std::make_pair(int32_t{kZResultWebSocketControl}, closeOf(code) + reason))
        << code;
    EXPECT_EQ(r.read().first, kZResultEOF) << code;
    auto frames = parseFrames(r.sent->bytes());
    ASSERT_EQ(frames.size(), 1u) << code;
    EXPECT_TRUE(frames[0].masked);
    EXPECT_EQ(frames[0].payload, closeOf(code)) << code;
  }
}

// A header that arrives in pieces after a longer frame, and a frame with a
// 16-bit length, are read in step with the wire.
TEST(ZWebSocketInputStreamTest, ReadsHeadersSplitAfterALongerFrameAndLongForms) {
  Reader r;
  r.wire->push(bytes({0x82, 0x7E, 0x00, 0x7E}) + std::string(126, 'a'));
  EXPECT_EQ(r.read(), std::make_pair(int32_t{kZResultOK}, std::string(126, 'a')));
  r.wire->push(bytes({0x82}));
  EXPECT_EQ(r.read().first, kZResultSocketEmpty);
  r.wire->push(bytes({0x01, 'z', 0x82, 0x01, 'y'}));
  EXPECT_EQ(r.read(), std::make_pair(int32_t{kZResultOK}, std::string("z")));
  EXPECT_EQ(r.read(), std::make_pair(int32_t{kZResultOK}, std::string("y")));
  // A ping payload split across reads takes its own bytes only.
  r.wire->push(bytes({0x89, 0x05, 'H', 'e'}));
  EXPECT_EQ(r.read().first, kZResultSocketEmpty);
  r.wire->push(bytes({'l', 'l', 'o', 0x82, 0x01, 'x'}));
  EXPECT_EQ(r.read().first, kZResultWebSocketControl);
  // Handed out in two reads, a small buffer first.
  EXPECT_EQ(r.read(2), std::make_pair(int32_t{kZResultWebSocketControl}, std::string("He")));
  EXPECT_EQ(r.read(), std::make_pair(int32_t{kZResultWebSocketControl}, std::string("llo")));
  EXPECT_EQ(r.read(), std::make_pair(int32_t{kZResultOK}, std::string("x")));

  std::string payload(200, '\0');
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i);
  r.wire->push(bytes({0x82, 0x7E, 0x00}));
  EXPECT_EQ(r.read().first, kZResultSocketEmpty);
  r.wire->push(bytes({0xC8}) + payload);
  EXPECT_EQ(r.read(), std::make_pair(int32_t{kZResultOK}, payload));
}

// The end of the inner stream is the end, between frames, inside a header
// or inside a payload; never an endless "nothing yet".
TEST(ZWebSocketInputStreamTest, ReportsTheEndOfTheConnectionWhereverItComes) {
  struct Case {
    const char* name;
    std::string wire;
    std::string data;
  } cases[] = {
      {"between frames", "", ""},
      {"inside a header", bytes({0x82}), ""},
      {"inside a payload", bytes({0x82, 0x05, 'a', 'b'}), "ab"},
      {"inside a ping's payload", bytes({0x89, 0x05, 'H', 'e'}), ""},
  };
  for (const Case& c : cases) {
    Reader r;
    if (!c.wire.empty()) r.wire->push(c.wire);
    r.wire->finish();
    std::string got;
    int32_t result = kZResultOK;
    for (int i = 0; i < 10 && result == kZResultOK; ++i) {
      auto [answer, data] = r.read();
      result = answer;
      got += data;
    }
    EXPECT_EQ(result, kZResultEOF) << c.name;
    EXPECT_EQ(got, c.data) << c.name;
  }
  ZSmartPtr<ZWebSocketInputStream> none = new ZWebSocketInputStream(nullptr);
  char byte;
  uint64_t count = 0;
  EXPECT_EQ(none->read(&byte, 1, &count), kZResultFail);
  // Cancelling reaches the inner stream, whose wait it must end.
  Reader r;
  ignoreResult(r.in->cancel(), "only the cancellation matters here");
  EXPECT_TRUE(r.wire->isCancelled());
  EXPECT_EQ(r.read().first, kZResultCancelled);
}

// Each frame starts afresh from what the one before left: a text frame
// after another, a second ping shorter than the first, and messages that
// each stay within the message limit while their sum does not; frames and
// messages of exactly the limits are taken.
TEST(ZWebSocketInputStreamTest, EachFrameStartsAfreshFromTheOneBefore) {
  Reader r;
  r.in->setLimits(600, 1024);
  const std::string hello = bytes({0x81, 0x05, 'H', 'e', 'l', 'l', 'o'});
  r.wire->push(hello + hello);
  EXPECT_EQ(r.read(), std::make_pair(int32_t{kZResultWebSocketText}, std::string("Hello")));
  EXPECT_EQ(r.read(), std::make_pair(int32_t{kZResultWebSocketText}, std::string("Hello")));
  EXPECT_EQ(r.in->bytesRead(), 2 * hello.size());
  r.wire->push(bytes({0x89, 0x02, 'H', 'e', 0x89, 0x01, 'y'}));
  for (const char* payload : {"He", "y"}) {
    EXPECT_EQ(r.read().first, kZResultWebSocketControl);
    // The payload to hand out waits for nothing more from the wire.
    EXPECT_EQ(r.in->waitForDataWithTimeout(0), kZResultOK);
    EXPECT_EQ(r.read(), std::make_pair(int32_t{kZResultWebSocketControl}, std::string(payload)));
  }
  // Control frames count as read too.
  EXPECT_EQ(r.in->bytesRead(), 2 * hello.size() + 7);
  auto frames = parseFrames(r.sent->bytes());
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].payload, "He");
  EXPECT_EQ(frames[1].payload, "y");
  // A frame of the frame limit; a message of the message limit in two
  // fragments; another message as long again.
  const std::string full = bytes({0x82, 0x7E, 0x02, 0x58}) + std::string(600, 'a');
  const std::string first = bytes({0x02, 0x7E, 0x02, 0x58}) + std::string(600, 'b');
  const std::string last = bytes({0x80, 0x7E, 0x01, 0xA8}) + std::string(424, 'c');
  r.wire->push(full + first + last + first + last);
  for (const std::string& payload :
       {std::string(600, 'a'), std::string(600, 'b'), std::string(424, 'c'),
        std::string(600, 'b'), std::string(424, 'c')})
    EXPECT_EQ(r.read(), std::make_pair(int32_t{kZResultOK}, payload));
  EXPECT_EQ(parseFrames(r.sent->bytes()).size(), 2u) << "no close";
}

// A frame with a 64-bit length is read whole; a close without a payload is
// answered with a close without one; a read into no buffer is refused.
TEST(ZWebSocketInputStreamTest, ReadsLongFramesAndBareCloses) {
  Reader r;
  std::string payload(65536, '\0');
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 13);
  r.wire->push(bytes({0x82, 0x7F, 0, 0, 0, 0, 0, 0x01, 0, 0}) + payload);
  std::string got;
  for (int i = 0; i < 100 && got.size() < payload.size(); ++i) {
    auto [result, data] = r.read(70000);
    ASSERT_EQ(result, kZResultOK);
    got += data;
  }
  EXPECT_EQ(got, payload);

  char byte;
  uint64_t count = 0;
  EXPECT_EQ(r.in->read(nullptr, 1, &count), kZResultInvalidArguments);
  r.wire->push(bytes({0x88, 0x00}));
  EXPECT_EQ(r.read().first, kZResultWebSocketControl);
  EXPECT_EQ(r.read(), std::make_pair(int32_t{kZResultWebSocketControl}, std::string()));
  EXPECT_EQ(r.in->read(&byte, 1, &count), kZResultEOF);
  auto frames = parseFrames(r.sent->bytes());
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].opcode, zws::kOpClose);
  EXPECT_EQ(frames[0].payload, "");
}

TEST(ZWebSocketOutputStreamTest, WritesOneMaskedBinaryFrameInTheShortestForm) {
  struct Case {
    size_t length;
    size_t headerLength;
  } cases[] = {{0, 6}, {125, 6}, {200, 8}, {65537, 14}, {70000, 14}, {200000, 14}};
  for (const Case& c : cases) {
    ZSmartPtr<CaptureOutputStream> sink = new CaptureOutputStream;
    ZSmartPtr<ZWebSocketOutputStream> out = new ZWebSocketOutputStream(sink, true);
    std::string payload(c.length, '\0');
    for (size_t i = 0; i < c.length; ++i) payload[i] = static_cast<char>(i * 31);
    ASSERT_EQ(out->write(payload.data(), payload.size()), kZResultOK);
    auto frames = parseFrames(sink->bytes());
    ASSERT_EQ(frames.size(), 1u) << c.length;
    EXPECT_TRUE(frames[0].fin);
    EXPECT_EQ(frames[0].opcode, zws::kOpBinary);
    EXPECT_TRUE(frames[0].masked);
    EXPECT_EQ(frames[0].headerLength, c.headerLength) << c.length;
    EXPECT_EQ(frames[0].payload, payload) << c.length;
    EXPECT_EQ(out->bytesWritten(), c.headerLength + c.length);
  }
}

TEST(ZWebSocketOutputStreamTest, DrawsANewKeyForEveryFrame) {
  ZSmartPtr<CaptureOutputStream> sink = new CaptureOutputStream;
  ZSmartPtr<ZWebSocketOutputStream> out = new ZWebSocketOutputStream(sink, true);
  for (int i = 0; i < 8; ++i) ASSERT_EQ(out->write("abcd", 4), kZResultOK);
  auto frames = parseFrames(sink->bytes());
  ASSERT_EQ(frames.size(), 8u);
  // Eight 32-bit keys from a secure source are all different but with a
  // negligible chance.
  for (size_t i = 0; i < frames.size(); ++i)
    for (size_t j = i + 1; j < frames.size(); ++j)
      EXPECT_NE(std::memcmp(frames[i].key, frames[j].key, 4), 0) << i << " " << j;
}

TEST(ZWebSocketOutputStreamTest, ConcurrentWritersNeverInterleaveFrames) {
  ZSmartPtr<CaptureOutputStream> sink = new CaptureOutputStream;
  ZSmartPtr<ZWebSocketOutputStream> out = new ZWebSocketOutputStream(sink, true);
  // Frames longer than one piece go out in several inner writes.
  const size_t length = 150 * 1024;
  const int threads = 4, perThread = 6;
  std::vector<std::thread> writers;
  for (int t = 0; t < threads; ++t) {
    writers.emplace_back([&, t] {
      const std::string payload(length, static_cast<char>('A' + t));
      for (int i = 0; i < perThread; ++i) EXPECT_EQ(out->write(payload.data(), length), 0);
    });
  }
  for (auto& w : writers) w.join();
  EXPECT_GT(sink->writes(), threads * perThread);
  auto frames = parseFrames(sink->bytes());
  ASSERT_EQ(frames.size(), static_cast<size_t>(threads * perThread));
  for (const Frame& f : frames) {
    ASSERT_EQ(f.payload.size(), length);
    EXPECT_EQ(f.payload, std::string(length, f.payload[0]));
  }
}


// Records what is queued asynchronously, each call apart, and answers as
// told.
class AsyncCaptureOutputStream : public CaptureOutputStream, public MOutputStreamAsyncWrite {
 public:
  static constexpr const char kAsyncName[] = "AsyncCaptureOutputStream";
  const char* className() const override { return kAsyncName; }
  void* castTo(const char* name) const override {
    auto* self = const_cast<AsyncCaptureOutputStream*>(this);
    if (name == MOutputStreamAsyncWrite::kClassName)
      return static_cast<MOutputStreamAsyncWrite*>(self);
    return CaptureOutputStream::castTo(name);
  }
  ZObject* object() const override { return CaptureOutputStream::object(); }
  void destroy() override { CaptureOutputStream::destroy(); }
  ZResult writeAsync(ZRunLoop*, const void* bytes, uint64_t length, Completion*) override {
    if (answer < 0) return ZResult(answer);
    queued.emplace_back(static_cast<const char*>(bytes), size_t(length));
    return kZResultOK;
  }
  void cancelAsyncWrite() override {}

  std::vector<std::string> queued;
  int32_t answer = kZResultOK;
};

// Each asynchronous write queues one whole masked binary frame; nothing is
// queued or counted for no bytes, a refusal by the inner stream or a write
// after the close, and an inner stream without asynchronous writes cannot
// take any.
TEST(ZWebSocketOutputStreamTest, QueuesOneWholeFramePerAsynchronousWrite) {
  ZSmartPtr<AsyncCaptureOutputStream> sink = new AsyncCaptureOutputStream;
  ZSmartPtr<ZWebSocketOutputStream> out = new ZWebSocketOutputStream(sink, true);
  std::string payload(70000, '\0');
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 31);
  ASSERT_EQ(out->writeAsync(nullptr, "Hello", 5, nullptr), kZResultOK);
  ASSERT_EQ(out->writeAsync(nullptr, payload.data(), payload.size(), nullptr), kZResultOK);
  ASSERT_EQ(sink->queued.size(), 2u);
  const std::string expected[] = {"Hello", payload};
  for (size_t i = 0; i < 2; ++i) {
    auto frames = parseFrames(sink->queued[i]);
    ASSERT_EQ(frames.size(), 1u) << i;
    EXPECT_TRUE(frames[0].fin);
    EXPECT_EQ(frames[0].opcode, zws::kOpBinary);
    EXPECT_TRUE(frames[0].masked);
    EXPECT_EQ(frames[0].payload, expected[i]) << i;
  }
  const uint64_t written = sink->queued[0].size() + sink->queued[1].size();
  EXPECT_EQ(out->bytesWritten(), written);
  EXPECT_EQ(out->writeAsync(nullptr, nullptr, 1, nullptr), kZResultInvalidArguments);
  sink->answer = kZResultSocketInProgress;
  EXPECT_EQ(out->writeAsync(nullptr, "x", 1, nullptr), kZResultSocketInProgress);
  EXPECT_EQ(out->bytesWritten(), written);
  sink->answer = kZResultOK;
  ASSERT_EQ(out->writeFrame(zws::kOpClose, nullptr, 0), kZResultOK);
  EXPECT_EQ(out->writeAsync(nullptr, "x", 1, nullptr), kZResultSocketNotConnected);
  EXPECT_EQ(sink->queued.size(), 2u);

  ZSmartPtr<CaptureOutputStream> plain = new CaptureOutputStream;
  out = new ZWebSocketOutputStream(plain, true);
  EXPECT_EQ(out->writeAsync(nullptr, "x", 1, nullptr), kZResultNotSupported);
}

// Without masking a frame goes out as it is; no bytes for a length are
// refused.
TEST(ZWebSocketOutputStreamTest, WritesUnmaskedFramesAndRefusesNoBytes) {
  ZSmartPtr<CaptureOutputStream> sink = new CaptureOutputStream;
  ZSmartPtr<ZWebSocketOutputStream> out = new ZWebSocketOutputStream(sink, false);
  ASSERT_EQ(out->write("Hello", 5), kZResultOK);
  EXPECT_EQ(sink->bytes(), bytes({0x82, 0x05, 'H', 'e', 'l', 'l', 'o'}));
  EXPECT_EQ(out->write(nullptr, 5), kZResultInvalidArguments);
  EXPECT_EQ(out->writeFrame(zws::kOpText, nullptr, 1), kZResultInvalidArguments);
  EXPECT_EQ(sink->bytes().size(), 7u);
}

}  // namespace
