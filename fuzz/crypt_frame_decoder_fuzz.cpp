// The crypt-stream frame decoder on hostile input. The input is taken as the
// plaintext of a stream (leading block, headers, payload) so that the fuzzer
// steers the frame lengths; it is encrypted here and fed to the decoder in
// chunks whose size the first byte picks. A trailing partial block goes in
// as it is, like a stream cut short. The same ciphertext then goes through
// the crypt input stream over a memory source, read in chunks of that size:
// it must give the same bytes as the decoder.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/ZData.h"
#include "foundation/ZDataInputStream.h"
#include "foundation/services/ZAESCryptorCBC.h"
#include "foundation/services/ZCryptFrameDecoder.h"
#include "foundation/services/ZCryptInputStream.h"

namespace {
const uint8_t kKey[16] = {0x66, 0x75, 0x7a, 0x7a, 0x20, 0x6b, 0x65, 0x79,
                          0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t chunk = size_t(data[0]) + 1;
  std::vector<uint8_t> cipher(data + 1, data + size);
  const size_t whole = cipher.size() / 16 * 16;

  ZSmartPtr<ZAESCryptorCBC> cryptor;
  const uint8_t iv[16] = {};
  ZAESCryptorCBC_Apple::create(cryptor, kKey, 128, iv);
  if (whole && cryptor->encrypt(cipher.data(), whole, nullptr).failed()) return 0;

  ZCryptFrameDecoder decoder;
  decoder.setKey(kKey, sizeof kKey);
  uint8_t out[64];
  std::vector<uint8_t> viaDecoder;
  size_t at = 0;
  for (;;) {
    while (size_t count = decoder.read(out, sizeof out))
      viaDecoder.insert(viaDecoder.end(), out, out + count);
    if (at == cipher.size()) break;
    const size_t length = cipher.size() - at < chunk ? cipher.size() - at : chunk;
    size_t consumed = 0;
    if (decoder.consume(cipher.data() + at, length, consumed).failed()) break;
    if (consumed > length) __builtin_trap();
    at += consumed;
  }
  decoder.endOfInput();

  ZSmartPtr<ZDataInputStream> source;
  ZDataInputStream::streamWithBytes(source, cipher.data(), cipher.size());
  ZSmartPtr<ZCryptInputStream> stream;
  ZCryptInputStream::create(stream, source);
  ZSmartPtr<ZData> key;
  ZData::dataWithBytes(key, kKey, sizeof kKey);
  stream->setKey(key);
  std::vector<uint8_t> viaStream, buffer(chunk * 97);
  for (;;) {
    uint64_t count = 0;
    ZResult result = stream->read(buffer.data(), buffer.size(), &count);
    if (count > buffer.size()) __builtin_trap();
    viaStream.insert(viaStream.end(), buffer.data(), buffer.data() + count);
    if (result != kZResultOK) break;
  }
  if (viaStream != viaDecoder) __builtin_trap();
  return 0;
}
