// Writes a byte stream to a destination stream as encrypted frames (the
// format is described in ZCryptFrameEncoder.h): the input is cut into
// pieces of at most 32766 bytes, one frame each. Once the cipher or the
// random source fails, the stream is lost: that write and every later one
// fail and nothing more reaches the destination, so no frame ever leaves
// unencrypted.
//
// The asynchronous write encodes every piece of one call and hands the
// frames to the destination's asynchronous write in one go, so that the
// caller's completion runs once per call. When the destination refuses them
// (-101: try again later) the chain is taken back, so the call can be retried.
//
// Threading: the stream's mutex guards the encoder. write() releases it
// while the destination writes a frame, so that cancel() can reach a
// destination blocked in a write; writes (blocking or asynchronous) come
// from one thread at a time, since the frame buffer is reused. Holds the
// destination.
#pragma once

#include <cstdint>
#include <pthread.h>

#include "foundation/MOutputStreamAsyncWrite.h"
#include "foundation/MSubstreamInfo.h"
#include "foundation/ZOutputStream.h"
#include "foundation/ZVector.h"
#include "foundation/services/ZCryptFrameEncoder.h"

class ZData;

class ZCryptOutputStream : public ZOutputStream,
                           public MOutputStreamAsyncWrite,
                           public MSubstreamInfo {
  Z_DECLARE_CLASS_WITH_INTERFACES(ZCryptOutputStream, ZOutputStream, MOutputStreamAsyncWrite,
                                  MSubstreamInfo)

 public:
  static void create(ZSmartPtr<ZCryptOutputStream>& out, ZOutputStream* destination);
  ~ZCryptOutputStream() override;

  // An AES-128 key from the first 16 bytes of key (at least 16), the chain
  // starting from a zero IV; set before any data flows. Setting a key again
  // restarts the chain.
  ZResult setKey(const ZData* key);

  // 0 when every frame was written (nothing for a length of 0); the
  // encoder's failure (-120 without a key) or the destination's first
  // failure.
  ZResult write(const void* bytes, uint64_t length) override;
  // Sets the cancelled flag and cancels the destination.
  ZResult cancel() override;
  // The frames of the bytes through the destination's asynchronous write
  // and its result; -1 when the destination has none.
  ZResult writeAsync(ZRunLoop* runLoop, const void* bytes, uint64_t length,
                     MOutputStreamAsyncWrite::Completion* completion) override;
  void cancelAsyncWrite() override;
  // The destination stream.
  void substream(ZSmartPtr<ZStream>& out) override;

 private:
  explicit ZCryptOutputStream(ZOutputStream* destination);
  void lock() { pthread_mutex_lock(&m_mutex); }
  void unlock() { pthread_mutex_unlock(&m_mutex); }

  pthread_mutex_t m_mutex;
  ZSmartPtr<ZOutputStream> m_destination;
  ZSmartPtr<MOutputStreamAsyncWrite> m_asyncWriter;
  ZCryptFrameEncoder m_encoder;
  ZByteStorage m_asyncFrames;
};
