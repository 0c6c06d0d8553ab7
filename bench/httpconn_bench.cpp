// Throughput of the own HTTP engine's exchanges against a local lighttpd,
// each beside curl fetching the same in the same run: requests per second
// on one kept-alive connection and on a pool of 8 connections (8 threads),
// and MB/s of one 256 MiB download over HTTP. The anchor ratio is
// reported as "x_curl" (our time / curl's time; lower is better).
//
// Run (Release, no sanitizers), from the top of the tree:
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release
//         -DWZ_BUILD_BENCH=ON -DWZ_BUILD_TESTS=OFF
//   cmake --build build/bench --target httpconn_bench && build/bench/bench/httpconn_bench
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "foundation/ZData.h"
#include "foundation/ZError.h"
#include "foundation/ZString.h"
#include "foundation/ZURL.h"
#include "http/ZHTTPRequest.h"
#include "http/ZHTTPSimpleConnection.h"
#include "net/SSLTestProcess_test.h"

namespace {

using ssltest::ChildProcess;

constexpr uint64_t kDownloadBytes = uint64_t{256} << 20;
constexpr int kRequestsPerRound = 200;

class Server {
 public:
  Server() {
    std::string binary = ssltest::findProgram("lighttpd");
    if (binary.empty() && access("/usr/sbin/lighttpd", X_OK) == 0) binary = "/usr/sbin/lighttpd";
    if (binary.empty()) return;
    const std::string dir = m_dir.path();
    m_dir.write("small.bin", std::string(512, 's'));
    if (truncate(m_dir.write("big.bin", "").c_str(), static_cast<off_t>(kDownloadBytes)) != 0)
      return;
    m_port = ssltest::freeLoopbackPort();
    const std::string config = m_dir.write(
        "lighttpd.conf", "server.document-root = \"" + dir + "\"\nserver.bind = \"127.0.0.1\"\n" +
                             "server.port = " + std::to_string(m_port) + "\n" +
                             "server.max-keep-alive-requests = 100000\n");
    if (!m_process.start({binary, "-D", "-f", config})) return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int fd = -1;
    while ((fd = ssltest::connectLoopback(m_port)) < 0 &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
    if (fd >= 0) close(fd);
    m_ready = fd >= 0;
  }
  bool ready() const { return m_ready; }
  std::string url(const char* path) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
  }

 private:
  ssltest::TempDir m_dir;
  ChildProcess m_process;
  uint16_t m_port = 0;
  bool m_ready = false;
};

Server& server() {
  static Server s;
  return s;
}

// Counts the body bytes of an exchange.
class Sink : public ZObject {
 public:
  void data(ZHTTPSimpleConnection*, ZMutableData* d) { bytes += d->length(); }
  void failed(ZHTTPSimpleConnection*, ZError*) { ok = false; }
  uint64_t bytes = 0;
  bool ok = true;
};

bool fetchOnce(const std::string& url, uint64_t* bytes) {
  ZSmartPtr<ZString> text;
  ZString::stringWithStdString(text, url);
  ZSmartPtr<ZURL> u;
  ZURL::URLWithString(u, text);
  ZSmartPtr<ZString> get;
  ZString::stringWithUTF8String(get, "GET");
  ZSmartPtr<ZHTTPRequest> request;
  ZHTTPRequest::create(request, u, get);
  ZSmartPtr<ZHTTPSimpleConnection> exchange = new ZHTTPSimpleConnection(request, true);
  exchange->setUseProxy(false);
  exchange->setCookieManager(nullptr);
  ZSmartPtr<Sink> sink = new Sink;
  exchange->dataCallbacks().add(newSelector(sink.get(), &Sink::data));
  exchange->failedCallbacks().add(newSelector(sink.get(), &Sink::failed));
  exchange->runSynchronously();
  if (bytes) *bytes += sink->bytes;
  return sink->ok;
}

// Seconds curl takes for the arguments; negative when curl is missing or
// failed.
double curlSeconds(std::vector<std::string> args) {
  const std::string curl = ssltest::findProgram("curl");
  if (curl.empty()) return -1;
  args.insert(args.begin(), {curl, "-s", "-f", "-o", "/dev/null"});
  const auto began = std::chrono::steady_clock::now();
  if (ssltest::runProgram(args) != 0) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
}

void requestsOn(benchmark::State& state, int connections) {
  if (!server().ready()) {
    state.SkipWithError("lighttpd is not installed or did not start");
    return;
  }
  const std::string url = server().url("/small.bin");
  double ours = 0;
  for (auto _ : state) {
    const auto began = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < connections; ++t)
      threads.emplace_back([&] {
        for (int i = 0; i < kRequestsPerRound / connections; ++i) fetchOnce(url, nullptr);
      });
    for (std::thread& t : threads) t.join();
    ours += std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  }
  std::string config;
  for (int i = 0; i < kRequestsPerRound; ++i)
    config += "url = \"" + url + "\"\noutput = \"/dev/null\"\n";
  ssltest::TempDir dir;
  const std::string list = dir.write("urls.txt", config);
  std::vector<std::string> args = {"-K", list};
  if (connections > 1)
    args.insert(args.end(), {"-Z", "--parallel-max", std::to_string(connections)});
  const double curl = curlSeconds(args);
  if (curl <= 0) state.SkipWithError("curl is missing or failed");
  const double perRound = ours / static_cast<double>(state.iterations());
  state.counters["req_per_s"] = kRequestsPerRound / perRound;
  state.counters["curl_req_per_s"] = kRequestsPerRound / curl;
  state.counters["x_curl"] = perRound / curl;
}

void BM_KeepAliveRequests(benchmark::State& state) { requestsOn(state, 1); }
void BM_PoolOf8Requests(benchmark::State& state) { requestsOn(state, 8); }

void BM_DownloadHTTP(benchmark::State& state) {
  if (!server().ready()) {
    state.SkipWithError("lighttpd is not installed or did not start");
    return;
  }
  const std::string url = server().url("/big.bin");
  double ours = 0;
  for (auto _ : state) {
    uint64_t bytes = 0;
    const auto began = std::chrono::steady_clock::now();
    if (!fetchOnce(url, &bytes) || bytes != kDownloadBytes) state.SkipWithError("download failed");
    ours += std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  }
  const double curl = curlSeconds({url});
  if (curl <= 0) state.SkipWithError("curl is missing or failed");
  const double perRun = ours / static_cast<double>(state.iterations());
  const double megabytes = static_cast<double>(kDownloadBytes) / (1 << 20);
  state.counters["MB_per_s"] = megabytes / perRun;
  state.counters["curl_MB_per_s"] = megabytes / curl;
  state.counters["x_curl"] = perRun / curl;
}

BENCHMARK(BM_KeepAliveRequests)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_PoolOf8Requests)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_DownloadHTTP)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace
