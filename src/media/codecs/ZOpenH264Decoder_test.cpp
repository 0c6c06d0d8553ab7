/*
 * Checks what the decoder reports and what it refuses, using hand-written media types and byte
 * arrays, so no encoder is needed and no test expects a picture. Input types and broken length
 * prefixes are tables, and each row gets a fresh decoder so that nothing carries over from the row
 * before. The order of calls matters where samples are fed: setInputType has to succeed first, or
 * a failing putSample would say nothing about the bytes. Those tests end with takeOutput, which
 * must give nothing after a refused sample.
 */
#include "media/codecs/ZOpenH264Decoder.h"

#include <gtest/gtest.h>

#include <vector>

#include "foundation/ZData.h"
#include "foundation/ZLog.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A negative width or height leaves that attribute unset, which is a different input from a size
// of zero. Without avcc the type carries no record.
ZSmartPtr<ZMediaType> videoType(int32_t format, int32_t width, int32_t height,
                                const Bytes* avcc = nullptr) {
  ZSmartPtr<ZMutableMediaType> type;
  ZMutableMediaType::createVideo(type, format);
  if (width >= 0) type->setIntAttribute(kZMediaTypeWidth, width);
  if (height >= 0) type->setIntAttribute(kZMediaTypeHeight, height);
  if (avcc) {
    ZSmartPtr<ZData> data;
    ZData::dataWithBytes(data, avcc->data(), avcc->size());
    type->setAttribute(kZMediaTypeExtraDataAVCC, data);
  }
  return type.get();
}

TEST(ZOpenH264DecoderTest, RegisteredAsAVideoDecoderWithItsLimits) {
  bool found = false;
  for (uint64_t i = 0; i < ZVideoDecoder::implementationCount(); ++i) {
    ZSmartPtr<ZVideoDecoder> decoder;
    ZVideoDecoder::create(decoder, i);
    // The registry may hold other decoders, so the class name picks out the one under test. The
    // found flag makes the test fail when no entry matches, as the loop would otherwise pass
    // without checking anything.
    if (!decoder || !decoder->castTo(ZOpenH264Decoder::kClassName)) continue;
    found = true;
    ZSmartPtr<ZString> name;
    decoder->codecName(name);
    ZSmartPtr<ZString> expected;
    ZString::stringWithLiteral(expected, "OpenH264");
    EXPECT_TRUE(name && name->isEqual(expected));
    EXPECT_TRUE(decoder->needsFrameNumGapsFlag());
    auto* params =
        static_cast<MH264DecoderParams*>(decoder->castTo(MH264DecoderParams::kClassName));
    ASSERT_NE(params, nullptr);
    int32_t profile = 0, level = 0;
    EXPECT_EQ(params->profileAndLevel(&profile, &level), kZResultOK);
    EXPECT_EQ(profile, 1);
    EXPECT_EQ(level, 52);
    // Both out pointers are optional: a caller may pass null and still gets success.
    EXPECT_EQ(params->profileAndLevel(nullptr, nullptr), kZResultOK);
    int64_t size[2] = {0, 0};
    EXPECT_EQ(params->maxResolution(size), kZResultOK);
    EXPECT_EQ(size[0], 1920);
    EXPECT_EQ(size[1], 1080);
    int64_t count = 0;
    EXPECT_EQ(params->maxFrameMacroblocks(&count), kZResultOK);
    // 8100 is 1920 x 1080 / 256, the plain pixel count in macroblocks of 16 x 16.
    EXPECT_EQ(count, 8100);
  }
  EXPECT_TRUE(found);
}

// A valid avcC with 4-byte lengths and no parameter sets in it.
const Bytes kEmptyAVCC = {1, 66, 0, 30, 0xFF, 0xE0, 0};

// A width or height of -1 means the attribute is left out. The major type is a column of its own
// so that a video format under an audio type can be tried.
struct TypeCase {
  const char* name;
  int32_t major;
  int32_t format, width, height;
  Bytes avcc;  // attribute 17 when not empty
  ZResult expected;
};

// The size limit is hit exactly: 4096 x 2304 is 256 x 144 = 36864 macroblocks and passes, while
// 2320 rows make 256 x 145 = 37120 and fail. In the records, 0xFE in the fifth byte means
// three-byte lengths, which are refused. 0xE1 announces one SPS, whose length is then 0x0020 = 32
// with two bytes left, or is itself cut after one byte.
const TypeCase kTypes[] = {
    {"FullHD", kZMediaMajorTypeVideo, kZMediaFormatH264, 1920, 1080, {}, kZResultOK},
    {"LargestAccepted", kZMediaMajorTypeVideo, kZMediaFormatH264, 4096, 2304, {}, kZResultOK},
    {"OverTheLimit", kZMediaMajorTypeVideo, kZMediaFormatH264, 4096, 2320, {}, kZResultFail},
    {"NoHeight", kZMediaMajorTypeVideo, kZMediaFormatH264, 640, -1, {}, kZResultFail},
    {"NoWidth", kZMediaMajorTypeVideo, kZMediaFormatAVCC, -1, 480, {}, kZResultFail},
    {"ZeroSize", kZMediaMajorTypeVideo, kZMediaFormatH264, 0, 0, {}, kZResultFail},
    {"Planar", kZMediaMajorTypeVideo, kZMediaFormatYV12, 64, 64, {}, kZResultFail},
    {"Audio", kZMediaMajorTypeAudio, kZMediaFormatH264, 64, 64, {}, kZResultFail},
    {"AVCCWithoutRecord", kZMediaMajorTypeVideo, kZMediaFormatAVCC, 64, 64, {}, kZResultOK},
    {"AVCCEmptyRecord", kZMediaMajorTypeVideo, kZMediaFormatAVCC, 64, 64, kEmptyAVCC, kZResultOK},
    {"AVCCThreeByteLengths", kZMediaMajorTypeVideo, kZMediaFormatAVCC, 64, 64,
     {1, 66, 0, 30, 0xFE, 0xE0, 0}, kZResultFail},
    {"AVCCSPSPastTheEnd", kZMediaMajorTypeVideo, kZMediaFormatAVCC, 64, 64,
     {1, 66, 0, 30, 0xFF, 0xE1, 0x00, 0x20, 0x67, 0x42}, kZResultFail},
    {"AVCCCutInLength", kZMediaMajorTypeVideo, kZMediaFormatAVCC, 64, 64,
     {1, 66, 0, 30, 0xFF, 0xE1, 0x00}, kZResultFail},
    {"AVCCWrongVersion", kZMediaMajorTypeVideo, kZMediaFormatAVCC, 64, 64,
     {0, 66, 0, 30, 0xFF, 0xE0, 0}, kZResultFail},
};

TEST(ZOpenH264DecoderTest, InputTypes) {
  for (const TypeCase& c : kTypes) {
    SCOPED_TRACE(c.name);
    ZSmartPtr<ZMutableMediaType> type;
    ZMutableMediaType::create(type, c.major, c.format);
    if (c.width >= 0) type->setIntAttribute(kZMediaTypeWidth, c.width);
    if (c.height >= 0) type->setIntAttribute(kZMediaTypeHeight, c.height);
    if (!c.avcc.empty()) {
      ZSmartPtr<ZData> data;
      ZData::dataWithBytes(data, c.avcc.data(), c.avcc.size());
      type->setAttribute(kZMediaTypeExtraDataAVCC, data);
    }
    ZOpenH264Decoder decoder;
    EXPECT_EQ(decoder.setInputType(type), c.expected);
  }
}

TEST(ZOpenH264DecoderTest, OversizedPictureIsLoggedWithItsSize) {
  // The capture has to exist before the call whose message it is meant to see.
  ZLogCapture log;
  ZOpenH264Decoder decoder;
  EXPECT_EQ(decoder.setInputType(videoType(kZMediaFormatH264, 4096, 2320)), kZResultFail);
  EXPECT_TRUE(log.contains("Decoder fails: frame size too big (4096x2320)"));
}

TEST(ZOpenH264DecoderTest, OutputLayouts) {
  ZOpenH264Decoder decoder;
  ZSmartPtr<ZArray> types;
  decoder.outputTypes(types);
  ASSERT_TRUE(types);
  ASSERT_EQ(types->count(), 3u);
  // The order is part of the contract, so the loop compares by position and not just by
  // membership.
  const int32_t expected[] = {kZMediaFormatYV12, kZMediaFormat2VUY, kZMediaFormatNV12};
  for (uint64_t i = 0; i < 3; ++i) {
    ZMediaType* type = zCast<ZMediaType>(types->objectAtIndexUnretained(i));
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->format(), expected[i]);
  }
  ZSmartPtr<ZMediaType> current;
  decoder.outputType(current);
  EXPECT_EQ(current->format(), kZMediaFormat2VUY);
  // 400 is a format the decoder takes as input, which does not make it an output layout.
  for (int32_t refused : {302, 303, 400}) {
    ZSmartPtr<ZMediaType> type;
    ZMediaType::createVideo(type, refused);
    EXPECT_EQ(decoder.setOutputType(type), kZResultFail);
  }
  EXPECT_EQ(decoder.setOutputType(nullptr), kZResultFail);
  // The layout is read again after all the refusals, null included, to show that a failed call
  // leaves the earlier choice in place.
  decoder.outputType(current);
  EXPECT_EQ(current->format(), kZMediaFormat2VUY);
  ZSmartPtr<ZMediaType> nv12;
  ZMediaType::createVideo(nv12, kZMediaFormatNV12);
  EXPECT_EQ(decoder.setOutputType(nv12), kZResultOK);
  decoder.outputType(current);
  EXPECT_EQ(current->format(), kZMediaFormatNV12);
}

// One broken sample and the prefix size it is read with. In TwoBytePastEnd the first unit (length
// 2) is whole, and the second claims 200 bytes with one left. In FourByteCut two bytes remain
// where a four-byte prefix should start. FourByteHuge has a length that would wrap if it were
// added to a position in 32 bits.
struct PrefixCase {
  const char* name;
  // Holds the prefix size minus one: 3 for four bytes, 1 for two, 0 for one.
  uint8_t lengthSizeBits;  // avcC byte 4's low bits
  Bytes sample;
};

// Lengths that run past the sample, and prefixes cut short, at each
// length size: refused, and the sample's bytes are left as they were.
const PrefixCase kBadPrefixes[] = {
    {"FourBytePastEnd", 3, {0, 0, 0, 9, 0x65, 1, 2}},
    {"FourByteCut", 3, {0, 0, 0, 1, 0x09, 0, 0}},
    {"FourByteHuge", 3, {0xFF, 0xFF, 0xFF, 0xFF, 0x65}},
    {"TwoBytePastEnd", 1, {0, 2, 0x09, 0xF0, 0, 200, 0x65}},
    {"TwoByteCut", 1, {0, 1, 0x09, 0}},
    {"OneBytePastEnd", 0, {1, 0x09, 4, 0x65, 0x88}},
    // A 4-byte reading of this 1-byte stream would take 0x02 09 F0 02 as a
    // length; the right reading finds a unit cut short at the end.
    {"OneByteCutAtEnd", 0, {2, 0x09, 0xF0, 2, 0x65}},
};

TEST(ZOpenH264DecoderTest, LengthPrefixesOutsideTheSampleAreRefused) {
  for (const PrefixCase& c : kBadPrefixes) {
    SCOPED_TRACE(c.name);
    Bytes avcc = kEmptyAVCC;
    avcc[4] = uint8_t(0xFC | c.lengthSizeBits);
    ZOpenH264Decoder decoder;
    // The record must be accepted here, as it is what tells the decoder the prefix size; the
    // failure below then comes from the sample alone.
    ASSERT_EQ(decoder.setInputType(videoType(kZMediaFormatAVCC, 64, 64, &avcc)), kZResultOK);
    ZSmartPtr<ZMediaSample> sample;
    ZMediaSample::createWithBytes(sample, nullptr, c.sample.data(), c.sample.size(), 0, nullptr,
                                  0.0);
    EXPECT_EQ(decoder.putSample(sample), kZResultFail);
    const uint8_t* bytes = sample->buffer()->bytes();
    // Prefixes must not be overwritten with start codes inside the caller's buffer, not even for
    // the whole units that come before the broken one.
    EXPECT_EQ(Bytes(bytes, bytes + sample->buffer()->length()), c.sample);
    ZSmartPtr<ZMediaSample> picture;
    decoder.takeOutput(picture);
    EXPECT_FALSE(picture);
  }
}

TEST(ZOpenH264DecoderTest, NoSampleDoesNothingAndGarbageFails) {
  ZOpenH264Decoder decoder;
  EXPECT_EQ(decoder.putSample(nullptr), kZResultOK);
  // 0x65 marks an IDR slice, but no SPS or PPS comes before it, so there is nothing to decode it
  // with.
  const Bytes garbage = {0, 0, 0, 1, 0x65, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  ZSmartPtr<ZMediaSample> sample;
  ZMediaSample::createWithBytes(sample, nullptr, garbage.data(), garbage.size(), 0, nullptr, 0.0);
  EXPECT_EQ(decoder.putSample(sample), kZResultFail);  // no input type yet
  ASSERT_EQ(decoder.setInputType(videoType(kZMediaFormatH264, 64, 64)), kZResultOK);
  EXPECT_EQ(decoder.putSample(nullptr), kZResultOK);
  // The same sample is fed again now that a type is set, so this time the refusal is about its
  // content. Any negative result counts.
  EXPECT_LT(decoder.putSample(sample), 0);
  ZSmartPtr<ZMediaSample> picture;
  decoder.takeOutput(picture);
  EXPECT_FALSE(picture);
}

}  // namespace
