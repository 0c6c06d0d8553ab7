// An input stream over bytes in memory: a data object it holds, or bytes
// the caller keeps alive. It never blocks. Once a read has found nothing
// left, it reports the end until it is given new bytes, even after a seek.
//
// Threading: the data mutex guards the bytes, the position and the end
// flag; the base's stream mutex guards the rest.
#pragma once

#include <cstdint>
#include <functional>
#include <pthread.h>

#include "foundation/MStreamSeeking.h"
#include "foundation/ZInputStream.h"

class ZData;

class ZDataInputStream : public ZInputStream, public MStreamSeeking {
  Z_DECLARE_CLASS_WITH_INTERFACES(ZDataInputStream, ZInputStream, MStreamSeeking)

 public:
  static void streamWithData(ZSmartPtr<ZDataInputStream>& out, const ZData* data);
  // The bytes are not copied and must outlive the stream.
  static void streamWithBytes(ZSmartPtr<ZDataInputStream>& out, const void* bytes,
                              uint64_t length);

  ZDataInputStream();
  ~ZDataInputStream() override;

  // Replace the source, rewind and clear the end flag.
  void setData(const ZData* data);
  void setBytes(const void* bytes, uint64_t length);

  // Always 0 at once.
  ZResult waitForDataWithTimeout(double seconds) override;
  // -1 without a source; -103 (count untouched) once the end was reported.
  ZResult read(void* buffer, uint64_t length, uint64_t* bytesRead) override;
  // -5 for an offset outside the bytes; the end flag stays.
  ZResult seek(int64_t offset) override;
  int64_t position() override;
  int64_t seekToEnd() override;

  // For a reader that would only copy the bytes on: calls use with the
  // unread bytes in place, under the data mutex (no new bytes meanwhile),
  // and steps over the count it returns (at most the count given). False,
  // without calling it, when no byte is left unread, the end was reported
  // or there is no source: read() then tells which.
  bool readInPlace(const std::function<uint64_t(const uint8_t*, uint64_t)>& use);

 private:
  pthread_mutex_t m_dataMutex;
  ZSmartPtr<ZData> m_data;
  const uint8_t* m_bytes = nullptr;
  uint64_t m_length = 0;
  uint64_t m_position = 0;
  bool m_atEnd = false;
};
