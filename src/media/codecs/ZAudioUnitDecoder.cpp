/*
 * Decodes AAC or MP3 packets with libavcodec and turns each decoded frame into interleaved 16-bit
 * PCM with libswresample. setInputType() has to succeed first: it opens the codec and allocates
 * the one packet and one frame that later calls reuse. putSample() sends a packet, then
 * drainFrames() appends the converted sound to m_pending. takeOutput() hands over all that has
 * gathered there as a single sample, stamped with the time of the packet that found m_pending
 * empty.
 */
#include "media/codecs/ZAudioUnitDecoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "foundation/ZClassFactory.h"
#include "foundation/ZLog.h"
#include "media/core/ZMediaSample.h"
#include "media/core/ZMediaSampleBuffer.h"

Z_CLASS_NAME_DEF(ZAudioUnitDecoder);

namespace {

constexpr const char* kTag = "ZAudioUnitDecoder";
// PCM kept for a caller that does not take it: beyond this much the oldest
// output is dropped rather than memory grown without end.
constexpr size_t kMaxPendingSeconds = 10;

const ZClassRegistration kRegistration(ZAudioUnitDecoder::kClassName, ZAudioDecoder::kClassName,
                                       &ZAudioUnitDecoder::createInstance);

// av_strerror() writes a generic message even for a code it does not know, so its result needs no
// check.
std::string errorText(int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(error, text, sizeof text);
  return text;
}

}  // namespace

ZObject* ZAudioUnitDecoder::createInstance() { return new ZAudioUnitDecoder; }

ZAudioUnitDecoder::~ZAudioUnitDecoder() { close(); }

// Each of these calls accepts null and sets its pointer back to null, so this works on a
// half-built decoder and can run twice. The resampler has to go too, since drainFrames() builds a
// new one only when it finds null.
void ZAudioUnitDecoder::close() {
  avcodec_free_context(&m_codec);
  av_packet_free(&m_packet);
  av_frame_free(&m_frame);
  swr_free(&m_resampler);
}

// For 44100 Hz stereo the index is 4, so the bits are 0x1000 | 0x200 | 0x10 = 0x1210 and the
// result is {0x12, 0x10}.
std::vector<uint8_t> ZAudioUnitDecoder::audioSpecificConfig(int32_t rate, int32_t channels) {
  static const int32_t kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                   22050, 16000, 12000, 11025, 8000,  7350};
  int index = -1;
  // The position in the table is itself the value written into the record, so the order of the
  // rates must not change.
  for (int i = 0; i < 13; ++i)
    if (kRates[i] == rate) index = i;
  if (index < 0 || channels < 1 || channels > 7) return {};
  // Object type 2 (AAC-LC), 5 bits; rate index, 4; channel configuration, 4;
  // then three zero bits (1024-sample frames, no core coder, no extension).
  const auto bits = static_cast<uint16_t>((2 << 11) | (index << 7) | (channels << 3));
  return {static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits & 0xFF)};
}

// A type refused by the checks before close() leaves the present decoder working; a failure after
// it leaves none.
ZResult ZAudioUnitDecoder::setInputType(ZMediaType* type) {
  if (!type || !type->hasAttribute(kZMediaTypeChannels) || !type->hasAttribute(kZMediaTypeSampleRate))
    return kZResultFail;
  AVCodecID id = AV_CODEC_ID_NONE;
  if (type->format() == kZMediaFormatMP4A) id = AV_CODEC_ID_AAC;
  if (type->format() == kZMediaFormatMP3) id = AV_CODEC_ID_MP3;
  const int32_t channels = type->intAttribute(kZMediaTypeChannels);
  const int32_t rate = type->intAttribute(kZMediaTypeSampleRate);
  if (id == AV_CODEC_ID_NONE || channels < 1 || channels > 8 || rate < 1000 || rate > 192000)
    return kZResultFail;
  close();
  m_channels = channels;
  m_rate = rate;
  m_pending.clear();
  // Stays null until everything below has succeeded, so a failed call never advertises a type with
  // rate and channels.
  m_outputType = nullptr;
  ZSmartPtr<ZMediaType> output;
  ZMediaType::createPCM(output, channels, rate, 16);

  void* iterator = nullptr;
  while (const AVCodec* codec = av_codec_iterate(&iterator)) {
    // The iterator lists encoders as well, and several decoders can share one id.
    if (!av_codec_is_decoder(codec) || codec->id != id) continue;
    ZString::stringWithUTF8String(m_componentName, codec->name);
    zLog(kTag, this, 3, "checking %s", codec->name);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    if (!context) continue;
    context->sample_rate = rate;
    av_channel_layout_default(&context->ch_layout, channels);
    if (id == AV_CODEC_ID_AAC) {
      const std::vector<uint8_t> config = audioSpecificConfig(rate, channels);
      if (!config.empty()) {
        // The context frees its extradata itself, so the block must come from libavutil's
        // allocator. The zeroed padding is required by the library and is not counted in
        // extradata_size.
        context->extradata =
            static_cast<uint8_t*>(av_mallocz(config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (context->extradata) {
          memcpy(context->extradata, config.data(), config.size());
          context->extradata_size = static_cast<int>(config.size());
        }
      }
    }
    const int error = avcodec_open2(context, codec, nullptr);
    if (error < 0) {
      zLog(kTag, this, 3, "audio codec init fail %d", error);
      avcodec_free_context(&context);
      continue;
    }
    m_codec = context;
    break;
  }
  m_packet = av_packet_alloc();
  m_frame = av_frame_alloc();
  if (!m_codec || !m_packet || !m_frame) {
    close();
    return kZResultFail;
  }
  m_outputType = output;
  return kZResultOK;
}

ZResult ZAudioUnitDecoder::putSample(ZMediaSample* sample) {
  if (!m_codec) return kZResultFail;
  if (!sample) return kZResultOK;
  // Comes before the length check, so an empty sample can still carry a reset.
  if (sample->flags() & kZMediaSampleResetCodec) avcodec_flush_buffers(m_codec);
  ZMediaSampleBuffer* buffer = sample->buffer();
  const uint64_t length = buffer ? buffer->length() : 0;
  if (length == 0 || length > INT32_MAX) return kZResultOK;
  // Only the first packet after a take sets the time: packets at 1.00 and 1.02 taken together come
  // out at 1.00.
  if (m_pending.empty()) m_pendingTime = sample->time();
  // libavcodec reads a little past the end of a packet: the copy is padded.
  if (av_new_packet(m_packet, static_cast<int>(length)) < 0) return kZResultOK;
  memcpy(m_packet->data, buffer->bytes(), length);
  const int error = avcodec_send_packet(m_codec, m_packet);
  av_packet_unref(m_packet);
  if (error < 0) zLog(kTag, this, 3, "err %d, %s", error, errorText(error).c_str());
  // Runs after a send error as well, so frames already decoded still come out.
  drainFrames();
  return kZResultOK;
}

// A packet may yield no frame or several, so this reads until the codec asks for more input.
void ZAudioUnitDecoder::drainFrames() {
  for (;;) {
    const int error = avcodec_receive_frame(m_codec, m_frame);
    if (error == AVERROR(EAGAIN) || error == AVERROR_EOF) return;
    if (error < 0) {
      zLog(kTag, this, 3, "err2 %d, %s", error, errorText(error).c_str());
      return;
    }
    // The decoder's real sample format, rate and layout are known only from a decoded frame, so
    // the converter is made here and kept until close().
    if (!m_resampler) {
      AVChannelLayout layout;
      av_channel_layout_default(&layout, m_channels);
      const int made = swr_alloc_set_opts2(
          &m_resampler, &layout, AV_SAMPLE_FMT_S16, m_rate, &m_frame->ch_layout,
          static_cast<AVSampleFormat>(m_frame->format), m_frame->sample_rate, 0, nullptr);
      av_channel_layout_uninit(&layout);
      if (made < 0 || swr_init(m_resampler) < 0) {
        zLog(kTag, this, 3, "no converter from the decoded sound");
        // Back to null, so that a later frame tries again.
        swr_free(&m_resampler);
        av_frame_unref(m_frame);
        return;
      }
    }
    // An upper bound that includes sound held inside the resampler; the buffer is grown to it and
    // cut back after the conversion.
    const int room = swr_get_out_samples(m_resampler, m_frame->nb_samples);
    const size_t frameBytes = static_cast<size_t>(m_channels) * 2;
    if (room > 0) {
      const size_t at = m_pending.size();
      // For 44100 Hz stereo the limit is 10 * 44100 * 4 = 1764000 bytes. Passing it empties the
      // buffer, and this frame then starts at byte 0.
      if (at + static_cast<size_t>(room) * frameBytes >
          kMaxPendingSeconds * static_cast<size_t>(m_rate) * frameBytes) {
        zLog(kTag, this, 3, "decoded sound not taken: dropped");
        m_pending.clear();
      }
      const size_t start = m_pending.size();
      m_pending.resize(start + static_cast<size_t>(room) * frameBytes);
      uint8_t* out = m_pending.data() + start;
      const int converted = swr_convert(m_resampler, &out, room,
                                        const_cast<const uint8_t**>(m_frame->extended_data),
                                        m_frame->nb_samples);
      // With room for 1056 stereo frames and 1024 converted, 4224 added bytes shrink to 4096. A
      // negative result counts as 0, which removes the added space again.
      m_pending.resize(start + static_cast<size_t>(std::max(converted, 0)) * frameBytes);
    }
    av_frame_unref(m_frame);
  }
}

void ZAudioUnitDecoder::takeOutput(ZSmartPtr<ZMediaSample>& out) {
  out = nullptr;
  if (m_pending.empty()) return;
  ZMediaSample::createWithBytes(out, m_outputType, m_pending.data(), m_pending.size(), 0, nullptr,
                                m_pendingTime);
  m_pending.clear();
}

void ZAudioUnitDecoder::outputTypes(ZSmartPtr<ZArray>& out) {
  // Before an input type is accepted there is no rate or channel count to report, so a bare PCM
  // type is offered.
  if (m_outputType) {
    ZArray::arrayWithObject(out, m_outputType);
    return;
  }
  ZSmartPtr<ZMediaType> bare;
  ZMediaType::createAudio(bare, kZMediaFormatPCM);
  ZArray::arrayWithObject(out, bare);
}
