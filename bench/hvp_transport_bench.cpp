// The HVP transport's throughput and the delay of input beside bulk data.
//
// Throughput: 1 GiB of channel data through a channel module's sends, the
// multichannel writer, loopback TCP, the reading side and a channel
// module on the far side, beside raw TCP moving the same bytes with plain
// blocking write/read loops of the same buffer size in the same run
// ("ratio", aim at least 0.7). Encrypted, the same through the crypt
// streams, beside OpenSSL's EVP AES-128-CBC encrypting and decrypting the
// same bytes in one thread ("ratio", aim at least 0.8).
//
// Input latency: 64-byte priority-9 messages, one per millisecond, from
// their send to their handling on the far side (median and 99th
// percentile in microseconds), on an idle link and while a priority-5
// bulk channel keeps the link full; on loopback and on a 10 Mbit netem
// link in a network namespace (needs root and tc).
//
// Run (Release, no sanitizers), from the top of the tree, on cores 2-7:
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release
//         -DWZ_BUILD_BENCH=ON -DWZ_BUILD_TESTS=OFF
//   cmake --build build/bench --target hvp_transport_bench
//   taskset -c 2-7 build/bench/bench/hvp_transport_bench
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/ZData.h"
#include "foundation/ZMonotonicClock.h"
#include "hvp/core/HVPClientModule.h"
#include "hvp/core/HVPStreamEncryption.h"
#include "hvp/core/HVPTransportDest.h"
#include "hvp/core/HVPTransportSrc.h"
#include "net/ZNetTesting.h"
#include "net/ZSocket.h"
#include "net/ZSocketInputStream.h"
#include "net/ZSocketOutputStream.h"
#include "net/ZUDPInterfaces.h"
#include "support/HVPTestLink.h"
#include "support/NetNamespace.h"
#include "support/Wait.h"

namespace {

constexpr uint64_t kTotal = 1ull << 30;
constexpr size_t kBuffer = 64 * 1024;
constexpr size_t kMessage = 60000;
constexpr uint64_t kQueued = 8u << 20;

double plainRate = 0;
double cipherRate = 0;

double secondsSince(std::chrono::steady_clock::time_point begin) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

using wztest::HVPTestChannel;
using Link = wztest::HVPTestLink;

void sendBulk(HVPTestChannel* channel, uint64_t total, const std::atomic<bool>* stop = nullptr) {
  channel->sendBulk(total, kMessage, kQueued, stop);
}

void BM_RawTCP(benchmark::State& state) {
  auto pair = wztest::connectedPair(kZSocketFamilyIPv4);
  const int out = pair.client->descriptor(), in = pair.server->descriptor();
  fcntl(out, F_SETFL, fcntl(out, F_GETFL) & ~O_NONBLOCK);
  fcntl(in, F_SETFL, fcntl(in, F_GETFL) & ~O_NONBLOCK);
  for (auto _ : state) {
    const auto begin = std::chrono::steady_clock::now();
    std::thread reader([&] {
      std::vector<uint8_t> buffer(kBuffer);
      for (uint64_t got = 0; got < kTotal;) {
        ssize_t n = ::recv(in, buffer.data(), buffer.size(), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        got += uint64_t(n);
      }
    });
    std::vector<uint8_t> buffer(kBuffer, 0x5A);
    for (uint64_t sent = 0; sent < kTotal;) {
      ssize_t n = ::send(out, buffer.data(), buffer.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      sent += uint64_t(n);
    }
    reader.join();
    plainRate = double(kTotal) / secondsSince(begin);
  }
  state.counters["MBps"] = plainRate / 1e6;
}

void BM_HVPTransport(benchmark::State& state) {
  const bool encrypted = state.range(0) != 0;
  double rate = 0;
  for (auto _ : state) {
    Link link(encrypted, {5});
    const auto begin = std::chrono::steady_clock::now();
    sendBulk(link.senders[0], kTotal);
    link.receivers[0]->received.waitFor(kTotal / kMessage * kMessage);
    rate = double(kTotal / kMessage * kMessage) / secondsSince(begin);
  }
  state.counters["MBps"] = rate / 1e6;
  const double anchor = encrypted ? cipherRate : plainRate;
  if (anchor > 0) state.counters["ratio"] = rate / anchor;
}

// The anchor of the encrypted run: the same bytes encrypted and decrypted
// with AES-128-CBC in one thread.
void BM_OpenSSLCBC(benchmark::State& state) {
  const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const uint8_t iv[16] = {};
  std::vector<uint8_t> plain(kBuffer, 0x5A), cipher(kBuffer + 16), back(kBuffer + 16);
  for (auto _ : state) {
    EVP_CIPHER_CTX* encrypt = EVP_CIPHER_CTX_new();
    EVP_CIPHER_CTX* decrypt = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(encrypt, EVP_aes_128_cbc(), nullptr, key, iv);
    EVP_DecryptInit_ex(decrypt, EVP_aes_128_cbc(), nullptr, key, iv);
    EVP_CIPHER_CTX_set_padding(encrypt, 0);
    EVP_CIPHER_CTX_set_padding(decrypt, 0);
    const auto begin = std::chrono::steady_clock::now();
    for (uint64_t done = 0; done < kTotal; done += kBuffer) {
      int n = 0, m = 0;
      EVP_EncryptUpdate(encrypt, cipher.data(), &n, plain.data(), int(kBuffer));
      EVP_DecryptUpdate(decrypt, back.data(), &m, cipher.data(), n);
      benchmark::DoNotOptimize(back.data());
    }
    cipherRate = double(kTotal) / secondsSince(begin);
    EVP_CIPHER_CTX_free(encrypt);
    EVP_CIPHER_CTX_free(decrypt);
  }
  state.counters["MBps"] = cipherRate / 1e6;
}

// Input messages beside bulk data; range(0): 1 with bulk, range(1): 1 on
// a 10 Mbit netem link.
void BM_InputLatency(benchmark::State& state) {
  const bool loaded = state.range(0) != 0;
  const bool slow = state.range(1) != 0;
  wztest::NetNamespace space;
  std::unique_ptr<wztest::NetNamespace::Enter> inside;
  if (slow) {
    if (!space.ok() || !space.setRate("10mbit")) {
      state.SkipWithError(space.reason().c_str());
      return;
    }
    inside = std::make_unique<wztest::NetNamespace::Enter>(space);
  }
  std::vector<double> delays;
  for (auto _ : state) {
    Link link(false, {5, 9});
    inside.reset();  // the sockets stay in the namespace
    HVPTestChannel* input = link.senders[1];
    link.receivers[1]->stamped = true;
    std::atomic<bool> stopBulk{false};
    std::thread bulk;
    if (loaded) {
      bulk = std::thread([&] { sendBulk(link.senders[0], UINT64_MAX, &stopBulk); });
      // The link is full once the receiver has seen a few megabytes.
      link.receivers[0]->received.waitFor(slow ? (1u << 20) : (64u << 20));
    }
    constexpr int kInputs = 300;
    for (int i = 0; i < kInputs; ++i) {
      ignoreResult(input->sendStamped(64),
                   "the benchmark times the call; the tests check its result");
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    link.receivers[1]->received.waitFor(uint64_t(kInputs) * 64);
    stopBulk = true;
    if (bulk.joinable()) bulk.join();
    std::lock_guard<std::mutex> lock(link.receivers[1]->mutex);
    delays = link.receivers[1]->delays;
  }
  std::sort(delays.begin(), delays.end());
  if (delays.empty()) return;
  state.counters["median_us"] = delays[delays.size() / 2];
  state.counters["p99_us"] = delays[size_t(0.99 * double(delays.size() - 1))];
  // One maximum frame (64 KiB) at 10 Mbit takes this long to send.
  if (slow) state.counters["frame_us"] = 65536.0 * 8 / 10e6 * 1e6;
}

}  // namespace

BENCHMARK(BM_RawTCP)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenSSLCBC)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HVPTransport)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InputLatency)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
