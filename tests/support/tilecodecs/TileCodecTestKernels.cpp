/*
 * Supplies the arithmetic the tile codec tests share: tables, Huffman codes, bit output and both
 * directions of the 8 × 8 transform. Decoding runs in saturating 16-bit steps, from tileInverseDCT
 * through tileColourConvert, with tileDecodeBlock joining them. Encoding goes the other way in
 * tileQuantiseBlock, whose forward transform is the numerical inverse of a real-valued copy of the
 * decoder's transform, so the two sides share constants and coefficient layout. Samples between
 * transform and colour conversion are scaled by 64 on both sides. A change to one direction
 * therefore needs the matching change in the other.
 */
#include "support/tilecodecs/TileCodecTestKernels.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

// Maps zigzag positions to the transposed layout of inverse2D, so position 1, the first horizontal
// frequency, is index 8. The 16 extra entries of 63 catch a run that overshoots: position 63 plus
// a run of 15 plus 1 is 79, still inside the table.
const uint8_t kTileZigzag[80] = {
    0,  8,  1,  2,  9,  16, 24, 17, 10, 3,  4,  11, 18, 25, 32, 40, 33, 26, 19, 12,
    5,  6,  13, 20, 27, 34, 41, 48, 56, 49, 42, 35, 28, 21, 14, 7,  15, 22, 29, 36,
    43, 50, 57, 58, 51, 44, 37, 30, 23, 31, 38, 45, 52, 59, 60, 53, 46, 39, 47, 54,
    61, 62, 55, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63};

// Row-major as printed, so entry 1 is the first horizontal frequency, which the transform expects
// at index 8. This table is not symmetric, and using it untransposed changes the result.
const uint8_t kTileBaseLumaQuant[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};

const uint8_t kTileBaseChromaQuant[64] = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
    24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

namespace {

// counts[n] is the number of codes of n bits; index 0 is unused because codes have at least one
// bit.
TileHuffmanSpec makeSpec(std::array<uint8_t, 17> counts, std::vector<uint8_t> symbols) {
  TileHuffmanSpec s;
  s.counts = counts;
  s.symbols = std::move(symbols);
  return s;
}

std::vector<uint8_t> dcSymbols() {
  std::vector<uint8_t> s;
  for (uint8_t i = 0; i < 12; ++i) s.push_back(i);
  return s;
}

// The AC symbol lists of K.5 and K.6 share their tail: every run/size pair
// from the first one listed in that tail onwards, in order of increasing
// symbol, skipping those that appear in the head.
std::vector<uint8_t> acSymbols(std::vector<uint8_t> head) {
  // Marks what the head already lists so that no symbol gets two codes. The loops make only sizes
  // 1 to 10, so the symbols 0x00 and 0xF0 have to come from the head; together that is 160 + 2 =
  // 162 symbols.
  std::vector<bool> used(256, false);
  for (uint8_t s : head) used[s] = true;
  for (int run = 0; run < 16; ++run)
    for (int size = 1; size <= 10; ++size) {
      const auto sym = static_cast<uint8_t>((run << 4) | size);
      if (!used[sym]) {
        head.push_back(sym);
        used[sym] = true;
      }
    }
  return head;
}

}  // namespace

const TileHuffmanSpec& tileStandardHuffmanTable(TileHuffmanTableId id) {
  // Built once, on the first call, so the returned reference stays valid. The order here has to
  // match the values of TileHuffmanTableId, which index the array.
  static const TileHuffmanSpec tables[4] = {
      makeSpec({0, 0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}, dcSymbols()),
      makeSpec({0, 0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7D},
               acSymbols({0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13,
                          0x51, 0x61, 0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xA1, 0x08, 0x23, 0x42,
                          0xB1, 0xC1, 0x15, 0x52, 0xD1, 0xF0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0A,
                          0x16, 0x17, 0x18, 0x19, 0x1A, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x34})),
      makeSpec({0, 0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0}, dcSymbols()),
      makeSpec({0, 0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77},
               acSymbols({0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51,
                          0x07, 0x61, 0x71, 0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xA1, 0xB1,
                          0xC1, 0x09, 0x23, 0x33, 0x52, 0xF0, 0x15, 0x62, 0x72, 0xD1, 0x0A, 0x16, 0x24,
                          0x34, 0xE1, 0x25, 0xF1, 0x17, 0x18, 0x19, 0x1A, 0x26, 0x27, 0x28, 0x29, 0x2A,
                          0x35})),
  };
  return tables[id];
}

TileBitWriter::TileBitWriter() : m_writer(new ZBitStreamWriter) {}

// A count of 0 or less writes nothing, so callers can pass the empty magnitude bits of a zero.
// m_bits is kept here because padToByte depends on it.
void TileBitWriter::put(int32_t n, uint32_t value) {
  if (n <= 0) return;
  ignoreResult(m_writer->writeBits32(n, value), "the test checks the outcome, not this call");
  m_bits += static_cast<uint64_t>(n);
}

// Fills up with zeros: after 13 bits three more are written, after 16 none.
void TileBitWriter::padToByte() {
  const int32_t rest = static_cast<int32_t>(m_bits % 8);
  if (rest) put(8 - rest, 0);
}

std::vector<uint8_t> TileBitWriter::bytes() const {
  return std::vector<uint8_t>(m_writer->bytes(), m_writer->bytes() + m_writer->byteCount());
}

// Assigns canonical codes: consecutive numbers within a length, doubled on moving to the next.
// With one 2-bit and five 3-bit codes the first symbol gets 00, the next five 010 to 110, and the
// first 4-bit symbol 1110.
TileHuffmanEncoder::TileHuffmanEncoder(const TileHuffmanSpec& spec) {
  uint32_t code = 0;
  size_t index = 0;
  for (int32_t len = 1; len <= 16; ++len) {
    for (int32_t i = 0; i < spec.counts[len] && index < spec.symbols.size(); ++i, ++index) {
      m_code[spec.symbols[index]] = code++;
      m_length[spec.symbols[index]] = static_cast<uint8_t>(len);
    }
    code <<= 1;
  }
}

void TileHuffmanEncoder::put(TileBitWriter& out, uint8_t symbol) const {
  out.put(m_length[symbol], m_code[symbol]);
}

// The number of bits in the absolute value: 0 gives 0, -5 and 5 give 3.
int32_t tileMagnitudeCategory(int32_t v) {
  uint32_t m = static_cast<uint32_t>(std::abs(v));
  int32_t size = 0;
  while (m) {
    ++size;
    m >>= 1;
  }
  return size;
}

// Negative values are stored as v + 2^size - 1, which leaves their top bit clear: with size 3, 5
// becomes 101 and -5 becomes 010.
uint32_t tileMagnitudeBits(int32_t v, int32_t size) {
  if (size <= 0) return 0;
  const int32_t bits = v < 0 ? v + (1 << size) - 1 : v;
  return static_cast<uint32_t>(bits) & ((1u << size) - 1);
}

// Undoes tileMagnitudeBits: a clear top bit means negative, so 2 with size 3 gives 2 - 8 + 1 = -5.
int32_t tileExtend(uint32_t r, int32_t size) {
  if (size <= 0) return 0;
  const int32_t v = static_cast<int32_t>(r);
  return v < (1 << (size - 1)) ? v - (1 << size) + 1 : v;
}

namespace {

// Multipliers in 65536ths. Those passed to rot have 1 added to them, so kC2 stands for 1 - 19195 /
// 65536, about 0.7071; the factor itself, 46341, would not fit a signed 16-bit number.
constexpr int32_t kC0 = -29126, kC1 = -11044, kC2 = -19195, kC3 = 25080, kC4 = -4988, kC5 = 12785,
                  kC6 = -1259;
// kK0 is 128 * 64, the level shift at the scale of the samples, and kK5 is half of 64 for
// rounding. The others are colour factors in 65536ths, partly with whole units left out that
// tileColourConvert adds back.
constexpr int32_t kK0 = 8192, kK1 = 18734, kK2 = -22554, kK3 = -14942, kK4 = 26345, kK5 = 32;

int16_t sat(int32_t v) { return static_cast<int16_t>(std::clamp(v, -32768, 32767)); }
// Keeps the low 16 bits, so 32768 becomes -32768, where sat would stop at 32767. The two are not
// interchangeable in the steps below.
int16_t wrap(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(v))); }
int16_t adds(int16_t a, int16_t b) { return sat(int32_t{a} + b); }
int16_t subs(int16_t a, int16_t b) { return sat(int32_t{a} - b); }
// The high half of the 32-bit product: an arithmetic shift floors.
int16_t mulhi(int16_t a, int32_t c) { return static_cast<int16_t>((int32_t{a} * c) >> 16); }
// Multiplies by 1 + c / 65536; the product is floored before the saturating addition.
int16_t rot(int16_t a, int32_t c) { return adds(a, mulhi(a, c)); }

// One 8-point inverse pass. Odd inputs form o0 to o3, even inputs e0 to e3, and outputs k and 7 -
// k are the sum and difference of one pair. Flooring and saturation make the order of operations
// part of the result, and o0 and o1 wrap where the rest saturates, so regrouping terms can change
// pixels.
void transform(const int16_t x[8], int16_t out[8]) {
  const int16_t a = subs(x[3], x[5]), b = adds(x[3], x[5]);
  const int16_t a2 = rot(a, kC2), b2 = rot(b, kC2);
  const int16_t e = subs(x[7], a2), f = adds(x[7], a2), g = subs(x[1], b2), h = adds(x[1], b2);
  const int16_t o0 = wrap(int32_t{rot(h, kC6)} + mulhi(f, kC5));
  const int16_t o1 = wrap(int32_t{rot(f, kC6)} - mulhi(h, kC5));
  const int16_t o2 = subs(rot(g, kC1), rot(e, kC0));
  const int16_t o3 = adds(rot(g, kC0), rot(e, kC1));
  const int16_t p = subs(x[0], x[4]), q = adds(x[4], x[0]);
  const int16_t p2 = rot(p, kC2), q2 = rot(q, kC2);
  const int16_t r0 = adds(rot(x[2], kC4), mulhi(x[6], kC3));
  const int16_t r1 = subs(rot(x[6], kC4), mulhi(x[2], kC3));
  const int16_t e0 = adds(q2, r0), e3 = subs(q2, r0), e1 = adds(p2, r1), e2 = subs(p2, r1);
  out[0] = adds(e0, o0);
  out[1] = adds(e2, o2);
  out[2] = adds(e1, o3);
  out[3] = subs(e3, o1);
  out[4] = adds(e3, o1);
  out[5] = subs(e1, o3);
  out[6] = subs(e2, o2);
  out[7] = subs(e0, o0);
}

// The same factorisation in real arithmetic, for the forward transform.
void transformReal(const double x[8], double out[8]) {
  // These hide the 16-bit helpers and neither floor nor saturate, which keeps the transform
  // linear; ForwardMatrix can only invert it because of that.
  auto rot = [](double v, double c) { return v + v * c / 65536.0; };
  auto mh = [](double v, double c) { return v * c / 65536.0; };
  const double a = x[3] - x[5], b = x[3] + x[5];
  const double a2 = rot(a, kC2), b2 = rot(b, kC2);
  const double e = x[7] - a2, f = x[7] + a2, g = x[1] - b2, h = x[1] + b2;
  const double o0 = rot(h, kC6) + mh(f, kC5), o1 = rot(f, kC6) - mh(h, kC5);
  const double o2 = rot(g, kC1) - rot(e, kC0), o3 = rot(g, kC0) + rot(e, kC1);
  const double p = x[0] - x[4], q = x[4] + x[0];
  const double p2 = rot(p, kC2), q2 = rot(q, kC2);
  const double r0 = rot(x[2], kC4) + mh(x[6], kC3), r1 = rot(x[6], kC4) - mh(x[2], kC3);
  const double e0 = q2 + r0, e3 = q2 - r0, e1 = p2 + r1, e2 = p2 - r1;
  const double r[8] = {e0 + o0, e2 + o2, e1 + o3, e3 - o1, e3 + o1, e1 - o3, e2 - o2, e0 - o0};
  std::copy(r, r + 8, out);
}

// Transforms over the row index k first, then over u, and writes the result so that k ends up as
// horizontal frequency: a lone d[8] varies along a row of samples and is constant down the
// columns. Rounding happens in each pass, so swapping the passes could change the integer result.
template <class T, class F>
void inverse2D(const T d[64], T samples[64], F transformFn) {
  T a[8][8];
  for (int u = 0; u < 8; ++u) {
    T column[8];
    for (int k = 0; k < 8; ++k) column[k] = d[8 * k + u];
    transformFn(column, a[u]);
  }
  for (int y = 0; y < 8; ++y) {
    T row[8], b[8];
    for (int u = 0; u < 8; ++u) row[u] = a[u][y];
    transformFn(row, b);
    for (int x = 0; x < 8; ++x) samples[8 * x + y] = b[x];
  }
}

// The inverse of the real-valued inverse transform, as a 64 × 64 matrix.
struct ForwardMatrix {
  double m[64][64];
  ForwardMatrix() {
    // Left half: column i is the block of samples that coefficient i alone produces. Right half:
    // the identity, which the elimination below turns into the inverse.
    double a[64][128] = {};
    for (int i = 0; i < 64; ++i) {
      double d[64] = {}, s[64];
      d[i] = 1.0;
      inverse2D<double>(d, s, transformReal);
      for (int k = 0; k < 64; ++k) a[k][i] = s[k];
      a[i][64 + i] = 1.0;
    }
    for (int col = 0; col < 64; ++col) {
      // Takes the largest remaining entry of the column as pivot, which avoids dividing by zero
      // and keeps rounding errors small.
      int pivot = col;
      for (int r = col + 1; r < 64; ++r)
        if (std::fabs(a[r][col]) > std::fabs(a[pivot][col])) pivot = r;
      if (pivot != col)
        for (int c = 0; c < 128; ++c) std::swap(a[col][c], a[pivot][c]);
      // Computed before the loop because the loop overwrites the pivot itself.
      const double inv = 1.0 / a[col][col];
      for (int c = 0; c < 128; ++c) a[col][c] *= inv;
      for (int r = 0; r < 64; ++r) {
        if (r == col || a[r][col] == 0.0) continue;
        // A copy, since the subtraction clears a[r][col] on the way through the row.
        const double factor = a[r][col];
        for (int c = 0; c < 128; ++c) a[r][c] -= factor * a[col][c];
      }
    }
    for (int r = 0; r < 64; ++r)
      for (int c = 0; c < 64; ++c) m[r][c] = a[r][64 + c];
  }
};

// Removes the scale of 64 with rounding and clamps to a byte: 8192 gives (8192 + 32) >> 6 = 128,
// negative values give 0.
uint8_t channel(int16_t v) {
  const int16_t s = static_cast<int16_t>(adds(v, kK5) >> 6);
  return static_cast<uint8_t>(std::clamp<int32_t>(s, 0, 255));
}

}  // namespace

void tileInverseDCT(const uint16_t quant[64], const int16_t coefficients[64], int16_t samples[64]) {
  int16_t d[64];
  // The product wraps to 16 bits instead of saturating, so a coefficient too large for its table
  // entry changes sign; tileQuantiseBlock limits its output to prevent this.
  for (int i = 0; i < 64; ++i) d[i] = wrap(int32_t{coefficients[i]} * static_cast<int16_t>(quant[i]));
  inverse2D<int16_t>(d, samples, transform);
}

void tileColourConvert(const int16_t y[64], const int16_t cb[64], const int16_t cr[64], uint32_t pixels[64]) {
  for (int k = 0; k < 64; ++k) {
    const int16_t yy = wrap(int32_t{y[k]} + kK0);
    // cr plus its kK4 share is a factor of about 1.402. In the same way green takes about -0.344
    // cb and -0.714 cr, and blue 1.772 cb. The nesting of the saturating additions matters for
    // extreme colours.
    const int16_t r = adds(adds(cr[k], yy), mulhi(cr[k], kK4));
    const int16_t g = adds(adds(mulhi(cb[k], kK2), yy), subs(mulhi(cr[k], kK1), cr[k]));
    const int16_t b = adds(adds(cb[k], yy), adds(mulhi(cb[k], kK3), cb[k]));
    // Red is in the lowest byte and alpha is opaque; three zero samples give 0xFF808080.
    pixels[k] = 0xFF000000u | (uint32_t{channel(b)} << 16) | (uint32_t{channel(g)} << 8) | channel(r);
  }
}

void tileDecodeBlock(const uint16_t lumaQuant[64], const uint16_t chromaQuant[64],
                     const int16_t coefficients[3][64], uint32_t pixels[64]) {
  int16_t planes[3][64];
  tileInverseDCT(lumaQuant, coefficients[0], planes[0]);
  tileInverseDCT(chromaQuant, coefficients[1], planes[1]);
  tileInverseDCT(chromaQuant, coefficients[2], planes[2]);
  tileColourConvert(planes[0], planes[1], planes[2], pixels);
}

// The inverse of tileColourConvert at the same scale: white has luminance 64 * (255 - 128) = 8128,
// which decodes as (8128 + 8192 + 32) >> 6 = 255.
void tileSamplesFromPixels(const uint32_t pixels[64], double planes[3][64]) {
  for (int k = 0; k < 64; ++k) {
    const double r = pixels[k] & 0xFF, g = (pixels[k] >> 8) & 0xFF, b = (pixels[k] >> 16) & 0xFF;
    planes[0][k] = 64.0 * (0.299 * r + 0.587 * g + 0.114 * b - 128.0);
    planes[1][k] = 64.0 * (-0.168736 * r - 0.331264 * g + 0.5 * b);
    planes[2][k] = 64.0 * (0.5 * r - 0.418688 * g - 0.081312 * b);
  }
}

// The result is still multiplied by the quantisation entries, and the caller divides. The matrix
// is costly to build, so it is made once, on the first call.
void tileForwardDCT(const double samples[64], double dequantised[64]) {
  static const ForwardMatrix forward;
  for (int r = 0; r < 64; ++r) {
    double sum = 0;
    for (int c = 0; c < 64; ++c) sum += forward.m[r][c] * samples[c];
    dequantised[r] = sum;
  }
}

void tileQuantiseBlock(const uint32_t pixels[64], const uint16_t lumaQuant[64],
                       const uint16_t chromaQuant[64], int16_t coefficients[3][64]) {
  double planes[3][64];
  tileSamplesFromPixels(pixels, planes);
  for (int c = 0; c < 3; ++c) {
    const uint16_t* quant = c == 0 ? lumaQuant : chromaQuant;
    double d[64];
    tileForwardDCT(planes[c], d);
    for (int i = 0; i < 64; ++i) {
      // A table entry of 0 counts as 1 to avoid dividing by zero.
      const int32_t q = std::max<int32_t>(1, quant[i]);
      // Besides the fixed limits for DC and AC, the coefficient times q must fit 16 bits or
      // tileInverseDCT would wrap: for q = 256 the limit is 32767 / 256 = 127.
      const int32_t limit = std::min(i == 0 ? 2047 : 1023, 32767 / q);
      coefficients[c][i] = static_cast<int16_t>(std::clamp<long>(std::lround(d[i] / q), -limit, limit));
    }
  }
}
