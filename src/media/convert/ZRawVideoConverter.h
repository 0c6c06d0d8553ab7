// Copies a picture between planar 4:2:0 (Y, U and V planes) and packed
// 4:2:2 (bytes U Y0 V Y1 per pair of pixels). Odd sizes round the chroma
// up: an odd width ends with a pair whose second luma repeats the first,
// and an odd height's last row has a chroma row of its own.
//
// Pitches are bytes per row. A plane of height rows holds rows x its pitch
// bytes, a chroma plane (height + 1) / 2 rows. Both operations refuse (-5)
// negative sizes and pitches too short for a row, so nothing outside the
// planes so described is read or written.
//
// Threading: no state; any thread, any number at once.
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"

class ZRawVideoConverter : public ZObject {
  Z_DECLARE_CLASS(ZRawVideoConverter, ZObject)

 public:
  // The first implementation registered under this class's name, else a
  // new instance of this class.
  static void create(ZSmartPtr<ZRawVideoConverter>& out);

  // Chroma columns, and the bytes of one packed row, for a width.
  static int64_t chromaWidth(int32_t width) { return (static_cast<int64_t>(width) + 1) / 2; }
  static int64_t chromaHeight(int32_t height) { return (static_cast<int64_t>(height) + 1) / 2; }
  static int64_t packedRowBytes(int32_t width) { return 4 * chromaWidth(width); }

  // Luma row i and chroma row i / 2 make packed row i.
  virtual ZResult planarToPacked(int32_t width, int32_t height, const uint8_t* yPlane,
                                 int64_t yPitch, const uint8_t* uPlane, const uint8_t* vPlane,
                                 int64_t chromaPitch, uint8_t* destination,
                                 int64_t destinationPitch);
  // The offsets are from destination, which holds destinationLength bytes;
  // a layout reaching past them is refused (-5). Both rows of a pair write
  // the same chroma, so the lower row's remains.
  virtual ZResult packedToPlanar(const uint8_t* source, int64_t sourcePitch, int32_t width,
                                 int32_t height, int64_t yOffset, int64_t yPitch,
                                 int64_t uOffset, int64_t vOffset, int64_t chromaPitch,
                                 uint8_t* destination, uint64_t destinationLength);
};
