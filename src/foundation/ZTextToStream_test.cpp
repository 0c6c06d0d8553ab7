/*
 * Checks the UTF-8 text output against a stream that records each write separately, so the tests
 * see how the text was cut up as well as the bytes. The cases cover missing streams, encodings,
 * surrogates, chunk sizes, failures of the stream and formatted output. The last one writes
 * through the shared standard output and captures descriptor 1.
 */
#include "foundation/ZTextToStream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/ZData.h"
#include "foundation/ZDataOutputStream.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Keeps each write apart and can be told to refuse from the nth write on.
class ZRecordingStream : public ZOutputStream {
 public:
  ZResult write(const void* bytes, uint64_t length) override {
    // A refused write is not recorded, so the count stays put and later writes are refused too.
    // With failFrom at 1 the first write is kept and the second fails.
    if (failFrom >= 0 && static_cast<int>(writes.size()) >= failFrom) return kZResultSocketReset;
    writes.emplace_back(static_cast<const char*>(bytes), length);
    return kZResultOK;
  }
  std::string all() const {
    std::string s;
    for (auto& w : writes) s += w;
    return s;
  }
  std::vector<std::string> writes;
  // Negative means that no write is refused.
  int failFrom = -1;
};

// The stream is declared first because members are initialised in that order and the text output
// is built from it.
struct Fixture {
  ZSmartPtr<ZRecordingStream> stream{new ZRecordingStream};
  ZSmartPtr<ZTextToStream> text{new ZTextToStream(stream)};
};

// Takes UTF-16 units rather than UTF-8, so that a test can put a lone surrogate into a string.
ZSmartPtr<ZString> units(std::u16string s) {
  ZSmartPtr<ZString> out;
  out = new ZMutableStringCFString(false, std::move(s));
  return out;
}

TEST(ZTextToStreamTest, CStringNeedsAStreamAndUTF8) {
  // UTF-8 is used here so that only the missing stream can be the cause; below, the stream is
  // present and only the encoding is wrong.
  ZSmartPtr<ZTextToStream> none(new ZTextToStream);
  EXPECT_EQ(none->writeCString("x", kZStringEncodingUTF8), kZResultNotReady);
  EXPECT_EQ(none->writeBytes("x", 1, kZStringEncodingUTF8), kZResultNotReady);
  Fixture f;
  EXPECT_EQ(f.text->writeCString("abc", kZStringEncodingASCII), kZResultNotImplemented);
  EXPECT_EQ(f.text->writeBytes("abc", 3, kZStringEncodingASCII), kZResultNotImplemented);
  EXPECT_TRUE(f.stream->writes.empty());
  EXPECT_EQ(f.text->writeCString("h\xC3\xA9", kZStringEncodingUTF8), kZResultOK);
  EXPECT_EQ(f.text->writeBytes("ab\0c", 4, kZStringEncodingUTF8), kZResultOK);
  // The length is given because of the zero byte inside: 3 bytes from the first call and 4 from
  // the second. The literal is split since "a" and "b" would otherwise be read as further hex
  // digits of the escape.
  EXPECT_EQ(f.stream->all(), std::string("h\xC3\xA9" "ab\0c", 7));
}

TEST(ZTextToStreamTest, StringsAreWrittenCharacterByCharacter) {
  Fixture f;
  EXPECT_EQ(f.text->writeString(units(u"a\U0001F600")), kZResultOK);
  // The second character is two units but one write of four bytes; its halves are never written
  // apart.
  EXPECT_EQ(f.stream->writes, (std::vector<std::string>{"a", "\xF0\x9F\x98\x80"}));
}

TEST(ZTextToStreamTest, LoneSurrogatesFailAfterWhatCameBefore) {
  struct Case {
    std::u16string text;
    std::string written;
  };
  const Case cases[] = {
      {u"ab\xD83D", "ab"},        // ends on a high surrogate
      {u"ab\xDE00" "c", "ab"},    // a low surrogate alone
      {u"a\xD83D" "b", "a"},      // a high surrogate without its low half
  };
  // Both paths must leave the same bytes behind. writeString converts one character at a time,
  // writeCharacters a whole run up to the bad unit. Each gets its own fixture so that the recorded
  // writes do not mix.
  for (const Case& c : cases) {
    Fixture f;
    EXPECT_EQ(f.text->writeString(units(c.text)), kZResultFail);
    EXPECT_EQ(f.stream->all(), c.written);
    Fixture g;
    EXPECT_EQ(g.text->writeCharacters(c.text.data(), c.text.size()), kZResultFail);
    EXPECT_EQ(g.stream->all(), c.written);
  }
}

TEST(ZTextToStreamTest, SubstringTakesOnlyItsRange) {
  Fixture f;
  auto s = units(u"0123456789");
  EXPECT_EQ(f.text->writeSubstring(s, 3, 4), kZResultOK);
  EXPECT_EQ(f.text->writeSubstring(s, 2, 0), kZResultOK);
  // Only two units remain from 8 on, so the length 100 is cut to 2. The three calls add "3456",
  // nothing and "89".
  EXPECT_EQ(f.text->writeSubstring(s, 8, 100), kZResultOK);
  EXPECT_EQ(f.stream->all(), "345689");
}

TEST(ZTextToStreamTest, CharactersGoInChunksOf170Units) {
  Fixture f;
  // 400 units make chunks of 170, 170 and 60, and each "x" is one byte.
  std::u16string text(400, u'x');
  EXPECT_EQ(f.text->writeCharacters(text.data(), text.size()), kZResultOK);
  ASSERT_EQ(f.stream->writes.size(), 3u);
  EXPECT_EQ(f.stream->writes[0].size(), 170u);
  EXPECT_EQ(f.stream->writes[1].size(), 170u);
  EXPECT_EQ(f.stream->writes[2].size(), 60u);
}

TEST(ZTextToStreamTest, APairAcrossTheChunkBoundaryStaysWhole) {
  Fixture f;
  // The pair takes units 169 and 170, so the first chunk of 170 would end on its high half. It
  // shrinks to 169, and the second chunk carries the pair and the "z", 3 units in 5 bytes.
  std::u16string text(169, u'y');
  text += u"\U0001F600z";
  EXPECT_EQ(f.text->writeCharacters(text.data(), text.size()), kZResultOK);
  ASSERT_EQ(f.stream->writes.size(), 2u);
  EXPECT_EQ(f.stream->writes[0], std::string(169, 'y'));
  EXPECT_EQ(f.stream->writes[1], "\xF0\x9F\x98\x80z");
}

TEST(ZTextToStreamTest, StreamFailurePassesThrough) {
  Fixture f;
  f.stream->failFrom = 1;
  EXPECT_EQ(f.text->writeString(units(u"abc")), kZResultSocketReset);
  EXPECT_EQ(f.stream->all(), "a");
  std::u16string text(400, u'x');
  // The recorder already holds the "a" from above, so the very first chunk is refused.
  EXPECT_EQ(f.text->writeCharacters(text.data(), text.size()), kZResultSocketReset);
}

TEST(ZTextToStreamTest, RepeatedCharactersAndFormats) {
  ZSmartPtr<ZMutableData> data;
  ZMutableData::data(data);
  ZSmartPtr<ZDataOutputStream> stream;
  ZDataOutputStream::streamWithData(stream, data);
  ZSmartPtr<ZTextToStream> text(new ZTextToStream(stream));
  MTextOutput* out = text.get();
  EXPECT_EQ(out->writeCharacterRepeated(u'-', 3), kZResultOK);
  // A count of zero succeeds and adds nothing, so the expected text has just three dashes.
  EXPECT_EQ(out->writeCharacterRepeated(u'-', 0), kZResultOK);
  EXPECT_EQ(out->writeCFormat(" %d %s ", 42, "\xC3\xA9t\xC3\xA9"), kZResultOK);
  EXPECT_EQ(out->writeCharacter(u'\x00E9'), kZResultOK);
  EXPECT_EQ(out->writeUTF8String("!"), kZResultOK);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data->bytes()), data->length()),
            "--- 42 \xC3\xA9t\xC3\xA9 \xC3\xA9!");
}

// A character beyond the basic plane formatted as its two units ("%C%C")
// reaches the stream whole; a half without its partner is still dropped.
TEST(ZTextToStreamTest, FormattedSurrogatePairIsOneCharacter) {
  struct Case {
    const char* name;
    const char* format;
    int first, second, third;
    std::string written;
  } const cases[] = {
      {"pair", "<%C%C>", 0xD83D, 0xDE00, 0, "<\xF0\x9F\x98\x80>"},
      {"high half alone", "<%C>", 0xD83D, 0, 0, "<>"},
      {"high half before another unit", "<%C%C>", 0xD83D, 'x', 0, "<x>"},
      {"low half alone", "<%C%C>", 0xDE00, 'x', 0, "<x>"},
      {"high half before a pair", "<%C%C%C>", 0xD83D, 0xD83D, 0xDE00, "<\xF0\x9F\x98\x80>"},
      {"pair around a conversion", "<%C%d%C>", 0xD83D, 7, 0xDE00, "<7>"},
      {"highest pair", "<%C%C>", 0xDBFF, 0xDFFF, 0, "<\xF4\x8F\xBF\xBF>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    MTextOutput* out = f.text.get();
    // All three numbers are passed each time, and the format takes as many as it has conversions.
    // Two halves join only when nothing comes between them: 0xD83D and 0xDE00 give 0x10000 + 0x3D
    // * 0x400 + 0x200 = U+1F600, but with "%d" in the middle both are dropped and "<7>" is left. A
    // dropped half does not make the call fail.
    EXPECT_EQ(out->writeCFormat(c.format, c.first, c.second, c.third), kZResultOK);
    EXPECT_EQ(f.stream->all(), c.written);
  }
}

TEST(ZTextToStreamTest, StandardOutputIsSharedAndWritesToDescriptorOne) {
  ZSmartPtr<MTextOutput> a, b;
  ZTextToStream::standardOutput(a);
  ZTextToStream::standardOutput(b);
  ASSERT_TRUE(a);
  EXPECT_EQ(a.get(), b.get());
  // Capturing starts after the output was made, which works because the capture redirects
  // descriptor 1 itself. Nothing here flushes, so the text must have reached the descriptor by the
  // time it is read back.
  CaptureStdout();
  EXPECT_EQ(a->writeCString("to stdout\n", kZStringEncodingUTF8), kZResultOK);
  EXPECT_EQ(GetCapturedStdout(), "to stdout\n");
}

}  // namespace
