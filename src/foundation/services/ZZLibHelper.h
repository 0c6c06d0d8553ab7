// Stateful wrapper over zlib: one inflate and one deflate stream kept across
// calls, for protocols whose compressed stream spans many messages, plus
// one-shot inflation of whole buffers. Framing: 0 raw deflate, 1 zlib, 2 gzip;
// 3 is HTTP's "deflate", which streams resolve to zlib or raw deflate from
// the first bytes (deflateFraming) and the helper itself does not take.
//
// Threading: no lock; one helper serves one thread at a time. Each direction
// is set up on first use and keeps its framing until the helper is destroyed.
#pragma once

#include <cstdint>
#include <zlib.h>

#include "foundation/ZData.h"
#include "foundation/ZObject.h"
#include "foundation/ZResult.h"
#include "foundation/ZVector.h"

enum : int32_t {
  kZZLibFramingRaw = 0,
  kZZLibFramingZLib = 1,
  kZZLibFramingGZip = 2,
  kZZLibFramingZLibOrRaw = 3,
};

// Default limit of one-shot inflation: a few bytes of hostile input must not
// claim gigabytes.
constexpr uint64_t kZZLibDefaultMaxOutput = uint64_t{256} << 20;

class ZZLibHelper : public ZObject {
  Z_DECLARE_CLASS(ZZLibHelper, ZObject)

 public:
  ZZLibHelper();
  ~ZZLibHelper() override;

  // Inflates (zlib framing) with a sync flush: kZResultOK when zlib made
  // progress, kZResultZLibError for any other outcome, the end of the stream
  // included.
  ZResult decompressBuffer(const void* input, uint32_t inputLength, void* output,
                           uint32_t outputLength);
  // Inflates and writes the advanced cursors back: kZResultOK,
  // kZResultZLibBufError (no progress possible), kZResultEOF (end of the
  // compressed stream, in gzip framing of one member: a following member
  // needs a new helper) or kZResultZLibError.
  ZResult decompressBufferPart(const uint8_t** input, uint32_t* inputLength, uint8_t** output,
                               uint32_t* outputLength, bool flush, int32_t framing);
  // Deflates with the zlib flush value (0, 2 sync, 4 finish); a null input
  // or length means no input. Results as for decompressBufferPart.
  ZResult compressBufferPart(const uint8_t** input, uint32_t* inputLength, uint8_t** output,
                             uint32_t* outputLength, int32_t flush, int32_t framing,
                             int32_t level);

  // One-shot inflation (zlib framing) into a buffer of *outputLength bytes,
  // *outputLength set to the length inflated: kZResultOK,
  // kZResultZLibBufError when the output is too small or the input is cut
  // off, kZResultFail for damaged input.
  static ZResult uncompress(const void* input, uint64_t inputLength, void* output,
                            uint64_t* outputLength);
  // Inflates one whole compressed stream into out (replacing its content);
  // in gzip framing every member of the file, one after the other (bytes
  // after the last member that start no other are ignored).
  // Cut-off or damaged input, or output beyond maxOutput bytes, fails with
  // out emptied: kZResultZLibError for damage, kZResultZLibBufError for a
  // cut-off stream, kZResultOverflow past the cap.
  static ZResult decompressBytes(const void* input, uint64_t inputLength, int32_t framing,
                                 ZByteStorage& out,
                                 uint64_t maxOutput = kZZLibDefaultMaxOutput);

  // Inflates a whole data object; null for cut-off or damaged input or
  // output beyond maxOutput bytes.
  static void decompressData(ZSmartPtr<ZMutableData>& out, const ZData* data, int32_t framing,
                             uint64_t maxOutput = kZZLibDefaultMaxOutput);
  // decompressData under its other name.
  static void inflateData(ZSmartPtr<ZMutableData>& out, const ZData* data, int32_t framing) {
    decompressData(out, data, framing);
  }

  // zlib window bits of a framing, 0 for an unknown framing.
  static int windowBits(int32_t framing);
  // The framing of a "deflate" body that begins with these bytes:
  // kZZLibFramingZLib after a zlib header (RFC 1950), else
  // kZZLibFramingRaw, as many servers send it. Two bytes tell; one byte
  // alone is judged by itself.
  static int32_t deflateFraming(const uint8_t* bytes, uint64_t length);

 private:
  z_stream m_inflateStream;
  bool m_inflateReady = false;
  bool m_inflateFailed = false;
  z_stream m_deflateStream;
  bool m_deflateReady = false;
  bool m_deflateFailed = false;
};

// ZZLibHelper::uncompress under its other name.
inline ZResult uncompressBuffer(const void* input, uint64_t inputLength, void* output,
                                uint64_t* outputLength) {
  return ZZLibHelper::uncompress(input, inputLength, output, outputLength);
}
