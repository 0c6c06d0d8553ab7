// Reads the plain byte stream back from the encrypted frames that
// ZCryptOutputStream writes (the format is described in
// ZCryptFrameEncoder.h), pulling the ciphertext from a source stream. The
// ciphertext is read ahead into a 32 KiB ring, refilled only when empty and
// then as far as the source gives without waiting, so that one source read
// serves many frames. A source in memory (ZDataInputStream) is decrypted
// where it lies, without the copy into the ring.
//
// A header announcing an impossible length (over 32766) stops the stream
// for good with kZResultOverflow; a source that ends inside a frame gives
// kZResultIncomplete instead of the end. The format has no MAC: other
// damage goes unnoticed.
//
// Threading: the stream's mutex guards the decoder and the ring; read()
// holds it for its whole run, including the source's non-blocking reads.
// waitForDataWithTimeout() waits on the source outside the mutex, so
// cancel() and setTimeout() (the base's) stay reachable. Owns the ring and
// holds the source.
#pragma once

#include <cstdint>
#include <pthread.h>

#include "foundation/MSubstreamInfo.h"
#include "foundation/ZInputStream.h"
#include "foundation/ZRingBuffer.h"
#include "foundation/services/ZCryptFrameDecoder.h"

class ZData;
class ZDataInputStream;

class ZCryptInputStream : public ZInputStream, public MSubstreamInfo {
  Z_DECLARE_CLASS_WITH_INTERFACES(ZCryptInputStream, ZInputStream, MSubstreamInfo)

 public:
  static constexpr uint64_t kRawBufferSize = 32768;

  static void create(ZSmartPtr<ZCryptInputStream>& out, ZInputStream* source);
  ~ZCryptInputStream() override;

  // An AES-128 key from the first 16 bytes of key (at least 16), the chain
  // starting from a zero IV; set before any data flows. Setting a key again
  // restarts the chain.
  ZResult setKey(const ZData* key);

  // 0 with the count of plain bytes delivered; -102 when none could be
  // delivered now; -103 at the source's end once every byte before it has
  // been delivered; the source's failure, -6 for a frame cut off by the
  // end, -4 for an impossible frame length or -120 without a key, with the
  // count delivered by this call.
  ZResult read(void* buffer, uint64_t length, uint64_t* bytesRead) override;
  // 0 at once when plain bytes are waiting or the ciphertext already read
  // ahead completes a frame; otherwise the source's own wait.
  ZResult waitForDataWithTimeout(double seconds) override;
  // The source's run-loop source.
  void runLoopSource(ZSmartPtr<MRunLoopSource>& out) override;
  // The source stream.
  void substream(ZSmartPtr<ZStream>& out) override;

 private:
  explicit ZCryptInputStream(ZInputStream* source);

  // Ciphertext decrypted ahead when a read has less room left than that.
  static constexpr uint64_t kSmallDecode = 1024;

  // Feeds read-ahead ciphertext to the decoder, at most limit bytes a
  // step, until plain bytes are waiting or the ring is empty.
  ZResult decodeBuffered(uint64_t limit = UINT64_MAX);
  // Fills the empty ring from the source without waiting.
  ZResult refill();
  // With the ring empty, decrypts from a memory source's unread bytes in
  // place, as read() does from the ring; false when the source is not in
  // memory or has nothing unread (refill() then meets what follows).
  bool decodeInPlace(uint8_t* out, size_t capacity, uint64_t want, uint64_t& delivered,
                     ZResult& result);
  void lock() { pthread_mutex_lock(&m_mutex); }
  void unlock() { pthread_mutex_unlock(&m_mutex); }

  pthread_mutex_t m_mutex;
  ZSmartPtr<ZInputStream> m_source;
  // The source itself when it is in memory, else null.
  ZDataInputStream* m_memory = nullptr;
  ZRingBuffer m_raw;
  ZCryptFrameDecoder m_decoder;
};
