// The Opus wrappers against libopus called directly, as opus_demo calls it:
// 20 ms of stereo at 48 kHz per iteration, encoded (BM_OpusEncodeWrapper
// beside BM_OpusEncodeBare) and decoded (BM_OpusDecodeWrapper beside
// BM_OpusDecodeBare), all in the same run. Compare items_per_second.
//
// Build and run as the README's benchmark section says (media_bench).

#include <benchmark/benchmark.h>
#include <opus/opus.h>

#include <cmath>
#include <vector>

#include "media/codecs/ZOpusDecoder.h"
#include "media/codecs/ZOpusEncoder.h"
#include "media/core/ZMediaSample.h"
#include "media/core/ZMediaSampleBuffer.h"

namespace {

constexpr int kRate = 48000, kChannels = 2, kFrame = 960;

// Ten seconds of music-like sound: two tones and a slow sweep.
std::vector<int16_t> sound() {
  std::vector<int16_t> out;
  for (int f = 0; f < kRate * 10; ++f) {
    const double t = static_cast<double>(f) / kRate;
    const double v = 0.2 * std::sin(2 * M_PI * 440 * t) + 0.1 * std::sin(2 * M_PI * 1250 * t) +
                     0.1 * std::sin(2 * M_PI * (200 + 300 * t) * t);
    for (int ch = 0; ch < kChannels; ++ch) out.push_back(static_cast<int16_t>(v * 32767));
  }
  return out;
}

ZSmartPtr<ZMediaType> pcmType() {
  ZSmartPtr<ZMediaType> type;
  ZMediaType::createPCM(type, kChannels, kRate, 16);
  return type;
}

ZSmartPtr<ZMediaType> opusType() {
  ZSmartPtr<ZMutableMediaType> type;
  ZMutableMediaType::createAudio(type, kZMediaFormatOpus);
  type->setIntAttribute(kZMediaTypeChannels, kChannels);
  type->setIntAttribute(kZMediaTypeSampleRate, kRate);
  return ZSmartPtr<ZMediaType>(type.get());
}

// The packets of the sound, made once by libopus.
const std::vector<std::vector<uint8_t>>& packets() {
  static const std::vector<std::vector<uint8_t>> made = [] {
    std::vector<std::vector<uint8_t>> out;
    const std::vector<int16_t> pcm = sound();
    int error = 0;
    OpusEncoder* encoder = opus_encoder_create(kRate, kChannels, OPUS_APPLICATION_AUDIO, &error);
    std::vector<uint8_t> packet(4000);
    for (size_t at = 0; at + kFrame * kChannels <= pcm.size(); at += kFrame * kChannels) {
      const int length = opus_encode(encoder, pcm.data() + at, kFrame, packet.data(), 4000);
      out.emplace_back(packet.begin(), packet.begin() + length);
    }
    opus_encoder_destroy(encoder);
    return out;
  }();
  return made;
}

void BM_OpusEncodeWrapper(benchmark::State& state) {
  const std::vector<int16_t> pcm = sound();
  ZSmartPtr<ZOpusEncoder> encoder(new ZOpusEncoder);
  ZSmartPtr<ZMediaType> type = pcmType();
  encoder->setInputType(type);
  size_t at = 0;
  for (auto _ : state) {
    ZSmartPtr<ZMediaSample> sample, out;
    ZMediaSample::createWithBytes(sample, type, pcm.data() + at, kFrame * kChannels * 2, 0, nullptr,
                                  -1.0);
    encoder->putSample(sample);
    encoder->takeOutput(out);
    benchmark::DoNotOptimize(out.get());
    at = (at + kFrame * kChannels) % pcm.size();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpusEncodeWrapper);

void BM_OpusEncodeBare(benchmark::State& state) {
  const std::vector<int16_t> pcm = sound();
  int error = 0;
  OpusEncoder* encoder = opus_encoder_create(kRate, kChannels, OPUS_APPLICATION_AUDIO, &error);
  std::vector<uint8_t> packet(kFrame * kChannels * 2);
  size_t at = 0;
  for (auto _ : state) {
    const int length = opus_encode(encoder, pcm.data() + at, kFrame, packet.data(),
                                   static_cast<opus_int32>(packet.size()));
    benchmark::DoNotOptimize(length);
    at = (at + kFrame * kChannels) % pcm.size();
  }
  opus_encoder_destroy(encoder);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpusEncodeBare);

void BM_OpusDecodeWrapper(benchmark::State& state) {
  const auto& all = packets();
  ZSmartPtr<ZOpusDecoder> decoder(new ZOpusDecoder);
  ZSmartPtr<ZMediaType> type = opusType();
  decoder->setInputType(type);
  size_t i = 0;
  for (auto _ : state) {
    ZSmartPtr<ZMediaSample> sample, out;
    ZMediaSample::createWithBytes(sample, type, all[i].data(), all[i].size(), 0, nullptr, -1.0);
    decoder->putSample(sample);
    decoder->takeOutput(out);
    benchmark::DoNotOptimize(out.get());
    i = (i + 1) % all.size();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpusDecodeWrapper);

void BM_OpusDecodeBare(benchmark::State& state) {
  const auto& all = packets();
  int error = 0;
  OpusDecoder* decoder = opus_decoder_create(kRate, kChannels, &error);
  std::vector<int16_t> pcm(static_cast<size_t>(kRate) * kChannels);
  size_t i = 0;
  for (auto _ : state) {
    const int samples = opus_decode(decoder, all[i].data(), static_cast<opus_int32>(all[i].size()),
                                    pcm.data(), kRate, 0);
    benchmark::DoNotOptimize(samples);
    i = (i + 1) % all.size();
  }
  opus_decoder_destroy(decoder);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpusDecodeBare);

}  // namespace
