/*
 * Checks samples and their buffers, mainly through round trips: a sample is encoded, the record is
 * opened by a decoder, and a fresh mutable sample decodes it. Where a sample could not produce the
 * wanted record, the test writes the fields by hand: 0 holds the flags, 1 the time, 3 the bytes
 * and 4 a nested record of attachments. The remaining tests cover setting a buffer from its own
 * bytes, mutable copies and the time flag.
 */
#include "media/core/ZMediaSample.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/ZData.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"
#include "foundation/services/ZBinaryDecoder.h"
#include "foundation/services/ZBinaryEncoder.h"
#include "media/core/ZMediaSampleBuffer.h"

namespace {

ZSmartPtr<ZString> str(const char* text) {
  ZSmartPtr<ZString> s;
  ZString::stringWithUTF8String(s, text);
  return s;
}

// The decoder reads the record in place: the data lives beside it.
struct Indexed {
  // Declared before the decoder so that it is destroyed after it; members end in reverse order.
  ZSmartPtr<ZMutableData> data;
  ZSmartPtr<ZBinaryDecoder> decoder;
  ZBinaryDecoder* operator->() const { return decoder.get(); }
  operator ZBinaryDecoder*() const { return decoder.get(); }
};

// Encodes an object and opens the result for reading. The encoder ends with this function, so the
// returned value carries the reference to the bytes.
Indexed encodeAndIndex(MDataCoding* coding) {
  ZSmartPtr<ZBinaryEncoder> encoder(new ZBinaryEncoder);
  EXPECT_EQ(coding->encode(encoder), kZResultOK);
  Indexed result;
  encoder->data(result.data);
  result.decoder = new ZBinaryDecoder;
  EXPECT_EQ(result.decoder->setData(result.data->bytes(), result.data->length()), kZResultOK);
  return result;
}

// Field 1 is written when either time flag is set. A time of 2.5 gains kZMediaSampleHasTime on
// creation, -1.0 with no flags writes nothing, and kZMediaSampleCarriesTime alone writes the field
// without making the time valid.
TEST(ZMediaSampleTest, TimeAndFlagsInTheCodedForm) {
  struct Case {
    double time;
    uint64_t flags;
    bool carriesTime;
    double timeAfter;
  } cases[] = {
      {-1.0, 0, false, -1.0},
      {2.5, 0, true, 2.5},
      // Carried but not valid: the time travels, time() still says none.
      {-1.0, kZMediaSampleCarriesTime, true, -1.0},
  };
  for (const Case& c : cases) {
    ZSmartPtr<ZMediaSample> sample;
    ZMediaSample::createWithBytes(sample, nullptr, "abc", 3, c.flags, nullptr, c.time);
    EXPECT_EQ(sample->time(), c.timeAfter);
    Indexed decoder = encodeAndIndex(sample);
    EXPECT_EQ(decoder->countOfField(1), c.carriesTime ? 1u : 0u);
    ZSmartPtr<ZMutableMediaSample> back(new ZMutableMediaSample);
    ASSERT_EQ(back->decode(decoder), kZResultOK);
    EXPECT_EQ(back->time(), c.timeAfter);
    // Compared with the sample's flags and not the case's, because creation turned 0 into 8 for
    // the time 2.5.
    EXPECT_EQ(back->flags(), sample->flags());
    ASSERT_EQ(back->buffer()->length(), 3u);
    EXPECT_EQ(std::memcmp(back->buffer()->bytes(), "abc", 3), 0);
  }
}

TEST(ZMediaSampleTest, EmptyBufferAndEmptyAttachments) {
  ZSmartPtr<ZMutableDictionary> none;
  ZMutableDictionary::createEmpty(none);
  ZSmartPtr<ZMediaSample> sample;
  ZMediaSample::createWithBytes(sample, nullptr, nullptr, 0, 0, none, -1.0);
  Indexed decoder = encodeAndIndex(sample);
  // An empty dictionary still writes its nested record, but it comes back as no attachments at
  // all.
  EXPECT_EQ(decoder->countOfField(4), 1u);
  ZSmartPtr<ZMutableMediaSample> back(new ZMutableMediaSample);
  ASSERT_EQ(back->decode(decoder), kZResultOK);
  EXPECT_EQ(back->buffer()->length(), 0u);
  ZSmartPtr<ZMutableDictionary> attachments;
  back->attachments(attachments);
  EXPECT_FALSE(attachments);
}

TEST(ZMediaSampleTest, AttachmentsRoundTripAndOddPairsStop) {
  ZSmartPtr<ZMutableDictionary> attachments;
  ZMutableDictionary::createEmpty(attachments);
  ZSmartPtr<ZNumber> one;
  ZNumber::numberWithInt(one, 1);
  // The value comes first and the key second, so this stores the number 1 under "a".
  attachments->setObjectForKey(one, str("a"));
  attachments->setObjectForKey(str("x"), str("b"));
  attachments->setObjectForKey(one, str("c"));
  ZSmartPtr<ZMediaSample> sample;
  ZMediaSample::createWithBytes(sample, nullptr, "z", 1, 0, attachments, 1.0);
  ZSmartPtr<ZMutableMediaSample> back(new ZMutableMediaSample);
  // The temporary record lives to the end of the full expression, so its bytes are there for the
  // whole decode.
  ASSERT_EQ(back->decode(encodeAndIndex(sample)), kZResultOK);
  ZSmartPtr<ZMutableDictionary> got;
  back->attachments(got);
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->isEqual(attachments));

  // A nested record with a key and no value reads only the complete pairs.
  ZSmartPtr<ZBinaryEncoder> encoder(new ZBinaryEncoder);
  // Flags 0 ask for no time, so field 1 can be left out; the bytes field must be present even when
  // it is empty.
  EXPECT_EQ(encoder->encodeUInt32(0, 0), kZResultOK);
  EXPECT_EQ(encoder->encodeBytes("", 0, 3), kZResultOK);
  ZSmartPtr<MDataEncoder> nested;
  encoder->createNestedEncoder(nested);
  // In the nested record keys take the even fields and values the odd ones: "k" in 0 has its value
  // 5 in 1, while "dangling" in 2 has nothing in 3.
  EXPECT_EQ(nested->encodeString(str("k"), 0), kZResultOK);
  EXPECT_EQ(nested->encodeInt32(5, 1), kZResultOK);
  EXPECT_EQ(nested->encodeString(str("dangling"), 2), kZResultOK);
  EXPECT_EQ(encoder->encodeNested(nested, 4), kZResultOK);
  ZSmartPtr<ZMutableData> data;
  encoder->data(data);
  ZSmartPtr<ZBinaryDecoder> decoder(new ZBinaryDecoder);
  ASSERT_EQ(decoder->setData(data->bytes(), data->length()), kZResultOK);
  ZSmartPtr<ZMutableMediaSample> odd(new ZMutableMediaSample);
  ASSERT_EQ(odd->decode(decoder), kZResultOK);
  odd->attachments(got);
  ASSERT_TRUE(got);
  // Only "k" was kept, and the incomplete pair did not turn the decode into a failure.
  EXPECT_EQ(got->count(), 1u);
}

// A string field that is not UTF-8 reads as no string: the pair cannot be
// kept, so the decode must not report success.
TEST(ZMediaSampleTest, AttachmentWithInvalidUTF8Fails) {
  struct Case {
    const char* name;
    bool badKey;
  } cases[] = {{"key", true}, {"value", false}};
  // 0xC3 opens a two-byte sequence that 0x28 cannot continue, and 0xFF never occurs in UTF-8.
  // Three bytes match the length of the text they replace, so the lengths in the record stay
  // right.
  const char invalid[] = "\xC3\x28\xFF";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZSmartPtr<ZBinaryEncoder> encoder(new ZBinaryEncoder);
    EXPECT_EQ(encoder->encodeUInt32(0, 0), kZResultOK);
    EXPECT_EQ(encoder->encodeBytes("", 0, 3), kZResultOK);
    ZSmartPtr<MDataEncoder> nested;
    encoder->createNestedEncoder(nested);
    // A good pair comes first, so the test can tell a decode that stops at the bad pair from one
    // that drops everything.
    EXPECT_EQ(nested->encodeString(str("ok"), 0), kZResultOK);
    EXPECT_EQ(nested->encodeInt32(1, 1), kZResultOK);
    EXPECT_EQ(nested->encodeString(str("xyz"), 2), kZResultOK);
    EXPECT_EQ(nested->encodeString(str("abc"), 3), kZResultOK);
    EXPECT_EQ(encoder->encodeNested(nested, 4), kZResultOK);
    ZSmartPtr<ZMutableData> data;
    encoder->data(data);
    // Overwrite the key or value text in place with bytes of the same length.
    const char* target = c.badKey ? "xyz" : "abc";
    uint8_t* bytes = data->mutableBytes();
    bool replaced = false;
    // Adding 3 to i, rather than taking 3 from the length, keeps the unsigned comparison right for
    // data shorter than the target.
    for (uint64_t i = 0; i + 3 <= data->length() && !replaced; ++i)
      if (std::memcmp(bytes + i, target, 3) == 0) {
        std::memcpy(bytes + i, invalid, 3);
        replaced = true;
      }
    // Without a replacement the record would still be good and the check below would prove
    // nothing.
    ASSERT_TRUE(replaced);
    ZSmartPtr<ZBinaryDecoder> decoder(new ZBinaryDecoder);
    ASSERT_EQ(decoder->setData(data->bytes(), data->length()), kZResultOK);
    ZSmartPtr<ZMutableMediaSample> sample(new ZMutableMediaSample);
    // Failure results are negative when read as a signed 32-bit number; the test does not depend
    // on which one is returned.
    EXPECT_LT(int32_t(sample->decode(decoder)), 0);
    // The pair before the bad one stays.
    ZSmartPtr<ZMutableDictionary> got;
    sample->attachments(got);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->count(), 1u);
  }
}

// The record holds flags that ask for a time, but neither a time nor bytes. Decoding replaces the
// flags before it finds the time missing, so a failed decode leaves the sample partly changed.
TEST(ZMediaSampleTest, MissingFieldsFailAfterTheFlags) {
  ZSmartPtr<ZBinaryEncoder> encoder(new ZBinaryEncoder);
  EXPECT_EQ(encoder->encodeUInt32(kZMediaSampleHasTime, 0), kZResultOK);
  ZSmartPtr<ZMutableData> data;
  encoder->data(data);
  ZSmartPtr<ZBinaryDecoder> decoder(new ZBinaryDecoder);
  ASSERT_EQ(decoder->setData(data->bytes(), data->length()), kZResultOK);
  ZSmartPtr<ZMutableMediaSample> sample(new ZMutableMediaSample);
  sample->buffer()->setBytes("keep", 4);
  EXPECT_EQ(sample->decode(decoder), kZResultNotFound);
  EXPECT_EQ(sample->flags(), kZMediaSampleHasTime);
  // The old four bytes are still there, since the decode stopped before it touched the buffer.
  EXPECT_EQ(sample->buffer()->length(), 4u);
}

// Bytes taken from the buffer itself, while its storage shrinks or grows.
TEST(ZMediaSampleTest, BufferTakesItsOwnBytes) {
  ZSmartPtr<ZMediaSampleBuffer> exact(new ZMediaSampleBuffer);
  exact->setBytes("abcdef", 6);
  // Shrinks from 6 bytes to 3 with the source at offset 2, so "cde" has to move to the front of
  // the storage it is read from.
  exact->setBytes(exact->bytes() + 2, 3);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(exact->bytes()), 3), "cde");
  // Grows from 3 bytes to 6 while the source is the storage being grown.
  exact->appendBytes(exact->bytes(), 3);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(exact->bytes()), 6), "cdecde");

  // The same two steps with power-of-two growth: 8 bytes shrink to 7, then the 7 are appended to
  // themselves to make 14.
  ZSmartPtr<ZMediaSampleBuffer> pooled(new ZMediaSampleBuffer("abcdefgh", 8));
  pooled->setBytes(pooled->bytes() + 1, 7);
  pooled->appendBytes(pooled->bytes(), 7);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(pooled->bytes()), 14), "bcdefghbcdefgh");
}

TEST(ZMediaSampleTest, MutableCopyDropsAttachmentsKeepsBytes) {
  ZSmartPtr<ZMutableDictionary> attachments;
  ZMutableDictionary::createEmpty(attachments);
  attachments->setObjectForKey(str("v"), str("k"));
  ZSmartPtr<ZMediaType> type;
  ZMediaType::createVideo(type, kZMediaFormatZVS);
  ZSmartPtr<ZMediaSample> sample;
  // 0x200 is none of the named sample flags, so the copy has to carry unknown bits too. With the
  // time 4.0 the sample's flags become 0x208.
  ZMediaSample::createWithBytes(sample, type, "pix", 3, 0x200, attachments, 4.0);
  ZSmartPtr<ZObject> copy;
  sample->mutableCopy(copy);
  ZSmartPtr<ZMutableMediaSample> m = copy.cast<ZMutableMediaSample>();
  ASSERT_TRUE(m);
  // The buffers must differ, or writing to the copy would change the original.
  EXPECT_NE(m->buffer(), sample->buffer());
  ASSERT_EQ(m->buffer()->length(), 3u);
  EXPECT_EQ(std::memcmp(m->buffer()->bytes(), "pix", 3), 0);
  EXPECT_EQ(m->time(), 4.0);
  EXPECT_EQ(m->flags(), sample->flags());
  EXPECT_EQ(m->mediaType(), type.get());
  ZSmartPtr<ZMutableDictionary> got;
  m->attachments(got);
  EXPECT_FALSE(got);
  // Through a plain object pointer the mutable sample must still be recognised as its base class.
  EXPECT_NE(zCast<ZMediaSample>(static_cast<ZObject*>(m.get())), nullptr);
}

TEST(ZMediaSampleTest, MutableCreateClearsTimeFlagWithoutTime) {
  ZSmartPtr<ZMutableMediaSample> sample;
  // The flags go in as 8 | 1 = 9; the time -1.0 clears the 8 and leaves 1.
  ZMutableMediaSample::create(sample, nullptr, nullptr, kZMediaSampleHasTime | 1, -1.0);
  EXPECT_EQ(sample->flags(), 1u);
  ASSERT_TRUE(sample->buffer());
  EXPECT_EQ(sample->buffer()->length(), 0u);
}

}  // namespace
