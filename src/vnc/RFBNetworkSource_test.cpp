/*
 * Tests the source over a scripted stream: each test pushes bytes into the wire, reads them back
 * through the source and checks results, contents and buffer sizes. The first group reads plain
 * bytes and covers buffer growth, full reads, cancelling and time-outs. The second switches on
 * Apple encryption and pushes packets made by a test writer, so its reads pass through the
 * decrypting stream as well. Tests that care about a single read() call go to inner() directly,
 * because readExactly() would join several of them.
 */
#include "vnc/RFBNetworkSource.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/ZLog.h"
#include "foundation/ZStreamTesting.h"
#include "vnc/RFBAppleEncryptedInputStream.h"
#include "vnc/RFBTestPackets_test.h"

namespace {

// The wire is declared before the source because members are initialised in that order and the
// source is built from it.
struct Source {
  ZSmartPtr<ZScriptedInputStream> wire = new ZScriptedInputStream;
  ZSmartPtr<RFBNetworkSource> source = new RFBNetworkSource(wire);
  Source() { source->setTimeout(5); }
  // Returns n characters even when the read fails, with zero bytes where nothing arrived. Loops
  // that add up results therefore still end after a failure.
  std::string readExactly(size_t n) {
    std::string out(n, '\0');
    ZResult r = source->readExactly(out.data(), n);
    EXPECT_EQ(r, kZResultOK);
    return out;
  }
};

TEST(RFBNetworkSourceTest, BuffersGrowToPowersOfTwoAndNeverShrink) {
  // The rows share one source and build on each other: 70000 needs 131072 because 65536 is too
  // small, and the final 10 must leave that size as it is.
  struct Case {
    uint64_t ask;
    size_t expect;
  } cases[] = {{5, 2048}, {2048, 2048}, {2049, 4096}, {3000, 4096}, {70000, 131072}, {10, 131072}};
  Source s;
  for (const Case& c : cases) {
    ASSERT_EQ(s.source->growBuffer(c.ask), kZResultOK) << c.ask;
    EXPECT_EQ(s.source->bufferSize(), c.expect) << c.ask;
    ASSERT_EQ(s.source->growZlibBuffer(c.ask), kZResultOK) << c.ask;
    EXPECT_EQ(s.source->zlibBufferSize(), c.expect) << c.ask;
  }
}

TEST(RFBNetworkSourceTest, GrowingKeepsContents) {
  Source s;
  s.wire->push("abcdef");
  ASSERT_EQ(s.source->readIntoBuffer(6, false), kZResultOK);
  ASSERT_EQ(s.source->growBuffer(100000), kZResultOK);
  // buffer() is asked for again here, since growing to 131072 moved the contents to another block.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(s.source->buffer()), 6), "abcdef");
}

TEST(RFBNetworkSourceTest, RefusesSizesBeyondTheCapWithoutAllocating) {
  Source s;
  EXPECT_EQ(s.source->growBuffer(uint64_t{1} << 40), kZResultOverflow);
  // One byte above the cap is the smallest size refused.
  EXPECT_EQ(s.source->growZlibBuffer(RFBNetworkSource::kMaxBufferSize + 1), kZResultOverflow);
  EXPECT_EQ(s.source->bufferSize(), 2048u);
  EXPECT_EQ(s.source->readIntoBuffer(uint64_t{1} << 40, true), kZResultOverflow);
  // Without growing, a read longer than the buffer must not write past it.
  EXPECT_EQ(s.source->readIntoBuffer(4096, false), kZResultOverflow);
}

TEST(RFBNetworkSourceTest, ReadExactlyWaitsForPiecesAndReportsTheEnd) {
  Source s;
  s.wire->push("RFB ");
  s.wire->push("003.008\n");
  // The 12 bytes come from pieces of 4 and 8, so a single read of the wire need not be enough.
  EXPECT_EQ(s.readExactly(12), "RFB 003.008\n");
  s.wire->push("xy");
  s.wire->finish();
  char b[4];
  EXPECT_EQ(s.source->readExactly(b, 4), kZResultEOF);
}

TEST(RFBNetworkSourceTest, CancelReachesTheInnerStream) {
  Source s;
  ignoreResult(s.source->cancel(), "only the cancellation matters here");
  EXPECT_TRUE(s.wire->isCancelled());
  char b[1];
  // The wire holds no bytes, and the result must name the cancellation rather than an end or a
  // time-out.
  EXPECT_EQ(s.source->readExactly(b, 1), kZResultCancelled);
}

TEST(RFBNetworkSourceTest, WithoutInnerStreamEveryOperationFails) {
  ZSmartPtr<RFBNetworkSource> source = new RFBNetworkSource(nullptr);
  char b[1];
  EXPECT_EQ(source->waitForDataWithTimeout(0), kZResultFail);
  EXPECT_EQ(source->readExactly(b, 1), kZResultFail);
  uint64_t got = 7;
  EXPECT_EQ(source->read(b, 1, &got), kZResultFail);
  // The cryptor is usable here, so the refusal comes from the absent inner stream alone.
  EXPECT_EQ(source->enableAppleEncryption(rfbTestCryptor()), kZResultFail);
}

// The time-out reaches the stream read from, also once it decrypts; the
// decrypting stream goes on once only.
TEST(RFBNetworkSourceTest, TimeoutsReachTheInnerStreamAndEncryptionStartsOnce) {
  Source s;
  s.source->setTimeout(7);
  EXPECT_EQ(s.wire->timeout(), 7);
  EXPECT_FALSE(s.source->isEncrypted());
  ASSERT_EQ(s.source->enableAppleEncryption(rfbTestCryptor()), kZResultOK);
  EXPECT_TRUE(s.source->isEncrypted());
  EXPECT_NE(s.source->inner(), s.wire.get());
  // The decrypting stream did not exist when 7 was set, so the value can only have come from
  // enableAppleEncryption(). The 3 below arrives by the other way, forwarded by setTimeout().
  EXPECT_EQ(s.source->inner()->timeout(), 7);
  EXPECT_EQ(s.source->enableAppleEncryption(rfbTestCryptor()), kZResultFail);
  s.source->setTimeout(3);
  EXPECT_EQ(s.source->inner()->timeout(), 3);
}

// The encrypted stream behind a source, as a session has it after the
// server switched encryption on.
struct Encrypted : Source {
  RFBTestPacketWriter server;
  // The base part is built first, so the source is ready to be switched. The reader checks
  // sequence numbers, which is why a test makes all its packets with this one writer.
  Encrypted() { EXPECT_EQ(source->enableAppleEncryption(rfbTestCryptor()), kZResultOK); }
};

TEST(RFBAppleEncryptedInputStreamTest, RoundTripInOddChunkSizes) {
  Encrypted e;
  std::string plain;
  std::string wire;
  // The sizes include an empty packet, which must be passed over without ending the read, and the
  // largest plaintext of 32768 with its neighbour one below. Together they make 69591 bytes.
  const size_t sizes[] = {0, 1, 11, 12, 27, 4000, 32768, 5, 32767};
  unsigned seed = 1;
  for (size_t n : sizes) {
    std::string p = rfbTestText(n, seed++);
    plain += p;
    wire += e.server.packet(p);
  }
  // The network cuts the packets anywhere; the reader asks in its own sizes.
  const size_t netChunks[] = {1, 3, 7, 13, 101, 4093};
  for (size_t i = 0, k = 0; i < wire.size(); ++k) {
    // The odd chunk sizes keep cuts from lining up with cipher blocks; the last chunk is trimmed
    // to what is left.
    size_t n = std::min(netChunks[k % 6], wire.size() - i);
    e.wire->push(wire.substr(i, n));
    i += n;
  }
  std::string got;
  // The first three reads take 18 bytes, then the one of 65536 runs across several packets. The
  // second round asks for 65536 again but is trimmed to the 3999 bytes still missing.
  const size_t readChunks[] = {1, 12, 5, 65536, 17, 3};
  for (size_t k = 0; got.size() < plain.size(); ++k) {
    got += e.readExactly(std::min(readChunks[k % 6], plain.size() - got.size()));
  }
  EXPECT_EQ(got, plain);
}

TEST(RFBAppleEncryptedInputStreamTest, PacketArrivingByteByByteOpensWithItsLastByte) {
  Encrypted e;
  ZInputStream* stream = e.source->inner();
  std::string packet = e.server.packet("hello");
  char b = 0;
  uint64_t count = 99;
  // Stops one byte short of the packet. Until that byte arrives, each read must report an empty
  // socket and give out nothing.
  for (size_t i = 0; i + 1 < packet.size(); ++i) {
    e.wire->push(packet.substr(i, 1));
    ASSERT_EQ(stream->read(&b, 1, &count), kZResultSocketEmpty) << i;
  }
  e.wire->push(packet.substr(packet.size() - 1));
  ASSERT_EQ(stream->read(&b, 1, &count), kZResultOK);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(b, 'h');
  // The wire is drained by now, so this wait can only succeed because "ello" is still held
  // decrypted.
  EXPECT_EQ(stream->waitForDataWithTimeout(0), kZResultOK);
}

TEST(RFBAppleEncryptedInputStreamTest, ReadLongerThanAPacketGivesThatPacket) {
  Encrypted e;
  std::string first = e.server.packet("abc");
  e.wire->push(first + e.server.packet("defg"));
  char b[100];
  uint64_t count = 0;
  // There is room for both packets and both have arrived, yet a read stops at the packet's end and
  // returns 3 bytes.
  ASSERT_EQ(e.source->inner()->read(b, sizeof b, &count), kZResultOK);
  EXPECT_EQ(std::string(b, count), "abc");
  ASSERT_EQ(e.source->inner()->read(b, sizeof b, &count), kZResultOK);
  EXPECT_EQ(std::string(b, count), "defg");
}

// Reads in these sizes over full packets: a small one, then one spanning
// every packet; or reads of a packet each, one byte behind, which leave a
// packet's worth at the buffer's end before the next packet comes.
TEST(RFBAppleEncryptedInputStreamTest, ManySmallReadsOverFullPacketsNeverOverflow) {
  const std::vector<size_t> patterns[] = {{3}, {1, 32768, 32768, 32768}};
  for (const std::vector<size_t>& reads : patterns) {
    Encrypted e;
    std::string plain;
    for (unsigned i = 0; i < 4; ++i) {
      std::string p = rfbTestText(32768, i + 7);
      plain += p;
      e.wire->push(e.server.packet(p));
    }
    std::string got;
    for (size_t n : reads) got += e.readExactly(n);
    // Takes the rest of the 131072 bytes: 131069 in one read after the 3, or 32767 after the reads
    // that run one byte behind.
    got += e.readExactly(plain.size() - got.size());
    EXPECT_EQ(got, plain) << reads.size();
  }
}

TEST(RFBAppleEncryptedInputStreamTest, RefusesMalformedPackets) {
  // The options are the packet length, the plain length, a shift of the sequence number and a
  // spoiled digest; -1 keeps the writer's own value. The lengths sit close to the limits: 32816 is
  // one block above the largest packet and 40 is not a multiple of 16. A packet spends 22 bytes
  // besides its plaintext, so 48 holds 26 and 27 is one too many, while 32769 would fit into 32800
  // but exceeds the plaintext limit.
  struct Case {
    const char* what;
    RFBTestPacketOptions options;
    size_t plainSize;
    const char* log;
  } cases[] = {
      {"length above a packet", {32816, -1, 0, false}, 10, "invalid encrypted packet size!"},
      {"0x8021", {0x8021, -1, 0, false}, 10, "invalid encrypted packet size!"},
      {"not whole blocks", {40, -1, 0, false}, 10, "invalid encrypted packet size!"},
      {"no room for the digest", {16, -1, 0, false}, 0, "invalid encrypted packet size!"},
      {"zero", {0, -1, 0, false}, 0, "invalid encrypted packet size!"},
      {"plain length past the packet", {48, 27, 0, false}, 10, "invalid decrypted packet size!"},
      {"plain length above the limit", {32800, 32769, 0, false}, 10,
       "invalid decrypted packet size!"},
      {"wrong sequence number", {-1, -1, 1, false}, 10, "encrypted stream corruption!"},
      {"bad digest", {-1, -1, 0, true}, 10, "encrypted stream corruption!"},
  };
  for (const Case& c : cases) {
    Encrypted e;
    // Every case ends in kZResultFail, so only the logged message shows which check refused the
    // packet.
    ZLogCapture capture;
    e.wire->push(e.server.packet(rfbTestText(c.plainSize), c.options));
    // Filler behind the packet, longer than any length claimed above, so that the failure comes
    // from a check and not from bytes that never arrive.
    e.wire->push(std::string(40000, '\0'));
    char b[16];
    EXPECT_EQ(e.source->readExactly(b, 1), kZResultFail) << c.what;
    EXPECT_TRUE(capture.contains(c.log)) << c.what;
  }
}

TEST(RFBAppleEncryptedInputStreamTest, AcceptsTheLargestPacket) {
  Encrypted e;
  // a = 32800 carries up to 32778 bytes by size, the plaintext limit wins.
  std::string p = rfbTestText(32768);
  // 32768 bytes and the 22 around them make 32790, which whole blocks of 16 round up to 32800.
  e.wire->push(e.server.packet(p, {32800, -1, 0, false}));
  EXPECT_EQ(e.readExactly(p.size()), p);
}

TEST(RFBAppleEncryptedInputStreamTest, HandsOutBufferedBytesBeforeTheEnd) {
  Encrypted e;
  e.wire->push(e.server.packet("abcd"));
  e.wire->finish();
  ZInputStream* stream = e.source->inner();
  char b[12];
  uint64_t count = 0;
  ASSERT_EQ(stream->read(b, 1, &count), kZResultOK);
  // The wire has already ended, but the three bytes left must come out as a short success; the end
  // is reported by the read after.
  ASSERT_EQ(stream->read(b, sizeof b, &count), kZResultOK);
  EXPECT_EQ(std::string(b, count), "bcd");
  EXPECT_EQ(stream->read(b, sizeof b, &count), kZResultEOF);
}

// A read that the buffered bytes answer opens no packet: a bad one behind
// them fails only the read after.
TEST(RFBAppleEncryptedInputStreamTest, BufferedBytesGoOutBeforeABadPacket) {
  Encrypted e;
  e.wire->push(e.server.packet("abcd") + e.server.packet("efgh", {-1, -1, 0, true}));
  ZInputStream* stream = e.source->inner();
  char b[8];
  uint64_t count = 0;
  ASSERT_EQ(stream->read(b, 1, &count), kZResultOK);
  // Asks for exactly what is left of the first packet, so there is no need to touch the second.
  ASSERT_EQ(stream->read(b, 3, &count), kZResultOK);
  EXPECT_EQ(std::string(b, count), "bcd");
  EXPECT_EQ(stream->read(b, 1, &count), kZResultFail);
}

TEST(RFBAppleEncryptedInputStreamTest, CancelEndsReadsAndReachesTheInnerStream) {
  Encrypted e;
  e.wire->push(e.server.packet("abc"));
  ignoreResult(e.source->cancel(), "only the cancellation matters here");
  EXPECT_TRUE(e.wire->isCancelled());
  char b[3];
  // A complete packet is waiting, and the cancellation must still win over it.
  EXPECT_EQ(e.source->readExactly(b, 3), kZResultCancelled);
}

TEST(RFBAppleEncryptedInputStreamTest, PassesInnerFailuresThrough) {
  Encrypted e;
  std::string packet = e.server.packet("abc");
  e.wire->push(packet.substr(0, 5));
  e.wire->finish();
  char b[3];
  // An end in the middle of a packet stays kZResultEOF and is not turned into the kZResultFail of
  // a malformed one.
  EXPECT_EQ(e.source->readExactly(b, 3), kZResultEOF);
}

}  // namespace
