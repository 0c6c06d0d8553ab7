/*
 * Turns a subclass's non-blocking read and timed wait into blocking calls. readFully() hands a
 * small callback to zReadFullyThrough(), which reads until nothing more is there, sleeps in the
 * subclass's wait for what is left of the time-out, and reads again; readToEnd() waits first and
 * then reads, chunk by chunk. The cancelled flag, time-out and byte counter are shared between
 * threads, so each accessor takes the stream mutex just long enough to copy or change one of them.
 */
#include "foundation/ZInputStream.h"

#include <algorithm>

#include "foundation/ZData.h"
#include "foundation/ZInputStreamReading.h"
#include "foundation/ZMonotonicClock.h"
#include "foundation/ZWakeEvent.h"

Z_CLASS_NAME_DEF(ZInputStream);

namespace {

constexpr uint64_t kReadToEndChunk = 2048;
// How long a wait that cannot watch a wake's descriptor sleeps before it
// looks at the wake again.
constexpr double kWakeCheckSeconds = 0.01;

double monotonicSeconds() { return static_cast<double>(monotonicNanoseconds()) / 1e9; }

}  // namespace

// Recursive, so that a subclass already holding the mutex can still call the accessors below,
// which lock it again.
ZInputStream::ZInputStream() { initRecursiveMutex(&m_streamMutex); }

ZInputStream::~ZInputStream() { pthread_mutex_destroy(&m_streamMutex); }

ZRunLoopEvent ZInputStream::poll(ZRunLoopEvent events) {
  if (!(events & kZRunLoopEventReadable)) return kZRunLoopEventError;
  // Zero seconds keeps a poll from sleeping. A cancelled stream falls to the default and is
  // reported as an error.
  switch (int32_t(waitForDataWithTimeout(0))) {
    case kZResultOK:
      return kZRunLoopEventReadable;
    case kZResultEOF:
      return kZRunLoopEventEnd;
    case kZResultSocketEmpty:
      return kZRunLoopEventNone;
    default:
      return kZRunLoopEventError;
  }
}

void ZInputStream::setTimeout(double seconds) {
  pthread_mutex_lock(&m_streamMutex);
  m_timeout = seconds;
  pthread_mutex_unlock(&m_streamMutex);
}

double ZInputStream::timeout() {
  pthread_mutex_lock(&m_streamMutex);
  double seconds = m_timeout;
  pthread_mutex_unlock(&m_streamMutex);
  return seconds;
}

ZResult ZInputStream::waitForDataOrWake(double seconds, const ZWakeEvent& wake) {
  const double start = monotonicSeconds();
  for (;;) {
    if (wake.pending()) return kZResultSocketEmpty;
    const double left = seconds < 0 ? -1 : seconds - (monotonicSeconds() - start);
    // The last wait gets exactly the remainder: 0.025 s becomes waits of about 10, 10 and 5 ms.
    // Zero seconds makes the first pass the last, and negative seconds never have one.
    const bool last = seconds >= 0 && left <= kWakeCheckSeconds;
    // A wait that overran leaves a negative remainder, which must not be passed on as a time.
    ZResult result = waitForDataWithTimeout(last ? std::max(left, 0.0) : kWakeCheckSeconds);
    if (result != kZResultSocketEmpty || last) return result;
  }
}

ZResult ZInputStream::waitForData() { return waitForDataWithTimeout(timeout()); }

// Returns kZResultOK at once for a length of 0. The limit is read once, so a later setTimeout()
// does not affect a call under way.
ZResult zReadFullyThrough(ZInputStream& stream, uint64_t length, uint64_t* done,
                          const std::function<ZResult(uint64_t done, uint64_t* count)>& readSome) {
  const double start = monotonicSeconds();
  const double limit = stream.timeout();
  ZResult result = kZResultOK;

  while (*done < length) {
    uint64_t count = 0;
    result = readSome(*done, &count);
    // Bytes that came with the end or a failure are the caller's too.
    *done += count;
    if (result.succeeded()) continue;
    if (result != kZResultSocketEmpty) break;

    // The time-out bounds the whole call, so each wait gets what is left.
    const double left = limit - (monotonicSeconds() - start);
    // With a limit of 60 s and 20 s gone, this waits at most 40 s.
    const ZResult wait = stream.waitForDataWithTimeout(left > 0 ? left : 0);
    // Tested before the wait's own result, so that a cancellation is not reported as a time-out or
    // another failure.
    if (stream.isCancelled()) return kZResultCancelled;
    if (wait == kZResultSocketEmpty) {
      // A wait may come back empty a little early; only the clock decides that time is up.
      if (monotonicSeconds() - start >= limit) {
        result = kZResultTimeout;
        break;
      }
    } else if (wait.failed()) {
      result = wait;
      break;
    }
    // Matters when an empty read still brought the last bytes: the loop then ends without another
    // read to replace the result.
    result = kZResultOK;
  }
  return result;
}

ZResult ZInputStream::readFully(void* buffer, uint64_t length, uint64_t* bytesRead) {
  auto* p = static_cast<uint8_t*>(buffer);
  uint64_t total = 0;
  const auto readSome = [&](uint64_t done, uint64_t* count) {
    return read(p + done, length - done, count);
  };
  const ZResult result = zReadFullyThrough(*this, length, &total, readSome);
  // A cancellation leaves the caller's count as it was.
  if (result == kZResultCancelled && isCancelled()) return result;
  if (bytesRead) *bytesRead = total;
  return result;
}

ZResult ZInputStream::cancel() {
  setCancelled();
  return kZResultOK;
}

void ZInputStream::readToEnd(ZSmartPtr<ZMutableData>& out) {
  ZSmartPtr<ZMutableData> data;
  ZMutableData::data(data);
  for (;;) {
    ZResult wait = waitForData();
    if (wait == kZResultEOF) break;
    if (wait.failed()) {
      out = nullptr;
      return;
    }
    uint64_t previous = data->length();
    // Room is made first and trimmed after the read: 3000 bytes arriving as 2048 and 952 take the
    // length through 2048 and 4096 to 3000.
    data->setLength(previous + kReadToEndChunk);
    uint64_t count = 0;
    ZResult r = read(data->mutableBytes() + previous, kReadToEndChunk, &count);
    if (r == kZResultEOF) {
      data->setLength(previous);
      break;
    }
    if (r.failed()) {
      out = nullptr;
      return;
    }
    data->setLength(previous + (count < kReadToEndChunk ? count : kReadToEndChunk));
  }
  out = std::move(data);
}

// Without a source ZInputStreamAsyncReader cannot watch the stream, and fails a read that finds
// nothing.
void ZInputStream::runLoopSource(ZSmartPtr<MRunLoopSource>& out) { out = nullptr; }

bool ZInputStream::isCancelled() {
  pthread_mutex_lock(&m_streamMutex);
  bool cancelled = m_cancelled;
  pthread_mutex_unlock(&m_streamMutex);
  return cancelled;
}

uint64_t ZInputStream::bytesRead() {
  pthread_mutex_lock(&m_streamMutex);
  uint64_t count = m_bytesRead;
  pthread_mutex_unlock(&m_streamMutex);
  return count;
}

// Nothing in this class clears the flag again, so a cancelled stream stays cancelled.
void ZInputStream::setCancelled() {
  pthread_mutex_lock(&m_streamMutex);
  m_cancelled = true;
  pthread_mutex_unlock(&m_streamMutex);
}

// The full reads above add nothing themselves; bytesRead() shows what subclasses report here.
void ZInputStream::addBytesRead(uint64_t count) {
  pthread_mutex_lock(&m_streamMutex);
  m_bytesRead += count;
  pthread_mutex_unlock(&m_streamMutex);
}
