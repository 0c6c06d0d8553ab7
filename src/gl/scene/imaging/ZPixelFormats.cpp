/*
 * Converts whole pixel rows between a bitmap format and RGBA words, branching once per row on the
 * format number. Format 0 is copied, 1 and 3 are the 16-bit layouts, and any other value is
 * treated as 32-bit with red and blue exchanged. Widening reads lazily built tables, while
 * narrowing goes through the row kernels.
 */
#include "gl/scene/imaging/ZPixelFormats.h"

#include <cstring>

#include "gl/scene/imaging/ZPixelKernels.h"

namespace {

// Opaque RGBA words of every 16-bit pixel: a table look-up beats the shifts
// on whole rows (256 KiB each, built on first use).
struct WideningTables {
  uint32_t from565[65536];
  uint32_t from555[65536];
  uint32_t from565BGRA[65536];
  uint32_t from555BGRA[65536];
  WideningTables() {
    for (uint32_t p = 0; p < 65536; ++p) {
      from565[p] = z565ToRGBA(p);
      from555[p] = z555ToRGBA(p);
      // Reads the entry stored just above, so the RGBA tables must be filled first.
      from565BGRA[p] = zRGBAToBGRA(from565[p]);
      from555BGRA[p] = zRGBAToBGRA(from555[p]);
    }
  }
};

const WideningTables& tables() {
  // Never deleted, so table pointers handed out stay valid until the process ends.
  static const WideningTables* t = new WideningTables();
  return *t;
}

}  // namespace

const uint32_t* z565ToRGBATable() { return tables().from565; }
const uint32_t* z555ToRGBATable() { return tables().from555; }
const uint32_t* z565ToBGRATable() { return tables().from565BGRA; }
const uint32_t* z555ToBGRATable() { return tables().from555BGRA; }

// The rows must not overlap, so swapping in place is not allowed.
void zSwapRedBlue(const uint32_t* __restrict src, uint32_t* __restrict dst, int64_t count) {
  for (int64_t i = 0; i < count; ++i) dst[i] = zRGBAToBGRA(src[i]);
}

void zRowToRGBA(int32_t format, const uint8_t* src, uint32_t* dst, int64_t count) {
  if (format == 0) {
    memcpy(dst, src, static_cast<size_t>(count) * 4);
    return;
  }
  if (format == 1 || format == 3) {
    const auto* s = reinterpret_cast<const uint16_t*>(src);
    // White shows the difference: 0xFFFF widens to 0xFFFFFFFF, but 5-5-5 0x7FFF only to
    // 0xFFF8F8F8.
    const uint32_t* table = format == 3 ? z565ToRGBATable() : z555ToRGBATable();
    for (int64_t i = 0; i < count; ++i) dst[i] = table[s[i]];
    return;
  }
  zSwapRedBlue(reinterpret_cast<const uint32_t*>(src), dst, count);
}

void zRowFromRGBA(int32_t format, const uint32_t* src, uint8_t* dst, int64_t count) {
  if (format == 0) {
    memcpy(dst, src, static_cast<size_t>(count) * 4);
    return;
  }
  if (format == 1 || format == 3) {
    // Alpha is dropped here, so a round trip returns opaque pixels.
    ZPixelKernels::best().reduce(false, format == 3)(src, reinterpret_cast<uint16_t*>(dst), count);
    return;
  }
  zSwapRedBlue(src, reinterpret_cast<uint32_t*>(dst), count);
}
