/*
 * Runs the writer against a stream that records what it is given, and checks the order, framing
 * and results that come out. Sending tests mostly queue their bytes before start(), so the cut
 * into frames does not depend on timing. RecordingStream is called on the writer thread while the
 * tests watch it from their own, and its gate holds a write open while more is queued. framesOf()
 * then turns the recorded writes back into frames with a decoder of its own.
 */
#include "hvp/core/HVPMultichannelWriter.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "support/Wait.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Records every write as it came; can hold writers at a gate and fail.
class RecordingStream : public ZOutputStream {
 public:
  const char* className() const override { return "RecordingStream"; }

  ZResult write(const void* bytes, uint64_t length) override {
    std::unique_lock<std::mutex> lock(m_mutex);
    const auto* b = static_cast<const uint8_t*>(bytes);
    // Recorded before the gate and the failure test, so a held or failing write is already visible
    // to waitForWrites(). Writes are counted from one: after gateAfter(0) the first is held, and
    // failAt(2) lets one through.
    m_writes.emplace_back(b, b + length);
    m_changed.notify_all();
    m_changed.wait(lock, [&] { return !m_gated || m_writes.size() <= m_gateAfter; });
    if (m_failAt && m_writes.size() >= m_failAt) return kZResultSocketBrokenPipe;
    return kZResultOK;
  }

  // Writes after the first `count` wait until open() is called.
  void gateAfter(size_t count) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_gated = true;
    m_gateAfter = count;
  }
  void open() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_gated = false;
    m_changed.notify_all();
  }
  void failAt(size_t write) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_failAt = write;
  }
  bool waitForWrites(size_t count) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(10),
                              [&] { return m_writes.size() >= count; });
  }
  std::vector<Bytes> writes() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_writes;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<Bytes> m_writes;
  bool m_gated = false;
  size_t m_gateAfter = 0;
  size_t m_failAt = 0;
};

struct Frame {
  int kind = -1;  // -1: not a frame
  int64_t channel = 0;
  Bytes payload;
};

// A varint read apart from the product's reader.
bool varint(const Bytes& b, size_t& at, int64_t& out) {
  uint64_t z = 0;
  for (int shift = 0; at < b.size() && shift < 64; shift += 7) {
    const uint8_t byte = b[at++];
    z |= uint64_t(byte & 0x7F) << shift;
    if (!(byte & 0x80)) {
      // Undoes the zigzag coding, where even values stand for positive numbers and odd ones for
      // negative: 24 gives 12 and 1 gives -1.
      out = int64_t(z >> 1) ^ -int64_t(z & 1);
      return true;
    }
  }
  return false;
}

// One write as one frame, or as unframed bytes when it is not one.
Frame parse(const Bytes& write) {
  Frame frame;
  size_t at = 1;
  int64_t length = 0;
  // A write counts as a frame only if its length field ends exactly at its last byte. The three
  // bytes PRE read as channel 41 and length -35, so they fail this and come back with kind -1.
  if (write.empty() || !varint(write, at, frame.channel) || !varint(write, at, length) ||
      at + size_t(length) != write.size()) {
    frame.payload = write;
    return frame;
  }
  frame.kind = write[0];
  frame.payload.assign(write.begin() + long(at), write.end());
  return frame;
}

// Works because the writer sends each data frame, head and payload, in a single write.
std::vector<Frame> framesOf(RecordingStream* stream) {
  std::vector<Frame> frames;
  for (const Bytes& w : stream->writes()) frames.push_back(parse(w));
  return frames;
}

Bytes pattern(size_t n, uint8_t seed) {
  Bytes out(n);
  for (size_t i = 0; i < n; ++i) out[i] = uint8_t(seed + i * 31);
  return out;
}

struct Fixture {
  ZSmartPtr<RecordingStream> stream{new RecordingStream};
  ZSmartPtr<HVPMultichannelWriter> writer;
  Fixture() { HVPMultichannelWriter::create(writer, stream); }
  // Cancelling joins the thread and makes the destinations drop their references; without it the
  // writer and its destinations would keep each other alive.
  ~Fixture() { writer->cancel(); }
  ZSmartPtr<HVPMultichannelDest> dest(uint64_t channel, int32_t priority = 5) {
    ZSmartPtr<HVPMultichannelDest> out;
    writer->outputStreamForChannel(out, channel);
    out->setPriority(priority);
    return out;
  }
};

TEST(HVPMultichannelWriterTest, CutsAChannelIntoFramesOfAtMost64KiB) {
  Fixture f;
  auto video = f.dest(1);
  const Bytes data = pattern(200000, 3);
  ASSERT_EQ(video->write(data.data(), data.size()), kZResultOK);
  f.writer->start();
  ASSERT_TRUE(f.stream->waitForWrites(4));
  auto frames = framesOf(f.stream);
  ASSERT_EQ(frames.size(), 4u);
  // Three full frames carry 196608 of the 200000 bytes, which leaves 3392 for the fourth.
  const size_t sizes[] = {65536, 65536, 65536, 3392};
  Bytes joined;
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(frames[i].kind, 0);
    EXPECT_EQ(frames[i].channel, 1);
    EXPECT_EQ(frames[i].payload.size(), sizes[i]);
    joined.insert(joined.end(), frames[i].payload.begin(), frames[i].payload.end());
  }
  EXPECT_EQ(joined, data);
  // The writer adds to its total after the write returns, so the fourth write can be seen here
  // before it is counted.
  EXPECT_TRUE(wztest::waitUntil([&] { return f.writer->totalSent() == data.size(); }));
}

TEST(HVPMultichannelWriterTest, OrdersChannelsByPriorityThenByCreation) {
  struct Case {
    const char* what;
    std::vector<std::pair<int64_t, int32_t>> channels;  // in creation order
    std::vector<int64_t> firstFrames;                   // channel of the first frames
  } cases[] = {
      {"input before video", {{1, 5}, {2, 9}}, {2, 1, 1}},
      {"earlier channel first", {{1, 5}, {2, 1}}, {1, 1, 1, 2}},
      {"low priority created first still first", {{1, 1}, {2, 5}}, {1, 1, 1, 2}},
  };
  for (const Case& c : cases) {
    Fixture f;
    for (auto [channel, priority] : c.channels) {
      auto dest = f.dest(uint64_t(channel), priority);
      // 150000 bytes make three frames (65536, 65536, 18928) and 100 make one, which is why an
      // ordinary channel 1 fills three places before channel 2.
      const Bytes data = pattern(priority > 8 ? 100 : 150000, uint8_t(channel));
      ASSERT_EQ(dest->write(data.data(), data.size()), kZResultOK);
    }
    f.writer->start();
    ASSERT_TRUE(f.stream->waitForWrites(c.firstFrames.size())) << c.what;
    auto frames = framesOf(f.stream);
    for (size_t i = 0; i < c.firstFrames.size(); ++i)
      EXPECT_EQ(frames[i].channel, c.firstFrames[i]) << c.what << " frame " << i;
  }
}

TEST(HVPMultichannelWriterTest, InputWrittenDuringBulkGoesBeforeTheNextBulkFrame) {
  Fixture f;
  auto video = f.dest(1, 5);
  auto input = f.dest(2, 9);
  f.stream->gateAfter(0);  // the first video frame is held in its write
  // 400000 bytes make seven frames, so video is still queued when the gate opens.
  const Bytes bulk = pattern(400000, 1);
  ASSERT_EQ(video->write(bulk.data(), bulk.size()), kZResultOK);
  f.writer->start();
  ASSERT_TRUE(f.stream->waitForWrites(1));
  ASSERT_EQ(input->write("k", 1), kZResultOK);
  const Bytes ack{2, 0, 24, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0};
  ASSERT_EQ(f.writer->queueRawFrame(ack.data(), ack.size()), kZResultOK);
  ASSERT_EQ(video->writePreRaw("PRE", 3), kZResultOK);
  f.stream->open();
  ASSERT_TRUE(f.stream->waitForWrites(6));
  auto frames = framesOf(f.stream);
  EXPECT_EQ(frames[0].channel, 1);
  // The ack that came during the frame goes right after it, then the
  // pre-raw bytes, unframed, then the input before more video.
  EXPECT_EQ(frames[1].kind, 2);
  EXPECT_EQ(frames[2].kind, -1);
  EXPECT_EQ(frames[2].payload, (Bytes{'P', 'R', 'E'}));
  EXPECT_EQ(frames[3].channel, 2);
  EXPECT_EQ(frames[3].payload, Bytes{'k'});
  EXPECT_EQ(frames[4].channel, 1);
}

TEST(HVPMultichannelWriterTest, RefusesRawBytesThatAreNotSmallWholeFrames) {
  Fixture f;
  // Kind 2 on channel 0 with 9000 bytes (zig-zagged 18000: D0 8C 01).
  Bytes big{2, 0, 0xD0, 0x8C, 0x01};
  const Bytes payload(9000, 1);
  big.insert(big.end(), payload.begin(), payload.end());
  // The frame is whole at 9005 bytes but above the 8192 of kMaxRawRun, so its size is what refuses
  // it.
  EXPECT_EQ(f.writer->queueRawFrame(big.data(), big.size()), kZResultOverflow);
  // Announces twelve payload bytes and brings two.
  const Bytes cut{2, 0, 24, 1, 0};
  EXPECT_EQ(f.writer->queueRawFrame(cut.data(), cut.size()), kZResultFail);
}

TEST(HVPMultichannelWriterTest, EstimatesTheRateFromAcksAcrossAWrap) {
  Fixture f;
  ZNetworkRateInfo info;
  // The first ack only sets the starting point, so the rate stays 0.
  f.writer->handleAck({1000, 1000000, 1});
  ASSERT_EQ(f.writer->rateInfo(&info), kZResultOK);
  EXPECT_EQ(info.sendRateBytesPerSecond, 0);
  f.writer->handleAck({1000 + 500000, 1500000, 2});  // 500000 bytes in 0.5 s
  ignoreResult(f.writer->rateInfo(&info), "the test checks the outcome, not this call");
  EXPECT_EQ(info.sendRateBytesPerSecond, 1000000);
  // 0xFFFFFF00 then 0x100: the counter wrapped, 0x200 bytes in 1 ms, and
  // the new figure is smoothed nine to one.
  f.writer->handleAck({0xFFFFFF00u, 2500000, 3});
  ignoreResult(f.writer->rateInfo(&info), "the test checks the outcome, not this call");
  const int64_t before = info.sendRateBytesPerSecond;
  f.writer->handleAck({0x100, 2501000, 4});
  ignoreResult(f.writer->rateInfo(&info), "the test checks the outcome, not this call");
  // The sample is 512 bytes per 1000 microseconds, 512000 a second; a tenth of it and nine tenths
  // of the former figure give 387363143 after truncation.
  EXPECT_EQ(info.sendRateBytesPerSecond, int64_t((0x200 * 1000.0 + 9 * double(before)) / 10));
}

TEST(HVPMultichannelWriterTest, AFailedWriteEndsTheThreadAndReachesTheObservers) {
  struct Observer : ZObject {
    const char* className() const override { return "Observer"; }
    std::atomic<int32_t> code{0};
    void failed(int32_t result) { code = result; }
  };
  ZSmartPtr<Observer> observer(new Observer);
  Fixture f;
  f.writer->failureObservers().add(newSelector(observer.get(), &Observer::failed));
  // The 200000 bytes would need four writes; the second one fails and the rest stay queued.
  f.stream->failAt(2);
  auto video = f.dest(1);
  const Bytes data = pattern(200000, 1);
  ignoreResult(video->write(data.data(), data.size()),
               "the test checks the outcome, not this call");
  f.writer->start();
  ASSERT_TRUE(wztest::waitUntil([&] { return observer->code != 0; }));
  EXPECT_EQ(observer->code, kZResultSocketBrokenPipe);
  // The observer is called after the sending loop has ended, so this count no longer changes.
  EXPECT_EQ(f.stream->writes().size(), 2u);
}

TEST(HVPMultichannelWriterTest, CancelClosesEveryDestinationAndSilencesObservers) {
  struct Observer : ZObject {
    const char* className() const override { return "Observer"; }
    std::atomic<int> calls{0};
    void failed(int32_t) { ++calls; }
  };
  ZSmartPtr<Observer> observer(new Observer);
  Fixture f;
  f.writer->failureObservers().add(newSelector(observer.get(), &Observer::failed));
  auto video = f.dest(1);
  f.stream->gateAfter(0);
  f.stream->failAt(1);
  const Bytes data = pattern(1000, 1);
  ignoreResult(video->write(data.data(), data.size()),
               "the test checks the outcome, not this call");
  f.writer->start();
  ASSERT_TRUE(f.stream->waitForWrites(1));
  // cancel() joins the writer thread, which is held at the gate, so another thread has to open it.
  // It waits until video refuses a write: cancel() marks the writer as cancelled before it closes
  // the destinations, so by then the failing write can no longer reach the observers.
  std::thread opener([&] {
    wztest::waitUntil([&] { return video->write("x", 1) == kZResultCancelled; });
    f.stream->open();
  });
  f.writer->cancel();
  opener.join();
  EXPECT_EQ(video->write("x", 1), kZResultCancelled);
  EXPECT_EQ(video->waitBufferedBelow(0, 1000), kZResultCancelled);
  EXPECT_EQ(observer->calls, 0);
  ZSmartPtr<ZOutputStream> none;
  f.writer->destStream(none, 7);
  EXPECT_FALSE(none);
}

TEST(HVPMultichannelWriterTest, WaitBufferedBelowWakesWhenTheWriterTakesBytes) {
  Fixture f;
  auto video = f.dest(1);
  const Bytes data = pattern(1000, 1);
  ignoreResult(video->write(data.data(), data.size()),
               "the test checks the outcome, not this call");
  EXPECT_EQ(video->bufferedBytes(), 1000u);
  // The thread is not running yet, so nothing is taken and the 1000 microseconds pass.
  EXPECT_EQ(video->waitBufferedBelow(100, 1000), kZResultSocketInProgress);
  // A level equal to the limit is enough, and the call returns without waiting.
  EXPECT_EQ(video->waitBufferedBelow(1000, 1000), kZResultOK);
  f.writer->start();
  // Each call waits once at most; repeating it covers a wake or time-out that comes while bytes
  // are still queued.
  EXPECT_TRUE(wztest::waitUntil([&] { return video->waitBufferedBelow(0, 100000) == kZResultOK; }));
  ZSmartPtr<ZOutputStream> same;
  f.writer->destStream(same, 1);
  EXPECT_EQ(same.get(), static_cast<ZOutputStream*>(video.get()));
  EXPECT_EQ(f.writer->sendMessage(1, "x", 1, 1), kZResultFail);
}

}  // namespace
