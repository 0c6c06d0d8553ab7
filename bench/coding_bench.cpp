// Throughput of the codecs on hot paths: decoding a 30-field tagged binary
// message, base64 both ways (encoding beside OpenSSL's), and the bit reader
// as the tile decoders use it.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <random>
#include <vector>

#include "foundation/ZString.h"
#include "foundation/services/ZBase64.h"
#include "foundation/services/ZBinaryDecoder.h"
#include "foundation/services/ZBinaryEncoder.h"
#include "foundation/services/ZBitStreamReader.h"

namespace {

// A message like the protocol's: type in field 0, then a mix of integers,
// doubles, strings and bytes.
ZSmartPtr<ZBinaryEncoder> thirtyFieldMessage() {
  ZSmartPtr<ZBinaryEncoder> e(new ZBinaryEncoder);
  ZSmartPtr<ZString> text;
  ZString::stringWithUTF8String(text, "display-1");
  // Only the first 12 bytes are listed; the language sets the other 12 to zero, and all 24 are
  // encoded.
  const uint8_t blob[24] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  ignoreResult(e->encodeBool(17, 0), "the benchmark times the call; the tests check its result");
  // The remainder by 4 picks the type of fields 1 to 29: 7 get int64, 8 uint32 and 7 double. The 7
  // left over split by the remainder by 8: 3, 11, 19 and 27 carry the string, 7, 15 and 23 the
  // blob.
  for (int32_t f = 1; f < 30; ++f) {
    switch (f % 4) {
      case 0:
        // The shift runs from 24 (field 4) to 48 (field 28), so the 1 must be 64 bits wide: from
        // field 12 on, the shift is 32 or more.
        ignoreResult(e->encodeInt64(int64_t{1} << (f + 20), f),
                     "the benchmark times the call; the tests check its result");
        break;
      case 1:
        ignoreResult(e->encodeUInt32(static_cast<uint32_t>(f * 1000), f),
                     "the benchmark times the call; the tests check its result");
        break;
      case 2:
        ignoreResult(e->encodeDouble(f * 0.5, f),
                     "the benchmark times the call; the tests check its result");
        break;
      default:
        ignoreResult(f % 8 == 3 ? e->encodeString(text, f) : e->encodeBytes(blob, sizeof blob, f),
                     "the benchmark times the call; the tests check its result");
    }
  }
  return e;
}

// Encodes the message once, outside the timed loop, then decodes it whole in each pass. A pass
// includes creating the decoder and handing it the data.
void BM_TaggedDecode30Fields(benchmark::State& state) {
  ZSmartPtr<ZBinaryEncoder> e = thirtyFieldMessage();
  for (auto _ : state) {
    ZSmartPtr<ZBinaryDecoder> d(new ZBinaryDecoder);
    ignoreResult(d->setData(e->bytes(), e->length()),
                 "the benchmark times the call; the tests check its result");
    uint8_t type = 0;
    ignoreResult(d->decodeBool(&type, 0, 0),
                 "the benchmark times the call; the tests check its result");
    int64_t sum = type;
    for (int32_t f = 1; f < 30; ++f) {
      // These tests must pick the same type for each field number as the switch in
      // thirtyFieldMessage; change both together.
      if (f % 4 == 0) {
        int64_t v = 0;
        ignoreResult(d->decodeInt64(&v, f, 0),
                     "the benchmark times the call; the tests check its result");
        sum += v;
      } else if (f % 4 == 1) {
        uint32_t v = 0;
        ignoreResult(d->decodeUInt32(&v, f, 0),
                     "the benchmark times the call; the tests check its result");
        sum += v;
      } else if (f % 4 == 2) {
        double v = 0;
        ignoreResult(d->decodeDouble(&v, f, 0),
                     "the benchmark times the call; the tests check its result");
        sum += static_cast<int64_t>(v);
      } else if (f % 8 == 3) {
        ZSmartPtr<ZString> s;
        ignoreResult(d->decodeString(s, f, 0),
                     "the benchmark times the call; the tests check its result");
        sum += static_cast<int64_t>(s->length());
      } else {
        uint8_t blob[24];
        ignoreResult(d->decodeBytes(blob, sizeof blob, f, 0),
                     "the benchmark times the call; the tests check its result");
        sum += blob[0];
      }
    }
    // Every decoded field feeds the sum, and keeping the sum alive stops the compiler from
    // dropping that work.
    benchmark::DoNotOptimize(sum);
  }
  // The rate is in encoded bytes, so whatever the encoding adds to the values counts too.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * e->length()));
}
BENCHMARK(BM_TaggedDecode30Fields);

// The fixed seed gives the same bytes for the same size in every run, so the two encoders work on
// identical input.
std::vector<uint8_t> randomBytes(size_t n) {
  std::mt19937 rng(1);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

void BM_Base64Encode(benchmark::State& state) {
  const std::vector<uint8_t> data = randomBytes(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    // The string starts out empty in each pass, so producing the result object is part of the
    // time; the OpenSSL benchmark reuses one buffer instead.
    ZSmartPtr<ZString> s;
    base64EncodeBytes(s, data.data(), data.size());
    benchmark::DoNotOptimize(s.get());
  }
  // Counts the raw input, not the longer text, as the OpenSSL and decoding benchmarks do, so the
  // rates compare directly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_Base64Encode)->Arg(64)->Arg(1 << 20)->Arg(16 << 20);

// The anchor: OpenSSL's base64 block encoder into a buffer.
void BM_OpenSSLBase64Encode(benchmark::State& state) {
  const std::vector<uint8_t> data = randomBytes(static_cast<size_t>(state.range(0)));
  // Four characters for each started group of three bytes, plus the terminating NUL that
  // EVP_EncodeBlock writes: 64 bytes make 22 groups, 88 characters, 89 bytes.
  std::vector<unsigned char> text((data.size() + 2) / 3 * 4 + 1);
  for (auto _ : state) {
    EVP_EncodeBlock(text.data(), data.data(), static_cast<int>(data.size()));
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_OpenSSLBase64Encode)->Arg(64)->Arg(1 << 20)->Arg(16 << 20);

void BM_Base64Decode(benchmark::State& state) {
  const std::vector<uint8_t> data = randomBytes(static_cast<size_t>(state.range(0)));
  ZSmartPtr<ZString> s;
  // The text is made once before the loop, so only decoding is timed.
  base64EncodeBytes(s, data.data(), data.size());
  ZByteStorage out(ZVectorGrowPowersOfTwo | ZVectorNeverShrink);
  for (auto _ : state) {
    base64DecodeBytes(s, out);
    benchmark::DoNotOptimize(out.bytes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_Base64Decode)->Arg(64)->Arg(1 << 20);

// Mixed widths as in Huffman-coded tiles: mostly short codes.
void BM_BitReaderMixedWidths(benchmark::State& state) {
  const std::vector<uint8_t> data = randomBytes(1 << 16);
  // The 16 widths add up to 96 bits, 6 on average. The count must stay a power of two that matches
  // the mask 15 below.
  static const int32_t kWidths[] = {3, 5, 1, 7, 2, 9, 4, 13, 6, 1, 11, 8, 2, 16, 5, 3};
  for (auto _ : state) {
    ZBitStreamReader r;
    r.init(data.data(), static_cast<int32_t>(data.size()));
    uint32_t sum = 0;
    // Only a failed read ends the loop. The 524288 bits hold 5461 full rounds and 32 bits more;
    // seven further reads take 31 of them, and the 13-bit read finds one left.
    for (size_t i = 0;; ++i) {
      uint32_t v = 0;
      if (r.readBits32(kWidths[i & 15], &v).failed()) break;
      sum += v;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_BitReaderMixedWidths);

void BM_BitReaderBytes8(benchmark::State& state) {
  const std::vector<uint8_t> data = randomBytes(1 << 16);
  for (auto _ : state) {
    ZBitStreamReader r;
    r.init(data.data(), static_cast<int32_t>(data.size()));
    uint8_t first = 0;
    // Three bits first, so that each later 8-bit read straddles two bytes. After 65535 of those, 5
    // bits remain, too few for another, and the loop ends.
    ignoreResult(r.readBits8(3, &first),
                 "the benchmark times the call; the tests check its result");
    uint32_t sum = first;
    uint8_t v = 0;
    while (r.readBits8(8, &v).succeeded()) sum += v;
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_BitReaderBytes8);

}  // namespace
