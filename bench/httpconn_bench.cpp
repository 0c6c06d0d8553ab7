// Throughput of the HTTP engines' exchanges against a local lighttpd,
// each beside curl(1) fetching the same in the same run: requests per
// second of the own engine on one kept-alive connection (1,000 GETs) and
// on a pool of 8 connections (8 threads), and MB/s of one 1 GiB download
// over HTTP and over HTTPS, by the own engine's exchange, by the own
// engine on the main loop (HTTP only) and by the platform engine (on
// libcurl, driven from the main loop). Each iteration runs ours, then
// curl. The anchor ratios: "x_curl" is our time / curl's time and
// "cpu_x_curl" our CPU time (user + system, this process) / curl's (the
// child's); lower is better for both.
//
// Run (Release, no sanitizers), from the top of the tree:
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release
//         -DWZ_BUILD_BENCH=ON -DWZ_BUILD_TESTS=OFF
//   cmake --build build/bench --target httpconn_bench && build/bench/bench/httpconn_bench
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "foundation/ZData.h"
#include "foundation/ZError.h"
#include "foundation/ZString.h"
#include "foundation/ZURL.h"
#include "http/ZHTTPConnectionApple.h"
#include "http/ZHTTPConnectionGeneric.h"
#include "http/ZHTTPRequest.h"
#include "http/ZHTTPSimpleConnection.h"
#include "net/SSLTestPKI_test.h"
#include "net/SSLTestProcess_test.h"
#include "net/ZProxySettings.h"
#include "platform/appkit/ZMainThreadLoop.h"
#include "support/LoopbackPeer.h"
#include "support/Wait.h"

namespace {

using ssltest::ChildProcess;

constexpr uint64_t kDownloadBytes = uint64_t{1} << 30;
constexpr int kRequestsPerRound = 1000;

// CPU seconds (user + system) of this process or of its reaped children.
double cpuSeconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Wall and CPU time of a run, ours or curl's.
struct Cost {
  double wall = 0;
  double cpu = 0;
};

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
    ssltest::X509Ptr leaf =
        m_ca.issue(ssltest::serverSpec("127.0.0.1", {"localhost"}, {"127.0.0.1"}));
    const std::string pem = m_dir.write("server.pem", m_ca.chainPEM(leaf.get()));
    const std::string key = m_dir.write("server.key", ssltest::pemOf(ssltest::serverKey()));
    m_caFile = m_dir.write("ca.pem", ssltest::pemOf(m_ca.root.get()));
    m_port = ssltest::freeLoopbackPort();
    m_tlsPort = ssltest::freeLoopbackPort();
    const std::string config = m_dir.write(
        "lighttpd.conf", "server.document-root = \"" + dir + "\"\nserver.bind = \"127.0.0.1\"\n" +
                             "server.port = " + std::to_string(m_port) + "\n" +
                             "server.max-keep-alive-requests = 100000\n" +
                             "server.modules = (\"mod_openssl\")\n" +
                             "$SERVER[\"socket\"] == \"127.0.0.1:" + std::to_string(m_tlsPort) +
                             "\" { ssl.engine = \"enable\" ssl.pemfile = \"" + pem +
                             "\" ssl.privkey = \"" + key + "\" }\n");
    if (!m_process.start({binary, "-D", "-f", config})) return;
    for (uint16_t port : {m_port, m_tlsPort})
      if (!wztest::waitUntil([port] { return wztest::acceptsOnLoopback(port); }, 20)) return;
    m_ready = true;
  }
  bool ready() const { return m_ready; }
  std::string url(const char* path, bool tls = false) const {
    return std::string(tls ? "https" : "http") + "://127.0.0.1:" +
           std::to_string(tls ? m_tlsPort : m_port) + path;
  }
  ssltest::Authority& authority() { return m_ca; }
  const std::string& caFile() const { return m_caFile; }

 private:
  ssltest::TempDir m_dir;
  ssltest::Authority m_ca;
  std::string m_caFile;
  ChildProcess m_process;
  uint16_t m_port = 0;
  uint16_t m_tlsPort = 0;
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

ZSmartPtr<ZHTTPRequest> getRequest(const std::string& url) {
  ZSmartPtr<ZString> text;
  ZString::stringWithStdString(text, url);
  ZSmartPtr<ZURL> u;
  ZURL::URLWithString(u, text);
  ZSmartPtr<ZString> get;
  ZString::stringWithUTF8String(get, "GET");
  ZSmartPtr<ZHTTPRequest> request;
  ZHTTPRequest::create(request, u, get);
  return request;
}

bool fetchOnce(const std::string& url, uint64_t* bytes) {
  ZSmartPtr<ZHTTPRequest> request = getRequest(url);
  ZSmartPtr<ZHTTPSimpleConnection> exchange = new ZHTTPSimpleConnection(request, true);
  exchange->setUseProxy(false);
  exchange->setCookieManager(nullptr);
  ZSmartPtr<Sink> sink = new Sink;
  exchange->dataCallbacks().add(newSelector(sink.get(), &Sink::data));
  exchange->failedCallbacks().add(newSelector(sink.get(), &Sink::failed));
  ignoreResult(exchange->runSynchronously(),
               "the benchmark times the call; the tests check its result");
  if (bytes) *bytes += sink->bytes;
  return sink->ok;
}

// Counts the body bytes an engine reports on the main thread.
class PlatformSink : public ZObject {
 public:
  void data(ZHTTPConnection*, ZData* d) { bytes += d->length(); }
  void finished(ZHTTPConnection*) { done = true; }
  void failed(ZHTTPConnection*, ZError*) {
    ok = false;
    done = true;
  }
  uint64_t bytes = 0;
  bool ok = true;
  bool done = false;
};

enum class Engine { kExchange, kGeneric, kPlatform };

// The platform engine or the own one: either reports on this (the main)
// thread's loop.
bool fetchOnLoop(const std::string& url, uint64_t* bytes, Engine kind) {
  ZSmartPtr<ZHTTPConnection> engine;
  if (kind == Engine::kGeneric)
    engine = new ZHTTPConnectionGeneric;
  else
    engine = new ZHTTPConnectionApple;
  engine->setRequest(getRequest(url));
  engine->setCookieManager(nullptr);
  ZSmartPtr<PlatformSink> sink = new PlatformSink;
  engine->onData.add(newSelector(sink.get(), &PlatformSink::data));
  engine->onFinished.add(newSelector(sink.get(), &PlatformSink::finished));
  engine->onFailed.add(newSelector(sink.get(), &PlatformSink::failed));
  engine->start();
  ZMainThreadLoop::runUntil([&] { return sink->done; }, 300);
  if (bytes) *bytes += sink->bytes;
  return sink->done && sink->ok;
}

// Adds the time curl takes for the arguments to the cost; false when curl
// is missing or failed.
bool runCurl(std::vector<std::string> args, Cost* cost) {
  const std::string curl = ssltest::findProgram("curl");
  if (curl.empty()) return false;
  args.insert(args.begin(), {curl, "-s", "-f", "-o", "/dev/null"});
  const double cpu = cpuSeconds(RUSAGE_CHILDREN);
  const auto began = std::chrono::steady_clock::now();
  if (ssltest::runProgram(args) != 0) return false;
  cost->wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  cost->cpu += cpuSeconds(RUSAGE_CHILDREN) - cpu;
  return true;
}

// Runs the work, adding its wall and CPU time to the cost.
template <class Work>
void measure(Cost* cost, Work work) {
  const double cpu = cpuSeconds(RUSAGE_SELF);
  const auto began = std::chrono::steady_clock::now();
  work();
  cost->wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  cost->cpu += cpuSeconds(RUSAGE_SELF) - cpu;
}

void report(benchmark::State& state, const Cost& ours, const Cost& curl) {
  state.counters["x_curl"] = ours.wall / curl.wall;
  state.counters["cpu_x_curl"] = ours.cpu / curl.cpu;
}

void requestsOn(benchmark::State& state, int connections, Engine kind = Engine::kExchange) {
  if (!server().ready()) {
    state.SkipWithError("lighttpd is not installed or did not start");
    return;
  }
  const std::string url = server().url("/small.bin");
  std::string config;
  for (int i = 0; i < kRequestsPerRound; ++i)
    config += "url = \"" + url + "\"\noutput = \"/dev/null\"\n";
  ssltest::TempDir dir;
  const std::string list = dir.write("urls.txt", config);
  std::vector<std::string> args = {"-K", list};
  if (connections > 1)
    args.insert(args.end(), {"-Z", "--parallel-max", std::to_string(connections)});
  Cost ours;
  Cost curl;
  for (auto _ : state) {
    measure(&ours, [&] {
      // An engine on the main loop runs its exchanges one after another.
      if (kind != Engine::kExchange) {
        for (int i = 0; i < kRequestsPerRound; ++i) fetchOnLoop(url, nullptr, kind);
        return;
      }
      std::vector<std::thread> threads;
      for (int t = 0; t < connections; ++t)
        threads.emplace_back([&] {
          for (int i = 0; i < kRequestsPerRound / connections; ++i) fetchOnce(url, nullptr);
        });
      for (std::thread& t : threads) t.join();
    });
    if (!runCurl(args, &curl)) state.SkipWithError("curl is missing or failed");
  }
  const double rounds = static_cast<double>(state.iterations());
  state.counters["req_per_s"] = kRequestsPerRound * rounds / ours.wall;
  state.counters["curl_req_per_s"] = kRequestsPerRound * rounds / curl.wall;
  report(state, ours, curl);
}

void BM_KeepAliveRequests(benchmark::State& state) { requestsOn(state, 1); }
void BM_KeepAliveRequestsEngine(benchmark::State& state) {
  requestsOn(state, 1, Engine::kGeneric);
}
void BM_PoolOf8Requests(benchmark::State& state) { requestsOn(state, 8); }

// MB/s of one download of kDownloadBytes by the engine, beside curl.
void download(benchmark::State& state, bool tls, Engine kind) {
  if (!server().ready()) {
    state.SkipWithError("lighttpd is not installed or did not start");
    return;
  }
  // The test CA through the trust both engines ask; no proxy.
  ssltest::SystemAnchors anchors({server().authority().root.get()});
  ZSmartPtr<ZProxySettings> saved;
  ZProxySettings::current(saved);
  ZProxySettings::setCurrent(nullptr);
  const std::string url = server().url("/big.bin", tls);
  std::vector<std::string> args = {url};
  if (tls) args = {"--cacert", server().caFile(), url};
  // The file is sparse: the first read of it has the kernel zero its page
  // cache, which would be charged to whichever client came first.
  Cost warm;
  runCurl(args, &warm);
  Cost ours;
  Cost curl;
  for (auto _ : state) {
    uint64_t bytes = 0;
    bool ok = false;
    measure(&ours, [&] {
      ok = kind == Engine::kExchange ? fetchOnce(url, &bytes) : fetchOnLoop(url, &bytes, kind);
    });
    if (!ok || bytes != kDownloadBytes) state.SkipWithError("download failed");
    if (!runCurl(args, &curl)) state.SkipWithError("curl is missing or failed");
  }
  ZProxySettings::setCurrent(saved);
  const double megabytes =
      static_cast<double>(kDownloadBytes) / (1 << 20) * static_cast<double>(state.iterations());
  state.counters["MB_per_s"] = megabytes / ours.wall;
  state.counters["curl_MB_per_s"] = megabytes / curl.wall;
  report(state, ours, curl);
}

void BM_DownloadHTTP(benchmark::State& state) { download(state, false, Engine::kExchange); }
void BM_DownloadHTTPEngine(benchmark::State& state) { download(state, false, Engine::kGeneric); }
void BM_DownloadHTTPPlatform(benchmark::State& state) {
  download(state, false, Engine::kPlatform);
}
void BM_DownloadHTTPS(benchmark::State& state) { download(state, true, Engine::kExchange); }
void BM_DownloadHTTPSPlatform(benchmark::State& state) {
  download(state, true, Engine::kPlatform);
}

BENCHMARK(BM_KeepAliveRequests)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_KeepAliveRequestsEngine)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK(BM_PoolOf8Requests)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_DownloadHTTP)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_DownloadHTTPEngine)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_DownloadHTTPPlatform)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_DownloadHTTPS)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_DownloadHTTPSPlatform)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace
