// MD5 message digest (RFC 1321), computed by our own code.
//
// Threading: a context has no lock and serves one user at a time; the
// one-shot functions use a private context and may run on any thread.
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"

class ZString;
class ZMutableString;

class ZMD5 : public ZObject {
  Z_DECLARE_CLASS(ZMD5, ZObject)

 public:
  static constexpr uint32_t kDigestLength = 16;

  // A new context is unset: call reset() before the first update().
  ZMD5() = default;

  // The initial state and a bit count of zero.
  void reset();
  void update(const void* bytes, uint64_t length);
  // Writes the 16-byte digest and clears the whole context; reset() before
  // hashing another message.
  void finish(uint8_t digest[kDigestLength]);

 private:
  friend struct ZMD5TestPeer;

  void transform(const uint8_t block[64]);

  uint32_t m_state[4] = {};
  // Message length in bits, low word first.
  uint32_t m_bitCount[2] = {};
  uint8_t m_buffer[64] = {};
};

// The digest of one whole message.
void md5Digest(const void* bytes, uint64_t length, uint8_t digest[ZMD5::kDigestLength]);

// The MD5 of the string's UTF-8 bytes as 32 hexadecimal digits, upper- or
// lower-case letters as asked.
void md5HexString(ZSmartPtr<ZMutableString>& out, const ZString* string, bool upperCase);
