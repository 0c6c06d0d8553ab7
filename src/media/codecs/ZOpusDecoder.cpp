/*
 * Decodes Opus packets to 16-bit PCM with libopus. setInputType has to succeed first: it creates
 * the library's decoder, sizes the PCM buffer and sets the output type. Each putSample then
 * decodes one packet into that buffer and fills a single pending slot, which takeOutput empties.
 */
#include "media/codecs/ZOpusDecoder.h"

#include <opus/opus.h>

#include "foundation/ZClassFactory.h"
#include "foundation/ZLog.h"
#include "media/codecs/ZOpusEncoder.h"
#include "media/core/ZMediaSample.h"
#include "media/core/ZMediaSampleBuffer.h"

Z_CLASS_NAME_DEF(ZOpusDecoder);

namespace {

constexpr const char* kTag = "ZOpusDecoder";

// Constructed during static initialization; it enters the class under the name of its base, so
// code that asks the registry for a ZAudioDecoder can find it.
const ZClassRegistration kRegistration(ZOpusDecoder::kClassName, ZAudioDecoder::kClassName,
                                       &ZOpusDecoder::createInstance);

}  // namespace

ZObject* ZOpusDecoder::createInstance() { return new ZOpusDecoder; }

ZOpusDecoder::~ZOpusDecoder() {
  if (m_decoder) opus_decoder_destroy(m_decoder);
}

void ZOpusDecoder::codecName(ZSmartPtr<ZString>& out) { ZString::stringWithUTF8String(out, "opus"); }

ZResult ZOpusDecoder::setInputType(ZMediaType* type) {
  if (!type || type->majorType() != kZMediaMajorTypeAudio || type->format() != kZMediaFormatOpus ||
      !type->hasAttribute(kZMediaTypeSampleRate) || !type->hasAttribute(kZMediaTypeChannels))
    return kZResultFail;
  const int32_t rate = type->intAttribute(kZMediaTypeSampleRate);
  const int32_t channels = type->intAttribute(kZMediaTypeChannels);
  // A refusal up to here changes nothing: a decoder set up earlier goes on working with its old
  // type.
  if (!zOpusRateSupported(rate) || (channels != 1 && channels != 2)) return kZResultFail;
  // A new decoder is made even for the same type, so no prediction state of the earlier stream
  // leaks into the next.
  if (m_decoder) opus_decoder_destroy(m_decoder);
  int error = OPUS_OK;
  m_decoder = opus_decoder_create(rate, channels, &error);
  if (error != OPUS_OK || !m_decoder) {
    if (m_decoder) opus_decoder_destroy(m_decoder);
    m_decoder = nullptr;
    // With the type cleared, outputTypes falls back to the bare PCM type, and the null decoder
    // makes putSample refuse.
    m_outputType = nullptr;
    return kZResultFail;
  }
  m_rate = rate;
  m_channels = channels;
  // One second, 96000 values for 48 kHz stereo. An Opus packet lasts at most 120 ms, so its PCM
  // fits.
  m_pcm.assign(static_cast<size_t>(rate) * channels, 0);
  ZSmartPtr<ZMediaType> output;
  ZMediaType::createPCM(output, channels, rate, 16);
  m_outputType = output;
  return kZResultOK;
}

ZResult ZOpusDecoder::putSample(ZMediaSample* sample) {
  if (!m_decoder || !sample || !sample->buffer()) return kZResultFail;
  const uint64_t length = sample->buffer()->length();
  // An empty packet would make libopus conceal a loss as long as the whole
  // buffer (a second); libopus takes a 32-bit length, and no Opus packet
  // comes near it.
  const int samples =
      length == 0 || length > 0x7FFFFFFF
          ? OPUS_INVALID_PACKET
          : opus_decode(m_decoder, sample->buffer()->bytes(), static_cast<opus_int32>(length),
                        m_pcm.data(), static_cast<int>(m_pcm.size() / m_channels), 0);
  // The count is per channel, 960 for 20 ms at 48 kHz; libopus reports errors as negative numbers.
  if (samples < 1) {
    zLog(kTag, this, 3, "opus decode failed");
    return kZResultFail;
  }
  // The pending slot is written only after a successful decode, which is why a refused packet
  // leaves the earlier PCM in place.
  ZMediaSample::createWithBytes(m_pendingOutput, m_outputType, m_pcm.data(),
                                static_cast<uint64_t>(samples) * m_channels * 2,
                                0, nullptr, sample->time());
  return kZResultOK;
}

void ZOpusDecoder::takeOutput(ZSmartPtr<ZMediaSample>& out) {
  out = m_pendingOutput;
  m_pendingOutput = nullptr;
}

void ZOpusDecoder::outputTypes(ZSmartPtr<ZArray>& out) {
  if (m_outputType) {
    ZArray::arrayWithObject(out, m_outputType);
    return;
  }
  ZSmartPtr<ZMediaType> bare;
  ZMediaType::createAudio(bare, kZMediaFormatPCM);
  ZArray::arrayWithObject(out, bare);
}
