/*
 * Checks the converter from outside, through its type calls, convert and reset. Helpers build PCM
 * types and samples; the tests set an input type, then an output type, and look at the bytes and
 * times that come back. Where the rate stays the same the expected bytes are exact. With the
 * filter at work the tests compare frame counts, cut streams against whole ones, peak values and
 * spectra. The spectrum test writes raw files and a script to a temporary directory and lets
 * Python with numpy judge them.
 */
#include "media/convert/ZPCMConverter.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/ZLog.h"

namespace {

ZSmartPtr<ZMediaType> pcmType(int32_t channels, int32_t rate, int32_t bits) {
  ZSmartPtr<ZMediaType> type;
  ZMediaType::createPCM(type, channels, rate, bits);
  return type;
}

// The (rate, bits) pairs of the offered types, in order.
std::vector<std::pair<int32_t, int32_t>> offers(ZPCMConverter* converter) {
  // A null list gives an empty result. The channel count is checked on the way, as the returned
  // pairs leave it out.
  ZSmartPtr<ZArray> types;
  converter->outputTypes(types);
  std::vector<std::pair<int32_t, int32_t>> out;
  for (uint64_t i = 0; types && i < types->count(); ++i) {
    auto* t = zCast<ZMediaType>(types->objectAtIndexUnretained(i));
    EXPECT_EQ(t->intAttribute(kZMediaTypeChannels), 2);
    out.emplace_back(t->intAttribute(kZMediaTypeSampleRate), t->intAttribute(kZMediaTypeDepthBits));
  }
  return out;
}

// Appends one little-endian sample. The value is scaled by 2^(bits - 1), rounded and clamped,
// since 1.0 lies one step above the highest code: at 16 bits 0.5 gives 16384, while 1.0 gives
// 32768 and is held at 32767.
void putSample(std::vector<uint8_t>& bytes, int32_t bits, double value) {
  // value in [-1, 1) of full scale.
  const double scale = std::ldexp(1.0, bits - 1);
  auto s = static_cast<int64_t>(std::lrint(value * scale));
  s = std::min<int64_t>(std::max<int64_t>(s, static_cast<int64_t>(-scale)), static_cast<int64_t>(scale) - 1);
  if (bits == 8) {
    // 8-bit PCM is unsigned, so silence is written as 128 and -1.0 as 0.
    bytes.push_back(static_cast<uint8_t>(s + 128));
    return;
  }
  // The unsigned cast keeps the two's complement bits of a negative value: -2 at 16 bits is
  // written as FE FF.
  for (int32_t b = 0; b < bits / 8; ++b) bytes.push_back(static_cast<uint8_t>(static_cast<uint64_t>(s) >> (8 * b)));
}

// Passes no flags. The tests count on the time alone to tell whether a sample is timed: 1.0 is a
// time, -1.0 stands for none.
ZSmartPtr<ZMediaSample> sampleOf(ZMediaType* type, const std::vector<uint8_t>& bytes,
                                 double time) {
  ZSmartPtr<ZMediaSample> s;
  ZMediaSample::createWithBytes(s, type, bytes.data(), bytes.size(), 0, nullptr, time);
  return s;
}

// Reads the bytes as host integers, which fits the converter's little-endian output on a
// little-endian machine. Copying avoids reading 16-bit values through a byte pointer that may not
// be aligned for them.
std::vector<int16_t> values16(ZMediaSample* s) {
  std::vector<int16_t> v(s->buffer()->length() / 2);
  std::memcpy(v.data(), s->buffer()->bytes(), v.size() * 2);
  return v;
}

TEST(ZPCMConverterTest, OffersStereoTypesItCanMake) {
  using Offers = std::vector<std::pair<int32_t, int32_t>>;
  struct Case {
    int32_t channels, rate, bits;
    Offers expected;
  };
  // At each rate the work depth comes before the other one: the 24-bit input works at 32 bits, so
  // 32 precedes 16, and the 8-bit input works at 16. Inputs that are already stereo at their work
  // depth have five entries, the others six.
  const Case cases[] = {
      {2, 48000, 16, {{48000, 32}, {44100, 16}, {44100, 32}, {96000, 16}, {96000, 32}}},
      {2, 44100, 32, {{44100, 16}, {48000, 32}, {48000, 16}, {96000, 32}, {96000, 16}}},
      {2, 96000, 16, {{96000, 32}, {44100, 16}, {44100, 32}, {48000, 16}, {48000, 32}}},
      // Other rates go to the two an output plays; inputs that are not
      // stereo at the working depth also get their own rate unchanged.
      {2, 22050, 16, {{22050, 32}, {48000, 16}, {48000, 32}, {44100, 16}, {44100, 32}}},
      {6, 44100, 24, {{44100, 32}, {44100, 16}, {48000, 32}, {48000, 16}, {96000, 32}, {96000, 16}}},
      {1, 8000, 8, {{8000, 16}, {8000, 32}, {48000, 16}, {48000, 32}, {44100, 16}, {44100, 32}}},
  };
  for (const Case& c : cases) {
    ZSmartPtr<ZPCMConverter> converter(new ZPCMConverter);
    ASSERT_EQ(converter->setInputType(pcmType(c.channels, c.rate, c.bits)), kZResultOK);
    EXPECT_EQ(offers(converter), c.expected) << c.channels << " " << c.rate << " " << c.bits;
  }
  ZSmartPtr<ZPCMConverter> converter(new ZPCMConverter);
  ZSmartPtr<ZArray> none;
  converter->outputTypes(none);
  EXPECT_EQ(none, nullptr);
  ASSERT_EQ(converter->setInputType(pcmType(2, 48000, 16)), kZResultOK);
  // Refused in turn: the input type itself, which is not on offer, a rate outside the list, and
  // null.
  EXPECT_EQ(converter->setOutputType(pcmType(2, 48000, 16)), kZResultFail);
  EXPECT_EQ(converter->setOutputType(pcmType(2, 32000, 16)), kZResultFail);
  EXPECT_EQ(converter->setOutputType(nullptr), kZResultFail);
}

TEST(ZPCMConverterTest, RefusesTypesItCannotConvert) {
  // Has a format, a rate and channels but no depth, so the missing attribute is the sole reason to
  // refuse it.
  ZSmartPtr<ZMutableMediaType> noBits;
  ZMutableMediaType::createAudio(noBits, kZMediaFormatPCM);
  noBits->setIntAttribute(kZMediaTypeSampleRate, 48000);
  noBits->setIntAttribute(kZMediaTypeChannels, 2);
  ZSmartPtr<ZMediaType> opus;
  ZMediaType::createAudio(opus, kZMediaFormatOpus);
  // In order: no type, another format, no depth, a depth of 12 bits, channel counts just outside 1
  // to 64, and rates below 4000, above 192000 and negative.
  const ZSmartPtr<ZMediaType> refused[] = {nullptr, opus, noBits.get(), pcmType(2, 48000, 12), pcmType(0, 48000, 16),
                           pcmType(65, 48000, 16), pcmType(2, 1000, 16),
                           pcmType(2, 400000, 16), pcmType(2, -48000, 16)};
  for (const auto& type : refused) {
    // The capture has to exist before setInputType is called, as the message is logged inside that
    // call.
    ZLogCapture log;
    ZSmartPtr<ZPCMConverter> converter(new ZPCMConverter);
    EXPECT_EQ(converter->setInputType(type), kZResultFail);
    EXPECT_TRUE(log.contains("unsupported type:"));
    // The refused type is not kept, so the new converter still has nothing to offer.
    ZSmartPtr<ZArray> types;
    converter->outputTypes(types);
    EXPECT_EQ(types, nullptr);
  }
}

TEST(ZPCMConverterTest, ChannelAndDepthStepsMapExactly) {
  struct Case {
    const char* name;
    int32_t channels, bits, outBits;
    std::vector<uint8_t> input;
    std::vector<uint8_t> expected;
  };
  // Both sides run at 48000 Hz, so the filter stays out and the bytes can be worked out by hand.
  // In the 8-bit case 0xFF is 127 * 256 = 0x7F00 and 0x81 is 0x0100. In the 24-bit case 56 34 12
  // becomes 0x12345600, whose upper half is 0x1234. A six-channel frame takes 12 bytes, so the
  // second output frame starts at value 7.
  const Case cases[] = {
      {"16 to 32 repeats the value", 2, 16, 32, {0xFF, 0x7F, 0x00, 0x80},
       {0xFF, 0x7F, 0xFF, 0x7F, 0x00, 0x80, 0x00, 0x80}},
      {"32 to 16 keeps the upper half", 2, 32, 16, {0x78, 0x56, 0x34, 0x12, 0x00, 0x00, 0x00, 0x80},
       {0x34, 0x12, 0x00, 0x80}},
      {"six channels keep the first two", 6, 16, 16,
       {1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8, 0, 9, 0, 10, 0, 11, 0, 12, 0},
       {1, 0, 2, 0, 7, 0, 8, 0}},
      {"mono doubles", 1, 16, 16, {0x34, 0x12, 0xCD, 0xAB}, {0x34, 0x12, 0x34, 0x12, 0xCD, 0xAB, 0xCD, 0xAB}},
      {"8-bit is offset binary", 2, 8, 16, {0x80, 0xFF, 0x00, 0x81},
       {0x00, 0x00, 0x00, 0x7F, 0x00, 0x80, 0x00, 0x01}},
      {"24-bit to 16", 2, 24, 16, {0x56, 0x34, 0x12, 0x00, 0x00, 0x80}, {0x34, 0x12, 0x00, 0x80}},
      {"trailing partial frame dropped", 2, 16, 32, {0x01, 0x00, 0x02, 0x00, 0x03},
       {0x01, 0x00, 0x01, 0x00, 0x02, 0x00, 0x02, 0x00}},
  };
  for (const Case& c : cases) {
    ZSmartPtr<ZPCMConverter> converter(new ZPCMConverter);
    ASSERT_EQ(converter->setInputType(pcmType(c.channels, 48000, c.bits)), kZResultOK) << c.name;
    ASSERT_EQ(converter->setOutputType(pcmType(2, 48000, c.outBits)), kZResultOK) << c.name;
    ZSmartPtr<ZMutableMediaSample> input;
    std::vector<uint8_t> exact(c.input);
    ZSmartPtr<ZMediaSampleBuffer> buffer(new ZMediaSampleBuffer(exact.data(), exact.size()));
    // Uses the second of the two flags that convert takes as a sign that the sample has a time.
    ZMutableMediaSample::create(input, pcmType(c.channels, 48000, c.bits), buffer,
                                kZMediaSampleCarriesTime, 2.5);
    ZSmartPtr<ZMediaSample> out;
    converter->convert(out, input);
    ASSERT_NE(out, nullptr) << c.name;
    EXPECT_EQ(out->mediaType(), converter->outputType());
    // Without a rate step the drift stays 0, so the time comes through exactly and needs no
    // tolerance.
    EXPECT_EQ(out->time(), 2.5) << c.name;
    std::vector<uint8_t> got(out->buffer()->bytes(), out->buffer()->bytes() + out->buffer()->length());
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

// What the rate step holds back for the next sample moves that sample's
// time back by as much, so times follow the sound that comes out.
TEST(ZPCMConverterTest, RateStepTimesFollowTheFramesThatCameOut) {
  ZSmartPtr<ZPCMConverter> converter(new ZPCMConverter);
  ASSERT_EQ(converter->setInputType(pcmType(2, 48000, 16)), kZResultOK);
  ASSERT_EQ(converter->setOutputType(pcmType(2, 44100, 16)), kZResultOK);
  // 20 ms of silence at 48000 Hz, 4 bytes a frame. Only counts and times are looked at, so the
  // signal does not matter.
  std::vector<uint8_t> bytes(960 * 4, 0);
  ZSmartPtr<ZMediaSample> first, second, untimed;
  converter->convert(first, sampleOf(pcmType(2, 48000, 16), bytes, 1.0));
  converter->convert(second, sampleOf(pcmType(2, 48000, 16), bytes, 1.02));
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // With 96 taps the filter needs 48 frames after each output position, so 912 of the 960 input
  // frames can be reached. In steps of 160 / 147 that gives 838 output frames instead of 882.
  const double firstFrames = static_cast<double>(first->buffer()->length() / 4);
  EXPECT_GT(firstFrames, 0.0);
  EXPECT_LT(firstFrames, 882.0);
  EXPECT_EQ(first->time(), 1.0);
  // The second output starts where the first one ended, at 1.0 + 838 / 44100 or about 1.0190. The
  // tolerance covers the rounding of the floating-point sums.
  EXPECT_NEAR(second->time(), 1.02 - (0.02 - firstFrames / 44100.0), 1e-12);
  // Over a stream nothing is lost: each 20 ms in gives 882 frames out, less
  // what the filter still holds.
  uint64_t frames = static_cast<uint64_t>(firstFrames) + second->buffer()->length() / 4;
  // Two samples are already through, so these 48 make it 50, one second of input. They carry no
  // time.
  for (int32_t i = 0; i < 48; ++i) {
    ZSmartPtr<ZMediaSample> out;
    converter->convert(out, sampleOf(pcmType(2, 48000, 16), bytes, -1.0));
    frames += out->buffer()->length() / 4;
    untimed = out;
  }
  EXPECT_LE(frames, 50u * 882u);
  // 48000 input frames give 44056 output frames out of 44100. The gap of 44 is the 48 held input
  // frames at the output rate, and it does not grow with the length of the stream.
  EXPECT_GT(frames, 50u * 882u - 200u);
  EXPECT_EQ(untimed->flags() & kZMediaSampleHasTime, 0u);
  EXPECT_EQ(untimed->time(), -1.0);
  // After a reset the held frames are gone: the next output is shorter.
  converter->reset();
  ZSmartPtr<ZMediaSample> restarted;
  converter->convert(restarted, sampleOf(pcmType(2, 48000, 16), bytes, 3.0));
  // reset brings back the silent history, the start position and phase 0, so the count matches the
  // first one exactly. With the old frames still held it would be near 882.
  EXPECT_EQ(restarted->buffer()->length() / 4, static_cast<uint64_t>(firstFrames));
}

// Cutting a stream into samples of any size, down to single frames,
// changes nothing in what comes out.
TEST(ZPCMConverterTest, StreamCutAnywhereConvertsTheSame) {
  struct Case {
    int32_t inRate, outRate;
  };
  // Three kinds of ratio L / M: 1 / 2, where one filter row serves every output, 160 / 147, close
  // to 1, and 441 / 80, where several outputs fall between two input frames.
  for (const Case c : {Case{96000, 48000}, Case{44100, 48000}, Case{8000, 44100}}) {
    std::vector<uint8_t> bytes;
    // 50 ms of sound, which is 4800, 2205 or 400 frames and in each case longer than the filter.
    for (int32_t f = 0; f < c.inRate / 20; ++f) {
      putSample(bytes, 16, 0.5 * std::sin(f * 0.05));
      putSample(bytes, 16, 0.3 * std::cos(f * 0.011));
    }
    // Each run has a converter of its own, so no carried frames pass from one run to the other.
    auto run = [&](bool cut) {
      ZSmartPtr<ZPCMConverter> converter(new ZPCMConverter);
      EXPECT_EQ(converter->setInputType(pcmType(2, c.inRate, 16)), kZResultOK);
      EXPECT_EQ(converter->setOutputType(pcmType(2, c.outRate, 16)), kZResultOK);
      std::vector<uint8_t> out;
      uint64_t at = 0, step = 0;
      while (at < bytes.size()) {
        // Piece sizes lie between 1 and 300 in a fixed, scattered order that begins 1, 120, 239,
        // 58. The first piece is too short for any output, so convert has to return a sample with
        // an empty buffer there, not null.
        const uint64_t frames = cut ? 1 + (step++ * 7919) % 300 : bytes.size() / 4;
        // The last piece takes whatever is left.
        const uint64_t length = std::min<uint64_t>(frames * 4, bytes.size() - at);
        std::vector<uint8_t> piece(bytes.begin() + static_cast<ptrdiff_t>(at),
                                   bytes.begin() + static_cast<ptrdiff_t>(at + length));
        ZSmartPtr<ZMediaSample> converted;
        converter->convert(converted, sampleOf(pcmType(2, c.inRate, 16), piece, -1.0));
        out.insert(out.end(), converted->buffer()->bytes(),
                   converted->buffer()->bytes() + converted->buffer()->length());
        at += length;
      }
      return out;
    };
    const auto whole = run(false);
    // The bytes can be equal because position and phase advance in whole numbers and each output
    // sums the same frames in the same order, wherever the cuts lie.
    EXPECT_EQ(run(true), whole) << c.inRate << "->" << c.outRate;
    // All but what the filter holds back (under 200 input frames) comes out.
    const double expected = static_cast<double>(bytes.size() / 4) * c.outRate / c.inRate;
    // The limit is in input frames and has to be scaled to the output rate: 200 frames at 8000 Hz
    // are 1102.5 at 44100 Hz.
    EXPECT_GT(static_cast<double>(whole.size() / 4), expected - 200.0 * c.outRate / c.inRate)
        << c.inRate;
    // The one extra frame allows for a count that rounds up, as an output is made at the start
    // position itself.
    EXPECT_LE(static_cast<double>(whole.size() / 4), expected + 1) << c.inRate;
  }
}

TEST(ZPCMConverterTest, FilteredOvershootClampsInsteadOfWrapping) {
  // A full-scale square wave rings past full scale when it is filtered.
  struct Case {
    int32_t inRate, outRate;
  };
  for (const Case c : {Case{48000, 44100}, Case{96000, 48000}, Case{22050, 48000}}) {
    ZSmartPtr<ZPCMConverter> converter(new ZPCMConverter);
    ASSERT_EQ(converter->setInputType(pcmType(2, c.inRate, 16)), kZResultOK);
    ASSERT_EQ(converter->setOutputType(pcmType(2, c.outRate, 16)), kZResultOK);
    std::vector<uint8_t> bytes;
    // The sign changes every 40 frames. 0.99997 rounds to 32767 and -1.0 gives -32768, so the
    // input already sits at both limits and ringing has to go beyond them.
    for (int32_t f = 0; f < c.inRate / 10; ++f)
      for (int32_t ch = 0; ch < 2; ++ch) putSample(bytes, 16, (f / 40) % 2 ? -1.0 : 0.99997);
    ZSmartPtr<ZMediaSample> out;
    converter->convert(out, sampleOf(pcmType(2, c.inRate, 16), bytes, 0));
    auto v = values16(out);
    ASSERT_GT(v.size(), 1000u);
    // The scan starts at value 200, which is 100 stereo frames in, past the rise from the silent
    // history at the start.
    int32_t top = 0, bottom = 0;
    // Inside a long run of one sign the output keeps that sign.
    for (size_t i = 200; i < v.size(); ++i) {
      top = std::max<int32_t>(top, v[i]);
      bottom = std::min<int32_t>(bottom, v[i]);
    }
    // Overshoot is held at the limits, so the extremes are exactly the ends of the 16-bit range.
    EXPECT_EQ(top, 32767) << c.inRate << "->" << c.outRate;
    EXPECT_EQ(bottom, -32768) << c.inRate << "->" << c.outRate;
  }
}

// Runs numpy over the converted signals: the tone keeps its frequency and
// level, and its images (the tone mirrored about multiples of the input
// rate, folded into the output's band), a tone above the output's Nyquist
// frequency on a downward conversion and the dropped channels' tone are at
// least 40 dB down.
constexpr const char kSpectrumCheck[] = R"PY(
import json, sys
import numpy as np
failures = []
for case in json.load(open(sys.argv[1])):
    x = np.fromfile(case["file"], dtype="<i2").reshape(-1, 2).astype(float)
    rate, tone = case["rate"], case["tone"]
    x = x[case["skip"]:]
    n = len(x)
    w = np.hanning(n)
    freqs = np.fft.rfftfreq(n, 1.0 / rate)
    unwanted = list(case["unwanted"])
    for k in (1, 2, 3):
        for f in (k * case["inRate"] - tone, k * case["inRate"] + tone):
            f = f % rate
            unwanted.append(rate - f if f > rate / 2 else f)
    for ch in range(2):
        X = np.fft.rfft(x[:, ch] * w)
        spec = np.abs(X) / (w.sum() / 2) / 32768.0
        peak = int(np.argmax(spec))
        near = slice(max(peak - 4, 0), peak + 5)
        amplitude = np.sqrt(4 * np.sum(np.abs(X[near]) ** 2) / (n * np.sum(w * w))) / 32768.0
        name = "%s ch%d" % (case["name"], ch)
        if abs(freqs[peak] - tone) > 2 * rate / n:
            failures.append("%s: peak at %.1f Hz, not %.1f" % (name, freqs[peak], tone))
        if abs(20 * np.log10(amplitude / case["amplitude"])) > 0.5:
            failures.append("%s: tone amplitude %.4f" % (name, amplitude))
        for f in unwanted:
            if abs(f - tone) < 40:
                continue
            band = spec[(freqs >= f - 12) & (freqs <= f + 12)]
            down = 20 * np.log10(spec[peak] / (band.max() + 1e-12)) if len(band) else 999
            if down < 40:
                failures.append("%s: %.0f Hz only %.1f dB down" % (name, f, down))
print("\n".join(failures))
sys.exit(1 if failures else 0)
)PY";

TEST(ZPCMConverterTest, ConvertedTonesKeepFrequencyAndStopBandStaysDown) {
  // Without the interpreter or numpy the test counts as skipped, not as failed.
  if (access("/usr/bin/python3", X_OK) != 0 ||
      std::system("/usr/bin/python3 -c 'import numpy' 2>/dev/null") != 0)
    GTEST_SKIP() << "python3-numpy missing";
  // mkdtemp writes the final name over the X letters, so this has to be a writable array and not a
  // pointer to a literal.
  char dirTemplate[] = "/tmp/wz-pcm-XXXXXX";
  ASSERT_NE(mkdtemp(dirTemplate), nullptr);
  const std::string dir = dirTemplate;
  const int32_t inRates[] = {8000, 16000, 22050, 32000, 44100, 48000, 96000};
  const int32_t outRates[] = {44100, 48000};
  const int32_t channelCounts[] = {1, 2, 6};
  const int32_t depths[] = {8, 16, 24, 32};
  // Two tones of 0.4 add up to at most 0.8 of full scale, so the input itself does not clip.
  constexpr double kTone = 997.0, kAmplitude = 0.4;
  std::string manifest = "[";
  int32_t k = 0;
  for (int32_t inRate : inRates) {
    for (int32_t outRate : outRates) {
      // Every channel count meets every depth across the rows.
      const int32_t channels = channelCounts[k % 3];
      // The depth moves on every third row and the channel count on every row, so the first 12 of
      // the 14 rows cover all 12 pairs. Row 5, counted from 0, is 22050 to 48000 with 6 channels
      // of 16 bits.
      const int32_t bits = depths[(k / 3) % 4];
      ++k;
      ZSmartPtr<ZPCMConverter> converter(new ZPCMConverter);
      ASSERT_EQ(converter->setInputType(pcmType(channels, inRate, bits)), kZResultOK);
      ASSERT_EQ(converter->setOutputType(pcmType(2, outRate, 16)), kZResultOK)
          << inRate << " " << channels << " " << bits;
      const double outNyquist = outRate / 2.0, inNyquist = inRate / 2.0;
      // A second tone between the two Nyquist frequencies must vanish; the
      // other channels carry a tone of their own that must not come through.
      const double above = (outNyquist + inNyquist) / 2.0;
      // An input cannot hold a tone above its own Nyquist frequency, so the second tone is added
      // only when the rate goes down. For 48000 to 44100 it lies at 23025 Hz and, unfiltered,
      // would fold to 44100 - 23025 = 21075 Hz, the value listed as unwanted.
      const bool down = inRate > outRate;
      // Below 4000 Hz, the Nyquist frequency of the lowest input rate, so the input can hold it at
      // each rate used here.
      const double other = 3203.0;
      const std::string file = dir + "/" + std::to_string(inRate) + "-" + std::to_string(outRate) + ".raw";
      std::ofstream raw(file, std::ios::binary);
      // 200 ms in ten pieces of 20 ms. The time t comes from the absolute frame number, so the
      // tones run on across the pieces and a seam between two samples would show in the spectrum.
      const int32_t total = inRate / 5, chunk = inRate / 50;
      for (int32_t start = 0; start < total; start += chunk) {
        std::vector<uint8_t> bytes;
        for (int32_t f = start; f < start + chunk; ++f) {
          const double t = static_cast<double>(f) / inRate;
          double v = kAmplitude * std::sin(2 * M_PI * kTone * t);
          if (down) v += kAmplitude * std::sin(2 * M_PI * above * t);
          for (int32_t ch = 0; ch < channels; ++ch)
            putSample(bytes, bits, ch < 2 ? v : 0.8 * std::sin(2 * M_PI * other * t));
        }
        ZSmartPtr<ZMediaSample> out;
        converter->convert(out, sampleOf(pcmType(channels, inRate, bits), bytes, start / double(inRate)));
        ASSERT_NE(out, nullptr);
        raw.write(reinterpret_cast<const char*>(out->buffer()->bytes()),
                  static_cast<std::streamsize>(out->buffer()->length()));
      }
      // Closing writes out what is still buffered; the script reads the file later, while this
      // function is still running.
      raw.close();
      std::string unwanted = "[";
      if (down) unwanted += std::to_string(outRate - above);
      if (channels > 2) unwanted += std::string(down ? "," : "") + std::to_string(other);
      unwanted += "]";
      // k has already been raised, so the first entry sees 1 and gets no comma. The skip of
      // outRate / 50 frames leaves out the first 20 ms, where the filter still mixes in the silent
      // history.
      manifest += std::string(k > 1 ? "," : "") + "{\"name\":\"" + std::to_string(inRate) + "/" +
                  std::to_string(channels) + "/" + std::to_string(bits) + "->" +
                  std::to_string(outRate) + "\",\"file\":\"" + file + "\",\"rate\":" +
                  std::to_string(outRate) + ",\"skip\":" + std::to_string(outRate / 50) +
                  ",\"tone\":" + std::to_string(kTone) + ",\"amplitude\":" +
                  std::to_string(kAmplitude) + ",\"inRate\":" + std::to_string(inRate) +
                  ",\"unwanted\":" + unwanted + "}";
    }
  }
  manifest += "]";
  // These unnamed streams close at the end of their statements, so both files are complete before
  // the script starts.
  std::ofstream(dir + "/cases.json") << manifest;
  std::ofstream(dir + "/check.py") << kSpectrumCheck;
  // Standard error joins the output, so a Python traceback ends up in the report too.
  const std::string command = "/usr/bin/python3 " + dir + "/check.py " + dir + "/cases.json 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string report;
  char line[512];
  while (fgets(line, sizeof line, pipe)) report += line;
  const int status = pclose(pipe);
  // The script exits with 1 if a check failed and prints one line for each failure. EXPECT lets
  // control go on to the cleanup, where ASSERT would return.
  EXPECT_EQ(status, 0) << report;
  std::system(("rm -rf " + dir).c_str());
}

}  // namespace
