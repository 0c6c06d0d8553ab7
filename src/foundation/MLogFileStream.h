// The interface of an output stream that writes a log file (the rotating
// log): a logger output over it batches its lines as a file output does
// (ZLoggerOutputStream), and after a crash writes what still waits
// straight to the file's descriptor.
//
// Threading: logFileDescriptor() from any thread; the atomic it answers is
// read from a fatal signal's handler.
#pragma once

#include <atomic>

#include "foundation/ZObject.h"

class MLogFileStream : public MObject {
  Z_DECLARE_INTERFACE(MLogFileStream)

 public:
  // The descriptor of the file being written, -1 while none is open. It
  // lives as long as the stream.
  virtual const std::atomic<int>* logFileDescriptor() const = 0;
};
