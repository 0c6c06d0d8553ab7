// Streams made by ffmpeg (x264) at test time, decoded through the wrapper
// and compared bit for bit with ffmpeg's own decode of the same stream.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/ZData.h"
#include "media/codecs/ZOpenH264Decoder.h"
#include "support/LoopbackPeer.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The type is the low five bits of the unit's first byte. That byte also stays in bytes, so a unit
// can be copied whole behind a start code or a length, and avcc finds the profile, compatibility
// and level bytes of an SPS at indexes 1 to 3.
struct Nal {
  int type;
  Bytes bytes;  // without start code
};
using AccessUnit = std::vector<Nal>;

// Owns a temporary directory for the ffmpeg files and deletes it with everything in it when the
// test ends, also when an ASSERT returns early. makeStream reads both files into memory, so a
// Stream does not depend on the directory afterwards.
class Scratch {
 public:
  Scratch() {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal. When it fails, m_path stays empty and the destructor removes
    // nothing.
    char dir[] = "/tmp/wz-h264-XXXXXX";
    if (mkdtemp(dir)) m_path = dir;
  }
  ~Scratch() {
    // The overload with an error code reports a failed removal here instead of throwing out of the
    // destructor.
    std::error_code ignored;
    if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
  }
  std::string file(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

// One encoded stream next to its reference decode. units[i] and frames[i] belong together only
// because makeStream encodes without B-frames, which makes decode order and output order the same.
struct Stream {
  int width = 0, height = 0;
  std::vector<AccessUnit> units;
  std::vector<Bytes> frames;  // ffmpeg's yuv420p pictures, in output order
};

// NAL units of an Annex B stream, cut at every start code.
std::vector<Nal> splitNals(const std::string& data) {
  std::vector<Nal> nals;
  const auto* p = reinterpret_cast<const uint8_t*>(data.data());
  const size_t n = data.size();
  std::vector<size_t> starts;
  // Three bytes are enough to find both start code forms, since the longer one is the shorter with
  // a zero in front. H.264 escapes this pattern inside a unit, so a match is a real boundary.
  for (size_t i = 0; i + 3 <= n; ++i)
    if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) {
      starts.push_back(i + 3);
      i += 2;
    }
  // For 00 00 00 01 09 F0 00 00 00 01 67 the starts are 4 and 10. The first unit's end is 10 - 3 =
  // 7, and the loop below moves it back over the extra zero to 6, which leaves 09 F0. Trimming
  // loses nothing, because a NAL unit does not end in a zero byte.
  for (size_t k = 0; k < starts.size(); ++k) {
    size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : n;
    while (end > starts[k] && p[end - 1] == 0) --end;  // the zero of a 4-byte start code
    // The upper three bits of the header byte are no part of the type: 0x67 & 31 is 7 (SPS), 0x68
    // gives 8 (PPS), 0x65 gives 5 (IDR slice).
    nals.push_back({p[starts[k]] & 31, Bytes(p + starts[k], p + end)});
  }
  return nals;
}

// x264 is asked for access unit delimiters, so each one opens a unit.
std::vector<AccessUnit> accessUnits(const std::vector<Nal>& nals) {
  std::vector<AccessUnit> units;
  for (const Nal& nal : nals) {
    // Units ahead of the first delimiter still need somewhere to go, so an empty list opens an
    // access unit for any type.
    if (nal.type == 9 || units.empty()) units.emplace_back();
    units.back().push_back(nal);
  }
  return units;
}

// Makes a stream of the profile and size with ffmpeg and decodes it with
// ffmpeg; an empty stream (with a failure noted) when either fails.
Stream makeStream(const Scratch& dir, const std::string& profile, int width, int height,
                  int frames, const std::string& x264Extra = "") {
  Stream stream;
  const std::string ffmpeg = wztest::findProgram("ffmpeg");
  if (ffmpeg.empty()) {
    // A missing ffmpeg fails the test and does not skip it. The empty stream returned then stops
    // the caller at its first check.
    ADD_FAILURE() << "ffmpeg is not installed";
    return stream;
  }
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  const std::string h264 = dir.file(profile + size + ".h264");
  const std::string yuv = dir.file(profile + size + ".yuv");
  // The delimiters are what accessUnits cuts at. The fixed key frame interval with scene cuts off
  // puts IDR pictures at exactly 0, 5, 10 and so on, which the corruption test counts on.
  std::string params = "aud=1:keyint=5:min-keyint=5:scenecut=0";
  if (!x264Extra.empty()) params += ":" + x264Extra;
  // "-bf 0" keeps pictures in decode order, so each access unit can be expected to yield its own
  // picture at once.
  const int made = wztest::runProgram(
      {ffmpeg, "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
       "testsrc2=size=" + size + ":rate=25", "-frames:v", std::to_string(frames), "-c:v",
       "libx264", "-profile:v", profile, "-pix_fmt", "yuv420p", "-bf", "0", "-x264-params",
       params, "-f", "h264", h264});
  const int decoded = wztest::runProgram({ffmpeg, "-nostdin", "-v", "error", "-y", "-i", h264,
                                          "-f", "rawvideo", "-pix_fmt", "yuv420p", yuv});
  if (made != 0 || decoded != 0) {
    ADD_FAILURE() << "ffmpeg failed: " << made << " " << decoded;
    return stream;
  }
  stream.width = width;
  stream.height = height;
  stream.units = accessUnits(splitNals(wztest::readTextFile(h264)));
  const std::string raw = wztest::readTextFile(yuv);
  // Chroma sizes round up, as yuv420p stores them: 90 x 50 gives 4500 + 2 x 45 x 25 = 6750 bytes a
  // picture.
  const size_t frameBytes =
      size_t(width) * height + 2 * size_t((width + 1) / 2) * size_t((height + 1) / 2);
  for (size_t at = 0; at + frameBytes <= raw.size(); at += frameBytes)
    stream.frames.emplace_back(raw.begin() + long(at), raw.begin() + long(at + frameBytes));
  EXPECT_EQ(stream.frames.size(), size_t(frames));
  return stream;
}

bool isParameterSet(const Nal& nal) { return nal.type == 7 || nal.type == 8; }

// The unit's NAL units behind lengthSize-byte big-endian lengths, the
// parameter sets left out (they travel in the avcC record).
Bytes lengthPrefixed(const AccessUnit& unit, int lengthSize) {
  Bytes out;
  for (const Nal& nal : unit) {
    if (isParameterSet(nal)) continue;
    // x264's own SEI message outgrows a one-byte length.
    if (lengthSize == 1 && nal.type == 6) continue;
    const size_t n = nal.bytes.size();
    // A longer unit would lose its high length bits in the loop below and shift every later
    // prefix. With two bytes a unit has to stay under 65536.
    EXPECT_LT(n, lengthSize >= 4 ? ~size_t(0) : size_t(1) << (8 * lengthSize));
    // Most significant byte first: 300 in two bytes goes out as 01 2C.
    for (int i = lengthSize - 1; i >= 0; --i) out.push_back(uint8_t(n >> (8 * i)));
    out.insert(out.end(), nal.bytes.begin(), nal.bytes.end());
  }
  return out;
}

// Parameter sets stay in here, unlike in lengthPrefixed, because a start-code input type carries
// no record that could supply them.
Bytes annexB(const AccessUnit& unit) {
  Bytes out;
  for (const Nal& nal : unit) {
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), nal.bytes.begin(), nal.bytes.end());
  }
  return out;
}

// An avcC record (version 1) holding the stream's first SPS and PPS.
Bytes avcc(const Stream& stream, int lengthSize) {
  const Nal* sps = nullptr;
  const Nal* pps = nullptr;
  for (const AccessUnit& unit : stream.units)
    for (const Nal& nal : unit) {
      if (nal.type == 7 && !sps) sps = &nal;
      if (nal.type == 8 && !pps) pps = &nal;
    }
  if (!sps || !pps) return {};
  // The fifth byte holds the prefix size minus one in its low two bits, under six set bits: 4
  // gives 0xFF, 2 gives 0xFD, 1 gives 0xFC. 0xE1 is three set bits and an SPS count of one. Each
  // parameter set follows behind a two-byte big-endian length.
  Bytes out = {1, sps->bytes[1], sps->bytes[2], sps->bytes[3], uint8_t(0xFC | (lengthSize - 1)),
               0xE1};
  out.push_back(uint8_t(sps->bytes.size() >> 8));
  out.push_back(uint8_t(sps->bytes.size()));
  out.insert(out.end(), sps->bytes.begin(), sps->bytes.end());
  out.push_back(1);
  out.push_back(uint8_t(pps->bytes.size() >> 8));
  out.push_back(uint8_t(pps->bytes.size()));
  out.insert(out.end(), pps->bytes.begin(), pps->bytes.end());
  return out;
}

// The picture's planes, tight, from whichever layout the sample carries;
// the packed layout is unpacked here by the layout's own description.
Bytes tightPlanes(ZMediaSample* sample) {
  ZMediaType* type = sample->mediaType();
  const int w = type->intAttribute(kZMediaTypeWidth);
  const int h = type->intAttribute(kZMediaTypeHeight);
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  const uint8_t* b = sample->buffer()->bytes();
  const uint64_t length = sample->buffer()->length();
  Bytes y, u, v;
  bool outside = false;
  // Reads through this check turn a wrong pitch or offset into a test failure instead of a read
  // outside the buffer. A negative offset becomes a huge unsigned value and is caught as well.
  auto at = [&](int64_t offset) {
    if (uint64_t(offset) < length) return b[offset];
    outside = true;
    return uint8_t(0);
  };
  switch (type->format()) {
    case kZMediaFormatYV12: {
      const int64_t yp = type->intAttribute(kZMediaTypeYPitch);
      const int64_t cp = type->intAttribute(kZMediaTypeUPitch);
      EXPECT_EQ(type->intAttribute(kZMediaTypeVPitch), cp);
      // All three offsets come from the type, so the check does not depend on which chroma plane
      // lies first in memory.
      const int64_t yo = type->intAttribute(kZMediaTypeYOffset);
      const int64_t uo = type->intAttribute(kZMediaTypeUOffset);
      const int64_t vo = type->intAttribute(kZMediaTypeVOffset);
      for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) y.push_back(at(yo + r * yp + c));
      for (int r = 0; r < ch; ++r)
        for (int c = 0; c < cw; ++c) {
          u.push_back(at(uo + r * cp + c));
          v.push_back(at(vo + r * cp + c));
        }
      break;
    }
    case kZMediaFormatNV12: {
      const int64_t yp = type->intAttribute(kZMediaTypeYPitch);
      const int64_t cp = type->intAttribute(kZMediaTypeUVPitch);
      const int64_t co = type->intAttribute(kZMediaTypeUVOffset);
      for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) y.push_back(at(r * yp + c));
      for (int r = 0; r < ch; ++r)
        for (int c = 0; c < cw; ++c) {
          // The chroma pitch counts U and V pairs, not bytes, hence the factor of two around the
          // whole position. With a pitch of 48, row 1 starts 96 bytes after the chroma offset.
          u.push_back(at(co + 2 * (r * cp + c)));
          v.push_back(at(co + 2 * (r * cp + c) + 1));
        }
      break;
    }
    default: {
      EXPECT_EQ(type->format(), kZMediaFormat2VUY);
      const int64_t pitch = type->intAttribute(kZMediaTypePitch);
      EXPECT_GE(length, uint64_t(pitch) * uint64_t(h));
      // Bytes run U Y V Y, so luma sits at the odd positions, and each group of four bytes serves
      // two pixels: pixels 2 and 3 take luma from bytes 5 and 7 and share the chroma in 4 and 6.
      for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) y.push_back(at(r * pitch + 2 * c + 1));
      for (int r = 0; r < h; r += 2)  // both rows of a pair carry the same chroma
        for (int c = 0; c < cw; ++c) {
          u.push_back(at(r * pitch + 4 * c));
          v.push_back(at(r * pitch + 4 * c + 2));
        }
    }
  }
  EXPECT_FALSE(outside) << "the layout reaches past the buffer";
  // Y, then U, then V is the order of ffmpeg's yuv420p output, which lets the caller compare whole
  // pictures with one ==.
  y.insert(y.end(), u.begin(), u.end());
  y.insert(y.end(), v.begin(), v.end());
  return y;
}

// A lengthSize of 0 selects start codes and adds no record. A nonzero appliedHeight makes the type
// claim another height than the stream has, while the bytes fed later stay the same.
ZSmartPtr<ZMediaType> inputType(const Stream& stream, int lengthSize, int appliedHeight = 0) {
  ZSmartPtr<ZMutableMediaType> type;
  ZMutableMediaType::createVideo(type, lengthSize == 0 ? kZMediaFormatH264 : kZMediaFormatAVCC);
  type->setIntAttribute(kZMediaTypeWidth, stream.width);
  type->setIntAttribute(kZMediaTypeHeight, appliedHeight ? appliedHeight : stream.height);
  if (lengthSize != 0) {
    const Bytes record = avcc(stream, lengthSize);
    ZSmartPtr<ZData> data;
    ZData::dataWithBytes(data, record.data(), record.size());
    type->setAttribute(kZMediaTypeExtraDataAVCC, data);
  }
  return type.get();
}

Bytes sampleBytes(const AccessUnit& unit, int lengthSize) {
  return lengthSize == 0 ? annexB(unit) : lengthPrefixed(unit, lengthSize);
}

ZSmartPtr<ZMediaSample> sampleOf(const Bytes& bytes, double time) {
  ZSmartPtr<ZMediaSample> sample;
  ZMediaSample::createWithBytes(sample, nullptr, bytes.data(), bytes.size(), 0, nullptr, time);
  return sample;
}

// Every access unit gives its own picture at once, equal to ffmpeg's.
// A picture taller than the applied height is laid out at its own size.
void expectDecodesLikeFfmpeg(const Stream& stream, int lengthSize, int32_t outputFormat,
                             int appliedHeight = 0) {
  // makeStream has already noted why a stream is empty; stopping here keeps the loop from passing
  // with nothing compared.
  ASSERT_FALSE(stream.units.empty());
  ZOpenH264Decoder decoder;
  ZSmartPtr<ZMediaType> format;
  ZMediaType::createVideo(format, outputFormat);
  ASSERT_EQ(decoder.setOutputType(format), kZResultOK);
  ASSERT_EQ(decoder.setInputType(inputType(stream, lengthSize, appliedHeight)), kZResultOK);
  ASSERT_EQ(stream.units.size(), stream.frames.size());
  for (size_t i = 0; i < stream.units.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "access unit " << i);
    // The index doubles as the sample time, so a picture that came out late or for another unit
    // shows up in the time check below.
    ASSERT_EQ(decoder.putSample(sampleOf(sampleBytes(stream.units[i], lengthSize), double(i))),
              kZResultOK);
    ZSmartPtr<ZMediaSample> picture;
    decoder.takeOutput(picture);
    ASSERT_TRUE(picture) << "no picture for this unit";
    EXPECT_EQ(picture->time(), double(i));
    EXPECT_EQ(picture->mediaType()->format(), outputFormat);
    EXPECT_EQ(picture->mediaType()->intAttribute(kZMediaTypeWidth), stream.width);
    EXPECT_EQ(picture->mediaType()->intAttribute(kZMediaTypeHeight), stream.height);
    ASSERT_TRUE(tightPlanes(picture) == stream.frames[i]) << "planes differ from ffmpeg's";
    // Taking a picture has to empty the slot: a second call must clear the pointer, which still
    // holds the first picture.
    decoder.takeOutput(picture);
    EXPECT_FALSE(picture);
  }
}

// One row sets how the stream is encoded, how it is framed for the decoder and which layout comes
// out. The name becomes part of the test's name, so it must be unique and made of letters, digits
// or underscores.
struct StreamCase {
  const char* name;
  const char* profile;
  int width, height;
  int lengthSize;  // 0: start codes
  int32_t outputFormat;
  const char* x264Extra;
  int appliedHeight;  // 0: the stream's
};

// Sizes that are no multiple of 16 exercise the cropping; slices are kept
// under 256 bytes where lengths take one byte.
const StreamCase kStreams[] = {
    {"BaselineAnnexB", "baseline", 96, 64, 0, kZMediaFormatYV12, "", 0},
    {"BaselineOneByte", "baseline", 48, 32, 1, kZMediaFormatYV12, "slice-max-size=200", 0},
    {"MainTwoBytes", "main", 90, 50, 2, kZMediaFormatYV12, "", 0},
    {"HighFourBytes", "high", 112, 72, 4, kZMediaFormatYV12, "", 0},
    {"HighAnnexBPacked", "high", 90, 50, 0, kZMediaFormat2VUY, "", 0},
    {"MainFourBytesNV12", "main", 96, 64, 4, kZMediaFormatNV12, "", 0},
    {"TallerThanAppliedPacked", "baseline", 64, 96, 4, kZMediaFormat2VUY, "", 32},
    {"TallerThanAppliedPlanar", "main", 64, 96, 0, kZMediaFormatYV12, "", 16},
};

class ZOpenH264DecoderStreamTest : public testing::TestWithParam<StreamCase> {};

// Eight pictures with a key frame interval of five take each row across a second IDR picture.
TEST_P(ZOpenH264DecoderStreamTest, DecodesEachUnitLikeFfmpeg) {
  const StreamCase& c = GetParam();
  Scratch dir;
  const Stream stream = makeStream(dir, c.profile, c.width, c.height, 8, c.x264Extra);
  expectDecodesLikeFfmpeg(stream, c.lengthSize, c.outputFormat, c.appliedHeight);
}

INSTANTIATE_TEST_SUITE_P(Streams, ZOpenH264DecoderStreamTest, testing::ValuesIn(kStreams),
                         [](const auto& info) { return std::string(info.param.name); });

// 1080 is no multiple of 16, so the stream codes 1088 rows and crops the last 8. Three pictures
// keep the comparison of these large planes short.
TEST(ZOpenH264DecoderPeerTest, FullHDHighProfileDecodesLikeFfmpeg) {
  Scratch dir;
  const Stream stream = makeStream(dir, "high", 1920, 1080, 3);
  expectDecodesLikeFfmpeg(stream, 4, kZMediaFormatYV12);
}

// A slice cut to garbage is reported; the units until the next IDR may be
// refused or concealed, but from that IDR on the pictures are exact again.
TEST(ZOpenH264DecoderPeerTest, CorruptSliceIsReportedAndTheNextIDRRecovers) {
  Scratch dir;
  const Stream stream = makeStream(dir, "main", 96, 64, 10);
  ASSERT_EQ(stream.units.size(), 10u);
  ZOpenH264Decoder decoder;
  ZSmartPtr<ZMediaType> planar;
  ZMediaType::createVideo(planar, kZMediaFormatYV12);
  ASSERT_EQ(decoder.setOutputType(planar), kZResultOK);
  ASSERT_EQ(decoder.setInputType(inputType(stream, 4)), kZResultOK);
  for (size_t i = 0; i < stream.units.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "access unit " << i);
    AccessUnit unit = stream.units[i];
    if (i == 2) {
      for (Nal& nal : unit)
        if (nal.type == 1) {
          // The header byte is kept, so the unit still announces itself as a slice; at most five
          // bytes of 0xFF follow it. The length prefix is written after this change and fits the
          // shortened unit, so the failure comes from the slice data and not from the framing.
          nal.bytes.resize(std::min<size_t>(nal.bytes.size(), 6));
          for (size_t k = 1; k < nal.bytes.size(); ++k) nal.bytes[k] = 0xFF;
        }
    }
    const ZResult result = decoder.putSample(sampleOf(lengthPrefixed(unit, 4), double(i)));
    ZSmartPtr<ZMediaSample> picture;
    decoder.takeOutput(picture);
    if (i == 2) {
      EXPECT_LT(result, 0);
      EXPECT_FALSE(picture);
    }
    // Units 3 and 4 refer back to the damaged picture, so nothing is asserted about them. Unit 5
    // is the next IDR picture and needs no earlier one.
    if (i < 2 || i >= 5) {
      ASSERT_EQ(result, kZResultOK);
      ASSERT_TRUE(picture);
      EXPECT_TRUE(tightPlanes(picture) == stream.frames[i]) << "planes differ from ffmpeg's";
    }
  }
}

}  // namespace
