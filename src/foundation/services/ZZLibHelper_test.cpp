/*
 * Checks streaming and one-shot compression by packing text with the helper's own deflater and
 * inflating it again, whole, cut short, damaged or against a size cap. The packing and unpacking
 * functions at the top carry most cases: one gives a finished stream, the other returns the text
 * together with its result code. The remaining tests drive the cursor calls directly, because
 * there the state a helper keeps between calls is what matters. Results are compared exactly, so
 * cut-off input, damaged input and too much output must stay distinguishable.
 */
#include "foundation/services/ZZLibHelper.h"

#include <gtest/gtest.h>

#include "foundation/ZLog.h"

#include <random>
#include <string>
#include <vector>

namespace {

// Compresses the whole input as one finished stream.
std::vector<uint8_t> deflateAll(const std::string& text, int32_t framing, int32_t level = 9) {
  // A new helper for each call: the deflate stream keeps its framing until the helper is
  // destroyed, and here it also ends with this one input.
  ZSmartPtr<ZZLibHelper> z(new ZZLibHelper);
  std::vector<uint8_t> out(text.size() + 1024);
  const uint8_t* in = reinterpret_cast<const uint8_t*>(text.data());
  uint32_t inLen = static_cast<uint32_t>(text.size());
  uint8_t* o = out.data();
  uint32_t oLen = static_cast<uint32_t>(out.size());
  // The end of the stream is the success case here. One finishing call has to write everything, so
  // the buffer must hold the whole packed stream; 1024 spare bytes cover the framing and tiny
  // inputs.
  EXPECT_EQ(z->compressBufferPart(&in, &inLen, &o, &oLen, Z_FINISH, framing, level), kZResultEOF);
  // oLen is now the room left over. "abc" in zlib framing starts with 1027 bytes of room, leaves
  // 1016 and so packs to 11.
  out.resize(out.size() - oLen);
  return out;
}

// Hands back the text and stores the result code through the pointer. Failed inflation empties the
// buffer, so callers expect an empty string along with the error.
std::string inflateAll(const std::vector<uint8_t>& bytes, int32_t framing, ZResult* result,
                       uint64_t cap = kZZLibDefaultMaxOutput) {
  ZByteStorage out(ZVectorGrowPowersOfTwo);
  *result = ZZLibHelper::decompressBytes(bytes.data(), bytes.size(), framing, out, cap);
  return std::string(reinterpret_cast<const char*>(out.bytes), out.length);
}

// Both helpers must outlive the loop: the zlib header comes just once, in the first piece, and
// later pieces may refer back to earlier text, as the second "hello" can. A new inflater per
// message would fail from the second piece on.
TEST(ZZLibHelperTest, SyncFlushedPiecesInflateWhileTheStreamStaysOpen) {
  ZSmartPtr<ZZLibHelper> deflater(new ZZLibHelper);
  ZSmartPtr<ZZLibHelper> inflater(new ZZLibHelper);
  for (const std::string msg : {"hello", "world, again", "hello"}) {
    uint8_t packed[256];
    const uint8_t* in = reinterpret_cast<const uint8_t*>(msg.data());
    uint32_t inLen = static_cast<uint32_t>(msg.size());
    uint8_t* o = packed;
    uint32_t oLen = sizeof packed;
    // A sync flush pushes out all pending data on a byte boundary but leaves the stream open,
    // hence OK and not EOF.
    ASSERT_EQ(deflater->compressBufferPart(&in, &inLen, &o, &oLen, Z_SYNC_FLUSH,
                                           kZZLibFramingZLib, 9),
              kZResultOK);
    EXPECT_EQ(inLen, 0u);
    const uint32_t packedLen = static_cast<uint32_t>(sizeof packed - oLen);

    char plain[64];
    const uint8_t* pin = packed;
    uint32_t pinLen = packedLen;
    uint8_t* po = reinterpret_cast<uint8_t*>(plain);
    uint32_t poLen = sizeof plain;
    ASSERT_EQ(inflater->decompressBufferPart(&pin, &pinLen, &po, &poLen, true, kZZLibFramingZLib),
              kZResultOK);
    EXPECT_EQ(pinLen, 0u);
    // po has moved past the text, so the string is taken from the start of plain. For "hello"
    // poLen drops from 64 to 59, which gives 5 characters.
    EXPECT_EQ(std::string(plain, sizeof plain - poLen), msg);
  }
}

TEST(ZZLibHelperTest, WholeStreamsRoundTripInEveryFraming) {
  // The fixed seed makes the same text on each run. Six equally likely letters carry about 2.6
  // bits each, so the packed stream stays near 100 KB instead of collapsing as repeated text
  // would.
  std::mt19937 rng(5);
  std::string text;
  for (int i = 0; i < 300000; ++i) text.push_back(static_cast<char>('a' + rng() % 6));
  for (int32_t framing : {kZZLibFramingRaw, kZZLibFramingZLib, kZZLibFramingGZip}) {
    ZResult r;
    EXPECT_TRUE(inflateAll(deflateAll(text, framing), framing, &r) == text) << framing;
    EXPECT_EQ(r, kZResultOK);
  }
  ZResult r;
  // An empty text still packs to a complete gzip stream with header and trailer, so it inflates
  // with OK; input of zero bytes, tested below, counts as cut off.
  EXPECT_EQ(inflateAll(deflateAll("", kZZLibFramingGZip), kZZLibFramingGZip, &r), "");
  EXPECT_EQ(r, kZResultOK);
}

TEST(ZZLibHelperTest, CutOffDamagedOrOversizedInputFails) {
  const std::string text(100000, 'x');
  const std::vector<uint8_t> good = deflateAll(text, kZZLibFramingGZip);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    uint64_t cap;
    int32_t want;
  };
  // A gzip member ends in 8 bytes, the CRC-32 and then the length. Dropping 5 leaves all the
  // deflate data but just 3 bytes of the CRC, so the full text alone must not pass as success.
  std::vector<uint8_t> truncated(good.begin(), good.end() - 5);
  std::vector<uint8_t> badCrc = good;
  // Sixth from the end is the third CRC byte. The XOR with a nonzero value is sure to change it,
  // while the deflate data stays valid.
  badCrc[badCrc.size() - 6] ^= 0x55;
  std::vector<uint8_t> badHeader = good;
  badHeader[0] = 0;
  // Ten bytes are exactly the fixed gzip header, so that case stops before any deflate data. The
  // cap case allows 99999 bytes for a text of 100000.
  const Case cases[] = {
      {"empty", {}, kZZLibDefaultMaxOutput, kZResultZLibBufError},
      {"cut off trailer", truncated, kZZLibDefaultMaxOutput, kZResultZLibBufError},
      {"header only", std::vector<uint8_t>(good.begin(), good.begin() + 10),
       kZZLibDefaultMaxOutput, kZResultZLibBufError},
      {"damaged checksum", badCrc, kZZLibDefaultMaxOutput, kZResultZLibError},
      {"not gzip", badHeader, kZZLibDefaultMaxOutput, kZResultZLibError},
      {"over the cap", good, text.size() - 1, kZResultOverflow},
  };
  for (const Case& c : cases) {
    ZResult r;
    EXPECT_TRUE(inflateAll(c.bytes, kZZLibFramingGZip, &r, c.cap).empty()) << c.name;
    EXPECT_EQ(r, c.want) << c.name;
  }
  ZResult r;
  // The cap is inclusive: output of exactly 100000 bytes under a cap of 100000 succeeds.
  EXPECT_TRUE(inflateAll(good, kZZLibFramingGZip, &r, text.size()) == text);
  EXPECT_EQ(r, kZResultOK);
  EXPECT_EQ(inflateAll(good, 7, &r), "");
  EXPECT_EQ(r, kZResultZLibError);
  // An unknown framing is refused whatever the data, a zlib stream too.
  EXPECT_EQ(inflateAll(deflateAll(text, kZZLibFramingZLib), 7, &r), "");
  EXPECT_EQ(r, kZResultZLibError);
}

// A gzip file is a series of members; bytes after the last member that do
// not start another one are ignored, as zlib's own gzip reader does.
TEST(ZZLibHelperTest, EveryGZipMemberIsInflated) {
  const std::string first = "first member, ";
  const std::string second(70000, 's');
  const std::vector<uint8_t> a = deflateAll(first, kZZLibFramingGZip);
  const std::vector<uint8_t> b = deflateAll(second, kZZLibFramingGZip);
  const std::vector<uint8_t> empty = deflateAll("", kZZLibFramingGZip);
  auto join = [](std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  std::vector<uint8_t> damaged = b;
  damaged[damaged.size() - 6] ^= 0x55;
  // Drops the 4-byte length field and keeps the CRC whole, so even a member whose checksum could
  // be verified counts as cut off.
  const std::vector<uint8_t> cut(b.begin(), b.end() - 4);
  const std::vector<uint8_t> zlibA = deflateAll(first, kZZLibFramingZLib);
  const std::vector<uint8_t> zlibB = deflateAll(second, kZZLibFramingZLib);
  struct Case {
    const char* name;
    int32_t framing;
    std::vector<uint8_t> bytes;
    uint64_t cap;
    int32_t want;
    // Empty for the failing cases: when a later member fails, the text of the members before it is
    // thrown away too.
    std::string text;
  };
  const uint64_t noCap = kZZLibDefaultMaxOutput;
  // A member starts with the two bytes 1f 8b. One of them alone is ignored as trailing data, but
  // both together open a member whose missing rest is a cut-off. The texts are 14 and 70000 bytes
  // long, so a cap of 70013 overflows and 70014 just fits, with the empty member after them
  // needing no room.
  const Case cases[] = {
      {"two members", kZZLibFramingGZip, join({a, b}), noCap, kZResultOK, first + second},
      {"empty members around", kZZLibFramingGZip, join({empty, a, empty, b, empty}), noCap,
       kZResultOK, first + second},
      {"trailing zeros", kZZLibFramingGZip, join({a, {0, 0, 0, 0}}), noCap, kZResultOK, first},
      {"trailing garbage", kZZLibFramingGZip, join({a, {'j', 'u', 'n', 'k'}}), noCap,
       kZResultOK, first},
      {"a lone magic byte", kZZLibFramingGZip, join({a, {0x1f}}), noCap, kZResultOK, first},
      {"second member cut off", kZZLibFramingGZip, join({a, cut}), noCap, kZResultZLibBufError,
       ""},
      {"second member's magic only", kZZLibFramingGZip, join({a, {0x1f, 0x8b}}), noCap,
       kZResultZLibBufError, ""},
      {"second member damaged", kZZLibFramingGZip, join({a, damaged}), noCap, kZResultZLibError,
       ""},
      {"cap counts every member", kZZLibFramingGZip, join({a, b}),
       first.size() + second.size() - 1, kZResultOverflow, ""},
      {"members up to the cap", kZZLibFramingGZip, join({a, b, empty}),
       first.size() + second.size(), kZResultOK, first + second},
      {"zlib has one stream", kZZLibFramingZLib, join({zlibA, zlibB}), noCap, kZResultOK, first},
  };
  for (const Case& c : cases) {
    ZResult r;
    EXPECT_TRUE(inflateAll(c.bytes, c.framing, &r, c.cap) == c.text) << c.name;
    EXPECT_EQ(r, c.want) << c.name;
  }
}

TEST(ZZLibHelperTest, OneShotUncompressResults) {
  const std::string text = "the quick brown fox jumps over the lazy dog";
  const std::vector<uint8_t> packed = deflateAll(text, kZZLibFramingZLib);
  std::vector<uint8_t> damaged = packed;
  // The last byte belongs to the Adler-32 checksum that closes a zlib stream, so the text inflates
  // fully before the damage shows.
  damaged[packed.size() - 1] ^= 0x55;
  const std::vector<uint8_t> garbage = {1, 2, 3, 4, 5, 6};
  // Drops bytes from the end. Dropping 3 leaves one of the four checksum bytes; dropping all but 2
  // leaves the bare zlib header.
  auto cut = [&](size_t drop) {
    return std::vector<uint8_t>(packed.begin(), packed.end() - static_cast<ptrdiff_t>(drop));
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> input;
    uint64_t room;
    int32_t want;
  } cases[] = {
      {"whole", packed, text.size(), kZResultOK},
      {"more room than needed", packed, 4 * text.size(), kZResultOK},
      {"output one byte short", packed, text.size() - 1, kZResultZLibBufError},
      {"no output room", packed, 0, kZResultZLibBufError},
      {"checksum cut, exact room", cut(3), text.size(), kZResultZLibBufError},
      {"checksum cut, ample room", cut(3), 4 * text.size(), kZResultZLibBufError},
      {"cut in the deflate data", cut(packed.size() / 2), 4 * text.size(),
       kZResultZLibBufError},
      {"header only", cut(packed.size() - 2), 4 * text.size(), kZResultZLibBufError},
      {"empty", {}, 4 * text.size(), kZResultZLibBufError},
      {"damaged checksum", damaged, 4 * text.size(), kZResultFail},
      {"garbage", garbage, 4 * text.size(), kZResultFail},
  };
  for (const Case& c : cases) {
    // The extra byte keeps the vector from being empty, so the case without room still passes a
    // real pointer and tests the zero length alone.
    std::vector<char> out(c.room + 1);
    // Goes in as the room and comes back as the length inflated: with ample room, 172 must turn
    // into 43.
    uint64_t outLen = c.room;
    EXPECT_EQ(ZZLibHelper::uncompress(c.input.data(), c.input.size(), out.data(), &outLen),
              c.want)
        << c.name;
    if (c.want == kZResultOK) {
      EXPECT_EQ(std::string(out.data(), outLen), text) << c.name;
    }
  }
}

TEST(ZZLibHelperTest, DecompressBufferTreatsTheStreamEndAsFailure) {
  const std::vector<uint8_t> packed = deflateAll("abc", kZZLibFramingZLib);
  ZSmartPtr<ZZLibHelper> z(new ZZLibHelper);
  char out[16];
  // The two bytes are the zlib header. Consuming them is progress, so the call succeeds without
  // any output, and the next call goes on from there with the same helper.
  EXPECT_EQ(z->decompressBuffer(packed.data(), 2, out, sizeof out), kZResultOK);
  // Capturing starts after the successful call, so the lines counted below come from the second
  // one.
  ZLogCapture log;
  EXPECT_EQ(z->decompressBuffer(packed.data() + 2, static_cast<uint32_t>(packed.size() - 2), out,
                                sizeof out),
            kZResultZLibError);
  const std::vector<std::string> lines = log.lines();
  ASSERT_EQ(lines.size(), 3u);
  // rfind with position 0 matches at the start of the line or not at all, so this tests a prefix
  // and leaves the rest open. The 1 is zlib's Z_STREAM_END.
  EXPECT_EQ(lines[0].rfind("decompressBuffer(): inflate error 1 ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("decompressBuffer(): initial src: ", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2].rfind("decompressBuffer(): now in: ", 0), 0u) << lines[2];
}

TEST(ZZLibHelperTest, PartialInflateResults) {
  const std::vector<uint8_t> packed = deflateAll("abcdef", kZZLibFramingRaw);
  ZSmartPtr<ZZLibHelper> z(new ZZLibHelper);
  uint8_t out[16];
  const uint8_t* in = packed.data();
  uint32_t inLen = static_cast<uint32_t>(packed.size());
  uint8_t* o = out;
  uint32_t oLen = sizeof out;
  EXPECT_EQ(z->decompressBufferPart(&in, &inLen, &o, &oLen, false, kZZLibFramingRaw), kZResultEOF);
  EXPECT_EQ(sizeof out - oLen, 6u);

  // The first helper has reached the end of its stream, so the error cases need one that has not.
  ZSmartPtr<ZZLibHelper> fresh(new ZZLibHelper);
  in = packed.data();
  inLen = 0;
  o = out;
  oLen = sizeof out;
  EXPECT_EQ(fresh->decompressBufferPart(&in, &inLen, &o, &oLen, false, kZZLibFramingRaw),
            kZResultZLibBufError);
  const uint8_t junk[] = {0xFF, 0xFF, 0xFF, 0xFF};
  in = junk;
  inLen = sizeof junk;
  // Having had no input was not fatal, so the same helper goes on to judge these bytes. The low
  // three bits of FF mark a final block of the reserved type 3, which inflate rejects.
  EXPECT_EQ(fresh->decompressBufferPart(&in, &inLen, &o, &oLen, false, kZZLibFramingRaw),
            kZResultZLibError);
}

// Level 42 is outside zlib's range, so set-up fails. The second call has valid arguments and must
// still fail, because the helper remembers the failure; a caller needs a new helper to try again.
TEST(ZZLibHelperTest, FailedDeflateSetUpStaysFailed) {
  ZSmartPtr<ZZLibHelper> z(new ZZLibHelper);
  uint8_t out[64];
  uint8_t* o = out;
  uint32_t oLen = sizeof out;
  EXPECT_EQ(z->compressBufferPart(nullptr, nullptr, &o, &oLen, Z_FINISH, kZZLibFramingZLib, 42),
            kZResultZLibError);
  EXPECT_EQ(z->compressBufferPart(nullptr, nullptr, &o, &oLen, Z_FINISH, kZZLibFramingZLib, 9),
            kZResultZLibError);
}

TEST(ZZLibHelperTest, FinishWithoutInputGivesAnEmptyStream) {
  ZSmartPtr<ZZLibHelper> z(new ZZLibHelper);
  uint8_t out[64];
  uint8_t* o = out;
  uint32_t oLen = sizeof out;
  ASSERT_EQ(z->compressBufferPart(nullptr, nullptr, &o, &oLen, Z_FINISH, kZZLibFramingGZip, 9),
            kZResultEOF);
  // The call advanced o, so the range from out to o is exactly the packed stream.
  std::vector<uint8_t> packed(out, o);
  ZResult r;
  EXPECT_EQ(inflateAll(packed, kZZLibFramingGZip, &r), "");
  EXPECT_EQ(r, kZResultOK);
}

TEST(ZZLibHelperTest, DecompressDataGivesNullForCutOffInput) {
  const std::string text(5000, 'q');
  const std::vector<uint8_t> packed = deflateAll(text, kZZLibFramingGZip);
  ZSmartPtr<ZData> whole, cut;
  ZData::dataWithBytes(whole, packed.data(), packed.size());
  // One byte short cuts just the trailer; all 5000 characters could still be inflated, yet no
  // partial data may come back.
  ZData::dataWithBytes(cut, packed.data(), packed.size() - 1);
  ZSmartPtr<ZMutableData> out;
  ZZLibHelper::decompressData(out, whole, kZZLibFramingGZip);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->length(), text.size());
  // out still holds the earlier result here, so this also checks that a failure resets it to null.
  ZZLibHelper::decompressData(out, cut, kZZLibFramingGZip);
  EXPECT_FALSE(out);
  // The whole input now fails on the cap alone, 5000 bytes against 100. Null does not tell a
  // caller which of the causes it was.
  ZZLibHelper::decompressData(out, whole, kZZLibFramingGZip, 100);
  EXPECT_FALSE(out);
}

}  // namespace
