/*
 * Decodes zlib-compressed rectangles and draws them into the framebuffer. decodeRect picks a path
 * by mode: the Zlib mode goes through the base class and the depth methods to decodeZlib, the
 * Apple modes are checked against the framebuffer first, and the Ultra mode walks sub-rectangles
 * inside one inflated block. Each path begins with readCompressed, which leaves the compressed
 * bytes in the source's network buffer; the inflated bytes then land in the source's zlib buffer.
 * Outside the Ultra mode m_stream carries its state from one rectangle to the next, so rectangles
 * must be decoded in arrival order.
 */
#include "vnc/RFBDecoderZlib.h"

#include <algorithm>
#include <vector>

#include "foundation/ZDebug.h"
#include "foundation/ZLockGuard.h"
#include "foundation/ZLog.h"
#include "vnc/RFBBytes.h"

Z_CLASS_NAME_DEF(RFBDecoderZlib);

namespace {
constexpr const char* kTag = "RFBDecoderZlib";
constexpr uint32_t kUltraRaw = 0;
constexpr uint32_t kUltraSolid = 0xFFFF0005u;
constexpr uint32_t kUltraMaskPixels = 0xFFFF0002u;
constexpr uint32_t kUltraMaskTwoColours = 0xFFFF0003u;
// Rows inflated per step: large rectangles go in bands of about this size.
constexpr uint64_t kBandBytes = 1 << 20;
}  // namespace

RFBDecoderZlib::RFBDecoderZlib() : m_stream(new ZZLibHelper) {}

ZResult RFBDecoderZlib::decodeRect(const RFBPixelFormat& format, uint16_t x, uint16_t y,
                                   uint16_t w, uint16_t h) {
  // Taken before any rectangle check, as x, y and w hold a count and a size here; h is not used.
  if (m_mode == kModeUltraZip) return decodeUltraZip(format.bitsPerPixel, x, y, w);
  // setMode stores any number, so the range is tested here, before a byte is read.
  if (m_mode < kModeAppleMono || m_mode > kModeZlib) return kZResultFail;
  if (m_mode == kModeZlib) return RFBDecoder::decodeRect(format, x, y, w, h);
  if (ZResult r = checkRect(kTag, x, y, w, h); r.failed()) return r;
  if (m_mode == kModeAppleMono) return decodeMono(x, y, w, h);
  if (m_mode == kModeAppleGray) return decodeGray4(x, y, w, h);
  // Modes 0, 1, 3 and 4 have returned by now, which leaves kModeApple16. A new mode must be
  // dispatched above this line.
  return decodeApple16(x, y, w, h);
}

ZResult RFBDecoderZlib::decodeRect8(uint16_t x, uint16_t y, uint16_t w, uint16_t h) {
  return decodeZlib(1, x, y, w, h);
}
ZResult RFBDecoderZlib::decodeRect16(uint16_t x, uint16_t y, uint16_t w, uint16_t h) {
  return decodeZlib(2, x, y, w, h);
}
ZResult RFBDecoderZlib::decodeRect32(uint16_t x, uint16_t y, uint16_t w, uint16_t h) {
  return decodeZlib(4, x, y, w, h);
}

// The length comes from 32 bits, so the callers lose nothing when they narrow it to uint32_t.
ZResult RFBDecoderZlib::readCompressed(uint64_t& length) {
  uint8_t b[4];
  if (ZResult r = m_source->readExactly(b, 4); r.failed()) return r;
  length = rfbGet32(b);
  return m_source->readIntoBuffer(length, true);
}

// Room must fit 32 bits. The largest caller is decodeGray4 with 32768 * 65535 bytes, which does.
// Success with produced below room is possible, and the caller has to deal with the tail that was
// not written.
ZResult RFBDecoderZlib::inflateBlock(uint64_t length, uint64_t room, uint64_t& produced) {
  produced = 0;
  if (ZResult r = m_source->growZlibBuffer(std::max<uint64_t>(room, 1)); r.failed()) return r;
  const uint8_t* in = m_source->buffer();
  auto inLeft = static_cast<uint32_t>(length);
  uint8_t* out = m_source->zlibBuffer();
  auto outLeft = static_cast<uint32_t>(room);
  ZResult r = m_stream->decompressBufferPart(&in, &inLeft, &out, &outLeft, true,
                                             kZZLibFramingZLib);
  if (r != kZResultOK) return kZResultZLibError;
  produced = room - outLeft;
  // The call above moved in and inLeft past what it used, so the check goes on exactly where the
  // rectangle's bytes ended.
  return refuseExcess(in, inLeft);
}

ZResult RFBDecoderZlib::refuseExcess(const uint8_t* in, uint32_t inLeft) {
  // Left unread, these bytes would start the next rectangle's output.
  uint8_t scratch[64];
  // Runs at least once, even with no input left: zlib can still hold output that did not fit into
  // the full buffer.
  do {
    uint8_t* out = scratch;
    uint32_t outLeft = sizeof scratch;
    ZResult r = m_stream->decompressBufferPart(&in, &inLeft, &out, &outLeft, true,
                                               kZZLibFramingZLib);
    // Tested before the result code, so that excess output is reported as a bad message whatever
    // the call returned.
    if (outLeft < sizeof scratch) {
      zLog(kTag, this, 2, "rectangle inflates to more bytes than it holds.");
      return kZResultFBInvalidMessageFormat;
    }
    // No output and no way forward: the stream has nothing more to give, which is the normal end
    // here.
    if (r == kZResultZLibBufError) break;
    if (r != kZResultOK) return kZResultZLibError;
  } while (inLeft > 0);
  return kZResultOK;
}

// Inflates and draws band by band, which keeps the zlib buffer near kBandBytes for a large
// rectangle, then drains the input that is left. Rows drawn before a failure stay drawn.
ZResult RFBDecoderZlib::decodeZlib(int bytesPerPixel, uint16_t x, uint16_t y, uint16_t w,
                                   uint16_t h) {
  uint64_t length = 0;
  if (ZResult r = readCompressed(length); r.failed()) return r;
  const uint64_t rowBytes = uint64_t{w} * static_cast<uint64_t>(bytesPerPixel);
  // A 600x450 rectangle at 4 bytes has rows of 2400 bytes, so a band is 1048576 / 2400 = 436 rows
  // and a second one takes the other 14. The inner max keeps the clamp's upper bound at 1 or more
  // when h is 0, and a zero width never reaches the division.
  const uint64_t bandRows =
      rowBytes == 0 ? 1 : std::clamp<uint64_t>(kBandBytes / rowBytes, 1, std::max<int>(h, 1));
  if (ZResult r = m_source->growZlibBuffer(std::max<uint64_t>(bandRows * rowBytes, 1));
      r.failed())
    return r;
  const uint8_t* in = m_source->buffer();
  auto inLeft = static_cast<uint32_t>(length);
  ZResult result = kZResultOK;
  bool stoppedShort = false;
  uint64_t producedAll = 0;
  {
    // Held across all bands but taken only after the network read, so the layer is not locked
    // while waiting for data. The drain below runs without it.
    ZLockGuard layer(layerMutex());
    // An empty width skips the loop, which also protects the divisions by rowBytes inside it.
    for (uint64_t row = 0; row < h && rowBytes > 0;) {
      const uint64_t rows = std::min<uint64_t>(bandRows, h - row);
      uint8_t* out = m_source->zlibBuffer();
      const auto room = static_cast<uint32_t>(rows * rowBytes);
      uint32_t outLeft = room;
      result = m_stream->decompressBufferPart(&in, &inLeft, &out, &outLeft, true,
                                              kZZLibFramingZLib);
      const uint64_t produced = room - outLeft;
      producedAll += produced;
      const uint64_t whole = produced / rowBytes;
      // Drawing comes before the result is looked at, so whatever was inflated ahead of an error
      // or an early end still appears.
      if (whole > 0)
        putPixels(bytesPerPixel, m_source->zlibBuffer(), x, static_cast<int64_t>(y + row), w,
                  static_cast<int64_t>(whole));
      // With 6 pixels of 2 bytes a row is 12 bytes. If 29 bytes arrive, whole is 2 and 5 bytes
      // remain: two more pixels are drawn and the odd byte is dropped.
      if (produced % rowBytes >= static_cast<uint64_t>(bytesPerPixel))
        putPixels(bytesPerPixel, m_source->zlibBuffer() + whole * rowBytes,
                  x, static_cast<int64_t>(y + row + whole),
                  static_cast<int64_t>(produced % rowBytes / static_cast<uint64_t>(bytesPerPixel)),
                  1);
      // A stream that stops early leaves the rows below as they were.
      if (result == kZResultZLibBufError || (result == kZResultOK && produced < room)) {
        // Remembered separately because result goes back to OK, while an 8-bit rectangle must
        // still be judged by producedAll.
        stoppedShort = true;
        result = kZResultOK;
        break;
      }
      // Other failures leave the loop with result set, which skips the drain and is returned at
      // the end.
      if (result.failed()) break;
      row += rows;
    }
  }
  // At 8 bits per pixel, rows are inflated one by one and a row that gets
  // nothing fails the rectangle; the rows that came stay drawn. A stream
  // that stops inside the last row has given that row something: success.
  if (stoppedShort && bytesPerPixel == 1 && producedAll <= rowBytes * (h - 1u)) {
    // For a 6x4 rectangle the limit is 6 * 3 = 18 bytes: 12 or 18 fail here, while 22 reach the
    // fourth row and pass.
    zLog(kTag, this, 2, "8-bit zlib rectangle stops before its last row.");
    return kZResultZLibBufError;
  }
  // Compressed bytes the rows did not need keep the stream in step; they
  // may flush but must not carry pixels beyond the rectangle's.
  uint64_t drained = 0;
  const char* drainTag = bytesPerPixel == 2   ? "KOSTYL 16 ACTIVE"
                         : bytesPerPixel == 1 ? "KOSTYL 8 ACTIVE"
                                              : nullptr;
  while (result == kZResultOK && inLeft > 0) {
    if (drainTag && ZDebugLevel >= 3) debugPrintf("%s", drainTag);
    // Each pass overwrites the same buffer, since drained bytes are only counted and never drawn.
    uint8_t* out = m_source->zlibBuffer();
    const auto room = static_cast<uint32_t>(std::min<uint64_t>(m_source->zlibBufferSize(),
                                                               UINT32_MAX));
    uint32_t outLeft = room;
    result = m_stream->decompressBufferPart(&in, &inLeft, &out, &outLeft, true,
                                            kZZLibFramingZLib);
    drained += room - outLeft;
    // The excess may be as large as the rectangle itself: 8x2 at 4 bytes tolerates up to 64 extra
    // bytes. An empty rectangle tolerates none. Testing after each pass stops an oversized stream
    // within one buffer of the limit.
    if (drained > rowBytes * h) {
      zLog(kTag, this, 2, "zlib rectangle inflates to more than its %llu bytes.",
           static_cast<unsigned long long>(rowBytes * h));
      return kZResultFBInvalidMessageFormat;
    }
  }
  // Leftover input that yields no output is no failure. Once bytes have been drained, the same
  // code is passed on.
  if (result == kZResultZLibBufError && drained == 0) result = kZResultOK;
  return result;
}

ZResult RFBDecoderZlib::decodeMono(uint16_t x, uint16_t y, uint16_t w, uint16_t h) {
  uint64_t length = 0, produced = 0;
  if (ZResult r = readCompressed(length); r.failed()) return r;
  // Each row is padded to a whole byte: 9 pixels take 2 bytes.
  const uint64_t room = (uint64_t{w} + 7) / 8 * h;
  if (ZResult r = inflateBlock(length, room, produced); r.failed()) return r;
  // The buffer may hold bytes of an earlier rectangle, so the part the stream did not reach is
  // cleared. Missing pixels are thus drawn as zero bits, not left as they were as in decodeZlib.
  std::fill(m_source->zlibBuffer() + produced, m_source->zlibBuffer() + room, 0);
  m_framebuffer->putPixels1(m_source->zlibBuffer(), {{x, y}, {w, h}});
  return kZResultOK;
}

ZResult RFBDecoderZlib::decodeGray4(uint16_t x, uint16_t y, uint16_t w, uint16_t h) {
  uint64_t length = 0, produced = 0;
  if (ZResult r = readCompressed(length); r.failed()) return r;
  // Two pixels share a byte and rows are padded: 3 pixels take 2 bytes.
  const uint64_t room = (uint64_t{w} + 1) / 2 * h;
  if (ZResult r = inflateBlock(length, room, produced); r.failed()) return r;
  std::fill(m_source->zlibBuffer() + produced, m_source->zlibBuffer() + room, 0);
  m_framebuffer->putPixels4(m_source->zlibBuffer(), {{x, y}, {w, h}});
  return kZResultOK;
}

// Needs buffer room for one row only: each row is inflated, converted in place and drawn before
// the next overwrites it.
ZResult RFBDecoderZlib::decodeApple16(uint16_t x, uint16_t y, uint16_t w, uint16_t h) {
  uint64_t length = 0;
  if (ZResult r = readCompressed(length); r.failed()) return r;
  const uint64_t rowBytes = uint64_t{w} * 2;
  if (ZResult r = m_source->growZlibBuffer(std::max<uint64_t>(rowBytes, 1)); r.failed())
    return r;
  const uint8_t* in = m_source->buffer();
  auto inLeft = static_cast<uint32_t>(length);
  ZLockGuard layer(layerMutex());
  for (uint64_t row = 0; row < h && rowBytes > 0; ++row) {
    uint8_t* start = m_source->zlibBuffer();
    uint8_t* out = start;
    auto outLeft = static_cast<uint32_t>(rowBytes);
    ZResult r = m_stream->decompressBufferPart(&in, &inLeft, &out, &outLeft, row + 1 == h,
                                               kZZLibFramingZLib);
    // Big-endian 5-5-5 on the wire, native 5-6-5 in the row.
    const uint64_t pixels = (rowBytes - outLeft) / 2;
    for (uint64_t i = 0; i < pixels; ++i) {
      const uint16_t v = rfbGet16(start + 2 * i);
      // Red and green move up one bit and blue stays, so bit 5, the lowest of green, is always 0.
      // For example 0x7C22 becomes 0xF800 | 0x0040 | 0x0002 = 0xF842.
      const uint16_t native = static_cast<uint16_t>((v & 0x7C00) << 1 | (v & 0x03E0) << 1 |
                                                    (v & 0x001F));
      start[2 * i] = static_cast<uint8_t>(native);
      start[2 * i + 1] = static_cast<uint8_t>(native >> 8);
    }
    if (pixels > 0)
      m_framebuffer->putPixelsRGB565(start, static_cast<int64_t>(pixels), 1,
                                     static_cast<int64_t>(rowBytes), false, x,
                                     static_cast<int64_t>(y + row));
    // Checked after drawing, so the pixels of a failing row are kept. A buffer error fails the
    // rectangle here, unlike in decodeZlib.
    if (r != kZResultOK) return r;
  }
  return refuseExcess(in, inLeft);
}

ZResult RFBDecoderZlib::decodeUltraZip(int bitsPerPixel, uint16_t x, uint16_t y, uint16_t w) {
  if (bitsPerPixel != 8 && bitsPerPixel != 16 && bitsPerPixel != 32)
    return kZResultFBUnsupportedColorDepth;
  const uint64_t count = x;
  // The size is split over two fields: y = 0x1234 and w = 2 give 0x21234.
  const uint64_t size = uint64_t{y} + uint64_t{w} * 65536;
  uint64_t length = 0;
  if (ZResult r = readCompressed(length); r.failed()) return r;
  if (ZResult r = m_source->growZlibBuffer(size + 500); r.failed()) return r;
  // Goes in as the capacity, 500 bytes above the declared size, and comes back as the count
  // inflated, which sets the end for the sub-rectangles.
  uint64_t produced = size + 500;
  ZResult r = ZZLibHelper::uncompress(m_source->buffer(), length, m_source->zlibBuffer(),
                                      &produced);
  if (r == kZResultZLibBufError) {
    // The compressed block has been read in full, so the next message still starts at the right
    // byte although nothing of this one is drawn.
    zLog(kTag, this, 3, "ultra sol mono zip kostyl active");
    return kZResultOK;
  }
  if (r.failed()) return r;
  const uint8_t* p = m_source->zlibBuffer();
  const uint8_t* end = p + produced;
  ZLockGuard layer(layerMutex());
  for (uint64_t i = 0; i < count; ++i) {
    // Moves p past one sub-rectangle. Those drawn before a failing one stay on the framebuffer.
    if (ZResult s = drawUltraSubrect(bitsPerPixel / 8, p, end); s.failed()) return s;
  }
  return kZResultOK;
}

// Reads one 12-byte header and its body at p. Every length is compared with left() before the
// bytes are touched, and p ends on the next header only on success.
ZResult RFBDecoderZlib::drawUltraSubrect(int bytesPerPixel, const uint8_t*& p,
                                         const uint8_t* end) {
  const auto left = [&] { return static_cast<uint64_t>(end - p); };
  const auto shortData = [&](const char* what) {
    zLog(kTag, this, 2, "ultra zip: %s runs past the inflated data.", what);
    return kZResultFBInvalidMessageFormat;
  };
  if (left() < 12) return shortData("sub-rectangle header");
  const int64_t sx = rfbGet16(p), sy = rfbGet16(p + 2), sw = rfbGet16(p + 4),
                sh = rfbGet16(p + 6);
  const uint32_t encoding = rfbGet32(p + 8);
  p += 12;
  // The outer fields were no rectangle, so this is where the coordinates are held to the
  // framebuffer.
  if (ZResult r = checkRect(kTag, static_cast<uint64_t>(sx), static_cast<uint64_t>(sy),
                            static_cast<uint64_t>(sw), static_cast<uint64_t>(sh));
      r.failed())
    return r;
  const auto bpp = static_cast<uint64_t>(bytesPerPixel);
  const uint64_t area = static_cast<uint64_t>(sw * sh);
  const auto pixelAt = [&](const uint8_t* q) {
    uint32_t v = 0;
    // The first byte is the lowest: 33 22 11 00 in hex gives 0x00112233.
    for (int k = 0; k < bytesPerPixel; ++k) v |= uint32_t{q[k]} << (8 * k);
    return v;
  };
  switch (encoding) {
    case kUltraRaw:
      if (left() < area * bpp) return shortData("raw pixels");
      putPixels(bytesPerPixel, p, sx, sy, sw, sh);
      p += area * bpp;
      return kZResultOK;
    case kUltraSolid:
      if (left() < bpp) return shortData("solid pixel");
      fillPixel(bytesPerPixel, pixelAt(p), sx, sy, sw, sh);
      p += bpp;
      return kZResultOK;
    case kUltraMaskPixels:
    case kUltraMaskTwoColours: {
      // The mask takes the area rounded up to a multiple of 8, counted in bytes: 10 pixels take 16
      // bytes, with their bits in the first two.
      const uint64_t maskBytes = (area + 7) / 8 * 8;
      if (left() < maskBytes) return shortData("mask");
      const uint8_t* mask = p;
      const uint8_t* pixels = p + maskBytes;
      uint64_t set = 0;
      // The set bits are counted first because they decide how much pixel data must follow. Bits
      // run from the lowest up: a mask byte of 5 over 3 pixels selects the first and third, which
      // needs 8 bytes at 32 bits per pixel.
      for (uint64_t k = 0; k < area; ++k) set += mask[k / 8] >> (k % 8) & 1;
      const uint64_t need = encoding == kUltraMaskPixels ? set * bpp : 2 * bpp;
      if (left() - maskBytes < need) return shortData("mask pixels");
      uint64_t next = 0;
      for (uint64_t k = 0; k < area; ++k) {
        const bool bit = mask[k / 8] >> (k % 8) & 1;
        const int64_t px = sx + static_cast<int64_t>(k % static_cast<uint64_t>(sw));
        const int64_t py = sy + static_cast<int64_t>(k / static_cast<uint64_t>(sw));
        if (encoding == kUltraMaskPixels) {
          // Only set bits use up a stored pixel, so next counts those and not positions; clear
          // bits leave the framebuffer as it is.
          if (bit) fillPixel(bytesPerPixel, pixelAt(pixels + bpp * next++), px, py, 1, 1);
        } else {
          // The first stored pixel colours the clear bits and the second the set ones.
          fillPixel(bytesPerPixel, pixelAt(pixels + (bit ? bpp : 0)), px, py, 1, 1);
        }
      }
      p += maskBytes + need;
      return kZResultOK;
    }
    default:
      // Its length is unknown: skipping it would read the rest from the
      // wrong place.
      zLog(kTag, this, 2, "ultra zip: unknown sub-encoding 0x%x.", encoding);
      return kZResultFBInvalidMessageFormat;
  }
}
