// SHA-1, SHA-224 and SHA-256 message digests (FIPS 180-4): our buffering,
// lengths and padding over OpenSSL's block functions. The digest size in
// bits is fixed when the context is made.
//
// Threading: a context has no lock and serves one user at a time; the
// one-shot functions use a private context and may run on any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/ZData.h"
#include "foundation/ZObject.h"
#include "foundation/ZResult.h"

class ZSHA : public ZObject {
  Z_DECLARE_CLASS(ZSHA, ZObject)

 public:
  static constexpr int32_t kMaxDigestLength = 32;

  // A context of 160, 224 or 256 bits, ready to hash. Any other size gives a
  // context that refuses to hash.
  explicit ZSHA(int32_t sizeInBits);
  ~ZSHA() override;

  static void createSHA1(ZSmartPtr<ZSHA>& out);
  static void createSHA224(ZSmartPtr<ZSHA>& out);
  static void createSHA256(ZSmartPtr<ZSHA>& out);

  // The digest of one whole message as a new data object, or null for an
  // unsupported size.
  static void digest(ZSmartPtr<ZMutableData>& out, int32_t sizeInBits, const void* bytes,
                     uint64_t length);
  static void sha1OfData(ZSmartPtr<ZMutableData>& out, const ZData* data);
  static void sha224OfData(ZSmartPtr<ZMutableData>& out, const ZData* data);
  static void sha256OfData(ZSmartPtr<ZMutableData>& out, const ZData* data);
  static void sha256OfBytes(ZSmartPtr<ZMutableData>& out, const void* bytes, uint64_t length);

  int32_t digestLength() const { return m_words * 4; }

  void reset();
  // -1, and nothing done, when the context has an unsupported size.
  ZResult update(const void* bytes, uint64_t length);
  // update() with the data's bytes; a null data adds nothing.
  void updateWithData(const ZData* data);
  // Pads and writes the digest into buffer, which must be exactly
  // digestLength() bytes; -1 and the context unchanged otherwise. Does not
  // reset: a context that finished must be reset before the next message.
  // The message's tail is wiped from the context here, and all of it when
  // the context ends.
  ZResult finishInto(void* buffer, uint64_t length);
  // finishInto() the context's own digest data, handed out; null on failure.
  // Every call hands out the same object, so a later reset and finish
  // overwrite what an earlier caller holds.
  void finish(ZSmartPtr<ZMutableData>& out);

 private:
  friend struct ZSHATestPeer;

  // Runs count whole 64-byte blocks.
  using BlockFunction = void (*)(uint32_t state[8], const uint8_t* blocks, size_t count);

  void feed(const uint8_t* bytes, uint64_t length);

  int32_t m_size;
  int32_t m_words;
  uint64_t m_length = 0;
  uint8_t m_buffer[64] = {};
  uint32_t m_state[8] = {};
  BlockFunction m_blockFunction = nullptr;
  ZSmartPtr<ZMutableData> m_digest;
};
