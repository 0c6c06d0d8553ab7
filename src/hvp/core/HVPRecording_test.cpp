/*
 * Checks the recording by writing into memory and parsing the resulting bytes with a separate
 * reader, so the layout is tested without relying on readPlaybackInfo. Recorder supplies the
 * recording and its bytes, File splits them into version, records and trailer, and TestClock
 * drives the stamps where their values matter. The tests cover a full round trip, a pause around a
 * reconnect, calls after finish, and playback of files damaged on purpose.
 */
#include "hvp/core/HVPRecording.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZByteReader.h"
#include "foundation/ZData.h"
#include "foundation/ZDataInputStream.h"
#include "foundation/ZDataOutputStream.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZNumber.h"
#include "foundation/ZPropertyList.h"
#include "foundation/ZString.h"
#include "hvp/core/HVPResultCodes.h"
#include "support/TestClock.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One parsed record; the fields stand in the order in which they lie in the file, with the payload
// length between stamp and payload.
struct Record {
  uint8_t kind = 0;
  int64_t channel = 0;
  int64_t stamp = 0;
  Bytes payload;
};

ZSmartPtr<ZString> text(const char* value) {
  ZSmartPtr<ZString> out;
  ZString::stringWithUTF8String(out, value);
  return out;
}

// Reads the file the way a player must: version text, records up to the
// end record, then the trailer by its count.
struct File {
  std::string version;
  std::vector<Record> records;
  uint64_t trailerCount = 0;
  Bytes trailer;
  // Becomes true only at the end of the constructor. A file that breaks off before its end record
  // leaves it false, with the records read so far kept.
  bool ok = false;

  explicit File(const Bytes& bytes) {
    // The smallest size worth parsing: 15 bytes of version text and 4 bytes of trailer count.
    if (bytes.size() < 19) return;
    version.assign(bytes.begin(), bytes.begin() + 15);
    ZByteReader reader(bytes.data(), bytes.size());
    reader.position = 15;
    for (;;) {
      Record r;
      if (reader.remaining() < 1) return;
      r.kind = bytes[reader.position++];
      uint64_t length = 0;
      if (reader.readVarInt(&r.channel).failed() || reader.readVarInt(&r.stamp).failed() ||
          reader.readVarSize(&length).failed() || reader.remaining() < length)
        return;
      // The remaining() check above guarantees that both iterators lie inside the bytes.
      r.payload.assign(bytes.begin() + long(reader.position),
                       bytes.begin() + long(reader.position + length));
      reader.position += length;
      records.push_back(r);
      // Only the end record stops the loop, because nothing else marks where the records end and
      // the trailer begins.
      if (r.kind == kHVPRecordEnd) break;
    }
    const size_t n = bytes.size();
    trailerCount = uint64_t(bytes[n - 4]) | uint64_t(bytes[n - 3]) << 8 |
                   uint64_t(bytes[n - 2]) << 16 | uint64_t(bytes[n - 1]) << 24;
    // Cut by position, from the end record to the last four bytes, and not by trailerCount. That
    // lets a test compare the stored count with the real size.
    trailer.assign(bytes.begin() + long(reader.position), bytes.end() - 4);
    ok = true;
  }
};

// A recording over a memory stream. The stream writes into m_data, so bytes() returns a copy of
// whatever has been written up to that moment, before or after finish.
class Recorder {
 public:
  Recorder() {
    ZMutableData::data(m_data);
    ZDataOutputStream::streamWithData(m_stream, m_data);
    HVPRecording::create(recording, m_stream);
  }
  Bytes bytes() const { return Bytes(m_data->bytes(), m_data->bytes() + m_data->length()); }
  ZSmartPtr<HVPRecording> recording;

 private:
  ZSmartPtr<ZMutableData> m_data;
  ZSmartPtr<ZDataOutputStream> m_stream;
};

TEST(HVPRecordingTest, WritesVersionRecordsAndATrailerThatReadBack) {
  // Replaces real time for the recording. advance takes seconds, so 0.25 moves the stamps by
  // 250000 microseconds.
  wztest::TestClock clock;
  Recorder r;
  ASSERT_EQ(r.recording->writeHeader(1, 4, 2), kZResultOK);
  EXPECT_EQ(r.recording->writeHeader(9, 9, 9), kZResultOK);  // once only
  clock.advance(5);  // the first record still carries stamp 0
  const uint8_t message[] = {7, 8, 9};
  ASSERT_EQ(r.recording->writeChannelOpen(3, text("video")), kZResultOK);
  clock.advance(0.25);
  ASSERT_EQ(r.recording->writeChannelData(3, message, sizeof message), kZResultOK);
  clock.advance(0.25);
  ASSERT_EQ(r.recording->writeReconnectMarker(), kZResultOK);
  ASSERT_EQ(r.recording->writeChannelClose(3), kZResultOK);
  // Moves only the end record and the duration, from 0.5 to 1.5 seconds after the first record.
  clock.advance(1);
  ZSmartPtr<ZMutableDictionary> extra;
  ZMutableDictionary::dictionary(extra);
  extra->setObjectForKey(text("Linux"), text("os"));
  ASSERT_EQ(r.recording->finish(extra), kZResultOK);

  File file(r.bytes());
  ASSERT_TRUE(file.ok);
  // The explicit length of 15 keeps the closing zero byte in the comparison; built from the
  // literal alone, the string would stop after 14 characters.
  EXPECT_EQ(file.version, std::string("HVP001.004.002\0", 15));
  ASSERT_EQ(file.records.size(), 5u);
  // Stamps follow the advances: 0, then 250000, then 500000 for both the marker and the close,
  // since no time passes between them, and 1500000 for the end. Numbers in payloads are varints,
  // so 3 appears as 0x06 and the name's length 5 as 0x0A.
  const struct {
    uint8_t kind;
    int64_t stamp;
    Bytes payload;
  } expected[] = {
      {kHVPRecordChannelOpen, 0, {0x06, 0x0A, 'v', 'i', 'd', 'e', 'o'}},
      {kHVPRecordChannelData, 250000, {0x06, 7, 8, 9}},
      {kHVPRecordReconnect, 500000, {}},
      {kHVPRecordChannelClose, 500000, {0x06}},
      {kHVPRecordEnd, 1500000, {}},
  };
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(file.records[i].kind, expected[i].kind);
    // Only the data record at index 1 carries its channel in the record; opening and closing use
    // channel 0 and name theirs in the payload.
    EXPECT_EQ(file.records[i].channel, i == 1 ? 3 : 0);
    EXPECT_EQ(file.records[i].stamp, expected[i].stamp);
    EXPECT_EQ(file.records[i].payload, expected[i].payload);
  }
  // The count covers the varint 2 (one byte, 0x04) and the property list.
  ASSERT_FALSE(file.trailer.empty());
  EXPECT_EQ(file.trailer[0], 0x04);
  EXPECT_EQ(file.trailerCount, file.trailer.size());

  ZSmartPtr<ZData> data;
  const Bytes all = r.bytes();
  ZData::dataWithBytes(data, all.data(), all.size());
  ZSmartPtr<ZDataInputStream> in;
  ZDataInputStream::streamWithData(in, data);
  HVPVersion version;
  ZSmartPtr<ZDictionary> info;
  ASSERT_EQ(HVPRecording::readPlaybackInfo(in, &version, info), kZResultOK);
  EXPECT_EQ(version.major, 1);
  EXPECT_EQ(version.minor, 4);
  EXPECT_EQ(version.patch, 2);
  ASSERT_TRUE(info);
  ZSmartPtr<ZNumber> duration;
  info->numberForKey(duration, text("duration"));
  ASSERT_TRUE(duration);
  // The duration is in milliseconds: 1500000 microseconds on the clock divided by 1000.
  EXPECT_DOUBLE_EQ(duration->doubleValue(), 1500.0);
  ZSmartPtr<ZString> os;
  info->stringForKey(os, text("os"));
  ASSERT_TRUE(os);
  EXPECT_STREQ(os->UTF8String(), "Linux");
  EXPECT_EQ(in->position(), 15);  // frames are read from just after the version
}

TEST(HVPRecordingTest, AFrozenClockLeavesNoGapAroundAReconnect) {
  wztest::TestClock clock;
  Recorder r;
  ignoreResult(r.recording->writeHeader(1, 4, 0), "the test checks the outcome, not this call");
  const uint8_t m = 1;
  ignoreResult(r.recording->writeChannelData(1, &m, 1), "the test checks the outcome, not this call");
  clock.advance(1);
  r.recording->pauseClock();
  // Written while the clock is frozen, so it takes the frozen stamp of 1000000.
  ignoreResult(r.recording->writeReconnectMarker(), "the test checks the outcome, not this call");
  clock.advance(30);
  r.recording->pauseClock();  // frozen already: stays at its value
  r.recording->resumeClock();
  clock.advance(0.5);
  ignoreResult(r.recording->writeChannelData(1, &m, 1), "the test checks the outcome, not this call");
  ignoreResult(r.recording->finish(nullptr), "the test checks the outcome, not this call");
  File file(r.bytes());
  ASSERT_TRUE(file.ok);
  std::vector<int64_t> stamps;
  for (const Record& record : file.records) stamps.push_back(record.stamp);
  // The 30 seconds of the pause are missing: data at 0, the marker at 1000000, data half a second
  // after the resume at 1500000, and the end record at the same moment.
  EXPECT_EQ(stamps, (std::vector<int64_t>{0, 1000000, 1500000, 1500000}));
}

TEST(HVPRecordingTest, RecordsAfterTheFinishAreDropped) {
  Recorder r;
  ignoreResult(r.recording->writeHeader(1, 4, 0), "the test checks the outcome, not this call");
  ASSERT_EQ(r.recording->finish(nullptr), kZResultOK);
  // Snapshot of the finished file; comparing it at the end shows that the later calls added no
  // byte.
  const Bytes finished = r.bytes();
  const uint8_t m = 1;
  EXPECT_EQ(r.recording->writeChannelData(1, &m, 1), kZResultCancelled);
  EXPECT_EQ(r.recording->writeReconnectMarker(), kZResultCancelled);
  // A second finish succeeds, unlike a late record, because there is no stream left to close.
  EXPECT_EQ(r.recording->finish(nullptr), kZResultOK);
  EXPECT_EQ(r.bytes(), finished);
}

TEST(HVPRecordingTest, DamagedFilesAreRefusedForPlayback) {
  Recorder r;
  ignoreResult(r.recording->writeHeader(1, 4, 0), "the test checks the outcome, not this call");
  const uint8_t m = 1;
  ignoreResult(r.recording->writeChannelData(1, &m, 1), "the test checks the outcome, not this call");
  ignoreResult(r.recording->finish(nullptr), "the test checks the outcome, not this call");
  const Bytes good = r.bytes();
  const size_t n = good.size();
  const uint64_t count = File(good).trailerCount;
  // Copies the good file and overwrites its last four bytes with c, low byte first, leaving all
  // other bytes as they were.
  auto withCount = [&](uint64_t c) {
    Bytes b = good;
    for (int i = 0; i < 4; ++i) b[n - 4 + i] = uint8_t(c >> (8 * i));
    return b;
  };
  auto withMark = [&](uint8_t mark) {
    Bytes b = good;
    // The trailer starts count bytes before the four count bytes, and its first byte is the mark.
    b[n - 4 - count] = mark;
    return b;
  };
  // A trailer whose top object is an array, not a dictionary.
  Bytes arrayTop(good.begin(), good.end() - long(count) - 4);
  {
    ZSmartPtr<ZArray> array;
    ZArray::arrayWithObject(array, text("x"));
    ZSmartPtr<ZMutableData> plist;
    ZPropertyList::binaryData(plist, array);
    arrayTop.push_back(0x04);
    arrayTop.insert(arrayTop.end(), plist->bytes(), plist->bytes() + plist->length());
    // One more than the property list, for the mark byte pushed before it. With a correct count
    // and mark, the array on top is the only thing wrong with this file.
    const uint64_t c = plist->length() + 1;
    for (int i = 0; i < 4; ++i) arrayTop.push_back(uint8_t(c >> (8 * i)));
  }
  Bytes badVersion = good;
  badVersion[1] = 'X';
  // Each case breaks one rule. The count n - 4 - 14 makes the trailer start at offset 14, the last
  // byte of the version text, just one byte too far back. The mark 0x06 is varint 3. A bare
  // version has 15 bytes where at least 19 are needed, and 9 bytes end inside the version text
  // itself.
  const struct {
    const char* name;
    Bytes bytes;
    int32_t result;
  } cases[] = {
      {"count past the file", withCount(n), kZResultFail},
      {"count into the version text", withCount(n - 4 - 14), kZResultFail},
      {"zero count", withCount(0), kZResultFail},
      {"mark 3", withMark(0x06), kHVPResultBadTrailer},
      {"array on top", arrayTop, kZResultFail},
      {"bad version text", badVersion, kZResultFail},
      {"only a version", Bytes(good.begin(), good.begin() + 15), kZResultInsufficientData},
      {"short version", Bytes(good.begin(), good.begin() + 9), kZResultEOF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ZSmartPtr<ZData> data;
    ZData::dataWithBytes(data, c.bytes.data(), c.bytes.size());
    ZSmartPtr<ZDataInputStream> in;
    ZDataInputStream::streamWithData(in, data);
    HVPVersion version;
    ZSmartPtr<ZDictionary> info;
    // Cast to a plain integer because the expected codes come from two different enums.
    EXPECT_EQ(int32_t(HVPRecording::readPlaybackInfo(in, &version, info)), c.result);
    EXPECT_FALSE(info);
  }
}

}  // namespace
