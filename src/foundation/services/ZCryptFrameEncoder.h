// Turns a byte stream into encrypted frames, the writing half of the crypt
// streams. One AES-128-CBC chain runs from an all-zero IV over everything
// written; a random block precedes the first frame. Each frame carries up to
// kMaxPayload bytes:
//
//   header block  payload length L (16-bit big-endian), the first min(L, 14)
//                 payload bytes, the rest random
//   body blocks   16 payload bytes each
//   tail block    the last (L - 14) mod 16 payload bytes when that is not 0,
//                 the rest random
//
// A frame takes 16 * ceil((L + 2) / 16) bytes. The format has no MAC.
// Failures are logged under the tag "CryptOutputStream".
//
// Threading: no lock; the owning stream serialises its use.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"
#include "foundation/ZVector.h"

class ZAESCryptorCBC;
class ZRandomStream;

class ZCryptFrameEncoder {
 public:
  static constexpr size_t kMaxPayload = 32766;
  static constexpr size_t kBlockSize = 16;

  static constexpr size_t frameSize(size_t payloadLength) {
    return (payloadLength + 2 + kBlockSize - 1) / kBlockSize * kBlockSize;
  }

  ZCryptFrameEncoder();
  ZCryptFrameEncoder(const ZCryptFrameEncoder&) = delete;
  ZCryptFrameEncoder& operator=(const ZCryptFrameEncoder&) = delete;
  ~ZCryptFrameEncoder();

  // An AES-128 cryptor over the first 16 bytes of key (at least 16) with an
  // all-zero IV; setting a key again restarts the chain.
  ZResult setKey(const void* key, size_t keyLength);
  // Uses cryptor (retained) to carry the chain instead.
  void setCryptor(ZAESCryptorCBC* cryptor);

  // Where the chain stands, so that frames encoded after mark() but never
  // sent can be taken back with rewind(). Only the encoder's own cryptor
  // (from setKey) is rewound: restarting a cryptor from setCryptor could
  // disturb another user of it, so there rewind() fails and the stream is
  // lost, like after a cipher failure.
  struct Mark {
    bool first = true;
    uint8_t lastBlock[kBlockSize] = {};
  };
  void mark(Mark& out) const;
  ZResult rewind(const Mark& mark);

  // Encodes one frame of 1 to kMaxPayload bytes, preceded by the random
  // block when it is the stream's first, into the frame buffer. Fails with no
  // key. Once the cipher or the random source has failed, the stream is
  // lost: this call and every later one fail, whatever key is set, and the
  // buffer stays empty, so that nothing leaves unencrypted.
  ZResult encodeFrame(const void* payload, size_t length);

  // The frame of the last successful encodeFrame.
  const uint8_t* frameBytes() const { return m_frame.bytes; }
  size_t frameLength() const { return size_t(m_frame.length); }

 private:
  ZResult encryptBlocks(const void* input, size_t length, uint8_t* output);
  ZResult randomBlock(uint8_t* block);

  ZSmartPtr<ZAESCryptorCBC> m_cryptor;
  ZByteStorage m_frame;
  ZSmartPtr<ZRandomStream> m_random;
  // Random bytes are read in bulk: one read of the random source used to
  // cost more than encrypting a kilobyte. Bytes handed out are wiped.
  static constexpr size_t kRandomPoolSize = 1024;
  uint8_t m_randomPool[kRandomPoolSize] = {};
  size_t m_randomLeft = 0;
  bool m_first = true;
  bool m_ownCryptor = false;
  // The chain's last ciphertext block: the IV a rewind restarts from.
  uint8_t m_lastBlock[kBlockSize] = {};
  ZResult m_failure = kZResultOK;
};
