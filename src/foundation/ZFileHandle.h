// ZFileHandle: an open file descriptor with blocking reads and writes,
// seeking, synchronising, closing, and a wait for readability that another
// thread can end by closing the handle. Abstract; ZFileHandlePosix is the
// implementation over POSIX descriptors.
//
// Threading: as the implementation states.
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"

class ZMutableData;

class ZFileHandle : public ZObject {
  Z_DECLARE_CLASS(ZFileHandle, ZObject)

 public:
  // 0 when readable, -102 when nothing came within the seconds, -103 when
  // the other end hung up, -3 when the handle was closed meanwhile, -120
  // without a descriptor, -1 or the mapped errno on failure.
  virtual ZResult waitForData(double seconds) = 0;
  // One read: 0 with the count, -103 at the end (count 0), or a failure.
  // The count (when asked for) is also set for a failed call: -1.
  virtual ZResult read(void* buffer, uint64_t length, int64_t* bytesRead) = 0;
  // One write: 0 with the count, even when fewer bytes went; -1 on failure.
  virtual ZResult write(const void* bytes, uint64_t length, int64_t* bytesWritten) = 0;
  // Moves to the end; the new offset (the size), or -1.
  virtual int64_t seekToEnd() = 0;
  // Absolute positioning: 0 or -1.
  virtual ZResult seek(int64_t offset) = 0;
  // The current offset, or -1.
  virtual int64_t position() = 0;
  // Everything from the current position to the end, or null (also when the
  // position is already at the end).
  virtual void readToEnd(ZSmartPtr<ZMutableData>& out);
  // Forces written data to the disk.
  virtual ZResult synchronize() = 0;
  // 0, the mapped errno (the descriptor is kept), or -1 without one.
  virtual ZResult close() = 0;
  // -1 when the handle has none.
  virtual int32_t descriptor() const = 0;
};
