// What a producer pays per write through the write-behind buffer, and the
// throughput of the whole path (copy in, writer thread, destination), with
// a destination that only counts. Arguments: write size, ring capacity.
#include <benchmark/benchmark.h>

#include <vector>

#include "foundation/ZDestStreamingBuffer.h"

namespace {

class CountingDestination : public ZOutputStream {
 public:
  static constexpr const char kCountingName[] = "CountingDestination";
  const char* className() const override { return kCountingName; }
  ZResult write(const void*, uint64_t length) override {
    addBytesWritten(length);
    return kZResultOK;
  }
};

// Batches of 1 MiB, each flushed, so that every byte is delivered inside
// the timed loop.
void BM_DestStreamingBufferThroughput(benchmark::State& state) {
  const auto writeSize = static_cast<uint64_t>(state.range(0));
  const auto capacity = static_cast<uint64_t>(state.range(1));
  constexpr uint64_t kBatch = 1 << 20;
  std::vector<uint8_t> chunk(writeSize, 0x5A);
  ZSmartPtr<CountingDestination> destination(new CountingDestination());
  ZSmartPtr<ZDestStreamingBuffer> buffer;
  ZDestStreamingBuffer::create(buffer, destination, capacity);
  for (auto _ : state) {
    for (uint64_t sent = 0; sent < kBatch; sent += writeSize) {
      if (buffer->write(chunk.data(), writeSize).failed()) state.SkipWithError("write failed");
    }
    if (buffer->flush().failed()) state.SkipWithError("flush failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(destination->bytesWritten()));
  buffer->setDestination(nullptr);
}
BENCHMARK(BM_DestStreamingBufferThroughput)
    ->Args({64, 32768})
    ->Args({1024, 32768})
    ->Args({16384, 32768})
    ->Args({1024, 131072})
    ->UseRealTime();

// The same writes straight into the destination, for the copy's overhead.
void BM_DirectWriteThroughput(benchmark::State& state) {
  const auto writeSize = static_cast<uint64_t>(state.range(0));
  constexpr uint64_t kBatch = 1 << 20;
  std::vector<uint8_t> chunk(writeSize, 0x5A);
  ZSmartPtr<CountingDestination> destination(new CountingDestination());
  for (auto _ : state) {
    for (uint64_t sent = 0; sent < kBatch; sent += writeSize)
      benchmark::DoNotOptimize(destination->write(chunk.data(), writeSize));
  }
  state.SetBytesProcessed(static_cast<int64_t>(destination->bytesWritten()));
}
BENCHMARK(BM_DirectWriteThroughput)->Arg(64)->Arg(1024)->Arg(16384);

}  // namespace
