/*
 * Turns packet records into datagrams and back. serialize derives the header length from the type,
 * checks the room, then writes header and payload; serializeEncrypted first builds a sealed block
 * and hands it to serialize as the replacement payload. On the way in, parse has to run before
 * decrypt, which works in place on the payload and payloadLength that parse stored. Both cipher
 * paths reset the cryptor first, so no packet depends on an earlier one.
 */
#include "net/ZUDPPacket.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "foundation/ZLog.h"
#include "foundation/ZRandom.h"
#include "foundation/services/ZAESCryptorCBC.h"

namespace {

const char kTag[] = "ZUDPPacket";
// The last byte is part of the magic: all eight are sent, but parse compares just the first four.
const char kMagic[8] = {'Z', 'U', 'D', 'P', '1', '0', '2', 0};

void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
void put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}
uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t get32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

bool isHandshake(ZUDPPacketType type) {
  return type == kZUDPPacketConnectRequest || type == kZUDPPacketConnectAccepted ||
         type == kZUDPPacketConnectRejected || type == kZUDPPacketDisconnect;
}

// Type 1, magic 8, attempt 2 and a zero byte make 12; request and accepted add a 4-byte window.
size_t handshakeLength(ZUDPPacketType type) {
  return type == kZUDPPacketConnectRequest || type == kZUDPPacketConnectAccepted ? 16 : 12;
}

// Length of the fixed header ahead of a data, ack or message packet's
// payload; 0 for any other type.
size_t payloadHeaderLength(ZUDPPacketType type) {
  if (type == kZUDPPacketData) return kZUDPDataHeader;
  if (type == kZUDPPacketAck) return kZUDPAckHeader;
  return zudpIsMessageType(type) ? kZUDPMessageHeader : 0;
}

// Payload-carrying types whose payload is encrypted.
bool isEncryptable(const ZUDPPacket& packet) {
  // An empty data packet stays clear, while an empty message fragment is still sealed into 16
  // bytes. Sender and receiver both decide by this test, so a change here alters the wire format.
  if (packet.type == kZUDPPacketData) return packet.payloadLength > 0;
  return zudpIsMessageType(packet.type);
}

}  // namespace

// Any fixed value works as long as both peers use it.
const uint8_t ZUDPPacket::kInitialisationVector[16] = {0x5a, 0x55, 0x44, 0x50, 0x31, 0x30,
                                                       0x32, 0x00, 0x49, 0x56, 0x8c, 0x3e,
                                                       0x71, 0xa4, 0x0d, 0xb2};

// Beyond the limit only the sign is turned: 0 against 65535 gives -65535, returned as 65535. So 0
// counts as after 65535, but the size is not the number of steps between them.
int32_t zudpSerialDistance(uint16_t a, uint16_t b) {
  int32_t d = int32_t(a) - int32_t(b);
  int32_t magnitude = d < 0 ? -d : d;
  return magnitude < 0x7FFF ? d : -d;
}

void ZUDPPacket::clear() {
  type = 0;
  sequence = transmissionId = channel = 0;
  receiptTime = sendTime = window = 0;
  std::memset(magic, 0, sizeof magic);
  attempt = 0;
  payloadLength = 0;
  acknowledged = inFlight = consumed = sent = false;
  lastSendTime = createTime = 0;
  lossCount = 0;
  resentSinceLoss = false;
  firstResendId = 0;
  lossOrder = 0;
}

void ZUDPPacket::copyFrom(const ZUDPPacket& other) {
  // memcpy must not be given overlapping ranges.
  if (this == &other) return;
  // The raw byte copies and offsetof rely on this; a member such as a std::vector would stop the
  // build here.
  static_assert(std::is_trivially_copyable_v<ZUDPPacket> && std::is_standard_layout_v<ZUDPPacket>);
  constexpr size_t payloadStart = offsetof(ZUDPPacket, payload);
  constexpr size_t payloadEnd = payloadStart + kPayloadCapacity;
  auto* to = reinterpret_cast<uint8_t*>(this);
  const auto* from = reinterpret_cast<const uint8_t*>(&other);
  // Three spans: the fields ahead of the payload, the payload bytes in use, and whatever follows
  // the array. Target payload bytes past payloadLength keep their old content.
  std::memcpy(to, from, payloadStart);
  std::memcpy(payload, other.payload, std::min<size_t>(other.payloadLength, kPayloadCapacity));
  std::memcpy(to + payloadEnd, from + payloadEnd, sizeof(ZUDPPacket) - payloadEnd);
}

void ZUDPPacket::setMagic() { std::memcpy(magic, kMagic, sizeof magic); }

ZResult ZUDPPacket::serialize(const ZUDPPacket& packet, uint8_t* out, size_t capacity,
                              size_t* outLength, const uint8_t* replacement,
                              size_t replacementLength) {
  *outLength = 0;
  const uint8_t* payload = replacement ? replacement : packet.payload;
  size_t payloadLength = replacement ? replacementLength : packet.payloadLength;
  size_t header = payloadHeaderLength(packet.type);
  // payloadHeaderLength gives 0 for these types and for shift, so they must be sorted out before a
  // zero header is taken as unknown. A payload left in the record is dropped.
  if (isHandshake(packet.type)) {
    header = handshakeLength(packet.type);
    payloadLength = 0;
  } else if (packet.type == kZUDPPacketShift) {
    header = 5;
    payloadLength = 0;
  } else if (header == 0) {
    zLog(kTag, nullptr, 3, "unknown packet type %d", packet.type);
    if (capacity >= 1) {
      out[0] = packet.type;
      *outLength = 1;
    }
    return kZResultFail;
  }
  // The header is compared first so that the subtraction cannot wrap. On this failure nothing has
  // been written and the length stays 0.
  if (capacity < header || capacity - header < payloadLength) return kZResultFail;

  out[0] = packet.type;
  if (isHandshake(packet.type)) {
    std::memcpy(out + 1, packet.magic, 8);
    put16(out + 9, packet.attempt);
    // No field backs this byte; without the write, old buffer content would go out.
    out[11] = 0;
    if (header == 16) put32(out + 12, packet.window);
  } else if (packet.type == kZUDPPacketData) {
    put16(out + 1, packet.sequence);
    put16(out + 3, packet.transmissionId);
    // One byte on the wire, so data channels range from 0 to 255; messages carry 16 bits.
    out[5] = static_cast<uint8_t>(packet.channel);
  } else if (packet.type == kZUDPPacketAck) {
    put16(out + 1, packet.sequence);
    put16(out + 3, packet.transmissionId);
    put32(out + 5, packet.receiptTime);
    put32(out + 9, packet.sendTime);
    put32(out + 13, packet.window);
  } else if (packet.type == kZUDPPacketShift) {
    put16(out + 1, packet.sequence);
    put16(out + 3, packet.transmissionId);
  } else {
    put16(out + 1, packet.sequence);
    put16(out + 3, packet.transmissionId);
    put16(out + 5, packet.channel);
  }
  if (payloadLength) std::memcpy(out + header, payload, payloadLength);
  *outLength = header + payloadLength;
  return kZResultOK;
}

ZResult ZUDPPacket::serializeEncrypted(const ZUDPPacket& packet, uint8_t* out, size_t capacity,
                                       size_t* outLength, ZAESCryptorCBC* cryptor) {
  if (!cryptor || !isEncryptable(packet)) return serialize(packet, out, capacity, outLength);
  *outLength = 0;
  size_t plain = packet.payloadLength;
  // Keeps the length within its two-byte prefix and the copy within the block.
  if (plain > 0xFFFF || plain > kPayloadCapacity) return kZResultFail;
  size_t sealed = encryptedSize(plain);
  uint8_t block[kPayloadCapacity + 32];
  if (sealed > sizeof block) return kZResultFail;
  // Zeroes the fill: 14 plain bytes plus the 3-byte prefix need 32, leaving 15 that would
  // otherwise be stale stack content.
  std::memset(block, 0, sealed);
  put16(block, static_cast<uint16_t>(plain));
  // Varies the first cipher block, and through CBC chaining the later ones, although the IV is the
  // same for every packet.
  block[2] = static_cast<uint8_t>(randomNumber());
  std::memcpy(block + 3, packet.payload, plain);
  // Restarting the chain lets the peer decrypt each packet alone, even after loss or reordering.
  if (cryptor->reset(kInitialisationVector).failed()) return kZResultFail;
  if (cryptor->encrypt(block, sealed, nullptr).failed()) return kZResultFail;
  return serialize(packet, out, capacity, outLength, block, sealed);
}

ZResult ZUDPPacket::parse(ZUDPPacket& packet, const uint8_t* bytes, size_t length,
                          size_t payloadCapacity) {
  if (!bytes || length < 3) return kZResultFail;
  if (payloadCapacity > kPayloadCapacity) payloadCapacity = kPayloadCapacity;
  ZUDPPacketType type = bytes[0];
  // Only the fields of the parsed type are written. A reused record keeps its other fields, and a
  // failure can leave the new type with a zero payloadLength.
  packet.type = type;
  packet.payloadLength = 0;

  if (isHandshake(type)) {
    if (length < 9 || std::memcmp(bytes + 1, kMagic, 4) != 0) return kZResultFail;
    if (length != handshakeLength(type)) return kZResultFail;
    std::memcpy(packet.magic, bytes + 1, 8);
    packet.attempt = get16(bytes + 9);
    // The short form has no window; 0 replaces any value from an earlier use.
    packet.window = length == 16 ? get32(bytes + 12) : 0;
    return kZResultOK;
  }

  if (type == kZUDPPacketShift) {
    if (length != 5) return kZResultFail;
    packet.sequence = get16(bytes + 1);
    packet.transmissionId = get16(bytes + 3);
    return kZResultOK;
  }
  size_t header = payloadHeaderLength(type);
  if (header == 0) {
    zLog(kTag, nullptr, 3, "unknown packet type %d len %d", type, static_cast<int>(length - 1));
    return kZResultFail;
  }
  // A datagram shorter than its header also returns -12; testing that first keeps the subtraction
  // from wrapping.
  if (length < header || length - header > payloadCapacity) return kZUDPResultPayloadTooLarge;

  packet.sequence = get16(bytes + 1);
  packet.transmissionId = get16(bytes + 3);
  if (type == kZUDPPacketData) {
    packet.channel = bytes[5];
  } else if (type == kZUDPPacketAck) {
    packet.receiptTime = get32(bytes + 5);
    packet.sendTime = get32(bytes + 9);
    packet.window = get32(bytes + 13);
  } else {
    packet.channel = get16(bytes + 5);
  }
  // For an encrypted packet this is the sealed size until decrypt replaces it.
  packet.payloadLength = static_cast<uint32_t>(length - header);
  if (packet.payloadLength) std::memcpy(packet.payload, bytes + header, packet.payloadLength);
  return kZResultOK;
}

ZResult ZUDPPacket::decrypt(ZUDPPacket& packet, ZAESCryptorCBC* cryptor) {
  if (!cryptor || !isEncryptable(packet)) return kZResultOK;
  size_t sealed = packet.payloadLength;
  bool data = packet.type == kZUDPPacketData;
  auto fail = [&]() -> ZResult {
    if (data)
      zLog(kTag, nullptr, 3, "wrong data packet size %d for decrypt, failing",
           static_cast<int>(sealed));
    else
      zLog(kTag, nullptr, 3, "wrong msg packet size for decrypt, failing");
    return kZResultFail;
  };
  // CBC without padding needs whole blocks; zero passes the modulo test and is caught by the lower
  // bound.
  if (sealed % 16 != 0 || sealed < 16 || sealed > kPayloadCapacity) return fail();
  if (cryptor->reset(kInitialisationVector).failed()) return kZResultFail;
  if (cryptor->decrypt(packet.payload, sealed, nullptr).failed()) return kZResultFail;
  size_t plain = get16(packet.payload);
  // sealed is at least 16 here, so the subtraction cannot wrap; one block holds at most 13 plain
  // bytes.
  if (plain > sealed - 3) return fail();
  // Source and target overlap, three bytes apart, hence memmove.
  std::memmove(packet.payload, packet.payload + 3, plain);
  packet.payloadLength = static_cast<uint32_t>(plain);
  return kZResultOK;
}
