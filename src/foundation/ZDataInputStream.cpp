/*
 * Serves bytes in memory as a seekable stream by keeping a pointer, a length and a position. A new
 * source resets all of these together under the data mutex, which reading and seeking also take.
 * The end flag is set by the read that finds nothing left, and only a new source clears it, so
 * seeking back does not make the bytes readable again.
 */
#include "foundation/ZDataInputStream.h"

#include <cstring>

#include "foundation/ZData.h"

Z_CLASS_NAME_DEF(ZDataInputStream);

void ZDataInputStream::streamWithData(ZSmartPtr<ZDataInputStream>& out, const ZData* data) {
  out = new ZDataInputStream;
  out->setData(data);
}

void ZDataInputStream::streamWithBytes(ZSmartPtr<ZDataInputStream>& out, const void* bytes,
                                       uint64_t length) {
  out = new ZDataInputStream;
  out->setBytes(bytes, length);
}

// With a recursive mutex, the callback of readInPlace can call back into the stream on the same
// thread without deadlock.
ZDataInputStream::ZDataInputStream() { initRecursiveMutex(&m_dataMutex); }

ZDataInputStream::~ZDataInputStream() { pthread_mutex_destroy(&m_dataMutex); }

void ZDataInputStream::setData(const ZData* data) {
  pthread_mutex_lock(&m_dataMutex);
  m_data = const_cast<ZData*>(data);
  // Pointer and length are taken once, so a mutable data object must not be resized while it is
  // the source.
  m_bytes = data ? data->bytes() : nullptr;
  m_length = data ? data->length() : 0;
  m_position = 0;
  m_atEnd = false;
  pthread_mutex_unlock(&m_dataMutex);
}

void ZDataInputStream::setBytes(const void* bytes, uint64_t length) {
  pthread_mutex_lock(&m_dataMutex);
  m_data = nullptr;
  m_bytes = static_cast<const uint8_t*>(bytes);
  m_length = bytes ? length : 0;
  m_position = 0;
  m_atEnd = false;
  pthread_mutex_unlock(&m_dataMutex);
}

ZResult ZDataInputStream::waitForDataWithTimeout(double) { return kZResultOK; }

ZResult ZDataInputStream::read(void* buffer, uint64_t length, uint64_t* bytesRead) {
  pthread_mutex_lock(&m_dataMutex);
  ZResult result = kZResultOK;
  // Both are tested because an empty data object has null bytes: it is a source at its end, not a
  // missing one.
  if (!m_bytes && !m_data) {
    result = kZResultFail;
  } else if (m_atEnd) {
    result = kZResultEOF;
  } else if (m_position < m_length) {
    uint64_t n = m_length - m_position < length ? m_length - m_position : length;
    // A request for 0 bytes succeeds while bytes are left, and the buffer may then be null.
    if (n) std::memcpy(buffer, m_bytes + m_position, n);
    m_position += n;
    if (bytesRead) *bytesRead = n;
  } else {
    m_atEnd = true;
    if (bytesRead) *bytesRead = 0;
    result = kZResultEOF;
  }
  pthread_mutex_unlock(&m_dataMutex);
  return result;
}

bool ZDataInputStream::readInPlace(const std::function<uint64_t(const uint8_t*, uint64_t)>& use) {
  pthread_mutex_lock(&m_dataMutex);
  const bool unread = m_bytes && !m_atEnd && m_position < m_length;
  if (unread) {
    const uint64_t left = m_length - m_position;
    const uint64_t used = use(m_bytes + m_position, left);
    m_position += used < left ? used : left;
  }
  pthread_mutex_unlock(&m_dataMutex);
  return unread;
}

ZResult ZDataInputStream::seek(int64_t offset) {
  pthread_mutex_lock(&m_dataMutex);
  ZResult result = kZResultInvalidArguments;
  // The sign is tested before the cast, which would turn -1 into a huge number. An offset equal to
  // the length is allowed.
  if (offset >= 0 && static_cast<uint64_t>(offset) <= m_length) {
    m_position = static_cast<uint64_t>(offset);
    result = kZResultOK;
  }
  pthread_mutex_unlock(&m_dataMutex);
  return result;
}

int64_t ZDataInputStream::position() {
  pthread_mutex_lock(&m_dataMutex);
  int64_t position = static_cast<int64_t>(m_position);
  pthread_mutex_unlock(&m_dataMutex);
  return position;
}

int64_t ZDataInputStream::seekToEnd() {
  pthread_mutex_lock(&m_dataMutex);
  m_position = m_length;
  int64_t position = static_cast<int64_t>(m_position);
  pthread_mutex_unlock(&m_dataMutex);
  return position;
}
