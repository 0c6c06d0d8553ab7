#include "vnc/RFBDecoderRaw.h"

#include <algorithm>

#include "vnc/RFBNetworkSource.h"

Z_CLASS_NAME_DEF(RFBDecoderRaw);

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
  // Large rectangles arrive in bands so that the buffer stays small and the
  // framebuffer fills as the bytes come in.
  constexpr uint64_t kBandBytes = 1 << 20;
  const uint64_t bandRows = rowBytes == 0 ? h : std::max<uint64_t>(1, kBandBytes / rowBytes);
  for (uint64_t row = 0; row < h;) {
    const uint64_t rows = std::min<uint64_t>(bandRows, h - row);
    if (ZResult r = m_source->readIntoBuffer(rows * rowBytes, true); r.failed()) return r;
    putPixels(bytesPerPixel, m_source->buffer(), x, static_cast<int64_t>(y + row), w,
              static_cast<int64_t>(rows));
    row += rows;
  }
  return kZResultOK;
}
