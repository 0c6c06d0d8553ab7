#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <future>
#include <string>
#include <vector>

#include "foundation/ZClassFactory.h"
#include "media/audio/ZCoreAudioDevices.h"
#include "media/audio/ZCoreAudioOut.h"
#include "media/core/ZMediaSample.h"
#include "support/LoopbackPeer.h"
#include "support/PrivatePulseAudio.h"
#include "support/TestJanitor.h"
#include "support/ToneCheck.h"
#include "support/Wait.h"

namespace {

#define REQUIRE_PULSE()                                              \
  wztest::PrivatePulseAudio* gPulse = wztest::programPulseAudio(); \
  if (!gPulse) GTEST_SKIP() << "pulseaudio or pulseaudio-utils missing"

// The null sinks run at the server's default rate; playing at it keeps the
// recorded level free of resampling.
constexpr int kRate = 44100;
constexpr int kChannels = 2;
constexpr int kFrameBytes = 4;

ZSmartPtr<ZMediaType> pcm(int channels = kChannels, int rate = kRate, int bits = 16) {
  ZSmartPtr<ZMediaType> type;
  ZMediaType::createPCM(type, channels, rate, bits);
  return type;
}

// Stereo 16-bit sine frames, starting at frame first.
std::vector<uint8_t> tone(double frequency, double amplitude, int first, int frames) {
  std::vector<uint8_t> bytes;
  bytes.reserve(static_cast<size_t>(frames) * kFrameBytes);
  for (int f = first; f < first + frames; ++f) {
    const auto v = static_cast<int16_t>(
        std::lround(32767.0 * amplitude * std::sin(2 * M_PI * frequency * f / kRate)));
    for (int ch = 0; ch < kChannels; ++ch) {
      bytes.push_back(static_cast<uint8_t>(v & 0xFF));
      bytes.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
    }
  }
  return bytes;
}

ZSmartPtr<ZMediaSample> sampleOf(const uint8_t* bytes, size_t length) {
  ZSmartPtr<ZMediaSample> sample;
  ZMediaSample::createWithBytes(sample, pcm(), bytes, length, 0, nullptr, -1.0);
  return sample;
}

// Puts the bytes in pieces of the given size; the first failure, or 0.
ZResult putAll(ZCoreAudioOut* out, const std::vector<uint8_t>& bytes, size_t piece) {
  for (size_t at = 0; at < bytes.size(); at += piece) {
    const ZResult result = out->putSample(sampleOf(bytes.data() + at, std::min(piece, bytes.size() - at)));
    if (result != kZResultOK) return result;
  }
  return kZResultOK;
}

ZSmartPtr<ZCoreAudioOut> makeOutput() {
  ZSmartPtr<ZAudioOut> out;
  ZAudioOut::create(out);
  return ZSmartPtr<ZCoreAudioOut>(zCast<ZCoreAudioOut>(static_cast<ZObject*>(out.get())));
}

// parec on a sink's monitor into a raw file, from before anything plays.
class MonitorRecorder {
 public:
  MonitorRecorder(wztest::PrivatePulseAudio* pulse, const std::string& sink,
                  const std::string& file)
      : m_file(file) {
    std::string before;
    pulse->pactl({"list", "source-outputs", "short"}, &before);
    const size_t streams = lines(before);
    m_started = wztest::spawnLogged(
        {"/usr/bin/parec", "-s", pulse->server(), "-d", sink + ".monitor", "--raw",
         "--format=s16le", "--rate=" + std::to_string(kRate), "--channels=2",
         "--latency-msec=20", file},
        file + ".log", 0600, &m_pid);
    m_started = m_started && wztest::waitUntil(
                                 [&] {
                                   std::string now;
                                   pulse->pactl({"list", "source-outputs", "short"}, &now);
                                   return lines(now) > streams;
                                 },
                                 10, 0.02);
  }
  ~MonitorRecorder() { stop(); }

  bool started() const { return m_started; }
  // Ends parec once it has caught up with what played: the file holds the
  // seconds of sound at least and has grown by half a second since this
  // call (parec may lag behind the sink on a loaded machine).
  bool finish(double seconds) {
    const auto size = [&] {
      struct stat info {};
      return stat(m_file.c_str(), &info) == 0 ? info.st_size : off_t{0};
    };
    const off_t want = std::max(static_cast<off_t>(seconds * kRate) * kFrameBytes,
                                size() + static_cast<off_t>(kRate / 2) * kFrameBytes);
    const bool enough = wztest::waitUntil([&] { return size() >= want; }, seconds + 20, 0.01);
    stop();
    return enough;
  }

 private:
  static size_t lines(const std::string& text) {
    size_t count = 0;
    for (char c : text) count += c == '\n';
    return count;
  }
  void stop() {
    if (m_pid > 0) wztest::stopWatched(m_pid);
    m_pid = -1;
  }

  std::string m_file;
  pid_t m_pid = -1;
  bool m_started = false;
};

TEST(ZCoreAudioOutTest, RegisteredOutputTakesOnlyWholeBytePCM) {
  REQUIRE_PULSE();
  ZSmartPtr<ZCoreAudioOut> out = makeOutput();
  ASSERT_NE(out, nullptr);

  ZSmartPtr<ZArray> types;
  out->inputTypes(types);
  const int expected[][2] = {{1, 22050}, {2, 22050}, {1, 32000}, {2, 32000},
                             {1, 44100}, {2, 44100}, {1, 48000}, {2, 48000}};
  ASSERT_EQ(types->count(), 8u);
  for (uint64_t i = 0; i < 8; ++i) {
    auto* type = zCast<ZMediaType>(types->objectAtIndexUnretained(i));
    EXPECT_EQ(type->intAttribute(kZMediaTypeChannels), expected[i][0]);
    EXPECT_EQ(type->intAttribute(kZMediaTypeSampleRate), expected[i][1]);
    EXPECT_EQ(type->intAttribute(kZMediaTypeDepthBits), 16);
  }

  EXPECT_FLOAT_EQ(out->volume(), -1.0f);
  EXPECT_EQ(out->putSample(sampleOf(tone(1000, 0.5, 0, 10).data(), 40)), kZResultFail);
  EXPECT_EQ(out->bufferedDuration(), 0.0);

  ZSmartPtr<ZMediaType> aac;
  ZMediaType::createAudio(aac, kZMediaFormatMP4A);
  ZSmartPtr<ZMutableMediaType> noBits;
  ZMutableMediaType::createAudio(noBits, kZMediaFormatPCM);
  noBits->setIntAttribute(kZMediaTypeChannels, 2);
  noBits->setIntAttribute(kZMediaTypeSampleRate, 44100);
  struct Refused {
    const char* what;
    ZSmartPtr<ZMediaType> type;
  } refused[] = {{"AAC", aac}, {"no bits", ZSmartPtr<ZMediaType>(noBits.get())}, {"4 bits", pcm(1, 44100, 4)},
                 {"no channels", pcm(0, 44100, 16)}, {"no rate", pcm(2, 0, 16)},
                 {"null", nullptr}};
  for (const Refused& r : refused) EXPECT_EQ(out->setInputType(r.type), kZResultFail) << r.what;
  EXPECT_EQ(out->putSample(sampleOf(tone(1000, 0.5, 0, 10).data(), 40)), kZResultFail);
}

TEST(ZCoreAudioOutTest, BuffersHoldTwentyMillisecondsOfWholeFrames) {
  struct Case {
    int bytesPerFrame, rate, bytes;
  } cases[] = {{4, 48000, 3840}, {2, 22050, 882}, {4, 44100, 3528},
               {2, 32000, 1280}, {6, 44100, 5292}, {3, 11025, 663}, {0, 44100, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(ZCoreAudioOut::bufferBytesFor(c.bytesPerFrame, c.rate), c.bytes)
        << c.bytesPerFrame << " " << c.rate;
}

TEST(ZCoreAudioOutTest, TypeChangesAndDeviceChoiceFollowTheStream) {
  REQUIRE_PULSE();
  ZSmartPtr<ZCoreAudioOut> out = makeOutput();
  ASSERT_EQ(out->setInputType(pcm()), kZResultOK);
  EXPECT_EQ(out->setDevice(nullptr), kZResultFail);
  ASSERT_EQ(out->setState(ZAudioOut::kPlaying), kZResultOK);
  // The same type keeps the stream and the state; another stops playback.
  EXPECT_EQ(out->setInputType(pcm()), kZResultOK);
  EXPECT_EQ(out->state(), ZAudioOut::kPlaying);
  EXPECT_EQ(out->setInputType(pcm(1, 48000, 16)), kZResultOK);
  EXPECT_EQ(out->state(), ZAudioOut::kStopped);

  // A device that does not exist is refused with the stream.
  ZSmartPtr<ZCoreAudioOut> lost = makeOutput();
  ZSmartPtr<ZCoreAudioDevice> missing(new ZCoreAudioDevice(99, false, "no_such_sink", "None", nullptr));
  ASSERT_EQ(lost->setDevice(missing), kZResultOK);
  EXPECT_EQ(lost->setInputType(pcm()), kZResultFail);
  EXPECT_EQ(lost->putSample(sampleOf(tone(1000, 0.5, 0, 10).data(), 40)), kZResultFail);
}

// The tone must reach the chosen sink whole, at its level, and nothing the
// other. Pieces of 1001 bytes end inside frames, so buffers wait for the
// rest of a frame.
TEST(ZCoreAudioOutTest, ToneReachesTheChosenSinkWithoutGapsAtItsLevel) {
  REQUIRE_PULSE();
  if (!wztest::toneCheckAvailable()) GTEST_SKIP() << "python3-numpy missing";
  struct Case {
    const char* device;  // null: the default sink, wz_sink_a
    float volume;        // < 0: left alone
    double level;
  } cases[] = {{nullptr, -1.0f, 0.5}, {"wz_sink_b", -1.0f, 0.5}, {nullptr, 0.5f, 0.25}};
  wztest::TempFolder folder("wz-audio-out-");
  constexpr double kSeconds = 1.0;
  // A null sink that starts running loses the start of what it plays on
  // its monitor (the more, the longer its latency); half a second of
  // silence ahead of the tone takes that loss.
  // Silence after it keeps the sink running until its end has reached the
  // monitor.
  std::vector<uint8_t> sound(kRate / 2 * kFrameBytes, 0);
  const std::vector<uint8_t> toneBytes = tone(1000.0, 0.5, 0, static_cast<int>(kSeconds * kRate));
  sound.insert(sound.end(), toneBytes.begin(), toneBytes.end());
  sound.insert(sound.end(), kRate / 5 * kFrameBytes, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.device ? c.device : "default") + " volume " + std::to_string(c.volume));
    const std::string heard = c.device ? c.device : "wz_sink_a";
    const std::string other = c.device ? "wz_sink_a" : "wz_sink_b";
    MonitorRecorder onHeard(gPulse, heard, folder.at(heard + ".raw"));
    MonitorRecorder onOther(gPulse, other, folder.at(other + ".raw"));
    ASSERT_TRUE(onHeard.started() && onOther.started());

    ZSmartPtr<ZCoreAudioOut> out = makeOutput();
    if (c.device) {
      ZSmartPtr<ZString> uid;
      ZString::stringWithUTF8String(uid, c.device);
      ZSmartPtr<ZCoreAudioDevice> device;
      ZCoreAudioDevices::deviceWithUID(device, uid);
      ASSERT_NE(device, nullptr);
      ASSERT_EQ(out->setDevice(device), kZResultOK);
    }
    ASSERT_EQ(out->setInputType(pcm()), kZResultOK);
    if (c.volume >= 0) {
      ASSERT_EQ(out->setVolume(c.volume), kZResultOK);
      EXPECT_NEAR(out->volume(), c.volume, 0.01);
    }
    ASSERT_EQ(out->setState(ZAudioOut::kPlaying), kZResultOK);
    ASSERT_EQ(putAll(out, sound, 1001), kZResultOK);
    EXPECT_TRUE(wztest::waitUntil([&] { return out->bufferedDuration() < 0.005; }, 20, 0.01))
        << out->bufferedDuration();

    ASSERT_TRUE(onHeard.finish(kSeconds + 0.7));
    ASSERT_TRUE(onOther.finish(kSeconds + 0.7));
    EXPECT_EQ(wztest::checkTone(folder.at(heard + ".raw"), kRate, 2, 1000.0, c.level, kSeconds), "");
    EXPECT_EQ(wztest::checkTone(folder.at(other + ".raw"), kRate, 2, 1000.0, 0.0, 0.0), "");
  }
}

TEST(ZCoreAudioOutTest, BufferedDurationIsTheQueuedSoundUntilPlayed) {
  REQUIRE_PULSE();
  ZSmartPtr<ZCoreAudioOut> out = makeOutput();
  ASSERT_EQ(out->setInputType(pcm()), kZResultOK);
  EXPECT_EQ(out->bufferedDuration(), 0.0);
  // Stopped: 0.3 s stays queued, part of it at the server, none played.
  ASSERT_EQ(putAll(out, tone(440, 0.3, 0, kRate * 3 / 10), kRate / 50 * kFrameBytes), kZResultOK);
  // Nothing has played: it is all the sound put, here and at the server.
  EXPECT_NEAR(out->bufferedDuration(), 0.3, 0.002);
  // With every buffer queued (0.5 s here, up to 0.2 s more at the server)
  // and nothing playing, more is refused at once.
  EXPECT_EQ(putAll(out, tone(440, 0.3, 0, kRate * 5 / 10), kRate / 50 * kFrameBytes),
            kZResultCancelled);
  EXPECT_GT(out->bufferedDuration(), 0.499);
  EXPECT_LT(out->bufferedDuration(), 0.701);

  ASSERT_EQ(out->setState(ZAudioOut::kPlaying), kZResultOK);
  double last = out->bufferedDuration();
  bool neverGrew = true;
  EXPECT_TRUE(wztest::waitUntil(
      [&] {
        const double now = out->bufferedDuration();
        neverGrew = neverGrew && now <= last + 0.01;
        last = now;
        return now < 0.005;
      },
      20, 0.005));
  EXPECT_TRUE(neverGrew);
}

// A producer blocked on a full queue comes back with -3 when the owner
// stops (the queue is dropped) or pauses (the queue is kept, and plays on
// after play).
TEST(ZCoreAudioOutTest, StopAndPauseReleaseABlockedProducer) {
  REQUIRE_PULSE();
  struct Case {
    int32_t state;
    bool keepsQueue;
  } cases[] = {{ZAudioOut::kStopped, false}, {ZAudioOut::kPaused, true}};
  const std::vector<uint8_t> sound = tone(440, 0.3, 0, kRate * 4);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    ZSmartPtr<ZCoreAudioOut> out = makeOutput();
    ASSERT_EQ(out->setInputType(pcm()), kZResultOK);
    ASSERT_EQ(out->setState(ZAudioOut::kPlaying), kZResultOK);
    auto producer = std::async(std::launch::async, [&] { return out->putSample(sampleOf(sound.data(), sound.size())); });
    ASSERT_TRUE(wztest::waitUntil([&] { return out->bufferedDuration() > 0.45; }, 20));
    ASSERT_EQ(producer.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    ASSERT_EQ(out->setState(c.state), kZResultOK);
    ASSERT_EQ(producer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(producer.get(), kZResultCancelled);
    if (c.keepsQueue) {
      EXPECT_GT(out->bufferedDuration(), 0.3);
      ASSERT_EQ(out->setState(ZAudioOut::kPlaying), kZResultOK);
      EXPECT_TRUE(wztest::waitUntil([&] { return out->bufferedDuration() < 0.005; }, 20, 0.01));
    } else {
      EXPECT_LT(out->bufferedDuration(), 0.03);
    }
  }
}

}  // namespace
