/*
 * These tests drive the chunked stream over sources held in memory. Table tests drain whole bodies
 * through the decode() helper and compare the ending result, the data and the surplus. The others
 * hold a stream themselves and check single reads and waits, mostly over a scripted source that is
 * fed piece by piece, to see what happens when bytes run out in the middle of a chunk or of the
 * framing.
 */
#include "http/ZHTTPChunkedInputStream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/ZData.h"
#include "foundation/ZDataInputStream.h"
#include "foundation/ZLog.h"
#include "foundation/ZStreamTesting.h"
#include "http/HTTPTesting_test.h"

namespace {

struct Decoded {
  ZResult result = kZResultOK;  // the result that ended the reads
  std::string data;
  std::string surplus;
};

// Reads the whole body through reads of at most step bytes.
Decoded decode(const std::string& body, uint64_t step = 4096) {
  // Builds a fresh stream for each body, so no decoder state or buffered byte passes from one case
  // to another.
  ZSmartPtr<ZDataInputStream> source;
  ZDataInputStream::streamWithData(source, httptest::data(body));
  ZSmartPtr<ZHTTPChunkedInputStream> chunked = new ZHTTPChunkedInputStream;
  EXPECT_EQ(chunked->setSource(source), kZResultOK);
  Decoded d;
  std::string buffer(step, '\0');
  for (;;) {
    uint64_t count = 0;
    d.result = chunked->read(buffer.data(), step, &count);
    if (d.result.failed()) break;
    // A success must bring at least one byte; this loop ends only on a failure, so empty successes
    // could keep it running.
    EXPECT_GE(count, 1u);
    EXPECT_LE(count, step);
    d.data.append(buffer.data(), count);
  }
  // Taken after the reads have ended, since the stream gives a surplus only once the body is
  // finished; after a failure the string stays empty.
  ZSmartPtr<ZData> surplus;
  chunked->surplus(surplus);
  if (surplus) d.surplus = httptest::bytes(surplus);
  return d;
}

}  // namespace

// Every body here is well formed and must end in kZResultEOF with exactly the listed data. The
// long trailers are larger than the stream's 16384-byte buffer, so they also show that the trailer
// state and its byte count survive several refills.
TEST(ZHTTPChunkedInputStreamTest, DecodesRFC9112ChunkedBodies) {
  struct Case {
    const char* what;
    std::string body;
    std::string data;
  } cases[] = {
      {"plain", "4\r\nWiki\r\n0\r\n\r\n", "Wiki"},
      {"two chunks", "4\r\nWiki\r\n5\r\npedia\r\n0\r\n\r\n", "Wikipedia"},
      {"extension", "4;name=value\r\nWiki\r\n0\r\n\r\n", "Wiki"},
      {"extensions with spaces", "4 ; a=1 ; b=\"x y\"\r\nWiki\r\n0;last\r\n\r\n", "Wiki"},
      {"hex size", "1a\r\n" + std::string(26, 'z') + "\r\n0\r\n\r\n", std::string(26, 'z')},
      {"upper hex", "1A\r\n" + std::string(26, 'z') + "\r\n0\r\n\r\n", std::string(26, 'z')},
      {"the last digits", "9\r\n" + std::string(9, 'n') + "\r\nf\r\n" + std::string(15, 'f') +
           "\r\nF\r\n" + std::string(15, 'F') + "\r\n0\r\n\r\n",
       std::string(9, 'n') + std::string(15, 'f') + std::string(15, 'F')},
      // The extension limit holds per size line.
      {"extension of 4096 bytes", "4;" + std::string(4096, 'e') + "\r\nWiki\r\n0\r\n\r\n", "Wiki"},
      {"long extensions on many lines",
       "1;" + std::string(3000, 'e') + "\r\na\r\n1;" + std::string(3000, 'e') + "\r\nb\r\n0;" +
           std::string(3000, 'e') + "\r\n\r\n",
       "ab"},
      {"tabs in extensions and trailers", "4\t;a=\tb\r\nWiki\r\n0\r\nX:\tv\r\n\r\n", "Wiki"},
      {"leading zeros", "0000000000000004\r\nWiki\r\n000\r\n\r\n", "Wiki"},
      {"trailers", "4\r\nWiki\r\n0\r\nExpires: never\r\nX-Sum: 1\r\n\r\n", "Wiki"},
      {"only the last chunk", "0\r\n\r\n", ""},
      {"trailers just under 64 KiB", "0\r\nX: " + std::string(65500, 'v') + "\r\n\r\n", ""},
      // Every byte of the field lines up to their CRs counts.
      {"trailers of 64 KiB", "0\r\nX: " + std::string(65532, 'v') + "\r\n\r\n", ""},
  };
  for (const Case& c : cases) {
    // Small steps make the output fill up inside a chunk: with step 3, "Wiki" comes as "Wik" and
    // "i". The result must not depend on how the reads are cut.
    for (uint64_t step : {1ull, 3ull, 4096ull}) {
      Decoded d = decode(c.body, step);
      EXPECT_EQ(d.result, kZResultEOF) << c.what << " step " << step;
      EXPECT_EQ(d.data, c.data) << c.what << " step " << step;
    }
  }
  // The start of the next response arrives together with the body; it must come back whole as
  // surplus and not leak into the data.
  Decoded next = decode("4\r\nWiki\r\n0\r\n\r\nHTTP/1.1 200 OK\r\n");
  EXPECT_EQ(next.data, "Wiki");
  EXPECT_EQ(next.surplus, "HTTP/1.1 200 OK\r\n");
}

// Each body breaks one rule of the framing or stops early, and the result tells which kind it was.
// Limits are tried from both sides: 80000000 overflows at once, while 7fffffff is accepted as a
// size and fails only because the source ends after "abc". In "data longer than size", the "p"
// after "Wiki" stands where the CR must be.
TEST(ZHTTPChunkedInputStreamTest, RefusesMalformedFraming) {
  struct Case {
    const char* what;
    std::string body;
    ZResult result;
  } cases[] = {
      {"empty size", "\r\nWiki\r\n0\r\n\r\n", kZResultFail},
      {"empty size after a chunk", "4\r\nWiki\r\n\r\n\r\n", kZResultFail},
      {"size not hex", "4x\r\nWiki\r\n0\r\n\r\n", kZResultFail},
      {"space before size", " 4\r\nWiki\r\n0\r\n\r\n", kZResultFail},
      {"negative size", "-4\r\nWiki\r\n0\r\n\r\n", kZResultFail},
      {"size 2^31", "80000000\r\n", kZResultOverflow},
      {"size 2^31 - 1, cut", "7fffffff\r\nabc", kZResultEOF},
      {"size overflowing 64 bits", "10000000000000000\r\n", kZResultOverflow},
      {"bare LF after size", "4\nWiki\r\n0\r\n\r\n", kZResultFail},
      {"CR without LF", "4\rWiki\r\n0\r\n\r\n", kZResultFail},
      {"data longer than size", "4\r\nWikipedia\r\n0\r\n\r\n", kZResultFail},
      {"data without CR LF", "4\r\nWiki0\r\n\r\n", kZResultFail},
      {"LF in extension", "4;a\nb\r\nWiki\r\n0\r\n\r\n", kZResultFail},
      {"NUL in extension", std::string("4;a\0b\r\nWiki\r\n0\r\n\r\n", 17), kZResultFail},
      {"DEL in extension", "4;a\x7f\r\nWiki\r\n0\r\n\r\n", kZResultFail},
      {"extension too long", "4;" + std::string(5000, 'e') + "\r\nWiki\r\n0\r\n\r\n", kZResultFail},
      {"extension of 4097 bytes", "4;" + std::string(4097, 'e') + "\r\nWiki\r\n0\r\n\r\n",
       kZResultFail},
      {"trailer without colon", "0\r\nnot a field\r\n\r\n", kZResultFail},
      {"trailer name alone", "0\r\nX: v\r\nName\r\n\r\n", kZResultFail},
      {"trailer with empty name", "0\r\n: v\r\n\r\n", kZResultFail},
      {"later trailer with empty name", "0\r\nX: v\r\n: w\r\n\r\n", kZResultFail},
      {"space in a trailer name", "0\r\nX Y: v\r\n\r\n", kZResultFail},
      {"DEL in a trailer name", "0\r\nX\x7f: v\r\n\r\n", kZResultFail},
      {"trailer with bare LF", "0\r\nX: v\n\r\n", kZResultFail},
      {"trailers too long", "0\r\nX: " + std::string(70000, 'v') + "\r\n\r\n", kZResultFail},
      {"trailers just above 64 KiB", "0\r\nX: " + std::string(65540, 'v') + "\r\n\r\n",
       kZResultFail},
      {"trailers one byte above 64 KiB", "0\r\nX: " + std::string(65533, 'v') + "\r\n\r\n",
       kZResultFail},
      {"last line without LF", "0\r\n\rX", kZResultFail},
      {"ends inside a chunk", "4\r\nWi", kZResultEOF},
      {"ends before the last chunk", "4\r\nWiki\r\n", kZResultEOF},
  };
  for (const Case& c : cases) {
    // Made anew for each case, as the check below is about the line logged for this body.
    ZLogCapture log;
    Decoded d = decode(c.body);
    EXPECT_EQ(d.result, c.result) << c.what;
    // Only a source that ends too soon logs this line; malformed framing logs its own reason. With
    // "4\r\nWi" the first read meets the end but still returns "Wi", and the read after it returns
    // kZResultEOF.
    if (c.result == kZResultEOF) {
      EXPECT_TRUE(log.contains("chunked fail")) << c.what;
    }
  }
  // What came before the end is handed out first.
  EXPECT_EQ(decode("4\r\nWi").data, "Wi");
}

// A source with nothing for now is no failure: the read answers "empty"
// without a log line and goes on where it stopped once bytes come.
TEST(ZHTTPChunkedInputStreamTest, ResumesAfterTheSourceHadNothing) {
  ZSmartPtr<ZScriptedInputStream> source = new ZScriptedInputStream;
  ZSmartPtr<ZHTTPChunkedInputStream> chunked = new ZHTTPChunkedInputStream;
  EXPECT_EQ(chunked->setSource(source), kZResultOK);
  char buffer[16];
  uint64_t count = 0;
  ZLogCapture log;
  // Nothing was pushed yet, so the very first read must already tell "nothing now" from the end.
  EXPECT_EQ(chunked->read(buffer, sizeof buffer, &count), kZResultSocketEmpty);
  // Breaks off after two of the chunk's four bytes, so the decoder has to remember that two are
  // still due.
  source->push("4\r\nWi");
  ASSERT_EQ(chunked->read(buffer, sizeof buffer, &count), kZResultOK);
  EXPECT_EQ(std::string(buffer, count), "Wi");
  EXPECT_EQ(chunked->read(buffer, sizeof buffer, &count), kZResultSocketEmpty);
  EXPECT_EQ(count, 0u);
  // Brings the missing data and all the remaining framing in one piece.
  source->push("ki\r\n0\r\n\r\n");
  ASSERT_EQ(chunked->read(buffer, sizeof buffer, &count), kZResultOK);
  EXPECT_EQ(std::string(buffer, count), "ki");
  // The read before went on through the framing after "ki" and finished the decoder, so this one
  // answers the end without asking the source.
  EXPECT_EQ(chunked->read(buffer, sizeof buffer, &count), kZResultEOF);
  EXPECT_FALSE(log.contains("chunked fail"));
}

// A source may answer a read with success and no bytes: that is "nothing
// yet", not the end, whether it comes inside a chunk, inside the framing
// or before any byte.
TEST(ZHTTPChunkedInputStreamTest, SourceAnsweringNoBytesIsNotTheEnd) {
  // The empty pieces fall before the first byte, twice inside the chunk, and between the CR and
  // the LF that close it.
  const std::vector<std::string> pieces = {"", "4\r\nWi", "", "k", "", "i\r", ""};
  ZSmartPtr<ZScriptedInputStream> source = new ZScriptedInputStream;
  ZSmartPtr<ZHTTPChunkedInputStream> chunked = new ZHTTPChunkedInputStream;
  EXPECT_EQ(chunked->setSource(source), kZResultOK);
  ZLogCapture log;
  std::string body;
  char buffer[16];
  for (const std::string& piece : pieces) {
    source->push(piece);
    // A value that read() must overwrite: if an empty read left it at 9, the append below would
    // add nine stale bytes to the body.
    uint64_t count = 9;
    const ZResult result = chunked->read(buffer, sizeof buffer, &count);
    ASSERT_TRUE(result == kZResultOK || result == kZResultSocketEmpty)
        << "after \"" << piece << "\": " << static_cast<int32_t>(result);
    body.append(buffer, count);
  }
  EXPECT_EQ(body, "Wiki");
  // Only framing is left, so one read goes from the LF that closes the chunk to the final LF and
  // returns the end at once, with no empty success before it.
  source->push("\n0\r\n\r\n");
  uint64_t count = 0;
  EXPECT_EQ(chunked->read(buffer, sizeof buffer, &count), kZResultEOF);
  EXPECT_TRUE(chunked->isFinished());
  EXPECT_FALSE(log.contains("chunked fail"));
}

// Bytes taken from the source but not handed out yet answer a wait, as
// does the end once the last chunk is known; a read of nothing is no
// "empty".
TEST(ZHTTPChunkedInputStreamTest, WaitAnswersWhatTheStreamAlreadyHolds) {
  ZSmartPtr<ZScriptedInputStream> source = new ZScriptedInputStream;
  ZSmartPtr<ZHTTPChunkedInputStream> chunked = new ZHTTPChunkedInputStream;
  EXPECT_EQ(chunked->setSource(source), kZResultOK);
  source->push("4\r\nWiki\r\n0\r\n\r\n");
  char buffer[2];
  uint64_t count = 0;
  // The two-byte buffer takes half the chunk, while the rest of the body waits inside the stream.
  ASSERT_EQ(chunked->read(buffer, sizeof buffer, &count), kZResultOK);
  EXPECT_EQ(std::string(buffer, count), "Wi");
  // The source has nothing more to give, so success with a timeout of 0 must come from the bytes
  // the stream holds.
  EXPECT_EQ(chunked->waitForDataWithTimeout(0), kZResultOK);
  // The body is not finished yet, so a read of length 0 succeeds and leaves the waiting bytes
  // alone.
  EXPECT_EQ(chunked->read(buffer, 0, &count), kZResultOK);
  EXPECT_EQ(count, 0u);
  ASSERT_EQ(chunked->read(buffer, sizeof buffer, &count), kZResultOK);
  EXPECT_EQ(std::string(buffer, count), "ki");
  // The buffer is used up by now; this wait succeeds because the decoder has finished.
  EXPECT_EQ(chunked->waitForDataWithTimeout(0), kZResultOK);
  EXPECT_EQ(chunked->read(buffer, sizeof buffer, &count), kZResultEOF);
}

// With one byte per read, the output is full after the "i" of "Wiki", yet the same read may
// consume the framing up to the "a" of the next chunk. No read may therefore come back empty
// between the chunks.
TEST(ZHTTPChunkedInputStreamTest, ReadsOneByteAtATimeWithFramingBetween) {
  Decoded d = decode("4\r\nWiki\r\n3\r\nabc\r\n0\r\n\r\n", 1);
  EXPECT_EQ(d.data, "Wikiabc");
  ZSmartPtr<ZHTTPChunkedInputStream> chunked = new ZHTTPChunkedInputStream;
  char byte;
  // Preset to a wrong value, to show that the count is set to 0 on a failed read too.
  uint64_t count = 9;
  EXPECT_EQ(chunked->read(&byte, 1, &count), kZResultFail) << "no source";
  EXPECT_EQ(count, 0u);
  // Once the last chunk is read, reads end with no bytes; the count is
  // optional.
  ZSmartPtr<ZDataInputStream> source;
  ZDataInputStream::streamWithData(source, httptest::data("1\r\nx\r\n0\r\n\r\n"));
  // The same stream takes a source after the failed read and starts a fresh body.
  EXPECT_EQ(chunked->setSource(source), kZResultOK);
  ASSERT_EQ(chunked->read(&byte, 1, &count), kZResultOK);
  EXPECT_EQ(byte, 'x');
  // Reading twice shows that the end is lasting and that each such read clears the count.
  for (int i = 0; i < 2; ++i) {
    count = 9;
    EXPECT_EQ(chunked->read(&byte, 1, &count), kZResultEOF);
    EXPECT_EQ(count, 0u);
  }
  EXPECT_EQ(chunked->read(&byte, 1, nullptr), kZResultEOF);
}
