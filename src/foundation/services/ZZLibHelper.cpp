/*
 * Wraps zlib in two ways. The buffer methods keep one inflate and one deflate stream in the
 * helper, set up on first use, so that a long stream can be passed through in pieces over many
 * calls, in order. uncompress and decompressBytes take a whole input and keep their stream local,
 * the first filling a buffer of fixed size and the second growing its storage up to a limit.
 * zlib's codes are mapped so that callers can tell the end of a stream and a lack of room or input
 * from damaged data.
 */
#include "foundation/services/ZZLibHelper.h"

#include <algorithm>
#include <climits>

#include "foundation/ZLog.h"

Z_CLASS_NAME_DEF(ZZLibHelper);

namespace {

const char kTag[] = "ZZLibHelper";

// zlib may leave msg null, which must not reach a %s.
const char* message(const z_stream& zs) { return zs.msg ? zs.msg : "(no message)"; }

// Z_BUF_ERROR gets a result of its own because it does not spoil the stream: no progress was
// possible, and the call can be repeated with more input or room. A stream that asks for a preset
// dictionary falls under the default.
ZResult resultFromZLib(int rc) {
  switch (rc) {
    case Z_OK:
      return kZResultOK;
    case Z_BUF_ERROR:
      return kZResultZLibBufError;
    case Z_STREAM_END:
      return kZResultEOF;
    default:
      return kZResultZLibError;
  }
}

// zlib counts its input in 32 bits: the next piece of a longer input once
// the last is used up.
void feedInput(z_stream& zs, const uint8_t*& in, uint64_t& inLeft) {
  // Bytes not yet consumed must stay in place, so nothing happens until avail_in is 0. An input of
  // 5 GiB goes in as 4,294,967,295 bytes and then 1,073,741,825.
  if (zs.avail_in != 0 || inLeft == 0) return;
  const uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(inLeft, UINT_MAX));
  zs.next_in = const_cast<Bytef*>(in);
  zs.avail_in = take;
  in += take;
  inLeft -= take;
}

}  // namespace

// zlib reads the allocator fields during set-up, and zeros there select its default allocators.
ZZLibHelper::ZZLibHelper() {
  zeroMemory(&m_inflateStream, sizeof m_inflateStream);
  zeroMemory(&m_deflateStream, sizeof m_deflateStream);
}

// The ready flags say just that set-up was tried. A stream is ended if it was tried and did not
// fail, since otherwise it holds no zlib state to release.
ZZLibHelper::~ZZLibHelper() {
  if (m_inflateReady && !m_inflateFailed) inflateEnd(&m_inflateStream);
  if (m_deflateReady && !m_deflateFailed) deflateEnd(&m_deflateStream);
}

// zlib encodes the framing in this number: with MAX_WBITS at 15, raw is -15, zlib 15 and gzip 31.
// An unknown framing gives 0, which callers must catch themselves, because inflateInit2 accepts 0
// as "take the window size from the header".
int ZZLibHelper::windowBits(int32_t framing) {
  switch (framing) {
    case kZZLibFramingRaw:
      return -MAX_WBITS;
    case kZZLibFramingZLib:
      return MAX_WBITS;
    case kZZLibFramingGZip:
      return MAX_WBITS + 16;
    default:
      return 0;
  }
}

int32_t ZZLibHelper::deflateFraming(const uint8_t* bytes, uint64_t length) {
  // Method 8 (deflate) with a window of at most 32 KiB, and a check value
  // that makes the first two bytes a multiple of 31.
  if (length == 0 || (bytes[0] & 0x0f) != 8 || (bytes[0] >> 4) > 7) return kZZLibFramingRaw;
  // The bytes 0x78 0x9c form 30876, which is 31 times 996, so they count as a zlib header. A
  // single byte 0x78 is taken for zlib too, as there is no second byte to check.
  if (length >= 2 && ((bytes[0] << 8) | bytes[1]) % 31 != 0) return kZZLibFramingRaw;
  return kZZLibFramingZLib;
}

ZResult ZZLibHelper::decompressBuffer(const void* input, uint32_t inputLength, void* output,
                                      uint32_t outputLength) {
  // The stream is shared with decompressBufferPart, and whichever runs first fixes the framing;
  // here that is zlib's. A failed set-up is remembered and fails all later calls without another
  // try.
  if (!m_inflateReady) {
    m_inflateReady = true;
    const int rc = inflateInit(&m_inflateStream);
    if (rc != Z_OK) {
      zLog(kTag, this, 2, "decompressBuffer(): init error %d %s", rc, message(m_inflateStream));
      m_inflateFailed = true;
    }
  }
  if (m_inflateFailed) return kZResultZLibError;
  m_inflateStream.next_in = static_cast<Bytef*>(const_cast<void*>(input));
  m_inflateStream.avail_in = inputLength;
  m_inflateStream.next_out = static_cast<Bytef*>(output);
  m_inflateStream.avail_out = outputLength;
  const int rc = inflate(&m_inflateStream, Z_SYNC_FLUSH);
  // Z_OK alone counts as success: reaching the end of the stream, or making no progress, is
  // answered with kZResultZLibError. The caller is not told how much was consumed or written.
  if (rc == Z_OK) return kZResultOK;
  zLog(kTag, this, 2, "decompressBuffer(): inflate error %d %s.", rc, message(m_inflateStream));
  zLog(kTag, this, 2, "decompressBuffer(): initial src: %p %d dst: %p %d.", input,
       static_cast<int>(inputLength), output, static_cast<int>(outputLength));
  zLog(kTag, this, 2, "decompressBuffer(): now in: %p %d, out: %p %d.",
       static_cast<void*>(m_inflateStream.next_in), static_cast<int>(m_inflateStream.avail_in),
       static_cast<void*>(m_inflateStream.next_out), static_cast<int>(m_inflateStream.avail_out));
  return kZResultZLibError;
}

// Pointers and lengths are moved past what was used: if 60 of 100 input bytes are consumed, *input
// advances by 60 and *inputLength becomes 40. The caller goes on from there until kZResultEOF. The
// framing matters on the first call alone.
ZResult ZZLibHelper::decompressBufferPart(const uint8_t** input, uint32_t* inputLength,
                                          uint8_t** output, uint32_t* outputLength, bool flush,
                                          int32_t framing) {
  if (!m_inflateReady) {
    m_inflateReady = true;
    const int bits = windowBits(framing);
    // An unknown framing is turned into a set-up failure without asking zlib.
    const int rc = bits == 0 ? Z_STREAM_ERROR : inflateInit2(&m_inflateStream, bits);
    if (rc != Z_OK) {
      zLog(kTag, this, 2, "decompressBufferPart(): init error %d %s", rc,
           message(m_inflateStream));
      m_inflateFailed = true;
    }
  }
  if (m_inflateFailed) return kZResultZLibError;
  m_inflateStream.next_in = const_cast<Bytef*>(*input);
  m_inflateStream.avail_in = *inputLength;
  m_inflateStream.next_out = *output;
  m_inflateStream.avail_out = *outputLength;
  const int rc = inflate(&m_inflateStream, flush ? Z_SYNC_FLUSH : Z_NO_FLUSH);
  *input = m_inflateStream.next_in;
  *inputLength = m_inflateStream.avail_in;
  *output = m_inflateStream.next_out;
  *outputLength = m_inflateStream.avail_out;
  const ZResult result = resultFromZLib(rc);
  // The end of the stream and a lack of progress are normal outcomes for piecewise use, so they
  // are not logged.
  if (result == kZResultZLibError)
    zLog(kTag, this, 2, "decompressBufferPart(): inflate error %d %s", rc,
         message(m_inflateStream));
  return result;
}

ZResult ZZLibHelper::compressBufferPart(const uint8_t** input, uint32_t* inputLength,
                                        uint8_t** output, uint32_t* outputLength, int32_t flush,
                                        int32_t framing, int32_t level) {
  if (!m_deflateReady) {
    // A failed set-up stays failed: every later call on this helper fails.
    m_deflateReady = true;
    // Framing and level are read on the first call alone; later values have no effect on the
    // running stream.
    const int bits = windowBits(framing);
    const int rc = bits == 0 ? Z_STREAM_ERROR
                             : deflateInit2(&m_deflateStream, level, Z_DEFLATED, bits, 8,
                                            Z_DEFAULT_STRATEGY);
    if (rc != Z_OK) {
      zLog(kTag, this, 2, "compressBufferPart(): init error %d %s", rc,
           message(m_deflateStream));
      m_deflateFailed = true;
    }
  }
  if (m_deflateFailed) return kZResultZLibError;
  // zlib's other flush modes, such as Z_BLOCK, are refused before the stream or the caller's
  // pointers are touched.
  if (flush != Z_NO_FLUSH && flush != Z_SYNC_FLUSH && flush != Z_FINISH &&
      flush != Z_PARTIAL_FLUSH && flush != Z_FULL_FLUSH)
    return kZResultZLibError;
  // A call without input is allowed, to flush or finish what zlib still holds. The input pointers
  // may then be null, so they are not written back either.
  const bool hasInput = input && inputLength && *input;
  m_deflateStream.next_in = hasInput ? const_cast<Bytef*>(*input) : nullptr;
  m_deflateStream.avail_in = hasInput ? *inputLength : 0;
  m_deflateStream.next_out = *output;
  m_deflateStream.avail_out = *outputLength;
  // With Z_FINISH the stream is complete when the result is kZResultEOF. Until then the caller
  // repeats the call with Z_FINISH and fresh output room.
  const int rc = deflate(&m_deflateStream, flush);
  if (hasInput) {
    *input = m_deflateStream.next_in;
    *inputLength = m_deflateStream.avail_in;
  }
  *output = m_deflateStream.next_out;
  *outputLength = m_deflateStream.avail_out;
  const ZResult result = resultFromZLib(rc);
  if (result == kZResultEOF)
    zLog(kTag, this, 3, "compressBufferPart(): deflate stream finish");
  else if (result == kZResultZLibError)
    zLog(kTag, this, 3, "compressBufferPart(): deflate error %d %s", rc,
         message(m_deflateStream));
  return result;
}

// *outputLength gives the buffer's capacity going in and receives the size produced, but on
// success alone; after a failure it still holds the capacity. Zlib framing is expected.
ZResult ZZLibHelper::uncompress(const void* input, uint64_t inputLength, void* output,
                                uint64_t* outputLength) {
  // zlib's own uncompress() answers the same Z_DATA_ERROR for cut-off input
  // as for damaged input; inflating here tells them apart.
  z_stream zs;
  zeroMemory(&zs, sizeof zs);
  if (inflateInit(&zs) != Z_OK) return kZResultFail;
  const auto* in = static_cast<const uint8_t*>(input);
  uint64_t inLeft = inputLength;
  // inflate() refuses a null output even with no room.
  uint8_t none = 0;
  // A null output counts as a buffer of no room, so it succeeds just for a stream that expands to
  // nothing.
  auto* out = output ? static_cast<uint8_t*>(output) : &none;
  uint64_t outLeft = output ? *outputLength : 0;
  zs.next_out = out;
  int rc;
  for (;;) {
    feedInput(zs, in, inLeft);
    // Room is handed out in pieces of at most UINT_MAX, like the input. next_out is left alone, as
    // it already points behind the last byte written.
    if (zs.avail_out == 0 && outLeft > 0) {
      const uint32_t give = static_cast<uint32_t>(std::min<uint64_t>(outLeft, UINT_MAX));
      zs.avail_out = give;
      outLeft -= give;
    }
    rc = inflate(&zs, Z_NO_FLUSH);
    if (rc != Z_OK) break;
  }
  // Taken from the pointers, not from total_out, whose type has 32 bits on some platforms.
  const uint64_t produced = static_cast<uint64_t>(zs.next_out - out);
  ZResult result = kZResultOK;
  if (rc == Z_STREAM_END) {
    *outputLength = produced;
  } else if (rc == Z_BUF_ERROR) {
    // No progress possible: the output is full or the input ran out first.
    result = kZResultZLibBufError;
    zLog(kTag, nullptr, 2, "uncompress(): %s",
         zs.avail_out == 0 && outLeft == 0 ? "output larger than the buffer"
                                           : "compressed stream cut off");
  } else {
    result = kZResultFail;
    zLog(kTag, nullptr, 2, "uncompress(): inflate error %d %s", rc, message(zs));
  }
  inflateEnd(&zs);
  return result;
}

// Whatever goes wrong, out ends up empty, so a caller never sees partial output. maxOutput bounds
// the total over all members of a gzip file.
ZResult ZZLibHelper::decompressBytes(const void* input, uint64_t inputLength, int32_t framing,
                                     ZByteStorage& out, uint64_t maxOutput) {
  out.setLength(0);
  const int bits = windowBits(framing);
  if (bits == 0) return kZResultZLibError;
  z_stream zs;
  zeroMemory(&zs, sizeof zs);
  if (inflateInit2(&zs, bits) != Z_OK) return kZResultZLibError;

  constexpr uint32_t kChunk = 65536;
  const auto* in = static_cast<const uint8_t*>(input);
  uint64_t inLeft = inputLength;
  ZResult result = kZResultOK;
  for (;;) {
    feedInput(zs, in, inLeft);
    const uint64_t start = out.length;
    // With maxOutput at 100,000 the rounds offer 65,536 bytes, then 34,464, then a single byte
    // beyond the limit. A stream of exactly 100,000 bytes ends without using that byte; a longer
    // one fills it and is caught below.
    if (start >= maxOutput) {
      // Only an immediate end of stream may still follow without output.
      out.setLength(start + 1);
    } else {
      out.setLength(start + std::min<uint64_t>(kChunk, maxOutput - start));
    }
    const uint32_t room = static_cast<uint32_t>(out.length - start);
    // Worked out anew after the storage has grown, never carried over from the round before.
    zs.next_out = out.bytes + start;
    zs.avail_out = room;
    const int rc = inflate(&zs, Z_NO_FLUSH);
    // Cuts the storage back to what was written: with 65,536 offered and 60,000 left over, it
    // grows by 5,536.
    out.setLength(start + (room - zs.avail_out));
    // Tested before the end of the stream, so that output one byte too long fails even if the
    // stream ends with that byte.
    if (out.length > maxOutput) {
      result = kZResultOverflow;
      break;
    }
    if (rc == Z_STREAM_END) {
      if (framing != kZZLibFramingGZip) break;
      // A gzip file is a series of members. What follows the last one and
      // starts none is ignored, as zlib's own gzip reader does.
      const uint64_t rest = zs.avail_in + inLeft;
      // next_in points into the caller's unbroken input, so both bytes can be read even if the
      // 32-bit pieces split between them; rest makes sure that they exist.
      if (rest < 2 || zs.next_in[0] != 0x1f || zs.next_in[1] != 0x8b) break;
      // The reset keeps the framing and the unread input, so the next member is decoded from where
      // the last ended and appended to the same output.
      if (inflateReset(&zs) != Z_OK) {
        result = kZResultZLibError;
        break;
      }
      continue;
    }
    if (rc == Z_OK) continue;
    // With room offered, no progress means the input ran out before the end.
    result = rc == Z_BUF_ERROR && zs.avail_in == 0 && inLeft == 0 ? kZResultZLibBufError
                                                                   : kZResultZLibError;
    break;
  }
  if (result == kZResultOverflow)
    zLog(kTag, nullptr, 2, "decompressData(): output beyond %llu bytes",
         static_cast<unsigned long long>(maxOutput));
  else if (result.failed())
    zLog(kTag, nullptr, 2, "decompressData(): %s", result == kZResultZLibBufError
                                                      ? "compressed stream cut off"
                                                      : message(zs));
  // Comes after the logging, which still reads the stream's message.
  inflateEnd(&zs);
  if (result.failed()) out.setLength(0);
  return result;
}

// Null in out means failure or null data. Empty data fails as a cut-off stream, while a valid
// stream that expands to nothing gives an empty object.
void ZZLibHelper::decompressData(ZSmartPtr<ZMutableData>& out, const ZData* data,
                                 int32_t framing, uint64_t maxOutput) {
  out = nullptr;
  if (!data) return;
  ZSmartPtr<ZMutableData> result;
  ZMutableData::data(result);
  if (decompressBytes(data->bytes(), data->length(), framing, result->storage(), maxOutput)
          .succeeded())
    out = result;
}
