// The Opus wrappers against libopus called directly, as opus_demo calls it:
// 20 ms of stereo at 48 kHz per iteration, encoded (BM_OpusEncodeWrapper
// beside BM_OpusEncodeBare) and decoded (BM_OpusDecodeWrapper beside
// BM_OpusDecodeBare), all in the same run. Compare items_per_second.
//
// AAC and MP3 decoding through ZAudioUnitDecoder beside a bare
// avcodec_send_packet/avcodec_receive_frame loop with the same conversion to
// 16-bit (BM_AACDecodeWrapper beside BM_AACDecodeBare, the same for MP3);
// the packets are made once by libavcodec's own encoders.
//
// Build and run as the README's benchmark section says (media_bench).

#include <benchmark/benchmark.h>
#include <opus/opus.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <cmath>
#include <vector>

#include "media/codecs/ZAudioUnitDecoder.h"
#include "media/codecs/ZOpusDecoder.h"
#include "media/codecs/ZOpusEncoder.h"
#include "media/core/ZMediaSample.h"
#include "media/core/ZMediaSampleBuffer.h"

namespace {

// kFrame counts samples per channel: 960 / 48000 s is 20 ms. An interleaved block is therefore 960
// * 2 = 1920 int16 values, or 3840 bytes. Opus takes only certain frame lengths, so kFrame can't
// be changed to an arbitrary number.
constexpr int kRate = 48000, kChannels = 2, kFrame = 960;

// Ten seconds of music-like sound: two tones and a slow sweep.
std::vector<int16_t> sound() {
  std::vector<int16_t> out;
  for (int f = 0; f < kRate * 10; ++f) {
    const double t = static_cast<double>(f) / kRate;
    // The three amplitudes add up to 0.4 at most, so the scaled value stays within about ±13107
    // and the cast to int16 can't overflow. The phase (200 + 300t) * t gives a momentary frequency
    // of 200 + 600t, so the sweep rises from 200 Hz to 6200 Hz over the ten seconds.
    const double v = 0.2 * std::sin(2 * M_PI * 440 * t) + 0.1 * std::sin(2 * M_PI * 1250 * t) +
                     0.1 * std::sin(2 * M_PI * (200 + 300 * t) * t);
    // Both channels get the same value, interleaved, which is the layout that opus_encode and the
    // S16 converter below read.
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
  // The static is filled on the first call, which both decode benchmarks make before their timed
  // loop, so the encoding is never measured and both decode the same packets. Ten seconds are
  // 960000 values, and 960000 / 1920 makes 500 packets.
  static const std::vector<std::vector<uint8_t>> made = [] {
    std::vector<std::vector<uint8_t>> out;
    const std::vector<int16_t> pcm = sound();
    int error = 0;
    OpusEncoder* encoder = opus_encoder_create(kRate, kChannels, OPUS_APPLICATION_AUDIO, &error);
    std::vector<uint8_t> packet(4000);
    for (size_t at = 0; at + kFrame * kChannels <= pcm.size(); at += kFrame * kChannels) {
      const int length = opus_encode(encoder, pcm.data() + at, kFrame, packet.data(), 4000);
      // The scratch buffer is reused for the next packet, so just the bytes written by this call
      // are copied out.
      out.emplace_back(packet.begin(), packet.begin() + length);
    }
    opus_encoder_destroy(encoder);
    return out;
  }();
  return made;
}

// Encoder and input type are set up once, outside the timing. Each iteration then pays for
// wrapping the PCM in a sample, putting it in and taking the output, which is the whole cost a
// user of the wrapper sees.
void BM_OpusEncodeWrapper(benchmark::State& state) {
  const std::vector<int16_t> pcm = sound();
  ZSmartPtr<ZOpusEncoder> encoder(new ZOpusEncoder);
  ZSmartPtr<ZMediaType> type = pcmType();
  ignoreResult(encoder->setInputType(type),
               "the benchmark times the call; the tests check its result");
  size_t at = 0;
  for (auto _ : state) {
    ZSmartPtr<ZMediaSample> sample, out;
    // The length is in bytes: 960 samples * 2 channels * 2 bytes = 3840.
    ZMediaSample::createWithBytes(sample, type, pcm.data() + at, kFrame * kChannels * 2, 0, nullptr,
                                  -1.0);
    ignoreResult(encoder->putSample(sample),
                 "the benchmark times the call; the tests check its result");
    encoder->takeOutput(out);
    benchmark::DoNotOptimize(out.get());
    // The position wraps to the start after 500 blocks. As 960000 is an exact multiple of 1920, it
    // lands on a block start each time and the read never passes the end of the sound.
    at = (at + kFrame * kChannels) % pcm.size();
  }
  // One item is one 20 ms block, so 50 items per second would be real time.
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpusEncodeWrapper);

void BM_OpusEncodeBare(benchmark::State& state) {
  const std::vector<int16_t> pcm = sound();
  int error = 0;
  // The rate, channels and application mode are the same as in packets(); the other encoder
  // settings stay at libopus's defaults.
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
  ignoreResult(decoder->setInputType(type),
               "the benchmark times the call; the tests check its result");
  size_t i = 0;
  for (auto _ : state) {
    ZSmartPtr<ZMediaSample> sample, out;
    ZMediaSample::createWithBytes(sample, type, all[i].data(), all[i].size(), 0, nullptr, -1.0);
    ignoreResult(decoder->putSample(sample),
                 "the benchmark times the call; the tests check its result");
    decoder->takeOutput(out);
    benchmark::DoNotOptimize(out.get());
    // After the last packet the decoder goes on with the first one without a reset, as
    // BM_OpusDecodeBare does too, so both carry the same state across the seam.
    i = (i + 1) % all.size();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpusDecodeWrapper);

void BM_OpusDecodeBare(benchmark::State& state) {
  const auto& all = packets();
  int error = 0;
  OpusDecoder* decoder = opus_decoder_create(kRate, kChannels, &error);
  // Room for one second per channel, far more than the 960 samples that a packet from packets()
  // decodes to. The kRate passed to opus_decode is this capacity per channel, not the sample rate.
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

// Ten seconds of the sound coded by the named libavcodec encoder, one
// packet per element; empty when the encoder is missing.
std::vector<std::vector<uint8_t>> coded(const char* name, int rate) {
  std::vector<std::vector<uint8_t>> out;
  const AVCodec* codec = avcodec_find_encoder_by_name(name);
  AVCodecContext* context = codec ? avcodec_alloc_context3(codec) : nullptr;
  // A null codec leaves the context null as well, so a libavcodec built without the encoder ends
  // here with an empty list, which decodeWrapper and decodeBare turn into a skipped benchmark.
  if (!context) return out;
  context->sample_rate = rate;
  av_channel_layout_default(&context->ch_layout, kChannels);
  // The first format the encoder lists is used, and the converter below is set to produce that
  // same format, so no format is assumed for either encoder.
  context->sample_fmt = codec->sample_fmts[0];
  context->bit_rate = 128000;
  if (avcodec_open2(context, codec, nullptr) < 0) {
    avcodec_free_context(&context);
    return out;
  }
  const std::vector<int16_t> pcm = sound();
  SwrContext* convert = nullptr;
  AVChannelLayout layout;
  av_channel_layout_default(&layout, kChannels);
  swr_alloc_set_opts2(&convert, &layout, context->sample_fmt, rate, &layout, AV_SAMPLE_FMT_S16,
                      kRate, 0, nullptr);
  swr_init(convert);
  AVFrame* frame = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  // The frame length is set by the encoder and is known only after avcodec_open2. For AAC it is
  // 1024, so the loop steps by 2048 values and makes 468 whole frames of the 960000; the remainder
  // is left out.
  const int size = context->frame_size;
  for (size_t at = 0; at + static_cast<size_t>(size * kChannels) <= pcm.size();
       at += static_cast<size_t>(size * kChannels)) {
    frame->nb_samples = size;
    frame->format = context->sample_fmt;
    frame->sample_rate = rate;
    av_channel_layout_copy(&frame->ch_layout, &layout);
    // The buffer size is worked out from the sample count, format and channel layout, so these
    // must be set first. They are set again on every pass because av_frame_unref resets the frame.
    av_frame_get_buffer(frame, 0);
    const uint8_t* in = reinterpret_cast<const uint8_t*>(pcm.data() + at);
    swr_convert(convert, frame->data, size, &in, size);
    avcodec_send_frame(context, frame);
    av_frame_unref(frame);
    // One frame sent need not give one packet: an encoder may hold back its first frames and hand
    // out packets later, so whatever is ready is drained each time.
    while (avcodec_receive_packet(context, packet) == 0) {
      out.emplace_back(packet->data, packet->data + packet->size);
      av_packet_unref(packet);
    }
  }
  av_packet_free(&packet);
  av_frame_free(&frame);
  swr_free(&convert);
  avcodec_free_context(&context);
  return out;
}

void decodeWrapper(benchmark::State& state, const std::vector<std::vector<uint8_t>>& all,
                   int32_t format) {
  // This also protects the loop below, where an empty list would make all[i] invalid and the
  // modulo a division by zero.
  if (all.empty()) return state.SkipWithError("no encoder to make the packets");
  ZSmartPtr<ZMutableMediaType> type;
  ZMutableMediaType::createAudio(type, format);
  type->setIntAttribute(kZMediaTypeChannels, kChannels);
  // Must agree with the rate that aacPackets() and mp3Packets() pass to coded().
  type->setIntAttribute(kZMediaTypeSampleRate, 44100);
  ZSmartPtr<ZAudioUnitDecoder> decoder(new ZAudioUnitDecoder);
  ignoreResult(decoder->setInputType(type),
               "the benchmark times the call; the tests check its result");
  size_t i = 0;
  for (auto _ : state) {
    ZSmartPtr<ZMediaSample> sample, out;
    ZMediaSample::createWithBytes(sample, type, all[i].data(), all[i].size(), 0, nullptr, -1.0);
    ignoreResult(decoder->putSample(sample),
                 "the benchmark times the call; the tests check its result");
    decoder->takeOutput(out);
    benchmark::DoNotOptimize(out.get());
    i = (i + 1) % all.size();
  }
  state.SetItemsProcessed(state.iterations());
}

void decodeBare(benchmark::State& state, const std::vector<std::vector<uint8_t>>& all,
                const char* name, const std::vector<uint8_t>& config) {
  if (all.empty()) return state.SkipWithError("no encoder to make the packets");
  const AVCodec* codec = avcodec_find_decoder_by_name(name);
  AVCodecContext* context = avcodec_alloc_context3(codec);
  context->sample_rate = 44100;
  av_channel_layout_default(&context->ch_layout, kChannels);
  if (!config.empty()) {
    // The context owns extradata and avcodec_free_context frees it, so it has to come from
    // libavutil's allocator. The zeroed padding is there because libavcodec's bit readers may read
    // past the end of the data.
    context->extradata = static_cast<uint8_t*>(av_mallocz(config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    memcpy(context->extradata, config.data(), config.size());
    context->extradata_size = static_cast<int>(config.size());
  }
  avcodec_open2(context, codec, nullptr);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  SwrContext* convert = nullptr;
  std::vector<int16_t> pcm(44100 * kChannels);
  size_t i = 0;
  for (auto _ : state) {
    // The packet is allocated and filled inside the timed loop, so the bare path also pays for one
    // copy of its input per iteration.
    av_new_packet(packet, static_cast<int>(all[i].size()));
    memcpy(packet->data, all[i].data(), all[i].size());
    avcodec_send_packet(context, packet);
    av_packet_unref(packet);
    while (avcodec_receive_frame(context, frame) == 0) {
      // The converter is made from the first decoded frame, when the decoder's real format and
      // rate are known. This falls into the timed loop, but just once per run.
      if (!convert) {
        swr_alloc_set_opts2(&convert, &frame->ch_layout, AV_SAMPLE_FMT_S16, 44100,
                            &frame->ch_layout, static_cast<AVSampleFormat>(frame->format),
                            frame->sample_rate, 0, nullptr);
        swr_init(convert);
      }
      uint8_t* out = reinterpret_cast<uint8_t*>(pcm.data());
      // The capacity of 44100 samples per channel matches the size of pcm. The frame's
      // extended_data holds one pointer per channel for planar formats, which is how the converter
      // finds each channel.
      benchmark::DoNotOptimize(swr_convert(convert, &out, 44100,
                                           const_cast<const uint8_t**>(frame->extended_data),
                                           frame->nb_samples));
      av_frame_unref(frame);
    }
    i = (i + 1) % all.size();
  }
  swr_free(&convert);
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&context);
  state.SetItemsProcessed(state.iterations());
}

const std::vector<std::vector<uint8_t>>& aacPackets() {
  // Built once and shared by the wrapper and the bare benchmark. An empty result is kept as well,
  // so a missing encoder is looked up once and both benchmarks skip.
  static const auto made = coded("aac", 44100);
  return made;
}
const std::vector<std::vector<uint8_t>>& mp3Packets() {
  static const auto made = coded("libmp3lame", 44100);
  return made;
}

void BM_AACDecodeWrapper(benchmark::State& state) { decodeWrapper(state, aacPackets(), kZMediaFormatMP4A); }
BENCHMARK(BM_AACDecodeWrapper);
void BM_AACDecodeBare(benchmark::State& state) {
  // The raw AAC packets carry no stream header, so the decoder learns rate and channels from this
  // config. MP3 frames have their own headers, and BM_MP3DecodeBare therefore passes an empty one.
  decodeBare(state, aacPackets(), "aac", ZAudioUnitDecoder::audioSpecificConfig(44100, kChannels));
}
BENCHMARK(BM_AACDecodeBare);
void BM_MP3DecodeWrapper(benchmark::State& state) { decodeWrapper(state, mp3Packets(), kZMediaFormatMP3); }
BENCHMARK(BM_MP3DecodeWrapper);
void BM_MP3DecodeBare(benchmark::State& state) { decodeBare(state, mp3Packets(), "mp3float", {}); }
BENCHMARK(BM_MP3DecodeBare);

}  // namespace
