#include "foundation/ZLogger.h"

#include <atomic>
#include <fcntl.h>
#include <cstdio>
#include <string>

#include "foundation/MLogFileStream.h"
#include "foundation/ZArray.h"
#include "foundation/ZDebug.h"
#include "foundation/ZFileHandlePosix.h"
#include "foundation/ZFileOutputStream.h"
#include "foundation/ZLockGuard.h"
#include "foundation/ZLog.h"
#include "foundation/ZLoggerOutputMemory.h"
#include "foundation/ZLoggerOutputOSLog.h"
#include "foundation/ZLoggerOutputStream.h"
#include "foundation/ZSet.h"
#include "foundation/ZString.h"
#include "foundation/ZTextToStream.h"
#include "foundation/ZUnicode.h"

Z_CLASS_NAME_DEF(ZLogger);

namespace {

pthread_mutex_t gSharedMutex = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
ZLogger* gShared = nullptr;
// Set once the shared logger was released at exit: later lines (from
// static destructors) are dropped rather than bringing a logger back.
std::atomic<bool> gExited{false};
// Set while this thread makes the shared logger, so that a line logged
// meanwhile cannot start a second one.
thread_local bool tCreatingShared = false;

// The shared logger's level cache, so that a line no output of it writes
// is dropped without taking a mutex or a reference; 0 when unknown.
std::atomic<uint64_t> gSharedLevelCache{0};

// A level cache packs the level generation (above the low byte) with the
// highest level written, stored as level + 2 in the low byte: 0 means
// "not taken", 255 "every level".
constexpr uint64_t kGenerationMask = (uint64_t{1} << 56) - 1;
constexpr uint64_t kEveryLevel = 255;

uint64_t packLevelCache(uint64_t generation, int32_t highest) {
  uint64_t stored = highest >= int32_t(kEveryLevel) - 2 ? kEveryLevel
                    : highest < -1                     ? 1
                                                       : uint64_t(highest + 2);
  return ((generation & kGenerationMask) << 8) | stored;
}

// False only when the cache is current and says no output writes the level.
bool levelMayBeWritten(uint64_t cache, int32_t level) {
  const uint64_t stored = cache & 0xFF;
  if (stored == 0 || stored == kEveryLevel) return true;
  const uint64_t generation =
      zdetail::gLoggerLevelGeneration.load(std::memory_order_acquire) & kGenerationMask;
  if ((cache >> 8) != generation) return true;
  return level <= int32_t(stored) - 2;
}

void outputsChanged() {
  zdetail::gLoggerLevelGeneration.fetch_add(1, std::memory_order_release);
}

struct ReleaseAtExit {
  ~ReleaseAtExit() {
    gExited.store(true, std::memory_order_release);
    ZLogger::releaseShared();
  }
} gReleaseAtExit;

// The shared logger for a line; null after exit and while it is being made.
void sharedForLogging(ZSmartPtr<ZLogger>& out) {
  if (gExited.load(std::memory_order_acquire) || tCreatingShared) {
    out = nullptr;
    return;
  }
  ZLogger::sharedLogger(out);
}

}  // namespace

void ZLogger::sharedLogger(ZSmartPtr<ZLogger>& out) {
  pthread_mutex_lock(&gSharedMutex);
  if (!gShared) {
    tCreatingShared = true;
    ZSmartPtr<ZLogger> created;
    create(created);
    gShared = created.detach();
    tCreatingShared = false;
  }
  out = gShared;
  pthread_mutex_unlock(&gSharedMutex);
}

void ZLogger::releaseShared() {
  pthread_mutex_lock(&gSharedMutex);
  ZSmartPtr<ZLogger> old;
  old.adopt(gShared);
  gShared = nullptr;
  gSharedLevelCache.store(0, std::memory_order_release);
  if (old && old->retainCount() >= 2 && ZDebugLevel >= 3)
    debugPrintf("[ZLogger] warn clean with retain count > 1");
  pthread_mutex_unlock(&gSharedMutex);
}

void ZLogger::create(ZSmartPtr<ZLogger>& out) {
  ZSmartPtr<ZLogger> logger(new ZLogger);
  logger->setUpAsShared();
  out = logger;
}

ZLogger::ZLogger() {
  initRecursiveMutex(&m_mutex);
  ZMutableArray::create(m_outputs);
}

ZLogger::~ZLogger() {
  m_outputs = nullptr;
  pthread_mutex_destroy(&m_mutex);
}

// The new logger is still this thread's alone, and the shared one is made
// under the shared mutex: its own mutex stays untaken here, so the two are
// only ever taken in one order, this logger's first.
void ZLogger::setUpAsShared() {
  ZSmartPtr<MTextOutput> standardOutput;
  ZTextToStream::standardOutput(standardOutput);
  replacePlaceUnlocked(m_debugOutput,
                       ZSmartPtr<ZLoggerOutput>(new ZLoggerOutputDebug(2, standardOutput, false)));
  replacePlaceUnlocked(m_osLogOutput, ZSmartPtr<ZLoggerOutput>(new ZLoggerOutputOSLog(1)));
}

void ZLogger::replacePlace(ZSmartPtr<ZLoggerOutput>& place, ZLoggerOutput* output) {
  lock();
  // The old output ends after the unlock: its end writes out what it holds.
  ZSmartPtr<ZLoggerOutput> old = replacePlaceUnlocked(place, output);
  unlock();
}

ZSmartPtr<ZLoggerOutput> ZLogger::replacePlaceUnlocked(ZSmartPtr<ZLoggerOutput>& place,
                                                       ZLoggerOutput* output) {
  ZSmartPtr<ZLoggerOutput> old = std::move(place);
  if (old) m_outputs->removeObject(old);
  place = output;
  if (output) m_outputs->addObject(output);
  outputsChanged();
  return old;
}

void ZLogger::setDebugOutput(ZLoggerOutput* output) { replacePlace(m_debugOutput, output); }

void ZLogger::setStdErrOutput(ZLoggerOutput* output) { replacePlace(m_stdErrOutput, output); }

void ZLogger::setStdOutOutput(ZLoggerOutput* output) { replacePlace(m_stdOutOutput, output); }

void ZLogger::setMemoryOutput(int64_t lines) {
  replacePlace(m_memoryOutput, lines > 0 ? new ZLoggerOutputMemory(lines) : nullptr);
}

void ZLogger::setOSLogOutput(int32_t level) {
  replacePlace(m_osLogOutput, level > 0 ? new ZLoggerOutputOSLog(level) : nullptr);
}

void ZLogger::debugOutput(ZSmartPtr<ZLoggerOutput>& out) {
  lock();
  out = m_debugOutput;
  unlock();
}

void ZLogger::createStreamOutput(ZSmartPtr<ZLoggerOutputStream>& out, int32_t level,
                                 ZOutputStream* stream) {
  out = stream ? new ZLoggerOutputStream(level, stream) : nullptr;
  // A log file's lines go out in batches, as createFileOutput's do.
  if (auto* logFile = zCast<MLogFileStream>(static_cast<ZObject*>(stream)))
    out->startBatching(logFile->logFileDescriptor());
}

void ZLogger::createFileOutput(ZSmartPtr<ZLoggerOutputStream>& out, int32_t level,
                               const ZString* path) {
  ZSmartPtr<ZFileOutputStream> stream;
  const char* fsPath = path ? path->fileSystemRepresentation() : nullptr;
  // Opened and, when missing, created in one call: no window in which
  // another process could put a file of its own there.
  int fd = fsPath && *fsPath ? ::open(fsPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600) : -1;
  if (fd >= 0) {
    ZSmartPtr<ZFileHandlePosix> handle;
    ZFileHandlePosix::handleWithDescriptor(handle, fd, true);
    ZFileOutputStream::streamWithFileHandle(stream, handle);
  }
  createStreamOutput(out, level, stream);
  if (out) out->startBatching(fd);
}

void ZLogger::addOutput(ZLoggerOutput* output) {
  if (!output) return;
  ZLockGuard guard(&m_mutex);
  m_outputs->addObject(output);
  outputsChanged();
}

void ZLogger::outputs(ZSmartPtr<ZMutableArray>& out) {
  lock();
  ZMutableArray::arrayWithArray(out, m_outputs);
  unlock();
}

void ZLogger::muteTag(const ZString* tag) {
  if (!tag) return;
  lock();
  if (!m_mutedTags) ZMutableSet::set(m_mutedTags);
  m_mutedTags->addObject(const_cast<ZString*>(tag));
  unlock();
}

void ZLogger::memoryLines(ZSmartPtr<ZMutableArray>& out) {
  lock();
  auto* memory = static_cast<ZLoggerOutputMemory*>(m_memoryOutput.get());
  out = memory ? memory->lines() : nullptr;
  unlock();
}

uint64_t ZLogger::refreshLevelCache() {
  uint64_t cache = m_levelCache.load(std::memory_order_acquire);
  const uint64_t generation = zdetail::gLoggerLevelGeneration.load(std::memory_order_acquire);
  if ((cache & 0xFF) != 0 && (cache >> 8) == (generation & kGenerationMask)) return cache;
  int32_t highest = INT32_MIN;
  for (uint64_t i = 0; i < m_outputs->count(); ++i) {
    const int32_t written =
        static_cast<ZLoggerOutput*>(m_outputs->objectAtIndexUnretained(i))->highestLevelWritten();
    if (written > highest) highest = written;
  }
  cache = packLevelCache(generation, highest);
  m_levelCache.store(cache, std::memory_order_release);
  // Taken after this logger's mutex, the order nested lines already use.
  ZLockGuard shared(&gSharedMutex);
  if (gShared == this) gSharedLevelCache.store(cache, std::memory_order_release);
  return cache;
}

void ZLogger::logv(int32_t level, const char* tag, const void* object, const char* format,
                   va_list args) {
  if (!levelMayBeWritten(m_levelCache.load(std::memory_order_acquire), level)) return;
  // A log file stream logging while it writes a batch out: dropped.
  if (ZLoggerOutputStream::writingBatchOnThisThread()) return;
  // Threads logging at once would otherwise queue up asleep on the mutex.
  ZLockGuard guard(&m_mutex, ZLockGuard::Deferred{});
  guard.lockSpinning();
  if (m_depth >= 2) return;
  if (!levelMayBeWritten(refreshLevelCache(), level)) return;
  if (m_mutedTags && m_mutedTags->count() > 0 && tag) {
    ZSmartPtr<ZString> name;
    ZString::stringWithUTF8String(name, tag);
    if (name && m_mutedTags->containsObject(name)) return;
  }
  ZLoggerLine line;
  line.level = level;
  line.tag = tag;
  line.object = object;
  line.thread = pthread_self();
  line.json = m_jsonFormat;
  ++m_depth;
  for (uint64_t i = 0; i < m_outputs->count(); ++i) {
    ZSmartPtr<ZLoggerOutput> output(
        static_cast<ZLoggerOutput*>(m_outputs->objectAtIndexUnretained(i)));
    va_list copy;
    va_copy(copy, args);
    output->write(line, format, copy);
    va_end(copy);
  }
  --m_depth;
}

void ZLogger::logInfo(const char* tag, const void* object, const char* format, ...) {
  va_list args;
  va_start(args, format);
  logv(2, tag, object, format, args);
  va_end(args);
}

void logMessageV(const char* tag, const void* object, int32_t level, const char* format,
                 va_list args) {
  va_list copy;
  va_copy(copy, args);
  zdetail::captureLogLine(format, copy, false);
  va_end(copy);
  zdetail::logToShared(tag, object, level, format, args);
}

bool zdetail::sharedLoggerMayWrite(int32_t level) {
  return levelMayBeWritten(gSharedLevelCache.load(std::memory_order_acquire), level);
}

void zdetail::logToShared(const char* tag, const void* object, int32_t level, const char* format,
                          va_list args) {
  if (!levelMayBeWritten(gSharedLevelCache.load(std::memory_order_acquire), level)) return;
  ZSmartPtr<ZLogger> logger;
  sharedForLogging(logger);
  if (logger) logger->logv(level, tag, object, format, args);
}

void logMessage(const char* tag, const void* object, int32_t level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  logMessageV(tag, object, level, format, args);
  va_end(args);
}

void logAction(const char* tag, const void* object, const char* format, ...) {
  std::string prefixed = "action: ";
  prefixed += format ? format : "";
  va_list args;
  va_start(args, format);
  logMessageV(tag, object, 2, prefixed.c_str(), args);
  va_end(args);
}

void logDescription(const char* tag, const void* object, int32_t level, const ZObject* printed) {
  logMessage(tag, object, level, "%N", printed);
}

void logHexDump(const char* tag, const void* object, int32_t level, const void* bytes,
                size_t length) {
  if (!bytes || length == 0) return;
  const auto* p = static_cast<const uint8_t*>(bytes);
  for (size_t offset = 0; offset < length; offset += 16) {
    const size_t n = length - offset < 16 ? length - offset : 16;
    char text[96];
    int pos = std::snprintf(text, sizeof text, "%4.4zX  ", offset);
    for (size_t i = 0; i < n; ++i) {
      pos += std::snprintf(text + pos, sizeof text - pos, "%2.2X", p[offset + i]);
      if (i % 4 == 3 && i + 1 < n) text[pos++] = ' ';
    }
    text[pos++] = ' ';
    if (n % 4 == 0) text[pos++] = ' ';
    for (size_t i = 0; i < n; ++i)
      text[pos++] = zIsPrintable(p[offset + i]) ? static_cast<char>(p[offset + i]) : '.';
    if (zIsPrintable(p[offset + n - 1])) text[pos++] = ' ';
    text[pos] = 0;
    logMessage(tag, object, level, "%s", text);
  }
}
