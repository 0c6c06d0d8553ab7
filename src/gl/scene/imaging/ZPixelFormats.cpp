#include "gl/scene/imaging/ZPixelFormats.h"

#include <cstring>

void zRowToRGBA(int32_t format, const uint8_t* src, uint32_t* dst, int64_t count) {
  if (format == 0) {
    memcpy(dst, src, static_cast<size_t>(count) * 4);
    return;
  }
  if (format == 1 || format == 3) {
    const auto* s = reinterpret_cast<const uint16_t*>(src);
    for (int64_t i = 0; i < count; ++i) dst[i] = zRGBAFromPixel(format, s[i]);
    return;
  }
  const auto* s = reinterpret_cast<const uint32_t*>(src);
  for (int64_t i = 0; i < count; ++i) dst[i] = zRGBAToBGRA(s[i]);
}

void zRowFromRGBA(int32_t format, const uint32_t* src, uint8_t* dst, int64_t count) {
  if (format == 0) {
    memcpy(dst, src, static_cast<size_t>(count) * 4);
    return;
  }
  if (format == 1 || format == 3) {
    auto* d = reinterpret_cast<uint16_t*>(dst);
    for (int64_t i = 0; i < count; ++i) d[i] = static_cast<uint16_t>(zPixelFromRGBA(format, src[i]));
    return;
  }
  auto* d = reinterpret_cast<uint32_t*>(dst);
  for (int64_t i = 0; i < count; ++i) d[i] = zRGBAToBGRA(src[i]);
}
