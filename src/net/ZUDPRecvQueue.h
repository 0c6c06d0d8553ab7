// The receive side of one ZUDP connection: orders data packets and message
// fragments by sequence number, drops old and duplicate ones, delivers
// stream bytes in order and messages as soon as they are complete, skips
// numbers on a shift request, and builds the acknowledgement for every
// packet it takes. Packets that would overrun the receive window are
// dropped (the peer retransmits what it still needs).
//
// Threading: every operation takes the queue's recursive mutex; the
// receiver thread and user threads (reads) call in. No callbacks.
#pragma once

#include <cstdint>
#include <deque>
#include <pthread.h>
#include <vector>

#include "foundation/ZData.h"
#include "foundation/ZObject.h"
#include "foundation/ZResult.h"
#include "net/ZUDPPacket.h"

class ZAESCryptorCBC;

class ZUDPRecvQueue : public ZObject {
  Z_DECLARE_CLASS(ZUDPRecvQueue, ZObject)

 public:
  static void create(ZSmartPtr<ZUDPRecvQueue>& out, uint32_t datagramLimit, uint32_t window);
  ~ZUDPRecvQueue() override;

  // Takes a data packet or message fragment (decrypting it first when a key
  // is set) and builds the acknowledgement for it into ack.
  ZResult receiveData(ZUDPPacket& packet, bool* outReadable, ZUDPPacket& ack, bool* outEmpty);
  // Takes packets in turn as receiveData does, under one lock, and builds
  // one acknowledgement after the last (echoing the last packet's id).
  // The records themselves go into the queue: each one kept is replaced in
  // `packets` by a spare, in no particular state. *outEmpty: an empty data packet was
  // among them; *outGap: the acknowledgement of some packet would have
  // carried blocks (a gap stood before the highest number).
  ZResult receiveRun(ZUDPPacket** packets, size_t count, bool* outReadable, ZUDPPacket& ack,
                     bool* outEmpty, bool* outGap);
  ZResult receiveShift(const ZUDPPacket& packet, bool* outReadable, ZUDPPacket& ack);
  // In-order stream bytes: kZResultOK with the count, kZResultSocketEmpty
  // when none. *outConsumed tells whether a window-update acknowledgement
  // was built into ack.
  ZResult readStream(uint32_t* outChannel, void* buffer, uint64_t capacity, uint64_t* outCount,
                     bool* outConsumed, ZUDPPacket& ack);
  // The first complete message: kZResultOK, or kZResultSocketEmpty. The
  // data is the reassembly buffer, valid until the next call.
  ZResult readMessage(uint32_t* outChannel, uint32_t* outFlags, ZSmartPtr<ZData>& out);
  bool hasReadable();
  uint32_t freeWindow();
  // The first 16 bytes are the AES-128 key; null switches decryption off.
  ZResult setDecryptionKey(const ZData* key);

  uint16_t expectedSequence();
  uint64_t queuedPackets();

 private:
  ZUDPRecvQueue(uint32_t datagramLimit, uint32_t window);

  ZUDPPacket* newRecord();
  // Under the mutex: decrypts and files one packet; true when it was kept.
  // With `adopt` (the address holding &packet) the record itself is kept
  // and *adopt gets a spare, else a copy is kept.
  bool fileLocked(ZUDPPacket& packet, ZUDPPacket** adopt, bool* outEmpty);
  void recycle(ZUDPPacket* record);
  // How far entry `index` is ahead of the expected number.
  uint16_t distance(size_t index) const;
  // Entries at the front whose sequence numbers run on from the expected one.
  size_t inOrderPrefix() const;
  // Index range [first, last] of the first complete message; false if none.
  bool findCompleteMessage(size_t* first, size_t* last) const;
  void compact();
  void buildAck(uint16_t echoedId, ZUDPPacket& ack);

  pthread_mutex_t m_mutex;
  uint32_t m_datagramLimit;
  uint32_t m_window;
  std::deque<ZUDPPacket*> m_queue;
  std::vector<ZUDPPacket*> m_free;
  uint16_t m_expected = 1;
  uint64_t m_queuedBytes = 0;
  uint16_t m_lastEchoedId = 0;
  ZSmartPtr<ZMutableData> m_reassembly;
  ZSmartPtr<ZAESCryptorCBC> m_cryptor;
  // Scratch of findCompleteMessage, by channel up to the highest seen: the
  // index of the open first fragment, valid while run equals m_openRun.
  struct OpenHead {
    uint32_t run = 0;
    uint32_t index = 0;
  };
  mutable std::vector<OpenHead> m_openHeads;
  mutable uint32_t m_openRun = 0;
};
