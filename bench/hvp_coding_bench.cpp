// Coding of video frames: one million FrameData messages with 4 KiB
// payloads written through a channel client's send buffer and read back
// through the receive path, beside the anchor of copying the same payloads
// with memcpy in the same run. Reported per message: ns for each, the
// ratio to the anchor, and how many times the receive path copies a
// payload byte (counted as the blocks of at least a payload's size it
// allocates per message, each of which a copy fills).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <vector>

#include "hvp/core/HVPVideoMessages.h"
#include "media/core/ZMediaSample.h"
#include "media/core/ZMediaType.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define WZ_SANITIZED_ALLOCATOR 1
#endif
#endif

namespace {

constexpr size_t kPayload = 4096;
constexpr int64_t kMessages = 1000000;

std::atomic<bool> g_counting{false};
std::atomic<int64_t> g_payloadBlocks{0};

[[maybe_unused]] void note(size_t size) {
  if (size >= kPayload && g_counting.load(std::memory_order_relaxed))
    g_payloadBlocks.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

#ifndef WZ_SANITIZED_ALLOCATOR
// Every allocation of the program passes here; payload-sized ones are
// counted while a decode runs. (A sanitizer's allocator cannot be wrapped:
// its builds report no count.)
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* malloc(size_t size) {
  note(size);
  return __libc_malloc(size);
}
extern "C" void* realloc(void* block, size_t size) {
  note(size);
  return __libc_realloc(block, size);
}
extern "C" void* calloc(size_t count, size_t size) {
  note(count * size);
  return __libc_calloc(count, size);
}
#endif

namespace {

ZSmartPtr<HVPVideoMessageFrameData> frame(const std::vector<uint8_t>& payload, uint32_t tag) {
  ZSmartPtr<ZMediaSample> sample;
  ZMediaSample::createWithBytes(sample, nullptr, payload.data(), payload.size(), 0, nullptr,
                                tag / 60.0);
  ZSmartPtr<HVPVideoMessageFrameData> m(new HVPVideoMessageFrameData);
  m->frameTag = tag;
  m->sample = sample;
  m->ackRequested = true;
  m->hasFrameInfo = true;
  m->captureDelay = 1200;
  m->encodingDelay = 3400;
  return m;
}

std::vector<uint8_t> payloadBytes() {
  std::vector<uint8_t> p(kPayload);
  for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>(i * 131 + 7);
  return p;
}

// The anchor: the payload copied once per message.
void BM_PayloadMemcpy(benchmark::State& state) {
  const std::vector<uint8_t> payload = payloadBytes();
  std::vector<uint8_t> target(kPayload);
  for (auto _ : state) {
    memcpy(target.data(), payload.data(), kPayload);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kPayload));
}
BENCHMARK(BM_PayloadMemcpy)->Iterations(kMessages);

// Sender: set the frame's fields and write it into the one send buffer.
void BM_FrameDataEncode(benchmark::State& state) {
  const std::vector<uint8_t> payload = payloadBytes();
  ZSmartPtr<HVPVideoMessageFrameData> m = frame(payload, 1);
  HVPMessageBuffer buffer;
  uint32_t tag = 0;
  for (auto _ : state) {
    m->frameTag = ++tag;
    if (buffer.encode(m) != kZResultOK) state.SkipWithError("encode failed");
    benchmark::DoNotOptimize(buffer.bytes());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(buffer.length()));
}
BENCHMARK(BM_FrameDataEncode)->Iterations(kMessages);

// Receiver: index the payload, read the type, decode the frame and its
// sample into a message the client keeps.
void BM_FrameDataDecode(benchmark::State& state) {
  const std::vector<uint8_t> payload = payloadBytes();
  HVPMessageBuffer buffer;
  ignoreResult(buffer.encode(frame(payload, 1)), "the benchmark times the call; the tests check its result");
  const std::vector<uint8_t> wire(buffer.bytes(), buffer.bytes() + buffer.length());
  g_payloadBlocks = 0;
  g_counting = true;
  for (auto _ : state) {
    ZSmartPtr<HVPChannelMessage> m;
    if (HVPChannelMessage::read(HVPChannelKind::kVideo, wire.data(), wire.size(), m) != kZResultOK)
      state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(m.get());
  }
  g_counting = false;
#ifdef WZ_SANITIZED_ALLOCATOR
  g_payloadBlocks = -state.iterations();
#endif
  const double copies = static_cast<double>(g_payloadBlocks) / state.iterations();
  state.counters["payload_copies_per_message"] = copies;
  state.counters["copies_per_received_byte"] =
      copies * static_cast<double>(kPayload) / static_cast<double>(wire.size());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(wire.size()));
}
BENCHMARK(BM_FrameDataDecode)->Iterations(kMessages);

// Encode, decode and the anchor measured back to back in one run, with the
// ratios reported.
void BM_FrameDataRoundTripVsMemcpy(benchmark::State& state) {
  const std::vector<uint8_t> payload = payloadBytes();
  std::vector<uint8_t> target(kPayload);
  ZSmartPtr<HVPVideoMessageFrameData> m = frame(payload, 1);
  HVPMessageBuffer buffer;
  using Clock = std::chrono::steady_clock;
  double encodeNs = 0, decodeNs = 0, anchorNs = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (int64_t i = 0; i < kMessages; ++i) {
      memcpy(target.data(), payload.data(), kPayload);
      benchmark::ClobberMemory();
    }
    const auto t1 = Clock::now();
    for (int64_t i = 0; i < kMessages; ++i) {
      m->frameTag = static_cast<uint32_t>(i);
      ignoreResult(buffer.encode(m), "the benchmark times the call; the tests check its result");
      benchmark::DoNotOptimize(buffer.bytes());
    }
    const auto t2 = Clock::now();
    for (int64_t i = 0; i < kMessages; ++i) {
      ZSmartPtr<HVPChannelMessage> back;
      ignoreResult(HVPChannelMessage::read(HVPChannelKind::kVideo, buffer.bytes(), buffer.length(), back), "the benchmark times the call; the tests check its result");
      benchmark::DoNotOptimize(back.get());
    }
    const auto t3 = Clock::now();
    anchorNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
    encodeNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
    decodeNs += std::chrono::duration<double, std::nano>(t3 - t2).count();
  }
  const double n = static_cast<double>(state.iterations()) * kMessages;
  state.counters["memcpy_ns_per_message"] = anchorNs / n;
  state.counters["encode_ns_per_message"] = encodeNs / n;
  state.counters["decode_ns_per_message"] = decodeNs / n;
  state.counters["encode_vs_memcpy"] = encodeNs / anchorNs;
  state.counters["decode_vs_memcpy"] = decodeNs / anchorNs;
}
BENCHMARK(BM_FrameDataRoundTripVsMemcpy)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
