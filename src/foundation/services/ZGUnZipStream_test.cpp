/*
 * Drives ZGUnZipStream with streams packed by ZGZipStream and compares both the text and the exact
 * result codes. Whole inputs come from memory through Unzip and are read by drain until a result
 * other than 0; inputs that arrive in steps, stall or fail come from a ZScriptedInputStream, which
 * each such test pushes to, finishes or fails by hand. The codes are the heart of it: EOF for a
 * proper end, Fail for a used-up source length, ZLibBufError for a cut-off stream, ZLibError for a
 * damaged one and SocketEmpty for nothing yet. Many tests ask twice, since an end or a failure has
 * to stay.
 */
#include "foundation/services/ZGUnZipStream.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "foundation/ZData.h"
#include "foundation/ZDataInputStream.h"
#include "foundation/ZDataOutputStream.h"
#include "foundation/ZLog.h"
#include "foundation/ZStreamTesting.h"
#include "foundation/services/ZGZipStream.h"

namespace {

// Fixed seeds make the text the same on each run. The alphabet sets how well it packs and must
// stay within 1 to 26 to give lowercase letters: 4 gives a to d, about two bits a letter, while 26
// hardly shrinks.
std::string randomText(size_t n, uint32_t seed, int alphabet) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>('a' + rng() % alphabet);
  return s;
}

// The pieces compressed one after another by one ZGZipStream; with
// syncFlush each piece ends in a flush point, else the last ends the stream.
std::vector<std::string> compressPieces(const std::vector<std::string>& pieces, int32_t framing,
                                        bool syncFlush) {
  ZSmartPtr<ZMutableData> data;
  ZMutableData::data(data);
  ZSmartPtr<ZDataOutputStream> sink;
  ZDataOutputStream::streamWithData(sink, data);
  ZSmartPtr<ZGZipStream> z(new ZGZipStream(framing));
  z->setDestination(sink);
  z->setSyncFlush(syncFlush);
  std::vector<std::string> out;
  // The sink keeps growing, so seen marks how much of it earlier pieces have taken; each entry is
  // just what was appended since. Without syncFlush an early entry can be no more than the header,
  // as deflate holds the rest back.
  size_t seen = 0;
  for (const auto& piece : pieces) {
    // write() refuses a length of 0, so an empty piece is expressed by finish() alone; this is how
    // compress("") still yields a complete stream.
    if (!piece.empty()) {
      EXPECT_EQ(z->write(piece.data(), piece.size()), kZResultOK);
    }
    // Compares addresses, not text, so that an earlier piece equal to the last one does not end
    // the stream too soon.
    if (syncFlush || &piece == &pieces.back()) {
      EXPECT_EQ(z->finish(), kZResultOK);
    }
    out.emplace_back(reinterpret_cast<const char*>(data->bytes()) + seen, data->length() - seen);
    seen = data->length();
  }
  return out;
}

std::string compress(const std::string& text, int32_t framing) {
  return compressPieces({text}, framing, false)[0];
}

// Keeps the packed bytes, the source over them and the inflating stream together for the length of
// a test; the source stays reachable so that a test can ask for its position.
struct Unzip {
  ZSmartPtr<ZData> packed;
  ZSmartPtr<ZDataInputStream> source;
  ZSmartPtr<ZGUnZipStream> stream;
  Unzip(const std::string& bytes, int32_t framing) {
    ZData::dataWithBytes(packed, bytes.data(), bytes.size());
    ZDataInputStream::streamWithData(source, packed);
    stream = new ZGUnZipStream(framing);
    stream->setSource(source);
  }
};

// Reads with the given read size until a result other than 0: that result,
// and everything produced before it.
ZResult drain(ZGUnZipStream* s, uint64_t readSize, std::string& out) {
  // EOF counts as failed(), so it ends the loop like an error does. The guard bounds a stream that
  // would answer 0 without end: drain then returns kZResultOK, which no caller expects, and the
  // test fails instead of hanging.
  std::vector<char> buffer(readSize);
  for (int guard = 0; guard < 10000000; ++guard) {
    // A value larger than most read sizes used here, so a read that succeeds without setting count
    // is caught by the check below.
    uint64_t count = 12345;
    ZResult r = s->read(buffer.data(), readSize, &count);
    if (r.failed()) return r;
    EXPECT_LE(count, readSize);
    out.append(buffer.data(), count);
  }
  return kZResultOK;
}

TEST(ZGUnZipStreamTest, InflatesInEveryFramingAndReadSize) {
  const std::vector<std::string> samples = {"", "x", "hello world", randomText(200000, 5, 4)};
  for (int32_t framing : {kZZLibFramingRaw, kZZLibFramingZLib, kZZLibFramingGZip}) {
    for (const auto& sample : samples) {
      const std::string packed = compress(sample, framing);
      for (uint64_t readSize : {1u, 100u, 70000u}) {
        // Single-byte reads of the 200000-byte sample would take as many calls; the short samples
        // already cover that read size.
        if (readSize == 1 && sample.size() > 20000) continue;
        SCOPED_TRACE(testing::Message() << "framing " << framing << " size " << sample.size()
                                        << " reads of " << readSize);
        Unzip u(packed, framing);
        std::string out;
        EXPECT_EQ(drain(u.stream, readSize, out), kZResultEOF);
        EXPECT_EQ(out, sample);
        // The end stays.
        char c;
        // EOF leaves the caller's count as it was, hence a start value that no one-byte read could
        // produce.
        uint64_t count = 77;
        EXPECT_EQ(u.stream->read(&c, 1, &count), kZResultEOF);
        EXPECT_EQ(count, 77u);
        EXPECT_EQ(u.stream->read(&c, 1, &count), kZResultEOF);
        // At the end a wait succeeds at once, because a read has an answer to give: EOF.
        EXPECT_EQ(u.stream->waitForDataWithTimeout(0), kZResultOK);
      }
    }
  }
}

// The pieces form one open zlib stream, and later ones can refer back to earlier text, so a single
// inflater must take them in order. Each compressed size is set as the limit just before its
// message is read.
TEST(ZGUnZipStreamTest, SourceLengthTakesOneMessageAtATime) {
  const std::vector<std::string> messages = {"first message", randomText(9000, 6, 3), "third"};
  const auto packed = compressPieces(messages, kZZLibFramingZLib, true);
  std::string all;
  for (const auto& p : packed) all += p;
  Unzip u(all, kZZLibFramingZLib);
  for (size_t i = 0; i < messages.size(); ++i) {
    SCOPED_TRACE(i);
    u.stream->setSourceLength(static_cast<int32_t>(packed[i].size()));
    std::string out;
    // Fail, not EOF: the limit is used up, but a sync flush leaves the deflate stream open. The
    // buffer is larger than any message, so only the limit can stop the reading.
    EXPECT_EQ(drain(u.stream, 100000, out), kZResultFail);
    EXPECT_EQ(out, messages[i]);
    // Asking again still finds the limit.
    char c;
    EXPECT_EQ(u.stream->read(&c, 1, nullptr), kZResultFail);
    EXPECT_EQ(u.stream->waitForDataWithTimeout(0), kZResultOK);
  }
  // The three limits add up to the joined length, so the source must now stand exactly at its end,
  // with no byte left over or skipped.
  EXPECT_EQ(u.source->position(), static_cast<int64_t>(all.size()));
}

TEST(ZGUnZipStreamTest, ExactBufferForALimitedMessage) {
  const auto packed = compressPieces({"hello"}, kZZLibFramingZLib, true);
  Unzip u(packed[0], kZZLibFramingZLib);
  u.stream->setSourceLength(static_cast<int32_t>(packed[0].size()));
  // Exactly the size of "hello", so the output is full at the moment the text is complete. The
  // next read must still find the used-up limit and answer Fail, not succeed with 0 bytes.
  char buffer[5];
  uint64_t count = 0;
  ASSERT_EQ(u.stream->read(buffer, sizeof buffer, &count), kZResultOK);
  EXPECT_EQ(std::string(buffer, count), "hello");
  EXPECT_EQ(u.stream->read(buffer, sizeof buffer, &count), kZResultFail);
  // A new run of length 0 has nothing to take and answers like a used-up one.
  u.stream->setSourceLength(0);
  EXPECT_EQ(u.stream->read(buffer, sizeof buffer, &count), kZResultFail);
}

TEST(ZGUnZipStreamTest, CutOffStreamIsAnErrorNotTheEnd) {
  const std::string text = randomText(50000, 7, 8);
  for (int32_t framing : {kZZLibFramingRaw, kZZLibFramingZLib, kZZLibFramingGZip}) {
    const std::string packed = compress(text, framing);
    // The cuts meet different parts in each framing. Less 4 bytes, a zlib stream has all its
    // deflate data but no checksum, and a gzip stream keeps its CRC but loses its length field; a
    // raw stream has no trailer, so there the deflate data itself is cut. Text that is complete
    // without its trailer still counts as cut off.
    for (size_t cut : {size_t{1}, size_t{5}, packed.size() / 2, packed.size() - 4,
                       packed.size() - 1}) {
      SCOPED_TRACE(testing::Message() << "framing " << framing << " cut " << cut);
      ZLogCapture log;
      Unzip u(packed.substr(0, cut), framing);
      std::string out;
      EXPECT_EQ(drain(u.stream, 4096, out), kZResultZLibBufError);
      // Whatever came out before the failure must be a correct beginning of the text; how much
      // that is depends on the cut.
      EXPECT_EQ(text.compare(0, out.size(), out), 0);
      EXPECT_FALSE(log.lines().empty());
      char c;
      EXPECT_EQ(u.stream->read(&c, 1, nullptr), kZResultZLibBufError);
      EXPECT_EQ(u.stream->waitForDataWithTimeout(0), kZResultZLibBufError);
      // What the caller's pointer held before does not survive the failure.
      ZSmartPtr<ZMutableData> whole;
      ZMutableData::data(whole);
      // A second stream is needed, since the first one has already settled on its failure.
      Unzip again(packed.substr(0, cut), framing);
      again.stream->readToEnd(whole);
      EXPECT_FALSE(whole);
    }
  }
}

// A source that ends without a byte (an empty HTTP body with a content
// coding) is no cut-off stream but an empty one; a limited run that finds
// nothing is still cut off.
TEST(ZGUnZipStreamTest, SourceEndingWithoutAByteIsAnEmptyStream) {
  for (int32_t framing : {kZZLibFramingRaw, kZZLibFramingZLib, kZZLibFramingGZip}) {
    SCOPED_TRACE(framing);
    Unzip u("", framing);
    std::string out;
    EXPECT_EQ(drain(u.stream, 100, out), kZResultEOF);
    EXPECT_EQ(out, "");
    char c;
    EXPECT_EQ(u.stream->waitForDataWithTimeout(0), kZResultOK);
    EXPECT_EQ(u.stream->read(&c, 1, nullptr), kZResultEOF);
    Unzip again("", framing);
    // Starts out null: for an empty stream readToEnd must supply an empty object, whereas a
    // failure leaves null.
    ZSmartPtr<ZMutableData> whole;
    again.stream->readToEnd(whole);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->length(), 0u);

    // The end after a wait, as a chunked body's last chunk comes.
    ZSmartPtr<ZScriptedInputStream> later(new ZScriptedInputStream);
    ZSmartPtr<ZGUnZipStream> s(new ZGUnZipStream(framing));
    s->setSource(later);
    uint64_t count = 5;
    // An open source without bytes could still deliver some, so this is not yet the empty stream;
    // only finish() below decides it.
    EXPECT_EQ(s->read(&c, 1, &count), kZResultSocketEmpty);
    later->finish();
    EXPECT_EQ(s->waitForDataWithTimeout(0), kZResultOK);
    EXPECT_EQ(s->read(&c, 1, &count), kZResultEOF);

    Unzip limited("", framing);
    // A length of 10 promises bytes, so finding none is a cut-off run and not an empty stream.
    limited.stream->setSourceLength(10);
    EXPECT_EQ(limited.stream->read(&c, 1, nullptr), kZResultZLibBufError);
  }
}

TEST(ZGUnZipStreamTest, LimitedRunWhoseSourceEndsEarlyIsCutOff) {
  const auto packed = compressPieces({"some text"}, kZZLibFramingZLib, true);
  // Drops half of the 00 00 FF FF that closes a sync flush while the limit below still counts it.
  // The text itself is whole, yet the run is two bytes short, which must give ZLibBufError and not
  // the Fail of a completed run.
  Unzip u(packed[0].substr(0, packed[0].size() - 2), kZZLibFramingZLib);
  u.stream->setSourceLength(static_cast<int32_t>(packed[0].size()));
  std::string out;
  EXPECT_EQ(drain(u.stream, 100, out), kZResultZLibBufError);
}

TEST(ZGUnZipStreamTest, DamagedStreamFailsAndStaysFailed) {
  const std::string text = randomText(20000, 8, 8);
  const std::string packed = compress(text, kZZLibFramingGZip);
  struct Case {
    const char* what;
    size_t offset;
  };
  // The gzip header made here takes 10 bytes, so offset 12 lies in the deflate data. The last 8
  // bytes are the CRC and then the length, 4 each: size - 8 is the first CRC byte and size - 2
  // lies within the length.
  for (const Case& c : {Case{"header magic", 0}, Case{"deflate data", 12},
                        Case{"CRC", packed.size() - 8}, Case{"length", packed.size() - 2}}) {
    SCOPED_TRACE(c.what);
    std::string damaged = packed;
    // XOR with a nonzero value always changes the byte, whatever it held.
    damaged[c.offset] = static_cast<char>(damaged[c.offset] ^ 0x55);
    Unzip u(damaged, kZZLibFramingGZip);
    std::string out;
    EXPECT_EQ(drain(u.stream, 1000, out), kZResultZLibError);
    char ch;
    EXPECT_EQ(u.stream->read(&ch, 1, nullptr), kZResultZLibError);
    EXPECT_EQ(u.stream->waitForDataWithTimeout(0), kZResultZLibError);
  }
}

// A gzip file is a series of members: the stream ends with the source after
// the last of them, or where bytes follow that start no member (ignored,
// as zlib's own gzip reader does).
TEST(ZGUnZipStreamTest, EveryGZipMemberIsInflated) {
  const std::string first = randomText(5000, 12, 7);
  const std::string second = "second member";
  const std::string a = compress(first, kZZLibFramingGZip);
  const std::string b = compress(second, kZZLibFramingGZip);
  const std::string empty = compress("", kZZLibFramingGZip);
  std::string damaged = b;
  // Six bytes from the end is within the CRC, so the member inflates in full before it is found to
  // be damaged.
  damaged[damaged.size() - 6] = static_cast<char>(damaged[damaged.size() - 6] ^ 0x55);
  struct Case {
    const char* name;
    std::string bytes;
    // The result that ends the reading; text below is what the output must begin with, and for EOF
    // must equal.
    int32_t want;
    std::string text;
  };
  // What follows a member decides the outcome. One byte 1f is not yet a member's start and is
  // ignored like other garbage, but 1f 8b begins a member, so ending there is a cut-off stream.
  // Small read sizes make the output run full at many points around the border between members.
  const Case cases[] = {
      {"two members", a + b, kZResultEOF, first + second},
      {"empty members around", empty + a + empty + b + empty, kZResultEOF, first + second},
      {"trailing zeros", a + std::string(4, '\0'), kZResultEOF, first},
      {"trailing garbage", a + "junk", kZResultEOF, first},
      {"a lone magic byte", a + "\x1f", kZResultEOF, first},
      {"second member cut off", a + b.substr(0, b.size() - 3), kZResultZLibBufError, first},
      {"second member's magic only", a + "\x1f\x8b", kZResultZLibBufError, first},
      {"second member damaged", a + damaged, kZResultZLibError, first},
  };
  for (const Case& c : cases) {
    for (uint64_t readSize : {1u, 7u, 4096u}) {
      SCOPED_TRACE(testing::Message() << c.name << ", reads of " << readSize);
      Unzip u(c.bytes, kZZLibFramingGZip);
      std::string out;
      EXPECT_EQ(drain(u.stream, readSize, out), c.want);
      // A failing member may have given some of its bytes first.
      EXPECT_EQ(out.compare(0, c.text.size(), c.text), 0);
      if (c.want == kZResultEOF) {
        EXPECT_EQ(out, c.text);
      }
      // Waiting succeeds at a proper end and repeats the failure otherwise.
      EXPECT_EQ(u.stream->waitForDataWithTimeout(0), c.want == kZResultEOF ? kZResultOK : c.want);
    }
  }
  // A limited run ends after the members its length holds.
  Unzip u(a + b + a, kZZLibFramingGZip);
  u.stream->setSourceLength(static_cast<int32_t>(a.size() + b.size()));
  std::string out;
  EXPECT_EQ(drain(u.stream, 4096, out), kZResultEOF);
  EXPECT_EQ(out, first + second);
}

// Whether another member follows is known only from the next bytes or the
// source's end; until then the stream has nothing to give, not its end.
TEST(ZGUnZipStreamTest, GZipMembersArrivingOneByOne) {
  const std::string first = randomText(2000, 13, 5);
  const std::string second = "and the second";
  const std::string packed =
      compress(first, kZZLibFramingGZip) + compress(second, kZZLibFramingGZip);
  ZSmartPtr<ZScriptedInputStream> source(new ZScriptedInputStream);
  ZSmartPtr<ZGUnZipStream> s(new ZGUnZipStream(kZZLibFramingGZip));
  s->setSource(source);
  char buffer[4096];
  uint64_t count = 0;
  std::string out;
  for (char byte : packed) {
    // One byte at a time puts a pause at every position, including inside the headers, the
    // trailers and between the two magic bytes of the second member.
    source->push(std::string(1, byte));
    EXPECT_EQ(s->waitForDataWithTimeout(0), kZResultOK);
    count = 0;
    ZResult r = s->read(buffer, sizeof buffer, &count);
    if (r.succeeded()) {
      out.append(buffer, count);
    } else {
      // Header and trailer bytes yield no text; the one failure accepted for them is SocketEmpty,
      // never an error or an early EOF.
      EXPECT_EQ(r, kZResultSocketEmpty);
    }
  }
  EXPECT_EQ(out, first + second);
  // Both members are out in full, yet the source is open and a third could follow.
  EXPECT_EQ(s->read(buffer, sizeof buffer, &count), kZResultSocketEmpty);
  EXPECT_EQ(s->waitForDataWithTimeout(0), kZResultSocketEmpty);
  source->finish();
  EXPECT_EQ(s->waitForDataWithTimeout(0), kZResultOK);
  EXPECT_EQ(s->read(buffer, sizeof buffer, &count), kZResultEOF);
}

TEST(ZGUnZipStreamTest, ReadToEndIsCapped) {
  // 4 << 20 is 4194304 zeros, which deflate packs to a few thousand bytes: a small input with a
  // huge output.
  const std::string zeros(4 << 20, '\0');
  const std::string bomb = compress(zeros, kZZLibFramingZLib);
  ASSERT_LT(bomb.size(), 10000u);
  {
    ZLogCapture log;
    Unzip u(bomb, kZZLibFramingZLib);
    // 1 << 20 is the 1048576 named in the log line, a quarter of the output. Going beyond it gives
    // no object at all, not the first part.
    u.stream->setMaxOutput(1 << 20);
    ZSmartPtr<ZMutableData> out;
    u.stream->readToEnd(out);
    EXPECT_FALSE(out);
    EXPECT_TRUE(log.contains("readToEnd(): output beyond 1048576 bytes"));
  }
  {
    Unzip u(bomb, kZZLibFramingZLib);
    // The cap is inclusive: output of exactly that size passes.
    u.stream->setMaxOutput(zeros.size());
    ZSmartPtr<ZMutableData> out;
    u.stream->readToEnd(out);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->length(), zeros.size());
  }
}

TEST(ZGUnZipStreamTest, PiecesArrivingOneByOne) {
  const std::string text = randomText(3000, 9, 5);
  const std::string packed = compress(text, kZZLibFramingGZip);
  ZSmartPtr<ZScriptedInputStream> source(new ZScriptedInputStream);
  ZSmartPtr<ZGUnZipStream> s(new ZGUnZipStream(kZZLibFramingGZip));
  s->setSource(source);
  char buffer[4096];
  uint64_t count = 0;
  // Before the first byte both calls report SocketEmpty, so a caller knows to wait rather than
  // give up.
  EXPECT_EQ(s->read(buffer, sizeof buffer, &count), kZResultSocketEmpty);
  EXPECT_EQ(s->waitForDataWithTimeout(0), kZResultSocketEmpty);
  std::string out;
  ZResult last = kZResultOK;
  for (char byte : packed) {
    source->push(std::string(1, byte));
    // After each push the wait must succeed, even where the byte turns out to yield no text.
    EXPECT_EQ(s->waitForDataWithTimeout(0), kZResultOK);
    count = 0;
    last = s->read(buffer, sizeof buffer, &count);
    if (last.succeeded()) {
      out.append(buffer, count);
    } else {
      EXPECT_EQ(last, kZResultSocketEmpty);
    }
  }
  EXPECT_EQ(out, text);
  // Another gzip member could still follow until the source ends.
  source->finish();
  EXPECT_EQ(s->read(buffer, sizeof buffer, &count), kZResultEOF);
}

TEST(ZGUnZipStreamTest, SourceFailuresPassThrough) {
  const std::string text = randomText(100000, 10, 26);
  const std::string packed = compress(text, kZZLibFramingZLib);
  ZSmartPtr<ZScriptedInputStream> source(new ZScriptedInputStream);
  ZSmartPtr<ZGUnZipStream> s(new ZGUnZipStream(kZZLibFramingZLib));
  s->setSource(source);
  // Half of the stream, with the source left open: the read gives what can be inflated so far
  // rather than holding out for a full buffer.
  source->push(packed.substr(0, packed.size() / 2));
  std::vector<char> buffer(text.size());
  uint64_t count = 0;
  ASSERT_EQ(s->read(buffer.data(), buffer.size(), &count), kZResultOK);
  EXPECT_GT(count, 0u);
  EXPECT_EQ(text.compare(0, count, buffer.data(), count), 0);
  source->fail(kZResultSocketReset);
  // The source's own code comes back, not a zlib one, although the deflate data is incomplete as
  // well.
  EXPECT_EQ(s->read(buffer.data(), buffer.size(), &count), kZResultSocketReset);
  EXPECT_EQ(s->waitForDataWithTimeout(0), kZResultSocketReset);
}

TEST(ZGUnZipStreamTest, ReadFullyWaitsForASlowSource) {
  const std::string text = randomText(50000, 11, 6);
  const std::string packed = compress(text, kZZLibFramingGZip);
  ZSmartPtr<ZScriptedInputStream> source(new ZScriptedInputStream);
  ZSmartPtr<ZGUnZipStream> s(new ZGUnZipStream(kZZLibFramingGZip));
  s->setSource(source);
  s->setTimeout(20);
  // Pushes 700 bytes at a time, the last slice being clipped by substr, while the main thread
  // reads. The lambda uses packed and source by reference, so the join has to come before they go
  // out of scope.
  std::thread feeder([&] {
    for (size_t pos = 0; pos < packed.size(); pos += 700) source->push(packed.substr(pos, 700));
    source->finish();
  });
  std::vector<char> buffer(text.size());
  uint64_t count = 0;
  EXPECT_EQ(s->readFully(buffer.data(), buffer.size(), &count), kZResultOK);
  feeder.join();
  EXPECT_EQ(std::string(buffer.data(), count), text);
  char c;
  // The feeder has finished the source by now, so EOF is certain. Unlike read(), readFully() sets
  // count to 0 here.
  EXPECT_EQ(s->readFully(&c, 1, &count), kZResultEOF);
  EXPECT_EQ(count, 0u);
}

TEST(ZGUnZipStreamTest, WithoutSourceNothingIsRead) {
  ZSmartPtr<ZGUnZipStream> s(new ZGUnZipStream(kZZLibFramingGZip));
  char c;
  EXPECT_EQ(s->read(&c, 1, nullptr), kZResultNotReady);
  EXPECT_EQ(s->waitForDataWithTimeout(0), kZResultNotReady);
  ZSmartPtr<MRunLoopSource> rls;
  // With no source there is nothing to watch, so the pointer stays null.
  s->runLoopSource(rls);
  EXPECT_FALSE(rls);

  ZSmartPtr<ZScriptedInputStream> source(new ZScriptedInputStream);
  s->setSource(source);
  s->runLoopSource(rls);
  // The stream hands on the source's own run loop source instead of making one; the casts name the
  // base through which its address is taken.
  EXPECT_EQ(rls.get(), static_cast<MRunLoopSource*>(static_cast<MRunLoopSourcePoll*>(source)));
  uint64_t count = 9;
  // A read of 0 bytes succeeds at once, even though the source is empty and a longer read would
  // report SocketEmpty.
  EXPECT_EQ(s->read(&c, 0, &count), kZResultOK);
  EXPECT_EQ(count, 0u);
  EXPECT_STREQ(s->className(), "ZGUnZipStream");
  EXPECT_EQ(zCast<ZInputStream>(static_cast<ZObject*>(s.get())),
            static_cast<ZInputStream*>(s.get()));
}

}  // namespace
