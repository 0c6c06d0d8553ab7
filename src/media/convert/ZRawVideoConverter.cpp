/*
 * Moves picture bytes between separate Y, U and V planes and rows of U Y V Y groups, without
 * averaging or scaling. Both directions check the layout first, then accept an empty picture, and
 * only then look at the pointers. Packing takes no buffer lengths, so it relies on the caller's
 * planes and destination holding the rows described. Unpacking gets the destination's length and
 * proves that each plane fits before it writes a byte.
 */
#include "media/convert/ZRawVideoConverter.h"

#include "foundation/ZClassFactory.h"
#include "foundation/ZLog.h"

Z_CLASS_NAME_DEF(ZRawVideoConverter);

namespace {

constexpr const char* kTag = "ZRawVideoConverter";

// Whether rows rows of rowBytes each, pitch apart from offset on, lie
// inside length bytes (counted wide, so no product overflows).
bool planeFits(int64_t offset, int64_t pitch, int64_t rows, int64_t rowBytes, uint64_t length) {
  // No rows fit at any offset, because nothing would be written; with rows, a negative offset is
  // refused.
  if (offset < 0 || rows == 0) return rows == 0 || offset >= 0;
  // The last row needs only rowBytes, not a full pitch. For a 4x4 picture with V at 20 and chroma
  // pitch 2, the end is 20 + 1 * 2 + 2 = 24, which fits 24 bytes; V at 21 ends at 25 and is
  // refused.
  const __int128 end = static_cast<__int128>(offset) + static_cast<__int128>(rows - 1) * pitch +
                       rowBytes;
  return end <= static_cast<__int128>(length);
}

}  // namespace

void ZRawVideoConverter::create(ZSmartPtr<ZRawVideoConverter>& out) {
  ZSmartPtr<ZClassFactory> factory;
  ZClassFactory::sharedInstance(factory);
  ZSmartPtr<ZObject> object;
  if (factory) factory->createImplementation(object, ZClassFactory::kCompareAddress, kClassName, 0);
  out = object.cast<ZRawVideoConverter>();
  // Reached without a factory, without a registered implementation, or when the object found is of
  // another type, so out is set in each case.
  if (!out) out = new ZRawVideoConverter();
}

ZResult ZRawVideoConverter::planarToPacked(int32_t width, int32_t height, const uint8_t* yPlane,
                                           int64_t yPitch, const uint8_t* uPlane,
                                           const uint8_t* vPlane, int64_t chromaPitch,
                                           uint8_t* destination, int64_t destinationPitch) {
  const int64_t pairs = chromaWidth(width);
  if (width < 0 || height < 0 || yPitch < width || chromaPitch < pairs ||
      destinationPitch < packedRowBytes(width)) {
    zLog(kTag, this, 3, "planarToPacked: bad layout %dx%d, pitches %lld %lld %lld", width, height,
         static_cast<long long>(yPitch), static_cast<long long>(chromaPitch),
         static_cast<long long>(destinationPitch));
    return kZResultInvalidArguments;
  }
  // Comes before the pointer check, so an empty picture succeeds even with null planes.
  if (width == 0 || height == 0) return kZResultOK;
  if (!yPlane || !uPlane || !vPlane || !destination) return kZResultInvalidArguments;
  // Pairs with two real luma samples. A width of 3 gives 1 here but 2 in pairs, and the difference
  // marks the odd last column.
  const int64_t fullPairs = width / 2;
  for (int64_t i = 0; i < height; ++i) {
    const uint8_t* y = yPlane + i * yPitch;
    // Two rows share a chroma row: rows 0 and 1 read row 0, and row 2 of a height of 3 reads row
    // 1.
    const uint8_t* u = uPlane + (i / 2) * chromaPitch;
    const uint8_t* v = vPlane + (i / 2) * chromaPitch;
    uint8_t* d = destination + i * destinationPitch;
    for (int64_t j = 0; j < fullPairs; ++j) {
      d[4 * j] = u[j];
      d[4 * j + 1] = y[2 * j];
      d[4 * j + 2] = v[j];
      d[4 * j + 3] = y[2 * j + 1];
    }
    // For a width of 3 this fills bytes 4 to 7 with u[1], y[2], v[1], y[2]. Reading y[3] instead
    // would go past the row.
    if (fullPairs < pairs) {
      d[4 * fullPairs] = u[fullPairs];
      d[4 * fullPairs + 1] = y[2 * fullPairs];
      d[4 * fullPairs + 2] = v[fullPairs];
      d[4 * fullPairs + 3] = y[2 * fullPairs];
    }
  }
  return kZResultOK;
}

ZResult ZRawVideoConverter::packedToPlanar(const uint8_t* source, int64_t sourcePitch,
                                           int32_t width, int32_t height, int64_t yOffset,
                                           int64_t yPitch, int64_t uOffset, int64_t vOffset,
                                           int64_t chromaPitch, uint8_t* destination,
                                           uint64_t destinationLength) {
  const int64_t pairs = chromaWidth(width);
  const int64_t chromaRows = chromaHeight(height);
  // The size tests must stay first, since planeFits expects a row count that is not negative.
  if (width < 0 || height < 0 || sourcePitch < packedRowBytes(width) || yPitch < width ||
      chromaPitch < pairs || !planeFits(yOffset, yPitch, height, width, destinationLength) ||
      !planeFits(uOffset, chromaPitch, chromaRows, pairs, destinationLength) ||
      !planeFits(vOffset, chromaPitch, chromaRows, pairs, destinationLength)) {
    zLog(kTag, this, 3, "packedToPlanar: bad layout %dx%d for %llu bytes", width, height,
         static_cast<unsigned long long>(destinationLength));
    return kZResultInvalidArguments;
  }
  if (width == 0 || height == 0) return kZResultOK;
  if (!source || !destination) return kZResultInvalidArguments;
  const int64_t fullPairs = width / 2;
  for (int64_t i = 0; i < height; ++i) {
    const uint8_t* s = source + i * sourcePitch;
    uint8_t* y = destination + yOffset + i * yPitch;
    uint8_t* u = destination + uOffset + (i / 2) * chromaPitch;
    uint8_t* v = destination + vOffset + (i / 2) * chromaPitch;
    for (int64_t j = 0; j < fullPairs; ++j) {
      u[j] = s[4 * j];
      y[2 * j] = s[4 * j + 1];
      v[j] = s[4 * j + 2];
      y[2 * j + 1] = s[4 * j + 3];
    }
    // The group's fourth byte is dropped, as a width of 3 has no y[3]; storing it would write past
    // the luma row.
    if (fullPairs < pairs) {
      u[fullPairs] = s[4 * fullPairs];
      y[2 * fullPairs] = s[4 * fullPairs + 1];
      v[fullPairs] = s[4 * fullPairs + 2];
    }
  }
  return kZResultOK;
}
