// Latencies of the run loops: a one-byte round trip over a socket pair whose
// far end is echoed by a ZIOLoop on its own thread, and the time from a post
// on another thread until the callback runs on the main thread. With idle
// sources registered beside the echo: the same round trip beside a bare
// epoll echo thread watching as many idle descriptors, and adding and
// removing one source beside epoll_ctl adding and removing one descriptor.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <glib.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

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

// Idle descriptors (eventfds nobody signals), as sources of the loop.
std::vector<ZSmartPtr<ZBenchFd>> idleSources(int64_t count) {
  std::vector<ZSmartPtr<ZBenchFd>> sources;
  for (int64_t i = 0; i < count; ++i)
    sources.emplace_back(new ZBenchFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)));
  return sources;
}

class ZBenchIgnore : public ZObject {
 public:
  void onEvent(MRunLoopSource*, ZRunLoopEvent) {}
};

// Idle eventfds watched by a bare epoll descriptor; closed by the caller.
std::vector<int> watchIdle(int epoll, int64_t count) {
  std::vector<int> idle;
  for (int64_t i = 0; i < count; ++i) {
    idle.push_back(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = idle.back();
    epoll_ctl(epoll, EPOLL_CTL_ADD, idle.back(), &ev);
  }
  return idle;
}

// One byte there and back per iteration, through the echo at fd's far end.
void pingPong(benchmark::State& state, int fd) {
  char byte = 'x';
  for (auto _ : state) {
    benchmark::DoNotOptimize(write(fd, &byte, 1));
    benchmark::DoNotOptimize(read(fd, &byte, 1));
  }
}

// Round trips through a ZIOLoop echo, with idle sources registered after it.
void loopRoundTrips(benchmark::State& state, int64_t idleCount) {
  int fds[2];
  socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
  ZSmartPtr<ZBenchFd> server(new ZBenchFd(fds[1]));
  ZSmartPtr<ZIOLoop> loop;
  ZIOLoop::create(loop);
  ZSmartPtr<ZBenchEcho> echo(new ZBenchEcho);
  ignoreResult(
      loop->addSource(static_cast<MRunLoopSourceNative*>(server.get()), kZRunLoopEventReadable,
                      newSelector(echo.get(), &ZBenchEcho::onReadable), "echo"),
      "the benchmark times the call; the tests check its result");
  // Registered after the busy one, as connections that came later and idle.
  ZSmartPtr<ZBenchIgnore> ignore(new ZBenchIgnore);
  std::vector<ZSmartPtr<ZBenchFd>> idle = idleSources(idleCount);
  for (auto& source : idle)
    ignoreResult(
        loop->addSource(static_cast<MRunLoopSourceNative*>(source.get()), kZRunLoopEventReadable,
                        newSelector(ignore.get(), &ZBenchIgnore::onEvent), "idle"),
        "the benchmark times the call; the tests check its result");
  std::thread runner([&] {
    ignoreResult(loop->run(-1), "the benchmark times the call; the tests check its result");
  });
  pingPong(state, fds[0]);
  loop->stop();
  runner.join();
  ignoreResult(
      loop->removeSource(static_cast<MRunLoopSourceNative*>(server.get()), kZRunLoopEventReadable),
      "the benchmark times the call; the tests check its result");
  for (auto& source : idle)
    ignoreResult(loop->removeSource(static_cast<MRunLoopSourceNative*>(source.get()),
                                    kZRunLoopEventReadable),
                 "the benchmark times the call; the tests check its result");
  close(fds[0]);
}

void BM_IOLoopSocketPairRoundTrip(benchmark::State& state) {
  loopRoundTrips(state, 0);
  state.counters["round_trips_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_IOLoopSocketPairRoundTrip)->UseRealTime();

void BM_IOLoopRoundTripWithIdleSources(benchmark::State& state) {
  loopRoundTrips(state, state.range(0));
}
BENCHMARK(BM_IOLoopRoundTripWithIdleSources)->Arg(0)->Arg(1000)->Arg(10000)->UseRealTime();

// The anchor: a thread echoing over bare epoll, as many idle eventfds watched.
void BM_EpollRoundTripWithIdleSources(benchmark::State& state) {
  int fds[2];
  socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
  const int epoll = epoll_create1(EPOLL_CLOEXEC);
  std::vector<int> idle = watchIdle(epoll, state.range(0));
  const int stop = eventfd(0, EFD_CLOEXEC);
  for (int fd : {fds[1], stop}) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &ev);
  }
  std::thread runner([&] {
    epoll_event events[64];
    for (;;) {
      const int ready = epoll_wait(epoll, events, 64, -1);
      for (int i = 0; i < ready; ++i) {
        if (events[i].data.fd == stop) return;
        if (events[i].data.fd != fds[1]) continue;
        char buffer[64];
        const ssize_t n = read(fds[1], buffer, sizeof buffer);
        if (n > 0) benchmark::DoNotOptimize(write(fds[1], buffer, static_cast<size_t>(n)));
      }
    }
  });
  pingPong(state, fds[0]);
  const uint64_t one = 1;
  benchmark::DoNotOptimize(write(stop, &one, sizeof one));
  runner.join();
  for (int fd : idle) close(fd);
  for (int fd : {fds[0], fds[1], stop, epoll}) close(fd);
}
BENCHMARK(BM_EpollRoundTripWithIdleSources)->Arg(0)->Arg(1000)->Arg(10000)->UseRealTime();

// Adding and removing one source while that many others are registered.
void BM_IOLoopAddRemoveWithSources(benchmark::State& state) {
  ZSmartPtr<ZIOLoop> loop;
  ZIOLoop::create(loop);
  ZSmartPtr<ZBenchIgnore> ignore(new ZBenchIgnore);
  std::vector<ZSmartPtr<ZBenchFd>> registered = idleSources(state.range(0));
  for (auto& source : registered)
    ignoreResult(
        loop->addSource(static_cast<MRunLoopSourceNative*>(source.get()), kZRunLoopEventReadable,
                        newSelector(ignore.get(), &ZBenchIgnore::onEvent), "idle"),
        "the benchmark times the call; the tests check its result");
  ZSmartPtr<ZBenchFd> extra(new ZBenchFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)));
  auto* native = static_cast<MRunLoopSourceNative*>(extra.get());
  for (auto _ : state) {
    ignoreResult(loop->addSource(native, kZRunLoopEventReadable,
                                 newSelector(ignore.get(), &ZBenchIgnore::onEvent), "extra"),
                 "the benchmark times the call; the tests check its result");
    ignoreResult(loop->removeSource(native, kZRunLoopEventReadable),
                 "the benchmark times the call; the tests check its result");
  }
  for (auto& source : registered)
    ignoreResult(loop->removeSource(static_cast<MRunLoopSourceNative*>(source.get()),
                                    kZRunLoopEventReadable),
                 "the benchmark times the call; the tests check its result");
}
BENCHMARK(BM_IOLoopAddRemoveWithSources)->Arg(0)->Arg(16384)->Unit(benchmark::kMicrosecond);

void BM_EpollCtlAddRemoveWithSources(benchmark::State& state) {
  const int epoll = epoll_create1(EPOLL_CLOEXEC);
  std::vector<int> registered = watchIdle(epoll, state.range(0));
  const int extra = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  for (auto _ : state) {
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP;
    ev.data.fd = extra;
    epoll_ctl(epoll, EPOLL_CTL_ADD, extra, &ev);
    epoll_ctl(epoll, EPOLL_CTL_DEL, extra, nullptr);
  }
  for (int fd : registered) close(fd);
  close(extra);
  close(epoll);
}
BENCHMARK(BM_EpollCtlAddRemoveWithSources)->Arg(0)->Arg(16384)->Unit(benchmark::kMicrosecond);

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
