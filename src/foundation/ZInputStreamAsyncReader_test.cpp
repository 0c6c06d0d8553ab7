/*
 * Checks the asynchronous reader against a scripted stream and a run loop that the test turns by
 * hand. A test starts a read, changes the stream, calls runUntilIdle() and then compares the
 * recorded result codes, the bytes and the number of sources still registered. Since queued steps
 * wait for that call, the state between start and completion can be looked at as well. The last
 * tests imitate a second thread on a single one, by running code from a destructor or from within
 * the loop's removeSource().
 */
#include "foundation/ZInputStreamAsyncReader.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/ZStreamTesting.h"

namespace {

// Records every completion it receives.
class Recorder : public ZObject {
 public:
  void done(int32_t result) { results.push_back(result); }
  // The selector is returned as a bare pointer; the reader puts it in a smart pointer as the first
  // thing it does.
  ZInputStreamAsyncReader::Completion* completion() {
    return newSelector(this, &Recorder::done);
  }
  std::vector<int32_t> results;
};

struct Fixture {
  ZSmartPtr<ZScriptedInputStream> stream{new ZScriptedInputStream};
  ZSmartPtr<ZManualRunLoop> loop{new ZManualRunLoop};
  ZSmartPtr<ZInputStreamAsyncReader> reader{new ZInputStreamAsyncReader};
  ZSmartPtr<Recorder> recorder{new Recorder};
};

// With data waiting, startRead() registers no source and queues a read step instead, hence one
// queued entry and still no result before the loop runs.
TEST(ZInputStreamAsyncReaderTest, ReadOfAvailableDataCompletesOnTheLoopNotInside) {
  Fixture f;
  f.stream->push("hello");
  char buffer[16];
  uint64_t count = 0;
  f.reader->readAsync(f.stream, f.loop, buffer, sizeof buffer, &count, f.recorder->completion());
  EXPECT_TRUE(f.recorder->results.empty());
  EXPECT_EQ(f.loop->queued(), 1u);
  f.loop->runUntilIdle();
  EXPECT_EQ(f.recorder->results, std::vector<int32_t>{kZResultOK});
  // A plain read completes with whatever one read brought, here 5 bytes of the 16 asked for.
  EXPECT_EQ(count, 5u);
  EXPECT_EQ(std::string(buffer, count), "hello");
  EXPECT_EQ(f.loop->sourceCount(), 0u);
}

TEST(ZInputStreamAsyncReaderTest, EmptyStreamIsWatchedUntilDataComes) {
  Fixture f;
  char buffer[8];
  uint64_t count = 0;
  f.reader->readAsync(f.stream, f.loop, buffer, sizeof buffer, &count, f.recorder->completion());
  EXPECT_EQ(f.loop->sourceCount(), 1u);
  // The reader passes the stream's class name to addSource() as the tag.
  EXPECT_EQ(f.loop->lastTag, "ZScriptedInputStream");
  // A pass without data must neither complete the read nor drop the registration.
  f.loop->runUntilIdle();
  EXPECT_TRUE(f.recorder->results.empty());

  f.stream->push("abc");
  f.loop->runUntilIdle();
  EXPECT_EQ(f.recorder->results, std::vector<int32_t>{kZResultOK});
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(f.loop->sourceCount(), 0u);
}

// The code depends on the path. A queued step passes on what the stream's read returned, so a
// reset keeps its own code. A watched stream is judged by the loop's event: the end leads to one
// more read, while an error completes with kZResultFail without reading.
TEST(ZInputStreamAsyncReaderTest, EndAndFailureCompleteWithTheirCodes) {
  struct Case {
    bool waitFirst;  // the stream is empty when the read starts
    bool fail;
    int32_t expected;
  };
  const Case cases[] = {
      {false, false, kZResultEOF},
      {true, false, kZResultEOF},
      {false, true, kZResultSocketReset},
      // A watched stream that breaks reports the error event.
      {true, true, kZResultFail},
  };
  for (const Case& c : cases) {
    Fixture f;
    auto change = [&] {
      if (c.fail)
        f.stream->fail(kZResultSocketReset);
      else
        f.stream->finish();
    };
    // Changed before the start, the stream no longer counts as empty and the read is queued;
    // changed after it, the source is already registered and the loop reports the event.
    if (!c.waitFirst) change();
    char buffer[4];
    f.reader->readAsync(f.stream, f.loop, buffer, sizeof buffer, nullptr,
                        f.recorder->completion());
    if (c.waitFirst) change();
    f.loop->runUntilIdle();
    EXPECT_EQ(f.recorder->results, std::vector<int32_t>{c.expected})
        << "waitFirst " << c.waitFirst << " fail " << c.fail;
    EXPECT_EQ(f.loop->sourceCount(), 0u);
  }
}

TEST(ZInputStreamAsyncReaderTest, StopDropsAQueuedStep) {
  Fixture f;
  f.stream->push("data");
  char buffer[8];
  f.reader->readAsync(f.stream, f.loop, buffer, sizeof buffer, nullptr, f.recorder->completion());
  f.reader->stop();
  EXPECT_EQ(f.loop->queued(), 0u);
  f.loop->runUntilIdle();
  EXPECT_TRUE(f.recorder->results.empty());
  // The step was cancelled before it ran, so the data is still in the stream for a later read.
  EXPECT_EQ(f.stream->reads(), 0);
}

TEST(ZInputStreamAsyncReaderTest, StopWhileWatchingUnregisters) {
  Fixture f;
  char buffer[8];
  f.reader->readAsync(f.stream, f.loop, buffer, sizeof buffer, nullptr, f.recorder->completion());
  EXPECT_EQ(f.loop->sourceCount(), 1u);
  f.reader->stop();
  // stop() removes the source itself, without waiting for the loop to run; the late data then has
  // nobody to report to.
  EXPECT_EQ(f.loop->sourceCount(), 0u);
  f.stream->push("late");
  f.loop->runUntilIdle();
  EXPECT_TRUE(f.recorder->results.empty());
}

// startRead() cannot register and queues a step; that step finds nothing, fails to register again
// and completes with kZResultFail, since no event would ever wake it.
TEST(ZInputStreamAsyncReaderTest, StreamWithoutSourceFailsInsteadOfHanging) {
  Fixture f;
  f.stream->setHasSource(false);
  char buffer[8];
  f.reader->readAsync(f.stream, f.loop, buffer, sizeof buffer, nullptr, f.recorder->completion());
  EXPECT_TRUE(f.recorder->results.empty());
  f.loop->runUntilIdle();
  EXPECT_EQ(f.recorder->results, std::vector<int32_t>{kZResultFail});
}

// The first step stores 4 bytes, moves the buffer on by 4 and leaves 6 to come. The stream is then
// empty, so the next step registers the source; the second push brings the 6 and only then is the
// caller's completion called.
TEST(ZInputStreamAsyncReaderTest, FullReadCompletesOnceAfterAllBytes) {
  Fixture f;
  f.stream->push("0123");
  char buffer[10];
  f.reader->readFullyAsync(f.stream, f.loop, buffer, sizeof buffer, f.recorder->completion());
  f.loop->runUntilIdle();
  EXPECT_TRUE(f.recorder->results.empty());
  // The second step has only been started, not read, as its stream had nothing.
  EXPECT_EQ(f.stream->reads(), 1);
  EXPECT_EQ(f.loop->sourceCount(), 1u);  // waiting for the rest

  f.stream->push("456789");
  f.loop->runUntilIdle();
  EXPECT_EQ(f.recorder->results, std::vector<int32_t>{kZResultOK});
  EXPECT_EQ(std::string(buffer, 10), "0123456789");
  EXPECT_EQ(f.loop->sourceCount(), 0u);
}

// After 2 of 10 bytes the next step meets the end. A failed step ends the whole full read, so its
// code reaches the caller once.
TEST(ZInputStreamAsyncReaderTest, FullReadReportsTheEndInTheMiddle) {
  Fixture f;
  f.stream->push("01");
  f.stream->finish();
  char buffer[10];
  f.reader->readFullyAsync(f.stream, f.loop, buffer, sizeof buffer, f.recorder->completion());
  f.loop->runUntilIdle();
  EXPECT_EQ(f.recorder->results, std::vector<int32_t>{kZResultEOF});
}

// A read of no bytes completes on the next pass whatever the stream holds,
// and leaves what it holds for the next read.
TEST(ZInputStreamAsyncReaderTest, ReadOfNoBytesCompletesAtOnceAndTakesNothing) {
  struct Case {
    const char* what;
    const char* waiting;
    bool full;
  } cases[] = {
      {"nothing yet", "", false},
      {"data waiting", "abc", false},
      {"full read, nothing yet", "", true},
      {"full read, data waiting", "abc", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    if (*c.waiting) f.stream->push(c.waiting);
    char buffer[4] = {};
    // Starts at a value no read here would give, so the 0 expected below proves that the reader
    // wrote the count.
    uint64_t count = 77;
    if (c.full)
      f.reader->readFullyAsync(f.stream, f.loop, buffer, 0, f.recorder->completion());
    else
      f.reader->readAsync(f.stream, f.loop, buffer, 0, &count, f.recorder->completion());
    EXPECT_TRUE(f.recorder->results.empty());
    f.loop->runUntilIdle();
    EXPECT_EQ(f.recorder->results, std::vector<int32_t>{kZResultOK});
    if (!c.full) EXPECT_EQ(count, 0u);
    EXPECT_EQ(f.loop->sourceCount(), 0u);
    // The zero length is answered before the stream's read would be called.
    EXPECT_EQ(f.stream->reads(), 0);

    f.stream->push("next");
    f.reader->readAsync(f.stream, f.loop, buffer, sizeof buffer, &count,
                        f.recorder->completion());
    f.loop->runUntilIdle();
    // Data left from before must come out first and alone. The buffer has room for 4, so this also
    // relies on the scripted stream giving one push per read; joined pushes would yield "abcn".
    EXPECT_EQ(std::string(buffer, count), std::string(c.waiting).empty() ? "next" : c.waiting);
  }
}

// No stop() is needed between the two: completing takes the completion and stream out of the
// reader, which leaves it ready for another read.
TEST(ZInputStreamAsyncReaderTest, ReaderCanBeReusedAfterCompletion) {
  Fixture f;
  char buffer[8];
  uint64_t count = 0;
  f.stream->push("one");
  f.reader->readAsync(f.stream, f.loop, buffer, sizeof buffer, &count, f.recorder->completion());
  f.loop->runUntilIdle();
  f.stream->push("two!");
  f.reader->readAsync(f.stream, f.loop, buffer, sizeof buffer, &count, f.recorder->completion());
  f.loop->runUntilIdle();
  EXPECT_EQ(f.recorder->results, (std::vector<int32_t>{kZResultOK, kZResultOK}));
  EXPECT_EQ(std::string(buffer, count), "two!");
}

TEST(ZInputStreamAsyncReaderTest, DroppedWhileWatchingLeavesNoRegistration) {
  Fixture f;
  char buffer[8];
  f.reader->readAsync(f.stream, f.loop, buffer, sizeof buffer, nullptr, f.recorder->completion());
  EXPECT_EQ(f.loop->sourceCount(), 1u);
  // This must be the last reference, so the handler held by the loop may not keep the reader
  // alive. The reader's destructor then removes the source.
  f.reader = nullptr;
  EXPECT_EQ(f.loop->sourceCount(), 0u);
  f.stream->push("x");
  f.loop->runUntilIdle();
  EXPECT_TRUE(f.recorder->results.empty());
}

// An owner whose last count is gone while its read is being completed gets
// no call: in use the destruction crosses the loop's step from another
// thread; here the destructor runs the loop's pass itself.
class DyingOwner : public ZObject {
 public:
  DyingOwner(ZManualRunLoop* loop, std::vector<std::string>* calls)
      : m_loop(loop), m_calls(calls) {}
  ~DyingOwner() override {
    m_dying = true;
    // Runs the queued step while the owner's count is already gone. The reader's tryRetainTarget()
    // has to fail here, or done() would be called on a half-destroyed object.
    m_loop->runUntilIdle();
  }
  void done(int32_t result) {
    // The prefix makes a failing comparison show that the call came from within the destructor.
    m_calls->push_back((m_dying ? "during destruction: " : "") + std::to_string(result));
  }
  ZInputStreamAsyncReader::Completion* completion() {
    return newSelector(this, &DyingOwner::done);
  }

 private:
  ZManualRunLoop* m_loop;
  std::vector<std::string>* m_calls;
  bool m_dying = false;
};

TEST(ZInputStreamAsyncReaderTest, OwnerBeingDestroyedGetsNoCompletion) {
  // Both kinds are needed, because complete() and fullReadStepCompleted() each retain the target
  // on their own before calling it.
  for (const bool full : {false, true}) {
    SCOPED_TRACE(full ? "readFullyAsync" : "readAsync");
    Fixture f;
    std::vector<std::string> calls;
    // Exactly the length of "hello", so a single step finishes the full read and reaches its final
    // completion.
    char buffer[5];
    f.stream->push("hello");
    {
      ZSmartPtr<DyingOwner> owner(new DyingOwner(f.loop, &calls));
      if (full)
        f.reader->readFullyAsync(f.stream, f.loop, buffer, sizeof buffer, owner->completion());
      else
        f.reader->readAsync(f.stream, f.loop, buffer, sizeof buffer, nullptr,
                            owner->completion());
    }
    EXPECT_EQ(calls, std::vector<std::string>{});
  }
}

// Runs a piece of code (once) when a registration is removed: the moment a
// read step has read and lets go of its registration, where another thread
// may stop the reader and start the next read.
class HookedRunLoop : public ZManualRunLoop {
 public:
  ZResult removeSource(MRunLoopSource* source, ZRunLoopEvent kind) override {
    // The source is removed first, so the hook meets the loop as another thread would after the
    // removal.
    ZResult result = ZManualRunLoop::removeSource(source, kind);
    // The hook is cleared before it is called, so a removal made from inside it, or any later one,
    // does not run it again.
    if (auto hook = std::exchange(onRemove, nullptr)) hook();
    return result;
  }
  std::function<void()> onRemove;
};

// Stopped from "another thread" just after its step read, the old read must
// not take over the next one: that read completes once, with its own bytes.
TEST(ZInputStreamAsyncReaderTest, StepOverlappedByStopLeavesTheNextReadAlone) {
  // The first read starts in generation 0 and its step reads 3 bytes. Its unregister() calls
  // removeSource(), where the hook stops the reader, making the generation 1, and starts the next
  // read. Back in the old step, complete() compares 0 with 1 and returns; without that check it
  // would take the next read's completion and report the old result to it.
  for (const bool full : {false, true}) {
    SCOPED_TRACE(full ? "next read is readFullyAsync" : "next read is readAsync");
    ZSmartPtr<ZScriptedInputStream> first(new ZScriptedInputStream);
    ZSmartPtr<ZScriptedInputStream> next(new ZScriptedInputStream);
    ZSmartPtr<HookedRunLoop> loop(new HookedRunLoop);
    ZSmartPtr<ZInputStreamAsyncReader> reader(new ZInputStreamAsyncReader);
    ZSmartPtr<Recorder> firstRecorder(new Recorder);
    ZSmartPtr<Recorder> nextRecorder(new Recorder);
    char firstBuffer[8];
    char nextBuffer[4] = {};
    uint64_t nextCount = 0;
    reader->readFullyAsync(first, loop, firstBuffer, sizeof firstBuffer,
                           firstRecorder->completion());
    // The hook runs only when a source is removed, so without a registration here the overlap
    // would never happen.
    ASSERT_EQ(loop->sourceCount(), 1u);
    // Pushed before the next read starts, so that read is queued rather than watched and finishes
    // in the same runUntilIdle().
    next->push("next");
    loop->onRemove = [&] {
      reader->stop();
      if (full)
        reader->readFullyAsync(next, loop, nextBuffer, sizeof nextBuffer,
                               nextRecorder->completion());
      else
        reader->readAsync(next, loop, nextBuffer, sizeof nextBuffer, &nextCount,
                          nextRecorder->completion());
    };
    first->push("fir");  // a step reads these, then lets go of its registration
    loop->runUntilIdle();
    // The stopped read gets no call, though its step had already put 3 bytes into the buffer.
    EXPECT_TRUE(firstRecorder->results.empty());
    EXPECT_EQ(nextRecorder->results, std::vector<int32_t>{kZResultOK});
    EXPECT_EQ(std::string(nextBuffer, 4), "next");
    if (!full) EXPECT_EQ(nextCount, 4u);
    reader->stop();
  }
}

}  // namespace
