// Turns the encrypted frames of ZCryptFrameEncoder back into the byte
// stream, the reading half of the crypt streams. Ciphertext goes in through
// consume() until payload is available: a header a block at a time, a
// frame's body in as many whole blocks as the input holds, decrypted in one
// call. Payload comes out through read(). The format has no MAC, so a damaged stream is caught
// only when a header announces a length no writer produces (over
// kMaxPayload) or when the input ends inside a frame. Failures are logged
// under the tag "CryptInputStream".
//
// Threading: no lock; the owning stream serialises its use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"

class ZAESCryptorCBC;

class ZCryptFrameDecoder {
 public:
  static constexpr size_t kMaxPayload = 32766;
  static constexpr size_t kBlockSize = 16;

  ZCryptFrameDecoder();
  ZCryptFrameDecoder(const ZCryptFrameDecoder&) = delete;
  ZCryptFrameDecoder& operator=(const ZCryptFrameDecoder&) = delete;
  ~ZCryptFrameDecoder();

  // An AES-128 cryptor over the first 16 bytes of key (at least 16) with an
  // all-zero IV; setting a key again restarts the chain.
  ZResult setKey(const void* key, size_t keyLength);
  // Uses cryptor (retained) to carry the chain instead.
  void setCryptor(ZAESCryptorCBC* cryptor);

  // Takes ciphertext until payload becomes available or the input is used
  // up, and stores how much it took in consumed. Takes nothing while payload
  // is still available. Fails with no key; fails for good on an impossible
  // frame length (kZResultOverflow) or a failing cipher, after which no
  // payload is ever handed out again.
  ZResult consume(const void* bytes, size_t length, size_t& consumed);

  // With no payload waiting, inside a frame's body: decrypts the whole body
  // blocks at hand, short of the frame's last block and of capacity, straight
  // into output, sparing read() a copy. Stores the ciphertext taken in
  // consumed and the payload written in written (both 0 when the input does
  // not start such a run); fails as consume() does.
  ZResult consumeInto(const void* bytes, size_t length, size_t& consumed, void* output,
                      size_t capacity, size_t& written);

  size_t available() const { return size_t(m_available); }
  // Moves up to capacity bytes of available payload into buffer; the count.
  size_t read(void* buffer, size_t capacity);

  // Whether the ciphertext so far ends where a frame ends: kZResultOK, or
  // kZResultIncomplete when the input stopped inside a block or a frame.
  ZResult endOfInput() const;

 private:
  ZResult decryptBlock();
  // Decrypts length bytes of whole body blocks into m_body.
  ZResult decryptBody(const uint8_t* cipher, size_t length);
  void fail(ZResult result);

  ZSmartPtr<ZAESCryptorCBC> m_cryptor;
  bool m_discard = true;
  bool m_atHeader = true;
  uint64_t m_lastBlockPayload = 0;
  uint64_t m_frameRemainder = 0;
  uint8_t m_block[kBlockSize] = {};
  // The plain body of the frame being read, up to a whole frame's.
  std::unique_ptr<uint8_t[]> m_body;
  uint64_t m_collected = 0;
  const uint8_t* m_readPosition = m_block;
  uint64_t m_available = 0;
  ZResult m_failure = kZResultOK;
};
