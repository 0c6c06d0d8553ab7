/*
 * Checks how ZStreamToString turns the bytes of a stream into UTF-16 units and code points, and
 * what it answers for malformed, cut or missing input. Fixed bytes go through a data stream, where
 * the bytes are followed by the end. A scripted stream serves the cases in which the stream stays
 * open and a read can time out. Sequences of reads are compared as lists of result and unit, so
 * one expectation covers both what was decoded and how many reads each bad byte cost.
 */
#include "foundation/ZStreamToString.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/ZData.h"
#include "foundation/ZDataInputStream.h"
#include "foundation/ZStreamTesting.h"

namespace {

// The stream goes out through keep, so the caller's reference holds it while the returned input
// reads from it. A second call with the same keep lets go of the first stream, so the earlier
// input should not be read after that.
ZSmartPtr<ZStreamToString> over(const std::string& bytes, ZStringEncoding encoding,
                                ZSmartPtr<ZDataInputStream>& keep) {
  ZSmartPtr<ZData> data;
  ZData::dataWithBytes(data, bytes.data(), bytes.size());
  ZDataInputStream::streamWithData(keep, data);
  ZSmartPtr<ZStreamToString> input(new ZStreamToString);
  EXPECT_EQ(input->setStream(keep, encoding), kZResultOK);
  return input;
}

// Every readCharacter result and unit until the end, another failure of
// the stream (not -1), or 20 reads.
std::vector<std::pair<int32_t, char16_t>> readAll(MTextInput* input) {
  std::vector<std::pair<int32_t, char16_t>> got;
  // A reader that answered -1 forever without consuming anything would not reach the break below,
  // so the count is what ends the loop then.
  for (int i = 0; i < 20; ++i) {
    char16_t unit = 0;
    ZResult r = input->readCharacter(&unit);
    // The unit of a failed read is recorded as 0, which lets the expected lists ignore whatever
    // the call left in it.
    got.emplace_back(r, r == kZResultOK ? unit : 0);
    if (r.failed() && r != kZResultFail) break;
  }
  return got;
}

using Reads = std::vector<std::pair<int32_t, char16_t>>;

TEST(ZStreamToStringTest, DecodesUTF8IntoUnitsAndCodePoints) {
  ZSmartPtr<ZDataInputStream> keep;
  auto input = over("a\xC3\xA9\xF0\x9F\x98\x80", kZStringEncodingUTF8, keep);
  // U+1F600 lies above 0xFFFF and arrives as two reads: 0x1F600 - 0x10000 is 0xF600, its upper
  // bits 0x3D give 0xD83D and its lower ten bits 0x200 give 0xDE00.
  EXPECT_EQ(readAll(input), (Reads{{0, u'a'}, {0, 0xE9}, {0, 0xD83D}, {0, 0xDE00}, {-103, 0}}));

  // The literal is split because a hex escape takes as many hex digits as follow: "\x80b" would be
  // read as one escape.
  input = over("\xF0\x9F\x98\x80" "b", kZStringEncodingUTF8, keep);
  uint32_t cp = 0;
  EXPECT_EQ(input->readCodePoint(&cp), kZResultOK);
  EXPECT_EQ(cp, 0x1F600u);
  EXPECT_EQ(input->readCodePoint(&cp), kZResultOK);
  EXPECT_EQ(cp, uint32_t('b'));
  EXPECT_EQ(input->readCodePoint(&cp), kZResultEOF);
}

TEST(ZStreamToStringTest, OtherEncodingsReadOneByteAsOneUnit) {
  ZSmartPtr<ZDataInputStream> keep;
  auto input = over("\xE9z", kZStringEncodingMacRoman, keep);
  // Byte 0xE9 comes out as unit 0xE9: the value is passed on as it is, with no lookup in a Mac
  // Roman table.
  EXPECT_EQ(readAll(input), (Reads{{0, 0xE9}, {0, u'z'}, {-103, 0}}));
}

TEST(ZStreamToStringTest, MalformedBytesAreConsumedNotRepeated) {
  struct Case {
    std::string bytes;
    Reads expected;
  };
  // The number of -1 results is part of the expectation: \xC0\xAF costs two, one for a lead byte
  // that is refused and one for the continuation left alone behind it, while \xE2 before "A" costs
  // one and "A" is read normally.
  const Case cases[] = {
      // A byte that cannot lead a sequence.
      {"\x80" "A", {{-1, 0}, {0, u'A'}, {-103, 0}}},
      {"\xFF\xFE" "B", {{-1, 0}, {-1, 0}, {0, u'B'}, {-103, 0}}},
      // A lead byte whose continuation is missing: the next character survives.
      {"\xE2" "AB", {{-1, 0}, {0, u'A'}, {0, u'B'}, {-103, 0}}},
      // An overlong encoding.
      {"\xC0\xAF" "C", {{-1, 0}, {-1, 0}, {0, u'C'}, {-103, 0}}},
  };
  for (const Case& c : cases) {
    ZSmartPtr<ZDataInputStream> keep;
    auto input = over(c.bytes, kZStringEncodingUTF8, keep);
    EXPECT_EQ(readAll(input), c.expected) << testing::PrintToString(c.bytes);
  }
}

TEST(ZStreamToStringTest, ABrokenSequenceEndsAtTheFirstByteThatIsNoContinuation) {
  // Reads end in -103 when the stream has ended, in -2 while it stays open
  // (a peer waiting for an answer): neither may hold back what follows.
  struct Case {
    std::string bytes;
    Reads expected;  // before that last result
  };
  const Case cases[] = {
      {"\xE2" "A", {{-1, 0}, {0, u'A'}}},
      {"\xF0" "A\n", {{-1, 0}, {0, u'A'}, {0, u'\n'}}},
      {"\xF0\x9F" "A", {{-1, 0}, {-1, 0}, {0, u'A'}}},
      // 5- and 6-byte forms never decode: no byte after them is waited for.
      {"\xF8" "AB", {{-1, 0}, {0, u'A'}, {0, u'B'}}},
      {"\xFC" "C", {{-1, 0}, {0, u'C'}}},
  };
  for (bool ended : {true, false}) {
    for (const Case& c : cases) {
      ZSmartPtr<ZScriptedInputStream> stream(new ZScriptedInputStream);
      // With no time to wait, a read of the open stream answers at once when the pushed bytes are
      // used up.
      stream->setTimeout(0);
      stream->push(c.bytes);
      if (ended) stream->finish();
      ZSmartPtr<ZStreamToString> input(new ZStreamToString);
      EXPECT_EQ(input->setStream(stream, kZStringEncodingUTF8), kZResultOK);
      Reads expected = c.expected;
      // The bytes and the expected units are the same in both rounds; the last result alone tells
      // an ended stream from an open one.
      expected.emplace_back(ended ? kZResultEOF : kZResultTimeout, 0);
      EXPECT_EQ(readAll(input), expected) << testing::PrintToString(c.bytes) << " ended " << ended;
    }
  }
}

TEST(ZStreamToStringTest, CodePointReadsAlsoConsumeBadInput) {
  ZSmartPtr<ZDataInputStream> keep;
  auto input = over("\x80" "A", kZStringEncodingUTF8, keep);
  uint32_t cp = 0;
  EXPECT_EQ(input->readCodePoint(&cp), kZResultFail);
  EXPECT_EQ(input->readCodePoint(&cp), kZResultOK);
  EXPECT_EQ(cp, uint32_t('A'));
}

TEST(ZStreamToStringTest, TruncatedSequenceAtTheEndReportsTheEnd) {
  ZSmartPtr<ZDataInputStream> keep;
  auto input = over("\xF0\x9F", kZStringEncodingUTF8, keep);
  char16_t unit;
  EXPECT_EQ(input->readCharacter(&unit), kZResultEOF);
  // Asking again gives the same answer: the two bytes left over do not turn into a malformed-input
  // result.
  EXPECT_EQ(input->readCharacter(&unit), kZResultEOF);
}

TEST(ZStreamToStringTest, ASequenceSplitByATimeOutCompletesLater) {
  ZSmartPtr<ZScriptedInputStream> stream(new ZScriptedInputStream);
  stream->setTimeout(0);
  ZSmartPtr<ZStreamToString> input(new ZStreamToString);
  EXPECT_EQ(input->setStream(stream, kZStringEncodingUTF8), kZResultOK);
  stream->push("\xE2\x82");
  char16_t unit = 0;
  EXPECT_EQ(input->readCharacter(&unit), kZResultTimeout);
  // The first two bytes must survive the timeout inside the input. E2 82 AC then gives 0x2000 +
  // 0x80 + 0x2C = 0x20AC; had they been dropped, AC alone could not start a character.
  stream->push("\xAC");
  EXPECT_EQ(input->readCharacter(&unit), kZResultOK);
  EXPECT_EQ(unit, 0x20AC);
}

TEST(ZStreamToStringTest, WithoutAStreamNothingIsRead) {
  ZSmartPtr<ZStreamToString> input(new ZStreamToString);
  char16_t unit;
  EXPECT_EQ(input->readCharacter(&unit), kZResultNotReady);
  // The run-time cast starts from the ZObject side and must arrive at the same MTextInput address
  // as the compile-time conversion.
  EXPECT_EQ(zCast<MTextInput>(static_cast<ZObject*>(input.get())),
            static_cast<MTextInput*>(input.get()));
}

}  // namespace
