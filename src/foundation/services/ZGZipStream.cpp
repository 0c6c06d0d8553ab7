/*
 * Feeds input through deflate into a fixed buffer and passes each filled part on to the
 * destination. write() and finish() share one loop shape: check the kept failure, compress into
 * m_buffer, then let deliver() send it. The codec keeps deflate's state between calls, so output
 * that is held back in one call comes out in a later one, at the latest in finish().
 */
#include "foundation/services/ZGZipStream.h"

#include <algorithm>
#include <climits>

Z_CLASS_NAME_DEF(ZGZipStream);

ZGZipStream::ZGZipStream(int32_t framing) : m_framing(framing), m_codec(new ZZLibHelper) {}

ZGZipStream::~ZGZipStream() = default;

void ZGZipStream::setDestination(ZOutputStream* destination) {
  pthread_mutex_lock(&m_streamMutex);
  m_destination = destination;
  pthread_mutex_unlock(&m_streamMutex);
}

void ZGZipStream::setSyncFlush(bool syncFlush) {
  pthread_mutex_lock(&m_streamMutex);
  m_syncFlush = syncFlush;
  pthread_mutex_unlock(&m_streamMutex);
}

void ZGZipStream::setLevel(int32_t level) {
  pthread_mutex_lock(&m_streamMutex);
  m_level = level;
  pthread_mutex_unlock(&m_streamMutex);
}

// Called with the mutex held and returns with it held. m_buffer is being read while the mutex is
// free, which is why there may be only one writer. An empty piece is skipped.
ZResult ZGZipStream::deliver(ZOutputStream* destination, const uint8_t* bytes, uint32_t length) {
  pthread_mutex_unlock(&m_streamMutex);
  ZResult result = length ? destination->write(bytes, length) : ZResult(kZResultOK);
  pthread_mutex_lock(&m_streamMutex);
  // Compressed bytes were lost: nothing after them can be inflated.
  if (result.failed() && m_failure.succeeded()) m_failure = result;
  return result;
}

ZResult ZGZipStream::write(const void* bytes, uint64_t length) {
  if (length == 0 || !bytes) return kZResultFail;
  pthread_mutex_lock(&m_streamMutex);
  // A local reference keeps this destination alive and unchanged for the whole call, even if
  // setDestination() runs during a delivery.
  ZSmartPtr<ZOutputStream> destination = m_destination;
  ZResult result = m_failure;
  if (result.succeeded()) {
    if (m_finished)
      result = kZResultFail;
    else if (!destination)
      result = kZResultNotReady;
  }
  const auto* in = static_cast<const uint8_t*>(bytes);
  uint64_t left = length;
  while (result.succeeded() && left > 0) {
    // zlib counts in 32 bits: hand it the input in slices.
    uint32_t slice = static_cast<uint32_t>(std::min<uint64_t>(left, UINT_MAX));
    const uint32_t offered = slice;
    uint8_t* out = m_buffer;
    uint32_t room = kBufferSize;
    // The codec moves in forward and lowers slice to what it did not take, so offered - slice was
    // used. When the buffer fills first, the rest goes round again.
    result = m_codec->compressBufferPart(&in, &slice, &out, &room, 0, m_framing, m_level);
    left -= offered - slice;
    if (result.failed()) break;
    result = deliver(destination, m_buffer, kBufferSize - room);
  }
  pthread_mutex_unlock(&m_streamMutex);
  return result;
}

ZResult ZGZipStream::finish() {
  pthread_mutex_lock(&m_streamMutex);
  ZSmartPtr<ZOutputStream> destination = m_destination;
  ZResult result = m_failure;
  if (result.succeeded() && !destination) result = kZResultNotReady;
  // The end is written once; finishing again has nothing to add.
  if (result.succeeded() && m_finished) {
    pthread_mutex_unlock(&m_streamMutex);
    return kZResultOK;
  }
  const bool sync = m_syncFlush;
  while (result.succeeded()) {
    uint8_t* out = m_buffer;
    uint32_t room = kBufferSize;
    // 2 is zlib's sync flush and 4 its finish. One buffer may not hold everything, so the call
    // repeats until EOF, an empty result or, when a flush has nothing more to give, ZLibBufError.
    result = m_codec->compressBufferPart(nullptr, nullptr, &out, &room, sync ? 2 : 4, m_framing,
                                         m_level);
    bool last = false;
    if (result == kZResultEOF) {
      result = kZResultOK;
      last = true;
      m_finished = true;
    } else if (result == kZResultZLibBufError) {
      // Nothing left to flush.
      result = kZResultOK;
      break;
    } else if (result.failed()) {
      break;
    }
    const uint32_t produced = kBufferSize - room;
    if (produced == 0) break;
    result = deliver(destination, m_buffer, produced);
    if (last) break;
  }
  pthread_mutex_unlock(&m_streamMutex);
  return result;
}
