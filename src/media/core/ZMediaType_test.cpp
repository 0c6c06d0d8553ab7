/*
 * Tests the stream description: its way through the binary coder and back, the state left after a
 * failed decode, the two kinds of comparison, casts and printed text. The helpers encoded and
 * decodeInto turn an object into bytes and bytes into an object. Where a test needs input that
 * encode would not produce, it writes the record field by field or byte by byte. Each test builds
 * its own objects, so the order of the tests does not matter.
 */
#include "media/core/ZMediaType.h"

#include <gtest/gtest.h>

#include "foundation/ZData.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"
#include "foundation/ZWriteByteBuffer.h"
#include "foundation/services/ZBinaryDecoder.h"
#include "foundation/services/ZBinaryEncoder.h"

namespace {

// Returns a std::string, a copy that outlives the text object released at the end.
std::string describe(const ZObject* object) {
  ZSmartPtr<ZString> text;
  object->description(text);
  return text->UTF8String();
}

ZSmartPtr<ZMutableData> encoded(MDataCoding* coding) {
  ZSmartPtr<ZBinaryEncoder> encoder(new ZBinaryEncoder);
  // EXPECT rather than ASSERT, since a fatal gtest assertion can only be used in a function that
  // returns void.
  EXPECT_EQ(coding->encode(encoder), kZResultOK);
  ZSmartPtr<ZMutableData> data;
  encoder->data(data);
  return data;
}

ZResult decodeInto(MDataCoding* coding, const ZData* data) {
  ZSmartPtr<ZBinaryDecoder> decoder(new ZBinaryDecoder);
  // A failure to accept the bytes comes back the same way as a failure to decode them. The caller
  // keeps data alive for the whole call.
  ZResult r = decoder->setData(data->bytes(), data->length());
  return r.failed() ? r : coding->decode(decoder);
}

TEST(ZMediaTypeTest, EncodesAndDecodesAttributes) {
  ZSmartPtr<ZMutableMediaType> type;
  ZMutableMediaType::createVideo(type, kZMediaFormatAVCC);
  type->setIntAttribute(kZMediaTypeWidth, 1920);
  type->setIntAttribute(kZMediaTypeHeight, 1080);
  ZSmartPtr<ZData> avcc;
  // The length is passed explicitly, so the bytes are not treated as a terminated string.
  ZData::dataWithBytes(avcc, "\x01\x64", 2);
  type->setAttribute(kZMediaTypeExtraDataAVCC, avcc);

  // The target starts with major type 0, format 0 and no attributes, so the checks below cannot
  // pass on leftover values.
  ZSmartPtr<ZMediaType> back(new ZMediaType);
  ASSERT_EQ(decodeInto(back, encoded(type)), kZResultOK);
  EXPECT_EQ(back->majorType(), kZMediaMajorTypeVideo);
  EXPECT_EQ(back->format(), kZMediaFormatAVCC);
  EXPECT_EQ(back->intAttribute(kZMediaTypeWidth), 1920);
  EXPECT_EQ(back->int64Attribute(kZMediaTypeHeight), 1080);
  ZSmartPtr<ZData> data;
  back->dataAttribute(data, kZMediaTypeExtraDataAVCC);
  ASSERT_TRUE(data);
  EXPECT_EQ(data->length(), 2u);
  // Compares a read-only type with a mutable one, so this also shows that the class does not
  // affect equality.
  EXPECT_TRUE(back->isEqual(type));
}

// An empty nested record must be accepted and not be mistaken for a missing field 2.
TEST(ZMediaTypeTest, EmptyAttributesRoundTrip) {
  ZSmartPtr<ZMediaType> type;
  ZMediaType::createAudio(type, kZMediaFormatOpus);
  ZSmartPtr<ZMediaType> back(new ZMediaType);
  ASSERT_EQ(decodeInto(back, encoded(type)), kZResultOK);
  EXPECT_TRUE(back->isEqual(type));
  EXPECT_FALSE(back->hasAttribute(kZMediaTypeWidth));
}

// Written by hand because a dictionary cannot hold one key twice, so encode would not produce such
// a record.
TEST(ZMediaTypeTest, RepeatedAttributeKeepsFirstOccurrence) {
  ZSmartPtr<ZBinaryEncoder> encoder(new ZBinaryEncoder);
  // encodeBool carries the major type here as in ZMediaType::encode; 2 is video.
  EXPECT_EQ(encoder->encodeBool(2, 0), kZResultOK);
  EXPECT_EQ(encoder->encodeUInt32(414, 1), kZResultOK);
  ZSmartPtr<MDataEncoder> nested;
  encoder->createNestedEncoder(nested);
  // 640 is written first and must win over the 320 that follows.
  EXPECT_EQ(nested->encodeInt32(640, kZMediaTypeWidth), kZResultOK);
  EXPECT_EQ(nested->encodeInt32(320, kZMediaTypeWidth), kZResultOK);
  EXPECT_EQ(encoder->encodeNested(nested, 2), kZResultOK);
  ZSmartPtr<ZMutableData> data;
  encoder->data(data);

  ZSmartPtr<ZMediaType> type(new ZMediaType);
  ASSERT_EQ(decodeInto(type, data), kZResultOK);
  EXPECT_EQ(type->intAttribute(kZMediaTypeWidth), 640);
}

// Both records have valid fields 0 and 1, so decode fails only once it gets to the attributes.
TEST(ZMediaTypeTest, MissingOrBadFieldsFail) {
  struct Case {
    const char* name;
    bool withAttributes;
    bool nestedValue;
    int32_t expected;
  } cases[] = {
      {"no field 2", false, false, kZResultNotFound},
      {"nested record as a value", true, true, kZResultFail},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZSmartPtr<ZBinaryEncoder> encoder(new ZBinaryEncoder);
    EXPECT_EQ(encoder->encodeBool(1, 0), kZResultOK);
    EXPECT_EQ(encoder->encodeUInt32(1000, 1), kZResultOK);
    if (c.withAttributes) {
      // The sample rate is valid and comes first; the nested record under the channels id then
      // fails. The rate already read must not show up in the target.
      ZSmartPtr<MDataEncoder> nested, inner;
      encoder->createNestedEncoder(nested);
      EXPECT_EQ(nested->encodeInt32(48000, kZMediaTypeSampleRate), kZResultOK);
      nested->createNestedEncoder(inner);
      EXPECT_EQ(inner->encodeInt32(1, 0), kZResultOK);
      EXPECT_EQ(nested->encodeNested(inner, kZMediaTypeChannels), kZResultOK);
      EXPECT_EQ(encoder->encodeNested(nested, 2), kZResultOK);
    }
    ZSmartPtr<ZMutableData> data;
    encoder->data(data);
    ZSmartPtr<ZMutableMediaType> type;
    // The target differs from the record in every value checked: video 414 with width 8 against
    // audio 1000. That makes it visible which parts were replaced.
    ZMutableMediaType::createVideo(type, 414);
    type->setIntAttribute(kZMediaTypeWidth, 8);
    EXPECT_EQ(int32_t(decodeInto(type, data)), c.expected);
    // Major type and format are replaced, the attributes stay.
    EXPECT_EQ(type->majorType(), kZMediaMajorTypeAudio);
    EXPECT_EQ(type->format(), kZMediaFormatPCM);
    EXPECT_EQ(type->intAttribute(kZMediaTypeWidth), 8);
    // Holds because decode gathers the values in a separate dictionary, which it drops on failure.
    EXPECT_FALSE(type->hasAttribute(kZMediaTypeSampleRate));
  }
}

// decode reads field 0 first and returns when it is absent, so the format 1000 in the record is
// not reached.
TEST(ZMediaTypeTest, MissingMajorTypeFailsBeforeAnythingIsReplaced) {
  ZSmartPtr<ZBinaryEncoder> encoder(new ZBinaryEncoder);
  EXPECT_EQ(encoder->encodeUInt32(1000, 1), kZResultOK);
  ZSmartPtr<ZMutableData> data;
  encoder->data(data);
  ZSmartPtr<ZMutableMediaType> type;
  ZMutableMediaType::createVideo(type, kZMediaFormatAVCC);
  EXPECT_TRUE(decodeInto(type, data).failed());
  EXPECT_EQ(type->majorType(), kZMediaMajorTypeVideo);
  EXPECT_EQ(type->format(), kZMediaFormatAVCC);
}

TEST(ZMediaTypeTest, PCMSameFormatIgnoresBlockAlignButEqualityDoesNot) {
  ZSmartPtr<ZMediaType> a, b;
  ZMediaType::createPCM(a, 2, 48000, 16);
  ZMediaType::createPCM(b, 2, 48000, 16);
  ZSmartPtr<ZObject> copy;
  b->mutableCopy(copy);
  // mutableCopy hands out a plain object, and the cast shows that it really is the mutable class.
  ZSmartPtr<ZMutableMediaType> c = copy.cast<ZMutableMediaType>();
  ASSERT_TRUE(c);
  // 4 bytes is one frame of 2 channels with 16 bits each: 2 * 16 / 8.
  c->setIntAttribute(kZMediaTypeBlockAlign, 4);
  EXPECT_TRUE(a->isEqual(b));
  EXPECT_FALSE(a->isEqual(c));
  // The block align is not among the three attributes compared for PCM, so it makes no difference
  // here.
  EXPECT_TRUE(a->isSameFormat(c));
  // The rate is one of the three, so 44100 against 48000 is enough to make the formats differ.
  c->setIntAttribute(kZMediaTypeSampleRate, 44100);
  EXPECT_FALSE(a->isSameFormat(c));
  EXPECT_FALSE(a->isSameFormat(nullptr));
  // The copy is independent of its source.
  EXPECT_FALSE(b->hasAttribute(kZMediaTypeBlockAlign));
}

// None of the types has attributes, and each of the two others differs from base in just one code,
// so each comparison tests one condition.
TEST(ZMediaTypeTest, SameFormatNeedsTheSameMajorTypeAndFormat) {
  ZSmartPtr<ZMutableMediaType> base, otherMajor, otherFormat;
  ZMutableMediaType::create(base, kZMediaMajorTypeVideo, kZMediaFormatAVCC);
  ZMutableMediaType::create(otherMajor, kZMediaMajorTypeAudio, kZMediaFormatAVCC);
  ZMutableMediaType::create(otherFormat, kZMediaMajorTypeVideo, kZMediaFormatZVS);
  EXPECT_TRUE(base->isSameFormat(base));
  EXPECT_FALSE(base->isSameFormat(otherMajor));
  EXPECT_FALSE(base->isSameFormat(otherFormat));
}

TEST(ZMediaTypeTest, MissingAttributesReadAsZeroAndNullRemoves) {
  ZSmartPtr<ZMutableMediaType> type;
  ZMutableMediaType::createVideo(type, kZMediaFormatAVCC);
  // Nothing is set yet, so this 0 means absent.
  EXPECT_EQ(type->intAttribute(kZMediaTypeWidth), 0);
  ZSmartPtr<ZData> avcc;
  ZData::dataWithBytes(avcc, "\x01", 1);
  type->setAttribute(kZMediaTypeExtraDataAVCC, avcc);
  EXPECT_EQ(type->int64Attribute(kZMediaTypeExtraDataAVCC), 0);  // not a number
  type->setIntAttribute(kZMediaTypeWidth, 640);
  // Null takes the removing branch of setAttribute; the other attribute has to survive it.
  type->setAttribute(kZMediaTypeWidth, nullptr);
  EXPECT_FALSE(type->hasAttribute(kZMediaTypeWidth));
  EXPECT_TRUE(type->hasAttribute(kZMediaTypeExtraDataAVCC));
}

TEST(ZMediaTypeTest, CopyIsNullAndCastsFollowTheClass) {
  ZSmartPtr<ZMediaType> type;
  ZMediaType::createVideo(type, kZMediaFormatZVS);
  ZSmartPtr<ZObject> copy;
  // copy leaves the pointer null for this class; mutableCopy is the call that duplicates a type.
  type->copy(copy);
  EXPECT_FALSE(copy);
  // Going through ZObject hides the static type, so the cast has to find the class at run time. A
  // read-only type must not pass as a mutable one, or its setters would be within reach.
  EXPECT_EQ(zCast<ZMutableMediaType>(static_cast<ZObject*>(type.get())), nullptr);
  EXPECT_NE(zCast<MDataCoding>(static_cast<ZObject*>(type.get())), nullptr);
  ZSmartPtr<ZMutableMediaType> mutableType;
  ZMutableMediaType::createVideo(mutableType, kZMediaFormatZVS);
  // The subclass must still be found under its base class, and below under the interface it
  // inherits from that base.
  EXPECT_NE(zCast<ZMediaType>(static_cast<ZObject*>(mutableType.get())), nullptr);
  EXPECT_NE(zCast<MDataCoding>(static_cast<ZObject*>(mutableType.get())), nullptr);
}

TEST(ZMediaTypeTest, Descriptions) {
  ZSmartPtr<ZMediaType> pcm;
  ZMediaType::createPCM(pcm, 2, 48000, 16);
  // The order is rate, channels, bits, while createPCM takes channels first.
  EXPECT_EQ(describe(pcm), "<pcm 48000x2x16>");
  ZSmartPtr<ZMutableMediaType> diff;
  ZMutableMediaType::createVideo(diff, kZMediaFormatRFBDiff);
  diff->setIntAttribute(kZMediaTypeWidth, 640);
  // The space before the closing bracket is the one written after each attribute.
  EXPECT_EQ(describe(diff), "<kZMediaTypeRFBDiff kZMediaTypeWidth: 640 >");
  // The compressed audio formats read like PCM.
  for (int32_t format : {kZMediaFormatMP4A, kZMediaFormatOpus}) {
    ZSmartPtr<ZMutableMediaType> audio;
    ZMutableMediaType::createAudio(audio, format);
    audio->setIntAttribute(kZMediaTypeSampleRate, 48000);
    audio->setIntAttribute(kZMediaTypeChannels, 2);
    // No depth is set, so the text ends with the "x" that follows the channels.
    EXPECT_EQ(describe(audio), "<" + std::string(ZMediaType::formatName(format)) + " 48000x2x>");
  }
  // 302 lies in a gap of the format table, between 301 and 304; id 12 lies in one of the attribute
  // table.
  EXPECT_EQ(ZMediaType::formatName(302), nullptr);
  EXPECT_EQ(ZMediaType::attributeName(kZMediaTypeUVOffset), nullptr);
  EXPECT_STREQ(ZMediaType::formatName(kZMediaFormatZVS), "zvs");
}

// Every format and attribute the header declares prints under its name.
TEST(ZMediaTypeTest, DeclaredCodesHaveTheirNames) {
  struct Case {
    int32_t code;
    const char* name;
  } formats[] = {
      {kZMediaFormatRGB565BE, "kZMediaTypeRGB565BE"}, {kZMediaFormatARGB, "kZMediaTypeARGB"},
      {kZMediaFormatYV12, "kZMediaTypeYV12"},         {kZMediaFormatNV12, "kZMediaTypeNV12"},
      {kZMediaFormatH264, "h264"},                    {kZMediaFormatRFBDiff, "kZMediaTypeRFBDiff"},
      {kZMediaFormatAVCC, "kZMediaTypeAVCC"},         {kZMediaFormatZVS, "zvs"},
      {kZMediaFormatPCM, "pcm"},                      {kZMediaFormatMP4A, "mp4a"},
      {kZMediaFormatOpus, "opus"},
  },
    attributes[] = {
        {kZMediaTypeFrameRate, "kZMediaTypeFrameRate"},
        {kZMediaTypeWidth, "kZMediaTypeWidth"},
        {kZMediaTypeHeight, "kZMediaTypeHeight"},
        {kZMediaTypeExtraDataAVCC, "kZMediaTypeExtraDataAVCC"},
        {kZMediaTypeSampleRate, "kZMediaTypeSampleRate"},
        {kZMediaTypeChannels, "kZMediaTypeChannels"},
        {kZMediaTypeDepthBits, "kZMediaTypeDepthBits"},
        {kZMediaTypeBlockAlign, "kZMediaTypeBlockAlign"},
    };
  for (const Case& c : formats) {
    const char* name = ZMediaType::formatName(c.code);
    // A missing name is replaced by "<null>", so a failure shows readable text next to the code.
    EXPECT_STREQ(name ? name : "<null>", c.name) << c.code;
  }
  for (const Case& c : attributes) {
    const char* name = ZMediaType::attributeName(c.code);
    EXPECT_STREQ(name ? name : "<null>", c.name) << c.code;
  }
}

// Codes without a name print as numbers; every attribute id, 0 too, goes
// over the wire and back.
TEST(ZMediaTypeTest, UnnamedCodesPrintAsNumbersAndEveryIdRoundTrips) {
  ZSmartPtr<ZMutableMediaType> type;
  ZMutableMediaType::createVideo(type, 302);
  type->setIntAttribute(kZMediaTypeUVOffset, 4);
  EXPECT_EQ(describe(type), "<302 12: 4 >");
  // The value depends on the id (0 gives 100, 1 gives 101, 24 gives 124), so values stored under
  // the wrong id would be noticed.
  for (int32_t id : {kZMediaTypeFrameRate, kZMediaTypeWidth, kZMediaTypeExtraDataHVCC})
    type->setIntAttribute(id, id + 100);
  ZSmartPtr<ZMediaType> back(new ZMediaType);
  ASSERT_EQ(decodeInto(back, encoded(type)), kZResultOK);
  EXPECT_TRUE(back->isEqual(type));
  // Id 0 is checked by value as well, since it could easily be taken for "no field".
  EXPECT_EQ(back->intAttribute(kZMediaTypeFrameRate), 100);
}

// Compressed audio with only some of its numbers prints those.
TEST(ZMediaTypeTest, AudioTextLeavesOutMissingNumbers) {
  ZSmartPtr<ZMutableMediaType> audio;
  ZMutableMediaType::createAudio(audio, kZMediaFormatOpus);
  // The space after the format name is written before any number is looked for, so it stays when
  // there is none.
  EXPECT_EQ(describe(audio), "<opus >");
  audio->setIntAttribute(kZMediaTypeChannels, 2);
  EXPECT_EQ(describe(audio), "<opus 2x>");
  // The depth is last and has no "x" after it.
  audio->setIntAttribute(kZMediaTypeDepthBits, 16);
  EXPECT_EQ(describe(audio), "<opus 2x16>");
}

// An attribute value the coder has no form for fails the encoding.
TEST(ZMediaTypeTest, AttributeWithoutAWireFormFailsTheEncoding) {
  ZSmartPtr<ZMutableMediaType> type;
  ZMutableMediaType::createVideo(type, kZMediaFormatZVS);
  ZSmartPtr<ZMutableDictionary> odd;
  ZMutableDictionary::createEmpty(odd);
  // setAttribute takes any object, so the dictionary is stored without complaint and the error
  // appears only in encode.
  type->setAttribute(kZMediaTypeWidth, odd);
  ZSmartPtr<ZBinaryEncoder> encoder(new ZBinaryEncoder);
  EXPECT_TRUE(type->encode(encoder).failed());
}

// Attribute ids on the wire are taken from 0 to the largest 32-bit id; a
// record with an id outside fails and leaves the attributes as they were.
TEST(ZMediaTypeTest, AttributeIdsOutsideTheIntRangeFail) {
  struct Case {
    int64_t field;
    bool accepted;
  } cases[] = {{0, true}, {INT32_MAX, true}, {int64_t{INT32_MAX} + 1, false}, {-1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    ZSmartPtr<ZWriteByteBuffer> nested(new ZWriteByteBuffer);
    // A tag is the field number times 8 plus a kind in the low three bits: 0 for a number, 6 for a
    // nested record. The product needs the 64 bits of field, as 2147483647 * 8 does not fit in 32.
    EXPECT_EQ(nested->writeVarInt(c.field * 8), kZResultOK);  // the tag of a number under that id
    EXPECT_EQ(nested->writeVarInt(77), kZResultOK);
    ZSmartPtr<ZWriteByteBuffer> outer(new ZWriteByteBuffer);
    EXPECT_EQ(outer->writeVarInt(0), kZResultOK);  // field 0, a number: the major type
    EXPECT_EQ(outer->writeVarInt(kZMediaMajorTypeVideo), kZResultOK);
    EXPECT_EQ(outer->writeVarInt(1 * 8), kZResultOK);  // field 1, a number: the format
    EXPECT_EQ(outer->writeVarInt(kZMediaFormatZVS), kZResultOK);
    // The tag is 22. A nested record is its tag, its length in bytes, then the bytes, so the inner
    // buffer has to be complete before this point.
    EXPECT_EQ(outer->writeVarInt(2 * 8 + 6), kZResultOK);  // field 2, nested
    EXPECT_EQ(outer->writeVarInt(int64_t(nested->length())), kZResultOK);
    EXPECT_EQ(outer->writeBytes(nested->bytes(), nested->length()), kZResultOK);
    ZSmartPtr<ZData> data;
    ZData::dataWithBytes(data, outer->bytes(), outer->length());

    ZSmartPtr<ZMutableMediaType> type;
    ZMutableMediaType::createVideo(type, kZMediaFormatZVS);
    // The width marks the old attributes: it must be gone after a success, because decode replaces
    // the dictionary whole, and still be 8 after a failure.
    type->setIntAttribute(kZMediaTypeWidth, 8);
    const ZResult r = decodeInto(type, data);
    EXPECT_EQ(r.succeeded(), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(type->intAttribute(int32_t(c.field)), 77);
      EXPECT_FALSE(type->hasAttribute(kZMediaTypeWidth));
    } else {
      EXPECT_EQ(type->intAttribute(kZMediaTypeWidth), 8);
    }
  }
}

}  // namespace
