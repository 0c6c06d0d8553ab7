// Tight (7): per rectangle a compression-control byte selects a fill, a
// JPEG picture or basic compression, which runs the pixels through one of
// four persistent zlib streams and a copy, palette or gradient filter. The
// streams live until the server resets them, so the decoder lives as long
// as the connection.
//
// Compressed input is read in chunks of at most kBudget bytes and the
// inflated rows are drawn in batches, so a rectangle of any size needs no
// more memory than the budget; rows beyond the rectangle's height, a
// gradient rectangle wider than kMaxGradientWidth and an unknown
// compression type fail with kZResultFBInvalidMessageFormat.
//
// Threading: the connection thread only (see RFBDecoder).
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/services/ZZLibHelper.h"
#include "vnc/RFBDecoder.h"

class RFBDecoderTight : public RFBDecoder {
  Z_DECLARE_CLASS(RFBDecoderTight, RFBDecoder)

 public:
  static constexpr uint64_t kBudget = 409600;
  static constexpr int64_t kMaxGradientWidth = 2048;

  RFBDecoderTight();
  ~RFBDecoderTight() override;

  ZResult init(RFBNetworkSource* source, ZObject* layer) override;
  // 0, kZResultFBInvalidMessageFormat for a refused rectangle,
  // kZResultZLibError for a zlib failure, or a read's failure.
  ZResult decodeRect(const RFBPixelFormat& format, uint16_t x, uint16_t y, uint16_t w,
                     uint16_t h) override;

 private:
  enum Filter { kCopy, kPalette, kGradient };

  ZResult readCompactLength(uint64_t& length);
  ZResult decodeFill(uint16_t x, uint16_t y, uint16_t w, uint16_t h);
  ZResult decodeJPEG(uint16_t x, uint16_t y, uint16_t w, uint16_t h);
  ZResult decodeBasic(uint8_t control, uint16_t x, uint16_t y, uint16_t w, uint16_t h);
  // decodeBasic()'s steps: the filter and its palette, which set m_filter;
  // the zlib stream inflated in budget-sized pieces into whole rows, each
  // batch filtered and drawn, ending with exactly h rows.
  ZResult readFilter(uint16_t w);
  ZResult inflateRows(ZZLibHelper* stream, uint64_t length, uint64_t rowBytes, uint64_t inputRoom,
                      uint16_t x, uint16_t y, uint16_t w, uint16_t h);
  uint32_t convert(const uint8_t* p) const;
  // Turns rows of filter input into rows of colours.
  // False when a palette index lies past the palette.
  bool filterRows(const uint8_t* in, uint64_t rowBytes, uint32_t* out, int64_t w, int64_t rows);

  ZSmartPtr<ZZLibHelper> m_streams[4];
  std::vector<uint8_t> m_compressed;
  int m_pixelMode = 32;
  bool m_format555 = false;
  uint32_t m_palette[256] = {};
  int m_paletteSize = 0;
  // The gradient's previous row: three components per pixel.
  std::vector<uint16_t> m_previousRow;
  std::vector<uint16_t> m_currentRow;
  Filter m_filter = kCopy;
  bool m_jpegNoticed = false;
};
