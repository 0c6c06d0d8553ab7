// Throughput over loopback TCP of the socket streams (blocking write and
// read on two threads) and of a relay (one direction, driven by a run
// loop), each beside a plain blocking read/write loop on the same kind of
// connection in the same run. The "ratio" counter is the stream's (or the
// relay's) bytes per second over the plain loop's.
//
// Run (Release, no sanitizers), from the top of the tree:
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release
//         -DWZ_BUILD_BENCH=ON -DWZ_BUILD_TESTS=OFF
//   cmake --build build/bench && build/bench/bench/sockstream_bench
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "net/ZIOLoop.h"
#include "net/ZIORelay.h"
#include "net/ZNetTesting.h"
#include "net/ZSocket.h"
#include "net/ZSocketInputStream.h"
#include "net/ZSocketOutputStream.h"
#include "support/Wait.h"

namespace {

constexpr size_t kChunk = 64 * 1024;
constexpr size_t kPerIteration = 64u << 20;

double plainStreamRate = 0;
double plainRelayRate = 0;

void setBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK); }

bool sendAll(int fd, const uint8_t* p, size_t length) {
  while (length > 0) {
    ssize_t n = ::send(fd, p, length, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

// Reads with blocking recv until the fd ends, counting the bytes.
void countReads(int fd, wztest::ByteCount* total) {
  std::vector<uint8_t> buffer(kChunk);
  for (;;) {
    ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    total->add(static_cast<uint64_t>(n));
  }
}

double rateOf(std::chrono::steady_clock::time_point begin, uint64_t bytes) {
  return static_cast<double>(bytes) /
         std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

void BM_PlainBlockingLoop(benchmark::State& state) {
  auto pair = wztest::connectedPair(kZSocketFamilyIPv4);
  int out = pair.client->descriptor(), in = pair.server->descriptor();
  setBlocking(out);
  setBlocking(in);
  wztest::ByteCount received;
  std::thread reader(countReads, in, &received);
  std::vector<uint8_t> chunk(kChunk, 0x42);
  uint64_t sent = 0;
  auto begin = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (size_t done = 0; done < kPerIteration; done += kChunk) sendAll(out, chunk.data(), kChunk);
    sent += kPerIteration;
    received.waitFor(sent);
  }
  plainStreamRate = rateOf(begin, sent);
  shutdown(out, SHUT_WR);
  reader.join();
  state.SetBytesProcessed(static_cast<int64_t>(sent));
}
BENCHMARK(BM_PlainBlockingLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SocketStreams(benchmark::State& state) {
  auto pair = wztest::connectedPair(kZSocketFamilyIPv4);
  ZSmartPtr<ZSocketOutputStream> out;
  ZSocketOutputStream::create(out, pair.client);
  ZSmartPtr<ZSocketInputStream> in;
  ZSocketInputStream::create(in, pair.server);
  wztest::ByteCount received;
  std::thread reader([&] {
    std::vector<uint8_t> buffer(kChunk);
    for (;;) {
      uint64_t count = 0;
      ZResult r = in->read(buffer.data(), buffer.size(), &count);
      if (r == kZResultSocketEmpty) {
        if (in->waitForDataWithTimeout(10).failed()) return;
        continue;
      }
      if (r.failed()) return;
      received.add(count);
    }
  });
  std::vector<uint8_t> chunk(kChunk, 0x42);
  uint64_t sent = 0;
  auto begin = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (size_t done = 0; done < kPerIteration; done += kChunk)
      ignoreResult(out->write(chunk.data(), kChunk),
                   "the benchmark times the call; the tests check its result");
    sent += kPerIteration;
    received.waitFor(sent);
  }
  double rate = rateOf(begin, sent);
  shutdown(pair.client->descriptor(), SHUT_WR);
  reader.join();
  state.SetBytesProcessed(static_cast<int64_t>(sent));
  if (plainStreamRate > 0) state.counters["ratio"] = rate / plainStreamRate;
}
BENCHMARK(BM_SocketStreams)->Unit(benchmark::kMillisecond)->UseRealTime();

// The relay's two connections: an application writes into "from", the
// relay copies from the far end of "from" to the near end of "to", and a
// reader counts what leaves "to".
struct RelayRig {
  wztest::Pair from = wztest::connectedPair(kZSocketFamilyIPv4);
  wztest::Pair to = wztest::connectedPair(kZSocketFamilyIPv4);
  wztest::ByteCount received;
  std::thread reader;
  RelayRig() {
    setBlocking(from.client->descriptor());
    setBlocking(to.server->descriptor());
    reader = std::thread(countReads, to.server->descriptor(), &received);
  }
  // Runs the iterations, writing from this thread; answers bytes per second.
  double run(benchmark::State& state) {
    std::vector<uint8_t> chunk(kChunk, 0x42);
    uint64_t sent = 0;
    auto begin = std::chrono::steady_clock::now();
    for (auto _ : state) {
      for (size_t done = 0; done < kPerIteration; done += kChunk)
        sendAll(from.client->descriptor(), chunk.data(), kChunk);
      sent += kPerIteration;
      received.waitFor(sent);
    }
    state.SetBytesProcessed(static_cast<int64_t>(sent));
    return rateOf(begin, sent);
  }
  void end() {
    shutdown(to.client->descriptor(), SHUT_WR);
    reader.join();
  }
};

void BM_PlainBlockingRelay(benchmark::State& state) {
  RelayRig rig;
  int in = rig.from.server->descriptor(), out = rig.to.client->descriptor();
  setBlocking(in);
  setBlocking(out);
  std::thread copier([&] {
    std::vector<uint8_t> buffer(32768);
    for (;;) {
      ssize_t n = ::recv(in, buffer.data(), buffer.size(), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || !sendAll(out, buffer.data(), static_cast<size_t>(n))) return;
    }
  });
  plainRelayRate = rig.run(state);
  shutdown(rig.from.client->descriptor(), SHUT_WR);
  copier.join();
  rig.end();
}
BENCHMARK(BM_PlainBlockingRelay)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Relay(benchmark::State& state) {
  RelayRig rig;
  ZSmartPtr<ZIOLoop> loop;
  ZIOLoop::create(loop);
  ZSmartPtr<ZIORelay> relay;
  // The relay's client is the far end of "from", its agent the near end of "to".
  ZIORelay::createWithSockets(relay, loop, rig.from.server, rig.to.client, "bench");
  relay->start();
  std::thread loopThread([&] {
    ignoreResult(loop->run(-1), "the benchmark times the call; the tests check its result");
  });
  double rate = rig.run(state);
  loop->stop();
  loopThread.join();
  relay->stop();
  rig.end();
  if (plainRelayRate > 0) state.counters["ratio"] = rate / plainRelayRate;
}
BENCHMARK(BM_Relay)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
