// Latencies of the run loops: a one-byte round trip over a socket pair whose
// far end is echoed by a ZIOLoop on its own thread, and the time from a post
// on another thread until the callback runs on the main thread.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <glib.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "foundation/ZObjectExecutor.h"
#include "foundation/ZSelector.h"
#include "net/ZIOLoop.h"

namespace {

class ZBenchFd : public ZObject, public MRunLoopSourceNative {
 public:
  static const char kClassName[];
  explicit ZBenchFd(int fd) : m_fd(fd) {}
  ~ZBenchFd() override { close(m_fd); }
  const char* className() const override { return kClassName; }
  void* castTo(const char* name) const override {
    return zCastWithInterfaces<ZBenchFd, ZObject, MRunLoopSourceNative, MRunLoopSource>(this,
                                                                                        name);
  }
  ZObject* object() const override { return ZObject::object(); }
  void destroy() override { ZObject::destroy(); }
  int32_t nativeDescriptor() const override { return m_fd; }
  int m_fd;
};
const char ZBenchFd::kClassName[] = "ZBenchFd";

// Writes back whatever arrives.
class ZBenchEcho : public ZObject {
 public:
  void onReadable(MRunLoopSource* source, ZRunLoopEvent) {
    int fd = zCast<MRunLoopSourceNative>(source)->nativeDescriptor();
    char buffer[64];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) benchmark::DoNotOptimize(write(fd, buffer, static_cast<size_t>(n)));
  }
};

void BM_IOLoopSocketPairRoundTrip(benchmark::State& state) {
  int fds[2];
  socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
  ZSmartPtr<ZBenchFd> server(new ZBenchFd(fds[1]));
  ZSmartPtr<ZIOLoop> loop;
  ZIOLoop::create(loop);
  ZSmartPtr<ZBenchEcho> echo(new ZBenchEcho);
  loop->addSource(static_cast<MRunLoopSourceNative*>(server.get()), kZRunLoopEventReadable,
                  newSelector(echo.get(), &ZBenchEcho::onReadable), "echo");
  std::thread runner([&] { loop->run(-1); });

  char byte = 'x';
  for (auto _ : state) {
    benchmark::DoNotOptimize(write(fds[0], &byte, 1));
    benchmark::DoNotOptimize(read(fds[0], &byte, 1));
  }
  state.counters["round_trips_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);

  loop->stop();
  runner.join();
  loop->removeSource(static_cast<MRunLoopSourceNative*>(server.get()), kZRunLoopEventReadable);
  close(fds[0]);
}
BENCHMARK(BM_IOLoopSocketPairRoundTrip)->UseRealTime();

int64_t nowNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// From a post on another thread to the callback on the main thread, with the
// main thread idle in its loop.
void BM_MainThreadPostLatency(benchmark::State& state) {
  std::atomic<int> requested{0};
  std::atomic<int> ran{0};
  std::atomic<bool> quit{false};
  std::atomic<int64_t> postedAt{0}, ranAt{0};
  std::thread poster([&] {
    int done = 0;
    while (!quit.load()) {
      if (requested.load() == done) {
        std::this_thread::yield();
        continue;
      }
      ++done;
      ZSmartPtr<ZSelector> callback;
      codeSelector(callback, [&] {
        ranAt = nowNanoseconds();
        ++ran;
      });
      postedAt = nowNanoseconds();
      performOnMainThread(callback, false);
    }
  });
  for (auto _ : state) {
    int target = ran.load() + 1;
    ++requested;
    while (ran.load() < target) g_main_context_iteration(nullptr, TRUE);
    state.SetIterationTime(static_cast<double>(ranAt.load() - postedAt.load()) / 1e9);
  }
  quit = true;
  poster.join();
}
BENCHMARK(BM_MainThreadPostLatency)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
