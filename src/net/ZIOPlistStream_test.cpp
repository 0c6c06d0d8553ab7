/*
 * Drives ZIOPlistStream over connected socket pairs on an event loop and checks what the delegate
 * and the completions hear and which bytes cross the connection. One fixture repeats its tests for
 * IPv4, IPv6 and local sockets, the other uses IPv4 alone. Peer records the outcomes, and the
 * tests turn the loop with runUntil until those records or the received bytes show what they wait
 * for. The server end either handles raw bytes, to pin the format, or gets a property-list stream
 * of its own.
 */
#include "net/ZIOPlistStream.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/ZData.h"
#include "foundation/ZDataOutputStream.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZLog.h"
#include "foundation/ZNumber.h"
#include "foundation/ZPropertyList.h"
#include "foundation/ZString.h"
#include "net/SocketStreamTesting_test.h"
#include "net/ZIOLoop.h"
#include "net/ZSocket.h"
#include "net/ZSocketInputStream.h"
#include "net/ZSocketOutputStream.h"
#include "support/Wait.h"

namespace {

// Builds a dictionary with one entry, small enough to send in one go and comparable with isEqual()
// after the round trip.
ZSmartPtr<ZDictionary> message(const char* key, int32_t value) {
  ZSmartPtr<ZString> k;
  ZString::stringWithUTF8String(k, key);
  ZSmartPtr<ZNumber> v;
  ZNumber::numberWithInt(v, value);
  ZSmartPtr<ZDictionary> d;
  ZDictionary::dictionaryWithObjectForKey(d, v, k);
  return d;
}

// Records each delivery and each write result in the order they come. A new selector is made on
// every call, so one Peer can serve several reads, writes and streams at once.
class Peer : public ZObject {
 public:
  struct Got {
    ZSmartPtr<ZObject> object;
    int32_t result;
  };
  ZIOPlistStream::MessageDelegate* delegate() { return newSelector(this, &Peer::received); }
  ZIOPlistStream::WriteCompletion* completion() { return newSelector(this, &Peer::written); }
  void received(ZIOPlistStream* stream, ZObject* object, ZResult result) {
    got.push_back({object, result});
    // Starts the next read from inside the delegate. With keepReading at 2, the first and second
    // deliveries each start another read, so a single readPlist() by the test yields three entries
    // in got.
    if (keepReading > 0) {
      --keepReading;
      stream->readPlist(delegate());
    }
  }
  void written(ZIOPlistStream*, ZResult result) { writes.push_back(result); }

  std::vector<Got> got;
  std::vector<int32_t> writes;
  int keepReading = 0;
};

class ZIOPlistStreamTest : public ::testing::TestWithParam<ZSocketFamily> {
 protected:
  // Some tests also call this by hand for each of their cases, which replaces the pair, the loop,
  // the stream and the peer with new ones.
  void SetUp() override {
    pair = sstest::pairOf(GetParam());
    ASSERT_TRUE(pair.client);
    ZIOLoop::create(loop);
    ZIOPlistStream::createWithSocket(stream, loop, pair.client, "HVHyperProto stream");
    ASSERT_TRUE(stream);
    peer = new Peer;
  }
  void TearDown() override {
    // The stream is null when SetUp() failed before creating it.
    if (stream) stream->stop();
  }
  void sendRaw(const void* bytes, size_t length) {
    uint64_t sent = 0;
    ASSERT_EQ(pair.server->sendTo(bytes, length, &sent, nullptr), kZResultOK);
    ASSERT_EQ(sent, length);
  }
  // The announced length and the bytes sent are separate, so a test can promise 40 bytes and send
  // 8. The header is put together here and not by writePlist(), which checks the reader against
  // the format itself.
  void sendFrame(uint32_t length, const void* body, size_t bodyLength) {
    uint8_t header[4] = {uint8_t(length), uint8_t(length >> 8), uint8_t(length >> 16),
                         uint8_t(length >> 24)};
    sendRaw(header, 4);
    if (bodyLength) sendRaw(body, bodyLength);
  }

  wztest::Pair pair;
  ZSmartPtr<ZIOLoop> loop;
  ZSmartPtr<ZIOPlistStream> stream;
  ZSmartPtr<Peer> peer;
};

INSTANTIATE_TEST_SUITE_P(Families, ZIOPlistStreamTest,
                         ::testing::Values(kZSocketFamilyIPv4, kZSocketFamilyIPv6,
                                           kZSocketFamilyLocal),
                         [](const auto& info) { return sstest::familyName(info.param); });

TEST_P(ZIOPlistStreamTest, WritesALittleEndianLengthThenTheBinaryList) {
  auto dictionary = message("hello", 42);
  stream->writePlist(dictionary, peer->completion());
  ZSmartPtr<ZMutableData> expected;
  ZPropertyList::binaryData(expected, dictionary);
  ASSERT_TRUE(expected);
  std::vector<uint8_t> in;
  // Waits for the bytes and for the completion, since either may come first.
  ASSERT_TRUE(wztest::runUntil(loop, [&] {
    ignoreResult(sstest::drain(pair.server, in), "the test checks the outcome, not this call");
    return in.size() >= 4 + expected->length() && !peer->writes.empty();
  }));
  // The wait accepts more bytes than expected; this exact check is what catches surplus ones.
  ASSERT_EQ(in.size(), 4 + expected->length());
  const uint32_t length = in[0] | in[1] << 8 | in[2] << 16 | uint32_t(in[3]) << 24;
  EXPECT_EQ(length, expected->length());
  EXPECT_EQ(memcmp(in.data() + 4, expected->bytes(), expected->length()), 0);
  // Pins the binary format by its signature, which a comparison with the library's own output
  // alone would not do.
  EXPECT_EQ(memcmp(in.data() + 4, "bplist00", 8), 0);
  EXPECT_EQ(peer->writes, std::vector<int32_t>{kZResultOK});
}

// Two streams talking: every message written comes back as its own
// object, each write's completion runs, and a null object is an empty
// message the reader refuses without losing its place.
TEST_P(ZIOPlistStreamTest, MessagesRoundTripOneByOne) {
  ZSmartPtr<ZIOPlistStream> other;
  ZIOPlistStream::createWithSocket(other, loop, pair.server, "other");
  ASSERT_TRUE(other);
  auto first = message("first", 1);
  auto second = message("second", 2);
  // Three writes are made without turning the loop between them, so the order of the completions
  // and of the messages is put to the test.
  stream->writePlist(first, peer->completion());
  stream->writePlist(nullptr, peer->completion());
  stream->writePlist(second, peer->completion());
  peer->keepReading = 2;
  other->readPlist(peer->delegate());
  ASSERT_TRUE(wztest::runUntil(loop, [&] { return peer->got.size() == 3; }));
  // The empty message counts as a success for its writer; only the reader reports it as a failure,
  // in got[1].
  EXPECT_EQ(peer->writes, std::vector<int32_t>({kZResultOK, kZResultOK, kZResultOK}));
  ASSERT_TRUE(peer->got[0].object);
  EXPECT_TRUE(peer->got[0].object->isEqual(first));
  EXPECT_FALSE(peer->got[1].object);
  EXPECT_EQ(peer->got[1].result, kZResultFail);
  ASSERT_TRUE(peer->got[2].object);
  EXPECT_TRUE(peer->got[2].object->isEqual(second));

  // And the other way.
  other->writePlist(second, nullptr);
  stream->readPlist(peer->delegate());
  ASSERT_TRUE(wztest::runUntil(loop, [&] { return peer->got.size() == 4; }));
  EXPECT_TRUE(peer->got[3].object && peer->got[3].object->isEqual(second));
  // TearDown() stops only the fixture's stream, so a second one is stopped by its test.
  other->stop();
}

// A stream made from an input and an output speaks as one made from
// their socket.
TEST_P(ZIOPlistStreamTest, StreamFromTwoStreamsCarriesMessages) {
  ZSmartPtr<ZSocketInputStream> input;
  ZSocketInputStream::create(input, pair.server);
  ZSmartPtr<ZSocketOutputStream> output;
  ZSocketOutputStream::create(output, pair.server);
  ZSmartPtr<ZIOPlistStream> other;
  ZIOPlistStream::create(other, loop, input, output, "other");
  ASSERT_TRUE(other);
  auto dictionary = message("two streams", 3);
  other->writePlist(dictionary, peer->completion());
  stream->readPlist(peer->delegate());
  ASSERT_TRUE(wztest::runUntil(loop, [&] { return !peer->got.empty(); }));
  EXPECT_TRUE(peer->got[0].object && peer->got[0].object->isEqual(dictionary));
  EXPECT_EQ(peer->writes, std::vector<int32_t>{kZResultOK});
  other->stop();
}

TEST_P(ZIOPlistStreamTest, LargeMessageArrivesWhole) {
  // A body of 3 MiB is well under the cap but more than one socket read can be expected to bring,
  // so it has to be gathered from pieces. Its length also needs the third byte of the header: 3 <<
  // 20 is 0x300000.
  std::vector<uint8_t> blob = sstest::pattern(3u << 20);
  ZSmartPtr<ZData> data;
  ZData::dataWithBytes(data, blob.data(), blob.size());
  ZSmartPtr<ZString> key;
  ZString::stringWithUTF8String(key, "blob");
  ZSmartPtr<ZDictionary> big;
  ZDictionary::dictionaryWithObjectForKey(big, data, key);
  ZSmartPtr<ZIOPlistStream> other;
  ZIOPlistStream::createWithSocket(other, loop, pair.server, "other");
  other->writePlist(big, peer->completion());
  stream->readPlist(peer->delegate());
  ASSERT_TRUE(wztest::runUntil(loop, [&] { return !peer->got.empty(); }));
  ASSERT_TRUE(peer->got[0].object);
  EXPECT_TRUE(peer->got[0].object->isEqual(big));
  other->stop();
}

TEST_P(ZIOPlistStreamTest, BodyThatIsNoPropertyListIsRefusedAndTheNextOneRead) {
  // The frame itself is sound, with nine bytes announced and nine sent; only its content is wrong.
  // The reader therefore stands at the next length afterwards.
  sendFrame(9, "not plist", 9);
  ZSmartPtr<ZMutableData> good;
  auto dictionary = message("ok", 7);
  ZPropertyList::binaryData(good, dictionary);
  sendFrame(static_cast<uint32_t>(good->length()), good->bytes(), good->length());
  // The second read starts inside the callback that reports the first one's failure.
  peer->keepReading = 1;
  stream->readPlist(peer->delegate());
  ASSERT_TRUE(wztest::runUntil(loop, [&] { return peer->got.size() == 2; }));
  EXPECT_FALSE(peer->got[0].object);
  EXPECT_EQ(peer->got[0].result, kZResultFail);
  EXPECT_TRUE(peer->got[1].object && peer->got[1].object->isEqual(dictionary));
}

// Lengths beyond the cap are refused before anything is collected, and
// the stream stops reading.
TEST_P(ZIOPlistStreamTest, OversizedLengthsAreRefused) {
  // The first length, 16777217, is one past the cap. The second would be -1 if the length were
  // ever taken as a signed 32-bit number, and would then slip under the cap.
  for (uint32_t length : {uint32_t(ZIOPlistStream::kMaximumMessageLength + 1), 0xFFFFFFFFu}) {
    // A refusal stops the stream, so each length needs a new set of objects.
    SetUp();
    ZLogCapture log;
    // Only the header goes out; the refusal must come from the length alone.
    sendFrame(length, nullptr, 0);
    stream->readPlist(peer->delegate());
    ASSERT_TRUE(wztest::runUntil(loop, [&] { return !peer->got.empty(); })) << length;
    EXPECT_FALSE(peer->got[0].object);
    EXPECT_EQ(peer->got[0].result, kZResultFail);
    EXPECT_TRUE(log.contains("corrupted"));
    EXPECT_EQ(loop->sourceCount(), 0u);
    // Four bytes are the header, so nothing of a body was asked for.
    EXPECT_EQ(pair.client->totalBytesRead(), 4u);
    stream->stop();
  }
}

// The cap itself is an allowed length: the stream waits for the body, and
// only the time-out ends the read.
TEST_P(ZIOPlistStreamTest, LengthAtTheCapIsWaitedFor) {
  ZLogCapture log;
  stream->setReadTimeout(0.3);
  // Announces 16777216 bytes and sends eight, so the body can never be complete and the short
  // time-out ends the test quickly.
  sendFrame(uint32_t(ZIOPlistStream::kMaximumMessageLength), "bplist00", 8);
  stream->readPlist(peer->delegate());
  ASSERT_TRUE(wztest::runUntil(loop, [&] { return !peer->got.empty(); }, 5));
  EXPECT_EQ(peer->got[0].result, kZResultTimeout);
  EXPECT_FALSE(log.contains("corrupted"));
  // Four header bytes and eight body bytes: the length was accepted and the reader had begun to
  // collect.
  EXPECT_EQ(pair.client->totalBytesRead(), 12u);
}

// An empty message is refused at once, not when the next one starts to
// arrive, and the next one is read whole.
TEST_P(ZIOPlistStreamTest, EmptyMessageIsRefusedWithoutWaitingForTheNext) {
  ZLogCapture log;
  // A reader that waited for the next message would end with kZResultTimeout here, so the
  // kZResultFail below shows that the refusal did not wait.
  stream->setReadTimeout(2);
  sendFrame(0, nullptr, 0);
  stream->readPlist(peer->delegate());
  ASSERT_TRUE(wztest::runUntil(loop, [&] { return !peer->got.empty(); }, 5));
  EXPECT_FALSE(peer->got[0].object);
  EXPECT_EQ(peer->got[0].result, kZResultFail);
  EXPECT_TRUE(log.contains("empty message"));

  ZSmartPtr<ZMutableData> good;
  auto dictionary = message("after", 5);
  ZPropertyList::binaryData(good, dictionary);
  // Sent only after the refusal has been seen, so the empty message cannot have been finished off
  // by these bytes.
  sendFrame(static_cast<uint32_t>(good->length()), good->bytes(), good->length());
  stream->readPlist(peer->delegate());
  ASSERT_TRUE(wztest::runUntil(loop, [&] { return peer->got.size() == 2; }, 5));
  EXPECT_TRUE(peer->got[1].object && peer->got[1].object->isEqual(dictionary));
}

// Stopping drops the completions of writes still in flight: a write after
// the stop hears of its own outcome, and the dropped one hears nothing.
TEST_P(ZIOPlistStreamTest, StopDropsTheCompletionsOfWritesInFlight) {
  // A Peer for each write shows which completion ran. Had the first stayed queued, it would have
  // been handed the result of the second write.
  ZSmartPtr<Peer> before = new Peer;
  stream->writePlist(message("before", 1), before->completion());
  stream->stop();
  stream->writePlist(message("after", 2), peer->completion());
  ASSERT_TRUE(wztest::runUntil(loop, [&] { return !peer->writes.empty(); }, 5));
  EXPECT_EQ(peer->writes, std::vector<int32_t>{kZResultOK});
  // Gives a late completion the chance to run before the check that none did.
  ignoreResult(loop->run(0.05), "the test checks the outcome, not this call");
  EXPECT_TRUE(before->writes.empty());
}

// A read with no delegate takes its message and drops it; the next read
// gets the message after it.
TEST_P(ZIOPlistStreamTest, ReadWithoutADelegateDropsItsMessage) {
  ZSmartPtr<ZMutableData> first, second;
  ZPropertyList::binaryData(first, message("dropped", 1));
  auto kept = message("kept", 2);
  ZPropertyList::binaryData(second, kept);
  ASSERT_TRUE(first && second);
  sendFrame(static_cast<uint32_t>(first->length()), first->bytes(), first->length());
  sendFrame(static_cast<uint32_t>(second->length()), second->bytes(), second->length());
  stream->readPlist(nullptr);
  // With no delegate there is no record to wait for, so the test watches the bytes taken from the
  // socket.
  ASSERT_TRUE(wztest::runUntil(
      loop, [&] { return pair.client->totalBytesRead() >= 4 + first->length(); }));
  // Bytes taken from the socket do not prove that the first read has finished. Without these extra
  // turns, the next readPlist() could set its delegate in time to receive the message meant to be
  // dropped.
  ignoreResult(loop->run(0.02), "the test checks the outcome, not this call");
  stream->readPlist(peer->delegate());
  ASSERT_TRUE(wztest::runUntil(loop, [&] { return !peer->got.empty(); }));
  EXPECT_TRUE(peer->got[0].object && peer->got[0].object->isEqual(kept));
}

TEST_P(ZIOPlistStreamTest, PeerClosingInsideTheLengthEndsTheRead) {
  // Two of the four length bytes. The size is given because the second byte is zero and would end
  // a C string.
  sendRaw("\x10\x00", 2);
  // Lets go of the server socket, which closes the connection and ends the input.
  pair.server = nullptr;
  stream->readPlist(peer->delegate());
  ASSERT_TRUE(wztest::runUntil(loop, [&] { return !peer->got.empty(); }));
  EXPECT_FALSE(peer->got[0].object);
  // The end of input arrives as kZResultEOF and is not turned into a general failure.
  EXPECT_EQ(peer->got[0].result, kZResultEOF);
  EXPECT_EQ(loop->sourceCount(), 0u);
}

TEST_P(ZIOPlistStreamTest, PeerClosingInsideTheBodyReportsTheEnd) {
  // Announces 100 bytes and sends seven, so the length is accepted and the input ends during the
  // body.
  sendFrame(100, "partial", 7);
  pair.server = nullptr;
  stream->readPlist(peer->delegate());
  ASSERT_TRUE(wztest::runUntil(loop, [&] { return !peer->got.empty(); }));
  EXPECT_FALSE(peer->got[0].object);
  EXPECT_EQ(peer->got[0].result, kZResultEOF);
}

// A peer that stops sending ends the read with a time-out and stops the
// stream, wherever the message stopped; a message that came in time is not
// followed by a late time-out.
TEST_P(ZIOPlistStreamTest, SilentPeerEndsTheReadWithATimeout) {
  ZSmartPtr<ZMutableData> whole;
  ZPropertyList::binaryData(whole, message("ok", 1));
  ASSERT_TRUE(whole);
  // The cases stop before the length, between length and body, and inside the body. One timer,
  // armed by readPlist(), has to cover all three; the last case shows that a whole message disarms
  // it.
  struct Case {
    const char* name;
    uint32_t length;  // 0: no frame at all
    std::string body;
    int32_t expected;
  } cases[] = {
      {"nothing sent", 0, "", kZResultTimeout},
      {"length only", 40, "", kZResultTimeout},
      {"part of the body", 40, "bplist00", kZResultTimeout},
      {"whole message", static_cast<uint32_t>(whole->length()),
       std::string(reinterpret_cast<const char*>(whole->bytes()), whole->length()), kZResultOK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    ZLogCapture log;
    stream->setReadTimeout(0.3);
    if (c.length) sendFrame(c.length, c.body.data(), c.body.size());
    // Taken just before readPlist(), because the time-out counts from that call and not from the
    // arrival of the length.
    const auto start = std::chrono::steady_clock::now();
    stream->readPlist(peer->delegate());
    ASSERT_TRUE(wztest::runUntil(loop, [&] { return !peer->got.empty(); }, 5));
    EXPECT_EQ(peer->got[0].result, c.expected);
    if (c.expected == kZResultTimeout) {
      // Only a lower bound is checked, since a busy machine may run late. It is 250 ms for a
      // time-out of 300 ms, which leaves room for timer rounding.
      EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
      EXPECT_FALSE(peer->got[0].object);
      EXPECT_TRUE(log.contains("no whole message within 0.3 seconds"));
      EXPECT_EQ(loop->sourceCount(), 0u) << "the stream stopped";
    }
    // Past the time-out: a message that came in time has no late one.
    ignoreResult(loop->run(c.expected == kZResultOK ? 0.5 : 0.05),
                 "the test checks the outcome, not this call");
    // Exactly one delivery for one read. For the whole message, the loop has run 0.5 seconds more
    // by now, past its time-out of 0.3.
    EXPECT_EQ(peer->got.size(), 1u);
    stream->stop();
  }
}

// A property-list stream over the client end of a connected pair.
class ZIOPlistStreamBasics : public ::testing::Test {
 protected:
  void SetUp() override {
    pair = sstest::pairOf(kZSocketFamilyIPv4);
    ASSERT_TRUE(pair.client);
    ZIOLoop::create(loop);
    ZIOPlistStream::createWithSocket(stream, loop, pair.client, "t");
    ASSERT_TRUE(stream);
  }

  wztest::Pair pair;
  ZSmartPtr<ZIOLoop> loop;
  ZSmartPtr<ZIOPlistStream> stream;
};

TEST_F(ZIOPlistStreamBasics, NamesItsSocketAndRefusesWhatCannotBeWritten) {
  // Goes through ZObject so that the interface is found by the class's own cast, not by a plain
  // C++ conversion.
  auto* info = zCast<MStreamSocketInfo>(static_cast<ZObject*>(stream.get()));
  ASSERT_NE(info, nullptr);
  ZSmartPtr<ZSocket> socket;
  info->socket(socket);
  EXPECT_EQ(socket.get(), pair.client.get());
  EXPECT_NE(stream->castTo(ZIOPlistStream::kClassName), nullptr);

  // A socket is no property-list object.
  ZSmartPtr<Peer> peer = new Peer;
  stream->writePlist(pair.server, peer->completion());
  // Checked before the loop turns: the refusal runs the completion inside writePlist().
  EXPECT_EQ(peer->writes, std::vector<int32_t>{kZResultFail});
  ignoreResult(loop->run(0.02), "the test checks the outcome, not this call");
  // After some turns of the loop nothing has reached the other end, not even a header.
  EXPECT_EQ(pair.server->bytesAvailable(), 0);
  stream->stop();

  // An output that cannot write in the background refuses every message;
  // the completion hears of it at once.
  ZSmartPtr<ZSocketInputStream> input;
  ZSocketInputStream::create(input, pair.client);
  ZSmartPtr<ZMutableData> sink;
  ZMutableData::data(sink);
  ZSmartPtr<ZDataOutputStream> output;
  // The stream is still created over such an output; the refusal comes only when a write is
  // started. That takes the path where the completion has already been queued and must be taken
  // out again.
  ZDataOutputStream::streamWithData(output, sink);
  ZSmartPtr<ZIOPlistStream> noAsync;
  ZIOPlistStream::create(noAsync, loop, input, output, "t");
  ASSERT_TRUE(noAsync);
  noAsync->writePlist(message("refused", 1), peer->completion());
  // The first entry is from the refused socket above, the second from this write.
  EXPECT_EQ(peer->writes, std::vector<int32_t>({kZResultFail, kZResultFail}));
  noAsync->stop();

  // Without a socket or a stream there is no property-list stream, and
  // the out-parameter keeps none from before.
  ZSmartPtr<ZIOPlistStream> none = stream;
  ZIOPlistStream::createWithSocket(none, loop, nullptr, "t");
  EXPECT_FALSE(none);
  none = stream;
  ZIOPlistStream::create(none, loop, nullptr, nullptr, "t");
  EXPECT_FALSE(none);
}

// The reading side refuses a message past 16 MiB and stops, so the writer
// does not send one: its completion hears the refusal at once, and the
// next message still goes.
TEST_F(ZIOPlistStreamBasics, MessagePastTheCapIsRefusedUnsent) {
  // These 16777232 bytes are past the cap before the encoding adds its own, yet far below what
  // four length bytes can hold, so it is the cap that refuses them.
  std::vector<uint8_t> blob(ZIOPlistStream::kMaximumMessageLength + 16);
  ZSmartPtr<ZData> data;
  ZData::dataWithBytes(data, blob.data(), blob.size());
  ZSmartPtr<Peer> peer = new Peer;
  ZLogCapture log;
  stream->writePlist(data, peer->completion());
  EXPECT_EQ(peer->writes, std::vector<int32_t>{kZResultFail});
  EXPECT_TRUE(log.contains("message too long"));
  auto small = message("after", 1);
  stream->writePlist(small, peer->completion());
  ZSmartPtr<ZMutableData> expected;
  ZPropertyList::binaryData(expected, small);
  ASSERT_TRUE(expected);
  std::vector<uint8_t> in;
  ASSERT_TRUE(wztest::runUntil(loop, [&] {
    ignoreResult(sstest::drain(pair.server, in), "the test checks the outcome, not this call");
    // Two results are awaited because the refused write has already left one.
    return peer->writes.size() == 2 && in.size() >= 4 + expected->length();
  }));
  EXPECT_EQ(peer->writes, std::vector<int32_t>({kZResultFail, kZResultOK}));
  // The size of the second frame alone, so no byte of the refused message was sent ahead of it.
  ASSERT_EQ(in.size(), 4 + expected->length());
  EXPECT_EQ(memcmp(in.data() + 4, expected->bytes(), expected->length()), 0);
  stream->stop();
}

}  // namespace
