// The software H.264 decoder over openh264, the registry's "ZVideoDecoder"
// (priority 1). It takes H.264 with start codes (format 400) or with
// length prefixes (format 410, avcC record in the type), decodes each
// access unit at once into its own picture, and hands pictures out in
// pooled buffers as planar 4:2:0 (300), packed 4:2:2 (301, the default) or
// luma plus interleaved chroma (304). A picture is laid out at the size the
// stream decodes to, which the output type reports, so a stream whose
// pictures differ from the applied size cannot overrun the buffer.
//
// putSample fails (-1, logged) on a sample the decoder rejects or whose
// length prefixes do not fit it; the pending picture is then unchanged.
//
// Threading: no lock; one thread drives the decoder at a time. Buffers of
// pictures handed out go back to the pool from any thread. No callbacks.
#pragma once

#include <cstdint>
#include <vector>

#include "media/core/ZMediaSample.h"
#include "media/core/ZMediaSampleBufferPool.h"
#include "media/core/ZMediaTransform.h"

class ISVCDecoder;
class ZData;
class ZRawVideoConverter;

class ZOpenH264Decoder : public ZVideoDecoder, public MH264DecoderParams {
  Z_DECLARE_CLASS_WITH_INTERFACES(ZOpenH264Decoder, ZVideoDecoder, MH264DecoderParams)

 public:
  // More macroblocks than 4096 x 2304 has are refused.
  static constexpr int64_t kMaxMacroblocks = 36864;

  static ZObject* createInstance();
  ZOpenH264Decoder();
  ~ZOpenH264Decoder() override;

  ZResult flush() override { return kZResultOK; }
  void codecName(ZSmartPtr<ZString>& out) override;
  bool needsFrameNumGapsFlag() override { return true; }

  // Video, format 400 or 410, with width and height; 0 or -1 (logged).
  ZResult setInputType(ZMediaType* type) override;
  // Null sample: nothing, 0.
  ZResult putSample(ZMediaSample* sample) override;
  void takeOutput(ZSmartPtr<ZMediaSample>& out) override;
  // 300, 301, 304 in that order.
  void outputTypes(ZSmartPtr<ZArray>& out) override;
  void outputType(ZSmartPtr<ZMediaType>& out) override;
  // 300, 301 or 304; anything else -1 with the layout kept.
  ZResult setOutputType(ZMediaType* type) override;

  // Baseline (1), level 5.2, 1920 x 1080, 8100 macroblocks.
  ZResult profileAndLevel(int32_t* profile, int32_t* level) override;
  ZResult maxResolution(int64_t size[2]) override;
  ZResult maxFrameMacroblocks(int64_t* count) override;

 private:
  void destroyDecoder();
  // The sample's NAL units behind start codes in m_annexB; false (logged)
  // when a prefix or a unit runs past the sample.
  bool rewriteLengthPrefixed(const uint8_t* bytes, uint64_t length);
  ZResult decode(const uint8_t* bytes, uint64_t length, double time, bool expectPicture);
  ZResult layOut(uint8_t* const planes[3], int32_t width, int32_t height, int32_t lumaPitch,
                 int32_t chromaPitch, double time);

  int32_t m_outputFormat = 301;
  ZSmartPtr<ZMediaType> m_outputMediaType;
  ISVCDecoder* m_decoder = nullptr;
  ZSmartPtr<ZData> m_extraData;
  uint8_t m_nalLengthSize = 4;
  int32_t m_width = 0;
  int32_t m_height = 0;
  ZSmartPtr<ZRawVideoConverter> m_converter;
  bool m_isByteStream = false;
  ZSmartPtr<ZMediaSample> m_pendingOutput;
  ZSmartPtr<ZMediaSampleBufferPool> m_bufferPool;
  // Reused for the start-code form of length-prefixed samples.
  std::vector<uint8_t> m_annexB;
};
