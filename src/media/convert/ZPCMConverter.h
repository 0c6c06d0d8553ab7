// Bridges the PCM a sound source brings (any channel count, rate and depth
// of 8, 16, 24 or 32 bits) and the stereo types an audio output plays: it
// offers the stereo types it can make from its input type and converts each
// sample in three steps: channels (the first two kept, mono doubled), rate
// (a Kaiser-windowed sinc in polyphase form, cut off below the lower of the
// two Nyquist frequencies) and depth. Frames the filter still needs wait for
// the next sample, so a stream converts without seams.
//
// Threading: no lock; one thread at a time (the sound client serialises
// convert and reset). Its pool is thread-safe. Owns its pool and the frames
// it carries.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/ZArray.h"
#include "media/core/ZMediaSample.h"
#include "media/core/ZMediaSampleBufferPool.h"

class ZPCMConverter : public ZObject {
  Z_DECLARE_CLASS(ZPCMConverter, ZObject)

 public:
  // Input rates outside this range are refused: they bound how much one
  // sample can grow.
  static constexpr int64_t kMinRate = 4000;
  static constexpr int64_t kMaxRate = 192000;
  static constexpr int64_t kMaxChannels = 64;

  ZPCMConverter();

  // 0 for PCM (format 1000) with rate, channels and bits within range (bits
  // 8, 16, 24 or 32); -1 otherwise, logged as "unsupported type:".
  ZResult setInputType(ZMediaType* type);
  // Stereo PCM types, first the input's rate, then the rates of the list;
  // null without an input type. The unchanged input type is never offered.
  void outputTypes(ZSmartPtr<ZArray>& out);
  // 0 for one of outputTypes; -1 otherwise.
  ZResult setOutputType(ZMediaType* type);
  ZMediaType* outputType() const { return m_outputType; }
  // The converted sample, or the same one when no step applies; null before
  // both types are set. A trailing partial frame is dropped.
  void convert(ZSmartPtr<ZMediaSample>& out, ZMediaSample* sample);
  // Forgets the frames carried between samples; for a restart of playback.
  void reset();

 private:
  // The depth the channel and rate steps work in: 16 for inputs up to 16
  // bits, 32 above.
  int64_t workBits() const { return m_inBits <= 16 ? 16 : 32; }
  void buildFilter();
  // Reads the input's frames as stereo at the work depth into m_frames.
  void readStereo(const uint8_t* bytes, uint64_t frames);
  // Filters m_frames into m_resampled; returns the output frame count.
  uint64_t resample(uint64_t frames);
  void writeOutput(ZMediaSampleBuffer* buffer, const int32_t* frames, uint64_t count);

  ZSmartPtr<ZMediaSampleBufferPool> m_pool;
  ZSmartPtr<ZMediaType> m_inputType;
  ZSmartPtr<ZMediaType> m_outputType;
  int64_t m_inRate = 0;
  int64_t m_inChannels = 0;
  int64_t m_inBits = 0;
  int32_t m_outBits = 0;
  int64_t m_outRate = 0;
  double m_timeDrift = 0.0;
  int64_t m_upFactor = 1;    // L: output rate / input rate = L / M
  int64_t m_downFactor = 1;  // M
  bool m_needChannels = false;
  bool m_needRate = false;

  // The filter: m_phases rows of m_taps weights; row p serves an output that
  // falls p / m_phases of an input frame after a frame.
  int64_t m_phases = 0;
  int64_t m_taps = 0;
  std::vector<float> m_filter;

  // Stereo frames at the work depth (as doubles) that the filter still
  // needs, the position of the next output among them and its phase in
  // steps of 1 / L.
  std::vector<double> m_history;
  uint64_t m_position = 0;
  int64_t m_phase = 0;

  std::vector<int32_t> m_frames;
  std::vector<int32_t> m_resampled;
};
