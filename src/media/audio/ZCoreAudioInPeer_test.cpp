/*
 * Tests capture through a PulseAudio server run for the tests. The first test covers which types
 * are offered and refused and what works without a stream. The second plays a generated tone into
 * a sink with pacat, captures the sink's monitor through ZCoreAudioIn, and lets a Collector gather
 * the samples on the delivery thread. The Collector can hold the handler at a chosen sample, which
 * allows a pause while a buffer is out; afterwards lengths, times and the tone itself are checked.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "media/audio/ZCoreAudioDevices.h"
#include "media/audio/ZCoreAudioIn.h"
#include "media/core/ZMediaSample.h"
#include "media/core/ZMediaSampleBuffer.h"
#include "support/LoopbackPeer.h"
#include "support/PrivatePulseAudio.h"
#include "support/TestJanitor.h"
#include "support/ToneCheck.h"
#include "support/Wait.h"

namespace {

// Skips by returning from the enclosing function, so it must stand directly in the test body,
// where it also declares gPulse.
#define REQUIRE_PULSE()                                              \
  wztest::PrivatePulseAudio* gPulse = wztest::programPulseAudio(); \
  if (!gPulse) GTEST_SKIP() << "pulseaudio or pulseaudio-utils missing"

constexpr int kRate = 44100;
// One buffer in bytes: 44100 / 50 = 882 frames of 4 bytes (two channels of 16 bits) make 3528.
constexpr size_t kTwentyMs = kRate / 50 * 4;

ZSmartPtr<ZMediaType> pcm(int channels = 2, int rate = kRate, int bits = 16) {
  ZSmartPtr<ZMediaType> type;
  ZMediaType::createPCM(type, channels, rate, bits);
  return type;
}

// Created through the abstract class as a program would do it; the cast is needed to reach
// bufferCounts().
ZSmartPtr<ZCoreAudioIn> makeInput() {
  ZSmartPtr<ZAudioIn> in;
  ZAudioIn::create(in);
  return in.cast<ZCoreAudioIn>();
}

// What the handler saw; the handler can be held at a given sample until
// released.
class Collector : public ZObject {
 public:
  // Called on the delivery thread, so the gathered vectors are filled under the mutex. The test
  // reads them directly only at the end, once the stream is stopped and no buffer is outstanding.
  void onSample(ZAudioIn*, ZMediaSample* sample) {
    std::unique_lock<std::mutex> lock(m_mutex);
    const uint8_t* bytes = sample->buffer()->bytes();
    lengths.push_back(sample->buffer()->length());
    times.push_back(sample->time());
    flags.push_back(sample->flags());
    sound.insert(sound.end(), bytes, bytes + sample->buffer()->length());
    // The index counts from 0: with holdAt 20 the 21st sample is recorded and then held. The
    // default -1 never holds.
    if (holdAt >= 0 && static_cast<int>(lengths.size()) == holdAt + 1) {
      held = true;
      m_changed.notify_all();
      // Waiting gives up the mutex, so isHeld(), count() and letGo() keep working while the
      // handler stands still.
      m_changed.wait(lock, [&] { return !held; });
    }
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return lengths.size();
  }
  bool isHeld() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return held;
  }
  void letGo() {
    std::lock_guard<std::mutex> lock(m_mutex);
    held = false;
    m_changed.notify_all();
  }

  int holdAt = -1;
  bool held = false;
  std::vector<uint64_t> lengths, flags;
  std::vector<double> times;
  std::vector<uint8_t> sound;

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
};

// A pacat feeding a tone into wz_sink_b, whose monitor is captured.
class Feeder {
 public:
  Feeder(wztest::PrivatePulseAudio* pulse, const std::string& folder, double seconds) {
    const std::string file = folder + "/feed.raw";
    std::ofstream out(file, std::ios::binary);
    for (int f = 0; f < static_cast<int>(seconds * kRate); ++f) {
      // Half of full scale at 1000 Hz, which is the level 0.5 and the frequency that checkTone()
      // is given later. Both channels carry the same value.
      const auto v = static_cast<int16_t>(std::lround(16384 * std::sin(2 * M_PI * 1000.0 * f / kRate)));
      for (int ch = 0; ch < 2; ++ch) out.write(reinterpret_cast<const char*>(&v), 2);
    }
    // Closed before pacat starts, so that the whole tone is on disk when it is read.
    out.close();
    started = wztest::spawnLogged({"/usr/bin/pacat", "-s", pulse->server(), "-d", "wz_sink_b",
                                   "--raw", "--format=s16le", "--rate=44100", "--channels=2", file},
                                  folder + "/pacat.log", 0600, &m_pid);
  }
  ~Feeder() {
    // The pid stays -1 when nothing was started, and then there is nothing to stop.
    if (m_pid > 0) wztest::stopWatched(m_pid);
  }
  bool started = false;

 private:
  pid_t m_pid = -1;
};

// Built by hand because the device list leaves monitors out. ZCoreAudioIn connects by the unique
// id, so the device id of 0 plays no part.
ZSmartPtr<ZAudioDevice> monitorOfSinkB() {
  return ZSmartPtr<ZAudioDevice>(
      new ZCoreAudioDevice(0, true, "wz_sink_b.monitor", "Monitor of WZ-Sink-B", pcm()));
}

TEST(ZCoreAudioInTest, OffersSixTypesAndTakesOnlySignedPCM) {
  REQUIRE_PULSE();
  ZSmartPtr<ZCoreAudioIn> in = makeInput();
  ASSERT_NE(in, nullptr);
  ZSmartPtr<ZArray> types;
  in->inputTypes(types);
  // Channels and rate in the order in which inputTypes() builds them.
  const int expected[][2] = {{1, 44100}, {2, 44100}, {1, 48000}, {2, 48000}, {1, 22050}, {2, 22050}};
  ASSERT_EQ(types->count(), 6u);
  for (uint64_t i = 0; i < 6; ++i) {
    auto* type = zCast<ZMediaType>(types->objectAtIndexUnretained(i));
    EXPECT_EQ(type->intAttribute(kZMediaTypeChannels), expected[i][0]);
    EXPECT_EQ(type->intAttribute(kZMediaTypeSampleRate), expected[i][1]);
    EXPECT_EQ(type->intAttribute(kZMediaTypeDepthBits), 16);
  }

  // Starting without a stream fails instead of pretending to capture.
  EXPECT_EQ(in->setState(ZAudioIn::kRunning), kZResultFail);

  ZSmartPtr<ZMutableMediaType> noBits, unsignedPCM;
  ZMutableMediaType::createAudio(noBits, kZMediaFormatPCM);
  noBits->setIntAttribute(kZMediaTypeChannels, 2);
  noBits->setIntAttribute(kZMediaTypeSampleRate, 44100);
  ZMutableMediaType::createAudio(unsignedPCM, kZMediaFormatUnsignedPCM);
  unsignedPCM->setIntAttribute(kZMediaTypeChannels, 1);
  unsignedPCM->setIntAttribute(kZMediaTypeSampleRate, 44100);
  unsignedPCM->setIntAttribute(kZMediaTypeDepthBits, 8);
  ZSmartPtr<ZMediaType> aac;
  ZMediaType::createAudio(aac, kZMediaFormatMP4A);
  struct Refused {
    const char* what;
    ZSmartPtr<ZMediaType> type;
  } refused[] = {{"no bits", ZSmartPtr<ZMediaType>(noBits.get())},
                 {"unsigned", ZSmartPtr<ZMediaType>(unsignedPCM.get())},
                 {"AAC", aac}, {"4 bits", pcm(2, 44100, 4)}, {"no rate", pcm(2, 0, 16)}};
  // Each type fails for its own reason: no depth, a format other than signed PCM, or a depth
  // outside 16, 24 and 32. A rate of 0 is stopped by pa_sample_spec_valid() at the latest.
  for (const Refused& r : refused) EXPECT_EQ(in->setInputType(r.type), kZResultFail) << r.what;

  ASSERT_EQ(in->setInputType(pcm(2, 48000, 24)), kZResultOK);
  // The stream exists now, so even a null device is refused.
  EXPECT_EQ(in->setDevice(nullptr), kZResultFail);
  // A new object with equal content: it counts as the applied type and keeps the stream.
  EXPECT_EQ(in->setInputType(pcm(2, 48000, 24)), kZResultOK);
  int enqueued = 0, outstanding = 0;
  in->bufferCounts(enqueued, outstanding);
  // The stream is still corked, so no buffer has left the queue.
  EXPECT_EQ(enqueued, ZCoreAudioIn::kBufferCount);

  ZSmartPtr<ZCoreAudioIn> lost = makeInput();
  ZSmartPtr<ZAudioDevice> missing(new ZCoreAudioDevice(99, true, "no_such_source", "None", nullptr));
  // Accepted because setDevice() does not ask the server; the unknown name only shows when the
  // stream is connected.
  ASSERT_EQ(lost->setDevice(missing), kZResultOK);
  EXPECT_EQ(lost->setInputType(pcm()), kZResultFail);
  // The failed connection was torn down, so there is no stream left to run.
  EXPECT_EQ(lost->setState(ZAudioIn::kRunning), kZResultFail);
}

// A tone fed into the sink comes out of its monitor as 20 ms samples with
// their times, and capture keeps every buffer across a pause taken while
// the handler holds one.
TEST(ZCoreAudioInTest, CapturesTwentyMillisecondSamplesAcrossPauseAndResume) {
  REQUIRE_PULSE();
  if (!wztest::toneCheckAvailable()) GTEST_SKIP() << "python3-numpy missing";
  // Declared before the Feeder, so it is destroyed after it: pacat is stopped before its folder
  // goes.
  wztest::TempFolder folder("wz-audio-in-");
  ZSmartPtr<ZCoreAudioIn> in = makeInput();
  ZSmartPtr<Collector> collector(new Collector);
  collector->holdAt = 20;
  // Added before capture starts, since the list of handlers must not change while it runs.
  in->sampleHandlers().add(newSelector(collector.get(), &Collector::onSample));
  ASSERT_EQ(in->setDevice(monitorOfSinkB()), kZResultOK);
  ASSERT_EQ(in->setInputType(pcm()), kZResultOK);
  Feeder feeder(gPulse, folder.path(), 30);
  ASSERT_TRUE(feeder.started);
  ASSERT_EQ(in->setState(ZAudioIn::kRunning), kZResultOK);

  ASSERT_TRUE(wztest::waitUntil([&] { return collector->isHeld(); }, 20));
  // The pause comes while the handler still has a buffer, so that buffer comes back to a paused
  // object and lands among the idle ones.
  ASSERT_EQ(in->setState(ZAudioIn::kPaused), kZResultOK);
  collector->letGo();
  int enqueued = 0, outstanding = 0;
  // Full buffers that queued up behind the held one are still delivered during the pause; the
  // count is only final when none is outstanding.
  ASSERT_TRUE(wztest::waitUntil([&] {
    in->bufferCounts(enqueued, outstanding);
    return outstanding == 0;
  }, 20));
  const size_t atPause = collector->count();
  ASSERT_EQ(in->setState(ZAudioIn::kRunning), kZResultOK);
  in->bufferCounts(enqueued, outstanding);
  // Running again must have put the idle buffers back into the queue. One left behind would make
  // the sum smaller than 32.
  EXPECT_EQ(enqueued + outstanding, ZCoreAudioIn::kBufferCount);
  // More than the whole set of buffers flows after the resume.
  ASSERT_TRUE(wztest::waitUntil([&] { return collector->count() >= atPause + 50; }, 20));
  ASSERT_EQ(in->setState(ZAudioIn::kStopped), kZResultOK);
  // The applied type again keeps the stream.
  EXPECT_EQ(in->setInputType(pcm()), kZResultOK);
  // Stopping does not call back what is already filled, so the handlers have to finish before the
  // vectors are read.
  ASSERT_TRUE(wztest::waitUntil([&] {
    in->bufferCounts(enqueued, outstanding);
    return outstanding == 0;
  }, 20));

  ASSERT_GE(collector->lengths.size(), atPause + 50);
  for (size_t i = 0; i < collector->lengths.size(); ++i) {
    EXPECT_EQ(collector->lengths[i], kTwentyMs) << i;
    EXPECT_TRUE(collector->flags[i] & kZMediaSampleHasTime);
    // Holds across the pause too, because times count captured frames and not the clock: 882 /
    // 44100 = 0.02. One dropped buffer would show as a step of 0.04.
    if (i > 0) EXPECT_NEAR(collector->times[i] - collector->times[i - 1], 0.02, 1e-9) << i;
  }
  // The samples before the pause are one unbroken stretch of the tone.
  const std::string before = folder.at("before.raw");
  // The temporary stream closes at the end of the statement, so the file is complete before
  // checkTone() opens it. Only the first atPause samples are written, since the tone may break
  // where capture was paused.
  std::ofstream(before, std::ios::binary)
      .write(reinterpret_cast<const char*>(collector->sound.data()),
             static_cast<std::streamsize>(atPause * kTwentyMs));
  const std::string report = wztest::checkTone(before, kRate, 2, 1000.0, 0.5, 0.0);
  // Only two findings count as failure, a wrong level and a wrong frequency; the full report is
  // printed if either appears.
  EXPECT_TRUE(report.find("windows off level") == std::string::npos &&
              report.find("Hz, expected") == std::string::npos)
      << report;
}

}  // namespace
