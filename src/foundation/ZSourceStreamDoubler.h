// A pass-through reader that keeps a copy of every byte it reads from its
// source, so that a ZDoublerInputStream can later hand a second consumer
// exactly the same bytes in the same order. The copy grows until the
// second consumer takes it.
//
// Threading: reading is one thread's at a time; the copy is guarded by the
// doubler's recursive mutex, so the replaying stream may take from it on
// another thread. cancel() may come from any thread. Owns the copy and a
// reference on the source.
#pragma once

#include <cstdint>
#include <pthread.h>

#include "foundation/ZInputStream.h"

class ZCondition;
class ZMutableData;

class ZSourceStreamDoubler : public ZInputStream {
  Z_DECLARE_CLASS(ZSourceStreamDoubler, ZInputStream)

 public:
  // Null for a null source.
  static void create(ZSmartPtr<ZSourceStreamDoubler>& out, ZInputStream* source);
  ~ZSourceStreamDoubler() override;

  // The source's wait (-3 when cancelled); an end or failure it announces
  // is recorded for the replay as a read's would be.
  ZResult waitForDataWithTimeout(double seconds) override;
  // The source's read; the bytes read, those that come with the end or a
  // failure too, are appended to the copy.
  ZResult read(void* buffer, uint64_t length, uint64_t* bytesRead) override;
  // Sets the flag and cancels the source.
  ZResult cancel() override;

  // For the replaying stream: moves up to length bytes from the front of
  // the copy. 0 with the count; when the copy is empty -102, or once the
  // source has ended (or failed, or the doubler was cancelled) that code.
  ZResult takeCopied(void* buffer, uint64_t length, uint64_t* count);
  // 0 when the copy holds bytes, else waits up to the seconds for some:
  // -102, or the code takeCopied() would answer; -3 once reader (the
  // replaying stream) is cancelled.
  ZResult waitForCopied(double seconds, ZInputStream* reader);
  // Wakes every waitForCopied(), so that it looks at its reader again.
  void wakeCopyWaiters();

 private:
  explicit ZSourceStreamDoubler(ZInputStream* source);
  ZResult copyState();
  // Records why the source stopped (the first reason counts).
  void noteEnd(ZResult result);

  pthread_mutex_t m_mutex;
  ZSmartPtr<ZCondition> m_copied;  // bytes were added to the copy, or the source ended
  ZSmartPtr<ZMutableData> m_copy;
  uint64_t m_copyStart = 0;  // bytes at the front already taken
  int32_t m_end = 0;         // the source's end or failure, -3 after cancel
  const ZSmartPtr<ZInputStream> m_source;
};
