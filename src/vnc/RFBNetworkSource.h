// The one input of an RFB session: forwards to the connection's stream
// (socket, TLS, or the Apple decrypting stream once session encryption is
// on) and owns the two scratch buffers that the message reader and the
// decoders share, the network buffer and the zlib buffer. A buffer's
// contents belong to whoever filled it last; both grow and never shrink.
//
// Threading: read on the session thread only; cancel() may come from any
// thread and goes to the inner stream, whose readers then fail with
// kZResultCancelled.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "foundation/ZInputStream.h"

class ZAESCryptorCBC;

class RFBNetworkSource : public ZInputStream {
  Z_DECLARE_CLASS(RFBNetworkSource, ZInputStream)

 public:
  static constexpr size_t kInitialBufferSize = 2048;
  // No message or rectangle the session reads needs more; a peer asking for
  // more gets kZResultOverflow instead of an allocation.
  static constexpr size_t kMaxBufferSize = size_t{1} << 28;

  explicit RFBNetworkSource(ZInputStream* inner);
  ~RFBNetworkSource() override;

  // Forwarded to the inner stream; -1 without one.
  ZResult waitForDataWithTimeout(double seconds) override;
  ZResult waitForDataOrWake(double seconds, const ZWakeEvent& wake) override;
  ZResult read(void* buffer, uint64_t length, uint64_t* bytesRead) override;
  ZResult cancel() override;
  void setTimeout(double seconds) override;

  // Exactly length bytes from the inner stream, waiting as needed:
  // kZResultEOF at the end, kZResultTimeout, kZResultCancelled or the
  // stream's failure otherwise.
  ZResult readExactly(void* buffer, uint64_t length);
  // Where readExactlyInto() puts each read, for a destination looked up
  // afresh each time (a framebuffer's rows).
  class Target {
   public:
    // Reads from `stream` without blocking, as ZInputStream::read() does,
    // bytes from `done` (of the whole) on into where they go.
    virtual ZResult readSome(ZInputStream* stream, uint64_t done, uint64_t* count) = 0;

   protected:
    ~Target() = default;
  };
  // readExactly() with each read made by `target`, the waits between the
  // reads here; stores the count that came, those before a failure too.
  // The target's kZResultNotSupported comes back as it is, the stream in
  // step after the bytes counted, and is no read failure.
  ZResult readExactlyInto(Target& target, uint64_t length, uint64_t* done);
  // The code of the last readExactly() that failed, kZResultOK while none
  // has: a caller that let another reader take the bytes learns why they
  // stopped short.
  ZResult lastReadFailure() const { return m_lastReadFailure; }
  // readExactly() into the network buffer, grown first when grow is set;
  // kZResultOverflow when the buffer is too small (or cannot grow).
  ZResult readIntoBuffer(uint64_t length, bool grow);

  uint8_t* buffer() { return m_networkBuffer.get(); }
  size_t bufferSize() const { return m_networkBufferSize; }
  uint8_t* zlibBuffer() { return m_zlibBuffer.get(); }
  size_t zlibBufferSize() const { return m_zlibBufferSize; }

  // Grows to the smallest power of two from 8 that holds size, keeping the
  // contents; kZResultOverflow above kMaxBufferSize or when out of memory.
  ZResult growBuffer(uint64_t size);
  ZResult growZlibBuffer(uint64_t size);

  // Puts an Apple decrypting stream over the inner stream; the cryptor's
  // decryption direction is used. Once per source.
  ZResult enableAppleEncryption(ZAESCryptorCBC* cryptor);
  // True once enableAppleEncryption() succeeded; any thread.
  bool isEncrypted() const { return m_encrypted; }

  ZInputStream* inner() const { return m_inner.get(); }

 private:
  // The bookkeeping of a full read that ended with `result`.
  ZResult finishRead(ZResult result, uint64_t count, uint64_t length);
  static ZResult grow(std::unique_ptr<uint8_t[]>& buffer, size_t& size, uint64_t wanted);

  ZSmartPtr<ZInputStream> m_inner;
  std::unique_ptr<uint8_t[]> m_networkBuffer;
  size_t m_networkBufferSize = 0;
  std::unique_ptr<uint8_t[]> m_zlibBuffer;
  size_t m_zlibBufferSize = 0;
  std::atomic<bool> m_encrypted{false};
  ZResult m_lastReadFailure = kZResultOK;
};
