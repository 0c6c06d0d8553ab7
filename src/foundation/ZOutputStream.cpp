/*
 * Keeps the bookkeeping that byte sinks have in common, while subclasses move the bytes. A
 * subclass reports progress with addBytesWritten, and the cancelled flag and time-out have an
 * effect only where it looks at them.
 */
#include "foundation/ZOutputStream.h"

Z_CLASS_NAME_DEF(ZOutputStream);

// Recursive, so a subclass that already holds the mutex can call these accessors without blocking
// itself.
ZOutputStream::ZOutputStream() { initRecursiveMutex(&m_streamMutex); }

ZOutputStream::~ZOutputStream() { pthread_mutex_destroy(&m_streamMutex); }

ZResult ZOutputStream::cancel() {
  pthread_mutex_lock(&m_streamMutex);
  m_cancelled = true;
  pthread_mutex_unlock(&m_streamMutex);
  return kZResultOK;
}

void ZOutputStream::setTimeout(double seconds) {
  pthread_mutex_lock(&m_streamMutex);
  m_timeout = seconds;
  pthread_mutex_unlock(&m_streamMutex);
}

double ZOutputStream::timeout() {
  pthread_mutex_lock(&m_streamMutex);
  double seconds = m_timeout;
  pthread_mutex_unlock(&m_streamMutex);
  return seconds;
}

bool ZOutputStream::isCancelled() {
  pthread_mutex_lock(&m_streamMutex);
  bool cancelled = m_cancelled;
  pthread_mutex_unlock(&m_streamMutex);
  return cancelled;
}

uint64_t ZOutputStream::bytesWritten() {
  pthread_mutex_lock(&m_streamMutex);
  uint64_t count = m_bytesWritten;
  pthread_mutex_unlock(&m_streamMutex);
  return count;
}

void ZOutputStream::addBytesWritten(uint64_t count) {
  pthread_mutex_lock(&m_streamMutex);
  m_bytesWritten += count;
  pthread_mutex_unlock(&m_streamMutex);
}
