#include "gl/scene/imaging/ZPixelKernels.h"

#include <algorithm>
#include <cstring>

#include "gl/scene/imaging/ZBitmap.h"
#include "gl/scene/imaging/ZPixelFormats.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// --- The scalar reference: a pixel at a time. ---

template <uint16_t (*kReduce)(uint32_t)>
void reduceScalar(const uint32_t* src, uint16_t* dst, int64_t count) {
  for (int64_t i = 0; i < count; ++i) dst[i] = kReduce(src[i]);
}

uint32_t blendChannel(uint32_t a, uint32_t b, uint32_t w) {
  return (a * (65536 - w) + b * w) >> 16;
}
uint32_t blend32(uint32_t a, uint32_t b, uint32_t w) {
  return blendChannel(a & 255, b & 255, w) | blendChannel(a >> 8 & 255, b >> 8 & 255, w) << 8 |
         blendChannel(a >> 16 & 255, b >> 16 & 255, w) << 16 | blendChannel(a >> 24, b >> 24, w) << 24;
}
uint32_t blend555(uint32_t a, uint32_t b, uint32_t w) {
  uint32_t out = 0;
  for (int s = 0; s <= 10; s += 5)
    out |= (blendChannel((a >> s & 31) << 3, (b >> s & 31) << 3, w) >> 3) << s;
  return out;
}
uint32_t blend565(uint32_t a, uint32_t b, uint32_t w) {
  return zRGBATo565(blend32(z565ToRGBA(a), z565ToRGBA(b), w));
}

// Columns [from, columns.end) of the row.
template <class Pixel, uint32_t (*kBlend)(uint32_t, uint32_t, uint32_t)>
void scaleScalarFrom(const ZBilinearRow& row, const ZBilinearColumns& columns, int64_t from) {
  const auto* p = reinterpret_cast<const Pixel*>(row.top);
  const auto* q = reinterpret_cast<const Pixel*>(row.bottom);
  auto* out = reinterpret_cast<Pixel*>(row.out);
  const uint32_t wy = row.weightY;
  for (int64_t k = from; k < columns.inner; ++k) {
    const size_t c = static_cast<size_t>(k - columns.first);
    const int64_t ix = columns.index[c];
    const uint32_t f = columns.weight[c];
    const uint32_t top = kBlend(p[ix], p[ix + columns.right], f);
    out[c] = static_cast<Pixel>(q ? kBlend(top, kBlend(q[ix], q[ix + columns.right], f), wy) : top);
  }
  if (columns.end > columns.lastColumn) {
    const int64_t last = columns.lastIndex;
    out[columns.lastColumn - columns.first] =
        static_cast<Pixel>(q ? kBlend(p[last], q[last], wy) : p[last]);
  }
}

template <class Pixel, uint32_t (*kBlend)(uint32_t, uint32_t, uint32_t)>
void scaleScalar(const ZBilinearRow& row, const ZBilinearColumns& columns) {
  scaleScalarFrom<Pixel, kBlend>(row, columns, columns.first);
}

const ZPixelKernels kScalar = {
    "scalar",
    reduceScalar<zRGBATo565>,
    reduceScalar<zRGBATo555>,
    reduceScalar<zBGRATo565>,
    reduceScalar<zBGRATo555>,
    scaleScalar<uint32_t, blend32>,
    scaleScalar<uint16_t, blend555>,
    scaleScalar<uint16_t, blend565>,
};

#if defined(__SSE2__)

// --- SSE2: the same arithmetic in 16-bit lanes. ---

// Eight 32-bit lanes, each below 65536, as eight 16-bit lanes. SSE2 packs
// only with signed saturation: sign-extend the low halves first.
inline __m128i pack32To16(__m128i lo, __m128i hi) {
  lo = _mm_srai_epi32(_mm_slli_epi32(lo, 16), 16);
  hi = _mm_srai_epi32(_mm_slli_epi32(hi, 16), 16);
  return _mm_packs_epi32(lo, hi);
}

// Four 32-bit pixels to 16 bits, placed kShift bits up in each 32-bit
// lane: red and blue (bytes 0 and 2, their top five bits kept) multiplied
// into place by one madd, green masked in place.
template <int16_t kByte0, int16_t kByte2, uint32_t kGreen, int kShift>
inline __m128i reduce4(__m128i x) {
  const __m128i rb = _mm_and_si128(x, _mm_set1_epi32(0x00F800F8));
  const __m128i g = _mm_and_si128(x, _mm_set1_epi32(static_cast<int>(kGreen)));
  const __m128i v = _mm_or_si128(_mm_madd_epi16(rb, _mm_set1_epi32(kByte2 << 16 | kByte0)), g);
  // Up to bit 31, then down with the sign: what packs keeps unchanged.
  return _mm_srai_epi32(_mm_slli_epi32(v, 16 - kShift), 16);
}

template <int16_t kByte0, int16_t kByte2, uint32_t kGreen, int kShift,
          uint16_t (*kReduce)(uint32_t)>
void reduceSSE2(const uint32_t* src, uint16_t* dst, int64_t count) {
  int64_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 4));
    const __m128i packed = _mm_packs_epi32(reduce4<kByte0, kByte2, kGreen, kShift>(a),
                                           reduce4<kByte0, kByte2, kGreen, kShift>(b));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), packed);
  }
  for (; i < count; ++i) dst[i] = kReduce(src[i]);
}

// a + floor((b - a) * w / 65536) in each lane, for weights w of 16 bits.
// mulhi takes w as signed, which for w >= 32768 is w - 65536 and takes
// (b - a) off the result: wSign (w's top bit spread) adds it back.
inline __m128i lerpX(__m128i a, __m128i b, __m128i w, __m128i wSign) {
  const __m128i d = _mm_sub_epi16(b, a);
  return _mm_add_epi16(a, _mm_add_epi16(_mm_mulhi_epi16(d, w), _mm_and_si128(d, wSign)));
}

// a + floor((b - a) * wy / 65536) for wy = 256 * w8, as (d * 128) * (w8 * 2)
// >> 16 so that both factors fit signed 16 bits; wy2 holds w8 * 2.
inline __m128i lerpY(__m128i a, __m128i b, __m128i wy2) {
  return _mm_add_epi16(a, _mm_mulhi_epi16(_mm_slli_epi16(_mm_sub_epi16(b, a), 7), wy2));
}

inline __m128i loadPair32(const uint32_t* p) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

// Two destination pixels' left and right source pixels, channels widened
// to 16 bits: left = (L0, L1), right = (R0, R1).
inline void pairs32(const uint32_t* p, int64_t ix0, int64_t ix1, __m128i& left, __m128i& right) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i x = _mm_unpacklo_epi32(loadPair32(p + ix0), loadPair32(p + ix1));
  left = _mm_unpacklo_epi8(x, zero);
  right = _mm_unpackhi_epi8(x, zero);
}

template <bool kHasBottom>
int64_t scale32Run(const ZBilinearRow& row, const ZBilinearColumns& columns) {
  const auto* p = reinterpret_cast<const uint32_t*>(row.top);
  const auto* q = reinterpret_cast<const uint32_t*>(row.bottom);
  auto* out = reinterpret_cast<uint32_t*>(row.out);
  const int32_t* index = columns.index.data();
  const uint16_t* weight = columns.weight.data();
  const int64_t count = columns.inner - columns.first;
  const __m128i wy2 = _mm_set1_epi16(static_cast<int16_t>(row.weightY >> 7));
  int64_t c = 0;
  for (; c + 4 <= count; c += 4) {
    // (f0 x4, f1 x4) and (f2 x4, f3 x4): one weight per pixel's channels.
    const __m128i w = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(weight + c));
    const __m128i ww = _mm_unpacklo_epi16(w, w);
    const __m128i w01 = _mm_unpacklo_epi32(ww, ww), w23 = _mm_unpackhi_epi32(ww, ww);
    const __m128i s01 = _mm_srai_epi16(w01, 15), s23 = _mm_srai_epi16(w23, 15);
    const int64_t ix0 = index[c], ix1 = index[c + 1], ix2 = index[c + 2], ix3 = index[c + 3];
    __m128i l01, r01, l23, r23;
    pairs32(p, ix0, ix1, l01, r01);
    pairs32(p, ix2, ix3, l23, r23);
    __m128i v01 = lerpX(l01, r01, w01, s01), v23 = lerpX(l23, r23, w23, s23);
    if constexpr (kHasBottom) {
      pairs32(q, ix0, ix1, l01, r01);
      pairs32(q, ix2, ix3, l23, r23);
      v01 = lerpY(v01, lerpX(l01, r01, w01, s01), wy2);
      v23 = lerpY(v23, lerpX(l23, r23, w23, s23), wy2);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + c), _mm_packus_epi16(v01, v23));
  }
  return columns.first + c;
}

void scale32SSE2(const ZBilinearRow& row, const ZBilinearColumns& columns) {
  int64_t k = columns.first;
  // A one-column source has no pair to load.
  if (columns.right == 1) k = row.bottom ? scale32Run<true>(row, columns) : scale32Run<false>(row, columns);
  scaleScalarFrom<uint32_t, blend32>(row, columns, k);
}

// Eight 16-bit pixel pairs (p[ix], p[ix + 1]) split into the left pixels
// and the right pixels.
inline void pairs16(const uint16_t* p, const int32_t* ix, __m128i& left, __m128i& right) {
  __m128i v[8];
  for (int j = 0; j < 8; ++j) {
    uint32_t pair;
    memcpy(&pair, p + ix[j], 4);
    v[j] = _mm_cvtsi32_si128(static_cast<int>(pair));
  }
  const __m128i a = _mm_unpacklo_epi64(_mm_unpacklo_epi32(v[0], v[1]), _mm_unpacklo_epi32(v[2], v[3]));
  const __m128i b = _mm_unpacklo_epi64(_mm_unpacklo_epi32(v[4], v[5]), _mm_unpacklo_epi32(v[6], v[7]));
  left = pack32To16(a, b);
  right = _mm_packs_epi32(_mm_srai_epi32(a, 16), _mm_srai_epi32(b, 16));
}

// The three channels of eight 16-bit pixels widened to 8 bits as the scalar
// blends do: 5-5-5 shifted, 5-6-5 with its top bits repeated.
template <bool k565>
inline void widen(__m128i v, __m128i c[3]) {
  const __m128i five = _mm_set1_epi16(31);
  if constexpr (k565) {
    const __m128i r = _mm_srli_epi16(v, 11);
    const __m128i g = _mm_and_si128(_mm_srli_epi16(v, 5), _mm_set1_epi16(63));
    const __m128i b = _mm_and_si128(v, five);
    c[0] = _mm_or_si128(_mm_slli_epi16(r, 3), _mm_srli_epi16(r, 2));
    c[1] = _mm_or_si128(_mm_slli_epi16(g, 2), _mm_srli_epi16(g, 4));
    c[2] = _mm_or_si128(_mm_slli_epi16(b, 3), _mm_srli_epi16(b, 2));
  } else {
    c[0] = _mm_slli_epi16(_mm_and_si128(_mm_srli_epi16(v, 10), five), 3);
    c[1] = _mm_slli_epi16(_mm_and_si128(_mm_srli_epi16(v, 5), five), 3);
    c[2] = _mm_slli_epi16(_mm_and_si128(v, five), 3);
  }
}

// A blended channel as the 16-bit pixel keeps it, widened again: what the
// scalar's second blend reads of the first one's result.
template <bool k565>
inline void rewiden(__m128i c[3]) {
  const __m128i top5 = _mm_set1_epi16(0xF8);
  if constexpr (k565) {
    c[0] = _mm_or_si128(_mm_and_si128(c[0], top5), _mm_srli_epi16(c[0], 5));
    c[1] = _mm_or_si128(_mm_and_si128(c[1], _mm_set1_epi16(0xFC)), _mm_srli_epi16(c[1], 6));
    c[2] = _mm_or_si128(_mm_and_si128(c[2], top5), _mm_srli_epi16(c[2], 5));
  } else {
    for (int i = 0; i < 3; ++i) c[i] = _mm_and_si128(c[i], top5);
  }
}

template <bool k565>
inline __m128i narrow(const __m128i c[3]) {
  const __m128i top5 = _mm_set1_epi16(0xF8);
  const __m128i b = _mm_srli_epi16(c[2], 3);
  if constexpr (k565) {
    const __m128i r = _mm_slli_epi16(_mm_and_si128(c[0], top5), 8);
    const __m128i g = _mm_slli_epi16(_mm_and_si128(c[1], _mm_set1_epi16(0xFC)), 3);
    return _mm_or_si128(_mm_or_si128(r, g), b);
  } else {
    const __m128i r = _mm_slli_epi16(_mm_and_si128(c[0], top5), 7);
    const __m128i g = _mm_slli_epi16(_mm_and_si128(c[1], top5), 2);
    return _mm_or_si128(_mm_or_si128(r, g), b);
  }
}

// The horizontal blend of eight destination pixels in one source row.
template <bool k565>
inline void blendRow16(const uint16_t* p, const int32_t* ix, __m128i w, __m128i wSign,
                       __m128i c[3]) {
  __m128i left, right, l[3], r[3];
  pairs16(p, ix, left, right);
  widen<k565>(left, l);
  widen<k565>(right, r);
  for (int i = 0; i < 3; ++i) c[i] = lerpX(l[i], r[i], w, wSign);
}

template <bool k565, bool kHasBottom>
int64_t scale16Run(const ZBilinearRow& row, const ZBilinearColumns& columns) {
  const auto* p = reinterpret_cast<const uint16_t*>(row.top);
  const auto* q = reinterpret_cast<const uint16_t*>(row.bottom);
  auto* out = reinterpret_cast<uint16_t*>(row.out);
  const int32_t* index = columns.index.data();
  const uint16_t* weight = columns.weight.data();
  const int64_t count = columns.inner - columns.first;
  const __m128i wy2 = _mm_set1_epi16(static_cast<int16_t>(row.weightY >> 7));
  int64_t c = 0;
  for (; c + 8 <= count; c += 8) {
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(weight + c));
    const __m128i wSign = _mm_srai_epi16(w, 15);
    __m128i v[3];
    blendRow16<k565>(p, index + c, w, wSign, v);
    if constexpr (kHasBottom) {
      __m128i d[3];
      blendRow16<k565>(q, index + c, w, wSign, d);
      rewiden<k565>(v);
      rewiden<k565>(d);
      for (int i = 0; i < 3; ++i) v[i] = lerpY(v[i], d[i], wy2);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + c), narrow<k565>(v));
  }
  return columns.first + c;
}

template <bool k565>
void scale16SSE2(const ZBilinearRow& row, const ZBilinearColumns& columns) {
  int64_t k = columns.first;
  if (columns.right == 1)
    k = row.bottom ? scale16Run<k565, true>(row, columns) : scale16Run<k565, false>(row, columns);
  scaleScalarFrom<uint16_t, k565 ? blend565 : blend555>(row, columns, k);
}

// 5-6-5 lands 5 bits up (red << 16, green << 10, blue << 5), 5-5-5 six
// (red << 16, green << 11, blue << 6): the multipliers of the top-five-bit
// fields are 0x2000 for red and 4 or 8 for blue.
const ZPixelKernels kSSE2 = {
    "sse2",
    reduceSSE2<0x2000, 4, 0xFC00, 5, zRGBATo565>,
    reduceSSE2<0x2000, 8, 0xF800, 6, zRGBATo555>,
    reduceSSE2<4, 0x2000, 0xFC00, 5, zBGRATo565>,
    reduceSSE2<8, 0x2000, 0xF800, 6, zBGRATo555>,
    scale32SSE2,
    scale16SSE2<false>,
    scale16SSE2<true>,
};

#endif

}  // namespace

ZBilinearColumns::ZBilinearColumns(int64_t first, int64_t end, int64_t lastColumn, int64_t step,
                                   bool oneColumn)
    : first(first),
      end(end),
      inner(std::max(first, std::min(end, lastColumn))),
      lastColumn(lastColumn),
      lastIndex(step * lastColumn >> 16),
      right(oneColumn ? 0 : 1) {
  const size_t n = static_cast<size_t>(inner - first);
  index.resize(n);
  weight.resize(n);
  for (size_t c = 0; c < n; ++c) {
    const int64_t xs = (first + static_cast<int64_t>(c)) * step;
    // Below the source width, at most 65536.
    index[c] = static_cast<int32_t>(xs >> 16);
    weight[c] = static_cast<uint16_t>(xs & 0xFFFF);
  }
}

ZScaleRowKernel ZPixelKernels::scale(int32_t format) const {
  switch (format) {
    case kZBitmapFormatRGB555: return scale555;
    case kZBitmapFormatRGB565: return scale565;
    default: return scale32;
  }
}

const ZPixelKernels& ZPixelKernels::scalar() { return kScalar; }

const ZPixelKernels* ZPixelKernels::sse2() {
#if defined(__SSE2__)
  return &kSSE2;
#else
  return nullptr;
#endif
}

const ZPixelKernels& ZPixelKernels::best() {
  const ZPixelKernels* vector = sse2();
  return vector ? *vector : kScalar;
}
