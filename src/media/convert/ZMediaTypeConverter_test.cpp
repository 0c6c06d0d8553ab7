/*
 * Tests the conversion of wave-format records with records built byte by byte. One test checks the
 * format and attributes of the two accepted tags; the other goes through refused tags and damaged
 * records, which must give null and in some cases a certain log line.
 */
#include "media/convert/ZMediaTypeConverter.h"

#include <gtest/gtest.h>

#include <vector>

#include "foundation/ZLog.h"

namespace {

// extraSize is what the record claims and extraPresent what really follows, so a record can be
// made to claim more than it holds.
std::vector<uint8_t> waveFormat(uint16_t tag, uint16_t channels, uint32_t rate,
                                uint32_t avgBytes, uint16_t blockAlign, uint16_t bits,
                                uint16_t extraSize, uint64_t extraPresent) {
  std::vector<uint8_t> r;
  auto put16 = [&](uint16_t v) {
    // Low byte first; put32 likewise sends the low half first, which gives the little-endian
    // layout.
    r.push_back(static_cast<uint8_t>(v));
    r.push_back(static_cast<uint8_t>(v >> 8));
  };
  auto put32 = [&](uint32_t v) {
    put16(static_cast<uint16_t>(v));
    put16(static_cast<uint16_t>(v >> 16));
  };
  put16(tag);
  put16(channels);
  put32(rate);
  put32(avgBytes);
  put16(blockAlign);
  put16(bits);
  put16(extraSize);
  r.resize(r.size() + extraPresent, 0x11);
  return r;
}

// Collects the ids below 64 that are set, in rising order, so a test can notice an attribute too
// many as well as one missing.
std::vector<int32_t> attributeIds(const ZMediaType* type) {
  std::vector<int32_t> ids;
  for (int32_t id = 0; id < 64; ++id)
    if (type->hasAttribute(id)) ids.push_back(id);
  return ids;
}

TEST(ZMediaTypeConverterTest, PCMAndAACRecordsBecomeAudioTypes) {
  struct Case {
    uint16_t tag;
    uint16_t bits;
    uint16_t extra;
    int32_t format;
  };
  const Case cases[] = {
      {0x0001, 16, 0, kZMediaFormatPCM},
      {0xA106, 0, 2, kZMediaFormatMP4A},  // AAC brings its configuration as extra data
  };
  for (const Case& c : cases) {
    // The numbers agree with each other: 44100 frames of 4 bytes are 176400 bytes per second. The
    // claimed extra size is also the one present.
    auto record = waveFormat(c.tag, 2, 44100, 4 * 44100, 4, c.bits, c.extra, c.extra);
    ZSmartPtr<ZMutableMediaType> type;
    ZMediaTypeConverter::mediaTypeFromWaveFormat(type, record.data(), record.size());
    ASSERT_NE(type, nullptr) << c.tag;
    EXPECT_EQ(type->majorType(), kZMediaMajorTypeAudio);
    EXPECT_EQ(type->format(), c.format);
    // Exactly the five attributes the converter sets; the extra data leaves no trace in the type.
    EXPECT_EQ(attributeIds(type), (std::vector<int32_t>{18, 19, 20, 21, 22}));
    EXPECT_EQ(type->intAttribute(kZMediaTypeSampleRate), 44100);
    EXPECT_EQ(type->intAttribute(kZMediaTypeChannels), 2);
    EXPECT_EQ(type->intAttribute(kZMediaTypeDepthBits), c.bits);
    EXPECT_EQ(type->intAttribute(kZMediaTypeBlockAlign), 4);
    EXPECT_EQ(type->intAttribute(kZMediaTypeAvgBytesPerSec), 4 * 44100);
  }
}

TEST(ZMediaTypeConverterTest, OtherTagsAndBrokenRecordsGiveNothing) {
  struct Case {
    const char* name;
    std::vector<uint8_t> record;
    const char* logged;
  };
  auto pcm = waveFormat(1, 2, 48000, 192000, 4, 16, 0, 0);
  auto truncated = pcm;
  // 17 bytes, one short of the fixed part, so the smallest possible cut is tested.
  truncated.pop_back();
  // Each damaged record differs from a valid one in a single respect, so a failure points at one
  // check. A null in logged means that the log is not examined.
  const Case cases[] = {
      {"MP3", waveFormat(0x0055, 2, 44100, 16000, 1, 0, 0, 0), "ZWAVE_FORMAT_MPEGLAYER3"},
      {"extensible", waveFormat(0xFFFE, 2, 48000, 192000, 4, 16, 22, 22),
       "ZWAVE_FORMAT_EXTENSIBLE"},
      {"unknown tag", waveFormat(0x0002, 2, 48000, 192000, 4, 16, 0, 0), nullptr},
      {"no channels", waveFormat(1, 0, 48000, 192000, 4, 16, 0, 0), nullptr},
      {"block align 0", waveFormat(1, 2, 48000, 192000, 0, 16, 0, 0), nullptr},
      {"extra past the record", waveFormat(1, 2, 48000, 192000, 4, 16, 3, 2), nullptr},
      {"extra size 0xFFFF", waveFormat(0xA106, 2, 48000, 192000, 4, 0, 0xFFFF, 0), nullptr},
      {"rate beyond 32-bit signed", waveFormat(1, 2, 0x80000000u, 192000, 4, 16, 0, 0),
       nullptr},
      {"truncated", truncated, nullptr},
      {"empty", {}, nullptr},
  };
  for (const Case& c : cases) {
    // A new capture for each case, so a line logged by an earlier record cannot satisfy a later
    // one.
    ZLogCapture log;
    ZSmartPtr<ZMutableMediaType> type;
    // An exact-size heap copy lets the sanitizer see any read past the end.
    std::vector<uint8_t> exact(c.record);
    // The empty case passes a null pointer explicitly, because data() of an empty vector may or
    // may not be null.
    ZMediaTypeConverter::mediaTypeFromWaveFormat(type, exact.empty() ? nullptr : exact.data(),
                                                 exact.size());
    EXPECT_EQ(type, nullptr) << c.name;
    if (c.logged) EXPECT_TRUE(log.contains(c.logged)) << c.name;
  }
}

}  // namespace
