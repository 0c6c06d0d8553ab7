// ZUDP datagrams from a peer: each is parsed, written back (which must
// give the same bytes), and data packets, message fragments and shift
// requests go into one receive queue whose stream bytes and messages are
// read out as they become ready. With the first byte's low bit set the
// queue has a key and each encryptable payload is taken as the plaintext
// block (length, random byte, payload, fill), encrypted here, so that the
// fuzzer steers what the decryption finds. With bit 6 set (and reads left
// to the end) the data packets go in runs of up to 16 to a second queue
// as well, which must end with the same acknowledgements and bytes.
//
// Input: [flags] then datagrams, each [length u16 big-endian][bytes].
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/ZData.h"
#include "foundation/services/ZAESCryptorCBC.h"
#include "net/ZUDPPacket.h"
#include "net/ZUDPRecvQueue.h"

#include "FuzzSupport.h"

namespace {

const uint8_t kKey[16] = {0x7a, 0x75, 0x64, 0x70, 0x20, 0x66, 0x75, 0x7a,
                          0x7a, 0x20, 0x6b, 0x65, 0x79, 0x21, 0x21, 0x21};

bool encryptable(const ZUDPPacket& packet) {
  if (packet.type == kZUDPPacketData) return packet.payloadLength > 0;
  return zudpIsMessageType(packet.type);
}

void drain(ZUDPRecvQueue* queue, uint64_t readSize) {
  uint8_t buffer[4096];
  ZUDPPacket ack;
  for (int i = 0; i < 10000; ++i) {
    uint32_t channel = 0;
    uint64_t count = 0;
    bool consumed = false;
    ZResult r = queue->readStream(&channel, buffer, readSize, &count, &consumed, ack);
    if (r.failed()) break;
    if (count > readSize) __builtin_trap();
  }
  for (int i = 0; i < 10000; ++i) {
    uint32_t channel = 0;
    uint32_t flags = 0;
    ZSmartPtr<ZData> message;
    if (queue->readMessage(&channel, &flags, message).failed()) break;
    if (!message) __builtin_trap();
  }
}

// Everything readable, stream bytes then messages, for comparing queues.
std::string collect(ZUDPRecvQueue* queue, uint64_t readSize) {
  std::string out;
  uint8_t buffer[4096];
  ZUDPPacket ack;
  for (int i = 0; i < 10000; ++i) {
    uint64_t count = 0;
    bool consumed = false;
    if (queue->readStream(nullptr, buffer, readSize, &count, &consumed, ack).failed()) break;
    out.append(reinterpret_cast<const char*>(buffer), count);
  }
  for (int i = 0; i < 10000; ++i) {
    ZSmartPtr<ZData> message;
    if (queue->readMessage(nullptr, nullptr, message).failed()) break;
    out.append(reinterpret_cast<const char*>(message->bytes()), message->length());
  }
  return out;
}

bool sameAck(const ZUDPPacket& a, const ZUDPPacket& b) {
  return a.sequence == b.sequence && a.transmissionId == b.transmissionId &&
         a.window == b.window && a.payloadLength == b.payloadLength &&
         std::memcmp(a.payload, b.payload, a.payloadLength) == 0;
}

// Packets taken by a second queue a run at a time.
struct RunTwin {
  ZSmartPtr<ZUDPRecvQueue> queue;
  std::vector<ZUDPPacket*> run;
  ZUDPPacket lastSingleAck;
  bool singleGap = false;
  bool singleEmpty = false;

  ~RunTwin() {
    for (ZUDPPacket* record : run) delete record;
  }
  // The single queue took `packet` (as it was before) with this result.
  void add(const ZUDPPacket& packet, const ZUDPPacket& ack, bool empty) {
    run.push_back(new ZUDPPacket(packet));
    lastSingleAck = ack;
    singleGap |= ack.payloadLength > 0;
    singleEmpty |= empty;
    if (run.size() == 16) flush();
  }
  void flush() {
    if (run.empty()) return;
    ZUDPPacket ack;
    bool readable = false, empty = false, gap = false;
    queue->receiveRun(run.data(), run.size(), &readable, ack, &empty, &gap);
    if (!sameAck(ack, lastSingleAck) || gap != singleGap || empty != singleEmpty)
      __builtin_trap();
    for (ZUDPPacket* record : run) delete record;
    run.clear();
    singleGap = singleEmpty = false;
  }
};

}  // namespace

// Lines are still formatted, but not printed: the run would drown in them.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  wzfuzz::silenceLogger();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t flags = data[0];
  const bool encrypted = flags & 1;
  const bool readEach = flags & 2;
  const uint64_t readSize = 1 + ((flags >> 2) & 15) * 251u;
  const uint32_t window = (flags & 0x80) ? 8192 : kZUDPDefaultWindow;
  const bool runs = (flags & 0x40) && !readEach;
  data += 1;
  size -= 1;

  ZSmartPtr<ZUDPRecvQueue> queue;
  ZUDPRecvQueue::create(queue, kZUDPDatagramLimit, window);
  RunTwin twin;
  if (runs) ZUDPRecvQueue::create(twin.queue, kZUDPDatagramLimit, window);
  ZSmartPtr<ZAESCryptorCBC> cryptor;
  if (encrypted) {
    ZSmartPtr<ZData> key;
    ZData::dataWithBytes(key, kKey, sizeof kKey);
    if (queue->setDecryptionKey(key).failed()) __builtin_trap();
    if (runs && twin.queue->setDecryptionKey(key).failed()) __builtin_trap();
    ZAESCryptorCBC_Apple::create(cryptor, kKey, 128, ZUDPPacket::kInitialisationVector);
  }

  auto packet = std::make_unique<ZUDPPacket>();
  auto copy = std::make_unique<ZUDPPacket>();
  auto ack = std::make_unique<ZUDPPacket>();
  static uint8_t out[kZUDPReceiveBufferSize + 64];
  while (size >= 2) {
    size_t length = (size_t(data[0]) << 8) | data[1];
    data += 2;
    size -= 2;
    if (length > size) length = size;
    if (length > kZUDPReceiveBufferSize) length = kZUDPReceiveBufferSize;
    const uint8_t* bytes = data;
    data += length;
    size -= length;

    packet->clear();
    if (ZUDPPacket::parse(*packet, bytes, length, kZUDPMaxPayload).failed()) continue;

    // What was parsed writes back to the same datagram (the handshake's
    // reserved byte is always written as 0).
    size_t written = 0;
    if (ZUDPPacket::serialize(*packet, out, sizeof out, &written).failed()) __builtin_trap();
    if (written != length) __builtin_trap();
    for (size_t i = 0; i < length; ++i) {
      if (i == 11 && packet->type != kZUDPPacketData && packet->type != kZUDPPacketAck &&
          !zudpIsMessageType(packet->type))
        continue;
      if (out[i] != bytes[i]) __builtin_trap();
    }

    if (encrypted && encryptable(*packet) && packet->payloadLength % 16 == 0) {
      if (cryptor->reset(ZUDPPacket::kInitialisationVector).failed()) continue;
      if (cryptor->encrypt(packet->payload, packet->payloadLength, nullptr).failed()) continue;
      *copy = *packet;
      const uint32_t sealed = copy->payloadLength;
      if (ZUDPPacket::decrypt(*copy, cryptor).succeeded() && copy->payloadLength + 3 > sealed)
        __builtin_trap();
    }

    bool readable = false;
    bool empty = false;
    ack->clear();
    if (packet->type == kZUDPPacketShift) {
      queue->receiveShift(*packet, &readable, *ack);
      if (runs) {
        twin.flush();
        ZUDPPacket twinAck;
        twin.queue->receiveShift(*packet, nullptr, twinAck);
        if (!sameAck(twinAck, *ack)) __builtin_trap();
      }
    } else if (packet->type == kZUDPPacketData || zudpIsMessageType(packet->type)) {
      if (runs) *copy = *packet;
      queue->receiveData(*packet, &readable, *ack, &empty);
      if (runs) twin.add(*copy, *ack, empty);
    } else {
      continue;
    }
    if (ack->payloadLength > ZUDPPacket::kPayloadCapacity) __builtin_trap();
    ZUDPPacket::serialize(*ack, out, sizeof out, &written);
    if (readEach && readable) drain(queue, readSize);
  }
  if (runs) {
    twin.flush();
    if (collect(twin.queue, readSize) != collect(queue, readSize)) __builtin_trap();
  }
  drain(queue, readSize);
  return 0;
}
