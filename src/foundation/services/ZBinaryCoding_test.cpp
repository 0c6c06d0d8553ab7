/*
 * Pins down the binary record format from both sides: exact bytes for the encoder, and round
 * trips, wrong kinds and damaged records for the decoder. A typical test fills a ZBinaryEncoder,
 * passes its bytes to a ZBinaryDecoder with setData, then reads by field number and occurrence.
 * The encoder stays alive while the decoder is in use, because the decoder reads from the
 * encoder's buffer and keeps no copy. Results matter as much as values: an absent field or wrong
 * kind answers kZResultNotFound, while damaged content mostly answers kZResultFail.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "foundation/ZData.h"
#include "foundation/ZLog.h"
#include "foundation/ZNull.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"
#include "foundation/ZVarIntTesting.h"
#include "foundation/services/ZBinaryCodingTesting.h"
#include "foundation/services/ZBinaryDecoder.h"
#include "foundation/services/ZBinaryEncoder.h"

Z_CLASS_NAME_DEF(codingtest::ZTestPoint);

namespace {

using Bytes = std::vector<uint8_t>;

// Copies the encoder's bytes, so that a mismatch can be compared and printed as a vector.
Bytes bytesOf(const ZBinaryEncoder& e) { return Bytes(e.bytes(), e.bytes() + e.length()); }

using namespace codingtest;

TEST(ZBinaryCodingTest, WireBytesOfEachKind) {
  // A field starts with a tag, field number << 3 | wire type, written as a zig-zag varint, where n
  // >= 0 becomes 2n. The string in field 2 has tag 2 << 3 | 4 = 20, hence 0x28, and its length 3
  // is 0x06. Field 16 has tag 128, zig-zag 256, which no longer fits in 7 bits and takes two
  // bytes, 0x80 0x02. The bool keeps its value 8 (0x10) and is not reduced to 1.
  struct Case {
    const char* name;
    void (*write)(ZBinaryEncoder&);
    Bytes want;
  } cases[] = {
      {"bool 8 in field 0",
       [](ZBinaryEncoder& e) { EXPECT_EQ(e.encodeBool(8, 0), kZResultOK); },
       {0x00, 0x10}},
      {"string abc in field 2",
       [](ZBinaryEncoder& e) { EXPECT_EQ(e.encodeString(str("abc"), 2), kZResultOK); },
       {0x28, 0x06, 0x61, 0x62, 0x63}},
      {"null in field 3",
       [](ZBinaryEncoder& e) { EXPECT_EQ(e.encodeObject(nullptr, 3), kZResultOK); },
       {0x3A}},
      {"float 1.0 in field 1",
       [](ZBinaryEncoder& e) { EXPECT_EQ(e.encodeFloat(1.0f, 1), kZResultOK); },
       {0x12, 0x00, 0x00, 0x80, 0x3F}},
      {"double 1.0 in field 1",
       [](ZBinaryEncoder& e) { EXPECT_EQ(e.encodeDouble(1.0, 1), kZResultOK); },
       {0x14, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
      {"max uint64 in field 4",
       [](ZBinaryEncoder& e) {
         // As a signed value the maximum is -1, whose zig-zag form is 1, so the largest input
         // takes one value byte. 2^63 has the bits of the most negative value and needs ten.
         EXPECT_EQ(e.encodeUInt64(std::numeric_limits<uint64_t>::max(), 4), kZResultOK);
       },
       {0x40, 0x01}},
      {"2^63 in field 4",
       [](ZBinaryEncoder& e) { EXPECT_EQ(e.encodeUInt64(uint64_t{1} << 63, 4), kZResultOK); },
       {0x40, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
      {"field 16",
       [](ZBinaryEncoder& e) { EXPECT_EQ(e.encodeInt32(0, 16), kZResultOK); },
       {0x80, 0x02, 0x00}},
      {"empty bytes",
       [](ZBinaryEncoder& e) { EXPECT_EQ(e.encodeBytes(nullptr, 0, 1), kZResultOK); },
       {0x16, 0x00}},
      {"nested field 0 = 1 in field 2",
       [](ZBinaryEncoder& e) {
         // The inner record is the two bytes 0x00 0x02, tag 0 and value 1. The outer field puts
         // its own tag and the byte length 2, coded 0x04, in front of them.
         ZSmartPtr<MDataEncoder> nested;
         e.createNestedEncoder(nested);
         EXPECT_EQ(nested->encodeInt32(1, 0), kZResultOK);
         EXPECT_EQ(e.encodeNested(nested, 2), kZResultOK);
       },
       {0x2C, 0x04, 0x00, 0x02}},
  };
  for (const Case& c : cases) {
    // A new encoder for each case, since the comparison covers the whole output.
    ZSmartPtr<ZBinaryEncoder> e(new ZBinaryEncoder);
    c.write(*e);
    EXPECT_EQ(bytesOf(*e), c.want) << c.name;
  }
}

TEST(ZBinaryCodingTest, IntegersOfEveryWidthReadBack) {
  ZSmartPtr<ZBinaryEncoder> e(new ZBinaryEncoder);
  // The extremes of a width are where a lost sign or a narrowing would show. The smallest int64
  // and 2^63 share one bit pattern, and only the type asked for on reading tells them apart.
  const int64_t minI64 = std::numeric_limits<int64_t>::min();
  EXPECT_EQ(e->encodeInt64(minI64, 1), kZResultOK);
  EXPECT_EQ(e->encodeUInt64(uint64_t{1} << 63, 2), kZResultOK);
  EXPECT_EQ(e->encodeUInt64(std::numeric_limits<uint64_t>::max(), 3), kZResultOK);
  EXPECT_EQ(e->encodeInt8(-128, 4), kZResultOK);
  EXPECT_EQ(e->encodeUInt16(65535, 5), kZResultOK);
  EXPECT_EQ(e->encodeUInt32(4294967295u, 6), kZResultOK);
  EXPECT_EQ(e->encodeInt16(-2, 7), kZResultOK);
  EXPECT_EQ(e->encodeInteger(-5, 8), kZResultOK);
  ZSmartPtr<ZBinaryDecoder> d(new ZBinaryDecoder);
  ASSERT_EQ(d->setData(e->bytes(), e->length()), kZResultOK);
  int64_t i64 = 0;
  uint64_t u64 = 0;
  int8_t i8 = 0;
  uint16_t u16 = 0;
  uint32_t u32 = 0;
  int16_t i16 = 0;
  long l = 0;
  ASSERT_EQ(d->decodeInt64(&i64, 1, 0), kZResultOK);
  EXPECT_EQ(i64, minI64);
  ASSERT_EQ(d->decodeUInt64(&u64, 2, 0), kZResultOK);
  EXPECT_EQ(u64, uint64_t{1} << 63);
  ASSERT_EQ(d->decodeUInt64(&u64, 3, 0), kZResultOK);
  EXPECT_EQ(u64, std::numeric_limits<uint64_t>::max());
  ASSERT_EQ(d->decodeInt8(&i8, 4, 0), kZResultOK);
  EXPECT_EQ(i8, -128);
  ASSERT_EQ(d->decodeUInt16(&u16, 5, 0), kZResultOK);
  EXPECT_EQ(u16, 65535);
  ASSERT_EQ(d->decodeUInt32(&u32, 6, 0), kZResultOK);
  EXPECT_EQ(u32, 4294967295u);
  ASSERT_EQ(d->decodeInt16(&i16, 7, 0), kZResultOK);
  EXPECT_EQ(i16, -2);
  ASSERT_EQ(d->decodeInteger(&l, 8, 0), kZResultOK);
  EXPECT_EQ(l, -5);
  // Reads leave the index as it was.
  ASSERT_EQ(d->decodeInt64(&i64, 1, 0), kZResultOK);
  EXPECT_EQ(i64, minI64);
}

// The wire type records the width that was written, and the reader converts to the width asked
// for. Widening 1.0f is exact; narrowing the double 0.1 rounds to the same float as the literal
// 0.1f.
TEST(ZBinaryCodingTest, FloatsConvertBetweenWidths) {
  ZSmartPtr<ZBinaryEncoder> e(new ZBinaryEncoder);
  EXPECT_EQ(e->encodeFloat(1.0f, 1), kZResultOK);
  EXPECT_EQ(e->encodeDouble(0.1, 2), kZResultOK);
  ZSmartPtr<ZBinaryDecoder> d(new ZBinaryDecoder);
  ASSERT_EQ(d->setData(e->bytes(), e->length()), kZResultOK);
  double dv = 0;
  float fv = 0;
  ASSERT_EQ(d->decodeDouble(&dv, 1, 0), kZResultOK);
  EXPECT_EQ(dv, 1.0);
  ASSERT_EQ(d->decodeFloat(&fv, 2, 0), kZResultOK);
  EXPECT_EQ(fv, 0.1f);
  ASSERT_EQ(d->decodeDouble(&dv, 2, 0), kZResultOK);
  EXPECT_EQ(dv, 0.1);
}

TEST(ZBinaryCodingTest, FieldsOccurrencesAndWrongKinds) {
  // The record order is fields 1, 2, 1, 3. Positions in the record and occurrences within a field
  // are counted separately: position 2 is the second occurrence of field 1.
  ZSmartPtr<ZBinaryEncoder> e(new ZBinaryEncoder);
  EXPECT_EQ(e->encodeInt32(7, 1), kZResultOK);
  EXPECT_EQ(e->encodeString(str("x"), 2), kZResultOK);
  EXPECT_EQ(e->encodeInt32(9, 1), kZResultOK);
  const uint8_t raw[] = {1, 2, 3};
  EXPECT_EQ(e->encodeBytes(raw, 3, 3), kZResultOK);
  ZSmartPtr<ZBinaryDecoder> d(new ZBinaryDecoder);
  ASSERT_EQ(d->setData(e->bytes(), e->length()), kZResultOK);
  EXPECT_EQ(d->fieldCount(), 4u);
  EXPECT_EQ(d->fieldNumberAtIndex(2), 1);
  EXPECT_EQ(d->countOfField(1), 2u);
  EXPECT_EQ(d->countOfField(9), 0u);
  int32_t v = 0;
  ASSERT_EQ(d->decodeInt32(&v, 1, 1), kZResultOK);
  EXPECT_EQ(v, 9);
  // Occurrences count from zero, so index 2 asks for a third value of field 1.
  EXPECT_EQ(d->decodeInt32(&v, 1, 2), kZResultNotFound);
  // Field 2 exists but holds a string. A wrong kind answers the same as a missing field, so a
  // caller cannot tell the two apart by the result.
  EXPECT_EQ(d->decodeInt32(&v, 2, 0), kZResultNotFound);
  ZSmartPtr<ZString> s;
  EXPECT_EQ(d->decodeString(s, 1, 0), kZResultNotFound);
  double dv;
  EXPECT_EQ(d->decodeDouble(&dv, 1, 0), kZResultNotFound);
  uint8_t buf[4] = {9, 9, 9, 9};
  // The length must match exactly: a buffer of 4 for a field of 3 is refused, not filled in part.
  // The 9s show that a refused read writes nothing.
  EXPECT_EQ(d->decodeBytes(buf, 4, 3, 0), kZResultFail);
  EXPECT_EQ(buf[0], 9);
  // Nor more bytes than the caller has room for.
  EXPECT_EQ(d->decodeBytes(buf, 2, 3, 0), kZResultFail);
  EXPECT_EQ(buf[0], 9);
  ASSERT_EQ(d->decodeBytes(buf, 3, 3, 0), kZResultOK);
  EXPECT_EQ(buf[2], 3);
  ASSERT_EQ(d->decodeString(s, 2, 0), kZResultOK);
  EXPECT_EQ(s->stdString(), "x");
}

// Media types and attachments are read field by field; a hostile record of
// many tiny fields must not make every read walk the whole record again.
TEST(ZBinaryCodingTest, ManyFieldsReadWithoutRescanning) {
  // Enough fields that a full walk for each read would mean billions of steps: 60000 reads over
  // 60000 fields.
  constexpr int32_t kFields = 60000;
  ZSmartPtr<ZBinaryEncoder> e(new ZBinaryEncoder);
  for (int32_t i = 0; i < kFields; ++i) EXPECT_EQ(e->encodeInt32(i % 100, i), kZResultOK);
  // A second value for field 7, placed at the far end of the record. It must come out as
  // occurrence 1, which holds only if sorting by field keeps the record order.
  EXPECT_EQ(e->encodeInt32(-1, 7), kZResultOK);
  ZSmartPtr<ZBinaryDecoder> d(new ZBinaryDecoder);
  ASSERT_EQ(d->setData(e->bytes(), e->length()), kZResultOK);
  // Mismatches are counted and checked once, so a broken index gives one failure and not tens of
  // thousands.
  int32_t wrong = 0;
  for (int32_t i = 0; i < kFields; ++i) {
    int32_t v = 0;
    if (d->decodeInt32(&v, i, 0).failed() || v != i % 100 ||
        d->countOfField(i) != (i == 7 ? 2u : 1u))
      ++wrong;
  }
  EXPECT_EQ(wrong, 0);
  int32_t v = 0;
  ASSERT_EQ(d->decodeInt32(&v, 7, 1), kZResultOK);
  EXPECT_EQ(v, -1);
  EXPECT_EQ(d->decodeInt32(&v, 7, 2), kZResultNotFound);
}

TEST(ZBinaryCodingTest, EmptyRecordHasNoFields) {
  ZSmartPtr<ZBinaryDecoder> d(new ZBinaryDecoder);
  // Empty input is a valid record without fields, so success here does not mean that a field can
  // be read.
  ASSERT_EQ(d->setData(nullptr, 0), kZResultOK);
  EXPECT_EQ(d->fieldCount(), 0u);
  uint8_t b;
  EXPECT_EQ(d->decodeBool(&b, 0, 0), kZResultNotFound);
  ZSmartPtr<ZObject> o;
  EXPECT_EQ(d->decodeObject(o, 0, 0), kZResultNotFound);
  // No bytes but a length is no record either.
  ZSmartPtr<ZBinaryDecoder> noBytes(new ZBinaryDecoder);
  ASSERT_EQ(noBytes->setData(nullptr, 5), kZResultOK);
  EXPECT_EQ(noBytes->fieldCount(), 0u);
  // An empty bytes field fills a buffer of no bytes.
  ZSmartPtr<ZBinaryEncoder> e(new ZBinaryEncoder);
  EXPECT_EQ(e->encodeBytes(nullptr, 0, 1), kZResultOK);
  ZSmartPtr<ZBinaryDecoder> empty(new ZBinaryDecoder);
  ASSERT_EQ(empty->setData(e->bytes(), e->length()), kZResultOK);
  // The null buffer is accepted because the lengths agree at 0 and nothing is copied.
  EXPECT_EQ(empty->decodeBytes(nullptr, 0, 1, 0), kZResultOK);
}

// Text that UTF8String would cut at a zero unit, or could not give at all.
TEST(ZBinaryCodingTest, StringsComeBackWholeOrTheWriteFails) {
  struct Case {
    const char* name;
    // Built with an explicit length, since a plain literal would end at its first zero unit. The
    // lone surrogate's literal is split in two because the b after \xD800 would be taken as one
    // more hex digit.
    std::u16string units;
    int32_t written;
  } cases[] = {
      {"zero unit inside", std::u16string(u"ab\0cd", 5), kZResultOK},
      {"zero unit first", std::u16string(u"\0x", 2), kZResultOK},
      {"supplementary", u"a\U0001F600b", kZResultOK},
      {"lone surrogate", std::u16string(u"a\xD800" u"b", 3), kZResultInvalidArguments},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZSmartPtr<ZMutableString> text;
    ZMutableString::create(text);
    // Appending by count carries zero units and lone surrogates into the text. The str helper
    // takes a C string and would stop at the first zero.
    text->appendCharacters(c.units.data(), c.units.size());
    ZSmartPtr<ZBinaryEncoder> e(new ZBinaryEncoder);
    ASSERT_EQ(e->encodeString(text, 2), c.written);
    ZSmartPtr<ZBinaryDecoder> d(new ZBinaryDecoder);
    ASSERT_EQ(d->setData(e->bytes(), e->length()), kZResultOK);
    if (c.written != kZResultOK) {
      // An encoder that had put down the tag before checking the text would leave a field here, or
      // a record that fails to index.
      EXPECT_EQ(d->fieldCount(), 0u);  // nothing half-written
      continue;
    }
    ZSmartPtr<ZString> back;
    ASSERT_EQ(d->decodeString(back, 2, 0), kZResultOK);
    ASSERT_TRUE(back);
    EXPECT_EQ(std::u16string(back->characters(), back->length()), c.units);
  }
}

TEST(ZBinaryCodingTest, InvalidUTF8GivesANullString) {
  // Tag 0x28 is a string in field 2, and 0x08 is the length 4. The byte 0xC3 needs a continuation
  // byte after it, and 0x28 is not one.
  const Bytes record = {0x28, 0x08, 0xC3, 0x28, 0xFF, 0xFE};
  ZSmartPtr<ZBinaryDecoder> d(new ZBinaryDecoder);
  ASSERT_EQ(d->setData(record.data(), record.size()), kZResultOK);
  ZSmartPtr<ZString> s = str("old");
  // The field itself is intact, so the read succeeds. A caller must test the string as well as the
  // result; the old value is replaced by null, not kept.
  EXPECT_EQ(d->decodeString(s, 2, 0), kZResultOK);
  EXPECT_FALSE(s);
}

// Records a peer could send to break the reader.
TEST(ZBinaryCodingTest, MalformedRecordsFailIndexing) {
  // Lengths are zig-zag coded too: 0x01 is -1, 0x08 is 4 with two bytes left, and 0x10 is 8 with
  // one left. The huge length decodes to 2^63 - 1, positive but far past the end, so a sign check
  // alone would not stop it. A byte of 0x80 or more promises another, so a record ending on one is
  // cut off.
  struct Case {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"wire type 7", {0x0E}},
      {"tag cut off", {0x80}},
      {"integer cut off", {0x00, 0x80}},
      {"length cut off", {0x16}},
      {"negative length", {0x16, 0x01, 0x41}},
      {"most negative length", {0x16, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
      {"length past the end", {0x16, 0x08, 0x41, 0x42}},
      {"huge length", {0x16, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
      {"eleven-byte varint", {0x00, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
                              0x00}},
      {"eleven-byte tag", {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}},
      {"nested length past the end", {0x2C, 0x10, 0x00}},
  };
  for (const Case& c : cases) {
    ZSmartPtr<ZBinaryDecoder> d(new ZBinaryDecoder);
    // Indexing alone must refuse these, before a field is asked for.
    EXPECT_EQ(d->setData(c.bytes.data(), c.bytes.size()), kZResultFail) << c.name;
  }
}

// Varint values and tags use the message buffers' varint: the same bytes,
// and the same input refused.
TEST(ZBinaryCodingTest, VarIntsMatchTheMessageBufferEncoding) {
  const uint8_t kField1Varint = 0x10;  // tag (1 << 3) | 0, zig-zag coded
  // The expected bytes come from the table shared with the varint tests, so a change of coding on
  // one side alone fails here.
  for (const auto& c : varinttest::encodings()) {
    SCOPED_TRACE(c.value);
    ZSmartPtr<ZBinaryEncoder> e(new ZBinaryEncoder);
    ASSERT_EQ(e->encodeInt64(c.value, 1), kZResultOK);
    Bytes record{kField1Varint};
    record.insert(record.end(), c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(bytesOf(*e), record);
    ZSmartPtr<ZBinaryDecoder> d(new ZBinaryDecoder);
    ASSERT_EQ(d->setData(record.data(), record.size()), kZResultOK);
    int64_t back = 0;
    EXPECT_EQ(d->decodeInt64(&back, 1, 0), kZResultOK);
    EXPECT_EQ(back, c.value);
  }
  ZSmartPtr<ZBinaryEncoder> e(new ZBinaryEncoder);
  // An unsigned value with the top bit set goes through the same signed varint and must come back
  // unchanged.
  ASSERT_EQ(e->encodeUInt64(UINT64_MAX, 1), kZResultOK);
  ZSmartPtr<ZBinaryDecoder> d(new ZBinaryDecoder);
  ASSERT_EQ(d->setData(e->bytes(), e->length()), kZResultOK);
  uint64_t big = 0;
  EXPECT_EQ(d->decodeUInt64(&big, 1, 0), kZResultOK);
  EXPECT_EQ(big, UINT64_MAX);

  for (const auto& c : varinttest::decodings()) {
    SCOPED_TRACE(c.name);
    Bytes asValue{kField1Varint};
    asValue.insert(asValue.end(), c.bytes.begin(), c.bytes.end());
    ZSmartPtr<ZBinaryDecoder> values(new ZBinaryDecoder);
    if (c.result != kZResultOK) {
      EXPECT_EQ(values->setData(asValue.data(), asValue.size()), kZResultFail);
      // With no bytes the value is missing after its tag, which fails. As a record of its own, no
      // bytes is valid and empty, so the tag half does not apply.
      if (c.bytes.empty()) continue;
      // The same damaged bytes, now at the start of the record, where a tag is expected.
      ZSmartPtr<ZBinaryDecoder> tags(new ZBinaryDecoder);
      EXPECT_EQ(tags->setData(c.bytes.data(), c.bytes.size()), kZResultFail);
      continue;
    }
    ASSERT_EQ(values->setData(asValue.data(), asValue.size()), kZResultOK);
    // A starting value that shows whether the read stored anything.
    int64_t back = 77;
    EXPECT_EQ(values->decodeInt64(&back, 1, 0), kZResultOK);
    EXPECT_EQ(back, c.value);
  }
}

TEST(ZBinaryCodingTest, WireTypeSevenIsLoggedOnce) {
  // The capture must exist before setData, which is where the line is logged.
  ZLogCapture log;
  const uint8_t record[] = {0x0E};
  ZSmartPtr<ZBinaryDecoder> d(new ZBinaryDecoder);
  EXPECT_EQ(d->setData(record, 1), kZResultFail);
  // The number logged is the wire type, the low three bits of the tag. 0x0E decodes to 7, which is
  // field 0 with wire type 7. This path does not add the general line about a malformed record.
  EXPECT_EQ(log.lines(), std::vector<std::string>{"unknown tag 7"});
}

TEST(ZBinaryCodingTest, CutOffFixedWidthValuesFailTheirReads) {
  const Bytes record = {0x14, 0x00, 0x00, 0x00};  // a double with three bytes
  ZSmartPtr<ZBinaryDecoder> d(new ZBinaryDecoder);
  // Indexing steps over 8 bytes without checking that they are there, so the record is accepted
  // and the shortage appears only when the field is read.
  ASSERT_EQ(d->setData(record.data(), record.size()), kZResultOK);
  double v = 7;
  EXPECT_EQ(d->decodeDouble(&v, 1, 0), kZResultNotFound);
  EXPECT_EQ(v, 7);
  ZSmartPtr<ZObject> o;
  // The same shortage is a failure here and not kZResultNotFound, which decodeObject also gives
  // for a stored null.
  EXPECT_EQ(d->decodeObject(o, 1, 0), kZResultFail);
  EXPECT_FALSE(o);
}

TEST(ZBinaryCodingTest, NestedRecordIsIndexedOnRead) {
  const Bytes bad = {0x2C, 0x02, 0x0E};  // nested record holding wire type 7
  ZSmartPtr<ZBinaryDecoder> d(new ZBinaryDecoder);
  // The outer record checks only that the nested bytes fit. Their content is looked at when
  // decodeNested builds a decoder over them.
  ASSERT_EQ(d->setData(bad.data(), bad.size()), kZResultOK);
  ZSmartPtr<MDataDecoder> nested;
  EXPECT_EQ(d->decodeNested(nested, 2, 0), kZResultFail);
  EXPECT_FALSE(nested);
  ZSmartPtr<ZObject> o;
  // decodeObject refuses a nested record whatever it holds, because it has no class to build from
  // it.
  EXPECT_EQ(d->decodeObject(o, 2, 0), kZResultFail);
}

TEST(ZBinaryCodingTest, CodedObjectsTravelAsNestedRecords) {
  ZSmartPtr<ZTestPoint> p(new ZTestPoint);
  p->x = -42;
  // A label outside ASCII takes more bytes than characters, so a length counted in characters
  // would cut it.
  p->label = str("é");
  ZSmartPtr<ZBinaryEncoder> e(new ZBinaryEncoder);
  ASSERT_EQ(e->encodeObject(p.get(), 5), kZResultOK);
  ZSmartPtr<ZObject> plain(new ZObject);
  // A plain ZObject has no coding of its own. The field count of 1 below shows that the refused
  // write left nothing in the record.
  ASSERT_EQ(e->encodeObject(plain, 6), kZResultFail);
  ZSmartPtr<ZBinaryDecoder> d(new ZBinaryDecoder);
  ASSERT_EQ(d->setData(e->bytes(), e->length()), kZResultOK);
  EXPECT_EQ(d->fieldCount(), 1u);
  ZSmartPtr<MDataDecoder> nested;
  ASSERT_EQ(d->decodeNested(nested, 5, 0), kZResultOK);
  // The reader picks the class: it creates the object and lets it decode itself from the nested
  // record.
  ZSmartPtr<ZTestPoint> back(new ZTestPoint);
  ASSERT_EQ(back->decode(nested), kZResultOK);
  EXPECT_EQ(back->x, -42);
  EXPECT_EQ(back->label->stdString(), "é");
}

TEST(ZBinaryCodingTest, NestedEncoderMustComeFromCreateNestedEncoder) {
  ZSmartPtr<ZBinaryEncoder> e(new ZBinaryEncoder);
  EXPECT_EQ(e->encodeNested(nullptr, 1), kZResultFail);
  // An encoder is not accepted as its own nested record. The length check shows that neither
  // refusal wrote a tag.
  EXPECT_EQ(e->encodeNested(e.get(), 1), kZResultFail);
  EXPECT_EQ(e->length(), 0u);
}

TEST(ZBinaryCodingTest, ObjectsByClassAndWireType) {
  ZSmartPtr<ZBinaryEncoder> e(new ZBinaryEncoder);
  ZSmartPtr<ZNumber> big(new ZNumber(int64_t{1} << 40));
  // The wire has one integer kind, so a number made from a bool comes back as kInt with the value
  // 1. The value 2^40 does not fit in 32 bits and comes back as kLongLong.
  ZSmartPtr<ZNumber> small(new ZNumber(true));
  ZSmartPtr<ZNumber> ull(new ZNumber(uint64_t{1} << 63));
  ZSmartPtr<ZNumber> f(new ZNumber(0.25f));
  ZSmartPtr<ZNumber> d(new ZNumber(0.1));
  const uint8_t raw[] = {7, 8};
  ZSmartPtr<ZData> data;
  ZData::dataWithBytes(data, raw, 2);
  ZSmartPtr<ZNull> null;
  ZNull::null(null);
  ASSERT_EQ(e->encodeObject(big, 1), kZResultOK);
  ASSERT_EQ(e->encodeObject(small, 2), kZResultOK);
  ASSERT_EQ(e->encodeNumber(ull, 3), kZResultOK);
  ASSERT_EQ(e->encodeObject(f, 4), kZResultOK);
  ASSERT_EQ(e->encodeObject(d, 5), kZResultOK);
  ASSERT_EQ(e->encodeObject(data, 6), kZResultOK);
  ASSERT_EQ(e->encodeObject(nullptr, 7), kZResultOK);
  ASSERT_EQ(e->encodeObject(str("text"), 9), kZResultOK);
  // The length is compared after each refused write, as a stray tag would make the following bytes
  // read as the wrong field.
  const uint64_t before = e->length();
  // The ZNull object is refused although a null pointer is accepted, so null goes in as nullptr
  // and comes out as ZNull.
  EXPECT_EQ(e->encodeObject(null, 8), kZResultFail);
  EXPECT_EQ(e->length(), before);
  EXPECT_EQ(e->encodeNumber(nullptr, 8), kZResultFail);
  EXPECT_EQ(e->length(), before);

  ZSmartPtr<ZBinaryDecoder> dec(new ZBinaryDecoder);
  ASSERT_EQ(dec->setData(e->bytes(), e->length()), kZResultOK);
  ZSmartPtr<ZObject> o;
  ASSERT_EQ(dec->decodeObject(o, 1, 0), kZResultOK);
  EXPECT_EQ(o.cast<ZNumber>()->kind(), ZNumber::kLongLong);
  EXPECT_EQ(o.cast<ZNumber>()->longLongValue(), int64_t{1} << 40);
  ASSERT_EQ(dec->decodeObject(o, 2, 0), kZResultOK);
  EXPECT_EQ(o.cast<ZNumber>()->kind(), ZNumber::kInt);
  EXPECT_EQ(o.cast<ZNumber>()->intValue(), 1);
  uint64_t u = 0;
  // Read as unsigned on purpose: decodeObject would treat the same bits as signed, giving -2^63.
  ASSERT_EQ(dec->decodeUInt64(&u, 3, 0), kZResultOK);
  EXPECT_EQ(u, uint64_t{1} << 63);
  ASSERT_EQ(dec->decodeObject(o, 4, 0), kZResultOK);
  EXPECT_EQ(o.cast<ZNumber>()->kind(), ZNumber::kFloat);
  EXPECT_EQ(o.cast<ZNumber>()->floatValue(), 0.25f);
  ASSERT_EQ(dec->decodeObject(o, 5, 0), kZResultOK);
  EXPECT_EQ(o.cast<ZNumber>()->kind(), ZNumber::kDouble);
  EXPECT_EQ(o.cast<ZNumber>()->doubleValue(), 0.1);
  ASSERT_EQ(dec->decodeObject(o, 6, 0), kZResultOK);
  EXPECT_TRUE(o->isEqual(data));
  ZSmartPtr<ZData> back;
  ASSERT_EQ(dec->decodeData(back, 6, 0), kZResultOK);
  EXPECT_TRUE(back->isEqual(data));
  // Field 5 holds a double, so asking for bytes finds nothing.
  EXPECT_EQ(dec->decodeData(back, 5, 0), kZResultNotFound);
  ASSERT_EQ(dec->decodeObject(o, 9, 0), kZResultOK);
  ASSERT_TRUE(o.cast<ZString>());
  EXPECT_EQ(o.cast<ZString>()->stdString(), "text");
  // A stored null gives kZResultNotFound and still sets the object. An absent field gives the same
  // result but leaves the object alone, so only the object tells them apart.
  EXPECT_EQ(dec->decodeObject(o, 7, 0), kZResultNotFound);
  // Compared by pointer: both calls to ZNull::null give the same object.
  EXPECT_EQ(o.get(), null.get());
}

}  // namespace
