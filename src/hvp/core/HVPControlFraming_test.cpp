/*
 * Pins the wire form of hellos and control messages with literal bytes, then feeds
 * HVPControlFraming input that is cut short or malformed. The helper framed builds messages with
 * encode, and the tests of parse and read take most of their good input from it, so the exact
 * bytes are settled by the encoding tests alone. Buffered input goes to parse and stream input to
 * read. The two can differ on the same bytes: a varint open after ten bytes is kZResultOverflow
 * from parse but kZResultFail from read.
 */
#include "hvp/core/HVPControlFraming.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/ZByteReader.h"
#include "foundation/ZData.h"
#include "foundation/ZDataInputStream.h"
#include "foundation/ZWriteByteBuffer.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytesOf(const ZWriteByteBuffer& buffer) {
  return Bytes(buffer.bytes(), buffer.bytes() + buffer.length());
}

// A failed encode is recorded by EXPECT_EQ without stopping the test; the bytes written so far are
// still returned.
Bytes framed(HVPFraming framing, uint32_t type, const Bytes& body) {
  ZSmartPtr<ZWriteByteBuffer> out(new ZWriteByteBuffer);
  EXPECT_EQ(HVPControlFraming::encode(*out, framing, type, body.data(), body.size()), kZResultOK);
  return bytesOf(*out);
}

// Copies exactly 15 bytes, so text must provide that many: 14 characters and a NUL, or 15
// characters.
Bytes helloBody(const char* text) { return Bytes(text, text + 15); }

TEST(HVPControlFramingTest, ClientHelloIsTheLegacyHeaderAndFifteenBytes) {
  ZSmartPtr<ZWriteByteBuffer> body(new ZWriteByteBuffer);
  ASSERT_EQ(HVPControlFraming::encodeHello(*body, HVPControlFraming::kClientVersion), kZResultOK);
  Bytes message = framed(HVPFraming::kLegacy, 0, bytesOf(*body));
  // Type 0, then length 15 as 0x0F, each with its low byte first.
  Bytes expected{0x00, 0x00, 0x0F, 0x00};
  const char* text = "HVP001.004.000";
  expected.insert(expected.end(), text, text + 14);
  expected.push_back(0);
  EXPECT_EQ(message, expected);
}

TEST(HVPControlFramingTest, HelloDecodingAndTheFramingItChooses) {
  // The versions lie around the switch: 1.2 stays legacy and 1.3 changes over. 2.0 changes over
  // although its minor number is 0, and 0.9 does not although its minor number is above 2.
  struct Case {
    Bytes body;
    int32_t result;
    HVPVersion version;
    bool framing13;
  } cases[] = {
      {helloBody("HVP001.002.009\0"), 0, {1, 2, 9}, false},
      {helloBody("HVP001.003.000\0"), 0, {1, 3, 0}, true},
      {helloBody("HVP002.000.000\0"), 0, {2, 0, 0}, true},
      {helloBody("HVP000.009.000\0"), 0, {0, 9, 0}, false},
      // The fifteenth byte is not inspected.
      {helloBody("HVP001.004.000X"), 0, {1, 4, 0}, true},
      {helloBody("RFB001.004.000\0"), kZResultFail, {}, false},
      {helloBody("HVPabc.004.000\0"), kZResultFail, {}, false},
      {Bytes(14, 'H'), kZResultInsufficientData, {}, false},
  };
  for (const Case& c : cases) {
    ZByteReader reader(c.body.data(), c.body.size());
    HVPVersion version;
    EXPECT_EQ(HVPControlFraming::decodeHello(reader, &version), c.result)
        << std::string(c.body.begin(), c.body.end());
    // A refused hello has no version to compare.
    if (c.result != 0) continue;
    EXPECT_EQ(version.major, c.version.major);
    EXPECT_EQ(version.minor, c.version.minor);
    EXPECT_EQ(version.patch, c.version.patch);
    EXPECT_EQ(version.usesFraming13(), c.framing13);
  }
  // A valid hello with one byte too many. The failure comes before the output is used, so null can
  // be passed for it.
  Bytes sixteen = helloBody("HVP001.004.000\0");
  sixteen.push_back(0);
  ZByteReader reader(sixteen.data(), sixteen.size());
  EXPECT_EQ(HVPControlFraming::decodeHello(reader, nullptr), kZResultFail);
}

TEST(HVPControlFramingTest, EncodesBothFramings) {
  // In the 1.3 framing type 62 zig-zags to 124, which is 0x7C, and the inner length 1 becomes
  // 0x02. For type 101 the inner part is two type bytes and one body byte, so the length 3 is
  // written as 0x06.
  struct Case {
    HVPFraming framing;
    uint32_t type;
    Bytes body;
    Bytes wire;
  } cases[] = {
      {HVPFraming::kFraming13, 62, {}, {0x02, 0x7C}},
      {HVPFraming::kLegacy, 62, {}, {0x3E, 0x00, 0x00, 0x00}},
      {HVPFraming::kLegacy, 101, {0x01, 0x02}, {0x65, 0x00, 0x02, 0x00, 0x01, 0x02}},
      // Type 101 is a two-byte varint (202 zig-zagged).
      {HVPFraming::kFraming13, 101, {0x07}, {0x06, 0xCA, 0x01, 0x07}},
  };
  for (const Case& c : cases) EXPECT_EQ(framed(c.framing, c.type, c.body), c.wire) << c.type;
  ZSmartPtr<ZWriteByteBuffer> out(new ZWriteByteBuffer);
  // 65536 bytes, one more than a 16-bit length can express.
  Bytes big(0x10000);
  EXPECT_EQ(HVPControlFraming::encode(*out, HVPFraming::kLegacy, 1, big.data(), big.size()),
            kZResultOverflow);
  // A body of exactly the cap is still refused, because the type's byte counts towards the inner
  // part: 1048576 + 1.
  Bytes over(HVPControlFraming::kMaxMessageLength);
  EXPECT_EQ(HVPControlFraming::encode(*out, HVPFraming::kFraming13, 1, over.data(), over.size()),
            kZResultOverflow);
}

TEST(HVPControlFramingTest, ParsesFromABufferOnlyWhenTheWholeMessageIsThere) {
  for (HVPFraming framing : {HVPFraming::kLegacy, HVPFraming::kFraming13}) {
    Bytes body(300);
    for (size_t i = 0; i < body.size(); ++i) body[i] = uint8_t(i * 7);
    Bytes wire = framed(framing, 44, body);
    wire.push_back(0xEE);  // the start of the next message stays
    // The cuts run from no bytes to one short of the whole message, which is 304 bytes in the
    // legacy framing and 303 in the other; the extra byte at the end explains the + 1.
    for (size_t cut = 0; cut + 1 < wire.size(); ++cut) {
      HVPControlFraming::Parsed parsed;
      ASSERT_EQ(HVPControlFraming::parse(wire.data(), cut, framing, &parsed),
                kZResultInsufficientData)
          << cut;
    }
    HVPControlFraming::Parsed parsed;
    ASSERT_EQ(HVPControlFraming::parse(wire.data(), wire.size(), framing, &parsed), kZResultOK);
    EXPECT_EQ(parsed.type, 44u);
    EXPECT_EQ(parsed.consumed, wire.size() - 1);
    // The offset counts from the start of the buffer, header included.
    EXPECT_EQ(Bytes(wire.begin() + long(parsed.bodyOffset),
                    wire.begin() + long(parsed.bodyOffset + parsed.bodyLength)),
              body);
  }
}

TEST(HVPControlFramingTest, RefusesHostileBufferedLengths) {
  // The first length decodes to 1048577, one over the cap, and 0x01 decodes to -1. In the "type
  // cut" case the inner length is 1, so the type ends at an open byte although another byte
  // follows in the buffer.
  struct Case {
    const char* what;
    Bytes wire;
    int32_t result;
  } cases[] = {
      {"length over the cap", {0x82, 0x80, 0x80, 0x01, 0x7C}, kZResultOverflow},
      {"varint over ten bytes",
       {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01},
       kZResultOverflow},
      {"negative length", {0x01, 0x7C}, kZResultOverflow},
      {"no type inside the length", {0x00}, kZResultFail},
      {"type cut by the length", {0x02, 0x80, 0x80}, kZResultFail},
      {"negative type", {0x02, 0x01, 0x00}, kZResultFail},
  };
  for (const Case& c : cases) {
    HVPControlFraming::Parsed parsed;
    EXPECT_EQ(HVPControlFraming::parse(c.wire.data(), c.wire.size(), HVPFraming::kFraming13,
                                       &parsed),
              c.result)
        << c.what;
  }
}

ZSmartPtr<ZDataInputStream> streamOf(const Bytes& bytes) {
  ZSmartPtr<ZDataInputStream> stream;
  ZDataInputStream::streamWithBytes(stream, bytes.data(), bytes.size());
  return stream;
}

// Two messages lie back to back, so the second reads correctly only if the first took exactly its
// own bytes. An empty body must come back as an object of length 0, and a third read meets the
// end.
TEST(HVPControlFramingTest, ReadsMessagesFromAStreamInBothFramings) {
  for (HVPFraming framing : {HVPFraming::kLegacy, HVPFraming::kFraming13}) {
    Bytes wire = framed(framing, 62, {});
    Bytes second = framed(framing, 51, {0x02, 0x00});
    wire.insert(wire.end(), second.begin(), second.end());
    auto stream = streamOf(wire);
    uint32_t type = 0;
    ZSmartPtr<ZMutableData> body;
    ASSERT_EQ(HVPControlFraming::read(stream, framing, &type, body), kZResultOK);
    EXPECT_EQ(type, 62u);
    EXPECT_EQ(body->length(), 0u);
    ASSERT_EQ(HVPControlFraming::read(stream, framing, &type, body), kZResultOK);
    EXPECT_EQ(type, 51u);
    EXPECT_EQ(Bytes(body->bytes(), body->bytes() + body->length()), (Bytes{0x02, 0x00}));
    EXPECT_EQ(HVPControlFraming::read(stream, framing, &type, body), kZResultEOF);
  }
}

TEST(HVPControlFramingTest, StreamReadsFailOnHostileInput) {
  // Each "end inside" case announces more than it sends: 0x20 stands for 16 inner bytes with two
  // present, and the legacy header promises 65535 body bytes with one present.
  struct Case {
    const char* what;
    HVPFraming framing;
    Bytes wire;
    int32_t result;
  } cases[] = {
      {"length varint open after ten bytes", HVPFraming::kFraming13, Bytes(12, 0x80),
       kZResultFail},
      {"length over the cap", HVPFraming::kFraming13, {0x82, 0x80, 0x80, 0x01}, kZResultOverflow},
      {"end inside the body", HVPFraming::kFraming13, {0x20, 0x7C, 0x01}, kZResultEOF},
      {"end inside the legacy body", HVPFraming::kLegacy, {0x0C, 0x00, 0xFF, 0xFF, 0x01},
       kZResultEOF},
      {"end inside the legacy header", HVPFraming::kLegacy, {0x0C, 0x00}, kZResultEOF},
  };
  for (const Case& c : cases) {
    auto stream = streamOf(c.wire);
    uint32_t type = 0;
    ZSmartPtr<ZMutableData> body;
    EXPECT_EQ(HVPControlFraming::read(stream, c.framing, &type, body), c.result) << c.what;
    // No partial body is handed out, even where some of its bytes had arrived.
    EXPECT_FALSE(body) << c.what;
  }
}

}  // namespace
