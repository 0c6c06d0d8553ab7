/*
 * Tests ZIOStream over real socket pairs and over scripted or memory streams. The parameterised
 * fixture repeats its cases for IPv4, IPv6 and local sockets: the test sends from the server end,
 * runs the loop until a condition holds, and looks at what the Sink recorded. The remaining cases
 * use an output whose completions the test runs by hand, an input without a loop source, or a loop
 * that does not watch. Many checks run the loop a little longer than needed, so that a surplus or
 * wrongly kept completion would show up.
 */
#include "net/ZIOStream.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/socket.h>
#include <utility>
#include <vector>

#include "foundation/MOutputStreamAsyncWrite.h"
#include "foundation/ZData.h"
#include "foundation/ZDataInputStream.h"
#include "foundation/ZDataOutputStream.h"
#include "foundation/ZLog.h"
#include "foundation/ZStreamTesting.h"
#include "net/SocketStreamTesting_test.h"
#include "net/ZIOLoop.h"
#include "net/ZSocket.h"
#include "support/Wait.h"

namespace {

using sstest::drain;

// Collects what a ZIOStream hands out.
class Sink : public ZObject {
 public:
  struct Read {
    // Tells null data, as at the end of a chunked read or on failure, from the empty buffer that a
    // read of zero bytes delivers.
    bool hadData;
    std::string data;
    int32_t result;
  };
  ZIOStream::ReadCompletion* completion() { return newSelector(this, &Sink::readDone); }
  ZIOStream::ReadCompletion* chunks() { return newSelector(this, &Sink::chunk); }
  // The write completion carries no identity, so each id has its own method to record which one
  // ran. Any id but 1 and 2 gives the third.
  ZIOStream::WriteCompletion* write(int id) {
    if (id == 1) return newSelector(this, &Sink::write1);
    return id == 2 ? newSelector(this, &Sink::write2) : newSelector(this, &Sink::write3);
  }

  void readDone(ZIOStream*, ZData* data, ZResult result) {
    // Copies the bytes out, because the stream uses the same buffer again for the next read.
    reads.push_back({data != nullptr,
                     data ? std::string(reinterpret_cast<const char*>(data->bytes()),
                                        data->length())
                          : std::string(),
                     result});
  }
  void chunk(ZIOStream*, ZData* data, ZResult result) {
    // Failures go to the read completion, not to the chunk delegate, so a piece comes with success
    // and data.
    EXPECT_EQ(result, kZResultOK);
    pieces.push_back(data->length());
    chunked.append(reinterpret_cast<const char*>(data->bytes()), data->length());
  }
  void write1(ZIOStream*, ZResult result) { writes.push_back({1, result}); }
  void write2(ZIOStream*, ZResult result) { writes.push_back({2, result}); }
  void write3(ZIOStream*, ZResult result) { writes.push_back({3, result}); }

  std::vector<Read> reads;
  // The length of each piece in order of arrival; their sum is the length of chunked.
  std::vector<uint64_t> pieces;
  std::string chunked;
  // Pairs of write id and result code in the order of the calls, so one comparison checks order,
  // count and results.
  std::vector<std::pair<int, int32_t>> writes;
};

// An asynchronous output that keeps every write's completion for the test
// to run, and refuses a write when told to.
class HeldCompletionsOutput : public ZOutputStream, public MOutputStreamAsyncWrite {
 public:
  static constexpr const char kName[] = "HeldCompletionsOutput";
  const char* className() const override { return kName; }
  // The pointer must be converted to the interface before it becomes void*, because the interface
  // is a second base and lies at another address than the object.
  void* castTo(const char* name) const override {
    auto* self = const_cast<HeldCompletionsOutput*>(this);
    if (name == MOutputStreamAsyncWrite::kClassName)
      return static_cast<MOutputStreamAsyncWrite*>(self);
    return ZOutputStream::castTo(name);
  }
  // This and destroy() go to ZOutputStream, so a call through either base acts on the same object.
  ZObject* object() const override { return ZOutputStream::object(); }
  void destroy() override { ZOutputStream::destroy(); }

  // The plain write fails, so that a ZIOStream using it in place of writeAsync() would be noticed.
  ZResult write(const void*, uint64_t) override { return kZResultFail; }
  ZResult writeAsync(ZRunLoop*, const void*, uint64_t, Completion* completion) override {
    // Refuses a single write and resets itself. The refused completion is not stored, so indexes
    // into completions count accepted writes alone.
    if (refuseNext) {
      refuseNext = false;
      return kZResultSocketInProgress;
    }
    completions.emplace_back(completion);
    return kZResultOK;
  }
  // Counts the call and leaves the stored completions alone, so that a test can still run one
  // after the cancel.
  void cancelAsyncWrite() override { ++cancels; }
  // The completion stays in the list after it runs, so the indexes of later ones do not shift. An
  // index out of range throws.
  void complete(size_t index, ZResult result) { completions.at(index)->invoke(this, result); }

  std::vector<ZSmartPtr<Completion>> completions;
  bool refuseNext = false;
  int cancels = 0;
};

class ZIOStreamTest : public ::testing::TestWithParam<ZSocketFamily> {
 protected:
  // Builds everything afresh, which lets a test call it again in its body to start over.
  void SetUp() override {
    pair = sstest::pairOf(GetParam());
    ASSERT_TRUE(pair.client);
    ZIOLoop::create(loop);
    ZIOStream::createWithSocket(stream, loop, pair.client, "test stream");
    ASSERT_TRUE(stream);
    sink = new Sink;
  }
  void TearDown() override {
    // The stream is null here when an assertion in SetUp() failed early.
    if (stream) stream->stop();
  }
  void send(const std::string& text) {
    uint64_t sent = 0;
    // A failed ASSERT leaves only this helper, and the test goes on. The number sent is not
    // compared, so this suits short texts.
    ASSERT_EQ(pair.server->sendTo(text.data(), text.size(), &sent, nullptr), kZResultOK);
  }

  wztest::Pair pair;
  ZSmartPtr<ZIOLoop> loop;
  ZSmartPtr<ZIOStream> stream;
  ZSmartPtr<Sink> sink;
};

// Each TEST_P below runs once per family, with the family's name in the name of the test.
INSTANTIATE_TEST_SUITE_P(Families, ZIOStreamTest,
                         ::testing::Values(kZSocketFamilyIPv4, kZSocketFamilyIPv6,
                                           kZSocketFamilyLocal),
                         [](const auto& info) { return sstest::familyName(info.param); });

TEST_P(ZIOStreamTest, ReadWaitsForTheWholeCount) {
  stream->readAsync(4, sink->completion(), nullptr);
  send("ab");
  // Two of the four bytes are in the buffer now, and the read goes on waiting for the other two.
  ASSERT_TRUE(wztest::runUntil(loop, [&] { return stream->bytesRead() == 2; }));
  EXPECT_TRUE(sink->reads.empty());
  // Two bytes are missing, so the stream asks the socket for two: it takes "cd" and leaves "EXTRA"
  // behind.
  send("cdEXTRA");
  ASSERT_TRUE(wztest::runUntil(loop, [&] { return !sink->reads.empty(); }));
  // Gives a second, unwanted completion the time to appear before the count is checked.
  ignoreResult(loop->run(0.02), "the test checks the outcome, not this call");
  ASSERT_EQ(sink->reads.size(), 1u);
  EXPECT_EQ(sink->reads[0].data, "abcd");
  EXPECT_EQ(sink->reads[0].result, kZResultOK);
  // The finished read has taken its source off the loop.
  EXPECT_EQ(loop->sourceCount(), 0u);

  // What came beyond the count stays for the next read, which finds it at once.
  stream->readAsync(5, sink->completion(), nullptr);
  // The bytes are already there, but readAsync() only queues a step, so nothing can be recorded
  // until the loop runs.
  EXPECT_EQ(sink->reads.size(), 1u) << "completed inside the call";
  ASSERT_TRUE(wztest::runUntil(loop, [&] { return sink->reads.size() == 2; }));
  EXPECT_EQ(sink->reads[1].data, "EXTRA");
}

TEST_P(ZIOStreamTest, ReadOfExactlyWhatCameLeavesNothingWatched) {
  stream->readAsync(3, sink->completion(), nullptr);
  // The count reaches zero with the last byte, so the loop in the stream ends without another read
  // that would find the socket empty.
  send("abc");
  ASSERT_TRUE(wztest::runUntil(loop, [&] { return !sink->reads.empty(); }));
  EXPECT_EQ(sink->reads[0].data, "abc");
  EXPECT_EQ(loop->sourceCount(), 0u);
}

TEST_P(ZIOStreamTest, ReadCountsAddUpAndTheLastCompletionHears) {
  stream->readAsync(2, sink->completion(), nullptr);
  send("x");
  ASSERT_TRUE(wztest::runUntil(loop, [&] { return stream->bytesRead() == 1; }));
  // One byte of the first two is still missing, so four are now awaited: 1 + 3. Together with the
  // "x" collected before, the completion gets five.
  stream->readAsync(3, sink->completion(), nullptr);
  send("yzw!");
  ASSERT_TRUE(wztest::runUntil(loop, [&] { return !sink->reads.empty(); }));
  ignoreResult(loop->run(0.02), "the test checks the outcome, not this call");
  // Two calls but one completion: the first call's was replaced before its count was reached.
  ASSERT_EQ(sink->reads.size(), 1u);
  // The byte already collected is kept.
  EXPECT_EQ(sink->reads[0].data, "xyzw!");
}

// A read of no bytes completes whether or not bytes have come, and leaves
// them for the next read.
TEST_P(ZIOStreamTest, ReadOfNoBytesCompletesWithoutWaiting) {
  // With "" the socket is empty and with "ab" it is readable; a count of zero must complete in
  // both states.
  for (const std::string waiting : {"", "ab"}) {
    SCOPED_TRACE(waiting);
    // A new pair, loop, stream and sink for each round, on top of the set the framework made
    // before the test body.
    SetUp();
    if (!waiting.empty()) {
      send(waiting);
      // Makes sure the bytes have reached the client before the read starts, or the round would
      // test the empty socket again.
      ASSERT_TRUE(wztest::waitUntil([&] { return pair.client->bytesAvailable() > 0; }));
    }
    stream->readAsync(0, sink->completion(), nullptr);
    EXPECT_TRUE(sink->reads.empty()) << "completed inside the call";
    ASSERT_TRUE(wztest::runUntil(loop, [&] { return !sink->reads.empty(); }, 3));
    // Empty data, not null: without a chunk delegate the completion is given the buffer itself.
    EXPECT_TRUE(sink->reads[0].hadData);
    EXPECT_EQ(sink->reads[0].data, "");
    EXPECT_EQ(sink->reads[0].result, kZResultOK);
    EXPECT_EQ(loop->sourceCount(), 0u);
    // In the second round this shows that the two waiting bytes were left in the socket.
    EXPECT_EQ(stream->bytesRead(), 0u);

    if (waiting.empty()) send("ab");
    stream->readAsync(2, sink->completion(), nullptr);
    ASSERT_TRUE(wztest::runUntil(loop, [&] { return sink->reads.size() == 2; }));
    EXPECT_EQ(sink->reads[1].data, "ab");
    // Ends this round's stream before the next SetUp() replaces it.
    stream->stop();
  }
}

TEST_P(ZIOStreamTest, ChunkedReadHandsOutEveryPiece) {
  // More than the 65536 bytes the stream asks for in one read, so at least two pieces must come.
  auto data = sstest::pattern(100000);
  ZSmartPtr<ZSocketOutputStream> peer;
  ZSocketOutputStream::create(peer, pair.server);
  // The peer writes on the same loop, so running the loop moves both the sending and the receiving
  // side along.
  ASSERT_EQ(peer->writeAsync(loop, data.data(), data.size(), nullptr), kZResultOK);
  stream->readAsync(data.size(), sink->completion(), sink->chunks());
  ASSERT_TRUE(wztest::runUntil(loop, [&] { return !sink->reads.empty(); }));
  ASSERT_EQ(sink->reads.size(), 1u);
  // The pieces have delivered the bytes already, so the final completion carries null.
  EXPECT_FALSE(sink->reads[0].hadData);
  EXPECT_EQ(sink->reads[0].result, kZResultOK);
  ASSERT_EQ(sink->chunked.size(), data.size());
  EXPECT_EQ(memcmp(sink->chunked.data(), data.data(), data.size()), 0);
  EXPECT_FALSE(sink->pieces.empty());
  // How the bytes are split depends on the socket, so just the total and the absence of empty
  // pieces are checked.
  for (uint64_t piece : sink->pieces) EXPECT_GT(piece, 0u);
}

TEST_P(ZIOStreamTest, PeerClosingEndsAPendingRead) {
  stream->readAsync(10, sink->completion(), nullptr);
  send("abc");
  // Lets go of the server socket, which ends the client's input with three of ten bytes delivered.
  pair.server = nullptr;
  ASSERT_TRUE(wztest::runUntil(loop, [&] { return !sink->reads.empty(); }));
  // The three collected bytes are not handed out: a read that fails passes null with the code.
  EXPECT_FALSE(sink->reads[0].hadData);
  EXPECT_EQ(sink->reads[0].result, kZResultEOF);
  EXPECT_EQ(loop->sourceCount(), 0u);
}

TEST_P(ZIOStreamTest, WritesCompleteInOrderEachOnce) {
  // Two mebibytes, 2097152 bytes, meant to take more than one pass to send, so that the second
  // write is queued behind an unfinished one.
  auto big = sstest::pattern(2u << 20);
  ASSERT_EQ(stream->writeAsync(big.data(), big.size(), sink->write(1)), kZResultOK);
  ASSERT_EQ(stream->writeAsync("tail", 4, sink->write(2)), kZResultOK);
  std::vector<uint8_t> in;
  ASSERT_TRUE(wztest::runUntil(loop, [&] {
    // The receiving end has to be emptied while the loop runs; otherwise a full socket would hold
    // up the write and the wait would not end.
    ignoreResult(drain(pair.server, in), "the test checks the outcome, not this call");
    return sink->writes.size() == 2 && in.size() == big.size() + 4;
  }));
  // The id comes first and the result second, with 0 for success.
  EXPECT_EQ(sink->writes[0], std::make_pair(1, 0));
  EXPECT_EQ(sink->writes[1], std::make_pair(2, 0));
  EXPECT_TRUE(std::equal(big.begin(), big.end(), in.begin()));
  // The small write's bytes must follow all of the big one's, so they are the last four received.
  EXPECT_EQ(std::string(in.end() - 4, in.end()), "tail");
  EXPECT_EQ(stream->bytesWritten(), big.size() + 4);
}

TEST_P(ZIOStreamTest, StopDropsPendingReadsAndWrites) {
  stream->readAsync(4, sink->completion(), nullptr);
  // Leaves no room in the client's send direction, so the one-byte write below stays pending until
  // stop().
  sstest::fill(pair.client);
  ASSERT_EQ(stream->writeAsync("w", 1, sink->write(1)), kZResultOK);
  stream->stop();
  EXPECT_EQ(loop->sourceCount(), 0u);
  // Would complete the dropped read of four bytes if its completion had survived.
  send("abcd");
  std::vector<uint8_t> in;
  ignoreResult(loop->run(0.1), "the test checks the outcome, not this call");
  // Makes room again, so that a write which had escaped the cancel could finish during the next
  // run and be seen.
  ignoreResult(drain(pair.server, in), "the test checks the outcome, not this call");
  ignoreResult(loop->run(0.05), "the test checks the outcome, not this call");
  EXPECT_TRUE(sink->reads.empty());
  EXPECT_TRUE(sink->writes.empty());
}

// The count of a read that stop() dropped does not add to the next one.
TEST_P(ZIOStreamTest, ReadAfterStopStartsAfresh) {
  stream->readAsync(4, sink->completion(), nullptr);
  stream->stop();
  stream->readAsync(2, sink->completion(), nullptr);
  // If the dropped count of four were kept, six bytes would be awaited and these two would not
  // complete the read.
  send("xy");
  ASSERT_TRUE(wztest::runUntil(loop, [&] { return !sink->reads.empty(); }));
  EXPECT_EQ(sink->reads[0].data, "xy");
  EXPECT_EQ(sink->reads[0].result, kZResultOK);
}

// A peer that resets the connection fails a pending read as a loop error.
TEST(ZIOStreamBasics, ResetByThePeerFailsAPendingRead) {
  auto pair = sstest::pairOf(kZSocketFamilyIPv4);
  ASSERT_TRUE(pair.client);
  ZSmartPtr<ZIOLoop> loop;
  ZIOLoop::create(loop);
  ZSmartPtr<ZIOStream> stream;
  ZIOStream::createWithSocket(stream, loop, pair.client, "reset");
  ZSmartPtr<Sink> sink = new Sink;
  stream->readAsync(4, sink->completion(), nullptr);
  // Linger switched on with a time of zero makes closing a TCP socket reset the connection instead
  // of ending it in the normal way.
  linger abort{1, 0};
  ASSERT_EQ(setsockopt(pair.server->nativeDescriptor(), SOL_SOCKET, SO_LINGER, &abort,
                       sizeof abort),
            0);
  pair.server->cancel();
  ASSERT_TRUE(wztest::runUntil(loop, [&] { return !sink->reads.empty(); }));
  EXPECT_FALSE(sink->reads[0].hadData);
  // A reset gives the general failure, where an orderly close gives kZResultEOF.
  EXPECT_EQ(sink->reads[0].result, kZResultFail);
  EXPECT_EQ(loop->sourceCount(), 0u);
  stream->stop();
}

// Each write completes once, in order, with the result of the output's
// completion that covers it: its own, or a later write's. A refused write
// is never reported.
TEST(ZIOStreamBasics, WritesCompleteWithTheOutputsCompletions) {
  ZSmartPtr<ZIOLoop> loop;
  ZIOLoop::create(loop);
  ZSmartPtr<ZDataInputStream> input;
  // The input only fills its place: this test reads nothing.
  ZDataInputStream::streamWithBytes(input, "", 0);
  ZSmartPtr<HeldCompletionsOutput> output = new HeldCompletionsOutput;
  ZSmartPtr<ZIOStream> stream;
  ZIOStream::create(stream, loop, input, output, "held");
  ASSERT_TRUE(stream);
  ZSmartPtr<Sink> sink = new Sink;
  using Write = std::pair<int, int32_t>;

  ASSERT_EQ(stream->writeAsync("a", 1, sink->write(1)), kZResultOK);
  output->refuseNext = true;
  // The output's own code comes back unchanged. This write used number 2, so the next one gets 3.
  EXPECT_EQ(stream->writeAsync("b", 1, sink->write(2)), kZResultSocketInProgress);
  ASSERT_EQ(stream->writeAsync("c", 1, sink->write(3)), kZResultOK);
  // Index 0 belongs to "a" and index 1 to "c"; the refused "b" has none.
  ASSERT_EQ(output->completions.size(), 2u);
  output->complete(0, kZResultOK);
  EXPECT_EQ(sink->writes, (std::vector<Write>{{1, 0}}));
  output->complete(1, kZResultOK);
  // Id 2 is missing although a later write completed, because its entry was taken out when it was
  // refused.
  EXPECT_EQ(sink->writes, (std::vector<Write>{{1, 0}, {3, 0}}));

  // Only the last completion runs: it covers both writes, with its result.
  ASSERT_EQ(stream->writeAsync("d", 1, sink->write(1)), kZResultOK);
  ASSERT_EQ(stream->writeAsync("e", 1, sink->write(2)), kZResultOK);
  // Index 3 is the completion of "e", write number 5. It also settles "d", number 4, and gives
  // both the failure.
  output->complete(3, kZResultFail);
  // The late success for "d" finds its entry gone, so it neither adds a record nor changes the
  // failure.
  output->complete(2, kZResultOK);
  EXPECT_EQ(sink->writes, (std::vector<Write>{{1, 0}, {3, 0}, {1, -1}, {2, -1}}));

  // stop() cancels the pending write; its completion, run anyway, is dropped.
  ASSERT_EQ(stream->writeAsync("f", 1, sink->write(3)), kZResultOK);
  EXPECT_EQ(output->cancels, 0);
  stream->stop();
  // The cancel is sent because one write was pending; with an empty queue stop() does not call the
  // output.
  EXPECT_EQ(output->cancels, 1);
  output->complete(4, kZResultOK);
  // Four records as before: stop() emptied the queue, so this completion had no entry to report.
  EXPECT_EQ(sink->writes.size(), 4u);
}

TEST(ZIOStreamBasics, RefusesMissingParts) {
  ZSmartPtr<ZIOLoop> loop;
  ZIOLoop::create(loop);
  ZSmartPtr<ZDataInputStream> input;
  ZDataInputStream::streamWithBytes(input, "x", 1);
  ZSmartPtr<HeldCompletionsOutput> output = new HeldCompletionsOutput;
  ZSmartPtr<ZIOStream> stream;
  // The three calls to create() leave out the loop, the input and the output in turn, each with
  // the other two present.
  ZIOStream::create(stream, nullptr, input, output, "none");
  EXPECT_FALSE(stream);
  ZIOStream::create(stream, loop, nullptr, output, "none");
  EXPECT_FALSE(stream);
  ZIOStream::create(stream, loop, input, nullptr, "none");
  EXPECT_FALSE(stream);
  // Without a socket no streams are built, and the result is null as well.
  ZIOStream::createWithSocket(stream, loop, nullptr, "none");
  EXPECT_FALSE(stream);
}

TEST(ZIOStreamBasics, NamesItsSocketAndReadsAStreamWithoutASource) {
  auto pair = sstest::pairOf(kZSocketFamilyIPv4);
  ASSERT_TRUE(pair.client);
  ZSmartPtr<ZIOLoop> loop;
  ZIOLoop::create(loop);
  ZSmartPtr<ZIOStream> withSocket;
  // A null tag is accepted; a registration would then use the class's own name.
  ZIOStream::createWithSocket(withSocket, loop, pair.client, nullptr);
  ZSmartPtr<ZSocket> socket;
  withSocket->socket(socket);
  // The stream gives back the very socket it was made with, not a new object for it.
  EXPECT_EQ(socket.get(), pair.client.get());
  EXPECT_NE(withSocket->castTo(ZIOStream::kClassName), nullptr);

  // A memory stream is polled as itself.
  ZSmartPtr<ZDataInputStream> input;
  ZDataInputStream::streamWithBytes(input, "hello", 5);
  ZSmartPtr<ZSocketOutputStream> output;
  ZSocketOutputStream::create(output, pair.client);
  ZSmartPtr<ZIOStream> stream;
  ZIOStream::create(stream, loop, input, output, "memory");
  // The variable still holds the socket from above, so this also shows that the call clears it
  // when there is none to name.
  stream->socket(socket);
  EXPECT_FALSE(socket);
  ZSmartPtr<Sink> sink = new Sink;
  stream->readAsync(5, sink->completion(), nullptr);
  ASSERT_TRUE(wztest::runUntil(loop, [&] { return !sink->reads.empty(); }));
  EXPECT_EQ(sink->reads[0].data, "hello");
  // All five bytes have been used, so the memory stream reports its end, and that reaches the
  // completion as a failure code.
  stream->readAsync(1, sink->completion(), nullptr);
  ASSERT_TRUE(wztest::runUntil(loop, [&] { return sink->reads.size() == 2; }));
  EXPECT_EQ(sink->reads[1].result, kZResultEOF);

  // An output without an asynchronous write refuses writes.
  ZSmartPtr<ZMutableData> bytes;
  ZMutableData::data(bytes);
  ZSmartPtr<ZDataOutputStream> memoryOutput;
  ZDataOutputStream::streamWithData(memoryOutput, bytes);
  ZSmartPtr<ZIOStream> noAsync;
  ZIOStream::create(noAsync, loop, input, memoryOutput, "none");
  ASSERT_TRUE(noAsync);
  // Refused before anything is queued. The loop still runs afterwards to show that the completion
  // is not called later either.
  EXPECT_EQ(noAsync->writeAsync("x", 1, sink->write(1)), kZResultFail);
  ignoreResult(loop->run(0.02), "the test checks the outcome, not this call");
  EXPECT_TRUE(sink->writes.empty());
}

// An input without a source of its own that has nothing yet is watched
// by polling it: what arrives later completes the read.
TEST(ZIOStreamBasics, InputWithoutASourceIsWatchedUntilTheBytesCome) {
  ZSmartPtr<ZIOLoop> loop;
  ZIOLoop::create(loop);
  ZSmartPtr<ZScriptedInputStream> input = new ZScriptedInputStream;
  // With no source offered, the stream has to register the input itself as a polled one.
  input->setHasSource(false);
  ZSmartPtr<HeldCompletionsOutput> output = new HeldCompletionsOutput;
  ZSmartPtr<ZIOStream> stream;
  ZIOStream::create(stream, loop, input, output, "polled");
  ZSmartPtr<Sink> sink = new Sink;
  stream->readAsync(4, sink->completion(), nullptr);
  // The input had nothing when asked, so the registration was made inside readAsync(), before the
  // loop ran.
  EXPECT_EQ(loop->sourceCount(), 1u);
  input->push("ab");
  ignoreResult(loop->run(0.02), "the test checks the outcome, not this call");
  // Two of four bytes have come: the read keeps them and goes on polling.
  EXPECT_TRUE(sink->reads.empty());
  input->push("cd");
  ASSERT_TRUE(wztest::runUntil(loop, [&] { return !sink->reads.empty(); }));
  EXPECT_EQ(sink->reads[0].data, "abcd");
  EXPECT_EQ(sink->reads[0].result, kZResultOK);
  EXPECT_EQ(loop->sourceCount(), 0u);
  stream->stop();
}

// A loop that cannot watch the input would leave the read waiting for
// ever: the read fails at once instead.
TEST(ZIOStreamBasics, ReadThatCannotBeWatchedFails) {
  // A loop on which adding the source fails, which leads registerRead() to its failure path.
  ZSmartPtr<ZIdleRunLoop> loop = new ZIdleRunLoop;
  ZSmartPtr<ZScriptedInputStream> input = new ZScriptedInputStream;
  ZSmartPtr<HeldCompletionsOutput> output = new HeldCompletionsOutput;
  ZSmartPtr<ZIOStream> stream;
  ZIOStream::create(stream, loop, input, output, "unwatched");
  ZSmartPtr<Sink> sink = new Sink;
  stream->readAsync(4, sink->completion(), nullptr);
  // Checked without running the loop: the completion is called inside readAsync(), as this loop
  // would not deliver it later.
  ASSERT_EQ(sink->reads.size(), 1u);
  EXPECT_FALSE(sink->reads[0].hadData);
  // The code from the refused registration is passed on as the result of the read.
  EXPECT_EQ(sink->reads[0].result, kZResultFail);
  stream->stop();
}

}  // namespace
