// The sending side of a WebSocket connection: every write() goes out as one
// final binary frame (RFC 6455), masked with a fresh key from the system's
// secure random source when masking is on (a client always masks). The
// input stream of the same connection sends its pong and close replies
// through writeFrame().
//
// Once a close frame has gone out nothing more is sent (RFC 6455 5.5.1):
// later writes answer kZResultSocketNotConnected.
//
// Writes never interleave: one frame is built and handed to the inner
// stream whole under the stream's mutex, so several threads may write at
// once. cancel() takes no lock and reaches a writer blocked in the inner
// stream. Log lines use the tag "ZWebSocketClientGeneric", level 3.
//
// Threading: any thread. writeAsync()'s completion runs on the run loop's
// thread, without this stream's mutex. Owns a reference to the inner
// stream.
#pragma once

#include <cstdint>
#include <pthread.h>
#include <vector>

#include "foundation/MOutputStreamAsyncWrite.h"
#include "foundation/ZOutputStream.h"

class ZWebSocketOutputStream : public ZOutputStream, public MOutputStreamAsyncWrite {
  Z_DECLARE_CLASS_WITH_INTERFACES(ZWebSocketOutputStream, ZOutputStream, MOutputStreamAsyncWrite)

 public:
  ZWebSocketOutputStream(ZOutputStream* inner, bool mask);
  ~ZWebSocketOutputStream() override;

  // One binary frame: 0, or the inner stream's failure (kZResultFail when
  // no masking key could be drawn).
  ZResult write(const void* bytes, uint64_t length) override;
  // One final frame of the opcode.
  ZResult writeFrame(uint8_t opcode, const void* bytes, uint64_t length);
  // Cancels the inner stream, then this one.
  ZResult cancel() override;

  // One binary frame through the inner stream's asynchronous writer;
  // kZResultNotSupported when the inner stream has none.
  ZResult writeAsync(ZRunLoop* runLoop, const void* bytes, uint64_t length,
                     Completion* completion) override;
  void cancelAsyncWrite() override;

 private:
  // Header with a new key into m_header; false when no key could be drawn.
  bool startFrame(uint8_t opcode, uint64_t length, size_t* headerLength);

  pthread_mutex_t m_mutex;
  const ZSmartPtr<ZOutputStream> m_inner;
  MOutputStreamAsyncWrite* const m_asyncWriter;
  const bool m_mask;
  bool m_closeSent = false;
  uint8_t m_key[4] = {};
  uint8_t m_header[16] = {};
  // Header and masked payload of the frame being sent, in bounded pieces.
  std::vector<uint8_t> m_frameBuffer;
};
