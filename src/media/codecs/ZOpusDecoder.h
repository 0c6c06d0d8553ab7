// Opus decoding over libopus: one packet in, its 16-bit PCM out; the
// registry's "ZAudioDecoder" for format 1106.
//
// Threading: no lock; one thread drives a decoder at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "media/core/ZMediaTransform.h"

struct OpusDecoder;
class ZMediaSample;

class ZOpusDecoder : public ZAudioDecoder {
  Z_DECLARE_CLASS(ZOpusDecoder, ZAudioDecoder)

 public:
  static ZObject* createInstance();
  ZOpusDecoder() = default;
  ~ZOpusDecoder() override;

  void codecName(ZSmartPtr<ZString>& out) override;
  // 0 for Opus (format 1106) with a supported rate and 1 or 2 channels;
  // else -1.
  ZResult setInputType(ZMediaType* type) override;
  // 0 with the packet's PCM pending (replacing PCM not taken); -1 before a
  // type or for a packet libopus refuses (logged; the pending PCM stays).
  ZResult putSample(ZMediaSample* sample) override;
  void takeOutput(ZSmartPtr<ZMediaSample>& out) override;
  void outputTypes(ZSmartPtr<ZArray>& out) override;
  void outputType(ZSmartPtr<ZMediaType>& out) override { out = m_outputType; }

 private:
  OpusDecoder* m_decoder = nullptr;
  int32_t m_rate = 0;
  int32_t m_channels = 0;
  ZSmartPtr<ZMediaSample> m_pendingOutput;
  ZSmartPtr<ZMediaType> m_outputType;
  std::vector<int16_t> m_pcm;  // one second
};
