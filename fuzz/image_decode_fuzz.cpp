// Image files from peers and the clipboard (PNG, JPEG): a decode either
// fails or leaves a bitmap within the decode budget, with its pixels.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "foundation/ZData.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "gl/scene/imaging/ZImageCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int32_t kFormats[] = {kZBitmapFormatRGBA32, kZBitmapFormatRGB555,
                                     kZBitmapFormatBGRA32, kZBitmapFormatRGB565,
                                     kZBitmapFormatNone};
  ZSmartPtr<ZData> file;
  ZData::dataWithBytes(file, data, size);
  ZSmartPtr<ZBitmapGeneric> bitmap;
  ZBitmapGeneric::create(bitmap, kFormats[size % 5]);
  if (ZImageDecoder::decodeWithAny(file, bitmap) != kZResultOK) return 0;
  const ZIntSize s = bitmap->size();
  if (bitmap->pixels() == nullptr || s.width <= 0 || s.height <= 0 ||
      s.width * s.height > ZImageDecoder::kMaxPixels ||
      s.width * s.height * bitmap->bytesPerPixel() > ZImageDecoder::kMaxBytes)
    std::abort();
  // Touch the last pixel so that a short buffer shows.
  volatile uint8_t last = bitmap->rowPointer(s.height - 1)[s.width * bitmap->bytesPerPixel() - 1];
  (void)last;
  return 0;
}
