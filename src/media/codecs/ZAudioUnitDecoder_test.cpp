/*
 * Covers what can be checked without outside programs: the exact bytes of the AAC configuration,
 * which input types are accepted and by which decoder, and the results of putSample() before and
 * after a type is set.
 */
#include <gtest/gtest.h>

#include "media/codecs/ZAudioUnitDecoder.h"
#include "media/core/ZMediaSample.h"
#include "media/core/ZMediaSampleBuffer.h"

namespace {

// A zero leaves the attribute out altogether, so such a type is refused for lacking it and not by
// the range check.
ZSmartPtr<ZMediaType> audio(int32_t format, int channels, int rate) {
  ZSmartPtr<ZMutableMediaType> type;
  ZMutableMediaType::createAudio(type, format);
  if (channels) type->setIntAttribute(kZMediaTypeChannels, channels);
  if (rate) type->setIntAttribute(kZMediaTypeSampleRate, rate);
  return ZSmartPtr<ZMediaType>(type.get());
}

// For 48000 Hz mono the index is 3, giving 0x1000 | 0x180 | 0x08 = 0x1188. The empty rows are a
// rate missing from the table and channel counts on either side of 1 to 7.
TEST(ZAudioUnitDecoderTest, BuildsTheAudioSpecificConfigOfAACLC) {
  struct Case {
    int rate, channels;
    std::vector<uint8_t> config;
  } cases[] = {{44100, 2, {0x12, 0x10}}, {48000, 2, {0x11, 0x90}}, {48000, 1, {0x11, 0x88}},
               {22050, 2, {0x13, 0x90}}, {8000, 1, {0x15, 0x88}},  {96000, 6, {0x10, 0x30}},
               {44000, 2, {}},           {44100, 0, {}},           {44100, 8, {}}};
  for (const Case& c : cases)
    EXPECT_EQ(ZAudioUnitDecoder::audioSpecificConfig(c.rate, c.channels), c.config)
        << c.rate << " " << c.channels;
}

// The expected names are those of the decoders libavcodec lists first, so they depend on how the
// library was built. A refused type must leave the name null, because the checks come before the
// search.
TEST(ZAudioUnitDecoderTest, OpensAACAndMP3OnlyAndKeepsGoingPastBadPackets) {
  struct Case {
    int32_t format;
    int channels, rate;
    const char* codec;  // null: refused
  } cases[] = {{kZMediaFormatMP4A, 2, 44100, "aac"},  {kZMediaFormatMP3, 2, 44100, "mp3float"},
               {kZMediaFormatMP3, 1, 24000, "mp3float"}, {kZMediaFormatOpus, 2, 48000, nullptr},
               {kZMediaFormatPCM, 2, 48000, nullptr}, {kZMediaFormatMP4A, 0, 44100, nullptr},
               {kZMediaFormatMP4A, 2, 0, nullptr}};
  for (const Case& c : cases) {
    ZSmartPtr<ZAudioUnitDecoder> decoder(new ZAudioUnitDecoder);
    const ZResult result = decoder->setInputType(audio(c.format, c.channels, c.rate));
    EXPECT_EQ(result, c.codec ? kZResultOK : kZResultFail) << c.format;
    ZSmartPtr<ZString> name;
    decoder->codecName(name);
    if (c.codec) {
      ASSERT_NE(name, nullptr);
      EXPECT_STREQ(name->UTF8String(), c.codec);
    } else {
      EXPECT_EQ(name, nullptr) << "no decoder searched";
    }
  }

  ZSmartPtr<ZAudioUnitDecoder> decoder(new ZAudioUnitDecoder);
  ZSmartPtr<ZMediaSample> junk;
  const uint8_t bytes[] = {0xFF, 0xF1, 0x50, 0x80, 0x02, 0x1F, 0xFC, 0x21, 0x00};
  ZMediaSample::createWithBytes(junk, audio(kZMediaFormatMP4A, 2, 44100), bytes, sizeof bytes, 0,
                                nullptr, 1.0);
  EXPECT_EQ(decoder->putSample(junk), kZResultFail);
  ASSERT_EQ(decoder->setInputType(audio(kZMediaFormatMP4A, 2, 44100)), kZResultOK);
  // Repeated so that the state left by one packet is shown not to stop the next from being
  // accepted.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(decoder->putSample(junk), kZResultOK);
  EXPECT_EQ(decoder->setOutputType(audio(kZMediaFormatPCM, 2, 44100)), kZResultFail);
}

}  // namespace
