// The VNC client's handshake reader and the Apple decrypting stream
// against a hostile server. The first byte chooses the variant; the rest
// is everything the server sends:
//   0 a 3.x handshake: version, security types, SecurityResult, ServerInit,
//     session-select reply; 1 the Apple Diffie-Hellman logon; 2 MS-Logon II;
//   3 the encrypted stream (fixed key), read in sizes taken from the input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/ZData.h"
#include "foundation/ZDataInputStream.h"
#include "foundation/ZDataOutputStream.h"
#include "foundation/ZString.h"
#include "foundation/services/ZAESCryptorCBC.h"
#include "vnc/RFBClient.h"
#include "vnc/RFBNetworkSource.h"

#include "FuzzSupport.h"

namespace {

using wzfuzz::str;

const uint8_t kKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

void handshake(RFBClient* client) {
  std::string version;
  if (client->protocolVersionMessage(version).failed()) return;
  std::vector<int32_t> types;
  bool ultra = false, tls = false, vencrypt = false;
  if (client->securityMessage(types, ultra, tls, vencrypt).failed()) return;
  ZResult code;
  if (client->securityResultMessage(code).failed()) return;
  bool select = false, byRequest = false;
  std::string user;
  if (client->serverInitMessage(select, user, byRequest).failed()) return;
  uint8_t status = 0;
  client->processSessionSelectAckMessage(status);
}

void encryptedStream(ZInputStream* input, const uint8_t* sizes, size_t count) {
  ZSmartPtr<RFBNetworkSource> source = new RFBNetworkSource(input);
  ZSmartPtr<ZAESCryptorCBC> cryptor;
  ZAESCryptorCBC_Apple::create(cryptor, kKey, 128, nullptr);
  source->enableAppleEncryption(cryptor);
  std::vector<uint8_t> buffer(70000);
  for (size_t i = 0;; ++i) {
    size_t n = count ? size_t{sizes[i % count]} * 280 + 1 : 1;
    if (source->readExactly(buffer.data(), n).failed()) return;
  }
}

}  // namespace

// Lines are still formatted, but not printed: the run would drown in them.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  wzfuzz::silenceLogger();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t variant = data[0] % 4;
  ZSmartPtr<ZDataInputStream> input;
  ZDataInputStream::streamWithBytes(input, data + 1, size - 1);
  ZSmartPtr<ZMutableData> sent;
  ZMutableData::data(sent);
  ZSmartPtr<ZDataOutputStream> output;
  ZDataOutputStream::streamWithData(output, sent);

  if (variant == 3) {
    // The read sizes come from the first bytes, so the reader's splits vary.
    const size_t sizeBytes = size > 9 ? 8 : 0;
    ZDataInputStream::streamWithBytes(input, data + 1 + sizeBytes, size - 1 - sizeBytes);
    encryptedStream(input, data + 1, sizeBytes);
    return 0;
  }
  ZSmartPtr<RFBClient> client = new RFBClient(nullptr);
  client->attachStreams(input, output);
  if (variant == 0) {
    handshake(client);
  } else if (variant == 1) {
    client->performAppleDHAuthentication(str("user"), str("password"));
  } else {
    client->performMSLogonIIAuthentication(str("user"), str("password"));
  }
  return 0;
}
