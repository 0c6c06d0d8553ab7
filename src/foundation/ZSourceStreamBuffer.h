// A read-through buffer with a minimum fill: each read or wait first tops
// the ring up from the source (without blocking), and bytes are handed out
// only once the ring holds at least the minimum fill, so a consumer gets
// them in blocks of that size or more. At the source's end whatever is left
// is handed out even when it is less; then -103.
//
// Threading: reading is one thread's at a time; cancel() may come from any
// thread. The buffer's recursive mutex guards the ring. Owns the ring and a
// reference on the source.
#pragma once

#include <cstdint>
#include <pthread.h>

#include "foundation/ZInputStream.h"
#include "foundation/ZRingBuffer.h"

class ZSourceStreamBuffer : public ZInputStream {
  Z_DECLARE_CLASS(ZSourceStreamBuffer, ZInputStream)

 public:
  // A buffer over source (null for a null source) with a ring of capacity
  // bytes rounded up to a power of two (at least 8); minimum fill 1.
  static void create(ZSmartPtr<ZSourceStreamBuffer>& out, ZInputStream* source,
                     uint64_t capacity);
  ~ZSourceStreamBuffer() override;

  // At least 1 and at most the capacity, or the ring could never hold it.
  void setMinimumFill(uint64_t count);
  uint64_t minimumFill();

  // 0 when a read would hand out bytes, else the source's wait for the
  // seconds (-3 when cancelled meanwhile).
  ZResult waitForDataWithTimeout(double seconds) override;
  // Up to length bytes once the minimum fill is buffered (0 with the
  // count); -102 while fewer are; -103 at the end; a source failure as it
  // comes.
  ZResult read(void* buffer, uint64_t length, uint64_t* bytesRead) override;
  // Sets the flag and cancels the source, which ends a wait on it.
  ZResult cancel() override;

 private:
  ZSourceStreamBuffer(ZInputStream* source, uint64_t capacity);
  // Tops the ring up from the source; mutex held.
  ZResult fill();
  bool canHandOut() const;

  pthread_mutex_t m_mutex;
  const ZSmartPtr<ZInputStream> m_source;
  ZRingBuffer m_ring;
  uint64_t m_minimumFill = 1;
  bool m_ended = false;
};
