/*
 * Checks the packet conversions on records and buffers in memory, with no socket involved. Literal
 * byte rows pin the wire layout, because a round trip alone would pass if serialize and parse
 * shared the same mistake. The encryption tests send records through serializeEncrypted, parse and
 * decrypt in that order, using one cryptor for both directions. The remaining tests cover serial
 * number order, the log messages, and the two record operations clear and copyFrom, whose field
 * lists must follow the struct.
 */
#include "net/ZUDPPacket.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "foundation/ZLog.h"
#include "foundation/services/ZAESCryptorCBC.h"

namespace {

// Sixteen bytes, matching the 128 bits passed to create.
const uint8_t kKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// serializeEncrypted and decrypt reset the chain to this same IV before use, so one cryptor can
// serve several packets and both directions within a test.
ZSmartPtr<ZAESCryptorCBC> cryptor() {
  ZSmartPtr<ZAESCryptorCBC> c;
  ZAESCryptorCBC_Apple::create(c, kKey, 128, ZUDPPacket::kInitialisationVector);
  return c;
}

// Builds a zero-filled handshake datagram. The default magic has seven characters, so its eighth
// byte is the zero from the fill. Below 9 bytes there is no room for type and magic, and only the
// type is set.
std::vector<uint8_t> handshake(uint8_t type, size_t length, const char* magic = "ZUDP102") {
  std::vector<uint8_t> bytes(length, 0);
  bytes[0] = type;
  if (length >= 9) std::memcpy(bytes.data() + 1, magic, std::min<size_t>(8, strlen(magic)));
  return bytes;
}

TEST(ZUDPPacketTest, ParseChecksLengthsByType) {
  // In the rows of the form vector(n, t), every byte equals t, so the first one doubles as the
  // type: (7, 9) is a whole message with a bare header, and (10, 4) an acknowledgement cut short
  // of its 17 bytes. Wrong handshake and shift lengths expect -1, while short data and
  // acknowledgement headers expect -12.
  struct Case {
    std::vector<uint8_t> bytes;
    int32_t expected;
  } cases[] = {
      {handshake(0, 16), 0},
      {handshake(0, 12), -1},
      {handshake(1, 16), 0},
      {handshake(2, 12), 0},
      {handshake(2, 16), -1},
      {handshake(5, 12), 0},
      {handshake(5, 8), -1},
      {handshake(0, 16, "ZUDP999"), 0},  // only "ZUDP" is compared
      {handshake(0, 16, "XUDP102"), -1},
      {{3, 0}, -1},                      // shorter than 3 bytes
      {{3, 0, 1, 0, 2, 0}, 0},           // keep-alive
      {{3, 0, 1, 0}, -12},               // shorter than the header
      {std::vector<uint8_t>(17, 4), 0},  // acknowledgement without blocks
      {std::vector<uint8_t>(10, 4), -12},
      {std::vector<uint8_t>(7, 9), 0},
      {{10, 0, 7, 0, 1}, 0},
      {{10, 0, 7, 0, 1, 0}, -1},
      {{11, 0, 0, 0}, -1},
      {{255, 1, 2}, -1},
  };
  for (auto& c : cases) {
    ZUDPPacket packet;
    EXPECT_EQ(ZUDPPacket::parse(packet, c.bytes.data(), c.bytes.size(), kZUDPMaxPayload).m_code,
              c.expected)
        << "type " << int(c.bytes[0]) << " length " << c.bytes.size();
  }
}

TEST(ZUDPPacketTest, ParseRejectsOversizedPayloads) {
  // The data header takes 6 bytes, so this datagram carries 1501 payload bytes, one too many;
  // after the resize exactly 1500 remain and are accepted.
  std::vector<uint8_t> data(6 + kZUDPMaxPayload + 1, 0);
  data[0] = kZUDPPacketData;
  ZUDPPacket packet;
  EXPECT_EQ(ZUDPPacket::parse(packet, data.data(), data.size(), kZUDPMaxPayload).m_code, -12);
  data.resize(6 + kZUDPMaxPayload);
  EXPECT_EQ(ZUDPPacket::parse(packet, data.data(), data.size(), kZUDPMaxPayload).m_code, 0);
  EXPECT_EQ(packet.payloadLength, kZUDPMaxPayload);
  // A capacity above the record's room is clamped to it.
  std::vector<uint8_t> huge(7 + 4000, 0);
  huge[0] = kZUDPPacketMessageWhole;
  // The 4000 payload bytes are within the caller's 100000 but above the record's 1532. Without the
  // clamp parse would copy past the end of the payload array.
  EXPECT_EQ(ZUDPPacket::parse(packet, huge.data(), huge.size(), 100000).m_code, -12);
}

TEST(ZUDPPacketTest, UnknownTypesAreLogged) {
  ZLogCapture capture;
  uint8_t bytes[] = {42, 0, 0, 0};
  ZUDPPacket packet;
  EXPECT_EQ(ZUDPPacket::parse(packet, bytes, sizeof bytes, kZUDPMaxPayload).m_code, -1);
  // The logged length leaves out the type byte: 4 - 1 = 3.
  EXPECT_TRUE(capture.contains("unknown packet type 42 len 3"));
  packet.type = 77;
  uint8_t out[64];
  size_t length = 0;
  EXPECT_EQ(ZUDPPacket::serialize(packet, out, sizeof out, &length).m_code, -1);
  // serialize sets the length to 0 on entry, so the 1 shows that the unknown-type branch wrote its
  // single byte.
  EXPECT_EQ(length, 1u);
  EXPECT_EQ(out[0], 77);
  EXPECT_TRUE(capture.contains("unknown packet type 77"));
}

TEST(ZUDPPacketTest, RoundTripsEveryType) {
  for (uint8_t type = 0; type <= 10; ++type) {
    ZUDPPacket packet;
    packet.type = type;
    packet.setMagic();
    packet.sequence = 0xBEEF;
    packet.transmissionId = 0x1234;
    // A data packet keeps only the low byte of the channel, so 0x5678 would come back as 0x78 and
    // fail the comparison below.
    packet.channel = type == kZUDPPacketData ? 0x56 : 0x5678;
    packet.receiptTime = 0x01020304;
    packet.sendTime = 0x05060708;
    packet.window = 0x0A0B0C0D;
    packet.attempt = 0x2233;
    // Handshakes and shift have no payload on the wire, so their length must be 0 for the
    // comparison after parsing to hold.
    bool hasPayload = type == 3 || type == 4 || (type >= 6 && type <= 9);
    packet.payloadLength = hasPayload ? 8 : 0;
    for (int i = 0; i < 8; ++i) packet.payload[i] = static_cast<uint8_t>(i * 3);
    uint8_t out[64];
    size_t length = 0;
    ASSERT_EQ(ZUDPPacket::serialize(packet, out, sizeof out, &length).m_code, 0);
    // Indexed by type. With 8 payload bytes, data gives 6 + 8 = 14, an acknowledgement 17 + 8 = 25
    // and a message 7 + 8 = 15; the handshakes and shift have fixed sizes.
    size_t expected[] = {16, 16, 12, 14, 25, 12, 15, 15, 15, 15, 5};
    EXPECT_EQ(length, expected[type]) << int(type);
    ZUDPPacket back;
    ASSERT_EQ(ZUDPPacket::parse(back, out, length, kZUDPMaxPayload).m_code, 0) << int(type);
    EXPECT_EQ(back.type, type);
    // Types 2 and 5 use the 12-byte form, for which parse stores a window of 0.
    if (type == 0 || type == 1) {
      EXPECT_EQ(back.window, packet.window);
    }
    if (type <= 2 || type == 5) {
      EXPECT_EQ(back.attempt, packet.attempt);
      // Eight bytes are compared, the string's terminator standing for the final zero of the
      // magic.
      EXPECT_EQ(std::memcmp(back.magic, "ZUDP102", 8), 0);
      // Handshakes carry no sequence or transmission id, so the checks below would compare against
      // untouched defaults.
      continue;
    }
    EXPECT_EQ(back.sequence, packet.sequence);
    EXPECT_EQ(back.transmissionId, packet.transmissionId);
    EXPECT_EQ(back.payloadLength, packet.payloadLength);
    if (type == 4) {
      EXPECT_EQ(back.receiptTime, packet.receiptTime);
      EXPECT_EQ(back.sendTime, packet.sendTime);
      EXPECT_EQ(back.window, packet.window);
    } else if (type != 10) {
      // Reached by data and message types; acknowledgements and shift have no channel on the wire.
      EXPECT_EQ(back.channel, packet.channel);
    }
  }
}

TEST(ZUDPPacketTest, WireLayoutIsBigEndian) {
  ZUDPPacket packet;
  packet.type = kZUDPPacketData;
  // Each byte of the two numbers differs, so a swapped byte order or swapped fields would change
  // the output.
  packet.sequence = 0x0102;
  packet.transmissionId = 0x0304;
  packet.channel = 7;
  packet.payloadLength = 1;
  packet.payload[0] = 0xAA;
  uint8_t out[16];
  size_t length = 0;
  ASSERT_EQ(ZUDPPacket::serialize(packet, out, sizeof out, &length).m_code, 0);
  const uint8_t expected[] = {3, 1, 2, 3, 4, 7, 0xAA};
  ASSERT_EQ(length, sizeof expected);
  EXPECT_EQ(std::memcmp(out, expected, length), 0);
}

// Every header byte of every layout, written over a buffer that holds
// other bytes: a field left out or misplaced shows.
TEST(ZUDPPacketTest, EveryLayoutWritesEachHeaderByte) {
  // One row for each layout: type 0 also stands for 1, type 2 for 5, and type 9 for 6 to 8, since
  // serialize writes them through the same branches.
  struct Case {
    uint8_t type;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {0, {0, 'Z', 'U', 'D', 'P', '1', '0', '2', 0, 0x22, 0x33, 0, 0x0A, 0x0B, 0x0C, 0x0D}},
      {2, {2, 'Z', 'U', 'D', 'P', '1', '0', '2', 0, 0x22, 0x33, 0}},
      {3, {3, 0x01, 0x02, 0x03, 0x04, 0x56, 0xAA}},
      {4, {4, 0x01, 0x02, 0x03, 0x04, 0x11, 0x12, 0x13, 0x14, 0x21, 0x22, 0x23, 0x24, 0x0A, 0x0B,
           0x0C, 0x0D, 0xAA}},
      {9, {9, 0x01, 0x02, 0x03, 0x04, 0x56, 0x78, 0xAA}},
      {10, {10, 0x01, 0x02, 0x03, 0x04}},
  };
  for (const Case& c : cases) {
    ZUDPPacket packet;
    packet.type = c.type;
    packet.setMagic();
    packet.attempt = 0x2233;
    packet.sequence = 0x0102;
    packet.transmissionId = 0x0304;
    packet.channel = c.type == kZUDPPacketData ? 0x56 : 0x5678;
    packet.receiptTime = 0x11121314;
    packet.sendTime = 0x21222324;
    packet.window = 0x0A0B0C0D;
    // Set for every type on purpose: the handshake and shift rows end without 0xAA, so they also
    // prove that serialize drops a payload those types cannot carry.
    packet.payloadLength = 1;
    packet.payload[0] = 0xAA;
    uint8_t out[64];
    // Were the zero byte at offset 11 of a handshake not written, 0xCC would show there; a buffer
    // of zeros would hide it.
    std::memset(out, 0xCC, sizeof out);
    size_t length = 0;
    ASSERT_EQ(ZUDPPacket::serialize(packet, out, sizeof out, &length).m_code, 0) << int(c.type);
    EXPECT_EQ(std::vector<uint8_t>(out, out + length), c.bytes) << "type " << int(c.type);
  }
}

TEST(ZUDPPacketTest, EncryptedSizes) {
  // The sizes sit on both sides of block boundaries. 13 + 3 = 16 fills one block exactly, while 14
  // + 3 = 17 needs a second. Likewise 1357 + 3 = 1360 fits exactly, and 1360 + 3 = 1363 grows to
  // 1376.
  struct Case {
    size_t plain, sealed;
  } cases[] = {{1, 16}, {13, 16}, {14, 32}, {1357, 1360}, {1360, 1376}};
  auto c = cryptor();
  for (auto& k : cases) {
    EXPECT_EQ(ZUDPPacket::encryptedSize(k.plain), k.sealed);
    ZUDPPacket packet;
    packet.type = kZUDPPacketMessageWhole;
    packet.payloadLength = static_cast<uint32_t>(k.plain);
    std::memset(packet.payload, 0x5C, k.plain);
    uint8_t out[2048];
    size_t length = 0;
    ASSERT_EQ(ZUDPPacket::serializeEncrypted(packet, out, sizeof out, &length, c.get()).m_code, 0);
    // The 7 header bytes stay outside the encryption, so only the payload part grows.
    EXPECT_EQ(length, 7 + k.sealed);
    ZUDPPacket back;
    ASSERT_EQ(ZUDPPacket::parse(back, out, length, kZUDPMaxPayload).m_code, 0);
    ASSERT_EQ(ZUDPPacket::decrypt(back, c.get()).m_code, 0);
    // parse left the sealed size here; decrypt must have restored the plain size from the prefix,
    // dropping the fill.
    ASSERT_EQ(back.payloadLength, k.plain);
    EXPECT_EQ(std::memcmp(back.payload, packet.payload, k.plain), 0);
  }
}

TEST(ZUDPPacketTest, KeepAlivesAndControlPacketsStayClear) {
  auto c = cryptor();
  ZUDPPacket keepAlive;
  keepAlive.type = kZUDPPacketData;
  uint8_t out[64];
  size_t length = 0;
  ASSERT_EQ(ZUDPPacket::serializeEncrypted(keepAlive, out, sizeof out, &length, c.get()).m_code,
            0);
  // Only the header: sealing even an empty payload would have made it 6 + 16 = 22.
  EXPECT_EQ(length, 6u);
  ZUDPPacket back;
  ASSERT_EQ(ZUDPPacket::parse(back, out, length, kZUDPMaxPayload).m_code, 0);
  // Succeeds because an empty data packet is passed over before the size check, which would refuse
  // a length of 0.
  EXPECT_EQ(ZUDPPacket::decrypt(back, c.get()).m_code, 0);
  EXPECT_EQ(back.payloadLength, 0u);

  ZUDPPacket ack;
  ack.type = kZUDPPacketAck;
  ack.payloadLength = 4;
  std::memset(ack.payload, 9, 4);
  ASSERT_EQ(ZUDPPacket::serializeEncrypted(ack, out, sizeof out, &length, c.get()).m_code, 0);
  // 17 header bytes plus the 4 payload bytes, with no growth from encryption.
  EXPECT_EQ(length, 21u);
  EXPECT_EQ(out[17], 9);
}

TEST(ZUDPPacketTest, DecryptRejectsMalformedBlocks) {
  ZLogCapture capture;
  auto c = cryptor();
  ZUDPPacket packet;
  packet.type = kZUDPPacketData;
  // Not a multiple of 16, so decrypt fails before it reads the payload, which was never filled in.
  packet.payloadLength = 15;
  EXPECT_EQ(ZUDPPacket::decrypt(packet, c.get()).m_code, -1);
  EXPECT_TRUE(capture.contains("wrong data packet size 15 for decrypt, failing"));
  packet.type = kZUDPPacketMessageFirst;
  packet.payloadLength = 17;
  EXPECT_EQ(ZUDPPacket::decrypt(packet, c.get()).m_code, -1);
  EXPECT_TRUE(capture.contains("wrong msg packet size for decrypt, failing"));

  // A block whose inner length claims more than it holds.
  uint8_t block[16] = {0xFF, 0xFF};
  // Sealed with the IV that decrypt uses, so decryption yields the leading 0xFF 0xFF again: a
  // claimed length of 65535, where a 16-byte block has room for 13. The size check passes and only
  // the inner length is at fault.
  ignoreResult(c->reset(ZUDPPacket::kInitialisationVector),
               "the test checks the outcome, not this call");
  ignoreResult(c->encrypt(block, sizeof block, nullptr),
               "the test checks the outcome, not this call");
  packet.type = kZUDPPacketData;
  packet.payloadLength = 16;
  std::memcpy(packet.payload, block, 16);
  EXPECT_EQ(ZUDPPacket::decrypt(packet, c.get()).m_code, -1);
}

TEST(ZUDPPacketTest, SerialOrderWraps) {
  EXPECT_TRUE(zudpIsAfter(2, 1));
  EXPECT_TRUE(zudpIsAfter(0, 65535));
  EXPECT_TRUE(zudpIsBefore(65535, 0));
  // The plain difference is -64900, beyond the limit, so the sign turns and 100 counts as after
  // 65000.
  EXPECT_TRUE(zudpIsAfter(100, 65000));
  EXPECT_FALSE(zudpIsAfter(5, 5));
  EXPECT_TRUE(zudpIsBefore(1000, 20000));
  // The sign turns where the plain difference reaches 0x7FFF.
  struct Case {
    // The limit works in both directions: 0x7FFF - 0 turns negative, and 0 - 0x7FFF turns
    // positive. In the row 0x8000 and 1 the difference is again 0x7FFF, so it is the distance that
    // decides, not the values.
    uint16_t a, b;
    int32_t distance;
  } cases[] = {{0x7FFE, 0, 0x7FFE},  {0x7FFF, 0, -0x7FFF}, {0, 0x7FFE, -0x7FFE},
               {0, 0x7FFF, 0x7FFF},  {0x8000, 1, -0x7FFF}, {65535, 0, -65535},
               {1, 65535, 65534},    {7, 7, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(zudpSerialDistance(c.a, c.b), c.distance) << c.a << " - " << c.b;
}

TEST(ZUDPPacketTest, ClearResetsEveryFieldButThePayloadBytes) {
  ZUDPPacket packet;
  packet.type = kZUDPPacketAck;
  // Every field gets a value unlike its default, so one that clear() misses shows up below. A
  // field added to the struct needs a line in clear(), one here and a comparison with the fresh
  // record.
  packet.sequence = packet.transmissionId = packet.channel = 9;
  packet.receiptTime = packet.sendTime = packet.window = 9;
  packet.setMagic();
  packet.attempt = 9;
  packet.payloadLength = 3;
  std::memcpy(packet.payload, "abc", 3);
  packet.acknowledged = packet.inFlight = packet.consumed = packet.sent = true;
  packet.lastSendTime = packet.createTime = 9;
  packet.lossCount = 9;
  packet.resentSinceLoss = true;
  packet.firstResendId = 9;
  packet.lossOrder = 9;
  packet.clear();
  ZUDPPacket fresh;
  EXPECT_EQ(packet.type, fresh.type);
  EXPECT_EQ(packet.sequence, fresh.sequence);
  EXPECT_EQ(packet.transmissionId, fresh.transmissionId);
  EXPECT_EQ(packet.channel, fresh.channel);
  EXPECT_EQ(packet.receiptTime, fresh.receiptTime);
  EXPECT_EQ(packet.sendTime, fresh.sendTime);
  EXPECT_EQ(packet.window, fresh.window);
  EXPECT_EQ(std::memcmp(packet.magic, fresh.magic, sizeof packet.magic), 0);
  EXPECT_EQ(packet.attempt, fresh.attempt);
  EXPECT_EQ(packet.payloadLength, 0u);
  EXPECT_EQ(packet.acknowledged, fresh.acknowledged);
  EXPECT_EQ(packet.inFlight, fresh.inFlight);
  EXPECT_EQ(packet.consumed, fresh.consumed);
  EXPECT_EQ(packet.sent, fresh.sent);
  EXPECT_EQ(packet.lastSendTime, fresh.lastSendTime);
  EXPECT_EQ(packet.createTime, fresh.createTime);
  EXPECT_EQ(packet.lossCount, fresh.lossCount);
  EXPECT_EQ(packet.resentSinceLoss, fresh.resentSinceLoss);
  EXPECT_EQ(packet.firstResendId, fresh.firstResendId);
  EXPECT_EQ(packet.lossOrder, fresh.lossOrder);
  // The bytes outlive clear(); the payloadLength of 0 is what marks them as unused.
  EXPECT_EQ(std::memcmp(packet.payload, "abc", 3), 0);
}

TEST(ZUDPPacketTest, SerializeRefusesSmallBuffers) {
  ZUDPPacket packet;
  packet.type = kZUDPPacketMessageWhole;
  // The 7-byte header alone would fit into the 50 bytes; it is the 107 bytes in total that
  // serialize refuses.
  packet.payloadLength = 100;
  uint8_t out[50];
  size_t length = 0;
  EXPECT_EQ(ZUDPPacket::serialize(packet, out, sizeof out, &length).m_code, -1);
  // Unlike an unknown type, which reports one byte, a short buffer reports none.
  EXPECT_EQ(length, 0u);
}

// Taking over a packet keeps every field, at both ends of the record, and
// the payload bytes in use, whatever the target held before.
TEST(ZUDPPacketTest, CopyFromKeepsFieldsAndThePayloadInUse) {
  ZUDPPacket source;
  source.type = kZUDPPacketAck;
  source.sequence = 0xBEEF;
  source.transmissionId = 77;
  source.window = 123456;
  source.receiptTime = 9;
  source.payloadLength = 40;
  for (uint32_t i = 0; i < source.payloadLength; ++i)
    source.payload[i] = static_cast<uint8_t>(i + 1);
  source.acknowledged = true;
  source.lastSendTime = 2.5;
  source.lossCount = 3;
  source.resentSinceLoss = true;
  source.firstResendId = 44;
  ZUDPPacket target;
  // The filler differs from the source's bytes 1 to 40, so a match below can only come from the
  // copy.
  std::memset(target.payload, 0xEE, sizeof target.payload);
  target.payloadLength = 900;
  // The source holds false here: copying must also overwrite a flag that was set in the target.
  target.inFlight = true;
  target.copyFrom(source);
  EXPECT_EQ(target.type, source.type);
  EXPECT_EQ(target.sequence, source.sequence);
  EXPECT_EQ(target.transmissionId, source.transmissionId);
  EXPECT_EQ(target.window, source.window);
  EXPECT_EQ(target.receiptTime, source.receiptTime);
  EXPECT_EQ(target.payloadLength, source.payloadLength);
  EXPECT_EQ(std::memcmp(target.payload, source.payload, source.payloadLength), 0);
  EXPECT_TRUE(target.acknowledged);
  EXPECT_FALSE(target.inFlight);
  EXPECT_EQ(target.lastSendTime, source.lastSendTime);
  EXPECT_EQ(target.lossCount, source.lossCount);
  EXPECT_TRUE(target.resentSinceLoss);
  EXPECT_EQ(target.firstResendId, source.firstResendId);
  // Copying a record onto itself has to leave it unchanged.
  target.copyFrom(target);
  EXPECT_EQ(target.sequence, source.sequence);
}

}  // namespace
