// Opus encoding over libopus: 16-bit PCM in, one Opus packet of 20 ms out
// per 20 ms of input; the registry's "ZAudioEncoder". PCM short of a whole
// frame waits for the next sample.
//
// Threading: no lock; one thread drives an encoder at a time.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "media/core/ZMediaTransform.h"

struct OpusEncoder;
class ZMediaSample;

class ZOpusEncoder : public ZAudioEncoder {
  Z_DECLARE_CLASS(ZOpusEncoder, ZAudioEncoder)

 public:
  static ZObject* createInstance();
  ZOpusEncoder();
  ~ZOpusEncoder() override;

  // 0 for 16-bit signed PCM, mono or stereo, at 8, 12, 16, 24 or 48 kHz;
  // else -1.
  ZResult setInputType(ZMediaType* type) override;
  // 0, or -1 before a type or when libopus fails (logged; the packets of
  // this call made so far stay queued and the PCM stays pending).
  ZResult putSample(ZMediaSample* sample) override;
  // The oldest packet not yet taken, or null.
  void takeOutput(ZSmartPtr<ZMediaSample>& out) override;
  // The output type, or a bare Opus type before any input type.
  void outputTypes(ZSmartPtr<ZArray>& out) override;
  void outputType(ZSmartPtr<ZMediaType>& out) override { out = m_outputType; }
  // 0 for an Opus type (nothing changes), else -1.
  ZResult setOutputType(ZMediaType* type) override;

  // PCM bytes waiting for a whole frame.
  size_t pendingBytes() const { return m_pending.size(); }

 private:
  int32_t m_application;
  OpusEncoder* m_encoder = nullptr;
  ZSmartPtr<ZMediaType> m_outputType;
  int32_t m_rate = 0;
  int32_t m_channels = 0;
  int32_t m_frameBytes = 0;
  int32_t m_frameSamples = 0;
  std::vector<uint8_t> m_pending;
  // Scratch of one frame and one packet, kept between calls.
  std::vector<int16_t> m_frame;
  std::vector<uint8_t> m_packet;
  std::deque<ZSmartPtr<ZMediaSample>> m_outputQueue;
};

// True for the rates libopus takes: 8000, 12000, 16000, 24000, 48000.
bool zOpusRateSupported(int32_t rate);
