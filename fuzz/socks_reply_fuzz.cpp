// The SOCKS client's handshake against a hostile proxy: the input (after
// one byte choosing the variant) is everything the proxy answers, read by
// the blocking handshake from memory. Variants: version 5 without and with
// a user name and password, and version 4 to a literal address.
#include <cstddef>
#include <cstdint>

#include "foundation/ZData.h"
#include "foundation/ZDataInputStream.h"
#include "foundation/ZDataOutputStream.h"
#include "foundation/ZString.h"
#include "net/ZHostEndpoint.h"
#include "net/ZSocksProxyClient.h"

#include "FuzzSupport.h"

using wzfuzz::str;

// Lines are still formatted, but not printed: the run would drown in them.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  wzfuzz::silenceLogger();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t variant = data[0] % 3;
  ZSmartPtr<ZDataInputStream> input;
  ZDataInputStream::streamWithBytes(input, data + 1, size - 1);
  ZSmartPtr<ZMutableData> sent;
  ZMutableData::data(sent);
  ZSmartPtr<ZDataOutputStream> output;
  ZDataOutputStream::streamWithData(output, sent);

  ZSmartPtr<ZHostEndpoint> target;
  ZHostEndpoint::create(target, str(variant == 2 ? "127.0.0.1" : "example.org"), 5900);
  ZSmartPtr<ZSocksProxyClient> client;
  ZSocksProxyClient::create(client);
  if (!client || !target) __builtin_trap();
  const bool password = variant == 1;
  client->connect(str(variant == 2 ? "socks4" : "socks5"), input, output, target,
                  password ? str("alice").get() : nullptr,
                  password ? str("secret").get() : nullptr);
  return 0;
}
