/*
 * Copies one way by chaining completions on the run loop: start issues a read, readDone hands the
 * bytes to an asynchronous write, and writeDone calls start again. Both steps use the same buffer,
 * which is why they never overlap. Two flags record which step is in flight, and stop uses them to
 * cancel the right one. An error breaks the chain and goes to the failure callbacks.
 */
#include "net/ZIORelaySingle.h"

#include <string>

#include "foundation/MOutputStreamAsyncWrite.h"
#include "foundation/ZData.h"
#include "foundation/ZDate.h"
#include "foundation/ZInputStream.h"
#include "foundation/ZInputStreamAsyncReader.h"
#include "foundation/ZLog.h"
#include "foundation/ZMonotonicClock.h"
#include "foundation/ZOutputStream.h"
#include "foundation/ZRunLoop.h"
#include "foundation/ZString.h"

Z_CLASS_NAME_DEF(ZIORelaySingle);

namespace {

const char kTag[] = "ZIORelay";

double monotonicSeconds() { return static_cast<double>(monotonicMicroseconds()) / 1e6; }

}  // namespace

ZIORelaySingle::ZIORelaySingle(ZRunLoop* runLoop, ZInputStream* source,
                               ZOutputStream* destination, const char* tag)
    : m_runLoop(runLoop),
      m_tag(tag),
      m_source(source),
      m_destination(destination),
      m_asyncWriter(zCast<MOutputStreamAsyncWrite>(static_cast<ZObject*>(destination))),
      m_readCompletion(newSelector(this, &ZIORelaySingle::readDone)),
      m_writeCompletion(newSelector(this, &ZIORelaySingle::writeDone)) {
  // Allocated once and reused for each chunk.
  ZMutableData::dataWithLength(m_buffer, kBufferSize);
}

ZIORelaySingle::~ZIORelaySingle() { stop(); }

void ZIORelaySingle::start() {
  m_reading = true;
  // Created at the first start and kept, so stop and a later start reuse the same reader.
  if (!m_reader) m_reader = new ZInputStreamAsyncReader;
  m_reader->readAsync(m_source, m_runLoop, m_buffer->mutableBytes(), kBufferSize, &m_lastRead,
                      m_readCompletion);
}

// May be called repeatedly or before start: without a flag set it does nothing.
void ZIORelaySingle::stop() {
  if (m_reading) {
    m_reader->stop();
    m_reading = false;
  }
  if (m_writePending) {
    if (m_asyncWriter) m_asyncWriter->cancelAsyncWrite();
    // Clearing the flag also makes writeDone ignore a completion that still arrives.
    m_writePending = false;
    m_pendingWriteLength = 0;
  }
}

void ZIORelaySingle::readDone(int32_t result) {
  // Keeps this object alive if a failure callback releases its owner.
  ZSmartPtr<ZIORelaySingle> self(this);
  m_reading = false;
  if (result != kZResultOK) {
    fail(ZResult(result));
    return;
  }
  // The cast in the constructor gives null for a destination without the interface; this is
  // reported at the first successful read.
  if (!m_asyncWriter) {
    zLog(kTag, this, 1, "destination %s has no asynchronous write", m_destination->className());
    fail(kZResultFail);
    return;
  }
  m_lastReadTime = currentTimeSince2001();
  const uint64_t count = m_lastRead < kBufferSize ? m_lastRead : kBufferSize;
  // Set before the call, because writeDone would ignore a completion arriving inside writeAsync if
  // the flag were still clear.
  m_writePending = true;
  m_pendingWriteLength = static_cast<uint32_t>(count);
  ZResult started = m_asyncWriter->writeAsync(m_runLoop, m_buffer->bytes(), count,
                                              m_writeCompletion);
  if (started.failed()) {
    // No write is in flight after a refused start, so stop must find nothing to cancel.
    m_writePending = false;
    m_pendingWriteLength = 0;
    fail(started);
  }
}

void ZIORelaySingle::writeDone(ZObject*, ZResult result) {
  ZSmartPtr<ZIORelaySingle> self(this);
  if (!m_writePending) return;  // stopped meanwhile
  if (result.failed()) {
    fail(result);
    return;
  }
  m_writePending = false;
  m_pendingWriteLength = 0;
  start();
}

void ZIORelaySingle::fail(ZResult result) { m_failureCallbacks.invoke(this, result); }

uint64_t ZIORelaySingle::rate() {
  const double now = monotonicSeconds();
  // The first call only opens a sample and returns 0. With 1000 bytes at 10.0 s and 1100 at 12.0
  // s, the result is 100 / 2.0 = 50; calls within a second repeat the last rate.
  if (m_sampleTime < 0 || now - m_sampleTime > 1.0) {
    const uint64_t written = bytesWritten();
    // The byte comparison keeps the unsigned subtraction from wrapping if the count has gone down.
    if (m_sampleTime >= 0 && now > m_sampleTime && written >= m_sampleBytes)
      m_rate = static_cast<uint64_t>(static_cast<double>(written - m_sampleBytes) /
                                     (now - m_sampleTime));
    m_sampleTime = now;
    m_sampleBytes = written;
  }
  return m_rate;
}

uint64_t ZIORelaySingle::bytesWritten() { return m_destination->bytesWritten(); }

void ZIORelaySingle::description(ZSmartPtr<ZString>& out) const {
  ZSmartPtr<ZString> destination;
  if (m_writePending && m_pendingWriteLength > 0) m_destination->description(destination);
  // Appended piece by piece: GCC 12 warns falsely (-Warray-bounds) about a
  // chain of operator+ on temporaries here.
  std::string text = "RS: isRead ";
  text += m_reading ? "1" : "0";
  text += " write pending ";
  text += std::to_string(pendingWriteBytes());
  if (destination) text += destination->UTF8String();
  ZString::stringWithUTF8String(out, text.c_str());
}
