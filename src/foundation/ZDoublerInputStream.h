// Replays what a ZSourceStreamDoubler read from its source: the same bytes
// in the same order, as far as the doubler has read them; at the end of
// the copy after the doubler's source ended, the same end.
//
// Threading: reading is one thread's at a time, on any thread (typically
// not the doubler's reader). Holds the doubler.
#pragma once

#include "foundation/ZInputStream.h"

class ZSourceStreamDoubler;

class ZDoublerInputStream : public ZInputStream {
  Z_DECLARE_CLASS(ZDoublerInputStream, ZInputStream)

 public:
  // Null for a null doubler.
  static void create(ZSmartPtr<ZDoublerInputStream>& out, ZSourceStreamDoubler* doubler);

  // 0 when copied bytes wait; -102 when none came within the seconds; the
  // doubler's end once the copy is drained; -3 when cancelled.
  ZResult waitForDataWithTimeout(double seconds) override;
  // Takes up to length copied bytes: 0 with the count, -102 when none wait,
  // or the doubler's end.
  ZResult read(void* buffer, uint64_t length, uint64_t* bytesRead) override;
  // Sets the flag and ends a wait on the doubler.
  ZResult cancel() override;

 private:
  explicit ZDoublerInputStream(ZSourceStreamDoubler* doubler);

  const ZSmartPtr<ZSourceStreamDoubler> m_doubler;
};
