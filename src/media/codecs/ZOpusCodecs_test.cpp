/*
 * Tests the Opus encoder and decoder by themselves, without outside programs: which types they
 * take, how the encoder cuts and times packets, and what the decoder keeps when packets are
 * refused. Small helpers build types, samples and a sine, and the first test fetches both codecs
 * through the class registry, so their registration is covered too. The decoder test feeds on
 * packets that the encoder makes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "foundation/ZClassFactory.h"
#include "media/codecs/ZOpusDecoder.h"
#include "media/codecs/ZOpusEncoder.h"
#include "media/core/ZMediaSample.h"
#include "media/core/ZMediaSampleBuffer.h"

namespace {

ZSmartPtr<ZMediaType> pcm(int channels, int rate, int bits = 16) {
  ZSmartPtr<ZMediaType> type;
  ZMediaType::createPCM(type, channels, rate, bits);
  return type;
}

ZSmartPtr<ZMediaType> opus(int channels, int rate) {
  ZSmartPtr<ZMutableMediaType> type;
  ZMutableMediaType::createAudio(type, kZMediaFormatOpus);
  type->setIntAttribute(kZMediaTypeChannels, channels);
  type->setIntAttribute(kZMediaTypeSampleRate, rate);
  return ZSmartPtr<ZMediaType>(type.get());
}

// The phase depends on the absolute frame number, so a caller that passes the frames already made
// as first gets pieces that join without a jump.
std::vector<int16_t> sine(int rate, int channels, int frames, double frequency, int first = 0) {
  std::vector<int16_t> out;
  for (int f = first; f < first + frames; ++f)
    for (int ch = 0; ch < channels; ++ch)
      out.push_back(static_cast<int16_t>(std::lround(12000 * std::sin(2 * M_PI * frequency * f / rate))));
  return out;
}

ZSmartPtr<ZMediaSample> sampleOf(ZMediaType* type, const void* bytes, size_t length, double time) {
  ZSmartPtr<ZMediaSample> sample;
  ZMediaSample::createWithBytes(sample, type, bytes, length, 0, nullptr, time);
  return sample;
}

// Walks the implementations registered under name by index until one has the wanted class name.
// Every candidate is really created, and a rejected one is let go at the end of its turn. The loop
// relies on the registry giving null past the last index.
template <class T>
ZSmartPtr<T> fromRegistry(const char* name, const char* implementation) {
  ZSmartPtr<ZClassFactory> registry;
  ZClassFactory::sharedInstance(registry);
  for (uint64_t i = 0;; ++i) {
    ZSmartPtr<ZObject> object;
    registry->createImplementation(object, ZClassFactory::kCompareAddress, name, i);
    if (!object) return nullptr;
    if (strcmp(object->className(), implementation) == 0) return object.cast<T>();
  }
}

TEST(ZOpusCodecsTest, TypesOutsideWhatLibopusTakesAreRefused) {
  ZSmartPtr<ZOpusEncoder> encoder = fromRegistry<ZOpusEncoder>(ZAudioEncoder::kClassName, "ZOpusEncoder");
  ZSmartPtr<ZOpusDecoder> decoder = fromRegistry<ZOpusDecoder>(ZAudioDecoder::kClassName, "ZOpusDecoder");
  ASSERT_NE(encoder, nullptr);
  ASSERT_NE(decoder, nullptr);
  struct Case {
    int channels, rate, bits;
    bool accepted;
  } cases[] = {{2, 48000, 16, true},  {1, 8000, 16, true},   {1, 12000, 16, true},
               {2, 16000, 16, true},  {2, 24000, 16, true},  {2, 44100, 16, false},
               {1, 22050, 16, false}, {3, 48000, 16, false}, {0, 48000, 16, false}};
  // The same two objects go through all the cases, so an accepted type has to work after other
  // types were accepted or refused.
  for (const Case& c : cases) {
    // Comparing two booleans checks acceptance and refusal in one line, whatever the code of the
    // refusal.
    EXPECT_EQ(encoder->setInputType(pcm(c.channels, c.rate, c.bits)) == kZResultOK, c.accepted)
        << c.channels << " " << c.rate;
    EXPECT_EQ(decoder->setInputType(opus(c.channels, c.rate)) == kZResultOK, c.accepted)
        << c.channels << " " << c.rate;
  }
  // Rate and channels are valid here, so the sample depth alone causes the refusal.
  EXPECT_EQ(encoder->setInputType(pcm(2, 48000, 8)), kZResultFail);
  EXPECT_EQ(encoder->setInputType(pcm(2, 48000, 24)), kZResultFail);
  EXPECT_EQ(decoder->setInputType(pcm(2, 48000)), kZResultFail);
  // ZOpusDecoder does not override setOutputType, so this answer comes from its base class.
  EXPECT_EQ(decoder->setOutputType(pcm(2, 48000)), kZResultNotImplemented);
  EXPECT_EQ(encoder->setOutputType(opus(2, 48000)), kZResultOK);
  EXPECT_EQ(encoder->setOutputType(pcm(2, 48000)), kZResultFail);
  ZSmartPtr<ZString> name;
  decoder->codecName(name);
  EXPECT_STREQ(name->UTF8String(), "opus");

  // Before any type: nothing reaches the library.
  ZSmartPtr<ZOpusDecoder> fresh(new ZOpusDecoder);
  const uint8_t packet[] = {0xFC, 0xFF, 0xFE};
  EXPECT_EQ(fresh->putSample(sampleOf(opus(2, 48000), packet, sizeof packet, 0)), kZResultFail);
  ZSmartPtr<ZArray> types;
  fresh->outputTypes(types);
  // Without an input type the decoder still offers one entry, a bare PCM type.
  ASSERT_EQ(types->count(), 1u);
  EXPECT_EQ(zCast<ZMediaType>(types->objectAtIndexUnretained(0))->format(), kZMediaFormatPCM);
  ZSmartPtr<ZOpusEncoder> freshEncoder(new ZOpusEncoder);
  EXPECT_EQ(freshEncoder->putSample(sampleOf(pcm(2, 48000), packet, 2, 0)), kZResultFail);
}

TEST(ZOpusCodecsTest, EncoderCutsTwentyMillisecondPacketsAndTimesThem) {
  // The counts follow from a frame of 20 ms. In the last case a frame is 160 samples, or 320
  // bytes: the second put brings 200 samples, makes a packet and leaves 40; the fourth brings
  // these to 240, makes another and leaves 80, which are 160 bytes.
  struct Case {
    int channels, rate;
    std::vector<int> pieces;  // frames per sample put
    int packets;
    size_t pending;  // bytes
  } cases[] = {
      {2, 48000, {480}, 0, 1920},            // 10 ms: nothing yet
      {2, 48000, {480, 480}, 1, 0},          // the second 10 ms completes one
      {1, 16000, {800}, 2, 320},             // 50 ms: two packets, 10 ms left
      {1, 8000, {100, 100, 100, 100}, 2, 160},
  };
  for (const Case& c : cases) {
    ZSmartPtr<ZOpusEncoder> encoder(new ZOpusEncoder);
    ASSERT_EQ(encoder->setInputType(pcm(c.channels, c.rate)), kZResultOK);
    int first = 0;
    // A start other than 0 exposes an encoder that counts time from its first packet instead of
    // using the sample's time.
    const double start = 3.25;
    for (int frames : c.pieces) {
      const std::vector<int16_t> pcmBytes = sine(c.rate, c.channels, frames, 440, first);
      // Each piece carries the time of its own first frame, as a live source would give it.
      ASSERT_EQ(encoder->putSample(sampleOf(pcm(c.channels, c.rate), pcmBytes.data(),
                                            pcmBytes.size() * 2,
                                            start + static_cast<double>(first) / c.rate)),
                kZResultOK);
      first += frames;
    }
    std::vector<ZSmartPtr<ZMediaSample>> packets;
    for (ZSmartPtr<ZMediaSample> out; encoder->takeOutput(out), out;) packets.push_back(out);
    ASSERT_EQ(static_cast<int>(packets.size()), c.packets) << c.rate;
    for (size_t i = 0; i < packets.size(); ++i) {
      // A packet's time is that of its first sample, even when that sample came with an earlier
      // put. In the 8 kHz case the fourth put is stamped 3.2875 with 140 samples (0.0175 s)
      // waiting, so its packet gets 3.27.
      EXPECT_NEAR(packets[i]->time(), start + 0.02 * static_cast<double>(i), 1e-9);
      EXPECT_GT(packets[i]->buffer()->length(), 0u);
      EXPECT_EQ(packets[i]->mediaType()->format(), kZMediaFormatOpus);
    }
    EXPECT_EQ(encoder->pendingBytes(), c.pending);
  }
}

TEST(ZOpusCodecsTest, DecoderKeepsTheLastPacketsPCMAndSurvivesBadPackets) {
  ZSmartPtr<ZOpusEncoder> encoder(new ZOpusEncoder);
  ASSERT_EQ(encoder->setInputType(pcm(2, 48000)), kZResultOK);
  // 960 frames are 20 ms at 48 kHz, so this makes exactly two packets.
  const std::vector<int16_t> sound = sine(48000, 2, 960 * 2, 1000);
  ASSERT_EQ(encoder->putSample(sampleOf(pcm(2, 48000), sound.data(), sound.size() * 2, 0.0)), kZResultOK);
  ZSmartPtr<ZMediaSample> first, second;
  encoder->takeOutput(first);
  encoder->takeOutput(second);
  ASSERT_TRUE(first && second);

  ZSmartPtr<ZOpusDecoder> decoder(new ZOpusDecoder);
  ASSERT_EQ(decoder->setInputType(opus(2, 48000)), kZResultOK);
  ASSERT_EQ(decoder->putSample(first), kZResultOK);
  // The first packet's PCM is left untaken on purpose, so that the second has something to
  // replace.
  ASSERT_EQ(decoder->putSample(second), kZResultOK);
  // Garbage and an empty packet are refused; the pending PCM stays.
  struct Bad {
    std::vector<uint8_t> bytes;
  } bad[] = {{{0xFF}}, {{}}, {{0x03, 0xFF, 0xFF, 0xFF}}};
  // The time 9.0 matches neither real packet, so PCM from a bad one would also be noticed by its
  // time.
  for (const Bad& b : bad)
    EXPECT_EQ(decoder->putSample(sampleOf(opus(2, 48000), b.bytes.data(), b.bytes.size(), 9.0)),
              kZResultFail);
  ZSmartPtr<ZMediaSample> out;
  decoder->takeOutput(out);
  ASSERT_NE(out, nullptr);
  // 960 frames of two channels with two bytes each, 3840 bytes: one packet's PCM, not both.
  EXPECT_EQ(out->buffer()->length(), 960u * 2 * 2);
  // 0.02 is the second packet's time, which shows that the later put won.
  EXPECT_NEAR(out->time(), 0.02, 1e-9);
  EXPECT_EQ(out->mediaType()->intAttribute(kZMediaTypeDepthBits), 16);
  // Taking the output empties the slot, so a second call gives null.
  decoder->takeOutput(out);
  EXPECT_EQ(out, nullptr);
}

}  // namespace
