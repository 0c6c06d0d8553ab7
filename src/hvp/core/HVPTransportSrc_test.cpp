/*
 * Drives HVPTransportSrc with hand-built byte streams and checks what it hands on. The byte
 * helpers build frames and control messages, a FeedInputStream supplies them in chosen pieces, and
 * readNext() dispatches them to a Sink that keeps channel data, control messages and events for
 * the checks. Fixture wires these together for reading on the test's own thread. Player adds a
 * reading thread for frames with time stamps, while the test moves a TestClock. The Sink therefore
 * records under a mutex, and the source must be cancelled before that thread is joined.
 */
#include "hvp/core/HVPTransportSrc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/ZData.h"
#include "foundation/ZDataInputStream.h"
#include "foundation/ZDataOutputStream.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZPropertyList.h"
#include "foundation/ZString.h"
#include "hvp/core/HVPRecording.h"
#include "hvp/core/HVPResultCodes.h"
#include "hvp/core/HVPTransportDest.h"
#include "support/FeedInputStream.h"
#include "support/HVPTestBytes.h"
#include "support/TestClock.h"
#include "support/Wait.h"

namespace {

using Bytes = std::vector<uint8_t>;
using wztest::FeedInputStream;

using wztest::hvpbytes::pattern;
using wztest::hvpbytes::putVarint;

// Wire layout: a kind byte, the channel varint, a stamp varint for kinds from 128 up, the payload
// length varint, then the payload. For lower kinds the stamp argument is dropped, so a caller may
// pass one for any kind.
Bytes frame(uint8_t kind, int64_t channel, const Bytes& payload, int64_t stamp = -1) {
  Bytes out{kind};
  // Varints are signed, with the value doubled and negatives on odd codes: 5 is 0x0A, -1 is 0x01,
  // and 100 becomes 200, the two bytes 0xC8 0x01.
  putVarint(out, channel);
  if (kind >= 128) putVarint(out, stamp);
  putVarint(out, int64_t(payload.size()));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// Type and body length are two bytes each, low byte first, so an empty message takes 4 bytes and a
// body may not exceed 65535.
Bytes legacyControl(uint16_t type, const Bytes& body) {
  Bytes out{uint8_t(type), uint8_t(type >> 8), uint8_t(body.size()), uint8_t(body.size() >> 8)};
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// The leading length covers the type varint as well as the body, so the inner part has to be built
// first to know its size.
Bytes control13(int64_t type, const Bytes& body) {
  Bytes inner;
  putVarint(inner, type);
  inner.insert(inner.end(), body.begin(), body.end());
  Bytes out;
  putVarint(out, int64_t(inner.size()));
  out.insert(out.end(), inner.begin(), inner.end());
  return out;
}

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Records what the source hands on: channel data, control messages, events.
class Sink : public ZObject, public MHVPTransportCallback {
  Z_DECLARE_CLASS_WITH_INTERFACES(Sink, ZObject, MHVPTransportCallback)

 public:
  // Appends, so a channel's frames run together in arrival order and a test compares the joined
  // bytes; deliveries keeps the order across channels.
  void transportData(int64_t channel, const uint8_t* bytes, uint64_t length) override {
    std::lock_guard<std::mutex> lock(mutex);
    data[channel].insert(data[channel].end(), bytes, bytes + length);
    deliveries.push_back(channel);
    // The position is taken during the delivery itself, since the source may have moved on by the
    // time the test looks. It is recorded for a Player, which sets source.
    if (source) positions.push_back(source->playbackPosition());
  }
  void control(uint32_t type, const uint8_t* body, uint64_t length) {
    std::lock_guard<std::mutex> lock(mutex);
    controls.push_back({type, Bytes(body, body + length)});
  }
  // Copies the event, so the checks can look at it after the callback has returned.
  void event(const HVPTransportEvent* e) {
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back(*e);
  }
  size_t deliveryCount() {
    std::lock_guard<std::mutex> lock(mutex);
    return deliveries.size();
  }

  std::mutex mutex;
  std::map<int64_t, Bytes> data;
  std::vector<int64_t> deliveries;
  std::vector<uint64_t> positions;
  std::vector<std::pair<uint32_t, Bytes>> controls;
  std::vector<HVPTransportEvent> events;
  // Not owned. It has to be set before a reading thread starts, because transportData() reads it
  // without any other coordination.
  HVPTransportSrc* source = nullptr;
};

Z_CLASS_NAME_DEF(Sink);

struct Fixture {
  ZSmartPtr<FeedInputStream> feed{new FeedInputStream};
  ZSmartPtr<Sink> sink{new Sink};
  ZSmartPtr<HVPTransportSrc> source;

  // Without frames the source stays in the state before startFrames(), where control messages
  // stand directly in the stream. Channels 1 and 2 get the sink as handler; any other channel has
  // none.
  explicit Fixture(HVPTransportDest* dest = nullptr, bool frames = true) {
    HVPTransportSrc::create(source, dest, nullptr, nullptr);
    source->setStream(feed);
    if (frames) source->startFrames();
    source->addControlObserver(newSelector(sink.get(), &Sink::control));
    source->addEventObserver(newSelector(sink.get(), &Sink::event));
    for (int64_t channel : {1, 2}) source->addChannelHandler(channel, sink.get(), nullptr);
  }
  ~Fixture() { ignoreResult(source->cancel(), "only the cancellation matters here"); }

  // Reads until the stream holds nothing more; the last result.
  ZResult drain() {
    ZResult result = kZResultOK;
    do {
      result = source->readNext(0.01);
    } while (result.succeeded() && feed->pending() > 0);
    // The feed can be empty while the source still holds bytes it took from it, so one more read
    // that does not wait follows. A failure is returned at once instead of being hidden by another
    // read.
    return result.succeeded() ? source->readNext(0) : result;
  }
};

TEST(HVPTransportSrcTest, FramesCutAtAnyPointAreDispatchedOnceInOrder) {
  const Bytes big = pattern(300, 1);
  const Bytes stream = join({
      frame(0, 1, {'a', 'b', 'c'}),
      frame(0, 2, big),
      frame(0, 0, legacyControl(62, {})),
      frame(0, 9, {'x'}),  // no handler: dropped, the next still comes
      frame(77, 0, {1, 2}),  // unknown kind: skipped
      frame(3, 0, {0x0A}),
      frame(0, 0, join({legacyControl(60, {1, 0, 0, 0, 0x04}), legacyControl(61, {})})),
      frame(0, 1, {'d', 'e', 'f'}),
  });
  // The stream is 352 bytes long. A cut of 1 splits every header and varint, 7 and 64 put the
  // breaks at shifting places inside frames, and the full size delivers several frames in one
  // piece.
  for (size_t cut : {stream.size(), size_t(1), size_t(7), size_t(64)}) {
    SCOPED_TRACE(cut);
    Fixture f;
    for (size_t at = 0; at < stream.size(); at += cut) {
      // The last piece may be shorter: with a cut of 64 it holds 352 - 5 * 64 = 32 bytes.
      f.feed->feed(stream.data() + at, std::min(cut, stream.size() - at));
      ASSERT_EQ(f.source->readNext(0.01), kZResultOK);
    }
    ASSERT_EQ(f.drain(), kZResultOK);
    EXPECT_EQ(f.sink->data[1], (Bytes{'a', 'b', 'c', 'd', 'e', 'f'}));
    EXPECT_EQ(f.sink->data[2], big);
    EXPECT_EQ(f.sink->data.count(9), 0u);
    // Three messages come from two channel 0 frames, as one frame carries both 60 and 61.
    ASSERT_EQ(f.sink->controls.size(), 3u);
    EXPECT_EQ(f.sink->controls[0].first, 62u);
    EXPECT_EQ(f.sink->controls[1], (std::pair<uint32_t, Bytes>{60u, {1, 0, 0, 0, 0x04}}));
    EXPECT_EQ(f.sink->controls[2].first, 61u);
    ASSERT_EQ(f.sink->events.size(), 1u);
    EXPECT_EQ(f.sink->events[0].kind, 3);
    // The payload byte 0x0A is 10, which halves to 5.
    EXPECT_EQ(f.sink->events[0].value, 5);
    // Data bytes of every frame, the dropped one's too.
    EXPECT_EQ(f.source->receivedBytes(), 3u + 300 + 4 + 1 + 13 + 3);
  }
}

TEST(HVPTransportSrcTest, EventFramesDecodeOrAreSkippedOnce) {
  ZSmartPtr<ZMutableData> plist;
  {
    // A real binary property list, so that the dictionary cases go through actual parsing.
    ZSmartPtr<ZString> key, value;
    ZString::stringWithUTF8String(key, "os");
    ZString::stringWithUTF8String(value, "Linux");
    ZSmartPtr<ZDictionary> dictionary;
    ZDictionary::dictionaryWithObjectForKey(dictionary, value, key);
    ZPropertyList::binaryData(plist, dictionary);
  }
  const Bytes dict(plist->bytes(), plist->bytes() + plist->length());
  // Value 7, then the dictionary's length, then its bytes.
  Bytes withDict{0x0E};
  putVarint(withDict, int64_t(dict.size()));
  withDict.insert(withDict.end(), dict.begin(), dict.end());
  // One event payload and the fields expected from it; fields left out must come back as zero,
  // null or no dictionary.
  struct Case {
    uint8_t kind;
    Bytes payload;
    bool delivered;
    int64_t value = 0, second = 0;
    uint8_t flag = 0;
    const char* text = nullptr;
    bool dictionary = false;
  } cases[] = {
      {3, {0x0A}, true, 5},
      {3, {}, false},
      {3, {0x80}, false},  // a varint cut short
      {5, {0x0E, 0x00}, true, 7},
      {5, withDict, true, 7, 0, 0, nullptr, true},
      {5, {0x0E, 0xC8, 0x01, 1, 2, 3}, false},  // 100 bytes announced, 3 there
      {6, {0x01}, true, -1},
      {7, {0x04, 0x01}, true, 2, 0, 1},
      {7, {0x04}, false},
      {8, {}, true},
      {9, {}, false},
      {9, {0x01}, true, 0, 0, 1},
      {9, {0x01, 0x04, 'h', 'i'}, true, 0, 0, 1, "hi"},
      {9, {0x01, 0x08, 'h'}, false},
      {10, {0x01}, false},
      {10, {0x01, 0x00}, true, 0, 0, 1},
      {10, {0x01, 0x00, 0x12}, true, 9, 0, 1},
      {11, {}, true},
      {12, {1, 2, 3}, false},
      {12, dict, true, 0, 0, 0, nullptr, true},
      {13, {0x02, 0x04}, true, 1, 2},
      {13, {0x01, 0x04}, false},  // a negative first value
      {129, {0x08, 0x0A, 'v', 'i', 'd', 'e', 'o'}, true, 4, 0, 0, "video"},
      {129, {0x08, 0x14, 'a', 'b'}, false},
      {130, {0x08}, true, 4},
      {130, {}, false},
      {131, {}, true},
      {99, {1, 2, 3}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + " of " + std::to_string(c.payload.size()));
    Fixture f;
    // The data frame behind the event shows that a payload that cannot be decoded is passed over
    // by its length, leaving the reader on the next frame boundary.
    f.feed->feed(join({frame(c.kind, 0, c.payload, 0), frame(0, 1, {'z'})}));
    ASSERT_EQ(f.drain(), kZResultOK);
    EXPECT_EQ(f.sink->data[1], Bytes{'z'});  // the stream goes on
    ASSERT_EQ(f.sink->events.size(), c.delivered ? 1u : 0u);
    // Without an event there is no events[0] to look at.
    if (!c.delivered) continue;
    const HVPTransportEvent& e = f.sink->events[0];
    EXPECT_EQ(e.kind, c.kind);
    EXPECT_EQ(e.value, c.value);
    EXPECT_EQ(e.second, c.second);
    EXPECT_EQ(e.flag, c.flag);
    // A null text and an empty one compare equal here.
    EXPECT_EQ(e.text ? std::string(e.text->UTF8String()) : std::string(),
              c.text ? std::string(c.text) : std::string());
    EXPECT_EQ(bool(e.dictionary), c.dictionary);
  }
}

TEST(HVPTransportSrcTest, OverlongFramesAndVarintsFailWithOverflow) {
  // Kind 0 followed by a channel varint of ten continuation bytes and a final 0x01, eleven bytes
  // in all.
  Bytes longVarint{0};
  longVarint.insert(longVarint.end(), 10, 0x80);
  longVarint.push_back(0x01);
  // Just the header is fed, with no payload behind it, so the refusal has to come from the
  // announced length alone.
  Bytes overCap{0, 0};
  putVarint(overCap, int64_t(HVPTransportSrc::kMaxFramePayload) + 1);
  // The frame itself is small and valid; its payload announces a control message of 2097152 bytes,
  // which has to be refused before any of it arrives.
  Bytes bigControl;
  putVarint(bigControl, 2 << 20);
  const struct {
    const char* name;
    Bytes bytes;
    bool framing13;
  } cases[] = {
      {"payload over the cap", overCap, false},
      {"channel varint of eleven bytes", longVarint, false},
      {"negative channel", frame(0, -3, {1}), false},
      {"control message over its cap", frame(0, 0, bigControl), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    if (c.framing13) f.source->setFraming13();
    f.feed->feed(c.bytes);
    EXPECT_EQ(f.source->readNext(0.01), kZResultOverflow);
    // Looks at the map itself, since indexing a channel would create an entry.
    EXPECT_TRUE(f.sink->data.empty());
  }
}

TEST(HVPTransportSrcTest, ControlMessagesAreReadWithoutReadingPastThem) {
  for (bool framing13 : {false, true}) {
    SCOPED_TRACE(framing13);
    // Frames are not started, so the messages are read straight from the stream in either framing.
    Fixture f(nullptr, false);
    if (framing13) f.source->setFraming13();
    auto message = [&](uint16_t type, const Bytes& body) {
      return framing13 ? control13(type, body) : legacyControl(type, body);
    };
    const Bytes first = message(41, pattern(40, 3));
    const Bytes second = message(45, {0x00});
    // The first message arrives in pieces; nothing of the second is taken.
    f.feed->feed(first.data(), 3);
    EXPECT_EQ(f.source->readNext(0.01), kZResultOK);
    EXPECT_TRUE(f.sink->controls.empty());
    f.feed->feed(join({Bytes(first.begin() + 3, first.end()), second, {0xEE, 0xEE}}));
    EXPECT_EQ(f.source->readNext(0.01), kZResultOK);
    ASSERT_EQ(f.sink->controls.size(), 1u);
    EXPECT_EQ(f.sink->controls[0], (std::pair<uint32_t, Bytes>{41u, pattern(40, 3)}));
    // One read takes exactly one message. A source that read ahead would leave fewer bytes pending
    // than the second message plus the two 0xEE bytes.
    EXPECT_EQ(f.feed->pending(), second.size() + 2);
    EXPECT_EQ(f.source->readNext(0.01), kZResultOK);
    EXPECT_EQ(f.sink->controls.size(), 2u);
    EXPECT_EQ(f.feed->pending(), 2u);
  }
}

// The 12-byte payloads of the kind-2 frames a writer has sent (only small
// frames go out in this test: one-byte channel and length varints).
std::vector<Bytes> acksIn(const Bytes& sent) {
  std::vector<Bytes> out;
  for (size_t at = 0; at + 3 <= sent.size();) {
    const size_t length = sent[at + 2] / 2;
    // The writer may still be sending, so a frame that is not complete yet ends the walk.
    if (at + 3 + length > sent.size()) break;
    if (sent[at] == 2) out.emplace_back(sent.begin() + long(at + 3), sent.begin() + long(at + 3 + length));
    at += 3 + length;
  }
  return out;
}

uint32_t le32(const Bytes& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
         uint32_t(b[at + 3]) << 24;
}

TEST(HVPTransportSrcTest, AcknowledgementsFollowTheAgentsRequests) {
  ZSmartPtr<wztest::hvpbytes::Collector> out(new wztest::hvpbytes::Collector);
  ZSmartPtr<HVPTransportDest> dest;
  HVPTransportDest::create(dest);
  // The destination is where the source sends its acknowledgements; the collector keeps the bytes
  // written to it.
  dest->setOutputStream(out, false);
  ASSERT_EQ(dest->startFrames(), kZResultOK);
  Fixture f(dest);
  // Ten seconds apart: the first ack is due at once, the next not in this test.
  Bytes every;
  // The interval is in microseconds.
  putVarint(every, 10000000);
  // Acks on: the next read acknowledges what the data frames carried.
  f.feed->feed(join({frame(0, 1, pattern(100, 1)), frame(1, 0, every)}));
  ASSERT_EQ(f.drain(), kZResultOK);
  f.feed->feed(frame(0, 1, pattern(20, 2)));
  ASSERT_EQ(f.drain(), kZResultOK);
  ASSERT_TRUE(wztest::waitUntil([&] { return !acksIn(out->bytes()).empty(); }, 5));
  ASSERT_EQ(acksIn(out->bytes()).size(), 1u);
  // The first four bytes of an ack hold the received count. It reads 100 and not 120, as the ack
  // was due before the 20 bytes of the second frame were counted.
  EXPECT_EQ(le32(acksIn(out->bytes())[0], 0), 100u);  // on a frame boundary
  // Acks off: reads go on without one.
  Bytes off;
  // A negative interval turns the acknowledgements off.
  putVarint(off, -1);
  f.feed->feed(frame(1, 0, off));
  ASSERT_EQ(f.drain(), kZResultOK);
  const size_t before = acksIn(out->bytes()).size();
  f.feed->feed(frame(0, 1, pattern(20, 3)));
  ASSERT_EQ(f.drain(), kZResultOK);
  // An ack goes out on a read after the data, so one more read gives a wrong one the chance to
  // show.
  ASSERT_EQ(f.source->readNext(0.01), kZResultOK);
  EXPECT_EQ(acksIn(out->bytes()).size(), before);

  // The agent's acks: an 11-byte payload is ignored, 12 bytes reach the
  // writer's estimate (two are needed for a rate).
  auto ack = [](uint32_t count, uint32_t receipt, size_t size) {
    Bytes p(12, 0);
    for (int i = 0; i < 4; ++i) {
      p[i] = uint8_t(count >> (8 * i));
      p[4 + i] = uint8_t(receipt >> (8 * i));
      p[8 + i] = uint8_t((receipt + 5) >> (8 * i));
    }
    p.resize(size);
    return frame(2, 0, p);
  };
  ZNetworkRateInfo info;
  f.feed->feed(join({ack(1000, 1000000, 11), ack(3000, 2000000, 11)}));
  ASSERT_EQ(f.drain(), kZResultOK);
  ASSERT_EQ(dest->rateInfo(&info), kZResultOK);
  // Had the short acks been used, these two would already have given a rate.
  EXPECT_EQ(info.sendRateBytesPerSecond, 0);
  f.feed->feed(join({ack(1000, 1000000, 12), ack(3000, 2000000, 12)}));
  ASSERT_EQ(f.drain(), kZResultOK);
  ASSERT_EQ(dest->rateInfo(&info), kZResultOK);
  // The count grows by 3000 - 1000 = 2000 bytes while the time grows by 1000000 microseconds, so
  // the rate is 2000 bytes per second.
  EXPECT_EQ(info.sendRateBytesPerSecond, 2000);
  ignoreResult(dest->cancel(), "only the cancellation matters here");
}

TEST(HVPTransportSrcTest, PausingHoldsFramesUntilResumed) {
  Fixture f;
  f.source->pause();
  EXPECT_TRUE(f.source->isPaused());
  f.feed->feed(join({frame(0, 1, {'a'}), frame(0, 1, {'b'})}));
  // A paused read is no failure: it returns OK at its deadline with nothing delivered.
  EXPECT_EQ(f.source->readNext(0.02), kZResultOK);
  EXPECT_TRUE(f.sink->data[1].empty());
  f.source->resume();
  ASSERT_EQ(f.drain(), kZResultOK);
  EXPECT_EQ(f.sink->data[1], (Bytes{'a', 'b'}));
}

TEST(HVPTransportSrcTest, ChannelNumbersAndHandlersComeAndGo) {
  Fixture f;
  // Numbers are handed out in order from 1, whether or not a handler is registered: the fixture
  // has already set handlers for 1 and 2.
  EXPECT_EQ(f.source->allocateChannel(), 1);
  EXPECT_EQ(f.source->allocateChannel(), 2);
  EXPECT_EQ(f.source->allocateChannel(), 3);
  ZSmartPtr<ZObject> handler;
  f.source->channelHandler(handler, 2);
  EXPECT_EQ(handler.get(), static_cast<ZObject*>(f.sink.get()));
  f.source->removeChannelHandler(2);
  f.source->channelHandler(handler, 2);
  // The pointer still held the sink from the lookup above, so a failed lookup has to clear it.
  EXPECT_FALSE(handler);
  f.feed->feed(join({frame(0, 2, {'a'}), frame(0, 1, {'b'})}));
  ASSERT_EQ(f.drain(), kZResultOK);
  EXPECT_TRUE(f.sink->data[2].empty());
  EXPECT_EQ(f.sink->data[1], Bytes{'b'});
  ignoreResult(f.source->cancel(), "only the cancellation matters here");
  EXPECT_EQ(f.source->readNext(0.01), kZResultCancelled);
}

// Playback runs on a thread of its own while the test moves the clock.
struct Player {
  Fixture f;
  // Stays 1 until the thread has stored the result of its last read.
  std::atomic<int32_t> result{1};
  std::thread thread;
  // Set before start(), so the sink records the playback position with each delivery.
  Player() { f.sink->source = f.source.get(); }
  void start() {
    thread = std::thread([this] {
      ZResult r = kZResultOK;
      while (r.succeeded() && !f.source->isEnded()) r = f.source->readNext(1000);
      result = int32_t(r);
    });
  }
  ~Player() {
    // Cancelling comes first, because the thread may sit in a long read and join() would wait for
    // it. Both happen before the fixture that the thread uses is destroyed.
    ignoreResult(f.source->cancel(), "only the cancellation matters here");
    if (thread.joinable()) thread.join();
  }
};

TEST(HVPTransportSrcTest, PlaybackFramesWaitForTheirTimeAtTheRate) {
  for (int64_t rate : {1, 2}) {
    SCOPED_TRACE(rate);
    wztest::TestClock clock;
    Player p;
    p.f.source->setPlaybackRate(rate, 1);
    // The first frame goes out at once whatever its stamp and sets the start; the second is due 2
    // seconds of playback later, which is 1 second of clock time at rate 2.
    p.f.feed->feed(join({frame(128, 1, {'a'}, 5000000), frame(128, 1, {'b'}, 7000000)}));
    p.start();
    ASSERT_TRUE(wztest::waitUntil([&] { return p.f.sink->deliveryCount() == 1; }, 5));
    // At rate 2 this is 0.95 s of the 1 s wait, so the frame must still be held; the next step
    // supplies the last 0.05 s.
    clock.advance(1.9 / double(rate));
    EXPECT_EQ(p.f.sink->deliveryCount(), 1u);
    clock.advance(0.1 / double(rate));
    ASSERT_TRUE(wztest::waitUntil([&] { return p.f.sink->deliveryCount() == 2; }, 5));
    EXPECT_EQ(p.f.source->playbackPosition(), 7000000u);
  }
}

TEST(HVPTransportSrcTest, ALateFrameRestartsThePlaybackClock) {
  wztest::TestClock clock;
  Player p;
  p.f.feed->feed(frame(128, 1, {'a'}, 0));
  p.start();
  ASSERT_TRUE(wztest::waitUntil([&] { return p.f.sink->deliveryCount() == 1; }, 5));
  // The frame stamped at 1 s now arrives 3 s after the start, 2 s late, and is delivered without a
  // wait.
  clock.advance(3);
  p.f.feed->feed(frame(128, 1, {'b'}, 1000000));
  ASSERT_TRUE(wztest::waitUntil([&] { return p.f.sink->deliveryCount() == 2; }, 5));
  EXPECT_EQ(p.f.source->playbackPosition(), 1000000u);
  // Due 0.5 s after the late frame. Measured from the original start it would be overdue and come
  // out at once, so the hold checked below proves the restart.
  p.f.feed->feed(frame(128, 1, {'c'}, 1500000));
  ASSERT_TRUE(clock.waitForWaitEnding(0.1));
  clock.advance(0.4);
  EXPECT_EQ(p.f.sink->deliveryCount(), 2u);
  clock.advance(0.1);
  ASSERT_TRUE(wztest::waitUntil([&] { return p.f.sink->deliveryCount() == 3; }, 5));
}

TEST(HVPTransportSrcTest, CancelEndsAPlaybackWait) {
  wztest::TestClock clock;
  Player p;
  // The second frame is a minute away and the clock is not moved in this test, so cancelling is
  // what ends the wait.
  p.f.feed->feed(join({frame(128, 1, {'a'}, 0), frame(128, 1, {'b'}, 60000000)}));
  p.start();
  ASSERT_TRUE(wztest::waitUntil([&] { return p.f.sink->deliveryCount() == 1; }, 5));
  ignoreResult(p.f.source->cancel(), "only the cancellation matters here");
  p.thread.join();
  EXPECT_EQ(p.result, kZResultCancelled);
  // The held frame is dropped by the cancellation, not delivered early.
  EXPECT_EQ(p.f.sink->deliveryCount(), 1u);
}

TEST(HVPTransportSrcTest, AFrameStampedFarAheadHoldsTheFrameNotTheRead) {
  Fixture f;
  // 2^50 microseconds is more than 35 years. This test runs without a TestClock, so the read
  // deadlines pass in real time.
  f.feed->feed(join({frame(128, 1, {'a'}, 0), frame(128, 1, {'b'}, int64_t(1) << 50)}));
  std::atomic<bool> returned{false};
  std::atomic<int32_t> result{1};
  std::thread reader([&] {
    ZResult r = kZResultOK;
    for (int i = 0; i < 3 && r.succeeded(); ++i) r = f.source->readNext(0.05);
    result = int32_t(r);
    returned = true;
  });
  // Each read ends at its deadline; only cancel() ends a read that waits on.
  const bool onTime = wztest::waitUntil([&] { return returned.load(); }, 5);
  // Cancelling before the join keeps a failing run from hanging, and the checks wait until after
  // it because leaving the test with a joinable thread would terminate the program.
  ignoreResult(f.source->cancel(), "only the cancellation matters here");
  reader.join();
  EXPECT_TRUE(onTime);
  EXPECT_EQ(result, kZResultOK);
  EXPECT_EQ(f.sink->data[1], Bytes{'a'});
}

// A scripted recording played back through the source: records in order,
// each at its time, and the end holds the source paused for good.
TEST(HVPTransportSrcTest, ARecordingPlaysBackAtItsOwnPace) {
  constexpr int kRecords = 120;
  for (int64_t rate : {1, 2}) {
    SCOPED_TRACE(rate);
    wztest::TestClock clock;
    ZSmartPtr<ZMutableData> file;
    ZMutableData::data(file);
    std::vector<uint64_t> stamps;
    {
      ZSmartPtr<ZDataOutputStream> out;
      ZDataOutputStream::streamWithData(out, file);
      ZSmartPtr<HVPRecording> recording;
      HVPRecording::create(recording, out);
      ignoreResult(recording->writeHeader(1, 4, 0), "the test checks the outcome, not this call");
      ZSmartPtr<ZString> name;
      ZString::stringWithUTF8String(name, "video");
      ignoreResult(recording->writeChannelOpen(1, name), "the test checks the outcome, not this call");
      for (int i = 0; i < kRecords; ++i) {
        // Uneven gaps of 1 to 11 ms: 1, 8, 4 and so on, about 0.72 s over the 120 records.
        clock.advance(0.001 * (1 + (i * 7) % 11));
        const uint8_t message[2] = {uint8_t(i), uint8_t(i >> 8)};
        // The stamp is read just before the write, with no clock step between them, and serves as
        // the expected playback position.
        stamps.push_back(recording->clock());
        ignoreResult(recording->writeChannelData(1, message, sizeof message), "the test checks the outcome, not this call");
        if (i == kRecords / 2) {
          // The 30 seconds pass while the recording's clock stands still, so they must not appear
          // as a gap in playback.
          recording->pauseClock();
          ignoreResult(recording->writeReconnectMarker(), "the test checks the outcome, not this call");
          clock.advance(30);
          recording->resumeClock();
        }
      }
      ignoreResult(recording->writeChannelClose(1), "the test checks the outcome, not this call");
      ASSERT_EQ(recording->finish(nullptr), kZResultOK);
    }
    ZSmartPtr<ZDataInputStream> in;
    ZDataInputStream::streamWithData(in, file);
    Player p;
    HVPVersion version;
    ZSmartPtr<ZDictionary> info;
    ASSERT_EQ(p.f.source->startPlayback(in, &version, info), kZResultOK);
    EXPECT_EQ(version.minor, 4);
    ASSERT_TRUE(info);
    p.f.source->setPlaybackRate(rate, 1);
    p.start();
    // The clock moves in steps of 1 ms, each once the reader waits for it.
    for (int step = 0; step < 20000 && !p.f.source->isEnded(); ++step) {
      ASSERT_TRUE(wztest::waitUntil(
          [&] { return clock.waits() > 0 || p.f.source->isEnded(); }, 10));
      clock.advance(0.001);
    }
    ASSERT_TRUE(wztest::waitUntil([&] { return p.f.source->isEnded(); }, 10));
    std::vector<int> kinds;
    for (const HVPTransportEvent& e : p.f.sink->events) kinds.push_back(e.kind);
    // Channel open, the reconnect marker, channel close, and the event for the end of the
    // recording.
    EXPECT_EQ(kinds, (std::vector<int>{129, 131, 130, 132}));
    const Bytes& data = p.f.sink->data[1];
    ASSERT_EQ(data.size(), 3u * kRecords);  // each with its length byte
    // Each record takes 3 bytes, so the low byte of record i is at 3 * i + 1; with 120 records it
    // identifies the record.
    for (int i = 0; i < kRecords; ++i) EXPECT_EQ(data[3 * i + 1], uint8_t(i)) << i;
    std::vector<double> errors;
    for (size_t i = 0; i < p.f.sink->positions.size(); ++i)
      errors.push_back(std::fabs(double(p.f.sink->positions[i]) - double(stamps[i])));
    std::sort(errors.begin(), errors.end());
    ASSERT_EQ(errors.size(), size_t(kRecords));
    // The index is 0.99 * 119 cut to 117, so the two largest of the 120 errors may exceed 5 ms.
    EXPECT_LT(errors[size_t(0.99 * (kRecords - 1))], 5000.0);
    EXPECT_TRUE(p.f.source->isPaused());
    p.f.source->resume();  // refused after the end
    EXPECT_TRUE(p.f.source->isPaused());
  }
}

TEST(HVPTransportSrcTest, AnUnreadableRecordingIsRefused) {
  const Bytes junk = pattern(64, 9);
  ZSmartPtr<ZData> data;
  ZData::dataWithBytes(data, junk.data(), junk.size());
  ZSmartPtr<ZDataInputStream> in;
  ZDataInputStream::streamWithData(in, data);
  Fixture f;
  HVPVersion version;
  ZSmartPtr<ZDictionary> info;
  // Compared as a plain integer, since the expected value is an HVP result code.
  EXPECT_EQ(int32_t(f.source->startPlayback(in, &version, info)), kHVPResultBadPlaybackInfo);
}

}  // namespace
