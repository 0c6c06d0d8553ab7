// The canvas's row kernels that run once per pixel of a frame: 32-bit rows
// reduced to 16-bit 5-6-5 or 5-5-5 pixels, and one destination row of
// bilinear scaling in each bitmap format. Results are defined by the scalar
// set; the SSE2 set gives the same bytes for every input and is what
// best() returns on x86-64.
//
// Threading: pure functions over caller-owned memory; any thread.
#pragma once

#include <cstdint>
#include <vector>

// The source columns of bilinear scaling, worked out once for all rows.
// Destination column k reads source columns ix = (k * step) >> 16 and
// ix + 1 (ix again for a one-column source), weighted by the low 16 bits
// of k * step; the last column (k == lastColumn) reads column ix alone.
struct ZBilinearColumns {
  ZBilinearColumns(int64_t first, int64_t end, int64_t lastColumn, int64_t step, bool oneColumn);

  int64_t first, end;     // destination columns [first, end)
  int64_t inner;          // columns from here on (lastColumn or end) have no weights
  int64_t lastColumn;     // the destination rectangle's last column
  int64_t lastIndex;      // the source column of lastColumn
  int64_t right;          // 1, or 0 for a one-column source
  std::vector<int32_t> index;    // ix of columns [first, inner)
  std::vector<uint16_t> weight;  // the right column's weight, in 1/65536
};

// One destination row of bilinear scaling.
struct ZBilinearRow {
  const uint8_t* top;     // source row, from the source rectangle's first column
  const uint8_t* bottom;  // the row below it, or null when top is the last row
  uint8_t* out;           // destination pixel of column `first`
  uint32_t weightY;       // bottom row's weight in 1/65536, a multiple of 256
};

// count pixels of R,G,B,A bytes (bgra: B,G,R,A) to the top bits of each
// colour in 16 bits.
using ZReduceRowKernel = void (*)(const uint32_t* src, uint16_t* dst, int64_t count);
using ZScaleRowKernel = void (*)(const ZBilinearRow& row, const ZBilinearColumns& columns);

struct ZPixelKernels {
  const char* name;
  ZReduceRowKernel rgbaTo565;
  ZReduceRowKernel rgbaTo555;
  ZReduceRowKernel bgraTo565;
  ZReduceRowKernel bgraTo555;
  // Either 32-bit format (channels are blended alike), 5-5-5 and 5-6-5.
  ZScaleRowKernel scale32;
  ZScaleRowKernel scale555;
  ZScaleRowKernel scale565;

  ZReduceRowKernel reduce(bool bgra, bool as565) const {
    return bgra ? (as565 ? bgraTo565 : bgraTo555) : (as565 ? rgbaTo565 : rgbaTo555);
  }
  ZScaleRowKernel scale(int32_t format) const;

  // The scalar reference.
  static const ZPixelKernels& scalar();
  // The SSE2 version; null where the build has no SSE2.
  static const ZPixelKernels* sse2();
  // The fastest set this build offers.
  static const ZPixelKernels& best();
};
