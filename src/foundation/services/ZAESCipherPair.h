// Both directions of one AES key through OpenSSL with padding off, the part
// that the ECB and CBC cryptors share: the cipher for the mode and key size,
// whole-block runs with their failure log lines, and the data form of a run.
//
// Threading: no lock; one user at a time, like the cryptor that holds it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"
#include "foundation/services/ZEVPCipherContext.h"

class ZData;
class ZMutableData;

class ZAESCipherPair {
 public:
  enum class Mode { kECB, kCBC };
  static constexpr size_t kBlockSize = 16;

  // Log lines go out under the tag, naming the owner.
  ZAESCipherPair(const char* tag, const void* owner) : m_tag(tag), m_owner(owner) {}

  // key holds keySizeInBits / 8 bytes (128, 192 or 256 bits); iv is 16
  // bytes for CBC, unused for ECB. A direction that cannot be set up is
  // logged and fails every later run.
  void init(Mode mode, const void* key, int32_t keySizeInBits, const uint8_t* iv);
  // Runs length bytes, a multiple of 16, into output, or in place when
  // output is null.
  ZResult encrypt(const void* input, size_t length, void* output);
  ZResult decrypt(const void* input, size_t length, void* output);
  // Restarts both directions from iv; the first failure.
  ZResult restart(const uint8_t* iv);

  using Run = std::function<ZResult(const void* input, size_t length, void* output)>;
  // A new data object holding the data's bytes after the run, or null when
  // the run fails (the half-done bytes are wiped).
  static void runData(ZSmartPtr<ZMutableData>& out, const ZData* data, const Run& run);

 private:
  ZResult run(ZEVPCipherContext& context, bool encrypt, const void* input, size_t length,
              void* output);

  const char* m_tag;
  const void* m_owner;
  ZEVPCipherContext m_encryptor;
  ZEVPCipherContext m_decryptor;
};
