// Image files from peers and the clipboard (PNG, JPEG): a decode either
// fails or leaves a bitmap of a capped size with its pixels.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "foundation/ZData.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "gl/scene/imaging/ZImageCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZSmartPtr<ZData> file;
  ZData::dataWithBytes(file, data, size);
  ZSmartPtr<ZBitmapGeneric> bitmap;
  ZBitmapGeneric::create(bitmap, size % 2 ? kZBitmapFormatBGRA32 : kZBitmapFormatRGB565);
  if (ZImageDecoder::decodeWithAny(file, bitmap) != kZResultOK) return 0;
  const ZIntSize s = bitmap->size();
  if (bitmap->pixels() == nullptr || s.width * s.height > ZImageDecoder::kMaxPixels) std::abort();
  // Touch the last pixel so that a short buffer shows.
  volatile uint8_t last = bitmap->rowPointer(s.height - 1)[s.width * bitmap->bytesPerPixel() - 1];
  (void)last;
  return 0;
}
