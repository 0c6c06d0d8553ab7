// Image decoders and encoders, found in the class registry under
// "ZImageDecoder" and "ZImageEncoder", and the entry points that try them.
//
// Threading: decoders and encoders keep no shared state; each call may run
// on any thread with its own objects.
#pragma once
#include <cstdint>

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"

class ZBitmap;
class ZData;
class ZMutableData;

// Image file formats an encoder can write.
enum : int32_t {
  kZImageFileFormatPNG = 1,
  kZImageFileFormatJPEG = 2,
};

class ZImageDecoder : public ZObject {
  Z_DECLARE_CLASS(ZImageDecoder, ZObject)

 public:
  // The fixed budget of one decode, checked before anything is allocated:
  // the picture in pixels, and in bytes everything the pixels cost (the
  // bitmap, the decoder's working copy and its own buffers). Fixed rather
  // than the GPU's texture limit: the clipboard and the thumbnailer decode
  // without a GL context. An 8K UHD picture fits.
  static constexpr int64_t kMaxPixels = int64_t{1} << 25;
  static constexpr int64_t kMaxBytes = int64_t{1} << 28;

  // True when the decoder is tried in the first round.
  virtual bool isPreferred() const = 0;
  bool isFirstChoice() const { return isPreferred(); }
  // Decodes data into bitmap, sizing it to the image and converting to its
  // format (a bitmap without a format gets kZBitmapFormatRGBA32). 0 on
  // success; a negative code for data it cannot read.
  virtual ZResult decode(const ZData* data, ZBitmap* bitmap) = 0;

  // Tries the preferred decoders, then the others, in registry order.
  // 0 on success; kZResultFail for null arguments or no decoder; else the
  // last decoder's code.
  static ZResult decodeWithAny(const ZData* data, ZBitmap* bitmap);
};

class ZImageEncoder : public ZObject {
  Z_DECLARE_CLASS(ZImageEncoder, ZObject)

 public:
  // Appends the encoded file to data. 0 on success.
  virtual ZResult encode(const ZBitmap* bitmap, ZMutableData* data) = 0;
  virtual bool supportsFormat(int32_t format) const = 0;
  virtual void selectFormat(int32_t format) = 0;
  // Compression quality of lossy formats, from 0 to 1; encoders of
  // lossless formats ignore it.
  virtual void setQuality(float quality) { (void)quality; }
  // selectFormat for a supported format; kZResultFail, keeping the format,
  // for any other.
  ZResult setFormat(int32_t format);

  // The first registered encoder that supports the format, with the format
  // selected; null when none does.
  static void findForFormat(ZSmartPtr<ZImageEncoder>& out, int32_t format);
  // Encodes with the first encoder that supports the format that succeeds;
  // kZResultFail when none supports it.
  static ZResult encodeWithAny(const ZBitmap* bitmap, ZMutableData* data, int32_t format);
};
