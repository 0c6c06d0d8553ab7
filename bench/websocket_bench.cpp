// WebSocket throughput: 64 MiB of binary frames from the client through
// websockify to a TCP sink, beside the same bytes written by a socket
// stream straight to the sink in the same run (the "ratio" counter is the
// WebSocket's bytes per second over the plain stream's; the aim is 0.7 or
// more). websockify, a Python program, bounds the tunnel's figure, so the
// client's framing straight into the sink is measured beside it. And the
// client's masking beside memcpy over the same 64 KiB.
// Skips the tunnel when websockify is not installed.
//
// Run (Release, no sanitizers), from the top of the tree:
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release
//         -DWZ_BUILD_BENCH=ON -DWZ_BUILD_TESTS=OFF
//   cmake --build build/bench && build/bench/bench/websocket_bench
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/ZString.h"
#include "foundation/ZURL.h"
#include "http/ZWebSocketClient.h"
#include "http/ZWebSocketFrame.h"
#include "http/ZWebSocketOutputStream.h"
#include "net/SSLTestProcess_test.h"
#include "net/ZHostEndpoint.h"
#include "net/ZSocketConnector.h"
#include "support/Wait.h"

namespace {

constexpr size_t kChunk = 64 * 1024;
constexpr uint64_t kPerIteration = 64u << 20;
const char kWebsockify[] = "/usr/bin/websockify";

double plainRate = 0;
double memcpyRate = 0;

// Accepts connections on 127.0.0.1 and counts every byte they bring.
class Sink {
 public:
  Sink() {
    m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    listen(m_listener, 8);
    m_thread = std::thread([this] {
      for (;;) {
        const int fd = accept(m_listener, nullptr, nullptr);
        if (fd < 0) return;
        m_readers.emplace_back([this, fd] {
          std::vector<char> buffer(kChunk);
          for (;;) {
            const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
            if (n <= 0) break;
            received.add(static_cast<uint64_t>(n));
          }
          close(fd);
        });
      }
    });
  }
  ~Sink() {
    shutdown(m_listener, SHUT_RDWR);
    close(m_listener);
    m_thread.join();
    for (auto& r : m_readers) r.join();
  }
  int port() const { return m_port; }
  void waitFor(uint64_t total) { received.waitFor(total); }
  wztest::ByteCount received;

 private:
  int m_listener = -1;
  int m_port = 0;
  std::thread m_thread;
  std::vector<std::thread> m_readers;
};

ZSmartPtr<ZString> str(const std::string& text) {
  ZSmartPtr<ZString> out;
  ZString::stringWithStdString(out, text);
  return out;
}

// A socket stream connected to the sink, or null.
ZSmartPtr<ZOutputStream> connectToSink(const Sink& sink) {
  ZSmartPtr<ZSocketConnector> connector;
  ZSocketConnector::create(connector);
  ZSmartPtr<ZHostEndpoint> endpoint;
  ZHostEndpoint::create(endpoint, str("127.0.0.1"), sink.port());
  ZSmartPtr<ZOutputStream> out;
  if (connector->connect(endpoint, nullptr, 10) == 0) connector->outputStream(out);
  return out;
}

// Writes the iterations' bytes through the stream; answers bytes per
// second, counted when the sink has them all.
double pump(benchmark::State& state, ZOutputStream* out, Sink& sink) {
  std::vector<uint8_t> chunk(kChunk, 0x42);
  uint64_t sent = sink.received.total.load();
  uint64_t bytes = 0;
  const auto begin = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (uint64_t done = 0; done < kPerIteration; done += kChunk) {
      if (out->write(chunk.data(), kChunk) != 0) {
        state.SkipWithError("write failed");
        return 0;
      }
    }
    sent += kPerIteration;
    bytes += kPerIteration;
    sink.waitFor(sent);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  return static_cast<double>(bytes) /
         std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

void BM_PlainTCP(benchmark::State& state) {
  Sink sink;
  ZSmartPtr<ZOutputStream> out = connectToSink(sink);
  if (!out) return state.SkipWithError("connect");
  plainRate = pump(state, out, sink);
}
BENCHMARK(BM_PlainTCP)->Unit(benchmark::kMillisecond)->UseRealTime();

// The client's own share: the same bytes framed and masked by the
// WebSocket output stream straight into the TCP sink (no server parses
// them), so the ratio shows what framing costs apart from websockify.
void BM_WebSocketFramingOverTCP(benchmark::State& state) {
  Sink sink;
  ZSmartPtr<ZOutputStream> raw = connectToSink(sink);
  if (!raw) return state.SkipWithError("connect");
  ZSmartPtr<ZWebSocketOutputStream> out = new ZWebSocketOutputStream(raw, true);
  // The sink counts frame headers too: 14 bytes per 64 KiB frame.
  std::vector<uint8_t> chunk(kChunk, 0x42);
  uint64_t sent = 0, bytes = 0;
  const auto begin = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (uint64_t done = 0; done < kPerIteration; done += kChunk)
      ignoreResult(out->write(chunk.data(), kChunk),
                   "the benchmark times the call; the tests check its result");
    sent += kPerIteration + (kPerIteration / kChunk) * 14;
    bytes += kPerIteration;
    sink.waitFor(sent);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  const double rate = static_cast<double>(bytes) /
      std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  if (plainRate > 0) state.counters["ratio"] = rate / plainRate;
}
BENCHMARK(BM_WebSocketFramingOverTCP)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WebSocketThroughWebsockify(benchmark::State& state) {
  if (access(kWebsockify, X_OK) != 0) return state.SkipWithError("websockify missing");
  Sink sink;
  const uint16_t port = ssltest::freeLoopbackPort();
  ssltest::ChildProcess bridge;
  if (!bridge.start({kWebsockify, "127.0.0.1:" + std::to_string(port),
                     "127.0.0.1:" + std::to_string(sink.port())}))
    return state.SkipWithError("websockify did not start");
  ZSmartPtr<ZWebSocketClient> client;
  ZWebSocketClient::create(client);
  ZSmartPtr<ZURL> url;
  ZURL::URLWithString(url, str("ws://127.0.0.1:" + std::to_string(port) + "/"));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (int fd = -1; fd < 0 && std::chrono::steady_clock::now() < deadline;) {
    fd = wztest::connectToLoopback(port);
    if (fd >= 0) close(fd);
  }
  if (client->connect(url, 10) != 0) return state.SkipWithError("no handshake with websockify");
  ZSmartPtr<ZWebSocketOutputStream> out;
  client->outputStream(out);
  const double rate = pump(state, out, sink);
  if (plainRate > 0) state.counters["ratio"] = rate / plainRate;
}
BENCHMARK(BM_WebSocketThroughWebsockify)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Memcpy(benchmark::State& state) {
  std::vector<uint8_t> source(kChunk, 0x5A), target(kChunk);
  const auto begin = std::chrono::steady_clock::now();
  for (auto _ : state) {
    std::memcpy(target.data(), source.data(), kChunk);
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunk));
  memcpyRate = static_cast<double>(state.iterations() * kChunk) /
               std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}
BENCHMARK(BM_Memcpy)->UseRealTime()->MinTime(0.5);

void BM_Mask(benchmark::State& state) {
  std::vector<uint8_t> source(kChunk, 0x5A), target(kChunk);
  const uint8_t key[4] = {0x37, 0xfa, 0x21, 0x3d};
  const auto begin = std::chrono::steady_clock::now();
  for (auto _ : state) {
    zws::maskCopy(target.data(), source.data() + 1, kChunk - 1, key, 0);
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (kChunk - 1)));
  const double rate =
      static_cast<double>(state.iterations() * (kChunk - 1)) /
      std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  if (memcpyRate > 0) state.counters["ratio"] = rate / memcpyRate;
}
BENCHMARK(BM_Mask)->UseRealTime()->MinTime(0.5);

}  // namespace
