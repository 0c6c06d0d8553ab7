// Turns the packets of an Apple screen-sharing session with encryption on
// back into the plain byte stream: each packet is a 16-bit length a and a
// bytes of AES-128-CBC ciphertext (the chain runs on across packets) that
// decrypt to a 16-bit plaintext length n, n plaintext bytes, padding, and a
// SHA-1 over the 32-bit packet sequence number and everything before it.
//
// A packet may arrive in any number of pieces: a partial packet is kept
// between reads, so the stream works over a non-blocking inner stream.
// A packet that is malformed or fails its digest fails the read with
// kZResultFail and a warning; the session then ends.
//
// Threading: the object mutex serialises read() and the waits; cancel()
// may come from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <pthread.h>

#include "foundation/ZInputStream.h"

class ZAESCryptorCBC;
class ZSHA;

class RFBAppleEncryptedInputStream : public ZInputStream {
  Z_DECLARE_CLASS(RFBAppleEncryptedInputStream, ZInputStream)

 public:
  static constexpr size_t kMaxEncryptedLength = 32800;
  static constexpr size_t kMaxPlainLength = 32768;
  // 2-byte plaintext length before, 20-byte digest after.
  static constexpr size_t kOverhead = 22;
  static constexpr size_t kPlainBufferSize = 65600;

  // Holds inner and the cryptor; uses the cryptor's decryption direction.
  RFBAppleEncryptedInputStream(ZInputStream* inner, ZAESCryptorCBC* cryptor);
  ~RFBAppleEncryptedInputStream() override;

  // Both: 0 at once while decrypted bytes wait, else the inner stream's
  // wait.
  ZResult waitForDataWithTimeout(double seconds) override;
  ZResult waitForDataOrWake(double seconds, const ZWakeEvent& wake) override;
  // Hands out buffered plaintext, reading and decrypting at most what the
  // inner stream has now: up to length bytes, kZResultSocketEmpty when
  // none can be handed out yet, the inner stream's failure, or
  // kZResultFail for a bad packet.
  ZResult read(void* buffer, uint64_t length, uint64_t* bytesRead) override;
  ZResult cancel() override;

 private:
  // The inner stream while no decrypted bytes wait, else null (with
  // kZResultOK in ready).
  ZSmartPtr<ZInputStream> innerToWaitOn(ZResult& ready);
  // Moves whatever the inner stream has of the current packet into it.
  ZResult receive(size_t wanted);
  ZResult openPacket();

  pthread_mutex_t m_mutex;
  ZSmartPtr<ZInputStream> m_inner;
  ZSmartPtr<ZAESCryptorCBC> m_cryptor;
  ZSmartPtr<ZSHA> m_sha;
  // Header and body of the packet being received, whole.
  uint8_t m_packet[2 + kMaxEncryptedLength];
  size_t m_packetReceived = 0;
  // Decrypted bytes not handed out yet: m_plainCount of them from
  // m_plainStart; a read offset instead of moving the rest forward keeps
  // many small reads linear.
  uint8_t m_plain[kPlainBufferSize];
  size_t m_plainStart = 0;
  size_t m_plainCount = 0;
  uint32_t m_sequence = 0;
};
