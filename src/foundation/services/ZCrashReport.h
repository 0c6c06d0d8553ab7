// The crash report text, written from inside a fatal-signal handler: the
// process identity, date and OS version, the exception, the crashed thread's
// registers, a frame-pointer backtrace of every thread and the main image's
// address range. Everything called from the handler is async-signal-safe:
// no allocation, no locks, no stdio; memory is read through a pipe so that a
// bad address gives an error instead of a second fault, and symbol names
// come from the executable's own symbol table, loaded in advance. What the
// writer needs is prepared by crashReportPrepare() before any crash.
//
// Threading: the setters and crashReportPrepare() run once, at start-up, on
// the main thread, before the handlers are installed. crashReportWrite() runs
// on the crashed thread and parks every other thread in turn (with a signal
// of its own) while it walks that thread's stack.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

// A buffered writer on a file descriptor, with the few conversions the
// report needs. Write errors are ignored: there is nobody left to tell.
class ZCrashReportWriter {
 public:
  explicit ZCrashReportWriter(int fd) : m_fd(fd) {}
  ~ZCrashReportWriter() { flush(); }
  ZCrashReportWriter(const ZCrashReportWriter&) = delete;
  ZCrashReportWriter& operator=(const ZCrashReportWriter&) = delete;

  void append(const char* text);
  void appendBytes(const char* bytes, size_t length);
  // At least width characters, padded with spaces on the right when
  // leftAlign is set, else on the left.
  void appendDecimal(int64_t value, int width = 0, bool leftAlign = false);
  void appendUnsigned(uint64_t value);
  // Lower-case hexadecimal, zero-padded to at least digits digits.
  void appendHex(uint64_t value, int digits);
  void flush();

 private:
  int m_fd;
  size_t m_used = 0;
  char m_buffer[2048];
};

// Walks a thread's frames by their saved frame pointers. Frame 0 is the
// register context itself; every later frame offers only its return address.
class ZCrashFrameCursor {
 public:
  enum Result : int {
    kOK = 0,
    kUnknownError = 1,
    kNoFrames = 2,
    kCorruptedFrame = 3,
    kNotSupported = 4,
    kInvalidArgument = 5,
    kInternalError = 6,
    kInvalidRegister = 7,
  };
  static constexpr int kRegisterCount = 19;
  static constexpr int kInstructionPointer = 14;

  // From a signal handler's context (a ucontext_t); null gives
  // kInvalidArgument.
  int start(const void* context);
  // kOK with a new frame, kNoFrames at the end of the chain, kCorruptedFrame
  // for an unreadable frame or one that does not lie above the previous one.
  int step();
  int readRegister(int index, uint64_t* value) const;
  uint64_t frames() const { return m_frames; }

  static const char* registerName(int index);
  static const char* resultName(int result);

 private:
  uint64_t m_registers[kRegisterCount] = {};
  bool m_firstFrame = true;
  uint64_t m_framePointer = 0;
  uint64_t m_returnAddress = 0;
  uint64_t m_frames = 0;
};

// The identity written at the top of the report; null leaves a value unset
// ("NULL" in the report). Longer values are cut to 63, 15 and 63 bytes.
void crashReportSetIdentity(const char* identifier, const char* version, const char* osVersion);
// The uncaught exception that led to the crash; a null reason is empty.
void crashReportSetException(const char* name, const char* reason);
// Called at the end of the report to append more text; must itself be
// async-signal-safe.
using ZCrashExtraLogsGenerator = void (*)(ZCrashReportWriter& report);
void crashReportSetExtraLogsGenerator(ZCrashExtraLogsGenerator generator);
// Records the executable's path, the local time zone's offset, the main
// image's range and symbols, and installs the signal that parks threads.
void crashReportPrepare();

// Writes the whole report for the signal.
void crashReportWrite(ZCrashReportWriter& out, int signal, const siginfo_t* info,
                      const void* context);

// Table look-ups; null for a signal or code outside the tables.
const char* crashSignalName(int signal);
const char* crashSignalCodeName(int signal, int code);

// Copies up to length bytes at address into out; false when any is unreadable.
bool crashReadMemory(uint64_t address, void* out, size_t length);

// The kernel's short command name of the process into out (NUL-terminated);
// false when there is no such process.
bool crashProcessName(pid_t pid, char* out, size_t size);
// Every process whose command name equals name in its first 15 characters
// (the kernel's limit) into pids: 0 with count when one was found, -1 when
// none, -2 for a missing argument, -3 (errno set) when /proc cannot be read,
// -5 when pids has too little room.
int crashProcessIdsForName(const char* name, pid_t* pids, size_t capacity, size_t* count);
// The process id when exactly one process has the name, else -1.
pid_t crashProcessIdForName(const char* name);
