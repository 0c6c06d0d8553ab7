/*
 * Checks what ZGZipStream sends to its destination and how it answers once that destination, its
 * settings or its own state rule out more output. Sink gathers the bytes in memory, and
 * ZFailingOutputStream counts writes and fails after a set number. Packed bytes are judged by
 * inflating them with ZZLibHelper rather than by their exact content, apart from a few fixed marks
 * such as the gzip magic, the flush ending and the header size.
 */
#include "foundation/services/ZGZipStream.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "foundation/ZData.h"
#include "foundation/ZDataOutputStream.h"

namespace {

// Accepts a number of writes, then answers every later one with a failure.
class ZFailingOutputStream : public ZOutputStream {
 public:
  static constexpr const char kFailingName[] = "ZFailingOutputStream";
  const char* className() const override { return kFailingName; }

  ZFailingOutputStream(int goodWrites, int32_t failure)
      : m_goodWrites(goodWrites), m_failure(failure) {}

  ZResult write(const void* bytes, uint64_t length) override {
    ++writes;
    // The counter is tested before it drops: with 2, the first two writes are kept and the third
    // fails. Failed writes are counted too, so a test can tell whether another one was tried.
    if (m_goodWrites-- > 0) {
      received.append(static_cast<const char*>(bytes), length);
      return kZResultOK;
    }
    return ZResult(m_failure);
  }

  int writes = 0;
  std::string received;

 private:
  int m_goodWrites;
  int32_t m_failure;
};

// Keeps the data object next to the stream that appends to it; bytes() copies everything received
// so far.
struct Sink {
  ZSmartPtr<ZMutableData> data;
  ZSmartPtr<ZDataOutputStream> stream;
  Sink() {
    ZMutableData::data(data);
    ZDataOutputStream::streamWithData(stream, data);
  }
  std::string bytes() const {
    return std::string(reinterpret_cast<const char*>(data->bytes()), data->length());
  }
};

ZResult writeString(ZGZipStream* z, const std::string& s) { return z->write(s.data(), s.size()); }

// The same seed gives the same text on each run; a smaller alphabet packs better.
std::string randomText(size_t n, uint32_t seed, int alphabet) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>('a' + rng() % alphabet);
  return s;
}

std::string inflateWhole(const std::string& packed, int32_t framing) {
  ZSmartPtr<ZData> in;
  ZData::dataWithBytes(in, packed.data(), packed.size());
  ZSmartPtr<ZMutableData> out;
  ZZLibHelper::decompressData(out, in, framing);
  // A marker that is none of the texts compared here, so a failed inflate shows up as a plain
  // mismatch.
  if (!out) return "<failed>";
  return std::string(reinterpret_cast<const char*>(out->bytes()), out->length());
}

TEST(ZGZipStreamTest, SyncFlushedPiecesInflateWhileTheStreamStaysOpen) {
  Sink sink;
  ZSmartPtr<ZGZipStream> z(new ZGZipStream(kZZLibFramingZLib));
  z->setDestination(sink.stream);
  z->setSyncFlush(true);
  // One inflater for all three messages, as they are parts of one zlib stream: only the first
  // piece carries the header, and later ones may refer back to earlier text.
  ZSmartPtr<ZZLibHelper> inflater(new ZZLibHelper);
  size_t seen = 0;
  for (const std::string& msg :
       std::vector<std::string>{"hello", "and hello again", std::string(5000, 'x')}) {
    ASSERT_EQ(writeString(z, msg), kZResultOK);
    ASSERT_EQ(z->finish(), kZResultOK);
    const std::string all = sink.bytes();
    std::string packed = all.substr(seen);
    seen = all.size();
    // A sync flush point ends with the empty stored block 00 00 FF FF.
    ASSERT_GE(packed.size(), 4u);
    // The length 4 is given because the bytes start with zeros, which would otherwise end the
    // string at once.
    EXPECT_EQ(packed.substr(packed.size() - 4), std::string("\0\0\xFF\xFF", 4));

    // 16 spare bytes ensure that inflating stops for want of input, not of room, so the check that
    // inLen is 0 means the whole piece was taken.
    std::string plain(msg.size() + 16, '\0');
    const uint8_t* in = reinterpret_cast<const uint8_t*>(packed.data());
    uint32_t inLen = static_cast<uint32_t>(packed.size());
    uint8_t* o = reinterpret_cast<uint8_t*>(plain.data());
    uint32_t oLen = static_cast<uint32_t>(plain.size());
    ASSERT_EQ(inflater->decompressBufferPart(&in, &inLen, &o, &oLen, true, kZZLibFramingZLib),
              kZResultOK);
    EXPECT_EQ(inLen, 0u);
    // oLen is the room left over, so the difference is the number of bytes inflated.
    EXPECT_EQ(plain.substr(0, plain.size() - oLen), msg);
  }
}

TEST(ZGZipStreamTest, FinishedStreamsInflateWholeInEveryFraming) {
  const std::vector<std::string> samples = {"a", "hello world", randomText(100000, 1, 4),
                                            randomText(30000, 2, 26)};
  for (int32_t framing : {kZZLibFramingRaw, kZZLibFramingZLib, kZZLibFramingGZip}) {
    for (const auto& sample : samples) {
      SCOPED_TRACE(testing::Message() << "framing " << framing << " size " << sample.size());
      Sink sink;
      ZSmartPtr<ZGZipStream> z(new ZGZipStream(framing));
      z->setDestination(sink.stream);
      // Uneven pieces, some larger than the stream's own buffer.
      size_t pos = 0;
      // Sizes go 1, 4, 13, 40 and so on up to 29524, with the last clipped to what is left. For
      // "hello world" that makes 1, 4 and 6.
      for (size_t piece = 1; pos < sample.size(); piece = piece * 3 + 1) {
        const size_t n = std::min(piece, sample.size() - pos);
        ASSERT_EQ(z->write(sample.data() + pos, n), kZResultOK);
        pos += n;
      }
      ASSERT_EQ(z->finish(), kZResultOK);
      const std::string packed = sink.bytes();
      if (framing == kZZLibFramingGZip) {
        EXPECT_EQ(packed.substr(0, 2), "\x1f\x8b");
      }
      EXPECT_EQ(inflateWhole(packed, framing), sample);
    }
  }
}

TEST(ZGZipStreamTest, AfterTheEndWritesFailAndFinishAddsNothing) {
  Sink sink;
  ZSmartPtr<ZGZipStream> z(new ZGZipStream(kZZLibFramingGZip));
  z->setDestination(sink.stream);
  // Refused arguments must leave the stream usable; the payload written next still comes out
  // whole.
  EXPECT_EQ(z->write("x", 0), kZResultFail);
  EXPECT_EQ(z->write(nullptr, 4), kZResultFail);
  ASSERT_EQ(writeString(z, "payload"), kZResultOK);
  ASSERT_EQ(z->finish(), kZResultOK);
  // Taken after the end, so that the later calls can be shown to add not a single byte.
  const std::string packed = sink.bytes();
  EXPECT_EQ(z->finish(), kZResultOK);
  EXPECT_EQ(writeString(z, "more"), kZResultFail);
  EXPECT_EQ(sink.bytes(), packed);
  EXPECT_EQ(inflateWhole(packed, kZZLibFramingGZip), "payload");
}

// Once the end is out, a finish asked for as a sync flush has nothing to
// flush either.
TEST(ZGZipStreamTest, SyncFlushAfterTheEndAddsNothing) {
  Sink sink;
  ZSmartPtr<ZGZipStream> z(new ZGZipStream(kZZLibFramingGZip));
  z->setDestination(sink.stream);
  ASSERT_EQ(writeString(z, "payload"), kZResultOK);
  ASSERT_EQ(z->finish(), kZResultOK);
  const std::string packed = sink.bytes();
  // Switching the mode must not reopen the stream: the finished state is looked at before the
  // flush mode.
  z->setSyncFlush(true);
  EXPECT_EQ(z->finish(), kZResultOK);
  EXPECT_EQ(sink.bytes(), packed);
}

// Input that deflate keeps for later gives the destination no write at all:
// many destinations (this stream among them) refuse an empty one.
TEST(ZGZipStreamTest, InputKeptByDeflateMakesNoEmptyWrites) {
  // 100 good writes are far more than needed, so the sink does not fail here and serves as a
  // counter.
  ZSmartPtr<ZFailingOutputStream> sink(new ZFailingOutputStream(100, kZResultFail));
  ZSmartPtr<ZGZipStream> z(new ZGZipStream(kZZLibFramingGZip));
  z->setDestination(sink);
  for (const char* piece : {"a", "b", "c"}) ASSERT_EQ(writeString(z, piece), kZResultOK);
  EXPECT_EQ(sink->writes, 1) << "the header only";
  ASSERT_EQ(z->finish(), kZResultOK);
  EXPECT_EQ(inflateWhole(sink->received, kZZLibFramingGZip), "abc");
}

TEST(ZGZipStreamTest, EmptyStreamStillMakesAWholeMember) {
  Sink sink;
  ZSmartPtr<ZGZipStream> z(new ZGZipStream(kZZLibFramingGZip));
  z->setDestination(sink.stream);
  // With no write before it, finish() alone has to set up deflate and bring out the header as
  // well.
  ASSERT_EQ(z->finish(), kZResultOK);
  EXPECT_EQ(sink.bytes().size(), 20u);  // 10-byte header, empty block, 8-byte trailer
  EXPECT_EQ(inflateWhole(sink.bytes(), kZZLibFramingGZip), "");
}

TEST(ZGZipStreamTest, DestinationFailureEndsTheStreamWithIt) {
  const std::string text = randomText(200000, 3, 26);  // compresses to many buffers
  ZSmartPtr<ZFailingOutputStream> sink(new ZFailingOutputStream(2, kZResultSocketBrokenPipe));
  ZSmartPtr<ZGZipStream> z(new ZGZipStream(kZZLibFramingZLib));
  z->setDestination(sink);
  EXPECT_EQ(writeString(z, text), kZResultSocketBrokenPipe);
  const int writes = sink->writes;
  // Two accepted and one refused: the write loop stops at the first failure although most of the
  // input is still to come.
  EXPECT_EQ(writes, 3);
  // Compressed bytes were lost: nothing more goes out.
  EXPECT_EQ(writeString(z, "more"), kZResultSocketBrokenPipe);
  EXPECT_EQ(z->finish(), kZResultSocketBrokenPipe);
  EXPECT_EQ(sink->writes, writes);
}

TEST(ZGZipStreamTest, FailureWhileFinishingIsReported) {
  // The header goes out with the first write; small input stays inside
  // deflate until the finish.
  ZSmartPtr<ZFailingOutputStream> sink(new ZFailingOutputStream(1, kZResultTimeout));
  ZSmartPtr<ZGZipStream> z(new ZGZipStream(kZZLibFramingGZip));
  z->setDestination(sink);
  ASSERT_EQ(writeString(z, "short"), kZResultOK);
  ASSERT_EQ(sink->received.size(), 10u);
  EXPECT_EQ(z->finish(), kZResultTimeout);
  // The second call answers from the kept failure.
  EXPECT_EQ(z->finish(), kZResultTimeout);
}

TEST(ZGZipStreamTest, WithoutDestinationNothingIsCompressed) {
  ZSmartPtr<ZGZipStream> z(new ZGZipStream(kZZLibFramingZLib));
  // NotReady is not kept as the stream's failure, since no compressed byte was lost; this is what
  // lets the late destination below work.
  EXPECT_EQ(writeString(z, "abc"), kZResultNotReady);
  EXPECT_EQ(z->finish(), kZResultNotReady);
  // A destination given late still gets a whole stream.
  Sink sink;
  z->setDestination(sink.stream);
  ASSERT_EQ(writeString(z, "abc"), kZResultOK);
  ASSERT_EQ(z->finish(), kZResultOK);
  EXPECT_EQ(inflateWhole(sink.bytes(), kZZLibFramingZLib), "abc");
}

TEST(ZGZipStreamTest, LevelIsTakenAtTheFirstWrite) {
  // With two letters each one carries about a bit, so 4000 letters can shrink to some 500 bytes,
  // well below the limit of 1000 used for level 9. Level 0 stores them, and framing then makes the
  // result larger than the text.
  const std::string text = randomText(4000, 4, 2);
  auto packedSize = [&](int32_t level) {
    Sink sink;
    // Each level needs its own stream, because a level set after the first write comes too late.
    ZSmartPtr<ZGZipStream> z(new ZGZipStream(kZZLibFramingZLib));
    z->setDestination(sink.stream);
    z->setLevel(level);
    EXPECT_EQ(writeString(z, text), kZResultOK);
    EXPECT_EQ(z->finish(), kZResultOK);
    EXPECT_EQ(inflateWhole(sink.bytes(), kZZLibFramingZLib), text);
    return sink.bytes().size();
  };
  EXPECT_GT(packedSize(0), text.size());  // stored blocks
  EXPECT_LT(packedSize(9), text.size() / 4);
}

TEST(ZGZipStreamTest, BadSettingsFailAsZLibErrors) {
  // One bad value at a time: a framing of 7 with a good level, then a good framing with level 42,
  // where zlib's highest is 9. The setters accept both, so the error first shows at the write.
  for (auto [framing, level] : {std::pair<int32_t, int32_t>{7, 9}, {kZZLibFramingZLib, 42}}) {
    Sink sink;
    ZSmartPtr<ZGZipStream> z(new ZGZipStream(framing));
    z->setDestination(sink.stream);
    z->setLevel(level);
    EXPECT_EQ(writeString(z, "abc"), kZResultZLibError);
    EXPECT_EQ(z->finish(), kZResultZLibError);
    // Not even a header may reach the destination.
    EXPECT_EQ(sink.data->length(), 0u);
  }
}

TEST(ZGZipStreamTest, CastsAsAnOutputStream) {
  ZSmartPtr<ZGZipStream> z(new ZGZipStream(kZZLibFramingGZip));
  EXPECT_STREQ(z->className(), "ZGZipStream");
  // The cast starts from the plain ZObject pointer, so it has to find the base class through the
  // class declaration, not through the static type.
  EXPECT_EQ(zCast<ZOutputStream>(static_cast<ZObject*>(z.get())),
            static_cast<ZOutputStream*>(z.get()));
  EXPECT_EQ(zCast<ZGZipStream>(static_cast<ZObject*>(z.get())), z.get());
}

}  // namespace
