// AAC (format 1103) and MP3 (format 1102) decoding over libavcodec, into
// 16-bit interleaved PCM through libswresample; the registry's
// "ZAudioDecoder" for those formats. The first decoder libavcodec lists for
// the codec that opens is kept. Raw AAC without an AudioSpecificConfig gets
// the two-byte one of AAC-LC at the type's rate and channels.
//
// Threading: no lock; one thread drives a decoder at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "media/core/ZMediaTransform.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwrContext;
class ZMediaSample;

enum : int32_t { kZMediaFormatMP3 = 1102 };

class ZAudioUnitDecoder : public ZAudioDecoder {
  Z_DECLARE_CLASS(ZAudioUnitDecoder, ZAudioDecoder)

 public:
  static ZObject* createInstance();
  ZAudioUnitDecoder() = default;
  ~ZAudioUnitDecoder() override;

  // The name of the libavcodec decoder last examined, or null.
  void codecName(ZSmartPtr<ZString>& out) override { out = m_componentName; }
  // 0 when a decoder opened for AAC or MP3 with channels and rate; else -1.
  ZResult setInputType(ZMediaType* type) override;
  // -1 without a decoder, else 0: decode errors are logged and the next
  // packet goes on. Output joins the PCM not yet taken.
  ZResult putSample(ZMediaSample* sample) override;
  void takeOutput(ZSmartPtr<ZMediaSample>& out) override;
  void outputTypes(ZSmartPtr<ZArray>& out) override;
  void outputType(ZSmartPtr<ZMediaType>& out) override { out = m_outputType; }
  ZResult setOutputType(ZMediaType*) override { return kZResultFail; }

  // The AudioSpecificConfig of AAC-LC at the rate and channels (two bytes),
  // or empty when the rate has no index or channels are not 1 to 7.
  static std::vector<uint8_t> audioSpecificConfig(int32_t rate, int32_t channels);

 private:
  void close();
  void drainFrames();

  int32_t m_channels = 0;
  int32_t m_rate = 0;
  ZSmartPtr<ZMediaType> m_outputType;
  std::vector<uint8_t> m_pending;  // PCM of the pending sample
  double m_pendingTime = -1.0;
  AVCodecContext* m_codec = nullptr;
  AVPacket* m_packet = nullptr;
  AVFrame* m_frame = nullptr;
  SwrContext* m_resampler = nullptr;
  ZSmartPtr<ZString> m_componentName;
};
