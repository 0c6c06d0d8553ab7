// The logger's outputs that write whole lines, each ended by a newline:
// into any output stream (the log file), onto standard error or standard
// output, or into a text output given at creation (the debug output over
// the shared standard-output text). A line is gathered first and handed on
// in one write, so lines from this and other processes do not mix.
//
// A log file output (ZLogger::createFileOutput, or createStreamOutput over
// a log file stream such as the rotating log, MLogFileStream) batches: a
// line after a quiet spell, a warning, or 16 KiB of waiting lines go out at
// once; other lines wait at most 50 ms, written by a thread of the output's
// own, always as whole lines in one write. flush(), the output's end and a
// crash (flushAfterCrash(), from the crash handler) write out what waits.
//
// Threading: written by the logger under its mutex; flush() from any
// thread. The batch has a mutex of its own, held while it is written out.
#pragma once

#include <atomic>
#include <memory>

#include "foundation/ZLoggerOutput.h"

class MTextOutput;
class ZMutableData;
class ZOutputStream;
class ZTextToStream;

class ZLoggerOutputStream : public ZLoggerOutput {
  Z_DECLARE_CLASS(ZLoggerOutputStream, ZLoggerOutput)

 public:
  // Shows the time and the object; holds the stream.
  ZLoggerOutputStream(int32_t level, ZOutputStream* stream);
  ~ZLoggerOutputStream() override;

  void write(const ZLoggerLine& line, const char* format, va_list args) override;
  int32_t highestLevelWritten() const override { return level; }
  // Writes out the lines waiting in the batch, if any.
  void flush();
  // From a fatal signal's handler: writes what waits in every batch whose
  // mutex is free, with write(2) alone.
  static void flushAfterCrash();
  // True on a thread while it writes a batch out; the logger drops the
  // lines that thread logs meanwhile.
  static bool writingBatchOnThisThread();

  // The batching state, private to the source file.
  struct Batch;

 protected:
  ZLoggerOutputStream(int32_t level, MTextOutput* target);
  void setStream(ZOutputStream* stream);

 private:
  friend class ZLogger;
  // Lines from now on batch; fd is the stream's descriptor, for a crash.
  void startBatching(int fd);
  // The same over a log file stream, whose descriptor changes with its file.
  void startBatching(const std::atomic<int>* descriptor);
  // Under the batch mutex.
  void writeBatch();
  void runFlusher();

  std::unique_ptr<Batch> m_batch;
  ZSmartPtr<MTextOutput> m_target;
  // The line being gathered, as UTF-8.
  ZSmartPtr<ZMutableData> m_lineBytes;
  ZSmartPtr<ZTextToStream> m_lineText;
};

// Standard error (descriptor 2), never closed.
class ZLoggerOutputStdErr : public ZLoggerOutputStream {
  Z_DECLARE_CLASS(ZLoggerOutputStdErr, ZLoggerOutputStream)

 public:
  explicit ZLoggerOutputStdErr(int32_t level);
};

// Standard output (descriptor 1), never closed.
class ZLoggerOutputStdOut : public ZLoggerOutputStream {
  Z_DECLARE_CLASS(ZLoggerOutputStdOut, ZLoggerOutputStream)

 public:
  explicit ZLoggerOutputStdOut(int32_t level);
};

// A text output held through its interface; shows the thread and the tag
// when asked.
class ZLoggerOutputDebug : public ZLoggerOutputStream {
  Z_DECLARE_CLASS(ZLoggerOutputDebug, ZLoggerOutputStream)

 public:
  ZLoggerOutputDebug(int32_t level, MTextOutput* target, bool showThreadAndTag);
};
