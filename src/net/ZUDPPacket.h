// One ZUDP packet: the record that the receive queue and the sender keep
// (wire fields plus the sender's bookkeeping), and the conversions between
// a record and the UDP datagram that carries it. Multi-byte wire fields are
// big-endian; sequence numbers and transmission ids are 16-bit serial
// numbers (zudpIsAfter).
//
// Payload encryption (once the layer above switched it on): AES-128-CBC
// without padding, the chain restarted from one fixed IV for every packet,
// over [length u16][random byte][payload][fill]. Header fields stay in
// clear and nothing authenticates the packet: that is what the peer speaks.
//
// Threading: a record belongs to the queue or sender that holds it; the
// conversions are pure apart from the cryptor they are handed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/ZResult.h"

class ZAESCryptorCBC;

using ZUDPPacketType = uint8_t;
enum : ZUDPPacketType {
  kZUDPPacketConnectRequest = 0,
  kZUDPPacketConnectAccepted = 1,
  kZUDPPacketConnectRejected = 2,
  kZUDPPacketData = 3,
  kZUDPPacketAck = 4,
  kZUDPPacketDisconnect = 5,
  kZUDPPacketMessageFirst = 6,
  kZUDPPacketMessageMiddle = 7,
  kZUDPPacketMessageLast = 8,
  kZUDPPacketMessageWhole = 9,
  kZUDPPacketShift = 10,
};

enum ZUDPResultCode : int32_t {
  // Payload larger than the buffer meant for it.
  kZUDPResultPayloadTooLarge = -12,
};
template <>
inline constexpr bool kZIsResultCodeEnum<ZUDPResultCode> = true;

// The sender's datagram limit and the receiver's limits.
constexpr size_t kZUDPDatagramLimit = 1372;
constexpr size_t kZUDPReceiveBufferSize = 2048;
constexpr size_t kZUDPMaxPayload = 1500;
// The window a peer is taken to have until it advertises its own.
constexpr uint32_t kZUDPDefaultWindow = 1048576;
// The receive window this side offers. A round trip carries at most one
// window, so 1 MiB would cap a 40 ms link near 26 MB/s; peers send
// within whatever window is advertised.
constexpr uint32_t kZUDPReceiveWindow = 4u << 20;
constexpr size_t kZUDPDataHeader = 6;
constexpr size_t kZUDPMessageHeader = 7;
constexpr size_t kZUDPAckHeader = 17;

// Signed distance a - b of two serial numbers; positive when a is after b.
int32_t zudpSerialDistance(uint16_t a, uint16_t b);
inline bool zudpIsAfter(uint16_t a, uint16_t b) { return zudpSerialDistance(a, b) > 0; }
inline bool zudpIsBefore(uint16_t a, uint16_t b) { return zudpSerialDistance(a, b) < 0; }

inline bool zudpIsMessageType(ZUDPPacketType type) {
  return type >= kZUDPPacketMessageFirst && type <= kZUDPPacketMessageWhole;
}

struct ZUDPPacket {
  // Room for the largest payload accepted plus the growth of encryption.
  static constexpr size_t kPayloadCapacity = kZUDPMaxPayload + 32;

  // Wire fields.
  ZUDPPacketType type = 0;
  uint16_t sequence = 0;
  uint16_t transmissionId = 0;
  uint16_t channel = 0;
  uint32_t receiptTime = 0;  // ms, acknowledgements
  uint32_t sendTime = 0;     // ms, acknowledgements
  uint32_t window = 0;
  uint8_t magic[8] = {};
  uint16_t attempt = 0;
  uint32_t payloadLength = 0;

  // Bookkeeping of the sender and the receive queue; beside the wire
  // fields, so that clearing a record touches only its first lines.
  bool acknowledged = false;
  bool inFlight = false;
  bool consumed = false;
  bool sent = false;
  double lastSendTime = 0;
  double createTime = 0;
  uint32_t lossCount = 0;
  // Whether a copy went out since the packet was last declared lost behind
  // a later one, and the transmission id of the first such copy. The peer
  // sent an acknowledgement caused by an earlier transmission before that
  // copy could reach it: when it takes the packet, an older copy arrived.
  bool resentSinceLoss = false;
  uint16_t firstResendId = 0;
  // The sender's count of declared losses, this one included, when it was
  // last declared lost: tells which window reduction the loss belongs to.
  uint64_t lossOrder = 0;

  uint8_t payload[kPayloadCapacity];

  // Every field back to its initial value (the payload bytes are left).
  void clear();
  // As assignment, copying only the payload bytes in use: an
  // acknowledgement is taken over for every packet received.
  void copyFrom(const ZUDPPacket& other);
  // Sets the magic "ZUDP102\0".
  void setMagic();

  // Writes the datagram of the record into out (capacity bytes): 0, or -1
  // for an unknown type (only the type byte written, length 1) or a buffer
  // too small. A replacement payload is written instead of the record's.
  static ZResult serialize(const ZUDPPacket& packet, uint8_t* out, size_t capacity,
                           size_t* outLength, const uint8_t* replacement = nullptr,
                           size_t replacementLength = 0);
  // As serialize, with the payload of non-empty data packets and of message
  // fragments encrypted; without a cryptor the same as serialize.
  static ZResult serializeEncrypted(const ZUDPPacket& packet, uint8_t* out, size_t capacity,
                                    size_t* outLength, ZAESCryptorCBC* cryptor);
  // Fills the record from a datagram: 0, -1 malformed, -12 payload above
  // payloadCapacity (itself capped by the record's room).
  static ZResult parse(ZUDPPacket& packet, const uint8_t* bytes, size_t length,
                       size_t payloadCapacity);
  // Undoes the payload encryption in place: 0, or -1 (logged) when the
  // payload is no well-formed encrypted block.
  static ZResult decrypt(ZUDPPacket& packet, ZAESCryptorCBC* cryptor);

  // Encrypted payload size for a plain size: (n + 3 + 15) & ~15.
  static size_t encryptedSize(size_t plain) { return (plain + 3 + 15) & ~size_t(15); }
  // The fixed IV both peers restart the chain from.
  static const uint8_t kInitialisationVector[16];
};
