// The zlib-compressed encodings, one class in five modes: RFB Zlib (6), the
// Apple mono (1000), grey (1001) and 16-bit (1002) encodings and the
// UltraVNC solid/mono zip encoding (0xFFFF0008). The reader keeps one
// instance per encoding, so each encoding's compressed data forms one zlib
// stream for the life of the connection (Ultra inflates each block alone).
//
// Inflated output never exceeds what the rectangle can hold: a stream that
// produces more fails the rectangle with kZResultFBInvalidMessageFormat.
//
// Threading: the connection thread only (see RFBDecoder).
#pragma once

#include "foundation/services/ZZLibHelper.h"
#include "vnc/RFBDecoder.h"

class RFBDecoderZlib : public RFBDecoder {
  Z_DECLARE_CLASS(RFBDecoderZlib, RFBDecoder)

 public:
  enum Mode : int32_t {
    kModeAppleMono = 0,
    kModeAppleGray = 1,
    kModeApple16 = 2,
    kModeUltraZip = 3,
    kModeZlib = 4,
  };

  RFBDecoderZlib();
  void setMode(int32_t mode) { m_mode = mode; }
  int32_t mode() const { return m_mode; }

  // Dispatches on the mode; -1 for an unknown one. In the Ultra mode the
  // header's fields carry the sub-rectangle count (x) and the inflated size
  // (y + w * 65536) and are not checked as a rectangle.
  ZResult decodeRect(const RFBPixelFormat& format, uint16_t x, uint16_t y, uint16_t w,
                     uint16_t h) override;

 protected:
  ZResult decodeRect8(uint16_t x, uint16_t y, uint16_t w, uint16_t h) override;
  ZResult decodeRect16(uint16_t x, uint16_t y, uint16_t w, uint16_t h) override;
  ZResult decodeRect32(uint16_t x, uint16_t y, uint16_t w, uint16_t h) override;
  virtual ZResult decodeMono(uint16_t x, uint16_t y, uint16_t w, uint16_t h);
  virtual ZResult decodeGray4(uint16_t x, uint16_t y, uint16_t w, uint16_t h);
  virtual ZResult decodeUltraZip(int bitsPerPixel, uint16_t x, uint16_t y, uint16_t w);

 private:
  ZResult decodeZlib(int bytesPerPixel, uint16_t x, uint16_t y, uint16_t w, uint16_t h);
  ZResult decodeApple16(uint16_t x, uint16_t y, uint16_t w, uint16_t h);
  // Reads the 32-bit length and the compressed bytes into the network buffer.
  ZResult readCompressed(uint64_t& length);
  // Inflates the whole compressed block into the zlib buffer, which is
  // grown to room bytes first; produced receives the bytes inflated.
  ZResult inflateBlock(uint64_t length, uint64_t room, uint64_t& produced);
  // Inflates what the stream still gives after a rectangle's bytes:
  // kZResultFBInvalidMessageFormat if that is any byte at all.
  ZResult refuseExcess(const uint8_t* in, uint32_t inLeft);
  ZResult drawUltraSubrect(int bytesPerPixel, const uint8_t*& p, const uint8_t* end);

  int32_t m_mode = kModeZlib;
  ZSmartPtr<ZZLibHelper> m_stream;
};
