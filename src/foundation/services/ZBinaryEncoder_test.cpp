/*
 * Checks the encoder's exact bytes and its failure behaviour, on its own buffer and through
 * streams. A recording stream keeps what it accepts and can be told to fail from a given write on,
 * which exposes how the encoder splits a field into writes. writeRecord produces one broad sample
 * record that is compared between the buffer, a plain stream and a gzip round trip, and partly
 * read back with the decoder. Expected bytes elsewhere are written out by hand from the tag rule.
 */
#include "foundation/services/ZBinaryEncoder.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "foundation/ZData.h"
#include "foundation/ZDataInputStream.h"
#include "foundation/ZDataOutputStream.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"
#include "foundation/services/ZBinaryCodingTesting.h"
#include "foundation/services/ZBinaryDecoder.h"
#include "foundation/services/ZGUnZipStream.h"
#include "foundation/services/ZGZipStream.h"

namespace {

using Bytes = std::vector<uint8_t>;

using namespace codingtest;

// Keeps every write; the write numbered failAt (from 1) and every later one
// fail with the code. Empty writes are refused, as some streams do.
class ZRecordingOutputStream : public ZOutputStream {
 public:
  static constexpr const char kRecordingName[] = "ZRecordingOutputStream";
  const char* className() const override { return kRecordingName; }

  // With failAt left at 0 no write fails on purpose; only empty ones are refused.
  explicit ZRecordingOutputStream(int failAt = 0, int32_t failure = kZResultFail)
      : m_failAt(failAt), m_failure(failure) {}

  ZResult write(const void* bytes, uint64_t length) override {
    // Counted before any refusal, so writes is the number of attempts, including the failed one.
    ++writes;
    if (length == 0) return kZResultFail;
    if (m_failAt && writes >= m_failAt) return ZResult(m_failure);
    const auto* p = static_cast<const uint8_t*>(bytes);
    received.insert(received.end(), p, p + length);
    return kZResultOK;
  }

  int writes = 0;
  Bytes received;

 private:
  int m_failAt;
  int32_t m_failure;
};

// Every kind of field, written into any encoder.
ZResult writeRecord(MDataEncoder* e) {
  ZSmartPtr<ZTestPoint> point(new ZTestPoint);
  point->x = -7;
  point->label = str("p\xC3\xA9");
  ZSmartPtr<ZNumber> number;
  ZNumber::numberWithDouble(number, 2.5);
  const uint8_t raw[] = {9, 8, 7};
  ZResult r = kZResultOK;
  // The lambdas capture by reference, so the point, the number and the raw bytes above must stay
  // alive until the loop below has run. The field numbers run from 0 to 17 without a gap.
  const std::function<ZResult()> steps[] = {
      [&] { return e->encodeBool(1, 0); },
      [&] { return e->encodeUInt16(65535, 1); },
      [&] { return e->encodeUInt32(4294967295u, 2); },
      [&] { return e->encodeUInt64(std::numeric_limits<uint64_t>::max(), 3); },
      [&] { return e->encodeInt8(-128, 4); },
      [&] { return e->encodeInt16(-300, 5); },
      [&] { return e->encodeInt32(-70000, 6); },
      [&] { return e->encodeInt64(std::numeric_limits<int64_t>::min(), 7); },
      [&] { return e->encodeInteger(123456789L, 8); },
      [&] { return e->encodeFloat(1.5f, 9); },
      [&] { return e->encodeDouble(-0.25, 10); },
      [&] { return e->encodeBytes(raw, sizeof raw, 11); },
      [&] { return e->encodeBytes(nullptr, 0, 12); },
      [&] { return e->encodeNumber(number, 13); },
      [&] { return e->encodeString(str(""), 14); },
      [&] { return e->encodeObject(str("text"), 15); },
      [&] { return e->encodeObject(nullptr, 16); },
      [&] { return e->encodeObject(point, 17); },
  };
  for (const auto& step : steps) {
    r = step();
    if (r.failed()) return r;
  }
  ZSmartPtr<MDataEncoder> nested;
  e->createNestedEncoder(nested);
  // The nested record needs only one field; its bytes are 00 02. It becomes field 18 of the outer
  // record.
  r = nested->encodeInt32(1, 0);
  return r.failed() ? r : e->encodeNested(nested, 18);
}

Bytes dataRecord() {
  ZSmartPtr<ZBinaryEncoder> e(new ZBinaryEncoder);
  EXPECT_EQ(writeRecord(e), kZResultOK);
  return Bytes(e->bytes(), e->bytes() + e->length());
}

TEST(ZBinaryEncoderTest, StreamReceivesTheSameBytesAsData) {
  ZSmartPtr<ZRecordingOutputStream> stream(new ZRecordingOutputStream);
  ZSmartPtr<ZBinaryEncoder> e(new ZBinaryEncoder(stream));
  ASSERT_EQ(writeRecord(e), kZResultOK);
  const Bytes want = dataRecord();
  EXPECT_EQ(stream->received, want);
  // Nothing stays in the encoder itself.
  ZSmartPtr<ZMutableData> data;
  e->data(data);
  EXPECT_FALSE(data);
  EXPECT_EQ(e->bytes(), nullptr);
  EXPECT_EQ(e->length(), 0u);

  ZSmartPtr<ZBinaryDecoder> d(new ZBinaryDecoder);
  // The decoder does not copy the record, so stream->received must stay unchanged while d and its
  // nested decoder are in use.
  ASSERT_EQ(d->setData(stream->received.data(), stream->received.size()), kZResultOK);
  // Fields 0 to 17 come from the steps and field 18 from the nested encoder, one entry each, null
  // and empty values included.
  EXPECT_EQ(d->fieldCount(), 19u);
  ZSmartPtr<MDataDecoder> nested;
  // Field 17 was written by encodeObject, which stores a self-coding object as a nested record;
  // that is why decodeNested can open it.
  ASSERT_EQ(d->decodeNested(nested, 17, 0), kZResultOK);
  // A fresh point, so the values checked below can only have come from the record.
  ZSmartPtr<ZTestPoint> point(new ZTestPoint);
  ASSERT_EQ(point->decode(nested), kZResultOK);
  EXPECT_EQ(point->x, -7);
  EXPECT_STREQ(point->label->UTF8String(), "p\xC3\xA9");
}

TEST(ZBinaryEncoderTest, FailedWriteEndsTheOperationAndEarlierBytesStay) {
  struct Case {
    const char* name;
    std::function<ZResult(ZBinaryEncoder*)> write;
    int failAt;
    // What the stream accepted before the failing write.
    Bytes kept;
  };
  // failAt picks the piece that fails: a string is written as tag, length and content, a number as
  // tag and value. The kept bytes are the earlier pieces. For a string in field 2 the tag is (2 <<
  // 3) | 4 = 20, zig-zag 0x28, and the length 3 becomes 0x06; for a float in field 1 the tag is (1
  // << 3) | 1 = 9, zig-zag 0x12.
  const Case cases[] = {
      {"string value", [](ZBinaryEncoder* e) { return e->encodeString(str("abc"), 2); }, 3,
       {0x28, 0x06}},
      {"string length", [](ZBinaryEncoder* e) { return e->encodeString(str("abc"), 2); }, 2,
       {0x28}},
      {"string tag", [](ZBinaryEncoder* e) { return e->encodeString(str("abc"), 2); }, 1, {}},
      {"integer value", [](ZBinaryEncoder* e) { return e->encodeInt32(1, 0); }, 2, {0x00}},
      {"integer tag", [](ZBinaryEncoder* e) { return e->encodeInt32(1, 0); }, 1, {}},
      {"double tag", [](ZBinaryEncoder* e) { return e->encodeDouble(1.0, 1); }, 1, {}},
      {"float value", [](ZBinaryEncoder* e) { return e->encodeFloat(1.0f, 1); }, 2, {0x12}},
      {"float tag", [](ZBinaryEncoder* e) { return e->encodeFloat(1.0f, 1); }, 1, {}},
      {"coded object body",
       [](ZBinaryEncoder* e) {
         // The point is encoded into a buffer of its own, so the stream sees just three writes:
         // tag, length and the whole body. The tag is (3 << 3) | 6 = 30, zig-zag 0x3C, and 0x0A is
         // the zig-zag form of a five-byte body.
         ZSmartPtr<ZTestPoint> p(new ZTestPoint);
         p->label = str("x");
         return e->encodeObject(p, 3);
       },
       3, {0x3C, 0x0A}},
  };
  for (const Case& c : cases) {
    ZSmartPtr<ZRecordingOutputStream> stream(
        new ZRecordingOutputStream(c.failAt, kZResultSocketBrokenPipe));
    ZSmartPtr<ZBinaryEncoder> e(new ZBinaryEncoder(stream));
    EXPECT_EQ(c.write(e), kZResultSocketBrokenPipe) << c.name;
    EXPECT_EQ(stream->received, c.kept) << c.name;
    // Equality shows that nothing more was attempted after the failure, since a further write
    // would have raised the count.
    EXPECT_EQ(stream->writes, c.failAt) << c.name;
  }
}

// The object's own failure is the answer, and its field is not written.
TEST(ZBinaryEncoderTest, CodedObjectThatFailsLeavesNoField) {
  ZSmartPtr<ZMutableString> label;
  ZMutableString::create(label);
  // A high surrogate with no low one after it has no UTF-8 form, so encoding the label must fail.
  const char16_t lone[] = {u'a', 0xD800};
  label->appendCharacters(lone, 2);
  ZSmartPtr<ZTestPoint> point(new ZTestPoint);
  point->label = label.get();
  ZSmartPtr<ZBinaryEncoder> e(new ZBinaryEncoder);
  EXPECT_EQ(e->encodeObject(point, 3), kZResultInvalidArguments);
  // Not even the tag may be present: the outer encoder writes only after the object has encoded
  // itself completely.
  EXPECT_EQ(e->length(), 0u);
}

// A number object writes what the direct call for its kind writes; a null
// string writes an empty one.
TEST(ZBinaryEncoderTest, ObjectsWriteAsTheirDirectCalls) {
  // Each call gets a new encoder, so the two byte strings compared hold one field each and start
  // from nothing.
  auto bytesOf = [](const std::function<ZResult(ZBinaryEncoder*)>& write) {
    ZSmartPtr<ZBinaryEncoder> e(new ZBinaryEncoder);
    EXPECT_EQ(write(e), kZResultOK);
    return Bytes(e->bytes(), e->bytes() + e->length());
  };
  struct Case {
    const char* name;
    std::function<void(ZSmartPtr<ZNumber>&)> make;
    std::function<ZResult(ZBinaryEncoder*)> direct;
  };
  // Every pair uses field 4, so a difference can only come from the wire type or the value. The
  // extremes cover both ends of the varint: the smallest int64_t zig-zags to all ones and needs
  // ten bytes, while the largest uint64_t is cast to -1 and needs one.
  const Case cases[] = {
      {"bool", [](ZSmartPtr<ZNumber>& n) { ZNumber::numberWithBool(n, true); },
       [](ZBinaryEncoder* e) { return e->encodeBool(1, 4); }},
      {"int", [](ZSmartPtr<ZNumber>& n) { ZNumber::numberWithInt(n, -5); },
       [](ZBinaryEncoder* e) { return e->encodeInt32(-5, 4); }},
      {"long long",
       [](ZSmartPtr<ZNumber>& n) {
         ZNumber::numberWithLongLong(n, std::numeric_limits<int64_t>::min());
       },
       [](ZBinaryEncoder* e) { return e->encodeInt64(std::numeric_limits<int64_t>::min(), 4); }},
      {"unsigned int",
       [](ZSmartPtr<ZNumber>& n) { ZNumber::numberWithUnsignedInt(n, 4294967295u); },
       [](ZBinaryEncoder* e) { return e->encodeUInt32(4294967295u, 4); }},
      {"unsigned long long",
       [](ZSmartPtr<ZNumber>& n) {
         ZNumber::numberWithUnsignedLongLong(n, std::numeric_limits<uint64_t>::max());
       },
       [](ZBinaryEncoder* e) { return e->encodeUInt64(std::numeric_limits<uint64_t>::max(), 4); }},
      {"float", [](ZSmartPtr<ZNumber>& n) { ZNumber::numberWithFloat(n, 1.5f); },
       [](ZBinaryEncoder* e) { return e->encodeFloat(1.5f, 4); }},
      {"double", [](ZSmartPtr<ZNumber>& n) { ZNumber::numberWithDouble(n, -0.25); },
       [](ZBinaryEncoder* e) { return e->encodeDouble(-0.25, 4); }},
  };
  for (const Case& c : cases) {
    ZSmartPtr<ZNumber> number;
    c.make(number);
    EXPECT_EQ(bytesOf([&](ZBinaryEncoder* e) { return e->encodeNumber(number, 4); }),
              bytesOf(c.direct))
        << c.name;
    // The same number through the class dispatch of encodeObject, which has to end in
    // encodeNumber.
    EXPECT_EQ(bytesOf([&](ZBinaryEncoder* e) { return e->encodeObject(number, 4); }),
              bytesOf(c.direct))
        << c.name;
  }
  EXPECT_EQ(bytesOf([](ZBinaryEncoder* e) { return e->encodeString(nullptr, 2); }),
            bytesOf([](ZBinaryEncoder* e) { return e->encodeString(str(""), 2); }));
}

TEST(ZBinaryEncoderTest, WritesNoEmptyPieces) {
  // This stream refuses empty writes, so the two calls succeed only if the encoder skips the
  // content write of an empty value.
  ZSmartPtr<ZRecordingOutputStream> stream(new ZRecordingOutputStream);
  ZSmartPtr<ZBinaryEncoder> e(new ZBinaryEncoder(stream));
  ASSERT_EQ(e->encodeBytes(nullptr, 0, 1), kZResultOK);
  ASSERT_EQ(e->encodeString(str(""), 2), kZResultOK);
  // Each field is a tag and a zero length: (1 << 3) | 3 = 11 gives 0x16 for bytes, (2 << 3) | 4 =
  // 20 gives 0x28 for a string.
  EXPECT_EQ(stream->received, (Bytes{0x16, 0x00, 0x28, 0x00}));
}

TEST(ZBinaryEncoderTest, StreamEncoderCannotBeNested) {
  ZSmartPtr<ZRecordingOutputStream> stream(new ZRecordingOutputStream);
  ZSmartPtr<ZBinaryEncoder> outer(new ZBinaryEncoder);
  ZSmartPtr<ZBinaryEncoder> streaming(new ZBinaryEncoder(stream));
  // These bytes went to the stream and the encoder kept no copy, which leaves encodeNested nothing
  // to embed.
  ASSERT_EQ(streaming->encodeInt32(1, 0), kZResultOK);
  EXPECT_EQ(outer->encodeNested(streaming, 2), kZResultFail);
  // The refusal comes before the tag, so the outer record is untouched.
  EXPECT_EQ(outer->length(), 0u);
  // A nested encoder handed out by a streaming one holds its own bytes.
  ZSmartPtr<MDataEncoder> nested;
  streaming->createNestedEncoder(nested);
  ASSERT_EQ(nested->encodeInt32(1, 0), kZResultOK);
  ASSERT_EQ(streaming->encodeNested(nested, 2), kZResultOK);
  // 00 02 is the field written directly above. Then come the nested tag, (2 << 3) | 6 = 22 as
  // 0x2C, the length 2 as 0x04, and the nested record 00 02.
  EXPECT_EQ(stream->received, (Bytes{0x00, 0x02, 0x2C, 0x04, 0x00, 0x02}));
}

TEST(ZBinaryEncoderTest, NullStreamFails) {
  ZSmartPtr<ZBinaryEncoder> e(new ZBinaryEncoder(nullptr));
  EXPECT_EQ(e->encodeInt32(1, 0), kZResultNotReady);
  // A null object is written as a tag alone, so here the tag write itself must report the missing
  // stream.
  EXPECT_EQ(e->encodeObject(nullptr, 0), kZResultNotReady);
}

TEST(ZBinaryEncoderTest, RecordThroughACompressingStream) {
  ZSmartPtr<ZMutableData> packed;
  ZMutableData::data(packed);
  ZSmartPtr<ZDataOutputStream> sink;
  ZDataOutputStream::streamWithData(sink, packed);
  ZSmartPtr<ZGZipStream> gzip(new ZGZipStream(kZZLibFramingGZip));
  gzip->setDestination(sink);
  ZSmartPtr<ZBinaryEncoder> e(new ZBinaryEncoder(gzip));
  ASSERT_EQ(writeRecord(e), kZResultOK);
  // Deflate holds back output until it is finished, so packed is a complete gzip stream only after
  // this call.
  ASSERT_EQ(gzip->finish(), kZResultOK);

  ZSmartPtr<ZDataInputStream> source;
  ZDataInputStream::streamWithData(source, packed);
  ZSmartPtr<ZGUnZipStream> gunzip(new ZGUnZipStream(kZZLibFramingGZip));
  gunzip->setSource(source);
  ZSmartPtr<ZMutableData> plain;
  gunzip->readToEnd(plain);
  ASSERT_TRUE(plain);
  // The encoder hands over tags, lengths and values as separate small writes; the comparison shows
  // that compression joins them into the same record the buffer holds.
  EXPECT_EQ(Bytes(plain->bytes(), plain->bytes() + plain->length()), dataRecord());
}

}  // namespace
