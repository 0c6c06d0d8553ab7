// The process-wide logger. Every component logs one call per event, naming
// its tag, the object concerned (or null), a level (1 warning, 2
// information, 3 debug) and a printf-style format in which "%N" prints an
// object's description. The logger drops lines whose tag is muted and hands
// the others to each installed output in order; each output writes by its
// own level and fields. The logger redacts nothing: callers write
// "<REDACTED>" in place of secrets.
//
// The shared logger starts with two outputs: the debug output at level 2
// on the shared standard-output text, and the system log at level 1.
//
// Threading: any thread may log; the whole of logv(), every output's
// writing included, runs under the logger's recursive mutex, so lines never
// interleave and every output sees them in the same order. Installing
// outputs and muting tags take the same mutex. A line above the level of
// every output is dropped before the mutex, on an atomic check.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <pthread.h>

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"

class ZCommandLine;
class ZLoggerOutput;
class ZLoggerOutputStream;
class ZMutableArray;
class ZMutableSet;
class ZOutputStream;
class ZString;

class ZLogger : public ZObject {
  Z_DECLARE_CLASS(ZLogger, ZObject)

 public:
  // The process-wide logger, made on first use; released at exit.
  static void sharedLogger(ZSmartPtr<ZLogger>& out);
  // Lets go of the shared logger; the next sharedLogger() makes a new one.
  static void releaseShared();
  // A new logger, independent of the shared one, set up as it is.
  static void create(ZSmartPtr<ZLogger>& out);

  // An empty logger without outputs.
  ZLogger();
  ~ZLogger() override;

  // Each puts an output in its place: the one there before is removed
  // from the outputs, the new one (unless null) appended.
  void setDebugOutput(ZLoggerOutput* output);
  void setStdErrOutput(ZLoggerOutput* output);
  void setStdOutOutput(ZLoggerOutput* output);
  // A new memory output of that many lines; for 0 or less only removes.
  void setMemoryOutput(int64_t lines);
  // A new system-log output of that level; for 0 or less only removes.
  void setOSLogOutput(int32_t level);
  // The output in the debug place, or null.
  void debugOutput(ZSmartPtr<ZLoggerOutput>& out);

  // A stream output, not installed; over a log file stream (MLogFileStream)
  // it batches its lines as a file output does.
  static void createStreamOutput(ZSmartPtr<ZLoggerOutputStream>& out, int32_t level,
                                 ZOutputStream* stream);
  // A stream output on the file, appended to when it exists, otherwise
  // created (0600); null when neither works. Not installed.
  static void createFileOutput(ZSmartPtr<ZLoggerOutputStream>& out, int32_t level,
                               const ZString* path);
  void addOutput(ZLoggerOutput* output);
  // A copy of the installed outputs, in order.
  void outputs(ZSmartPtr<ZMutableArray>& out);

  // Lines under the tag are dropped from now on.
  void muteTag(const ZString* tag);
  // The memory output's live array of lines, or null without one.
  void memoryLines(ZSmartPtr<ZMutableArray>& out);

  // The log options of the command line. These three are defined by the
  // services library, beside ZCommandLine.
  // Applies every argument up to (not including) one equal to stopArgument,
  // when given; true when at least one was a log option.
  static bool applyCommandLineOptions(const ZCommandLine* commandLine, ZLogger* logger,
                                      const ZString* stopArgument);
  // Applies one "--zloglevel=", "--zlogfile=", "--zlog:stderr=",
  // "--zlog:stdout=" or "--zlog:mutemodule=" argument; true for those names
  // whatever the value, false (nothing done) for any other argument.
  static bool parseOption(const ZString* argument, ZLogger* logger);
  // "none" 0, "debug" 3, "warn" 1, "info" 2; -1 for any other word.
  static ZResult parseLevel(const ZString* word, int32_t* level);

  void logv(int32_t level, const char* tag, const void* object, const char* format,
            va_list args);
  // logv() at level 2 on this logger.
  void logInfo(const char* tag, const void* object, const char* format, ...);

 private:
  void lock() { pthread_mutex_lock(&m_mutex); }
  void unlock() { pthread_mutex_unlock(&m_mutex); }
  void replacePlace(ZSmartPtr<ZLoggerOutput>& place, ZLoggerOutput* output);
  // The same without the mutex, for a logger no other thread can reach yet;
  // answers the output it replaced, to be let go of outside the mutex.
  ZSmartPtr<ZLoggerOutput> replacePlaceUnlocked(ZSmartPtr<ZLoggerOutput>& place,
                                                ZLoggerOutput* output);
  void setUpAsShared();
  // The highest level of the outputs, taken again when stale; under the mutex.
  uint64_t refreshLevelCache();

  pthread_mutex_t m_mutex;
  ZSmartPtr<ZLoggerOutput> m_debugOutput;
  ZSmartPtr<ZLoggerOutput> m_stdErrOutput;
  ZSmartPtr<ZLoggerOutput> m_stdOutOutput;
  ZSmartPtr<ZLoggerOutput> m_osLogOutput;
  ZSmartPtr<ZLoggerOutput> m_memoryOutput;
  ZSmartPtr<ZMutableArray> m_outputs;
  ZSmartPtr<ZMutableSet> m_mutedTags;
  bool m_jsonFormat = false;
  // The outputs' highest level and the level generation it was taken at
  // (see ZLoggerOutput.h); 0 until taken.
  std::atomic<uint64_t> m_levelCache{0};
  // Lines logged while an output writes go through once, not deeper, so a
  // failing output that logs cannot recurse without end.
  int m_depth = 0;
};

// Logs through the shared logger.
void logMessage(const char* tag, const void* object, int32_t level, const char* format, ...);
void logMessageV(const char* tag, const void* object, int32_t level, const char* format,
                 va_list args);
// Level 2, the format prefixed by "action: ": user commands.
void logAction(const char* tag, const void* object, const char* format, ...);
// The object's description ("%N").
void logDescription(const char* tag, const void* object, int32_t level, const ZObject* printed);
// One line per 16 bytes: offset, hexadecimal digits, printable characters.
void logHexDump(const char* tag, const void* object, int32_t level, const void* bytes,
                size_t length);

namespace zdetail {
// False when the shared logger is known to write no line of the level: the
// check zLog() makes before anything else.
bool sharedLoggerMayWrite(int32_t level);
// The shared logger's logv(), without the capture of ZLog.h.
void logToShared(const char* tag, const void* object, int32_t level, const char* format,
                 va_list args);
}  // namespace zdetail
