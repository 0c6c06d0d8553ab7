// Throughput of our own SHA-1, SHA-256 and MD5 against OpenSSL's EVP digests, and of
// the AES-128-CBC cryptor and the crypt streams (framed AES-128-CBC) against
// EVP used directly: the output stream beside encryption, the input stream
// beside decryption. For the figure outside this process, compare with
// `openssl speed -evp aes-128-cbc` on the same machine.
//
// Build and run as the README's benchmark section says (hash_bench).

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <vector>

#include "foundation/ZData.h"
#include "foundation/ZDataInputStream.h"
#include "foundation/ZOutputStream.h"
#include "foundation/services/ZAESCryptorCBC.h"
#include "foundation/services/ZCryptInputStream.h"
#include "foundation/services/ZCryptOutputStream.h"
#include "foundation/services/ZMD5.h"
#include "foundation/services/ZSHA.h"

namespace {

std::vector<uint8_t> message(size_t length) {
  std::vector<uint8_t> bytes(length);
  // The bytes are the same on each run. As 131 is odd, the pattern goes through all 256 values
  // before it repeats.
  for (size_t i = 0; i < length; ++i) bytes[i] = uint8_t(i * 131 + 7);
  return bytes;
}

// Times a reset, one update over the whole message and the finish. The context is made once
// outside the loop, so for short messages the figure is not swamped by construction.
void ownSHA(benchmark::State& state, int32_t bits) {
  const std::vector<uint8_t> input = message(size_t(state.range(0)));
  // Room for the longest digest; digestLength() tells finishInto how much of it this variant
  // fills.
  uint8_t digest[ZSHA::kMaxDigestLength];
  ZSHA context(bits);
  for (auto _ : state) {
    context.reset();
    ignoreResult(context.update(input.data(), input.size()),
                 "the benchmark times the call; the tests check its result");
    ignoreResult(context.finishInto(digest, uint64_t(context.digestLength())),
                 "the benchmark times the call; the tests check its result");
    // Makes the compiler treat the digest as used, so that it cannot drop the work that produced
    // it.
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_OwnSHA256(benchmark::State& state) { ownSHA(state, 256); }
// The variant is chosen by digest length in bits, and SHA-1's is 160.
void BM_OwnSHA1(benchmark::State& state) { ownSHA(state, 160); }

void BM_OwnMD5(benchmark::State& state) {
  const std::vector<uint8_t> input = message(size_t(state.range(0)));
  uint8_t digest[16];
  for (auto _ : state) {
    // One call does the whole digest, so unlike the SHA benchmark there is no context to keep
    // between iterations.
    md5Digest(input.data(), input.size(), digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

// The counterpart of the own digests: one context is allocated up front and initialised again in
// each iteration, since a finalised digest cannot be updated further.
void opensslDigest(benchmark::State& state, const EVP_MD* md) {
  const std::vector<uint8_t> input = message(size_t(state.range(0)));
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  for (auto _ : state) {
    EVP_DigestInit_ex(context, md, nullptr);
    EVP_DigestUpdate(context, input.data(), input.size());
    EVP_DigestFinal_ex(context, digest, &length);
    benchmark::DoNotOptimize(digest);
  }
  EVP_MD_CTX_free(context);
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_OpenSSLSHA256(benchmark::State& state) { opensslDigest(state, EVP_sha256()); }
void BM_OpenSSLSHA1(benchmark::State& state) { opensslDigest(state, EVP_sha1()); }
void BM_OpenSSLMD5(benchmark::State& state) { opensslDigest(state, EVP_md5()); }

const uint8_t kKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const uint8_t kIV[16] = {};

// The cryptor is created once and works over the same buffer each time, so an iteration encrypts
// what the last one left. The contents change but the length, and so the amount of work, does not.
void BM_CryptorAES128CBC(benchmark::State& state) {
  std::vector<uint8_t> buffer = message(size_t(state.range(0)));
  ZSmartPtr<ZAESCryptorCBC> cryptor;
  ZAESCryptorCBC_Apple::create(cryptor, kKey, 128, kIV);
  for (auto _ : state) {
    ignoreResult(cryptor->encrypt(buffer.data(), buffer.size(), nullptr),
                 "the benchmark times the call; the tests check its result");
    // Makes the compiler assume that the buffer is read, so the writes to it must really happen.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

// Encryption works in place; decryption writes into a second buffer, as
// the input stream does.
void evpAES128CBC(benchmark::State& state, int encrypt) {
  std::vector<uint8_t> buffer = message(size_t(state.range(0)));
  // Stays empty when encrypting, because the output pointer then leads back to the input buffer.
  std::vector<uint8_t> output(encrypt ? 0 : buffer.size());
  uint8_t* out = encrypt ? buffer.data() : output.data();
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  // Key and direction are set once before the timing. The chain is not restarted, so each
  // iteration carries on from the last block of the one before.
  EVP_CipherInit_ex(context, EVP_aes_128_cbc(), nullptr, kKey, kIV, encrypt);
  // With padding on, decryption would hold back the last block until a final call, which is never
  // made here. Without it, whole blocks go in and the same number come out, so lengths must be
  // multiples of 16.
  EVP_CIPHER_CTX_set_padding(context, 0);
  int moved = 0;
  for (auto _ : state) {
    EVP_CipherUpdate(context, out, &moved, buffer.data(), int(buffer.size()));
    benchmark::ClobberMemory();
  }
  EVP_CIPHER_CTX_free(context);
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_EVPAES128CBC(benchmark::State& state) { evpAES128CBC(state, 1); }
void BM_EVPAES128CBCDecrypt(benchmark::State& state) { evpAES128CBC(state, 0); }

// Takes every byte and keeps none, so the figure is the crypt stream's own.
class ZDiscardStream : public ZOutputStream {
 public:
  const char* className() const override { return "ZDiscardStream"; }
  ZResult write(const void*, uint64_t length) override {
    written += length;
    return kZResultOK;
  }
  uint64_t written = 0;
};

// Collects the frames, for the input stream's benchmark.
class ZCollectStream : public ZOutputStream {
 public:
  const char* className() const override { return "ZCollectStream"; }
  ZResult write(const void* bytes, uint64_t length) override {
    const auto* in = static_cast<const uint8_t*>(bytes);
    // Appends, so however the writer splits its output, the frames end up as one continuous run of
    // bytes.
    collected.insert(collected.end(), in, in + length);
    return kZResultOK;
  }
  std::vector<uint8_t> collected;
};

// Wraps the shared key for a crypt output stream. The reading benchmark builds its own key object
// from the same bytes, so its reader can decrypt what a writer keyed here produced.
void setBenchKey(ZCryptOutputStream* stream) {
  ZSmartPtr<ZData> key;
  ZData::dataWithBytes(key, kKey, sizeof kKey);
  ignoreResult(stream->setKey(key), "the benchmark times the call; the tests check its result");
}

void BM_CryptOutputStream(benchmark::State& state) {
  std::vector<uint8_t> buffer = message(size_t(state.range(0)));
  // The sink stores nothing, so memory does not grow with the number of iterations, which all
  // write to this one stream.
  ZSmartPtr<ZDiscardStream> sink(new ZDiscardStream);
  ZSmartPtr<ZCryptOutputStream> stream;
  ZCryptOutputStream::create(stream, sink);
  setBenchKey(stream);
  for (auto _ : state) {
    if (stream->write(buffer.data(), buffer.size()).failed()) state.SkipWithError("write failed");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

// Encrypts 8 MiB once, outside the timing, and then times reading it back in pieces of the given
// length.
void BM_CryptInputStream(benchmark::State& state) {
  const size_t total = 8u << 20;
  std::vector<uint8_t> plain = message(total);
  ZSmartPtr<ZCollectStream> frames(new ZCollectStream);
  {
    ZSmartPtr<ZCryptOutputStream> writer;
    ZCryptOutputStream::create(writer, frames);
    setBenchKey(writer);
    ignoreResult(writer->write(plain.data(), plain.size()),
                 "the benchmark times the call; the tests check its result");
  }
  ZSmartPtr<ZData> key;
  ZData::dataWithBytes(key, kKey, sizeof kKey);
  std::vector<uint8_t> out(size_t(state.range(0)));
  for (auto _ : state) {
    // A reader that has reached the end cannot serve another pass, so a new source and reader are
    // made each time, with the clock stopped to leave out their creation and the setting of the
    // key.
    state.PauseTiming();
    ZSmartPtr<ZDataInputStream> source;
    ZDataInputStream::streamWithBytes(source, frames->collected.data(), frames->collected.size());
    ZSmartPtr<ZCryptInputStream> reader;
    ZCryptInputStream::create(reader, source);
    ignoreResult(reader->setKey(key), "the benchmark times the call; the tests check its result");
    state.ResumeTiming();
    // The total must be a multiple of the read length: 8 MiB is 2,048 reads of 4,096 bytes or 128
    // of 65,536.
    for (size_t done = 0; done < total; done += out.size()) {
      uint64_t got = 0;
      if (reader->readFully(out.data(), out.size(), &got).failed()) {
        state.SkipWithError("read failed");
        // SkipWithError does not leave the loop by itself; without the break the remaining reads
        // would still be tried.
        break;
      }
    }
  }
  // A whole pass over the 8 MiB counts, not one read, so the rates for different read lengths
  // compare directly.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(total));
}


// The anchor's work over the same 8 MiB as the stream's benchmark, a read's
// length at a time: the same bytes through memory, with no frames and no
// source stream.
void BM_EVPAES128CBCDecryptStream(benchmark::State& state) {
  const size_t total = 8u << 20;
  // These bytes were never encrypted. With padding off, decryption accepts any whole blocks and
  // does the same work on them.
  std::vector<uint8_t> cipher = message(total);
  std::vector<uint8_t> out(size_t(state.range(0)));
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  int moved = 0;
  for (auto _ : state) {
    // Sets the key and the start of the chain again, so each pass is a decryption of its own, as
    // each new reader is; this set-up is timed, once per 8 MiB.
    EVP_CipherInit_ex(context, EVP_aes_128_cbc(), nullptr, kKey, kIV, 0);
    EVP_CIPHER_CTX_set_padding(context, 0);
    for (size_t done = 0; done < total; done += out.size())
      EVP_CipherUpdate(context, out.data(), &moved, cipher.data() + done, int(out.size()));
    benchmark::ClobberMemory();
  }
  EVP_CIPHER_CTX_free(context);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(total));
}

}  // namespace

// Each own digest and its OpenSSL counterpart run on the same lengths, from 64 bytes, where the
// fixed cost per message weighs most, to 1 MiB, where the block function dominates.
BENCHMARK(BM_OwnSHA256)->Arg(64)->Arg(1024)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(BM_OpenSSLSHA256)->Arg(64)->Arg(1024)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(BM_OwnSHA1)->Arg(64)->Arg(1024)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(BM_OpenSSLSHA1)->Arg(64)->Arg(1024)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(BM_OwnMD5)->Arg(64)->Arg(1024)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(BM_OpenSSLMD5)->Arg(64)->Arg(1024)->Arg(64 << 10)->Arg(1 << 20);
// The lengths are whole 16-byte blocks, and the direct EVP encryption below uses the same four.
BENCHMARK(BM_CryptorAES128CBC)->Arg(16)->Arg(1024)->Arg(32768)->Arg(1 << 20);
BENCHMARK(BM_CryptOutputStream)->Arg(1024)->Arg(32766)->Arg(1 << 20);
BENCHMARK(BM_CryptInputStream)->Arg(4096)->Arg(65536);
BENCHMARK(BM_EVPAES128CBC)->Arg(16)->Arg(1024)->Arg(32768)->Arg(1 << 20);
BENCHMARK(BM_EVPAES128CBCDecrypt)->Arg(4096)->Arg(65536)->Arg(1 << 20);
// The same read lengths as the crypt input stream's benchmark, so the rows pair up.
BENCHMARK(BM_EVPAES128CBCDecryptStream)->Arg(4096)->Arg(65536);
