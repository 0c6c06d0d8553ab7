/*
 * Decodes rectangles from the network source into the framebuffer, one per decodeRect() call. That
 * call settles the pixel mode, drops the zlib streams named in the control byte and hands over to
 * the fill, JPEG or basic path. The basic path reads the filter first, because the filter fixes
 * how many bytes a row takes, then passes rows through filterRows(), either as they came or out of
 * inflateRows(). The source's two buffers serve as scratch space, one for filter input and one for
 * the colours made from it, while the palette and gradient rows are members that last from batch
 * to batch.
 */
#include "vnc/RFBDecoderTight.h"

#include <algorithm>
#include <cstring>

#include "foundation/ZData.h"
#include "foundation/ZLog.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "gl/scene/imaging/ZImageCodec.h"

Z_CLASS_NAME_DEF(RFBDecoderTight);

namespace {
constexpr const char* kTag = "RFBDecoderTight";
enum : uint8_t { kFill = 8, kJPEG = 9, kMaxSubencoding = 9 };
enum : uint8_t { kFilterCopy = 0, kFilterPalette = 1, kFilterGradient = 2 };
}  // namespace

RFBDecoderTight::RFBDecoderTight() = default;
RFBDecoderTight::~RFBDecoderTight() = default;

ZResult RFBDecoderTight::init(RFBNetworkSource* source, ZObject* layer) {
  ZResult r = RFBDecoder::init(source, layer);
  if (r.failed()) return r;
  m_jpegNoticed = false;
  zLog(kTag, this, 3, "initialized.");
  return kZResultOK;
}

// Builds a length from one to three bytes, low bits first. The first two give seven bits each and
// announce another byte by their top bit; the third gives all eight, so the largest length is
// 4194303. For example 0x80 0x80 0x01 gives 1 << 14, or 16384.
ZResult RFBDecoderTight::readCompactLength(uint64_t& length) {
  length = 0;
  for (int i = 0; i < 3; ++i) {
    uint8_t b = 0;
    if (ZResult r = m_source->readExactly(&b, 1); r.failed()) return r;
    if (i == 2) {
      length |= uint64_t{b} << 14;
      break;
    }
    length |= uint64_t{b & 0x7Fu} << (7 * i);
    if (!(b & 0x80)) break;
  }
  if (length < 1) {
    zLog(kTag, this, 2, "invalid compact length.");
    return kZResultFBInvalidMessageFormat;
  }
  return kZResultOK;
}

// The caller must supply a whole pixel of the current mode. Sixteen-bit pixels are joined low byte
// first, so 0x34 0x12 becomes 0x1234 before it is split. Modes 24 and 32 share the last branch.
uint32_t RFBDecoderTight::convert(const uint8_t* p) const {
  switch (m_pixelMode) {
    case 8: return rfbColorFrom332(p[0]);
    case 16: {
      const auto v = static_cast<uint16_t>(p[0] | p[1] << 8);
      return m_format555 ? rfbColorFrom555(v) : rfbColorFrom565(v);
    }
    default: return rfbColorFrom24(p);
  }
}

ZResult RFBDecoderTight::decodeRect(const RFBPixelFormat& format, uint16_t x, uint16_t y,
                                    uint16_t w, uint16_t h) {
  if (ZResult r = checkRect(kTag, x, y, w, h); r.failed()) return r;
  // Tested before the bit counts: a 32-bit format with these maxima sends three bytes a pixel here
  // and must not fall through to mode 32.
  if (format.depth == 24 && format.redMax == 255 && format.greenMax == 255 &&
      format.blueMax == 255)
    m_pixelMode = 24;
  else if (format.bitsPerPixel == 16)
    m_pixelMode = 16;
  else if (format.bitsPerPixel == 8)
    m_pixelMode = 8;
  else
    m_pixelMode = 32;
  m_format555 = m_framebuffer->internalFormat() == kZBitmapFormatRGB555;

  uint8_t control = 0;
  if (ZResult r = m_source->readExactly(&control, 1); r.failed()) return r;
  // The low four bits each end one stream, whatever the rectangle's type, so a fill or a JPEG can
  // do it too. decodeBasic() makes a new stream when one is next needed.
  for (int i = 0; i < 4; ++i)
    if (control >> i & 1) m_streams[i] = nullptr;
  const int type = control >> 4;
  if (type == kFill) return decodeFill(x, y, w, h);
  if (type == kJPEG) return decodeJPEG(x, y, w, h);
  if (type > kMaxSubencoding) {
    // Its payload has no known length: reading on would desynchronise.
    zLog(kTag, this, 2, "max subencoding.");
    return kZResultFBInvalidMessageFormat;
  }
  return decodeBasic(control, x, y, w, h);
}

// The payload is a single pixel with no length before it: three bytes in mode 24, two in mode 16.
ZResult RFBDecoderTight::decodeFill(uint16_t x, uint16_t y, uint16_t w, uint16_t h) {
  uint8_t p[4] = {};
  const uint64_t size = m_pixelMode == 24 ? 3 : static_cast<uint64_t>(m_pixelMode / 8);
  if (ZResult r = m_source->readExactly(p, size); r.failed()) return r;
  const uint32_t colour = convert(p);
  m_framebuffer->fillRectColor(&colour, {{x, y}, {w, h}});
  return kZResultOK;
}

ZResult RFBDecoderTight::decodeJPEG(uint16_t x, uint16_t y, uint16_t w, uint16_t h) {
  if (!m_jpegNoticed) {
    zLog(kTag, this, 3, "got JPEG-encoded rect from Tight.");
    m_jpegNoticed = true;
  }
  uint64_t length = 0;
  if (ZResult r = readCompactLength(length); r.failed()) return r;
  if (ZResult r = m_source->readIntoBuffer(length, true); r.failed()) return r;
  ZSmartPtr<ZConstData> data;
  // The data object refers to the network buffer without a copy, so the source must not refill
  // that buffer before decoding is done.
  ZConstData::dataWithBytesNoCopy(data, m_source->buffer(), length, false);
  ZSmartPtr<ZBitmapGeneric> picture;
  ZBitmapGeneric::create(picture, kZBitmapFormatRGBA32);
  if (ZImageDecoder::decodeWithAny(data, picture).failed() || !picture->pixels()) {
    zLog(kTag, this, 2, "invalid JPEG data received.");
    return kZResultFBInvalidMessageFormat;
  }
  // A picture larger than its rectangle is drawn only within it.
  const ZIntSize size = picture->size();
  const int64_t dw = std::min<int64_t>(size.width, w), dh = std::min<int64_t>(size.height, h);
  if (dw > 0 && dh > 0)
    m_framebuffer->putPixelsRGBAWithStride(picture->pixels(),
                                           static_cast<int32_t>(picture->rowBytes() / 4),
                                           {{x, y}, {dw, dh}});
  return kZResultOK;
}

// Writes w colours for each input row, without gaps. A rectangle may need several calls, and its
// rows must come from top to bottom, because the gradient predicts each row from the one above.
bool RFBDecoderTight::filterRows(const uint8_t* in, uint64_t rowBytes, uint32_t* out, int64_t w,
                                 int64_t rows) {
  const uint64_t pixelBytes = m_pixelMode == 24 ? 3 : static_cast<uint64_t>(m_pixelMode / 8);
  for (int64_t row = 0; row < rows; ++row, in += rowBytes, out += w) {
    if (m_filter == kPalette) {
      if (m_paletteSize == 2) {
        // Bits run from the top of each byte. With w = 10, pixels 0 to 7 use bits 7 to 0 of the
        // first byte, pixels 8 and 9 use bits 7 and 6 of the second, and the rest is padding.
        for (int64_t i = 0; i < w; ++i) out[i] = m_palette[in[i / 8] >> (7 - i % 8) & 1];
      } else {
        // Indexes are checked once per row, after the lookups. Those stay inside m_palette even
        // so, since a byte cannot exceed 255.
        uint8_t highest = 0;
        for (int64_t i = 0; i < w; ++i) {
          highest = std::max(highest, in[i]);
          out[i] = m_palette[in[i]];
        }
        // An index past the palette would draw a colour of an earlier one.
        if (highest >= m_paletteSize) {
          zLog(kTag, this, 2, "palette index %u beyond the palette's %d colours.", highest,
               m_paletteSize);
          return false;
        }
      }
    } else if (m_filter == kGradient) {
      // Components of the pixel mode: 8-8-8, 5-6-5 or 5-5-5.
      const bool wide = m_pixelMode == 24;
      // Each maximum is a power of two less one, so it serves both as the clamp limit and as the
      // bit mask.
      const uint16_t max[3] = {static_cast<uint16_t>(wide ? 255 : 31),
                               static_cast<uint16_t>(wide ? 255 : m_format555 ? 31 : 63),
                               static_cast<uint16_t>(wide ? 255 : 31)};
      uint16_t* cur = m_currentRow.data();
      const uint16_t* prev = m_previousRow.data();
      for (int64_t i = 0; i < w; ++i) {
        uint16_t d[3];
        if (wide) {
          d[0] = in[3 * i], d[1] = in[3 * i + 1], d[2] = in[3 * i + 2];
        } else {
          const auto v = static_cast<uint16_t>(in[2 * i] | in[2 * i + 1] << 8);
          if (m_format555)
            d[0] = v >> 10 & 31, d[1] = v >> 5 & 31, d[2] = v & 31;
          else
            d[0] = v >> 11 & 31, d[1] = v >> 5 & 63, d[2] = v & 31;
        }
        for (int c = 0; c < 3; ++c) {
          const int left = i > 0 ? cur[3 * (i - 1) + c] : 0;
          const int upLeft = i > 0 ? prev[3 * (i - 1) + c] : 0;
          // With left 200, above 100 and above-left 20 the sum is 280, which is limited to 255.
          const int predicted = std::clamp(left + prev[3 * i + c] - upLeft, 0, int{max[c]});
          // The sum wraps where the prediction is clamped: 250 plus a difference of 10 gives 260 &
          // 255, or 4.
          cur[3 * i + c] = static_cast<uint16_t>((predicted + d[c]) & max[c]);
        }
        if (wide)
          out[i] = uint32_t{cur[3 * i]} | uint32_t{cur[3 * i + 1]} << 8 |
                   uint32_t{cur[3 * i + 2]} << 16 | 0xFF000000u;
        else
          out[i] = uint32_t{cur[3 * i]} << 3 | uint32_t{cur[3 * i + 1]} << (m_format555 ? 3 : 2)
                   << 8 | uint32_t{cur[3 * i + 2]} << 3 << 16 | 0xFF000000u;
      }
      // The finished row becomes the row above, also for the next call. The old values now in
      // m_currentRow are overwritten from the left before they are read.
      std::swap(m_currentRow, m_previousRow);
    } else {
      for (int64_t i = 0; i < w; ++i) out[i] = convert(in + static_cast<uint64_t>(i) * pixelBytes);
    }
  }
  return true;
}

ZResult RFBDecoderTight::decodeBasic(uint8_t control, uint16_t x, uint16_t y, uint16_t w,
                                     uint16_t h) {
  // Bits 4 and 5 choose the stream and bit 6 says that a filter id follows, so 0x60 is stream 2
  // with a filter. Without bit 6, m_filter must be set back from the last rectangle's choice.
  const int streamId = control >> 4 & 3;
  m_filter = kCopy;
  if (control & 0x40) {
    if (ZResult r = readFilter(w); r.failed()) return r;
  }
  const uint64_t bits = m_filter == kPalette ? (m_paletteSize == 2 ? 1 : 8)
                                             : static_cast<uint64_t>(m_pixelMode);
  // Rounded up to whole bytes: ten pixels take 2 bytes with two colours and 30 as copied 24-bit
  // pixels.
  const uint64_t rowBytes = (uint64_t{w} * bits + 7) / 8;
  if (w == 0 || h == 0) return kZResultOK;

  // Fewer than 12 bytes come with neither length nor zlib, and the stream stays untouched. The
  // colours need far more room: 11 bytes of one-bit pixels make 88 colours, or 352 bytes.
  if (uint64_t{h} * rowBytes < 12) {
    if (ZResult r = m_source->readIntoBuffer(uint64_t{h} * rowBytes, true); r.failed()) return r;
    if (ZResult r = m_source->growZlibBuffer(uint64_t{w} * h * 4); r.failed()) return r;
    auto* colours = reinterpret_cast<uint32_t*>(m_source->zlibBuffer());
    if (!filterRows(m_source->buffer(), rowBytes, colours, w, h))
      return kZResultFBInvalidMessageFormat;
    m_framebuffer->putPixelsRGBA(m_source->zlibBuffer(), {{x, y}, {w, h}});
    return kZResultOK;
  }

  uint64_t length = 0;
  if (ZResult r = readCompactLength(length); r.failed()) return r;
  // A reference, so that a stream made here stays in m_streams for later rectangles.
  ZSmartPtr<ZZLibHelper>& stream = m_streams[streamId];
  if (!stream) stream = new ZZLibHelper;
  // Filter input and colour output share the budget by their pixel sizes.
  const uint64_t inputRoom = bits * kBudget / (bits + 32) & ~uint64_t{3};
  const uint64_t outputRoom = kBudget - inputRoom;
  // At least one whole row must fit, or inflateRows() could never finish one. In mode 24 the input
  // room is 175540 bytes, so rows of more than 58513 pixels are refused.
  if (rowBytes > inputRoom || uint64_t{w} * 4 > outputRoom) {
    zLog(kTag, this, 2, "rectangle rows of %llu bytes exceed the budget.",
         static_cast<unsigned long long>(rowBytes));
    return kZResultFBInvalidMessageFormat;
  }
  if (ZResult r = m_source->growBuffer(inputRoom); r.failed()) return r;
  if (ZResult r = m_source->growZlibBuffer(outputRoom); r.failed()) return r;
  if (m_compressed.size() < kBudget) m_compressed.resize(kBudget);
  return inflateRows(stream, length, rowBytes, inputRoom, x, y, w, h);
}

ZResult RFBDecoderTight::readFilter(uint16_t w) {
  const uint64_t pixelBytes = m_pixelMode == 24 ? 3 : static_cast<uint64_t>(m_pixelMode / 8);
  uint8_t id = 0;
  if (ZResult r = m_source->readExactly(&id, 1); r.failed()) return r;
  if (id == kFilterPalette) {
    uint8_t size = 0;
    if (ZResult r = m_source->readExactly(&size, 1); r.failed()) return r;
    if (size == 0) {
      zLog(kTag, this, 2, "palette color count < 1.");
      return kZResultFBInvalidMessageFormat;
    }
    // The byte holds the count less one: 1 means two colours, 255 means 256, which just fills
    // m_palette.
    m_paletteSize = size + 1;
    uint8_t bytes[256 * 4];
    if (ZResult r = m_source->readExactly(bytes, static_cast<uint64_t>(m_paletteSize) * pixelBytes);
        r.failed())
      return r;
    for (int i = 0; i < m_paletteSize; ++i) m_palette[i] = convert(bytes + i * pixelBytes);
    m_filter = kPalette;
  } else if (id == kFilterGradient) {
    if (m_pixelMode == 24 || m_pixelMode == 16) {
      // The gradient keeps whole rows of components; wider ones are refused.
      if (w > kMaxGradientWidth) {
        zLog(kTag, this, 2, "gradient rectangle %u pixels wide, at most %lld.", w,
             static_cast<long long>(kMaxGradientWidth));
        return kZResultFBInvalidMessageFormat;
      }
      m_filter = kGradient;
      // Zeros stand for the row above the first one. Both vectors get the same size because
      // filterRows() swaps them.
      m_previousRow.assign(static_cast<size_t>(kMaxGradientWidth) * 3, 0);
      m_currentRow.assign(static_cast<size_t>(kMaxGradientWidth) * 3, 0);
    }
  } else if (id != kFilterCopy) {
    zLog(kTag, this, 2, "(tight) unknown filterId received.");
    return kZResultFBInvalidMessageFormat;
  }
  return kZResultOK;
}

// The outer loop reads compressed chunks and the inner one inflates until a chunk yields no more.
// An unfinished row waits at the front of the source's buffer, always shorter than rowBytes, so
// there is room for the next output. A failure can leave earlier batches drawn.
ZResult RFBDecoderTight::inflateRows(ZZLibHelper* stream, uint64_t length, uint64_t rowBytes,
                                     uint64_t inputRoom, uint16_t x, uint16_t y, uint16_t w,
                                     uint16_t h) {
  uint64_t carried = 0, rowsDone = 0;
  for (uint64_t remaining = length; remaining > 0;) {
    const uint64_t chunk = std::min(remaining, kBudget);
    if (ZResult r = m_source->readExactly(m_compressed.data(), chunk); r.failed()) return r;
    remaining -= chunk;
    const uint8_t* in = m_compressed.data();
    auto inLeft = static_cast<uint32_t>(chunk);
    for (;;) {
      uint8_t* out = m_source->buffer() + carried;
      const auto room = static_cast<uint32_t>(inputRoom - carried);
      uint32_t outLeft = room;
      ZResult r = stream->decompressBufferPart(&in, &inLeft, &out, &outLeft, true,
                                               kZZLibFramingZLib);
      // Nothing more can be inflated from this chunk, as when the last pass filled the buffer just
      // as its input ran out.
      if (r == kZResultZLibBufError) break;
      if (r != kZResultOK && r != kZResultEOF) {
        zLog(kTag, this, 2, "inflate() error %d.", static_cast<int>(r));
        return kZResultZLibError;
      }
      const uint64_t have = carried + (room - outLeft);
      // For rows of 1200 bytes, a full buffer of 175540 bytes gives 146 rows and leaves 340 bytes
      // to carry.
      uint64_t rows = have / rowBytes;
      if (rowsDone + rows > h) {
        zLog(kTag, this, 2, "wrong number of scan lines, processed = %llu, rect height = %d.",
             static_cast<unsigned long long>(rowsDone + rows), h);
        return kZResultFBInvalidMessageFormat;
      }
      if (rows > 0) {
        auto* colours = reinterpret_cast<uint32_t*>(m_source->zlibBuffer());
        if (!filterRows(m_source->buffer(), rowBytes, colours, w, static_cast<int64_t>(rows)))
          return kZResultFBInvalidMessageFormat;
        carried = have - rows * rowBytes;
        // Must follow filterRows(), since the move overwrites the rows at the front of the buffer.
        std::memmove(m_source->buffer(), m_source->buffer() + rows * rowBytes, carried);
        m_framebuffer->putPixelsRGBA(m_source->zlibBuffer(),
                                     {{x, static_cast<int64_t>(y + rowsDone)},
                                      {w, static_cast<int64_t>(rows)}});
        rowsDone += rows;
      } else {
        carried = have;
      }
      // Room left over means the input is used up. A full buffer may have more output waiting, so
      // the loop goes round again.
      if (outLeft > 0 || r == kZResultEOF) break;
    }
  }
  if (rowsDone != h) {
    zLog(kTag, this, 2, "wrong number of scan lines, processed = %llu, rect height = %d.",
         static_cast<unsigned long long>(rowsDone), h);
    return kZResultFBInvalidMessageFormat;
  }
  return kZResultOK;
}
