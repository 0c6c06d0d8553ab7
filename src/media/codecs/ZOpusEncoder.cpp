/*
 * Encodes 16-bit PCM into Opus packets of 20 ms with libopus. setInputType creates the library's
 * encoder and works out the frame size; putSample appends PCM to a byte buffer, cuts whole frames
 * from its front and queues a packet for each. One put may yield no packet or several, so callers
 * should call takeOutput until it gives null.
 */
#include "media/codecs/ZOpusEncoder.h"

#include <opus/opus.h>

#include <cstring>

#include "foundation/ZClassFactory.h"
#include "foundation/ZLog.h"
#include "media/core/ZMediaSample.h"
#include "media/core/ZMediaSampleBuffer.h"

Z_CLASS_NAME_DEF(ZOpusEncoder);

namespace {

constexpr const char* kTag = "ZOpusEncoder";

// Runs during static initialization and lists the class under its base's name, which is how the
// registry finds it as a ZAudioEncoder.
const ZClassRegistration kRegistration(ZOpusEncoder::kClassName, ZAudioEncoder::kClassName,
                                       &ZOpusEncoder::createInstance);

}  // namespace

// The decoder uses this check as well, so a change here moves the limits of both.
bool zOpusRateSupported(int32_t rate) {
  return rate == 8000 || rate == 12000 || rate == 16000 || rate == 24000 || rate == 48000;
}

ZObject* ZOpusEncoder::createInstance() { return new ZOpusEncoder; }

// Set once and handed to opus_encoder_create for every input type; the audio mode aims at fidelity
// to the input rather than at speech.
ZOpusEncoder::ZOpusEncoder() : m_application(OPUS_APPLICATION_AUDIO) {}

ZOpusEncoder::~ZOpusEncoder() {
  if (m_encoder) opus_encoder_destroy(m_encoder);
}

ZResult ZOpusEncoder::setInputType(ZMediaType* type) {
  if (!type || type->majorType() != kZMediaMajorTypeAudio || type->format() != kZMediaFormatPCM ||
      !type->hasAttribute(kZMediaTypeSampleRate) || !type->hasAttribute(kZMediaTypeChannels) ||
      !type->hasAttribute(kZMediaTypeDepthBits))
    return kZResultFail;
  const int32_t rate = type->intAttribute(kZMediaTypeSampleRate);
  const int32_t channels = type->intAttribute(kZMediaTypeChannels);
  // The depth must be 16 because the frame arithmetic and opus_encode both work on 16-bit samples.
  if (!zOpusRateSupported(rate) || (channels != 1 && channels != 2) ||
      type->intAttribute(kZMediaTypeDepthBits) != 16)
    return kZResultFail;
  if (m_encoder) opus_encoder_destroy(m_encoder);
  int error = OPUS_OK;
  m_encoder = opus_encoder_create(rate, channels, m_application, &error);
  if (error != OPUS_OK || !m_encoder) {
    if (m_encoder) opus_encoder_destroy(m_encoder);
    m_encoder = nullptr;
    m_outputType = nullptr;
    return kZResultFail;
  }
  m_rate = rate;
  m_channels = channels;
  // 20 ms in bytes: rate / 50 frames times channels times 2, which is 3840 for 48 kHz stereo and
  // 320 for 8 kHz mono. The supported rates divide evenly.
  m_frameBytes = rate * channels / 25;
  // Samples per channel, as opus_encode counts them: 960 at 48 kHz, whatever the channels.
  m_frameSamples = rate / 50;
  // The waiting PCM has the old rate and layout and cannot be joined to the new. Queued packets
  // are complete and stay.
  m_pending.clear();
  ZSmartPtr<ZMutableMediaType> output;
  ZMutableMediaType::createAudio(output, kZMediaFormatOpus);
  output->setIntAttribute(kZMediaTypeChannels, channels);
  output->setIntAttribute(kZMediaTypeSampleRate, rate);
  m_outputType = output.get();
  return kZResultOK;
}

ZResult ZOpusEncoder::putSample(ZMediaSample* sample) {
  if (!m_outputType || !m_encoder) return kZResultFail;
  if (!sample || !sample->buffer()) return kZResultOK;
  const double bytesPerSecond = static_cast<double>(m_rate) * m_channels * 2;
  double time = -1.0;
  // The first packet starts with the bytes left over from earlier puts, so its time lies before
  // the sample's by their duration: 1920 bytes of 48 kHz stereo are 0.01 s. This has to be worked
  // out before the new bytes are appended. Without a time flag it stays at -1.
  if (sample->flags() & (kZMediaSampleHasTime | kZMediaSampleCarriesTime))
    time = sample->time() - static_cast<double>(m_pending.size()) / bytesPerSecond;
  const uint8_t* bytes = sample->buffer()->bytes();
  m_pending.insert(m_pending.end(), bytes, bytes + sample->buffer()->length());

  const auto frameBytes = static_cast<size_t>(m_frameBytes);
  size_t at = 0;
  m_frame.resize(frameBytes / 2);
  // The packet may grow no larger than the PCM it replaces; the size is passed on as the limit for
  // opus_encode.
  m_packet.resize(frameBytes);
  std::vector<int16_t>& frame = m_frame;
  std::vector<uint8_t>& packet = m_packet;
  ZResult result = kZResultOK;
  // at marks how far the frames have been cut. The buffer is shortened once after the loop, not
  // per frame, which would move the rest each time.
  while (m_pending.size() - at >= frameBytes) {
    // The pending bytes are little-endian samples; copied out so that they
    // are aligned for the library.
    memcpy(frame.data(), m_pending.data() + at, frameBytes);
    const opus_int32 length =
        opus_encode(m_encoder, frame.data(), m_frameSamples, packet.data(),
                    static_cast<opus_int32>(packet.size()));
    if (length < 0) {
      zLog(kTag, this, 3, "opus enc fail %d", length);
      return kZResultFail;
    }
    ZSmartPtr<ZMediaSample> out;
    ZMediaSample::createWithBytes(out, m_outputType, packet.data(), static_cast<uint64_t>(length),
                                  0, nullptr, time);
    m_outputQueue.push_back(out);
    // Moves on by one frame, 0.02 s; an unknown time stays -1 for all packets of the call.
    if (time >= 0) time += static_cast<double>(frameBytes) / bytesPerSecond;
    at += frameBytes;
  }
  m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<ptrdiff_t>(at));
  return result;
}

void ZOpusEncoder::takeOutput(ZSmartPtr<ZMediaSample>& out) {
  out = nullptr;
  if (m_outputQueue.empty()) return;
  out = m_outputQueue.front();
  m_outputQueue.pop_front();
}

void ZOpusEncoder::outputTypes(ZSmartPtr<ZArray>& out) {
  if (m_outputType) {
    ZArray::arrayWithObject(out, m_outputType);
    return;
  }
  ZSmartPtr<ZMediaType> bare;
  ZMediaType::createAudio(bare, kZMediaFormatOpus);
  ZArray::arrayWithObject(out, bare);
}

ZResult ZOpusEncoder::setOutputType(ZMediaType* type) {
  // The type is only checked, not stored: rate and channels of the output follow from the input
  // type.
  return type && type->format() == kZMediaFormatOpus ? kZResultOK : kZResultFail;
}
