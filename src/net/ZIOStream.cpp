/*
 * Turns a run loop's events into exact-length reads and ordered write completions. A read begins
 * in readAsync(), which either registers the input with the loop or queues readStep(); both ways
 * lead to readLoop(), which fills one shared buffer and ends in completeRead(). A write is
 * numbered, queued in m_writes and passed to the output, whose WriteCall brings the number back to
 * writeDone(). User callbacks may re-enter the object, so state is taken out of the members before
 * a callback runs and checked again after it.
 */
#include "net/ZIOStream.h"

#include <algorithm>

#include "foundation/MOutputStreamAsyncWrite.h"
#include "foundation/ZData.h"
#include "foundation/ZInputStream.h"
#include "foundation/ZLog.h"
#include "foundation/ZOutputStream.h"
#include "foundation/ZRunLoop.h"
#include "net/MStreamSocketInfo.h"
#include "net/ZSocket.h"
#include "net/ZSocketInputStream.h"
#include "net/ZSocketOutputStream.h"

Z_CLASS_NAME_DEF(ZIOStream);

namespace {

// Stands in as the registration name when the stream has no tag of its own.
const char kTag[] = "ZIOStream";
// The capacity the buffer starts with, not a limit: a read of a larger count grows it.
constexpr uint64_t kBufferReserve = 32768;
// The most one read asks for: the buffer grows with what arrives, never
// ahead of it by more than this.
constexpr uint64_t kReadStep = 65536;

}  // namespace

// The completion handed to the output for one write: it reports the write
// by its sequence number, so that every write's completion runs once and
// in order, whether the output calls each completion or only the last.
class ZIOStream::WriteCall : public MOutputStreamAsyncWrite::Completion {
 public:
  WriteCall(ZIOStream* stream, uint64_t sequence) : m_stream(stream), m_sequence(sequence) {}
  bool isTarget(const ZObject* object) const override { return object == m_stream; }
  ZObject* retainTarget() override {
    m_stream->retain();
    return m_stream;
  }
  void releaseTarget() override { m_stream->release(); }
  void invoke(ZObject*, ZResult result) override {
    // Holds the stream through the call, as a write completion may drop the last outside reference
    // to it.
    ZSmartPtr<ZIOStream> stream(m_stream);
    stream->writeDone(m_sequence, result);
  }
  // Fixes the sequence number and result now, for a selector that calls writeDone() on the stream
  // later.
  void bind(ZSmartPtr<ZSelector>& out, ZObject*, ZResult result) override {
    bindSelector(out, m_stream, &ZIOStream::writeDone, m_sequence, result);
  }

 private:
  ZIOStream* m_stream;  // not held: the stream cancels the write before it dies
  uint64_t m_sequence;
};

void ZIOStream::create(ZSmartPtr<ZIOStream>& out, ZRunLoop* runLoop, ZInputStream* input,
                       ZOutputStream* output, const char* tag) {
  out = nullptr;
  // The caller learns of a missing part by finding out still null.
  if (!runLoop || !input || !output) return;
  out = new ZIOStream(runLoop, input, output, tag);
}

void ZIOStream::createWithSocket(ZSmartPtr<ZIOStream>& out, ZRunLoop* runLoop, ZSocket* socket,
                                 const char* tag) {
  out = nullptr;
  // Checked before the socket streams are built; a null run loop is left for create() to refuse.
  if (!socket) return;
  ZSmartPtr<ZSocketInputStream> input;
  ZSocketInputStream::create(input, socket);
  ZSmartPtr<ZSocketOutputStream> output;
  ZSocketOutputStream::create(output, socket);
  create(out, runLoop, input, output, tag);
}

// m_asyncWriter is null when the output lacks the interface, which writeAsync() checks. It is a
// borrowed pointer into the object that m_output keeps alive.
ZIOStream::ZIOStream(ZRunLoop* runLoop, ZInputStream* input, ZOutputStream* output,
                     const char* tag)
    : m_input(input),
      m_output(output),
      m_asyncWriter(zCast<MOutputStreamAsyncWrite>(static_cast<ZObject*>(output))),
      m_tag(tag),
      m_runLoop(runLoop) {}

ZIOStream::~ZIOStream() { stop(); }

void ZIOStream::readAsync(uint64_t count, ReadCompletion* completion,
                          ReadCompletion* chunkDelegate) {
  // Bytes collected for a read still pending are kept: the counts add up.
  if (m_toRead == 0 && m_readBuffer) m_readBuffer->setLength(0);
  // After readAsync(2) has collected one byte, readAsync(3) makes this 1 + 3 = 4, and the new
  // completion receives all five bytes.
  m_toRead += count;
  // A completion replaced here is dropped without being called.
  m_readCompletion = completion;
  m_chunkDelegate = chunkDelegate;
  if (!m_readBuffer) ZMutableData::dataWithCapacity(m_readBuffer, kBufferReserve);

  // With no bytes to read there is nothing to wait for.
  if (m_toRead > 0 && m_input->waitForDataWithTimeout(0) == kZResultSocketEmpty) {
    registerRead();
    return;
  }
  // Read on the loop's thread, never inside this call.
  unregisterRead();
  ZSmartPtr<ZSelector> step;
  bindSelector(step, this, &ZIOStream::readStep);
  m_runLoop->performSelector(step, false);
}

void ZIOStream::readStep() {
  ZSmartPtr<ZIOStream> self(this);
  // An earlier step may have finished the read already, since two calls to readAsync() can queue
  // two steps.
  if (!m_readCompletion) return;
  ignoreResult(readLoop(), "a read failure is delivered through the stream's events");
  // A completion that started the next read has set up what it needs.
  if (!m_readCompletion || m_toRead == 0) unregisterRead();
}

void ZIOStream::readSourceEvent(MRunLoopSource*, ZRunLoopEvent events) {
  // Keeps the stream alive to the end of this method, whatever the completion releases.
  ZSmartPtr<ZIOStream> self(this);
  if (events & (kZRunLoopEventError | kZRunLoopEventEnd)) {
    // Stops watching before the completion runs; done afterwards, it would undo the registration
    // of a read started by the completion.
    unregisterRead();
    // When error and end arrive together, the error decides the result.
    completeRead(nullptr, (events & kZRunLoopEventError) ? kZResultFail : kZResultEOF);
    return;
  }
  if (!(events & kZRunLoopEventReadable)) return;
  // A source left registered with no read to serve is removed.
  if (!m_readCompletion) {
    unregisterRead();
    return;
  }
  ZResult result = readLoop();
  if (result.failed()) zLog(kTag, this, 3, "stopping reads");
  if (!m_readCompletion || m_toRead == 0) unregisterRead();
}

ZResult ZIOStream::readLoop() {
  while (m_toRead > 0) {
    const bool chunks = static_cast<bool>(m_chunkDelegate);
    // Pieces overwrite each other from offset 0, while a whole read appends after what it has
    // collected.
    const uint64_t collected = chunks ? 0 : m_readBuffer->length();
    // A count of 100000 asks for 65536 bytes first and, if all of them come, 34464 next. Bytes
    // beyond the count stay in the input.
    const uint64_t step = std::min(m_toRead, kReadStep);
    m_readBuffer->setLength(collected + step);
    uint64_t got = 0;
    ZResult result = m_input->read(m_readBuffer->mutableBytes() + collected, step, &got);
    // Success with no bytes means "nothing yet", not the end; the end has to come as a failure
    // code or a loop event.
    if (result == kZResultSocketEmpty || (result.succeeded() && got == 0)) {
      // Cuts off the room added for this step, so that the length again equals the bytes
      // collected.
      m_readBuffer->setLength(collected);
      break;
    }
    if (result.failed()) {
      m_readBuffer->setLength(collected);
      zLog(kTag, this, 3, "ERROR %d", result.m_code);
      completeRead(nullptr, result);
      return result;
    }
    // Keeps m_toRead, which is unsigned, from wrapping if the input reports more than was asked
    // for.
    got = std::min(got, step);
    m_readBuffer->setLength(collected + got);
    m_toRead -= got;
    if (chunks) {
      // A reference of its own, because the delegate may call stop() or readAsync() and so replace
      // m_chunkDelegate while it runs.
      ZSmartPtr<ReadCompletion> delegate = m_chunkDelegate;
      delegate->invoke(this, m_readBuffer, kZResultOK);
      if (!m_readCompletion) return kZResultOK;  // stopped by the delegate
    }
  }
  if (m_toRead > 0) {
    registerRead();
    return kZResultOK;
  }
  // A read of zero bytes gets here directly and hands out an empty buffer, not null. Nothing may
  // touch the read state after this call, as the completion may have begun another read.
  completeRead(m_chunkDelegate ? nullptr : m_readBuffer.get(), kZResultOK);
  return kZResultOK;
}

void ZIOStream::registerRead() {
  // One registration serves the whole read, however many times readLoop() runs dry.
  if (m_readSource) return;
  ZSmartPtr<MRunLoopSource> source;
  m_input->runLoopSource(source);
  // Every input stream can be polled when it names no source of its own.
  if (!source) source = static_cast<MRunLoopSourcePoll*>(m_input.get());
  ZResult result = m_runLoop->addSource(source, kZRunLoopEventReadable,
                                        newSelector(this, &ZIOStream::readSourceEvent),
                                        m_tag ? m_tag : kTag);
  if (result.succeeded()) {
    m_readSource = source;
    return;
  }
  // Nothing would ever report data.
  zLog(kTag, this, 3, "ERROR %d", result.m_code);
  // Reached from readAsync(), this calls the completion before readAsync() returns.
  completeRead(nullptr, result);
}

void ZIOStream::unregisterRead() {
  if (!m_readSource) return;
  // The member is emptied first, so that the stream already counts as unregistered while the loop
  // removes the source.
  ZSmartPtr<MRunLoopSource> source = std::move(m_readSource);
  m_readSource = nullptr;
  ignoreResult(m_runLoop->removeSource(source, kZRunLoopEventReadable),
               "a source already gone needs no removing");
}

void ZIOStream::completeRead(ZData* data, ZResult result) {
  // Moved out before the call, so that a readAsync() made by the completion can store its own
  // without this method clearing it.
  ZSmartPtr<ReadCompletion> completion = std::move(m_readCompletion);
  m_readCompletion = nullptr;
  // Drops the unread remainder; otherwise the next read would add its count to it and keep the old
  // bytes.
  if (result.failed()) m_toRead = 0;
  if (completion) completion->invoke(this, data, result);
}

ZResult ZIOStream::writeAsync(const void* bytes, uint64_t length, WriteCompletion* completion) {
  ZSmartPtr<WriteCompletion> held(completion);
  if (!m_asyncWriter) {
    zLog(kTag, this, 1, "output stream %s has no asynchronous write", m_output->className());
    return kZResultFail;
  }
  const uint64_t sequence = ++m_nextWrite;
  // Queued before the output is called, so that a completion run inside that call finds its entry.
  m_writes.push_back(PendingWrite{sequence, std::move(held)});
  ZSmartPtr<WriteCall> call(new WriteCall(this, sequence));
  ZResult result = m_asyncWriter->writeAsync(m_runLoop, bytes, length, call);
  if (result.failed()) {
    // The refused number is not used again: if 2 is refused, the queue goes from 1 to 3, and the
    // order still holds.
    if (!m_writes.empty() && m_writes.back().sequence == sequence) m_writes.pop_back();
    return result;
  }
  return kZResultOK;
}

void ZIOStream::writeDone(uint64_t sequence, ZResult result) {
  ZSmartPtr<ZIOStream> self(this);
  // One result settles every write up to its number. With 4 and 5 pending, a report for 5
  // completes both, and a later report for 4 finds nothing. A write begun by a completion has a
  // higher number and stays.
  while (!m_writes.empty() && m_writes.front().sequence <= sequence) {
    ZSmartPtr<WriteCompletion> completion = std::move(m_writes.front().completion);
    // Removed before its completion runs, since that may call stop(), which clears the queue.
    m_writes.pop_front();
    if (completion) completion->invoke(this, result);
  }
}

void ZIOStream::stop() {
  unregisterRead();
  if (!m_writes.empty() && m_asyncWriter) m_asyncWriter->cancelAsyncWrite();
  // With the entries gone, a completion the output still runs later finds nothing to report.
  m_writes.clear();
  m_readCompletion = nullptr;
  m_chunkDelegate = nullptr;
  m_toRead = 0;
  // Read steps and write results still queued on the loop are dropped.
  if (retainCount() > 0) m_runLoop->cancelSelectors(this);
}

void ZIOStream::socket(ZSmartPtr<ZSocket>& out) {
  // Stays null when the input does not offer MStreamSocketInfo, as with a memory stream.
  out = nullptr;
  if (auto* info = zCast<MStreamSocketInfo>(static_cast<ZObject*>(m_input.get())))
    info->socket(out);
}

uint64_t ZIOStream::bytesRead() { return m_input->bytesRead(); }

uint64_t ZIOStream::bytesWritten() { return m_output->bytesWritten(); }
