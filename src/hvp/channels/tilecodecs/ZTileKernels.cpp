/*
 * Turns dequantised coefficients into samples and Y, Cb, Cr planes into packed pixels, once in
 * plain 16-bit scalar code and once with eight SSE2 lanes. Both inverse transforms run the same
 * one-dimensional step twice, columns first and then across the intermediate result; both colour
 * conversions use the same sums in the same grouping. Saturating additions cannot be regrouped
 * freely, so a change to the order of operations on one side has to be made on the other too.
 * Callers pick a kernel set through scalar(), sse2() or best() and pass in the shared constant
 * tables.
 */
#include "hvp/channels/tilecodecs/ZTileKernels.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Multipliers in units of 1/65536. A factor above one half does not fit a signed 16-bit value, so
// it is stored less one and applied with rot, which adds the operand back: -19195 gives 1 -
// 19195/65536, about 0.7071. The two positive entries, kC[3] and kC[5], are applied with mulhi
// alone.
constexpr int16_t kC[7] = {-29126, -11044, -19195, 25080, -4988, 12785, -1259};
// kK[0] moves Y from being centred on 0 to 8192, which is level 128 after the final shift by 6.
// kK[5] is half of 64 and rounds that shift. The four between them are multipliers for mulhi, in
// units of 1/65536.
constexpr int16_t kK[6] = {8192, 18734, -22554, -14942, 26345, 32};

ZIDCTConstants makeIDCTConstants() {
  ZIDCTConstants table{};
  // Each constant fills a whole row of eight lanes, so that a row can be used directly as one
  // vector operand.
  for (int i = 0; i < 7; ++i) std::fill_n(table.c[i], 8, kC[i]);
  return table;
}

ZColourConstants makeColourConstants() {
  ZColourConstants table{};
  for (int i = 0; i < 6; ++i) std::fill_n(table.k[i], 8, kK[i]);
  return table;
}

// --- The scalar reference: one value at a time, every step 16-bit. ---

inline int16_t sat(int32_t v) {
  return static_cast<int16_t>(std::clamp<int32_t>(v, INT16_MIN, INT16_MAX));
}
// Keeps the low 16 bits, as the non-saturating vector add, subtract and low multiply do. It must
// not be swapped for sat: 38192 becomes -27344 here, but 32767 there.
inline int16_t wrap(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }
inline int16_t adds(int16_t a, int16_t b) { return sat(int32_t(a) + b); }
inline int16_t subs(int16_t a, int16_t b) { return sat(int32_t(a) - b); }
// The upper half of the signed 32-bit product (an arithmetic shift floors).
inline int16_t mulhi(int16_t a, int16_t c) { return static_cast<int16_t>((int32_t(a) * c) >> 16); }
// Multiplies by 1 + c/65536. With the negative constants passed to it here the result is no larger
// in magnitude than a, so the saturating add does not clip.
inline int16_t rot(int16_t a, int16_t c) { return adds(a, mulhi(a, c)); }

// The one-dimensional transform over x[0], x[stride], ... x[7 * stride].
void transform(const int16_t* x, int stride, int16_t* out, int outStride) {
  const int16_t x0 = x[0], x1 = x[stride], x2 = x[2 * stride], x3 = x[3 * stride];
  const int16_t x4 = x[4 * stride], x5 = x[5 * stride], x6 = x[6 * stride], x7 = x[7 * stride];
  const int16_t a = rot(subs(x3, x5), kC[2]);
  const int16_t b = rot(adds(x3, x5), kC[2]);
  const int16_t e = subs(x7, a), f = adds(x7, a), g = subs(x1, b), h = adds(x1, b);
  // o0 and o1 wrap where the other sums saturate. With h and f both 32767 the terms are 32137 and
  // 6392, and their sum 38529 becomes -27007. The vector code matches this with its plain add and
  // subtract.
  const int16_t o0 = wrap(int32_t(rot(h, kC[6])) + mulhi(f, kC[5]));
  const int16_t o1 = wrap(int32_t(rot(f, kC[6])) - mulhi(h, kC[5]));
  const int16_t o2 = subs(rot(g, kC[1]), rot(e, kC[0]));
  const int16_t o3 = adds(rot(g, kC[0]), rot(e, kC[1]));
  const int16_t p = rot(subs(x0, x4), kC[2]);
  const int16_t q = rot(adds(x4, x0), kC[2]);
  const int16_t r0 = adds(rot(x2, kC[4]), mulhi(x6, kC[3]));
  const int16_t r1 = subs(rot(x6, kC[4]), mulhi(x2, kC[3]));
  const int16_t e0 = adds(q, r0), e3 = subs(q, r0), e1 = adds(p, r1), e2 = subs(p, r1);
  // Outputs i and 7 - i share one even and one odd part and differ only in the sign of the odd
  // part. o1 enters with the opposite sign to the others: it is subtracted in output 3 and added
  // in output 4.
  const int16_t results[8] = {adds(e0, o0), adds(e2, o2), adds(e1, o3), subs(e3, o1),
                              adds(e3, o1), subs(e1, o3), subs(e2, o2), subs(e0, o0)};
  for (int i = 0; i < 8; ++i) out[i * outStride] = results[i];
}

void inverseDCTScalar(const uint16_t* quant, const int16_t* coefficients, int16_t* samples,
                      const ZIDCTConstants*) {
  int16_t d[64];
  // The product fits 32 bits even at the extremes, since 32768 * 65535 is below 2^31; only the
  // narrowing to 16 bits loses anything.
  for (int i = 0; i < 64; ++i) d[i] = wrap(int32_t(coefficients[i]) * quant[i]);
  // a[u][j]: the first pass over column u.
  int16_t a[8][8];
  // Each column's result is stored as a row of a, so the second pass walks a with stride 8. This
  // swaps the axes: the column index of a coefficient ends up selecting the sample row.
  for (int u = 0; u < 8; ++u) transform(d + u, 8, a[u], 1);
  // The second pass over (a[0][y] .. a[7][y]) lands as samples[8x + y].
  for (int y = 0; y < 8; ++y) transform(&a[0][y], 8, samples + y, 8);
}

// Rounds, drops the six fraction bits and clamps to a byte. For a Y sample of 511 the channel is
// 8703, and (8703 + 32) >> 6 is 136. The add saturates, so a channel near 32767 stays positive and
// gives 255.
uint8_t level(int16_t channel) {
  return static_cast<uint8_t>(std::clamp<int32_t>(adds(channel, kK[5]) >> 6, 0, 255));
}

template <bool kBlueFirst>
void colourScalar(const int16_t* planes, uint32_t* pixels, const ZColourConstants*) {
  const int16_t* yPlane = planes;
  const int16_t* cbPlane = planes + 64;
  const int16_t* crPlane = planes + 128;
  auto* out = reinterpret_cast<uint8_t*>(pixels);
  for (int k = 0; k < 64; ++k) {
    const int16_t y = wrap(int32_t(yPlane[k]) + kK[0]);
    const int16_t cb = cbPlane[k], cr = crPlane[k];
    // Cr is weighted by 1 + 26345/65536, about 1.402. The whole Cr is added to y before the
    // fractional part; because each add may clip, another grouping could give other values.
    const int16_t r = adds(adds(cr, y), mulhi(cr, kK[4]));
    // The Cr weight is 18734/65536 - 1, about -0.714, made by subtracting Cr from its product.
    const int16_t g = adds(adds(mulhi(cb, kK[2]), y), subs(mulhi(cr, kK[1]), cr));
    // The Cb weight is 2 - 14942/65536, about 1.772, which is why Cb is added twice.
    const int16_t b = adds(adds(cb, y), adds(mulhi(cb, kK[3]), cb));
    out[4 * k + 0] = level(kBlueFirst ? b : r);
    out[4 * k + 1] = level(g);
    out[4 * k + 2] = level(kBlueFirst ? r : b);
    out[4 * k + 3] = 255;
  }
}

#if defined(__SSE2__)

// --- Eight lanes per instruction, aligned loads and stores, no branches. ---

inline __m128i rot8(__m128i a, __m128i c) { return _mm_adds_epi16(a, _mm_mulhi_epi16(a, c)); }

// T on eight vectors at once: lane u of the results is T of lane u of x.
inline void transform8(const __m128i* x, __m128i* out, const __m128i* c) {
  const __m128i a = rot8(_mm_subs_epi16(x[3], x[5]), c[2]);
  const __m128i b = rot8(_mm_adds_epi16(x[3], x[5]), c[2]);
  const __m128i e = _mm_subs_epi16(x[7], a), f = _mm_adds_epi16(x[7], a);
  const __m128i g = _mm_subs_epi16(x[1], b), h = _mm_adds_epi16(x[1], b);
  // Plain add and subtract here, not the saturating forms, to wrap exactly as the scalar o0 and o1
  // do.
  const __m128i o0 = _mm_add_epi16(rot8(h, c[6]), _mm_mulhi_epi16(f, c[5]));
  const __m128i o1 = _mm_sub_epi16(rot8(f, c[6]), _mm_mulhi_epi16(h, c[5]));
  const __m128i o2 = _mm_subs_epi16(rot8(g, c[1]), rot8(e, c[0]));
  const __m128i o3 = _mm_adds_epi16(rot8(g, c[0]), rot8(e, c[1]));
  const __m128i p = rot8(_mm_subs_epi16(x[0], x[4]), c[2]);
  const __m128i q = rot8(_mm_adds_epi16(x[4], x[0]), c[2]);
  const __m128i r0 = _mm_adds_epi16(rot8(x[2], c[4]), _mm_mulhi_epi16(x[6], c[3]));
  const __m128i r1 = _mm_subs_epi16(rot8(x[6], c[4]), _mm_mulhi_epi16(x[2], c[3]));
  const __m128i e0 = _mm_adds_epi16(q, r0), e3 = _mm_subs_epi16(q, r0);
  const __m128i e1 = _mm_adds_epi16(p, r1), e2 = _mm_subs_epi16(p, r1);
  out[0] = _mm_adds_epi16(e0, o0);
  out[1] = _mm_adds_epi16(e2, o2);
  out[2] = _mm_adds_epi16(e1, o3);
  out[3] = _mm_subs_epi16(e3, o1);
  out[4] = _mm_adds_epi16(e3, o1);
  out[5] = _mm_subs_epi16(e1, o3);
  out[6] = _mm_subs_epi16(e2, o2);
  out[7] = _mm_subs_epi16(e0, o0);
}

// Interleaves 16-bit, then 32-bit, then 64-bit units, so lane j of in[i] becomes lane i of out[j].
// All inputs are read before the first output is written.
inline void transpose8(const __m128i* in, __m128i* out) {
  const __m128i t0 = _mm_unpacklo_epi16(in[0], in[1]), t1 = _mm_unpackhi_epi16(in[0], in[1]);
  const __m128i t2 = _mm_unpacklo_epi16(in[2], in[3]), t3 = _mm_unpackhi_epi16(in[2], in[3]);
  const __m128i t4 = _mm_unpacklo_epi16(in[4], in[5]), t5 = _mm_unpackhi_epi16(in[4], in[5]);
  const __m128i t6 = _mm_unpacklo_epi16(in[6], in[7]), t7 = _mm_unpackhi_epi16(in[6], in[7]);
  const __m128i u0 = _mm_unpacklo_epi32(t0, t2), u1 = _mm_unpackhi_epi32(t0, t2);
  const __m128i u2 = _mm_unpacklo_epi32(t1, t3), u3 = _mm_unpackhi_epi32(t1, t3);
  const __m128i u4 = _mm_unpacklo_epi32(t4, t6), u5 = _mm_unpackhi_epi32(t4, t6);
  const __m128i u6 = _mm_unpacklo_epi32(t5, t7), u7 = _mm_unpackhi_epi32(t5, t7);
  out[0] = _mm_unpacklo_epi64(u0, u4);
  out[1] = _mm_unpackhi_epi64(u0, u4);
  out[2] = _mm_unpacklo_epi64(u1, u5);
  out[3] = _mm_unpackhi_epi64(u1, u5);
  out[4] = _mm_unpacklo_epi64(u2, u6);
  out[5] = _mm_unpackhi_epi64(u2, u6);
  out[6] = _mm_unpacklo_epi64(u3, u7);
  out[7] = _mm_unpackhi_epi64(u3, u7);
}

void inverseDCTSSE2(const uint16_t* quant, const int16_t* coefficients, int16_t* samples,
                    const ZIDCTConstants* constants) {
  const auto* c = reinterpret_cast<const __m128i*>(constants->c);
  const auto* q = reinterpret_cast<const __m128i*>(quant);
  const auto* in = reinterpret_cast<const __m128i*>(coefficients);
  __m128i d[8], a[8], t[8];
  // The low half of a product is the same for signed and unsigned operands, so a signed multiply
  // serves the unsigned quant values. The aligned loads fault on an address that is not a multiple
  // of 16.
  for (int r = 0; r < 8; ++r) d[r] = _mm_mullo_epi16(_mm_load_si128(in + r), _mm_load_si128(q + r));
  // Rows as vectors: the first pass transforms all eight columns at once.
  transform8(d, a, c);
  // Lane u of a[j] holds output j of column u. After the transpose vector u holds column u's
  // results, which is what the second pass has to combine.
  transpose8(a, t);
  // The transposed orientation of the result is the sample layout.
  transform8(t, a, c);
  auto* out = reinterpret_cast<__m128i*>(samples);
  for (int r = 0; r < 8; ++r) _mm_store_si128(out + r, a[r]);
}

template <bool kBlueFirst>
void colourSSE2(const int16_t* planes, uint32_t* pixels, const ZColourConstants* constants) {
  const auto* k = reinterpret_cast<const __m128i*>(constants->k);
  const auto* yPlane = reinterpret_cast<const __m128i*>(planes);
  const auto* cbPlane = yPlane + 8;
  const auto* crPlane = yPlane + 16;
  auto* out = reinterpret_cast<__m128i*>(pixels);
  const __m128i alpha = _mm_set1_epi8(static_cast<char>(0xFF));
  // Two rows (sixteen samples) per step, packed with unsigned saturation.
  for (int step = 0; step < 4; ++step) {
    __m128i red[2], green[2], blue[2];
    for (int half = 0; half < 2; ++half) {
      const int row = 2 * step + half;
      // A wrapping add, as in the scalar code, so a very large Y turns negative and ends as 0.
      const __m128i y = _mm_add_epi16(_mm_load_si128(yPlane + row), k[0]);
      const __m128i cb = _mm_load_si128(cbPlane + row);
      const __m128i cr = _mm_load_si128(crPlane + row);
      const __m128i r = _mm_adds_epi16(_mm_adds_epi16(cr, y), _mm_mulhi_epi16(cr, k[4]));
      const __m128i g = _mm_adds_epi16(_mm_adds_epi16(_mm_mulhi_epi16(cb, k[2]), y),
                                       _mm_subs_epi16(_mm_mulhi_epi16(cr, k[1]), cr));
      const __m128i b = _mm_adds_epi16(_mm_adds_epi16(cb, y),
                                       _mm_adds_epi16(_mm_mulhi_epi16(cb, k[3]), cb));
      red[half] = _mm_srai_epi16(_mm_adds_epi16(r, k[5]), 6);
      green[half] = _mm_srai_epi16(_mm_adds_epi16(g, k[5]), 6);
      blue[half] = _mm_srai_epi16(_mm_adds_epi16(b, k[5]), 6);
    }
    // Packing clamps the signed values to 0..255, doing the work of the clamp in level, and joins
    // the two rows in order.
    const __m128i r8 = _mm_packus_epi16(red[0], red[1]);
    const __m128i g8 = _mm_packus_epi16(green[0], green[1]);
    const __m128i b8 = _mm_packus_epi16(blue[0], blue[1]);
    const __m128i first = kBlueFirst ? b8 : r8;
    const __m128i third = kBlueFirst ? r8 : b8;
    // Pairs the first byte with green and the third with alpha, then interleaves the pairs into
    // four-byte pixels. The low halves hold pixels 0 to 7 of the step and the high halves 8 to 15,
    // so the four stores run in pixel order.
    const __m128i lo12 = _mm_unpacklo_epi8(first, g8), hi12 = _mm_unpackhi_epi8(first, g8);
    const __m128i lo34 = _mm_unpacklo_epi8(third, alpha), hi34 = _mm_unpackhi_epi8(third, alpha);
    _mm_store_si128(out + 4 * step + 0, _mm_unpacklo_epi16(lo12, lo34));
    _mm_store_si128(out + 4 * step + 1, _mm_unpackhi_epi16(lo12, lo34));
    _mm_store_si128(out + 4 * step + 2, _mm_unpacklo_epi16(hi12, hi34));
    _mm_store_si128(out + 4 * step + 3, _mm_unpackhi_epi16(hi12, hi34));
  }
}

const ZTileKernels kSSE2 = {"sse2", inverseDCTSSE2, colourSSE2<false>, colourSSE2<true>};

#endif

const ZTileKernels kScalar = {"scalar", inverseDCTScalar, colourScalar<false>,
                              colourScalar<true>};

}  // namespace

// The table is built on the first call; C++ makes that initialisation happen once even when
// several threads arrive together.
const ZIDCTConstants& ZTileKernels::idctConstants() {
  static const ZIDCTConstants table = makeIDCTConstants();
  return table;
}

const ZColourConstants& ZTileKernels::colourConstants() {
  static const ZColourConstants table = makeColourConstants();
  return table;
}

const ZTileKernels& ZTileKernels::scalar() { return kScalar; }

// Decided at compile time by the compiler's target setting, with no check of the processor at run
// time.
const ZTileKernels* ZTileKernels::sse2() {
#if defined(__SSE2__)
  return &kSSE2;
#else
  return nullptr;
#endif
}

const ZTileKernels& ZTileKernels::best() {
  const ZTileKernels* vector = sse2();
  return vector ? *vector : kScalar;
}
