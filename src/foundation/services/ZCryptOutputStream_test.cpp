/*
 * Drives an encrypting output stream into recording destinations and checks what arrives there.
 * RecordingOutputStream keeps each blocking write as its own string, so a test sees both frame
 * sizes and how many writes one call made; AsyncRecordingOutputStream adds a second list for
 * asynchronous writes. decodeAll runs the recorded bytes through a ZCryptFrameDecoder with the
 * same key, so a lost, doubled or misplaced frame shows up as wrong plain text. Where both lists
 * are filled, the test joins them in the order the writes were made, because the frames form one
 * chain.
 */
#include "foundation/services/ZCryptOutputStream.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/ZData.h"
#include "foundation/services/ZCryptFrameDecoder.h"
#include "foundation/services/ZCryptStreamTesting.h"

namespace {

using namespace crypttest;

// Records every write; can fail, or block until cancelled.
class RecordingOutputStream : public ZOutputStream {
 public:
  static constexpr const char kRecordingName[] = "RecordingOutputStream";
  const char* className() const override { return kRecordingName; }

  // blockWrites is looked at before failWith, and neither path records anything, so writes holds
  // accepted bytes only. Tests set these public fields without the mutex, so set them before a
  // writer thread starts.
  ZResult write(const void* bytes, uint64_t length) override {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (blockWrites) {
      m_blocked = true;
      m_changed.notify_all();
      // Waiting releases m_mutex, which lets waitUntilBlocked() and cancel() in. m_cancelled stays
      // set, so a cancel that came first ends the wait at once.
      m_changed.wait(lock, [this] { return m_cancelled; });
      return kZResultCancelled;
    }
    if (failWith) {
      const int32_t failure = failWith;
      if (failOnce) failWith = 0;
      return ZResult(failure);
    }
    writes.emplace_back(static_cast<const char*>(bytes), size_t(length));
    return kZResultOK;
  }
  ZResult cancel() override {
    // The base class must be cancelled too, since a test asks this destination for isCancelled().
    ignoreResult(ZOutputStream::cancel(), "only the cancellation matters here");
    std::lock_guard<std::mutex> lock(m_mutex);
    m_cancelled = true;
    m_changed.notify_all();
    return kZResultOK;
  }
  bool waitUntilBlocked() {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Returns false after ten seconds without a blocked write. m_blocked stays set, so a write
    // that blocked before this call counts as well.
    return m_changed.wait_for(lock, std::chrono::seconds(10), [this] { return m_blocked; });
  }
  // Takes no lock: call it when no write is running.
  std::string all() const {
    std::string s;
    for (auto& w : writes) s += w;
    return s;
  }

  std::vector<std::string> writes;
  int32_t failWith = 0;
  bool failOnce = false;  // only the next write fails
  bool blockWrites = false;

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_blocked = false;
  bool m_cancelled = false;
};

// A destination that also writes asynchronously: it records the calls.
class AsyncRecordingOutputStream : public RecordingOutputStream, public MOutputStreamAsyncWrite {
 public:
  static constexpr const char kAsyncName[] = "AsyncRecordingOutputStream";
  const char* className() const override { return kAsyncName; }
  void* castTo(const char* name) const override {
    auto* self = const_cast<AsyncRecordingOutputStream*>(this);
    // Compares the address of the name, not its text, so callers must pass kClassName itself. The
    // cast goes through the derived type because the interface is a second base and may lie at
    // another address than the stream.
    if (name == MOutputStreamAsyncWrite::kClassName)
      return static_cast<MOutputStreamAsyncWrite*>(self);
    return RecordingOutputStream::castTo(name);
  }
  ZObject* object() const override { return RecordingOutputStream::object(); }
  void destroy() override { RecordingOutputStream::destroy(); }

  // Refused bytes are not recorded: they never left.
  ZResult writeAsync(ZRunLoop* runLoop, const void* bytes, uint64_t length,
                     MOutputStreamAsyncWrite::Completion* completion) override {
    // Kept even for a call that is refused, and never dereferenced here, so tests may pass
    // invented addresses.
    lastRunLoop = runLoop;
    lastCompletion = completion;
    // calls goes up on every call, refused or not, so a retry has a number of its own: with {0, 1}
    // the third attempt is the first to get through. A refusal takes precedence over asyncResult.
    if (refuseCalls.count(calls++)) return kZResultSocketInProgress;
    if (asyncResult) return ZResult(asyncResult);
    asyncWrites.emplace_back(static_cast<const char*>(bytes), size_t(length));
    return kZResultOK;
  }
  void cancelAsyncWrite() override { ++asyncCancels; }

  std::vector<std::string> asyncWrites;
  ZRunLoop* lastRunLoop = nullptr;
  MOutputStreamAsyncWrite::Completion* lastCompletion = nullptr;
  int32_t asyncResult = 0;
  int asyncCancels = 0;
  std::set<int> refuseCalls;  // answered -101, counting calls from 0
  int calls = 0;
};

// The plain bytes of a whole ciphertext stream, which must end where a
// frame ends.
std::string decodeAll(const std::string& ciphertext) {
  ZCryptFrameDecoder decoder;
  EXPECT_EQ(decoder.setKey(kKey, 16), kZResultOK);
  std::string plain;
  size_t at = 0;
  // Each round offers the remaining ciphertext and takes out whatever plain bytes are ready. A
  // round that neither consumes nor yields anything ends the loop, whether the input is used up or
  // the decoder makes no more progress.
  for (;;) {
    size_t consumed = 0;
    EXPECT_EQ(decoder.consume(ciphertext.data() + at, ciphertext.size() - at, consumed),
              kZResultOK);
    at += consumed;
    std::string chunk(decoder.available(), '\0');
    decoder.read(chunk.data(), chunk.size());
    plain += chunk;
    if (consumed == 0 && chunk.empty()) break;
  }
  EXPECT_EQ(decoder.endOfInput(), kZResultOK);
  return plain;
}

// Gives each test a new recorder and a stream that already has its key, so the first write of a
// test is also the first of its chain.
class ZCryptOutputStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_destination = new RecordingOutputStream;
    ZCryptOutputStream::create(m_stream, m_destination);
    ASSERT_EQ(m_stream->setKey(key()), kZResultOK);
  }

  ZSmartPtr<RecordingOutputStream> m_destination;
  ZSmartPtr<ZCryptOutputStream> m_stream;
};

TEST_F(ZCryptOutputStreamTest, FirstWriteCarriesTheLeadingBlock) {
  ASSERT_EQ(m_stream->write("x", 1), kZResultOK);
  ASSERT_EQ(m_stream->write("y", 1), kZResultOK);
  ASSERT_EQ(m_destination->writes.size(), 2u);
  // One byte fits a 16-byte frame; the first write has another 16 bytes in front of it, the second
  // has not.
  EXPECT_EQ(m_destination->writes[0].size(), 32u);
  EXPECT_EQ(m_destination->writes[1].size(), 16u);
  EXPECT_EQ(decodeAll(m_destination->all()), "xy");
}

TEST_F(ZCryptOutputStreamTest, FrameSizesFollowThePayload) {
  // Gets the leading block out of the way, so that the sizes below are those of a frame alone.
  ASSERT_EQ(m_stream->write("lead", 4), kZResultOK);
  struct Case {
    size_t payload;
    size_t frame;
  } cases[] = {{14, 16}, {15, 32}, {30, 32}, {31, 48}, {32766, 32768}};
  // The sizes are the payload plus 2 bytes, rounded up to a multiple of 16: 14 + 2 fills 16
  // exactly, 15 + 2 needs 32, and 32766 + 2 gives 32768, the largest frame.
  std::string expected = "lead";
  for (const Case& c : cases) {
    std::string payload = payloadOf(c.payload);
    expected += payload;
    ASSERT_EQ(m_stream->write(payload.data(), payload.size()), kZResultOK);
    EXPECT_EQ(m_destination->writes.back().size(), c.frame) << c.payload;
  }
  EXPECT_EQ(decodeAll(m_destination->all()), expected);
}

TEST_F(ZCryptOutputStreamTest, LongWritesAreCutInto32766BytePieces) {
  std::string payload = payloadOf(40000);
  ASSERT_EQ(m_stream->write(payload.data(), payload.size()), kZResultOK);
  ASSERT_EQ(m_destination->writes.size(), 2u);
  // 40000 bytes make a piece of 32766 and one of 7234. The second frame is 7234 + 2 = 7236,
  // rounded up to 7248.
  EXPECT_EQ(m_destination->writes[0].size(), 16u + 32768u);
  EXPECT_EQ(m_destination->writes[1].size(), 7248u);  // 7234 payload bytes
  EXPECT_EQ(decodeAll(m_destination->all()), payload);
}

TEST_F(ZCryptOutputStreamTest, EmptyWriteSendsNothing) {
  EXPECT_EQ(m_stream->write("", 0), kZResultOK);
  EXPECT_TRUE(m_destination->writes.empty());
}

TEST_F(ZCryptOutputStreamTest, WithoutAKeyNothingLeaves) {
  // A separate pair is needed here, since the fixture's stream already has a key.
  ZSmartPtr<RecordingOutputStream> destination = new RecordingOutputStream;
  ZSmartPtr<ZCryptOutputStream> stream;
  ZCryptOutputStream::create(stream, destination);
  EXPECT_EQ(stream->write("secret", 6), kZResultNotReady);
  EXPECT_TRUE(destination->writes.empty());
  ZSmartPtr<ZData> shortKey;
  // One byte short of the 16 needed. The refused key must leave the stream as it was, without a
  // key, so the next write fails as before.
  ZData::dataWithBytes(shortKey, kKey, 15);
  EXPECT_EQ(stream->setKey(shortKey), kZResultInvalidArguments);
  EXPECT_EQ(stream->write("secret", 6), kZResultNotReady);
  EXPECT_TRUE(destination->writes.empty());
}

TEST(ZCryptOutputStreamCreateTest, NeedsADestinationAndAKey) {
  ZSmartPtr<ZCryptOutputStream> stream;
  ZCryptOutputStream::create(stream, nullptr);
  // Without a destination create() hands back no stream at all, rather than one whose writes fail.
  EXPECT_FALSE(stream);
  ZSmartPtr<RecordingOutputStream> destination = new RecordingOutputStream;
  ZCryptOutputStream::create(stream, destination);
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->setKey(nullptr), kZResultInvalidArguments);
  EXPECT_EQ(stream->write("secret", 6), kZResultNotReady);
  EXPECT_TRUE(destination->writes.empty());
}

TEST_F(ZCryptOutputStreamTest, DestinationFailureEndsTheWrite) {
  // failOnce stays false, so the destination would refuse every piece; the caller gets its error
  // code unchanged.
  m_destination->failWith = kZResultSocketReset;
  std::string payload = payloadOf(40000);
  EXPECT_EQ(m_stream->write(payload.data(), payload.size()), kZResultSocketReset);
  EXPECT_TRUE(m_destination->writes.empty());
}

// A piece that did not leave breaks the chain: the pieces after it are not
// sent, even to a destination that would take them again.
TEST_F(ZCryptOutputStreamTest, PiecesAfterAFailedOneAreNotSent) {
  m_destination->failWith = kZResultSocketReset;
  m_destination->failOnce = true;
  std::string payload = payloadOf(40000);
  // The payload makes two pieces. The recorder refuses the first and would accept the second, so
  // an empty list shows that the second was never offered.
  EXPECT_EQ(m_stream->write(payload.data(), payload.size()), kZResultSocketReset);
  EXPECT_TRUE(m_destination->writes.empty());
}

TEST_F(ZCryptOutputStreamTest, CancelReachesADestinationBlockedInAWrite) {
  m_destination->blockWrites = true;
  ZResult written = kZResultOK;
  // The write needs a thread of its own because it returns only after the cancel. written is read
  // after join(), so the two threads never use it at once.
  std::thread writer([&] { written = m_stream->write("abc", 3); });
  // Makes sure the write is already inside the destination; a cancel sent earlier would not test a
  // blocked one.
  ASSERT_TRUE(m_destination->waitUntilBlocked());
  EXPECT_EQ(m_stream->cancel(), kZResultOK);
  writer.join();
  EXPECT_EQ(written, kZResultCancelled);
  EXPECT_TRUE(m_stream->isCancelled());
  EXPECT_TRUE(m_destination->isCancelled());
}

TEST_F(ZCryptOutputStreamTest, NamesItsDestination) {
  // Starting from ZObject makes the cast find the interface at run time, as a caller that knows
  // only the object would.
  auto* info = zCast<MSubstreamInfo>(static_cast<ZObject*>(m_stream.get()));
  ASSERT_NE(info, nullptr);
  ZSmartPtr<ZStream> substream;
  info->substream(substream);
  EXPECT_EQ(substream.get(), static_cast<ZStream*>(m_destination.get()));
  EXPECT_NE(zCast<MCancellable>(static_cast<ZObject*>(m_stream.get())), nullptr);
  EXPECT_NE(zCast<ZOutputStream>(static_cast<ZObject*>(m_stream.get())), nullptr);
}

TEST(ZCryptOutputStreamAsyncTest, OneCallHandsAllItsFramesOnAtOnce) {
  ZSmartPtr<AsyncRecordingOutputStream> destination = new AsyncRecordingOutputStream;
  ZSmartPtr<ZCryptOutputStream> stream;
  ZCryptOutputStream::create(stream, destination);
  ASSERT_EQ(stream->setKey(key()), kZResultOK);
  auto* async = zCast<MOutputStreamAsyncWrite>(static_cast<ZObject*>(stream.get()));
  ASSERT_NE(async, nullptr);

  // Invented addresses, good only for comparing: they show that the stream passes both pointers on
  // unchanged.
  auto* runLoop = reinterpret_cast<ZRunLoop*>(0x1000);
  auto* completion = reinterpret_cast<MOutputStreamAsyncWrite::Completion*>(0x2000);
  std::string payload = payloadOf(40000);
  ASSERT_EQ(async->writeAsync(runLoop, payload.data(), payload.size(), completion), kZResultOK);
  ASSERT_EQ(destination->asyncWrites.size(), 1u);
  // All in one write: the leading block, the full frame and the frame of the remaining 7234 bytes,
  // 40032 bytes together.
  EXPECT_EQ(destination->asyncWrites[0].size(), 16u + 32768u + 7248u);
  EXPECT_EQ(destination->lastRunLoop, runLoop);
  EXPECT_EQ(destination->lastCompletion, completion);
  EXPECT_TRUE(destination->writes.empty());

  // The blocking and the asynchronous writes continue one chain.
  ASSERT_EQ(stream->write("tail", 4), kZResultOK);
  // The asynchronous frames come first because they were written first; decoding them in the other
  // order would break the chain.
  EXPECT_EQ(decodeAll(destination->asyncWrites[0] + destination->all()), payload + "tail");

  // A plain failure, unlike the -101 that invites a retry, must also come back to the caller as it
  // is.
  destination->asyncResult = kZResultFail;
  EXPECT_EQ(async->writeAsync(runLoop, "x", 1, completion), kZResultFail);
  async->cancelAsyncWrite();
  EXPECT_EQ(destination->asyncCancels, 1);
}

TEST(ZCryptOutputStreamAsyncTest, AWriteRefusedForNowCanBeRetried) {
  // The caller retries each refused write with the same bytes; the receiver
  // must read exactly the accepted ones, whichever call was refused.
  const std::string writes[] = {"first", payloadOf(40000), "third"};
  // Numbers of refused calls, with retries counted. In {0, 1, 3}, "first" gets through on call 2,
  // the long payload is refused on call 3 and accepted on call 4, and "third" goes out on call 5.
  const std::set<int> cases[] = {{0}, {1}, {2}, {1, 2}, {0, 1, 3}};
  for (const std::set<int>& refused : cases) {
    ZSmartPtr<AsyncRecordingOutputStream> destination = new AsyncRecordingOutputStream;
    destination->refuseCalls = refused;
    ZSmartPtr<ZCryptOutputStream> stream;
    ZCryptOutputStream::create(stream, destination);
    ASSERT_EQ(stream->setKey(key()), kZResultOK);
    std::string expected;
    for (const std::string& w : writes) {
      ZResult result = kZResultOK;
      // Four tries are enough, as no set refuses more than two calls in a row.
      for (int tries = 0; tries < 4; ++tries) {
        result = stream->writeAsync(nullptr, w.data(), w.size(), nullptr);
        if (result != kZResultSocketInProgress) break;
      }
      ASSERT_EQ(result, kZResultOK);
      expected += w;
    }
    ASSERT_EQ(stream->write("tail", 4), kZResultOK);
    // Holds the accepted frames only. Had a refused call moved the chain on, the frames accepted
    // after it would not decode to the expected bytes.
    std::string ciphertext;
    for (const std::string& w : destination->asyncWrites) ciphertext += w;
    EXPECT_EQ(decodeAll(ciphertext + destination->all()), expected + "tail")
        << "refused calls " << testing::PrintToString(refused);
  }
}

TEST(ZCryptOutputStreamAsyncTest, AnEmptyWriteStillReachesItsCompletion) {
  ZSmartPtr<AsyncRecordingOutputStream> destination = new AsyncRecordingOutputStream;
  ZSmartPtr<ZCryptOutputStream> stream;
  ZCryptOutputStream::create(stream, destination);
  ASSERT_EQ(stream->setKey(key()), kZResultOK);
  auto* runLoop = reinterpret_cast<ZRunLoop*>(0x1000);
  auto* completion = reinterpret_cast<MOutputStreamAsyncWrite::Completion*>(0x2000);
  // Unlike the blocking write, which sends nothing for a length of 0, this one must call the
  // destination, or the caller's completion would never run.
  ASSERT_EQ(stream->writeAsync(runLoop, "", 0, completion), kZResultOK);
  ASSERT_EQ(destination->asyncWrites.size(), 1u);
  EXPECT_TRUE(destination->asyncWrites[0].empty());
  EXPECT_EQ(destination->lastCompletion, completion);
}

TEST(ZCryptOutputStreamAsyncTest, WithoutAKeyNothingIsHandedOn) {
  ZSmartPtr<AsyncRecordingOutputStream> destination = new AsyncRecordingOutputStream;
  ZSmartPtr<ZCryptOutputStream> stream;
  ZCryptOutputStream::create(stream, destination);
  auto* completion = reinterpret_cast<MOutputStreamAsyncWrite::Completion*>(0x2000);
  EXPECT_EQ(stream->writeAsync(nullptr, "secret", 6, completion), kZResultNotReady);
  // The recorder counts a call before it decides on it, so 0 means that it was not even asked.
  EXPECT_EQ(destination->calls, 0);
  EXPECT_TRUE(destination->asyncWrites.empty());
}

TEST(ZCryptOutputStreamAsyncTest, RefusedWithoutAnAsynchronousDestination) {
  ZSmartPtr<RecordingOutputStream> destination = new RecordingOutputStream;
  ZSmartPtr<ZCryptOutputStream> stream;
  ZCryptOutputStream::create(stream, destination);
  ASSERT_EQ(stream->setKey(key()), kZResultOK);
  EXPECT_EQ(stream->writeAsync(nullptr, "x", 1, nullptr), kZResultFail);
  // Must do nothing here, as there is no asynchronous writer to pass the cancel to.
  stream->cancelAsyncWrite();
  EXPECT_TRUE(destination->writes.empty());
}

}  // namespace
