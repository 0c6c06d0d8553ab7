/*
 * Checks the queue's order, its references, its duration sum and its use by two threads. Most
 * samples come from a helper that builds PCM of a given format, byte count and time, so each
 * expected duration can be worked out from those numbers.
 */
#include "media/core/ZMediaSamplesBuffer.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

ZSmartPtr<ZMediaSample> pcm(int32_t rate, int32_t channels, int32_t bits, uint64_t bytes,
                            double time) {
  ZSmartPtr<ZMediaType> type;
  ZMediaType::createPCM(type, channels, rate, bits);
  std::vector<uint8_t> data(bytes);
  ZSmartPtr<ZMediaSample> sample;
  ZMediaSample::createWithBytes(sample, type, data.data(), data.size(), 0, nullptr, time);
  return sample;
}

TEST(ZMediaSamplesBufferTest, EmptyQueueHoldsNothing) {
  ZSmartPtr<ZMediaSamplesBuffer> queue(new ZMediaSamplesBuffer);
  ZSmartPtr<ZMediaSample> out;
  queue->pop(out);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(queue->count(), 0u);
  EXPECT_EQ(queue->bufferedDuration(), 0.0);
}

TEST(ZMediaSamplesBufferTest, PopsInArrivalOrderAndClears) {
  ZSmartPtr<ZMediaSamplesBuffer> queue(new ZMediaSamplesBuffer);
  // Four bytes are one frame of 16-bit stereo.
  auto a = pcm(48000, 2, 16, 4, 1.0);
  auto b = pcm(48000, 2, 16, 4, 2.0);
  queue->push(a);
  queue->push(b);
  ZSmartPtr<ZMediaSample> out;
  queue->pop(out);
  EXPECT_EQ(out, a.get());
  EXPECT_EQ(queue->count(), 1u);
  queue->push(a);
  queue->clear();
  EXPECT_EQ(queue->count(), 0u);
  queue->pop(out);
  EXPECT_EQ(out, nullptr);
  // The popped reference outlives the queue's.
  queue->push(b);
  queue->pop(out);
  queue = nullptr;
  // The queue is gone by now, so the sample lives on the reference that pop handed over.
  EXPECT_EQ(out->time(), 2.0);
}

TEST(ZMediaSamplesBufferTest, BufferedDurationCountsTimesAndNewestLength) {
  struct Case {
    const char* name;
    std::vector<ZSmartPtr<ZMediaSample>> samples;
    double expected;
  };
  ZSmartPtr<ZMediaType> video;
  ZMediaType::createVideo(video, kZMediaFormatH264);
  ZSmartPtr<ZMediaSample> v1, v2;
  ZMediaSample::createWithBytes(v1, video, "x", 1, 0, nullptr, 5.0);
  ZMediaSample::createWithBytes(v2, video, "xy", 2, 0, nullptr, 5.5);
  // Two PCM samples: 1.02 - 1.00 = 0.02 between the times, plus 3840 / 192000 = 0.02 for the
  // newest, gives 0.04. Six channels of 24 bits make 18 bytes a frame, so 48 frames at 48000 Hz
  // last 0.001 s.
  const Case cases[] = {
      {"one PCM sample", {pcm(48000, 2, 16, 1920, 0.0)}, 0.01},
      {"two PCM samples", {pcm(48000, 2, 16, 4, 1.00), pcm(48000, 2, 16, 3840, 1.02)}, 0.04},
      {"rate 0 counts 20 ms", {pcm(0, 2, 16, 3840, 3.0)}, 0.02},
      {"bits below a byte count 20 ms", {pcm(48000, 2, 4, 3840, 3.0)}, 0.02},
      {"24-bit six channels", {pcm(48000, 6, 24, 48 * 18, 0.0)}, 0.001},
      {"video: times alone", {v1, v2}, 0.5},
  };
  for (const Case& c : cases) {
    ZSmartPtr<ZMediaSamplesBuffer> queue(new ZMediaSamplesBuffer);
    for (const auto& s : c.samples) queue->push(s);
    EXPECT_NEAR(queue->bufferedDuration(), c.expected, 1e-9) << c.name;
  }
}

TEST(ZMediaSamplesBufferTest, ProducerAndConsumerShareTheQueue) {
  ZSmartPtr<ZMediaSamplesBuffer> queue(new ZMediaSamplesBuffer);
  constexpr int kSamples = 2000;
  std::thread producer([&] {
    for (int i = 0; i < kSamples; ++i) {
      queue->push(pcm(48000, 2, 16, 8, i * 0.02));
      // The result is not used; the call makes the duration read both ends of the queue while the
      // other thread pops.
      queue->bufferedDuration();
    }
  });
  int taken = 0;
  // Below the first sample's time of 0.0, so the strict comparison also holds for that one.
  double last = -1.0;
  bool ordered = true;
  while (taken < kSamples) {
    ZSmartPtr<ZMediaSample> out;
    queue->pop(out);
    if (!out) {
      // An empty queue only means that the producer is behind, so the consumer lets it run and
      // tries again.
      std::this_thread::yield();
      continue;
    }
    ordered = ordered && out->time() > last;
    last = out->time();
    ++taken;
  }
  producer.join();
  EXPECT_TRUE(ordered);
  EXPECT_EQ(queue->count(), 0u);
}

}  // namespace
