#include "vnc/RFBDecoderRaw.h"

#include <algorithm>

#include "foundation/ZLog.h"
#include "vnc/RFBNetworkSource.h"

Z_CLASS_NAME_DEF(RFBDecoderRaw);

namespace {

const char kTag[] = "RFBDecoderRaw";

// Each read of a rectangle's bytes goes straight into the framebuffer rows
// where they belong.
class FramebufferRows final : public RFBNetworkSource::Target {
 public:
  FramebufferRows(RFBFramebuffer* framebuffer, int bytesPerPixel, const ZIntRect& rect)
      : m_framebuffer(framebuffer), m_bytesPerPixel(bytesPerPixel), m_rect(rect) {}
  ZResult readSome(ZInputStream* stream, uint64_t done, uint64_t* count) override {
    return m_framebuffer->readPixels(stream, m_bytesPerPixel, m_rect, done, count);
  }

 private:
  RFBFramebuffer* m_framebuffer;
  int m_bytesPerPixel;
  ZIntRect m_rect;
};

}  // namespace

ZResult RFBDecoderRaw::decodeRect8(uint16_t x, uint16_t y, uint16_t w, uint16_t h) {
  return decode(1, x, y, w, h);
}
ZResult RFBDecoderRaw::decodeRect16(uint16_t x, uint16_t y, uint16_t w, uint16_t h) {
  return decode(2, x, y, w, h);
}
ZResult RFBDecoderRaw::decodeRect32(uint16_t x, uint16_t y, uint16_t w, uint16_t h) {
  return decode(4, x, y, w, h);
}

ZResult RFBDecoderRaw::decode(int bytesPerPixel, uint16_t x, uint16_t y, uint16_t w, uint16_t h) {
  const uint64_t rowBytes = uint64_t{w} * static_cast<uint64_t>(bytesPerPixel);
  uint64_t row = 0;
  // Pixels the bitmap keeps as they come are read into its rows, with no
  // copy through the network buffer.
  if (rowBytes > 0 && h > 0 && m_framebuffer->keepsPixels(bytesPerPixel)) {
    FramebufferRows rows(m_framebuffer.get(), bytesPerPixel, {{x, y}, {w, h}});
    uint64_t done = 0;
    ZResult r = m_source->readExactlyInto(rows, rowBytes * h, &done);
    if (r != kZResultNotSupported) return r;
    // The bitmap changed under the rectangle: the rows left go the
    // converting way, the one begun dropped.
    zLog(kTag, this, 2, "framebuffer changed inside a raw rectangle.");
    row = (done + rowBytes - 1) / rowBytes;
    if (const uint64_t begun = done % rowBytes; begun > 0) {
      if (ZResult skip = m_source->readIntoBuffer(rowBytes - begun, true); skip.failed())
        return skip;
    }
  }
  // Large rectangles arrive in bands so that the buffer stays small and the
  // framebuffer fills as the bytes come in.
  constexpr uint64_t kBandBytes = 1 << 20;
  const uint64_t bandRows = rowBytes == 0 ? h : std::max<uint64_t>(1, kBandBytes / rowBytes);
  while (row < h) {
    const uint64_t rows = std::min<uint64_t>(bandRows, h - row);
    if (ZResult r = m_source->readIntoBuffer(rows * rowBytes, true); r.failed()) return r;
    putPixels(bytesPerPixel, m_source->buffer(), x, static_cast<int64_t>(y + row), w,
              static_cast<int64_t>(rows));
    row += rows;
  }
  return kZResultOK;
}
