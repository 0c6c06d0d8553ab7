// An input stream that inflates what it reads from another input stream
// (raw deflate, zlib or gzip framing, kZZLibFraming*; with
// kZZLibFramingZLibOrRaw the first two bytes choose zlib or raw deflate). A source length
// limits how many compressed bytes one run takes from the source, for
// protocols that send a compressed piece inside a longer message; each
// setSourceLength() starts a new run over the same inflate state.
//
// In gzip framing the compressed stream is a series of members: after one,
// the next two bytes tell whether another follows, so its end is known
// only once they, the source's end or the run's limit have come. Bytes
// after the last member that start no other are ignored.
//
// A source that ends before the compressed stream does is an error
// (kZResultZLibBufError), as is damaged input (kZResultZLibError): neither
// looks like the end. Both stay: every later read and wait answers them. A
// read that produced bytes answers kZResultOK with them; a failure met on
// the way is answered by the next read. readToEnd() stops with null beyond
// maxOutput bytes. A source without a length limit that ends before giving
// any byte held no compressed stream: the stream ends at once, with
// nothing inflated (an empty body).
//
// Threading: the stream mutex guards the inflate state and the buffers;
// it is released around every call into the source. One reader at a time.
// Holds the source.
#pragma once

#include <cstdint>

#include "foundation/ZInputStream.h"
#include "foundation/ZVector.h"
#include "foundation/services/ZZLibHelper.h"

class ZGUnZipStream : public ZInputStream {
  Z_DECLARE_CLASS(ZGUnZipStream, ZInputStream)

 public:
  // Compressed bytes taken from the source by one read of it.
  static constexpr uint32_t kSourceChunk = 2048;

  explicit ZGUnZipStream(int32_t framing);
  ~ZGUnZipStream() override;

  void setSource(ZInputStream* source);
  // Compressed bytes to take from the source from now on; negative for no
  // limit (the state at creation).
  void setSourceLength(int64_t length);
  // The most readToEnd() gathers; kZZLibDefaultMaxOutput at creation.
  void setMaxOutput(uint64_t bytes);

  // kZResultOK with the count of inflated bytes; kZResultEOF once the
  // compressed stream has ended; kZResultSocketEmpty when nothing can be
  // produced now; kZResultFail when the limited run needs more than its
  // source length; kZResultZLibBufError for a source that ended early,
  // kZResultZLibError for damaged input, kZResultNotReady without a source,
  // or the source's failure.
  ZResult read(void* buffer, uint64_t length, uint64_t* bytesRead) override;
  // kZResultOK at once when a read would not block; otherwise the source's
  // wait.
  ZResult waitForDataWithTimeout(double seconds) override;
  // Everything up to the end; null on failure or beyond maxOutput bytes.
  void readToEnd(ZSmartPtr<ZMutableData>& out) override;
  // The source's run-loop source.
  void runLoopSource(ZSmartPtr<MRunLoopSource>& out) override;

 private:
  bool limitReached() const { return m_sourceLength >= 0 && m_consumed >= m_sourceLength; }
  // Whether the framing is known, choosing it once enough input is in.
  bool framingKnown();
  // Waiting for the bytes that choose the framing.
  bool framingUndecided() const {
    return m_framing == kZZLibFramingZLibOrRaw && m_input.length < 2 && !m_sourceEnded &&
           !limitReached();
  }
  // Inflates the buffered input into out, advancing produced.
  ZResult inflateBuffered(uint8_t* out, uint64_t length, uint64_t& produced);
  // After a gzip member: whether the buffered input starts another.
  bool nextMemberFollows() const;

  int32_t m_framing;
  ZSmartPtr<ZInputStream> m_source;
  int64_t m_sourceLength = -1;
  int64_t m_consumed = 0;
  ZSmartPtr<ZZLibHelper> m_codec;
  ZByteStorage m_input{ZVectorGrowPowersOfTwo | ZVectorNeverShrink};
  bool m_pending = false;
  bool m_ended = false;
  // A gzip member has ended; whether another follows is not known yet.
  bool m_memberEnded = false;
  bool m_sourceEnded = false;
  // Some byte has come from the source.
  bool m_tookInput = false;
  ZResult m_failure = kZResultOK;
  uint64_t m_maxOutput = kZZLibDefaultMaxOutput;
};
