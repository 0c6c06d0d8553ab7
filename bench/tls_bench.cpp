// Bulk throughput of the TLS streams over loopback against "openssl
// s_server" (TLS 1.3, AES-128-GCM), downloading a file the server sends
// (the read path) and uploading bytes the server drops (the write path).
// Each result carries the ratio to "openssl speed -evp aes-128-gcm" for
// 16 KiB blocks, measured in the same run: the cipher alone on one core.
//
// Run (Release, no sanitizers), from the top of the tree:
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release
//         -DWZ_BUILD_BENCH=ON -DWZ_BUILD_TESTS=OFF
//   cmake --build build/bench && build/bench/bench/tls_bench
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/ZString.h"
#include "net/SSLTestPKI_test.h"
#include "net/SSLTestProcess_test.h"
#include "net/SSLTestStreams_test.h"
#include "net/ZSSLInputStream.h"
#include "net/ZSSLOutputStream.h"
#include "net/ZSSLStream.h"

namespace {

using namespace ssltest;

constexpr size_t kFileBytes = 256u << 20;
constexpr size_t kUploadBytes = 256u << 20;

// openssl speed's bytes per second for AES-128-GCM on 16 KiB blocks, or 0.
double cipherSpeed(const std::string& openssl) {
  ChildProcess run;
  if (!run.start({openssl, "speed", "-evp", "aes-128-gcm", "-seconds", "2", "-bytes", "16384"}) ||
      !run.waitForEnd(60))
    return 0;
  std::istringstream output(run.output());
  std::string line;
  double speed = 0;
  while (std::getline(output, line)) {
    double k = 0;
    if (sscanf(line.c_str(), "AES-128-GCM %lfk", &k) == 1) speed = k * 1000;
  }
  return speed;
}

// One server for the whole run: a test authority, a file to send, and
// s_server answering one connection after another.
struct Environment {
  std::string openssl = findProgram("openssl");
  Authority ca;
  X509Ptr leaf = ca.issue(serverSpec("bench.test", {"bench.test"}));
  TempDir dir;
  ChildProcess server;  // sends the file
  ChildProcess sink;    // prints what it gets, which is dropped here
  uint16_t port = 0;
  uint16_t sinkPort = 0;
  double speed = 0;
  bool ready = false;

  Environment() {
    if (openssl.empty()) return;
    std::string big(kFileBytes, 'b');
    dir.write("file", big);
    std::string cert = dir.write("cert.pem", ca.chainPEM(leaf.get()));
    std::string key = dir.write("key.pem", pemOf(serverKey()));
    for (int attempt = 0; attempt < 5 && !ready; ++attempt) {
      port = freeLoopbackPort();
      ready = server.start({openssl, "s_server", "-accept", "127.0.0.1:" + std::to_string(port),
                            "-cert", cert, "-key", key, "-tls1_3", "-ciphersuites",
                            "TLS_AES_128_GCM_SHA256", "-HTTP"},
                           dir.path(), 4096) &&
              server.waitForOutput("ACCEPT");
      if (!ready) server.stop();
    }
    bool sinkReady = false;
    for (int attempt = 0; attempt < 5 && !sinkReady; ++attempt) {
      sinkPort = freeLoopbackPort();
      sinkReady = sink.start({openssl, "s_server", "-accept",
                              "127.0.0.1:" + std::to_string(sinkPort), "-cert", cert, "-key", key,
                              "-tls1_3", "-ciphersuites", "TLS_AES_128_GCM_SHA256"},
                             dir.path(), 4096) &&
                  sink.waitForOutput("ACCEPT");
      if (!sinkReady) sink.stop();
    }
    ready = ready && sinkReady;
    speed = cipherSpeed(openssl);
  }
};

// Destroyed at exit, which stops the servers and removes the folder; the
// test janitor does both when the run ends otherwise.
Environment& environment() {
  static Environment env;
  return env;
}

struct Connection {
  StreamPair pair;
  ZSmartPtr<ZSSLStream> tls;
  ZSmartPtr<ZSSLInputStream> input;
  ZSmartPtr<ZSSLOutputStream> output;

  explicit Connection(uint16_t port) : pair(wztest::connectToLoopback(port)) {
    ZSmartPtr<ZString> host;
    ZString::stringWithUTF8String(host, "bench.test");
    ZSSLStream::create(tls);
    if (tls->startClient(pair.input, pair.output, host, kZSSLFlagNoVerify) == 0 &&
        tls->handshake() == 0) {
      tls->inputStream(input);
      tls->outputStream(output);
    }
  }
  ~Connection() {
    if (input)
      ignoreResult(input->cancel(), "the benchmark times the call; the tests check its result");
  }
};

void report(benchmark::State& state, double bytes, double seconds) {
  Environment& env = environment();
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  if (env.speed > 0 && seconds > 0) {
    state.counters["aes128gcm_MBps"] = env.speed / 1e6;
    state.counters["ratio"] = (bytes / seconds) / env.speed;
  }
}

void BM_TLSDownload(benchmark::State& state) {
  Environment& env = environment();
  if (!env.ready) {
    state.SkipWithError("openssl s_server did not start");
    return;
  }
  std::vector<char> buffer(64 << 10);
  double bytes = 0, seconds = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    Connection c(env.port);
    if (!c.input) {
      state.SkipWithError("handshake failed");
      return;
    }
    const char request[] = "GET /file HTTP/1.0\r\n\r\n";
    ignoreResult(c.output->write(request, sizeof request - 1),
                 "the benchmark times the call; the tests check its result");
    size_t received = 0;
    for (;;) {
      uint64_t count = 0;
      ZResult r = c.input->read(buffer.data(), buffer.size(), &count);
      if (r == 0) {
        received += count;
      } else if (r == kZResultSocketEmpty) {
        ignoreResult(c.input->waitForDataWithTimeout(10),
                     "the benchmark times the call; the tests check its result");
      } else {
        break;
      }
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    bytes += static_cast<double>(received);
    if (received < kFileBytes) {
      state.SkipWithError("short download");
      return;
    }
  }
  report(state, bytes, seconds);
}
BENCHMARK(BM_TLSDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

void BM_TLSUpload(benchmark::State& state) {
  Environment& env = environment();
  if (!env.ready) {
    state.SkipWithError("openssl s_server did not start");
    return;
  }
  std::string chunk(1 << 20, 'u');
  double bytes = 0, seconds = 0;
  for (auto _ : state) {
    Connection c(env.sinkPort);
    if (!c.output) {
      state.SkipWithError("handshake failed");
      return;
    }
    auto start = std::chrono::steady_clock::now();
    for (size_t sent = 0; sent < kUploadBytes; sent += chunk.size()) {
      if (c.output->write(chunk.data(), chunk.size()) != 0) {
        state.SkipWithError("write failed");
        return;
      }
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    bytes += static_cast<double>(kUploadBytes);
  }
  report(state, bytes, seconds);
}
BENCHMARK(BM_TLSUpload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

}  // namespace
