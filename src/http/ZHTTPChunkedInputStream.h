// Decodes a chunked transfer coding (RFC 9112 7.1) from a source stream: it
// reads the source in blocks, hands out the chunk data and consumes the
// framing. Chunk extensions are skipped and trailer fields read and
// dropped. Bytes the source delivered after the end of the chunked body
// are kept for the caller (surplus()), as they start the next message.
//
// Hostile framing fails the read: a size line that is not 1*HEXDIG with an
// optional extension ending in CR LF, a missing CR LF after a chunk, a
// bare LF, a control character in an extension or trailer, a trailer line
// without a field name, an extension above 4096 bytes or trailers above
// 64 KiB give kZResultFail; a chunk size above 2^31 - 1 gives
// kZResultOverflow. The source ending before the last chunk gives its
// result (kZResultEOF), logged as "chunked fail".
//
// Log lines use the tag "ZHTTPChunkedInputStream", level 3.
//
// Threading: one reader at a time; the mutex is held for the whole of a
// read, never across a wait.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/ZInputStream.h"

class ZData;

// The decoder's state machine over bytes in memory; the stream and the
// fuzz and benchmark programs drive it.
class ZHTTPChunkedDecoder {
 public:
  // Decodes from input into output until either is used up or the body
  // ends; consumed and produced get the counts. 0 or a failure; after a
  // failure the decoder is to be dropped.
  ZResult decode(const uint8_t* input, size_t inputLength, uint8_t* output, size_t outputLength,
                 size_t* consumed, size_t* produced);
  bool isFinished() const { return m_state == kFinished; }
  void reset() { *this = ZHTTPChunkedDecoder(); }

 private:
  enum State : int32_t {
    kSize,
    kExtension,
    kSizeLF,
    kData,
    kDataCR,
    kDataLF,
    kTrailerStart,
    kTrailerField,
    kTrailerLF,
    kEndLF,
    kFinished,
  };
  ZResult fail(const char* why);

  State m_state = kSize;
  uint64_t m_size = 0;
  bool m_hasDigits = false;
  uint64_t m_left = 0;
  uint32_t m_extensionBytes = 0;
  uint32_t m_trailerBytes = 0;
  bool m_trailerColon = false;
};

class ZHTTPChunkedInputStream : public ZInputStream {
  Z_DECLARE_CLASS(ZHTTPChunkedInputStream, ZInputStream)

 public:
  static constexpr size_t kBufferSize = 16384;

  ZHTTPChunkedInputStream();
  ~ZHTTPChunkedInputStream() override;

  // Starts a new body over the source; drops what the last one left.
  ZResult setSource(ZInputStream* source);

  // 0 at once when finished or while undecoded bytes wait, else the
  // source's wait.
  ZResult waitForDataWithTimeout(double seconds) override;
  // Chunk data: 0 with at least one byte, kZResultSocketEmpty when the
  // source has nothing now, kZResultEOF after the last chunk, or a
  // failure (see above).
  ZResult read(void* buffer, uint64_t length, uint64_t* bytesRead) override;
  void runLoopSource(ZSmartPtr<MRunLoopSource>& out) override;

  bool isFinished();
  // The bytes read past the end of the chunked body; null when none.
  void surplus(ZSmartPtr<ZData>& out);

 private:
  pthread_mutex_t m_mutex;
  ZSmartPtr<ZInputStream> m_source;
  ZHTTPChunkedDecoder m_decoder;
  uint8_t m_buffer[kBufferSize];
  size_t m_start = 0;
  size_t m_end = 0;
};
