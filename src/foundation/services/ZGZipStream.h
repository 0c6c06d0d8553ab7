// An output stream that compresses what is written to it into another
// output stream, in raw deflate, zlib or gzip framing (kZZLibFraming*).
// Made, given its destination, written, then finished: either with a sync
// flush (the receiver can inflate everything so far and the stream goes
// on) or as the end of the compressed stream.
//
// A failed write of the destination ends the stream: bytes in flight are
// lost, so that write's result is the answer of every later write and
// finish.
//
// Threading: the stream mutex guards the compressor and the settings; it
// is released around every write to the destination, so a slow socket
// does not hold it. One writer at a time. Holds the destination.
#pragma once

#include <cstdint>

#include "foundation/ZOutputStream.h"
#include "foundation/services/ZZLibHelper.h"

class ZGZipStream : public ZOutputStream {
  Z_DECLARE_CLASS(ZGZipStream, ZOutputStream)

 public:
  // Compressed bytes reach the destination in pieces of up to this size.
  static constexpr uint32_t kBufferSize = 16u << 10;

  // Level 9, no sync flush, no destination yet.
  explicit ZGZipStream(int32_t framing);
  ~ZGZipStream() override;

  void setDestination(ZOutputStream* destination);
  void setSyncFlush(bool syncFlush);
  // Deflate level 0..9; taken at the first write.
  void setLevel(int32_t level);

  // Compresses the bytes into the destination: 0, -1 for no bytes or after
  // the end was written, -120 without a destination, -130 from zlib, or the
  // destination's failure.
  ZResult write(const void* bytes, uint64_t length) override;
  // Writes out what deflate holds: a sync flush point with syncFlush set,
  // else the end of the compressed stream, after which writes fail.
  virtual ZResult finish();

 private:
  // Writes out the compressed bytes with the mutex released.
  ZResult deliver(ZOutputStream* destination, const uint8_t* bytes, uint32_t length);

  int32_t m_framing;
  ZSmartPtr<ZOutputStream> m_destination;
  ZSmartPtr<ZZLibHelper> m_codec;
  int32_t m_level = 9;
  bool m_syncFlush = false;
  bool m_finished = false;
  ZResult m_failure = kZResultOK;
  uint8_t m_buffer[kBufferSize];
};
