// The platform image decoder and encoder: PNG through libpng and JPEG through
// libjpeg-turbo, registered as "ZImageDecoder" and "ZImageEncoder". The
// decoder tells the format by its magic bytes and holds the declared size to
// a fixed budget before it allocates.
//
// Threading: stateless apart from the encoder's format and quality; one
// object per thread.
#pragma once
#include "gl/scene/imaging/ZImageCodec.h"

class ZImageDecoderImageIO : public ZImageDecoder {
  Z_DECLARE_CLASS(ZImageDecoderImageIO, ZImageDecoder)

 public:
  bool isPreferred() const override { return true; }
  // kZResultFail for data that is neither PNG nor JPEG, is malformed or
  // truncated, for a bitmap format no decode produces, and for an image
  // over the budget of kMaxPixels and kMaxBytes (refused before any
  // allocation). JPEG is told by FF D8 FF and any marker after it (JFIF,
  // EXIF, Adobe or tables first).
  ZResult decode(const ZData* data, ZBitmap* bitmap) override;
};

class ZImageEncoderImageIO : public ZImageEncoder {
  Z_DECLARE_CLASS(ZImageEncoderImageIO, ZImageEncoder)

 public:
  ZResult encode(const ZBitmap* bitmap, ZMutableData* data) override;
  bool supportsFormat(int32_t format) const override;
  void selectFormat(int32_t format) override { m_format = format; }
  // Kept within 0 to 1; a value that is not a number keeps the quality.
  void setQuality(float quality) override;

 private:
  int32_t m_format = kZImageFileFormatPNG;
  float m_quality = 0.7f;
};
