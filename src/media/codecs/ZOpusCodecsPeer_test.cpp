/*
 * Checks the Opus decoder and encoder against the opus-tools programs, with a frequency sweep as
 * the signal. One test lets opusenc make the packets and compares the decoder's PCM with
 * opusdec's, sample by sample. The other wraps the encoder's packets in an Ogg file, lets opusdec
 * play it and has a numpy script measure how much of the power lies on the sweep. Both build a
 * fresh codec object per case and skip when a tool they need is missing.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "media/codecs/ZOpusDecoder.h"
#include "media/codecs/ZOpusEncoder.h"
#include "media/core/ZMediaSample.h"
#include "media/core/ZMediaSampleBuffer.h"
#include "support/LoopbackPeer.h"
#include "support/OggOpusFile.h"
#include "support/TestJanitor.h"

namespace {

// GTEST_SKIP returns from the enclosing function, so this has to stand directly in a test body;
// inside a helper it would leave only the helper.
#define REQUIRE_OPUS_TOOLS()                                                      \
  if (access("/usr/bin/opusenc", X_OK) != 0 || access("/usr/bin/opusdec", X_OK) != 0) \
  GTEST_SKIP() << "opus-tools missing"

// A logarithmic sweep from 60 Hz to the top frequency, at 0.3 of full scale.
std::vector<int16_t> sweep(int rate, int channels, double seconds, double top) {
  std::vector<int16_t> out;
  const int frames = static_cast<int>(seconds * rate);
  // Chosen so that 60 * exp(k * seconds) equals top: for 16000 Hz over 2 s, k is ln(266.7) / 2,
  // about 2.79.
  const double k = std::log(top / 60.0) / seconds;
  for (int f = 0; f < frames; ++f) {
    const double t = static_cast<double>(f) / rate;
    // The phase is the integral of the rising frequency 60 * exp(k * t). Multiplying that
    // frequency by t instead would sweep too fast.
    const double phase = 2 * M_PI * 60.0 * (std::exp(k * t) - 1) / k;
    // The second channel runs half a radian ahead of the first, so swapped or merged channels show
    // up in a comparison.
    for (int ch = 0; ch < channels; ++ch)
      out.push_back(static_cast<int16_t>(std::lround(9830 * std::sin(phase + ch * 0.5))));
  }
  return out;
}

// For each window of 2048 samples the script works out the frequency the sweep has at its middle
// and counts the power within 5 % plus four FFT bins of it as signal, the rest above 20 Hz as
// noise. At 48 kHz a bin is 23.4 Hz, so around 1000 Hz the band reaches 144 Hz to each side. The
// first and last tenth of a second are left out. A file too short for one window leaves sig at 0
// and fails.
constexpr const char* kSweepSNRScript = R"PY(
import sys
import numpy as np
path, rate, channels, seconds, top, least = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4]), float(sys.argv[5]), float(sys.argv[6])
raw = open(path, 'rb').read()
at = raw.find(b'data')
x = np.frombuffer(raw[at + 8:], dtype='<i2')
x = x[:len(x) - len(x) % channels].reshape(-1, channels)[:, 0].astype(float)
k = np.log(top / 60.0) / seconds
n, hop = 2048, 512
win = np.hanning(n)
freqs = np.fft.rfftfreq(n, 1.0 / rate)
sig = noise = 0.0
for start in range(rate // 10, min(len(x), int(seconds * rate)) - n - rate // 10, hop):
    f = 60.0 * np.exp(k * (start + n / 2) / rate)
    p = np.abs(np.fft.rfft(x[start:start + n] * win)) ** 2
    band = np.abs(freqs - f) <= f * 0.05 + 4 * rate / n
    sig += p[band].sum()
    noise += p[~band & (freqs > 20)].sum()
snr = 10 * np.log10(sig / max(noise, 1e-9))
if snr < least:
    print("sweep SNR %.1f dB, expected at least %.1f dB" % (snr, least)); sys.exit(1)
)PY";

// Empty when the WAV file's first channel holds the sweep at least least
// dB above everything else; else what was measured.
std::string sweepSNR(const std::string& wav, int rate, int channels, double seconds, double top,
                     double least) {
  const std::string script = wav + ".py";
  if (FILE* file = fopen(script.c_str(), "w")) {
    fputs(kSweepSNRScript, file);
    fclose(file);
  }
  // With stderr merged into the pipe, a Python traceback, for example for a script that could not
  // be written, ends up in the report.
  const std::string command = "/usr/bin/python3 " + script + " " + wav + " " +
                              std::to_string(rate) + " " + std::to_string(channels) + " " +
                              std::to_string(seconds) + " " + std::to_string(top) + " " +
                              std::to_string(least) + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return "cannot run python3";
  std::string report;
  char line[512];
  while (fgets(line, sizeof line, pipe)) report += line;
  // An empty string means success, so a failing script that printed nothing still has to yield
  // some text.
  return pclose(pipe) == 0 ? "" : report.empty() ? "check failed" : report;
}

ZSmartPtr<ZMediaType> opusType(int channels, int rate) {
  ZSmartPtr<ZMutableMediaType> type;
  ZMutableMediaType::createAudio(type, kZMediaFormatOpus);
  type->setIntAttribute(kZMediaTypeChannels, channels);
  type->setIntAttribute(kZMediaTypeSampleRate, rate);
  return ZSmartPtr<ZMediaType>(type.get());
}

int run(const std::vector<std::string>& args, const std::string& log) {
  wztest::ProgramFiles files;
  files.output = files.errors = log;
  return wztest::runProgram(args, files);
}

TEST(ZOpusCodecsPeerTest, OpusencPacketsDecodeAsOpusdecDecodesThem) {
  REQUIRE_OPUS_TOOLS();
  wztest::TempFolder folder("wz-opus-");
  for (int channels : {2, 1}) {
    SCOPED_TRACE(channels);
    const std::vector<int16_t> input = sweep(48000, channels, 2.0, 16000);
    const std::string wav = folder.at("in.wav"), ogg = folder.at("in.opus"), ref = folder.at("ref.wav");
    ASSERT_TRUE(wztest::writeWav16(wav, input, 48000, channels));
    ASSERT_EQ(run({"/usr/bin/opusenc", "--quiet", wav, ogg}, folder.at("log")), 0);
    // 48 kHz is the rate the decoder below runs at, so no resampling comes between the two
    // results. Dither would add random noise that a sample by sample comparison cannot allow for.
    ASSERT_EQ(run({"/usr/bin/opusdec", "--quiet", "--rate", "48000", "--no-dither", ogg, ref},
                  folder.at("log")),
              0);
    wztest::OggOpusStream stream;
    ASSERT_TRUE(wztest::readOggOpus(ogg, stream));
    ASSERT_EQ(stream.channels, channels);
    const std::vector<int16_t> expected = wztest::readWav16(ref);
    ASSERT_FALSE(expected.empty());

    ZSmartPtr<ZOpusDecoder> decoder(new ZOpusDecoder);
    ASSERT_EQ(decoder->setInputType(opusType(channels, 48000)), kZResultOK);
    std::vector<int16_t> decoded;
    for (const auto& packet : stream.packets) {
      ZSmartPtr<ZMediaSample> sample, out;
      ZMediaSample::createWithBytes(sample, opusType(channels, 48000), packet.data(), packet.size(),
                                    0, nullptr, -1.0);
      ASSERT_EQ(decoder->putSample(sample), kZResultOK);
      // Taken after every packet, because the decoder holds the PCM of one packet only and the
      // next put would replace it.
      decoder->takeOutput(out);
      ASSERT_NE(out, nullptr);
      const auto* pcm = reinterpret_cast<const int16_t*>(out->buffer()->bytes());
      decoded.insert(decoded.end(), pcm, pcm + out->buffer()->length() / 2);
    }
    // The pre-skip counts samples per channel at 48 kHz; opusdec drops them, the decoder does not.
    // A pre-skip of 312 in stereo means 624 values to pass over.
    const size_t skip = static_cast<size_t>(stream.preSkip) * channels;
    // More than this is fine: opusdec also trims the padding at the end of the stream, which the
    // bare packets still decode to.
    ASSERT_GE(decoded.size(), skip + expected.size());
    int worst = 0;
    for (size_t i = 0; i < expected.size(); ++i)
      worst = std::max(worst, std::abs(decoded[skip + i] - expected[i]));
    // One step of 16-bit PCM leaves room for a difference in rounding.
    EXPECT_LE(worst, 1);
  }
}

TEST(ZOpusCodecsPeerTest, EncodedPacketsPlayInOpusdecCloseToTheInput) {
  REQUIRE_OPUS_TOOLS();
  if (std::system("/usr/bin/python3 -c 'import numpy' 2>/dev/null") != 0)
    GTEST_SKIP() << "python3-numpy missing";
  wztest::TempFolder folder("wz-opus-");
  // Below 48 kHz the default bit rate leaves the speech coder in charge,
  // which keeps a voice, not a pure sweep: the bar there only catches
  // broken framing.
  struct Case {
    int rate, channels;
    double least;
  } cases[] = {{48000, 2, 30.0}, {48000, 1, 30.0}, {24000, 2, 15.0}, {16000, 1, 10.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    // The top is 0.4 of the rate, below the Nyquist limit of 0.5: 19200 Hz at 48 kHz, 6400 Hz at
    // 16 kHz.
    const std::vector<int16_t> input = sweep(c.rate, c.channels, 2.0, c.rate * 0.4);
    ZSmartPtr<ZOpusEncoder> encoder(new ZOpusEncoder);
    ZSmartPtr<ZMediaType> type;
    ZMediaType::createPCM(type, c.channels, c.rate, 16);
    ASSERT_EQ(encoder->setInputType(type), kZResultOK);
    // Pieces of 7 ms, so that frames straddle samples.
    const size_t piece = static_cast<size_t>(c.rate / 1000 * 7 * c.channels);
    std::vector<std::vector<uint8_t>> packets;
    // Two seconds are 285 pieces of 7 ms and one of 5 ms, so the last length has to be cut to what
    // is left.
    for (size_t at = 0; at < input.size(); at += piece) {
      ZSmartPtr<ZMediaSample> sample;
      ZMediaSample::createWithBytes(sample, type, input.data() + at,
                                    std::min(piece, input.size() - at) * 2, 0, nullptr, -1.0);
      ASSERT_EQ(encoder->putSample(sample), kZResultOK);
      // takeOutput returns nothing, so the comma makes the pointer it filled the condition; null
      // ends the loop.
      for (ZSmartPtr<ZMediaSample> out; encoder->takeOutput(out), out;)
        packets.emplace_back(out->buffer()->bytes(), out->buffer()->bytes() + out->buffer()->length());
    }
    // 2 s hold exactly 100 frames of 20 ms, so no PCM may be left waiting and no packet may be
    // lost.
    ASSERT_EQ(packets.size(), 100u);
    // The encoder's look-ahead: 6.5 ms, in 48 kHz samples.
    const std::string ogg = folder.at("ours.opus"), wav = folder.at("ours.wav");
    ASSERT_TRUE(wztest::writeOggOpus(ogg, c.channels, c.rate, 312, packets));
    ASSERT_EQ(run({"/usr/bin/opusdec", "--quiet", "--rate", std::to_string(c.rate), "--no-dither",
                   ogg, wav},
                  folder.at("log")),
              0);
    const std::vector<int16_t> played = wztest::readWav16(wav);
    // The margin covers the pre-skip that opusdec removes from the start.
    ASSERT_GE(played.size(), input.size() * 9 / 10);
    // A perceptual codec keeps the sound, not the waveform's phase: the
    // measure is the sweep's band against everything else, window by window.
    const std::string report = sweepSNR(wav, c.rate, c.channels, 2.0, c.rate * 0.4, c.least);
    EXPECT_EQ(report, "");
  }
}

}  // namespace
