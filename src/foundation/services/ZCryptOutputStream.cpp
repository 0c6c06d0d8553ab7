/*
 * Cuts written bytes into encrypted frames and passes them to a destination stream, either by
 * blocking writes or through the destination's asynchronous writer. Both ways share one encoder
 * whose cipher chain runs on from frame to frame, so frames have to reach the receiver in the
 * order they were encoded.
 */
#include "foundation/services/ZCryptOutputStream.h"

#include "foundation/ZData.h"

Z_CLASS_NAME_DEF(ZCryptOutputStream);

void ZCryptOutputStream::create(ZSmartPtr<ZCryptOutputStream>& out,
                                ZOutputStream* destination) {
  out = destination ? new ZCryptOutputStream(destination) : nullptr;
}

// The asynchronous writer is the destination itself seen through another interface, and null when
// it lacks that interface; writeAsync() then fails.
ZCryptOutputStream::ZCryptOutputStream(ZOutputStream* destination)
    : m_destination(destination),
      m_asyncWriter(zCast<MOutputStreamAsyncWrite>(static_cast<ZObject*>(destination))),
      m_asyncFrames(ZVectorGrowPowersOfTwo | ZVectorNeverShrink) {
  // Recursive, because writeAsync() and the cancel methods call the destination with the mutex
  // held, and a call back into this stream on the same thread must not deadlock.
  initRecursiveMutex(&m_mutex);
}

ZCryptOutputStream::~ZCryptOutputStream() { pthread_mutex_destroy(&m_mutex); }

ZResult ZCryptOutputStream::setKey(const ZData* key) {
  if (!key) return kZResultInvalidArguments;
  lock();
  ZResult result = m_encoder.setKey(key->bytes(), size_t(key->length()));
  unlock();
  return result;
}

// Sends each frame before encoding the next. A length of 0 sends nothing and succeeds.
ZResult ZCryptOutputStream::write(const void* bytes, uint64_t length) {
  const auto* in = static_cast<const uint8_t*>(bytes);
  ZResult result = kZResultOK;
  lock();
  while (length > 0) {
    const size_t piece = length < ZCryptFrameEncoder::kMaxPayload
                             ? size_t(length)
                             : ZCryptFrameEncoder::kMaxPayload;
    result = m_encoder.encodeFrame(in, piece);
    if (result.failed()) break;
    // Holds a reference of its own for the time the mutex is released.
    ZSmartPtr<ZOutputStream> destination = m_destination;
    unlock();
    result = destination->write(m_encoder.frameBytes(), m_encoder.frameLength());
    // Retaken before the result is tested, so that leaving the loop either way meets the unlock
    // below with the mutex held.
    lock();
    if (result.failed()) break;
    in += piece;
    length -= piece;
  }
  unlock();
  return result;
}

ZResult ZCryptOutputStream::cancel() {
  // The destination is cancelled under the mutex: a write in progress has
  // let go of it while the destination blocks.
  lock();
  // Only the destination's result is returned.
  ignoreResult(ZOutputStream::cancel(), "cancelling reports nothing the caller acts on");
  ZResult result = m_destination->cancel();
  unlock();
  return result;
}

ZResult ZCryptOutputStream::writeAsync(ZRunLoop* runLoop, const void* bytes, uint64_t length,
                                       MOutputStreamAsyncWrite::Completion* completion) {
  const auto* in = static_cast<const uint8_t*>(bytes);
  ZResult result = kZResultOK;
  lock();
  if (!m_asyncWriter) {
    unlock();
    return kZResultFail;
  }
  m_asyncFrames.setLength(0);
  ZCryptFrameEncoder::Mark mark;
  // Taken before the first frame, so that a rewind undoes all the frames of this call together.
  m_encoder.mark(mark);
  while (length > 0) {
    const size_t piece = length < ZCryptFrameEncoder::kMaxPayload
                             ? size_t(length)
                             : ZCryptFrameEncoder::kMaxPayload;
    result = m_encoder.encodeFrame(in, piece);
    if (result.failed()) break;
    // Gathered into one buffer, so the destination sees a single write and the completion belongs
    // to the whole call.
    m_asyncFrames.appendBytes(m_encoder.frameBytes(), m_encoder.frameLength());
    in += piece;
    length -= piece;
  }
  // The destination copies the frames before it returns. An empty write is
  // handed on too, so that its completion still runs, in order.
  if (result.succeeded()) {
    result = m_asyncWriter->writeAsync(runLoop, m_asyncFrames.bytes, m_asyncFrames.length,
                                       completion);
    // Refused frames never left: a retry must continue the chain from where
    // the receiver stands.
    if (result.failed())
      ignoreResult(m_encoder.rewind(mark),
                   "already failing: the first failure is the one reported");
  }
  unlock();
  return result;
}

void ZCryptOutputStream::cancelAsyncWrite() {
  lock();
  if (m_asyncWriter) m_asyncWriter->cancelAsyncWrite();
  unlock();
}

void ZCryptOutputStream::substream(ZSmartPtr<ZStream>& out) { out = m_destination.get(); }
