/*
 * Turns PCM of many layouts into stereo PCM by way of integer frames at a work depth of 16 or 32
 * bits. The caller sets an input type, picks one of the offered output types and then passes
 * samples to convert, which runs readStereo, then resample if the rates differ, then writeOutput.
 * setOutputType derives the rate ratio and the filter table from the input type, so the order of
 * the calls matters. Between samples the tail of the input stays in m_history, while m_position
 * and m_phase mark where the next output falls in it.
 */
#include "media/convert/ZPCMConverter.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>

#include "foundation/ZLog.h"
#include "foundation/ZRange.h"
#include "foundation/ZString.h"

Z_CLASS_NAME_DEF(ZPCMConverter);

namespace {

constexpr const char* kTag = "PCMConverter";
// More phases than this share the nearest row; a tenth of a 512th of a frame
// is far below what 16-bit output can show.
constexpr int64_t kMaxPhases = 512;
// Stop-band attenuation the filter is designed for, in dB, and the width of
// its transition band as a fraction of the lower Nyquist frequency.
constexpr double kAttenuation = 70.0;
constexpr double kTransition = 0.1;

// Modified Bessel function I0 from its power series: term k is (x*x/4)^k / (k!)^2, and each comes
// from the one before, so no factorial is formed. For x = 0 the first term is 0 and the result is
// 1.
double besselI0(double x) {
  double sum = 1.0, term = 1.0;
  const double q = x * x / 4.0;
  for (int k = 1; k < 64 && term > sum * 1e-17; ++k) {
    term *= q / (static_cast<double>(k) * k);
    sum += term;
  }
  return sum;
}

void makePCM(ZSmartPtr<ZMediaType>& out, int64_t rate, int64_t bits) {
  ZMediaType::createPCM(out, 2, static_cast<int32_t>(rate), static_cast<int32_t>(bits));
}

// Gives 8 and 16-bit samples on a 16-bit scale and 24 and 32-bit ones on a 32-bit scale, which
// matches workBits. Bytes are little-endian.
int32_t readSample(const uint8_t* p, int64_t bits) {
  switch (bits) {
    case 8:
      // 8-bit PCM is unsigned with silence at 128: 0 gives -32768 and 255 gives 32512.
      return (static_cast<int32_t>(p[0]) - 128) * 256;
    case 16:
      return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
    case 24: {
      // The three bytes fill the top of the word, so the sign lands in bit 31 and the low 8 bits
      // are zero.
      const uint32_t u = (static_cast<uint32_t>(p[0]) << 8) | (static_cast<uint32_t>(p[1]) << 16) |
                         (static_cast<uint32_t>(p[2]) << 24);
      return static_cast<int32_t>(u);
    }
    default: {
      const uint32_t u = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
      return static_cast<int32_t>(u);
    }
  }
}

}  // namespace

ZPCMConverter::ZPCMConverter() { ZMediaSampleBufferPool::create(m_pool); }

// A refused type leaves the earlier input and output types in force, as no member is written
// before the checks pass.
ZResult ZPCMConverter::setInputType(ZMediaType* type) {
  const bool known = type && type->majorType() == kZMediaMajorTypeAudio &&
                     type->format() == kZMediaFormatPCM &&
                     type->hasAttribute(kZMediaTypeChannels) &&
                     type->hasAttribute(kZMediaTypeSampleRate) &&
                     type->hasAttribute(kZMediaTypeDepthBits);
  const int64_t rate = known ? type->int64Attribute(kZMediaTypeSampleRate) : 0;
  const int64_t channels = known ? type->int64Attribute(kZMediaTypeChannels) : 0;
  const int64_t bits = known ? type->int64Attribute(kZMediaTypeDepthBits) : 0;
  if (!known || rate < kMinRate || rate > kMaxRate || channels < 1 || channels > kMaxChannels ||
      (bits != 8 && bits != 16 && bits != 24 && bits != 32)) {
    zLog(kTag, this, 3, "unsupported type:");
    ZSmartPtr<ZString> text;
    if (type) type->description(text);
    zLog(kTag, this, 3, "%s", text ? text->UTF8String() : "null");
    return kZResultFail;
  }
  m_inputType = type;
  // The old output was picked from the old input's offers, so convert gives null until
  // setOutputType is called again.
  m_outputType = nullptr;
  m_inRate = rate;
  m_inChannels = channels;
  m_inBits = bits;
  return kZResultOK;
}

void ZPCMConverter::outputTypes(ZSmartPtr<ZArray>& out) {
  out = nullptr;
  if (!m_inputType) return;
  const int64_t work = workBits();
  const int64_t other = work == 32 ? 16 : 32;
  ZSmartPtr<ZMutableArray> types;
  ZMutableArray::create(types);
  auto add = [&](int64_t rate, int64_t bits) {
    ZSmartPtr<ZMediaType> type;
    makePCM(type, rate, bits);
    types->addObject(type);
  };
  // Left out only when it would equal the input: 48000 Hz stereo 16-bit starts its list with 32
  // bits, mono 8-bit with 16.
  if (m_inChannels != 2 || m_inBits != work) add(m_inRate, work);
  add(m_inRate, other);
  int64_t rates[2] = {48000, 44100};
  if (m_inRate == 44100) {
    rates[0] = 48000, rates[1] = 96000;
  } else if (m_inRate == 48000) {
    rates[0] = 44100, rates[1] = 96000;
  } else if (m_inRate == 96000) {
    rates[0] = 44100, rates[1] = 48000;
  }
  for (int64_t rate : rates) {
    add(rate, work);
    add(rate, other);
  }
  out = types.get();
}

ZResult ZPCMConverter::setOutputType(ZMediaType* type) {
  ZSmartPtr<ZArray> offers;
  outputTypes(offers);
  if (!type || !offers || offers->indexOfObject(type) == ZNotFound ||
      type->int64Attribute(kZMediaTypeChannels) != 2)
    return kZResultFail;
  m_outputType = type;
  m_outRate = type->int64Attribute(kZMediaTypeSampleRate);
  m_outBits = type->intAttribute(kZMediaTypeDepthBits);
  m_needChannels = m_inChannels != 2 || m_inBits != workBits();
  m_needRate = m_inRate != m_outRate;
  m_timeDrift = 0.0;
  m_upFactor = m_downFactor = 1;
  m_filter.clear();
  m_taps = m_phases = 0;
  if (m_needRate) {
    // Lowest terms keep the table small: 48000 to 44100 has a gcd of 300, so L = 147 and M = 160.
    const int64_t g = std::gcd(m_inRate, m_outRate);
    m_upFactor = m_outRate / g;
    m_downFactor = m_inRate / g;
    buildFilter();
  }
  // Must follow buildFilter, as the length of the history comes from m_taps.
  reset();

  std::string text;
  auto part = [&](const char* name, int64_t from, int64_t to) {
    if (!text.empty()) text += "; ";
    text += std::string(name) + " [" + std::to_string(from) + "] -> [" + std::to_string(to) + "]";
  };
  if (m_inChannels != 2) part("channels", m_inChannels, 2);
  if (m_needRate) part("sample rate", m_inRate, m_outRate);
  if (m_inBits != m_outBits) part("depth bits", m_inBits, m_outBits);
  zLog(kTag, this, 3, "converting: %s.", text.c_str());
  return kZResultOK;
}

// Kaiser's formulas give the window shape beta and the length from the attenuation and the
// transition width. For 48000 to 44100, stop is 0.459375, width 0.0459375 and length 96, which
// makes 147 rows of 96 taps.
void ZPCMConverter::buildFilter() {
  const double lowerNyquist = static_cast<double>(std::min(m_inRate, m_outRate)) / 2.0;
  const double stop = lowerNyquist / static_cast<double>(m_inRate);  // cycles per input frame
  const double width = kTransition * stop;
  // The transition band ends at the lower Nyquist frequency instead of straddling it, so
  // frequencies that would fold are already attenuated.
  const double cutoff = stop - width / 2.0;
  const double beta = 0.1102 * (kAttenuation - 8.7);
  const auto length =
      static_cast<int64_t>(std::ceil((kAttenuation - 8.0) / (2.285 * 2.0 * M_PI * width))) + 1;
  // The even tap count puts half the frames at or before the output position and half after it.
  const int64_t half = (length + 1) / 2;
  m_taps = 2 * half;
  m_phases = std::min(m_upFactor, kMaxPhases);
  m_filter.assign(static_cast<size_t>(m_phases * m_taps), 0.0f);
  const double i0Beta = besselI0(beta);
  std::vector<double> row(static_cast<size_t>(m_taps));
  for (int64_t p = 0; p < m_phases; ++p) {
    const double offset = static_cast<double>(p) / static_cast<double>(m_phases);
    double sum = 0.0;
    for (int64_t m = 0; m < m_taps; ++m) {
      // Distance in input frames from the output position to tap m; tap half - 1 is the frame at
      // or just before that position.
      const double t = static_cast<double>(m - half + 1) - offset;
      const double x = t / static_cast<double>(half);
      // In row 0 the last tap lies at x = 1, the window's edge; the test keeps the square root's
      // argument positive.
      const double window = std::fabs(x) >= 1.0 ? 0.0 : besselI0(beta * std::sqrt(1.0 - x * x)) / i0Beta;
      const double arg = 2.0 * cutoff * t;
      const double sinc = std::fabs(arg) < 1e-12 ? 1.0 : std::sin(M_PI * arg) / (M_PI * arg);
      row[static_cast<size_t>(m)] = 2.0 * cutoff * sinc * window;
      sum += row[static_cast<size_t>(m)];
    }
    // Each row passes DC unchanged, so no phase adds a ripple of its own.
    for (int64_t m = 0; m < m_taps; ++m)
      m_filter[static_cast<size_t>(p * m_taps + m)] = static_cast<float>(row[static_cast<size_t>(m)] / sum);
  }
}

void ZPCMConverter::reset() {
  // half - 1 silent frames stand in for the past, so the first output is centred on the first real
  // frame and the filter's first read is at index 0.
  const int64_t before = m_taps > 0 ? m_taps / 2 - 1 : 0;
  m_history.assign(static_cast<size_t>(2 * before), 0.0);
  m_position = static_cast<uint64_t>(before);
  m_phase = 0;
}

void ZPCMConverter::readStereo(const uint8_t* bytes, uint64_t frames) {
  m_frames.resize(static_cast<size_t>(frames * 2));
  const auto bytesPerSample = static_cast<uint64_t>(m_inBits / 8);
  const auto frameBytes = bytesPerSample * static_cast<uint64_t>(m_inChannels);
  // For mono both reads hit the same sample, which doubles it.
  const uint64_t right = m_inChannels == 1 ? 0 : bytesPerSample;
  for (uint64_t f = 0; f < frames; ++f) {
    const uint8_t* frame = bytes + f * frameBytes;
    m_frames[2 * f] = readSample(frame, m_inBits);
    m_frames[2 * f + 1] = readSample(frame + right, m_inBits);
  }
}

uint64_t ZPCMConverter::resample(uint64_t frames) {
  m_history.insert(m_history.end(), m_frames.begin(), m_frames.begin() + static_cast<ptrdiff_t>(2 * frames));
  const uint64_t total = m_history.size() / 2;
  const auto half = static_cast<uint64_t>(m_taps / 2);
  const double low = workBits() == 16 ? -32768.0 : -2147483648.0;
  const double high = workBits() == 16 ? 32767.0 : 2147483647.0;
  m_resampled.clear();
  // Output frame at input position i + phase / L uses frames i - half + 1 to
  // i + half; it waits for the next sample until they are all here.
  while (m_position + half < total) {
    // Above 512 steps, phases share rows: 11025 to 48000 has L = 640, and phase 639 uses row 639 *
    // 512 / 640 = 511. Rounding down keeps the row inside the table.
    const int64_t row = m_phases == m_upFactor ? m_phase : m_phase * m_phases / m_upFactor;
    const float* h = &m_filter[static_cast<size_t>(row * m_taps)];
    const double* x = &m_history[static_cast<size_t>(2 * (m_position + 1 - half))];
    double left = 0.0, right = 0.0;
    for (int64_t k = 0; k < m_taps; ++k) {
      left += h[k] * x[2 * k];
      right += h[k] * x[2 * k + 1];
    }
    // Filtering can ring past full scale, so the value is clamped before the cast, which must stay
    // in range.
    m_resampled.push_back(static_cast<int32_t>(std::lrint(std::clamp(left, low, high))));
    m_resampled.push_back(static_cast<int32_t>(std::lrint(std::clamp(right, low, high))));
    // Advances by M / L input frames in whole numbers, so no rounding error builds up: with 160 /
    // 147, phase 0 becomes 160, which is one frame on and phase 13.
    m_phase += m_downFactor;
    m_position += static_cast<uint64_t>(m_phase / m_upFactor);
    m_phase %= m_upFactor;
  }
  // The oldest frame the next output needs is m_position + 1 - half. m_position moves back by as
  // many frames as are erased, so it still names the same one.
  const uint64_t drop = std::min(m_position + 1 - half, total);
  m_history.erase(m_history.begin(), m_history.begin() + static_cast<ptrdiff_t>(2 * drop));
  m_position -= drop;
  return m_resampled.size() / 2;
}

void ZPCMConverter::writeOutput(ZMediaSampleBuffer* buffer, const int32_t* frames,
                                uint64_t count) {
  const uint64_t values = 2 * count;
  buffer->setLength(values * static_cast<uint64_t>(m_outBits / 8));
  uint8_t* out = buffer->mutableBytes();
  const bool wide = workBits() == 32;
  for (uint64_t i = 0; i < values; ++i) {
    // A 16-bit value arrives sign-extended, -32768 as 0xFFFF8000. The mask in the widening branch
    // clears those upper ones, which gives 0x80008000.
    const auto s = static_cast<uint32_t>(frames[i]);
    if (m_outBits == 16) {
      const uint32_t v = wide ? s >> 16 : s;
      out[2 * i] = static_cast<uint8_t>(v);
      out[2 * i + 1] = static_cast<uint8_t>(v >> 8);
    } else {
      // 16-bit values widen by repeating themselves, so full scale stays full.
      const uint32_t v = wide ? s : (s << 16) | (s & 0xFFFF);
      out[4 * i] = static_cast<uint8_t>(v);
      out[4 * i + 1] = static_cast<uint8_t>(v >> 8);
      out[4 * i + 2] = static_cast<uint8_t>(v >> 16);
      out[4 * i + 3] = static_cast<uint8_t>(v >> 24);
    }
  }
}

void ZPCMConverter::convert(ZSmartPtr<ZMediaSample>& out, ZMediaSample* sample) {
  out = nullptr;
  if (!m_outputType || !sample) return;
  if (!m_needChannels && !m_needRate && m_inBits == m_outBits) {
    out = sample;
    return;
  }
  ZMediaSampleBuffer* input = sample->buffer();
  const uint64_t frameBytes = static_cast<uint64_t>(m_inBits / 8 * m_inChannels);
  // A null buffer or less than one whole frame counts as zero frames and gives an empty sample,
  // not null.
  const uint64_t frames = input ? input->length() / frameBytes : 0;
  readStereo(frames ? input->bytes() : nullptr, frames);
  const int32_t* result = m_frames.data();
  uint64_t count = frames;
  if (m_needRate) {
    count = resample(frames);
    result = m_resampled.data();
  }
  ZSmartPtr<ZMediaSampleBufferPooled> buffer;
  m_pool->getBuffer(buffer);
  writeOutput(buffer, result, count);

  uint64_t flags = 0;
  double time = -1.0;
  if (sample->flags() & (kZMediaSampleHasTime | kZMediaSampleCarriesTime)) {
    flags = kZMediaSampleHasTime;
    time = sample->time() - m_timeDrift;
    // Input duration minus output duration is the sound still held in the filter. It is added
    // after this sample's time is set, so it moves only later ones.
    if (m_needRate)
      m_timeDrift += static_cast<double>(frames) / static_cast<double>(m_inRate) -
                     static_cast<double>(count) / static_cast<double>(m_outRate);
  }
  ZMediaSample::create(out, m_outputType, buffer, flags, nullptr, time);
}
