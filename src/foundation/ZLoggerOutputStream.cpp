#include "foundation/ZLoggerOutputStream.h"

#include <atomic>
#include <cerrno>
#include <mutex>
#include <pthread.h>
#include <string>
#include <unistd.h>

#include "foundation/ZCondition.h"
#include "foundation/ZData.h"
#include "foundation/ZDataOutputStream.h"
#include "foundation/ZFileHandlePosix.h"
#include "foundation/ZFileOutputStream.h"
#include "foundation/ZLockGuard.h"
#include "foundation/ZMonotonicClock.h"
#include "foundation/ZTextToStream.h"

Z_CLASS_NAME_DEF(ZLoggerOutputStream);
Z_CLASS_NAME_DEF(ZLoggerOutputStdErr);
Z_CLASS_NAME_DEF(ZLoggerOutputStdOut);
Z_CLASS_NAME_DEF(ZLoggerOutputDebug);

struct ZLoggerOutputStream::Batch {
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  ZSmartPtr<ZCondition> wake = new ZCondition;
  std::string waiting;
  // When the stream was last written; 0 before the first write.
  uint64_t lastWrite = 0;
  // When the oldest waiting line came.
  uint64_t firstWaiting = 0;
  // The file's descriptor for a crash: the stream's own (a log file
  // stream's), or ownDescriptor.
  std::atomic<int> ownDescriptor{-1};
  const std::atomic<int>* descriptor = &ownDescriptor;
  pthread_t flusher{};
  bool flusherRunning = false;
  // The flusher waits with no deadline: only then does a new line wake it.
  // While lines keep coming it sleeps out its delays instead, so a busy
  // logger pays for no wake-ups.
  bool flusherIdle = false;
  bool stopping = false;
};

namespace {

// A quiet spell, after which a line goes out at once; and the longest a
// line waits otherwise.
constexpr uint64_t kBatchDelayMicroseconds = 50 * 1000;
constexpr size_t kBatchBytes = 16 * 1024;

// The batches of the process, for the crash handler and around fork().
// Guarded by gBatchesMutex, which is taken before any batch's mutex; read
// without it only by flushAfterCrash().
constexpr size_t kMaxBatches = 16;
pthread_mutex_t gBatchesMutex = PTHREAD_MUTEX_INITIALIZER;
std::atomic<ZLoggerOutputStream::Batch*> gBatches[kMaxBatches];

// A fork() copies a batch's mutex as it was and none of its flusher: the
// batches are held still across the fork, and the child starts flushers of
// its own when it needs them.
void lockBatchesForFork() {
  pthread_mutex_lock(&gBatchesMutex);
  for (auto& slot : gBatches)
    if (auto* batch = slot.load(std::memory_order_relaxed)) pthread_mutex_lock(&batch->mutex);
}

void unlockBatchesAfterFork(bool child) {
  for (auto& slot : gBatches) {
    if (auto* batch = slot.load(std::memory_order_relaxed)) {
      if (child) {
        batch->flusherRunning = batch->flusherIdle = false;
        // The parent's flusher may have been waiting on the condition: the
        // copy counts a waiter that never leaves, and destroying it would
        // wait for ever. It is left alone; the child waits on a new one.
        batch->wake->retain();
        batch->wake = new ZCondition;
        // The parent writes the lines that waited at the fork.
        batch->waiting.clear();
        batch->firstWaiting = 0;
      }
      pthread_mutex_unlock(&batch->mutex);
    }
  }
  pthread_mutex_unlock(&gBatchesMutex);
}

void registerBatch(ZLoggerOutputStream::Batch* batch) {
  static std::once_flag atFork;
  std::call_once(atFork, [] {
    pthread_atfork(lockBatchesForFork, [] { unlockBatchesAfterFork(false); },
                   [] { unlockBatchesAfterFork(true); });
  });
  ZLockGuard guard(&gBatchesMutex);
  for (auto& slot : gBatches) {
    if (!slot.load(std::memory_order_relaxed)) {
      slot.store(batch, std::memory_order_release);
      return;
    }
  }
}

void unregisterBatch(ZLoggerOutputStream::Batch* batch) {
  ZLockGuard guard(&gBatchesMutex);
  for (auto& slot : gBatches)
    if (slot.load(std::memory_order_relaxed) == batch) slot.store(nullptr, std::memory_order_release);
}

void standardStream(ZSmartPtr<ZFileOutputStream>& out, bool standardError) {
  ZSmartPtr<ZFileHandlePosix> handle;
  if (standardError)
    ZFileHandlePosix::standardError(handle);
  else
    ZFileHandlePosix::standardOutput(handle);
  ZFileOutputStream::streamWithFileHandle(out, handle);
}

}  // namespace

ZLoggerOutputStream::ZLoggerOutputStream(int32_t level, MTextOutput* target)
    : m_target(target) {
  this->level = level;
  showTime = true;
  showObject = true;
  ZMutableData::data(m_lineBytes);
  m_lineBytes->storage().flags |= ZVectorNeverShrink | ZVectorGrowPowersOfTwo;
  ZSmartPtr<ZDataOutputStream> collector;
  ZDataOutputStream::streamWithData(collector, m_lineBytes);
  m_lineText = new ZTextToStream(collector);
}

ZLoggerOutputStream::ZLoggerOutputStream(int32_t level, ZOutputStream* stream)
    : ZLoggerOutputStream(level, static_cast<MTextOutput*>(nullptr)) {
  setStream(stream);
}

ZLoggerOutputStream::~ZLoggerOutputStream() {
  if (!m_batch) return;
  unregisterBatch(m_batch.get());
  ZLockGuard guard(&m_batch->mutex);
  if (m_batch->flusherRunning) {
    m_batch->stopping = true;
    m_batch->wake->broadcast();
    guard.unlock();
    pthread_join(m_batch->flusher, nullptr);
    guard.lock();
  }
  writeBatch();
}

namespace {
thread_local bool t_writingBatch = false;
}  // namespace

bool ZLoggerOutputStream::writingBatchOnThisThread() { return t_writingBatch; }

void ZLoggerOutputStream::startBatching(int fd) {
  m_batch.reset(new Batch);
  m_batch->ownDescriptor.store(fd, std::memory_order_release);
  registerBatch(m_batch.get());
}

void ZLoggerOutputStream::startBatching(const std::atomic<int>* descriptor) {
  m_batch.reset(new Batch);
  if (descriptor) m_batch->descriptor = descriptor;
  registerBatch(m_batch.get());
}

// A line the stream logs while it writes (the rotating stream's file
// manager reports its failures) never reaches the logger: taking the
// logger's mutex under the batch mutex could deadlock with a thread that
// logs.
void ZLoggerOutputStream::writeBatch() {
  if (m_batch->waiting.empty()) return;
  if (m_target) {
    t_writingBatch = true;
    ignoreResult(m_target->writeUTF8Bytes(m_batch->waiting.data(), m_batch->waiting.size()),
                 "a formatted line has nowhere to report a short write");
    t_writingBatch = false;
  }
  // Taken either way, so that the flusher never finds the same lines due.
  m_batch->waiting.clear();
  m_batch->lastWrite = monotonicMicroseconds();
}

void ZLoggerOutputStream::runFlusher() {
  ZLockGuard guard(&m_batch->mutex);
  while (!m_batch->stopping) {
    if (m_batch->waiting.empty()) {
      m_batch->flusherIdle = true;
      ignoreResult(m_batch->wake->wait(&m_batch->mutex, -1),
                   "the condition is checked again after waking");
      m_batch->flusherIdle = false;
      continue;
    }
    // The oldest waiting line goes out once it has waited the delay; a
    // batch written meanwhile by a full buffer restarts the count.
    const uint64_t waited = monotonicMicroseconds() - m_batch->firstWaiting;
    if (waited >= kBatchDelayMicroseconds) {
      writeBatch();
      continue;
    }
    ignoreResult(
        m_batch->wake->wait(&m_batch->mutex, double(kBatchDelayMicroseconds - waited) / 1e6),
        "the condition is checked again after waking");
  }
}

void ZLoggerOutputStream::flush() {
  if (!m_batch) return;
  ZLockGuard guard(&m_batch->mutex);
  writeBatch();
}

void ZLoggerOutputStream::flushAfterCrash() {
  for (auto& slot : gBatches) {
    auto* batch = slot.load(std::memory_order_acquire);
    if (!batch || pthread_mutex_trylock(&batch->mutex) != 0) continue;
    const int fd = batch->descriptor->load(std::memory_order_acquire);
    if (fd < 0) {
      pthread_mutex_unlock(&batch->mutex);
      continue;
    }
    const char* bytes = batch->waiting.data();
    size_t left = batch->waiting.size();
    while (left > 0) {
      const ssize_t written = ::write(fd, bytes, left);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) break;
      bytes += written;
      left -= size_t(written);
    }
    batch->waiting.clear();
    pthread_mutex_unlock(&batch->mutex);
  }
}

void ZLoggerOutputStream::setStream(ZOutputStream* stream) {
  m_target = stream ? new ZTextToStream(stream) : nullptr;
}

void ZLoggerOutputStream::write(const ZLoggerLine& line, const char* format, va_list args) {
  if (line.level > level || !m_target) return;
  m_lineBytes->setLength(0);
  formatLine(m_lineText, line, format, args);
  m_lineBytes->appendByte('\n');
  if (!m_batch) {
    ignoreResult(m_target->writeUTF8Bytes(m_lineBytes->bytes(), m_lineBytes->length()),
                 "a formatted line has nowhere to report a short write");
    return;
  }
  ZLockGuard guard(&m_batch->mutex);
  const bool wasEmpty = m_batch->waiting.empty();
  m_batch->waiting.append(reinterpret_cast<const char*>(m_lineBytes->bytes()),
                          size_t(m_lineBytes->length()));
  bool quiet = false;
  if (wasEmpty) {
    m_batch->firstWaiting = monotonicMicroseconds();
    quiet = m_batch->firstWaiting - m_batch->lastWrite >= kBatchDelayMicroseconds;
  }
  if (quiet || line.level <= 1 || m_batch->waiting.size() >= kBatchBytes) {
    writeBatch();
    return;
  }
  if (!m_batch->flusherRunning) {
    auto body = [](void* self) -> void* {
      pthread_setname_np(pthread_self(), "ZLogFlush");
      static_cast<ZLoggerOutputStream*>(self)->runFlusher();
      return nullptr;
    };
    // Without a flusher the line waits for the next one or the end.
    m_batch->flusherRunning = pthread_create(&m_batch->flusher, nullptr, body, this) == 0;
  }
  if (wasEmpty && m_batch->flusherIdle) m_batch->wake->broadcast();
}

ZLoggerOutputStdErr::ZLoggerOutputStdErr(int32_t level)
    : ZLoggerOutputStream(level, static_cast<MTextOutput*>(nullptr)) {
  ZSmartPtr<ZFileOutputStream> stream;
  standardStream(stream, true);
  setStream(stream);
}

ZLoggerOutputStdOut::ZLoggerOutputStdOut(int32_t level)
    : ZLoggerOutputStream(level, static_cast<MTextOutput*>(nullptr)) {
  ZSmartPtr<ZFileOutputStream> stream;
  standardStream(stream, false);
  setStream(stream);
}

ZLoggerOutputDebug::ZLoggerOutputDebug(int32_t level, MTextOutput* target, bool showThreadAndTag)
    : ZLoggerOutputStream(level, target) {
  showThread = showThreadAndTag;
  showTag = showThreadAndTag;
}
