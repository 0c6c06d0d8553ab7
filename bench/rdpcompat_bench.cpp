// The RDP compatibility layer's hot paths beside their plain anchors, each
// pair measured back to back in one run with the ratio reported:
//  - wStream reads and writes of 1-, 2-, 4- and 8-byte little-endian fields
//    over 64 MiB (a reader tests the remaining length before each field)
//    against a plain memcpy loop over the same buffer;
//  - the thread pool running 510 small tile jobs per frame for 1,000
//    frames (submit all, wait for all), against the same jobs in a serial
//    loop and on std::threads fed by a plain condition-variable queue.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "rdp/compat/CompatThreadPool.h"
#include "rdp/compat/wStream.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kBytes = size_t{64} << 20;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

template <int Width>
uint64_t streamWrite(wStream& s) {
  s.setPosition(0);
  uint64_t v = 0;
  while (s.remainingCapacity() >= Width) {
    if constexpr (Width == 1) s.writeU8(static_cast<uint8_t>(v));
    if constexpr (Width == 2) s.writeU16(static_cast<uint16_t>(v));
    if constexpr (Width == 4) s.writeU32(static_cast<uint32_t>(v));
    if constexpr (Width == 8) s.writeU64(v);
    ++v;
  }
  return v;
}

template <int Width>
uint64_t streamRead(wStream& s) {
  s.setPosition(0);
  uint64_t sum = 0;
  for (;;) {
    if (s.remainingLength() < Width) break;
    if constexpr (Width == 1) sum += s.readU8();
    if constexpr (Width == 2) sum += s.readU16();
    if constexpr (Width == 4) sum += s.readU32();
    if constexpr (Width == 8) sum += s.readU64();
  }
  return sum;
}

template <class T>
uint64_t plainWrite(uint8_t* bytes, size_t n) {
  uint64_t v = 0;
  for (uint8_t* p = bytes; p + sizeof(T) <= bytes + n; p += sizeof(T), ++v) {
    T field = static_cast<T>(v);
    std::memcpy(p, &field, sizeof field);
  }
  return v;
}

template <class T>
uint64_t plainRead(const uint8_t* bytes, size_t n) {
  uint64_t sum = 0;
  for (const uint8_t* p = bytes; p + sizeof(T) <= bytes + n; p += sizeof(T)) {
    T field;
    std::memcpy(&field, p, sizeof field);
    sum += field;
  }
  return sum;
}

// The same loops one field at a time, as a parser reads them: the compiler
// may not turn them into vector code, which no reader of mixed fields gets
// either.
template <class T>
uint64_t scalarWrite(uint8_t* bytes, size_t n) {
  uint64_t v = 0;
#pragma clang loop vectorize(disable) interleave(disable)
  for (uint8_t* p = bytes; p + sizeof(T) <= bytes + n; p += sizeof(T), ++v) {
    T field = static_cast<T>(v);
    std::memcpy(p, &field, sizeof field);
  }
  return v;
}

template <class T>
uint64_t scalarRead(const uint8_t* bytes, size_t n) {
  uint64_t sum = 0;
#pragma clang loop vectorize(disable) interleave(disable)
  for (const uint8_t* p = bytes; p + sizeof(T) <= bytes + n; p += sizeof(T)) {
    T field;
    std::memcpy(&field, p, sizeof field);
    sum += field;
  }
  return sum;
}

template <int Width, class T>
void BM_StreamFields(benchmark::State& state) {
  ZSmartPtr<wStream> s;
  s.holdNew(new wStream(kBytes));
  // Every page mapped before either side is timed.
  std::memset(s->buffer(), 1, kBytes);
  double streamSeconds = 0, plainSeconds = 0, scalarSeconds = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    benchmark::DoNotOptimize(scalarWrite<T>(s->buffer(), kBytes));
    benchmark::ClobberMemory();
    benchmark::DoNotOptimize(scalarRead<T>(s->buffer(), kBytes));
    scalarSeconds += secondsSince(t0);
    t0 = Clock::now();
    benchmark::DoNotOptimize(plainWrite<T>(s->buffer(), kBytes));
    benchmark::ClobberMemory();
    benchmark::DoNotOptimize(plainRead<T>(s->buffer(), kBytes));
    plainSeconds += secondsSince(t0);
    t0 = Clock::now();
    benchmark::DoNotOptimize(streamWrite<Width>(*s));
    benchmark::ClobberMemory();
    benchmark::DoNotOptimize(streamRead<Width>(*s));
    streamSeconds += secondsSince(t0);
  }
  double fields = static_cast<double>(state.iterations()) * (kBytes / Width) * 2;
  state.counters["wStream_ns_per_field"] = streamSeconds * 1e9 / fields;
  state.counters["memcpy_ns_per_field"] = plainSeconds * 1e9 / fields;
  state.counters["memcpy_scalar_ns_per_field"] = scalarSeconds * 1e9 / fields;
  state.counters["speed_vs_memcpy"] = plainSeconds / streamSeconds;
  state.counters["speed_vs_memcpy_scalar"] = scalarSeconds / streamSeconds;
}
BENCHMARK(BM_StreamFields<1, uint8_t>)->Name("wStream_u8_write_read_64MiB")->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamFields<2, uint16_t>)->Name("wStream_u16_write_read_64MiB")->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamFields<4, uint32_t>)->Name("wStream_u32_write_read_64MiB")->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamFields<8, uint64_t>)->Name("wStream_u64_write_read_64MiB")->Iterations(10)->Unit(benchmark::kMillisecond);

constexpr int kTiles = 510;
constexpr int kFrames = 1000;
constexpr int kWorkers = 4;

// A small tile job: a checksum over a 256-byte slice of the tile's pixels.
struct Tiles {
  std::vector<uint8_t> pixels = std::vector<uint8_t>(kTiles * 256, 7);
  std::vector<uint32_t> sums = std::vector<uint32_t>(kTiles);
  std::atomic<int> next{0};
  void run(int tile) {
    uint32_t sum = 0;
    const uint8_t* p = &pixels[static_cast<size_t>(tile) * 256];
    for (int i = 0; i < 256; ++i) sum = sum * 31 + p[i];
    sums[tile] = sum;
  }
};

void tileCallback(TP_CALLBACK_INSTANCE*, void* context, TP_WORK*) {
  auto* tiles = static_cast<Tiles*>(context);
  tiles->run(tiles->next.fetch_add(1) % kTiles);
}

double serialSeconds(Tiles& tiles) {
  auto t0 = Clock::now();
  for (int f = 0; f < kFrames; ++f) {
    for (int t = 0; t < kTiles; ++t) tiles.run(t);
    benchmark::ClobberMemory();
  }
  return secondsSince(t0);
}

double poolSeconds(Tiles& tiles) {
  TP_POOL* pool = CreateThreadpool(nullptr);
  TP_CALLBACK_ENVIRON environment;
  InitializeThreadpoolEnvironment(&environment);
  SetThreadpoolCallbackPool(&environment, pool);
  TP_WORK* work = CreateThreadpoolWork(tileCallback, &tiles, &environment);
  auto t0 = Clock::now();
  for (int f = 0; f < kFrames; ++f) {
    for (int t = 0; t < kTiles; ++t) SubmitThreadpoolWork(work);
    WaitForThreadpoolWorkCallbacks(work, false);
  }
  double seconds = secondsSince(t0);
  CloseThreadpoolWork(work);
  CloseThreadpool(pool);
  return seconds;
}

// The plain anchor: std::threads taking job numbers from a queue under a
// mutex and condition variable, and a count the frame waits on.
double plainQueueSeconds(Tiles& tiles) {
  std::mutex lock;
  std::condition_variable more, done;
  std::deque<int> queue;
  int outstanding = 0;
  bool stopping = false;
  std::vector<std::thread> threads;
  for (int w = 0; w < kWorkers; ++w)
    threads.emplace_back([&] {
      std::unique_lock<std::mutex> guard(lock);
      for (;;) {
        more.wait(guard, [&] { return stopping || !queue.empty(); });
        if (stopping) return;
        int tile = queue.front();
        queue.pop_front();
        guard.unlock();
        tiles.run(tile);
        guard.lock();
        if (--outstanding == 0) done.notify_all();
      }
    });
  auto t0 = Clock::now();
  for (int f = 0; f < kFrames; ++f) {
    for (int t = 0; t < kTiles; ++t) {
      {
        std::lock_guard<std::mutex> guard(lock);
        queue.push_back(t);
        ++outstanding;
      }
      more.notify_one();
    }
    std::unique_lock<std::mutex> guard(lock);
    done.wait(guard, [&] { return outstanding == 0; });
  }
  double seconds = secondsSince(t0);
  {
    std::lock_guard<std::mutex> guard(lock);
    stopping = true;
  }
  more.notify_all();
  for (auto& t : threads) t.join();
  return seconds;
}

void BM_ThreadPoolTiles(benchmark::State& state) {
  Tiles tiles;
  double serial = 0, pool = 0, plain = 0;
  for (auto _ : state) {
    serial += serialSeconds(tiles);
    pool += poolSeconds(tiles);
    plain += plainQueueSeconds(tiles);
  }
  double jobs = static_cast<double>(state.iterations()) * kTiles * kFrames;
  state.counters["serial_us_per_job"] = serial * 1e6 / jobs;
  state.counters["pool_us_per_job"] = pool * 1e6 / jobs;
  state.counters["plainqueue_us_per_job"] = plain * 1e6 / jobs;
  state.counters["pool_dispatch_us_per_job"] = (pool - serial) * 1e6 / jobs;
  state.counters["pool_speed_vs_plainqueue"] = plain / pool;
}
BENCHMARK(BM_ThreadPoolTiles)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
