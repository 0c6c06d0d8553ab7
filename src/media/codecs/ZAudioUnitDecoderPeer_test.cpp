/*
 * Checks ZAudioUnitDecoder against the ffmpeg program, sample by sample. Each case synthesizes two
 * seconds of sound, encodes it with ffmpeg or lame, and lets ffmpeg decode the result to a raw
 * reference. The encoded file is also cut into bare packets by adtsUnits() or mp3Frames(), which
 * decodeAll() feeds to the decoder one at a time. bestDifference() then compares both outputs,
 * allowing a shift where the encoder's delay calls for one. The tests are skipped when the
 * programs are not installed.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "media/codecs/ZAudioUnitDecoder.h"
#include "media/core/ZMediaSample.h"
#include "media/core/ZMediaSampleBuffer.h"
#include "support/LoopbackPeer.h"
#include "support/OggOpusFile.h"
#include "support/TestJanitor.h"

namespace {

// Output and errors go to the same log; the callers treat any result but 0 as failure.
int run(const std::vector<std::string>& args, const std::string& log) {
  wztest::ProgramFiles files;
  files.output = files.errors = log;
  return wztest::runProgram(args, files);
}

std::vector<int16_t> rawSamples(const std::string& path) {
  const std::vector<uint8_t> bytes = wztest::readFileBytes(path);
  // An odd last byte is dropped. The bytes are copied as they lie, so the s16le reference needs a
  // little-endian host.
  std::vector<int16_t> out(bytes.size() / 2);
  memcpy(out.data(), bytes.data(), out.size() * 2);
  return out;
}

// Two tones, one per channel, and a sweep on both, at 0.3 of full scale.
std::vector<int16_t> music(int rate, int channels, double seconds) {
  // Values are interleaved: two seconds of 44100 Hz stereo give 88200 frames, or 176400 values.
  // The peak is at most 9000 + 3000 = 12000, so the cast cannot overflow. The sweep's momentary
  // frequency is 100 + 4000 * t, reaching 8100 Hz at the end, which is below half of the lowest
  // rate tested.
  std::vector<int16_t> out;
  for (int f = 0; f < static_cast<int>(seconds * rate); ++f) {
    const double t = static_cast<double>(f) / rate;
    for (int ch = 0; ch < channels; ++ch)
      out.push_back(static_cast<int16_t>(
          9000 * std::sin(2 * M_PI * (ch ? 660 : 440) * t) + 3000 * std::sin(2 * M_PI * (100 + 2000 * t) * t)));
  }
  return out;
}

// The access units of an ADTS stream, headers taken off.
std::vector<std::vector<uint8_t>> adtsUnits(const std::vector<uint8_t>& file) {
  std::vector<std::vector<uint8_t>> units;
  size_t at = 0;
  // Seven bytes are the shortest header. There is no search for a later sync word: the first
  // mismatch ends the list.
  while (at + 7 <= file.size() && file[at] == 0xFF && (file[at + 1] & 0xF0) == 0xF0) {
    // A clear lowest bit means a two-byte checksum follows the seven header bytes.
    const size_t header = (file[at + 1] & 1) ? 7 : 9;
    // The 13-bit length spans three bytes and counts the header too. With low bits 0, then 0x2E
    // and 0x60, it is 368 + 3 = 371, leaving a unit of 364 bytes after a seven-byte header.
    const size_t length = ((file[at + 3] & 3u) << 11) | (file[at + 4] << 3) | (file[at + 5] >> 5);
    // A length below the header's size would give a reversed range, and a length of 0 would keep
    // the loop in place.
    if (length < header || at + length > file.size()) break;
    units.emplace_back(file.begin() + static_cast<long>(at + header), file.begin() + static_cast<long>(at + length));
    at += length;
  }
  return units;
}

// The frames of an MPEG audio layer III stream; the LAME/Xing frame that
// carries no sound left out.
std::vector<std::vector<uint8_t>> mp3Frames(const std::vector<uint8_t>& file) {
  static const int kBitrates1[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
  static const int kBitrates2[] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
  static const int kRates[] = {44100, 48000, 32000};
  std::vector<std::vector<uint8_t>> frames;
  size_t at = 0;
  while (at + 4 <= file.size()) {
    // Moving on by single bytes passes over tags or other data ahead of the first frame.
    if (file[at] != 0xFF || (file[at + 1] & 0xE0) != 0xE0) {
      ++at;
      continue;
    }
    const int version = (file[at + 1] >> 3) & 3;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
    const int bitrateIndex = file[at + 2] >> 4, rateIndex = (file[at + 2] >> 2) & 3;
    // These are the reserved version, the free-format and invalid bitrates, and the reserved rate.
    // No length can be worked out from them, so the match is taken as chance and the search goes
    // on. It also keeps the table indices at 1 to 14.
    if (version == 1 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3) {
      ++at;
      continue;
    }
    // MPEG-2 halves the table's rate and MPEG-2.5 quarters it: 48000 becomes 24000 or 12000.
    const int rate = kRates[rateIndex] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
    const int bitrate = (version == 3 ? kBitrates1 : kBitrates2)[bitrateIndex] * 1000;
    // At 192 kbit/s and 44100 Hz this is 144 * 192000 / 44100 = 626 bytes, or 627 with the padding
    // bit. At 64 kbit/s and 24000 Hz it is 72 * 64000 / 24000 = 192.
    const size_t length =
        static_cast<size_t>((version == 3 ? 144 : 72) * bitrate / rate + ((file[at + 2] >> 1) & 1));
    if (at + length > file.size()) break;
    std::vector<uint8_t> frame(file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at + length));
    const std::string text(frame.begin(), frame.end());
    // Looked for only until a frame is kept, since the same letters could turn up by chance in
    // later sound data.
    if (frames.empty() && (text.find("Xing") != std::string::npos || text.find("Info") != std::string::npos)) {
      at += length;
      continue;
    }
    frames.push_back(std::move(frame));
    at += length;
  }
  return frames;
}

std::vector<int16_t> decodeAll(int32_t format, int channels, int rate,
                               const std::vector<std::vector<uint8_t>>& units) {
  ZSmartPtr<ZMutableMediaType> type;
  ZMutableMediaType::createAudio(type, format);
  type->setIntAttribute(kZMediaTypeChannels, channels);
  type->setIntAttribute(kZMediaTypeSampleRate, rate);
  ZSmartPtr<ZAudioUnitDecoder> decoder(new ZAudioUnitDecoder);
  std::vector<int16_t> out;
  // A refused type gives an empty result, which the callers' comparisons then report.
  if (decoder->setInputType(type) != kZResultOK) return out;
  for (const auto& unit : units) {
    ZSmartPtr<ZMediaSample> sample, pcm;
    ZMediaSample::createWithBytes(sample, type, unit.data(), unit.size(), 0, nullptr, -1.0);
    EXPECT_EQ(decoder->putSample(sample), kZResultOK);
    // Taken after every packet, so the decoder's limit on waiting PCM does not come into play.
    decoder->takeOutput(pcm);
    if (!pcm) continue;
    const auto* samples = reinterpret_cast<const int16_t*>(pcm->buffer()->bytes());
    out.insert(out.end(), samples, samples + pcm->buffer()->length() / 2);
  }
  return out;
}

// The largest difference of ours against the reference, at the offset
// (in frames, 0 to maxOffset) where they agree best.
int bestDifference(const std::vector<int16_t>& ours, const std::vector<int16_t>& reference,
                   int channels, int maxOffset, int& offset) {
  // Two 16-bit values differ by at most 65535, so the first offset compared in full always
  // replaces this. If ours is too short for any comparison, 65536 is returned and offset is left
  // as the caller set it.
  int best = 65536;
  for (int o = 0; o <= maxOffset; ++o) {
    // Offsets count frames, so channels stay aligned: offset 3 in stereo skips 6 values.
    const size_t shift = static_cast<size_t>(o * channels);
    if (ours.size() < shift + reference.size()) break;
    int worst = 0;
    // Once worst passes best this offset cannot win, so the rest is not compared.
    for (size_t i = 0; i < reference.size() && worst <= best; ++i)
      worst = std::max(worst, std::abs(ours[shift + i] - reference[i]));
    if (worst < best) {
      best = worst;
      offset = o;
    }
  }
  return best;
}

TEST(ZAudioUnitDecoderPeerTest, RawAACWithoutConfigurationDecodesAsFfmpegDoes) {
  if (access("/usr/bin/ffmpeg", X_OK) != 0) GTEST_SKIP() << "ffmpeg missing";
  wztest::TempFolder folder("wz-aac-");
  struct Case {
    int rate, channels;
  } cases[] = {{44100, 2}, {48000, 1}, {22050, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + "/" + std::to_string(c.channels));
    const std::string wav = folder.at("in.wav"), aac = folder.at("in.aac"), ref = folder.at("ref.raw");
    ASSERT_TRUE(wztest::writeWav16(wav, music(c.rate, c.channels, 2.0), c.rate, c.channels));
    ASSERT_EQ(run({"/usr/bin/ffmpeg", "-y", "-v", "error", "-i", wav, "-c:a", "aac", "-b:a", "128k",
                   "-f", "adts", aac},
                  folder.at("log")),
              0);
    ASSERT_EQ(run({"/usr/bin/ffmpeg", "-y", "-v", "error", "-i", aac, "-f", "s16le", ref},
                  folder.at("log")),
              0);
    const auto units = adtsUnits(wztest::readFileBytes(aac));
    // The fewest units come from 22050 Hz: 44100 samples at 1024 a unit make about 43.
    ASSERT_GT(units.size(), 40u);
    const std::vector<int16_t> reference = rawSamples(ref);
    const std::vector<int16_t> ours = decodeAll(kZMediaFormatMP4A, c.channels, c.rate, units);
    ASSERT_GE(ours.size(), reference.size());
    int offset = -1;
    // No shift is allowed here, and a difference of 1 leaves room for rounding.
    EXPECT_LE(bestDifference(ours, reference, c.channels, 0, offset), 1);
  }
}

TEST(ZAudioUnitDecoderPeerTest, LameMP3DecodesAsFfmpegDoes) {
  if (access("/usr/bin/ffmpeg", X_OK) != 0 || access("/usr/bin/lame", X_OK) != 0)
    GTEST_SKIP() << "ffmpeg or lame missing";
  wztest::TempFolder folder("wz-mp3-");
  struct Case {
    int rate, channels;
    const char* bitrate;
  } cases[] = {{44100, 2, "192"}, {24000, 1, "64"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    const std::string wav = folder.at("in.wav"), mp3 = folder.at("in.mp3"), ref = folder.at("ref.raw");
    ASSERT_TRUE(wztest::writeWav16(wav, music(c.rate, c.channels, 2.0), c.rate, c.channels));
    ASSERT_EQ(run({"/usr/bin/lame", "--quiet", "-b", c.bitrate, wav, mp3}, folder.at("log")), 0);
    ASSERT_EQ(run({"/usr/bin/ffmpeg", "-y", "-v", "error", "-i", mp3, "-f", "s16le", ref},
                  folder.at("log")),
              0);
    const auto frames = mp3Frames(wztest::readFileBytes(mp3));
    ASSERT_GT(frames.size(), 30u);
    const std::vector<int16_t> reference = rawSamples(ref);
    const std::vector<int16_t> ours = decodeAll(kZMediaFormatMP3, c.channels, c.rate, frames);
    // ffmpeg leaves out the encoder's delay that the LAME frame names; the
    // packets themselves carry no such note.
    int offset = -1;
    EXPECT_LE(bestDifference(ours, reference, c.channels, 3000, offset), 1);
    // A shift above 0 shows that our output still begins with the encoder's delay.
    EXPECT_GT(offset, 0);
  }
}

}  // namespace
