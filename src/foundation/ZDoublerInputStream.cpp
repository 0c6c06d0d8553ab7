/*
 * A thin reading end over a ZSourceStreamDoubler. The copied bytes, their end and the waiting all
 * belong to the doubler; this stream adds its own cancellation and byte count.
 */
#include "foundation/ZDoublerInputStream.h"

#include "foundation/ZSourceStreamDoubler.h"

Z_CLASS_NAME_DEF(ZDoublerInputStream);

ZDoublerInputStream::ZDoublerInputStream(ZSourceStreamDoubler* doubler) : m_doubler(doubler) {}

void ZDoublerInputStream::create(ZSmartPtr<ZDoublerInputStream>& out,
                                 ZSourceStreamDoubler* doubler) {
  out = doubler ? new ZDoublerInputStream(doubler) : nullptr;
}

ZResult ZDoublerInputStream::waitForDataWithTimeout(double seconds) {
  return m_doubler->waitForCopied(seconds, this);
}

ZResult ZDoublerInputStream::read(void* buffer, uint64_t length, uint64_t* bytesRead) {
  if (isCancelled()) return kZResultCancelled;
  uint64_t count = 0;
  ZResult result = m_doubler->takeCopied(buffer, length, &count);
  // Bytes taken are counted whatever result comes with them.
  if (count > 0) addBytesRead(count);
  if (bytesRead) *bytesRead = count;
  return result;
}

ZResult ZDoublerInputStream::cancel() {
  // The flag is set before the waiters are woken; a waiter woken first could find it unset and go
  // back to waiting.
  ignoreResult(ZInputStream::cancel(), "cancelling reports nothing the caller acts on");
  m_doubler->wakeCopyWaiters();
  return kZResultOK;
}
