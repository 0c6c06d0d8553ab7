/*
 * Checks the decrypting stream against ciphertext from its counterpart, ZCryptOutputStream, and
 * against hand-encrypted blocks for frames that writer does not make. The ciphertext comes from a
 * scripted source that can push, finish or fail, from a source in memory, or from a small source
 * class local to one test. The reading helpers go on until an answer other than success and keep
 * the bytes that came with it, so a test can compare both the plain bytes and the answer that
 * ended them. Expected sizes count 16-byte blocks: one leading block without payload, then frames
 * of a 2-byte length and payload, filled up to whole blocks.
 */
#include "foundation/services/ZCryptInputStream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/ZData.h"
#include "foundation/ZDataInputStream.h"
#include "foundation/ZDataOutputStream.h"
#include "foundation/ZStreamTesting.h"
#include "foundation/services/ZAESCryptorCBC.h"
#include "foundation/services/ZCryptOutputStream.h"
#include "foundation/services/ZCryptStreamTesting.h"

namespace {

using namespace crypttest;

// The ciphertext a crypt output stream writes for these writes, one string
// per write (the first carries the leading block).
std::vector<std::string> encrypt(const std::vector<std::string>& writes) {
  // One stream makes all the strings, so they continue a single cipher chain and must reach a
  // reader in this order, starting with the first. An empty write adds an empty string, since the
  // writer makes no frame for it.
  std::vector<std::string> out;
  ZSmartPtr<ZMutableData> data;
  ZMutableData::data(data);
  ZSmartPtr<ZDataOutputStream> sink = new ZDataOutputStream(data);
  ZSmartPtr<ZCryptOutputStream> stream;
  ZCryptOutputStream::create(stream, sink);
  EXPECT_EQ(stream->setKey(key()), kZResultOK);
  size_t before = 0;
  for (const std::string& w : writes) {
    EXPECT_EQ(stream->write(w.data(), w.size()), kZResultOK);
    // Takes only what this write added: writes of 3 and 40 bytes grow the sink to 32 and then 80
    // bytes, giving strings of 32 and 48.
    out.emplace_back(reinterpret_cast<const char*>(data->bytes()) + before,
                     size_t(data->length()) - before);
    before = size_t(data->length());
  }
  return out;
}

// Reads the stream in 100-byte reads until one does not succeed: what it
// read, with the bytes that came with the last answer, and that answer.
ZResult readToEnd(ZInputStream* stream, std::string& got) {
  char buffer[100];
  uint64_t count = 0;
  ZResult result = kZResultOK;
  while ((result = stream->read(buffer, sizeof buffer, &count)) == kZResultOK)
    got.append(buffer, size_t(count));
  // This relies on read() setting the count with a failing answer too; a count left from the read
  // before would append old bytes a second time.
  got.append(buffer, size_t(count));
  return result;
}

// Ciphertext of hand-made plain blocks, for frames no writer makes: the
// blocks are encrypted as one chain from a zero IV.
std::string encryptBlocks(const std::string& plain) {
  // A reader gives no plain bytes for the first block of the chain, so callers put 16 filler bytes
  // in front of their first header block.
  static const uint8_t kZeroIV[16] = {};
  ZSmartPtr<ZAESCryptorCBC> cryptor;
  ZAESCryptorCBC_Apple::create(cryptor, kKey, 128, kZeroIV);
  // The output is as long as the input, with no padding added, so plain must be a multiple of 16
  // bytes long.
  std::string out(plain.size(), '\0');
  EXPECT_EQ(cryptor->encrypt(plain.data(), plain.size(), out.data()), kZResultOK);
  return out;
}

// Builds one plain block: the length in two bytes, high byte first, then the payload, then zeros.
// A length of 40000 gives 0x9C 0x40. The length is not checked against the payload, so a test can
// make a false header; a payload over 14 bytes would make the block longer than 16.
std::string headerBlock(uint16_t length, const std::string& payload) {
  std::string block(16, '\0');
  block[0] = char(length >> 8);
  block[1] = char(length);
  block.replace(2, payload.size(), payload);
  return block;
}

// Compares long byte strings by length and first difference, not by dump.
void expectSameBytes(const std::string& actual, const std::string& expected) {
  // A string that is merely the beginning of the other one passes the second check, as nothing
  // differs within the common part, so the sizes need a check of their own.
  EXPECT_EQ(actual.size(), expected.size());
  size_t common = actual.size() < expected.size() ? actual.size() : expected.size();
  size_t at = 0;
  while (at < common && actual[at] == expected[at]) ++at;
  EXPECT_EQ(at, common) << "first difference at byte " << at;
}

// Gives each test a keyed stream over an empty scripted source. The key is set before anything is
// pushed, because it has to be in place before data flows.
class ZCryptInputStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_source = new ZScriptedInputStream;
    ZCryptInputStream::create(m_stream, m_source);
    ASSERT_EQ(m_stream->setKey(key()), kZResultOK);
  }

  // Reads until the stream answers something other than 0.
  ZResult drain(std::string& out) {
    // The count is appended before the result is looked at, so bytes delivered together with a
    // failure or the end are kept.
    for (;;) {
      char buffer[100];
      uint64_t count = 0;
      ZResult result = m_stream->read(buffer, sizeof buffer, &count);
      out.append(buffer, size_t(count));
      if (result != kZResultOK) return result;
    }
  }

  // Held beside the stream so that a test can still push, finish or fail after the stream exists,
  // and can inspect the source's own state.
  ZSmartPtr<ZScriptedInputStream> m_source;
  ZSmartPtr<ZCryptInputStream> m_stream;
};

TEST_F(ZCryptInputStreamTest, FramesRoundTrip) {
  // The sizes sit on block bounds. The header block has room for 14 payload bytes, so 14 fills it
  // and 15 needs a second block; 30 fills two blocks and 31 needs a third. 32766 is the longest
  // frame, and the writer splits 40000 into frames of 32766 and 7234.
  std::vector<std::string> writes = {"x",
                                     payloadOf(14),
                                     payloadOf(15),
                                     payloadOf(30),
                                     payloadOf(31),
                                     payloadOf(32766),
                                     payloadOf(40000, 'A')};
  std::string expected;
  for (auto& w : writes) expected += w;
  for (auto& c : encrypt(writes)) m_source->push(c);
  m_source->finish();
  ZSmartPtr<ZMutableData> all;
  // This is the stream's own inherited method, not the helper of the same name above.
  m_stream->readToEnd(all);
  ASSERT_TRUE(all);
  expectSameBytes(std::string(reinterpret_cast<const char*>(all->bytes()), size_t(all->length())),
                  expected);
}

// Bodies are decrypted in runs, straight into the reader's buffer when it
// is large enough: every pairing of read size and arrival size gives the
// same bytes.
TEST(ZCryptInputStreamRunsTest, ReadsAndArrivalsOfAnySizeRoundTrip) {
  const std::vector<std::string> writes = {payloadOf(31), payloadOf(32766), "y", payloadOf(100),
                                           payloadOf(5000, 'B'), payloadOf(47)};
  // The plain text comes to 37945 bytes and the ciphertext to 38032, more than the 32768 bytes the
  // ring holds, so no single refill can take it all.
  std::string expected, ciphertext;
  for (auto& w : writes) expected += w;
  for (auto& c : encrypt(writes)) ciphertext += c;
  // An arrival of 0 stands for a source in memory, decrypted where it lies.
  struct Case {
    size_t arrival, read;
  };
  // Reads of 1, 17, 32 and 100 bytes have less room than kSmallDecode (1024) and so take the path
  // that decrypts ahead. 3001 and 4096 start above it, while 40007 and 65536 have room for the
  // whole plain text. Arrivals of 33 and 1000 bytes end off block bounds, those of 16 and 4096 on
  // them.
  for (const Case& c : {Case{ciphertext.size(), 65536}, Case{ciphertext.size(), 1},
                        Case{1000, 4096}, Case{33, 100}, Case{16, 17}, Case{4096, 32},
                        Case{ciphertext.size(), 3001}, Case{ciphertext.size(), 40007},
                        Case{0, 65536}, Case{0, 1}, Case{0, 17}, Case{0, 3001},
                        Case{0, 40007}}) {
    ZSmartPtr<ZInputStream> source;
    if (c.arrival == 0) {
      ZSmartPtr<ZDataInputStream> memory;
      ZDataInputStream::streamWithBytes(memory, ciphertext.data(), ciphertext.size());
      // The outer pointer keeps the source alive once the one in this block goes out of scope.
      source = memory.get();
    } else {
      ZSmartPtr<ZScriptedInputStream> scripted(new ZScriptedInputStream);
      for (size_t at = 0; at < ciphertext.size(); at += c.arrival)
        scripted->push(ciphertext.substr(at, c.arrival));
      scripted->finish();
      source = scripted.get();
    }
    ZSmartPtr<ZCryptInputStream> stream;
    ZCryptInputStream::create(stream, source);
    ASSERT_EQ(stream->setKey(key()), kZResultOK);
    std::string plain;
    std::vector<char> buffer(c.read);
    ZResult result = kZResultOK;
    while (result == kZResultOK) {
      uint64_t count = 0;
      result = stream->read(buffer.data(), buffer.size(), &count);
      plain.append(buffer.data(), size_t(count));
    }
    // The end, rather than kZResultIncomplete, also shows that the padding after the last frame
    // was consumed.
    EXPECT_EQ(result, kZResultEOF) << c.arrival << "/" << c.read;
    expectSameBytes(plain, expected);
  }
}

TEST_F(ZCryptInputStreamTest, CiphertextArrivingByteByByte) {
  std::string ciphertext = encrypt({"hello, world: seventeen"})[0];
  std::string plain;
  for (size_t i = 0; i < ciphertext.size(); ++i) {
    m_source->push(ciphertext.substr(i, 1));
    std::string got;
    ZResult result = drain(got);
    // The source is not finished, so running dry inside a block or frame is a reason to wait, not
    // kZResultIncomplete.
    EXPECT_EQ(result, kZResultSocketEmpty) << i;
    plain += got;
    // The header block gives its 14 bytes, the tail block the other 9.
    size_t expected = i + 1 < 32 ? 0 : i + 1 < 48 ? 14 : 23;
    EXPECT_EQ(plain.size(), expected) << i;
  }
  EXPECT_EQ(plain, "hello, world: seventeen");
}

// Ciphertext that arrives in pieces not on block bounds, each read before
// the next comes, leaves part of a body block waiting between reads.
TEST(ZCryptInputStreamPiecesTest, PiecesOffBlockBoundsRoundTrip) {
  // The ciphertext is 304 bytes: 16 for the leading block, 208 for the first frame (202 rounded
  // up) and 80 for the second (72 rounded up).
  const std::vector<std::string> writes = {payloadOf(200), payloadOf(70, 'K')};
  std::string expected, ciphertext;
  for (auto& w : writes) expected += w;
  for (auto& c : encrypt(writes)) ciphertext += c;
  // Pieces of 24 leave 8 bytes of a block over after the first and none after the second. Pieces
  // of 57 leave 9, then 2, then 11, so the part carried over keeps changing.
  for (size_t piece : {size_t(7), size_t(24), size_t(40), size_t(57)}) {
    SCOPED_TRACE(piece);
    ZSmartPtr<ZScriptedInputStream> source = new ZScriptedInputStream;
    ZSmartPtr<ZCryptInputStream> stream;
    ZCryptInputStream::create(stream, source);
    ASSERT_EQ(stream->setKey(key()), kZResultOK);
    std::string plain;
    for (size_t at = 0; at < ciphertext.size(); at += piece) {
      source->push(ciphertext.substr(at, piece));
      // Draining before the next push forces the stream to carry the unfinished block from one
      // read to another.
      EXPECT_EQ(readToEnd(stream, plain), kZResultSocketEmpty);
    }
    source->finish();
    EXPECT_EQ(readToEnd(stream, plain), kZResultEOF);
    expectSameBytes(plain, expected);
  }
}

TEST_F(ZCryptInputStreamTest, ReadReportsDeliveredBytesAsSuccess) {
  m_source->push(encrypt({"abc"})[0]);
  char buffer[10];
  // Starts at a value no read into this buffer can give, so a count left unset would show.
  uint64_t count = 99;
  EXPECT_EQ(m_stream->read(buffer, sizeof buffer, &count), kZResultOK);
  // The source ran dry in the same read, but with three bytes delivered that counts as success;
  // the empty answer comes only with the next read, which has nothing to give.
  EXPECT_EQ(std::string(buffer, size_t(count)), "abc");
  EXPECT_EQ(m_stream->read(buffer, sizeof buffer, &count), kZResultSocketEmpty);
  EXPECT_EQ(count, 0u);
}

TEST_F(ZCryptInputStreamTest, EmptyFrameIsSkipped) {
  // A frame of length 0 takes up its header block and yields no bytes. The reader has to go
  // straight on to the next header, as an answer of success with no bytes would tell the caller
  // nothing.
  std::string plain = std::string(16, 'R') + headerBlock(0, "") + headerBlock(3, "abc");
  m_source->push(encryptBlocks(plain));
  m_source->finish();
  std::string got;
  EXPECT_EQ(drain(got), kZResultEOF);
  EXPECT_EQ(got, "abc");
}

TEST_F(ZCryptInputStreamTest, ImpossibleLengthStopsTheStream) {
  // The bad header sits between two good frames: the one before it must still be delivered, and
  // the one after it must not, though its blocks are well formed.
  std::string plain = std::string(16, 'R') + headerBlock(3, "abc") + headerBlock(40000, "xyz") +
                      headerBlock(3, "def");
  m_source->push(encryptBlocks(plain));
  std::string got;
  EXPECT_EQ(drain(got), kZResultOverflow);
  EXPECT_EQ(got, "abc");
  // A wait does not send the reader back to a stream that cannot go on.
  EXPECT_EQ(m_stream->waitForDataWithTimeout(0), kZResultOverflow);
  // It stays stopped, whatever arrives.
  m_source->push(encrypt({"more"})[0]);
  char buffer[10];
  uint64_t count = 0;
  // The failure is remembered, so the new ciphertext is not taken as a fresh start.
  EXPECT_EQ(m_stream->read(buffer, sizeof buffer, &count), kZResultOverflow);
  EXPECT_EQ(count, 0u);
}

TEST_F(ZCryptInputStreamTest, EndInsideAFrameIsReported) {
  // The leading block, then a 70-byte frame: header, three body blocks and
  // a tail block.
  const std::string payload = payloadOf(70);
  const std::string ciphertext = encrypt({payload})[0];
  // The cuts in the table below depend on this size, so the test stops here if the layout changes.
  ASSERT_EQ(ciphertext.size(), 96u);
  // kept is how many ciphertext bytes the source holds, and delivered how many plain bytes can
  // come from them. With 90 kept, five blocks are whole: the leading one, the header with 14
  // payload bytes and three body blocks with 48, which makes 62. The 10 bytes of the tail block
  // cannot be decrypted.
  struct Case {
    const char* name;
    size_t kept;
    size_t delivered;
    int32_t end;
  } cases[] = {{"inside the leading block", 5, 0, kZResultIncomplete},
               {"after the leading block", 16, 0, kZResultEOF},
               {"inside the header block", 20, 0, kZResultIncomplete},
               {"after the header block", 32, 14, kZResultIncomplete},
               {"inside the tail block", 90, 62, kZResultIncomplete},
               {"after the frame", 96, 70, kZResultEOF}};
  // Both routes are tried, the ring and the decryption in place, because each has to notice the
  // cut by itself.
  for (bool inMemory : {false, true})
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    SCOPED_TRACE(inMemory ? "in memory" : "arriving");
    const std::string kept = ciphertext.substr(0, c.kept);
    ZSmartPtr<ZInputStream> source;
    if (inMemory) {
      ZSmartPtr<ZDataInputStream> memory;
      ZDataInputStream::streamWithBytes(memory, kept.data(), kept.size());
      source = memory.get();
    } else {
      ZSmartPtr<ZScriptedInputStream> scripted = new ZScriptedInputStream;
      scripted->push(kept);
      scripted->finish();
      source = scripted.get();
    }
    ZSmartPtr<ZCryptInputStream> stream;
    ZCryptInputStream::create(stream, source);
    EXPECT_EQ(stream->setKey(key()), kZResultOK);
    std::string got;
    const ZResult result = readToEnd(stream, got);
    // A cut at 16 gives the plain end, since no frame has begun after the leading block. One at 32
    // does not, since the header has announced 70 bytes and only 14 came.
    EXPECT_EQ(result, c.end);
    EXPECT_EQ(got, payload.substr(0, c.delivered));
    // A memory source answers every wait at once.
    if (!inMemory) EXPECT_EQ(stream->waitForDataWithTimeout(0), c.end);
  }
}

// A source may hand out its last bytes together with the end, as readFully()
// counts them: those bytes are decrypted, not dropped.
TEST(ZCryptInputStreamEndTest, BytesDeliveredWithTheEndAreRead) {
  // Gives its last bytes and kZResultEOF in a single answer, and after that kZResultEOF with a
  // count of 0.
  class EndWithLastBytes : public ZInputStream {
   public:
    explicit EndWithLastBytes(std::string bytes) : m_bytes(std::move(bytes)) {}
    ZResult waitForDataWithTimeout(double) override { return kZResultOK; }
    ZResult read(void* buffer, uint64_t length, uint64_t* bytesRead) override {
      const uint64_t n = length < m_bytes.size() - m_at ? length : m_bytes.size() - m_at;
      std::memcpy(buffer, m_bytes.data() + m_at, size_t(n));
      m_at += size_t(n);
      if (bytesRead) *bytesRead = n;
      return m_at == m_bytes.size() ? kZResultEOF : kZResultOK;
    }

   private:
    std::string m_bytes;
    size_t m_at = 0;
  };
  const std::string payload = payloadOf(70);
  const std::string ciphertext = encrypt({payload})[0];
  struct Case {
    const char* name;
    size_t kept;
    int32_t end;
  } cases[] = {{"the whole frame", 96, kZResultEOF}, {"a frame cut off", 90, kZResultIncomplete}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All the ciphertext fits one read of the source, so every byte arrives with the end. A stream
    // that looked only at the result would deliver nothing.
    ZSmartPtr<ZInputStream> source = new EndWithLastBytes(ciphertext.substr(0, c.kept));
    ZSmartPtr<ZCryptInputStream> stream;
    ZCryptInputStream::create(stream, source);
    EXPECT_EQ(stream->setKey(key()), kZResultOK);
    std::string got;
    const ZResult result = readToEnd(stream, got);
    // With 90 bytes the source itself says kZResultEOF, and the stream must turn that into
    // kZResultIncomplete because 8 payload bytes are still owed.
    EXPECT_EQ(result, c.end);
    EXPECT_EQ(got, payload.substr(0, c.end == kZResultEOF ? 70 : 62));
  }
}

// A source in memory is decrypted where it lies, past the ring: a stream
// that cannot decode it stops there too, with its bytes still unread.
TEST(ZCryptInputStreamMemoryTest, FailuresStopTheRead) {
  // The same blocks as in ImpossibleLengthStopsTheStream, this time taken from memory instead of
  // through the ring.
  const std::string plain = std::string(16, 'R') + headerBlock(3, "abc") +
                            headerBlock(40000, "xyz") + headerBlock(3, "def");
  const std::string ciphertext = encryptBlocks(plain);
  struct Case {
    const char* name;
    bool keyed;
    int32_t end;
    const char* delivered;
  } cases[] = {{"impossible length", true, kZResultOverflow, "abc"},
               {"without a key", false, kZResultNotReady, ""}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ZSmartPtr<ZDataInputStream> memory;
    ZDataInputStream::streamWithBytes(memory, ciphertext.data(), ciphertext.size());
    ZSmartPtr<ZCryptInputStream> stream;
    ZCryptInputStream::create(stream, memory);
    // Without a key the first read has to fail before it decrypts anything, so nothing at all is
    // delivered.
    if (c.keyed) ASSERT_EQ(stream->setKey(key()), kZResultOK);
    std::string got;
    EXPECT_EQ(readToEnd(stream, got), c.end);
    EXPECT_EQ(got, c.delivered);
    uint64_t count = 99;
    char buffer[10];
    // A second read repeats the failure with a count of 0: neither "abc" nor anything behind the
    // bad header comes out.
    EXPECT_EQ(stream->read(buffer, sizeof buffer, &count), c.end);
    EXPECT_EQ(count, 0u);
  }
}

// Some sources answer success with no bytes (a layer that took only its own
// framing): that is nothing to read now, not a reason to ask again at once.
TEST(ZCryptInputStreamEmptySuccessTest, SourceAnsweringNothingIsEmpty) {
  // Hands out its bytes and then answers success with a count of 0 for good, never
  // kZResultSocketEmpty or the end.
  class NothingYet : public ZInputStream {
   public:
    explicit NothingYet(std::string bytes) : m_bytes(std::move(bytes)) {}
    ZResult waitForDataWithTimeout(double) override { return kZResultOK; }
    ZResult read(void* buffer, uint64_t length, uint64_t* bytesRead) override {
      // A spinning caller would ask without end; the test stops it instead.
      if (++m_reads > 1000) return kZResultFail;
      const uint64_t n = length < m_bytes.size() ? length : m_bytes.size();
      std::memcpy(buffer, m_bytes.data(), size_t(n));
      m_bytes.erase(0, size_t(n));
      if (bytesRead) *bytesRead = n;
      return kZResultOK;
    }

   private:
    std::string m_bytes;
    int m_reads = 0;
  };
  // The empty payload meets the empty success on the very first source read; the 70-byte one meets
  // it only after its 96 bytes of ciphertext are taken, when the plain bytes must still be
  // delivered.
  for (const std::string& payload : {std::string(), payloadOf(70)}) {
    SCOPED_TRACE(payload.size());
    ZSmartPtr<ZInputStream> source =
        new NothingYet(payload.empty() ? std::string() : encrypt({payload})[0]);
    ZSmartPtr<ZCryptInputStream> stream;
    ZCryptInputStream::create(stream, source);
    ASSERT_EQ(stream->setKey(key()), kZResultOK);
    std::string got;
    // The stream has to turn the empty success into kZResultSocketEmpty itself. Had it kept
    // asking, the source's limit would show up here as kZResultFail.
    EXPECT_EQ(readToEnd(stream, got), kZResultSocketEmpty);
    EXPECT_EQ(got, payload);
  }
}

// A WebSocket hands out a control frame's payload with its own answer
// between data reads: those bytes are not ciphertext and stay out.
TEST(ZCryptInputStreamControlTest, BytesWithAnotherAnswerAreNotCiphertext) {
  // Plays back a fixed list, one entry for each read, and answers kZResultSocketEmpty when the
  // list is used up.
  class Answers : public ZInputStream {
   public:
    struct Answer {
      int32_t result;
      std::string bytes;
    };
    explicit Answers(std::vector<Answer> answers) : m_answers(std::move(answers)) {}
    ZResult waitForDataWithTimeout(double) override { return kZResultOK; }
    ZResult read(void* buffer, uint64_t length, uint64_t* bytesRead) override {
      if (m_answers.empty()) {
        if (bytesRead) *bytesRead = 0;
        return kZResultSocketEmpty;
      }
      Answer answer = m_answers.front();
      m_answers.erase(m_answers.begin());
      // An entry is handed out whole, so the caller's buffer must have room for it; the copy below
      // does not cut it short.
      EXPECT_LE(answer.bytes.size(), length);
      std::memcpy(buffer, answer.bytes.data(), answer.bytes.size());
      if (bytesRead) *bytesRead = answer.bytes.size();
      return ZResult(answer.result);
    }

   private:
    std::vector<Answer> m_answers;
  };
  constexpr int32_t kControl = -150;  // a WebSocket's control-frame answer
  // The second frame continues the chain of the first. If the 12 bytes of "ping payload" got into
  // the decoder between them, they would shift the block bounds and spoil everything after.
  const std::vector<std::string> frames = encrypt({"before", payloadOf(40)});
  ZSmartPtr<ZInputStream> source = new Answers({{kZResultOK, frames[0]},
                                                {kControl, ""},
                                                {kControl, "ping payload"},
                                                {kZResultOK, frames[1]}});
  ZSmartPtr<ZCryptInputStream> stream;
  ZCryptInputStream::create(stream, source);
  ASSERT_EQ(stream->setKey(key()), kZResultOK);
  std::string got;
  // The control answer reaches the reader once for each entry, with the plain bytes decrypted
  // before it kept. Reading then simply resumes, so such an answer must not stop the stream for
  // good.
  EXPECT_EQ(readToEnd(stream, got), kControl);
  EXPECT_EQ(readToEnd(stream, got), kControl);
  EXPECT_EQ(readToEnd(stream, got), kZResultSocketEmpty);
  EXPECT_EQ(got, "before" + payloadOf(40));
}

TEST(ZCryptInputStreamCreateTest, NeedsASourceAndAKey) {
  ZSmartPtr<ZCryptInputStream> stream;
  // A null source leaves the pointer empty, so callers have to test it before use.
  ZCryptInputStream::create(stream, nullptr);
  EXPECT_FALSE(stream);
  ZSmartPtr<ZScriptedInputStream> source = new ZScriptedInputStream;
  ZCryptInputStream::create(stream, source);
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->setKey(nullptr), kZResultInvalidArguments);
}

TEST_F(ZCryptInputStreamTest, SourceFailuresPassThrough) {
  m_source->push(encrypt({"abc"})[0]);
  m_source->fail(kZResultSocketReset);
  char buffer[10];
  uint64_t count = 0;
  // The frame and the failure meet in one read, and the failure is what it answers. This differs
  // from a source that is merely empty, where delivered bytes turn the answer into success.
  EXPECT_EQ(m_stream->read(buffer, sizeof buffer, &count), kZResultSocketReset);
  EXPECT_EQ(m_stream->waitForDataWithTimeout(0), kZResultSocketReset);
}

TEST_F(ZCryptInputStreamTest, WithoutAKeyNothingIsRead) {
  // The fixture's stream already has its key, so this test makes one of its own.
  ZSmartPtr<ZScriptedInputStream> source = new ZScriptedInputStream;
  ZSmartPtr<ZCryptInputStream> stream;
  ZCryptInputStream::create(stream, source);
  source->push(encrypt({"abc"})[0]);
  char buffer[10];
  uint64_t count = 0;
  EXPECT_EQ(stream->read(buffer, sizeof buffer, &count), kZResultNotReady);
  EXPECT_EQ(count, 0u);
}

TEST_F(ZCryptInputStreamTest, WaitAnswersForPlainBytes) {
  EXPECT_EQ(m_stream->waitForDataWithTimeout(0), kZResultSocketEmpty);
  std::vector<std::string> frames = encrypt({"first", "second"});
  // Both frames arrive in one piece of 48 bytes: the leading block and one block for each frame.
  m_source->push(frames[0] + frames[1]);
  EXPECT_EQ(m_stream->waitForDataWithTimeout(0), kZResultOK);
  // Exactly as long as "first", so the read stops at the frame's end and leaves "second" inside
  // the stream.
  char buffer[5];
  uint64_t count = 0;
  ASSERT_EQ(m_stream->read(buffer, sizeof buffer, &count), kZResultOK);
  EXPECT_EQ(std::string(buffer, size_t(count)), "first");
  // The source has nothing left, but the second frame has been read ahead.
  EXPECT_EQ(m_source->waitForDataWithTimeout(0), kZResultSocketEmpty);
  EXPECT_EQ(m_stream->waitForDataWithTimeout(0), kZResultOK);
  // Polling has to see the bytes held inside the stream too; going by the drained source alone, a
  // run loop would never wake the reader for them.
  EXPECT_EQ(m_stream->poll(kZRunLoopEventReadable), kZRunLoopEventReadable);
  std::string rest;
  EXPECT_EQ(drain(rest), kZResultSocketEmpty);
  EXPECT_EQ(rest, "second");
  EXPECT_EQ(m_stream->poll(kZRunLoopEventReadable), kZRunLoopEventNone);
  m_source->finish();
  EXPECT_EQ(m_stream->poll(kZRunLoopEventReadable), kZRunLoopEventEnd);
}

TEST_F(ZCryptInputStreamTest, OneSourceReadServesManyFrames) {
  std::vector<std::string> writes;
  std::string ciphertext, expected;
  // Each frame takes 48 bytes (2 + 40, rounded up), so the 50 frames and the leading block make
  // 2416 bytes, well within one fill of the ring.
  for (int i = 0; i < 50; ++i) writes.push_back(payloadOf(40, char('a' + i % 20)));
  for (auto& c : encrypt(writes)) ciphertext += c;
  for (auto& w : writes) expected += w;
  m_source->push(ciphertext);
  // The 100 bytes to spare keep the read wanting more after the last frame, so it goes back to the
  // source and finds it empty.
  std::string got(expected.size() + 100, '\0');
  uint64_t count = 0;
  EXPECT_EQ(m_stream->read(got.data(), got.size(), &count), kZResultOK);
  got.resize(size_t(count));
  expectSameBytes(got, expected);
  // One read took all 50 frames; the two after it found nothing.
  EXPECT_EQ(m_source->reads(), 3);
}

TEST_F(ZCryptInputStreamTest, CancelLeavesTheSourceAlone) {
  // Cancelling stops at this stream, unlike ZCryptOutputStream::cancel(), which cancels its
  // destination as well.
  EXPECT_EQ(m_stream->cancel(), kZResultOK);
  EXPECT_TRUE(m_stream->isCancelled());
  EXPECT_FALSE(m_source->isCancelled());
}

TEST_F(ZCryptInputStreamTest, AnswersForItsSource) {
  ZSmartPtr<MRunLoopSource> source;
  m_stream->runLoopSource(source);
  // The cast follows the MRunLoopSourcePoll base, so that both pointers mean the same base object;
  // under multiple inheritance the addresses of different bases may differ.
  EXPECT_EQ(source.get(), static_cast<MRunLoopSource*>(static_cast<MRunLoopSourcePoll*>(
                              m_source.get())));
  // Starts from ZObject so that the interface is looked up at run time, as it is for a caller that
  // knows only the base type.
  auto* info = zCast<MSubstreamInfo>(static_cast<ZObject*>(m_stream.get()));
  ASSERT_NE(info, nullptr);
  ZSmartPtr<ZStream> substream;
  info->substream(substream);
  EXPECT_EQ(substream.get(), static_cast<ZStream*>(m_source.get()));
  EXPECT_NE(zCast<MRunLoopSourcePoll>(static_cast<ZObject*>(m_stream.get())), nullptr);
  EXPECT_NE(zCast<MCancellable>(static_cast<ZObject*>(m_stream.get())), nullptr);
}

}  // namespace
