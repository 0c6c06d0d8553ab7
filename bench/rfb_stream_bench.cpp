// 100 MB through the Apple decrypting stream of a VNC session, read in
// 1-byte, 12-byte and 64 KiB pieces, beside the OpenSSL AES-128-CBC
// decryption and SHA-1 of the same bytes (what each packet costs at the
// least). Small reads must cost about what large ones do: a quadratic
// buffer shows as the 1-byte figure falling far behind.
//
//   build/bench/bench/rfb_stream_bench
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <algorithm>
#include <vector>

#include "foundation/ZData.h"
#include "foundation/ZDataInputStream.h"
#include "foundation/ZDataOutputStream.h"
#include "foundation/services/ZAESCryptorCBC.h"
#include "vnc/RFBAppleEncryptedInputStream.h"
#include "vnc/RFBNetworkDest.h"

namespace {

// 100 × 2^20 = 104,857,600 bytes, a whole multiple of the 1 MiB block that wire() writes, so its
// loop ends on exactly this count after 100 writes.
constexpr size_t kTotal = 100u << 20;
const uint8_t kKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// CBC chains each block to the one before, so a cryptor is tied to its place in a stream: the
// writer and every reading pass take a fresh one here.
ZSmartPtr<ZAESCryptorCBC> cryptor() {
  ZSmartPtr<ZAESCryptorCBC> c;
  ZAESCryptorCBC_Apple::create(c, kKey, 128, nullptr);
  return c;
}

// The wire bytes of kTotal plaintext bytes, as the server sends them.
const ZMutableData* wire() {
  // Built once, on the first call. The benchmarks call this ahead of their timed loops, so the
  // encryption is in no figure.
  static ZSmartPtr<ZMutableData> data = [] {
    ZSmartPtr<ZMutableData> out;
    ZMutableData::data(out);
    ZSmartPtr<ZDataOutputStream> stream;
    ZDataOutputStream::streamWithData(stream, out);
    ZSmartPtr<RFBNetworkDest> dest = new RFBNetworkDest(stream);
    // Must come before the first write: the reader decrypts from the first byte on.
    dest->enableEncryption(cryptor());
    std::vector<uint8_t> plain(1 << 20);
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 7);
    for (size_t done = 0; done < kTotal; done += plain.size())
      ignoreResult(dest->write(plain.data(), plain.size()),
                   "the benchmark times the call; the tests check its result");
    return out;
  }();
  // Borrowed: the static keeps ownership, so callers must not release it.
  return data.get();
}

void BM_AppleEncryptedStreamRead(benchmark::State& state) {
  const ZMutableData* data = wire();
  const size_t piece = static_cast<size_t>(state.range(0));
  std::vector<uint8_t> buffer(piece);
  for (auto _ : state) {
    ZSmartPtr<ZDataInputStream> input;
    ZDataInputStream::streamWithBytes(input, data->bytes(), data->length());
    // A pass consumes its input, so each starts again with a new stream over the same bytes.
    ZSmartPtr<RFBAppleEncryptedInputStream> stream =
        new RFBAppleEncryptedInputStream(input, cryptor());
    size_t total = 0;
    while (total < kTotal) {
      uint64_t count = 0;
      // The last request is cut to what is left: with 12-byte pieces, 8,738,133 full reads leave 4
      // bytes.
      if (stream->read(buffer.data(), std::min(piece, kTotal - total), &count).failed()) {
        state.SkipWithError("read failed");
        break;
      }
      total += count;
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  // Plaintext bytes here; the OpenSSL figures count wire bytes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}

void BM_OpenSSLAES128CBCDecrypt(benchmark::State& state) {
  const ZMutableData* data = wire();
  // One spare block, since EVP_DecryptUpdate may need room for more than its input length.
  std::vector<uint8_t> out(data->length() + 16);
  for (auto _ : state) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    static const uint8_t iv[16] = {};
    EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, kKey, iv);
    // With padding on, the update would hold back the last block for a final call, which is not
    // made here.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    int moved = 0;
    // CBC takes whole blocks only, so a tail is dropped: 100 bytes would give 96.
    EVP_DecryptUpdate(ctx, out.data(), &moved, data->bytes(),
                      static_cast<int>(data->length() / 16 * 16));
    EVP_CIPHER_CTX_free(ctx);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data->length()));
}

void BM_OpenSSLSHA1(benchmark::State& state) {
  const ZMutableData* data = wire();
  uint8_t digest[EVP_MAX_MD_SIZE];
  for (auto _ : state) {
    unsigned int length = 0;
    EVP_Digest(data->bytes(), data->length(), digest, &length, EVP_sha1(), nullptr);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data->length()));
}

}  // namespace

BENCHMARK(BM_OpenSSLAES128CBCDecrypt)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OpenSSLSHA1)->Unit(benchmark::kMillisecond)->Iterations(3);
// With an argument of 1, one iteration makes over 100 million read calls, hence the small fixed
// count.
BENCHMARK(BM_AppleEncryptedStreamRead)
    ->Arg(1)
    ->Arg(12)
    ->Arg(64 << 10)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
