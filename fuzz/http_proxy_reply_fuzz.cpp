// The HTTP proxy client's CONNECT handshake against a hostile proxy: the
// input (after one byte choosing with or without credentials) is all the
// proxy answers, read by the blocking handshake from memory. After a
// granted tunnel, what the tunnel's input yields must be the input's tail:
// the bytes behind the head, nothing lost or changed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/ZData.h"
#include "foundation/ZDataInputStream.h"
#include "foundation/ZDataOutputStream.h"
#include "foundation/ZInputStream.h"
#include "foundation/ZString.h"
#include "http/ZHTTPProxyClient.h"
#include "net/ZHostEndpoint.h"

#include "FuzzSupport.h"

using wzfuzz::str;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  wzfuzz::silenceLogger();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool password = (data[0] & 1) != 0;
  const uint8_t* reply = data + 1;
  const size_t replySize = size - 1;
  ZSmartPtr<ZDataInputStream> input;
  ZDataInputStream::streamWithBytes(input, reply, replySize);
  ZSmartPtr<ZMutableData> sent;
  ZMutableData::data(sent);
  ZSmartPtr<ZDataOutputStream> output;
  ZDataOutputStream::streamWithData(output, sent);

  ZSmartPtr<ZHostEndpoint> target;
  ZHostEndpoint::create(target, str("example.org"), 5900);
  ZSmartPtr<ZHTTPProxyClient> client;
  ZHTTPProxyClient::create(client);
  if (!client || !target) __builtin_trap();
  const ZResult result =
      client->connect(str("https"), input, output, target, password ? str("alice").get() : nullptr,
                      password ? str("secret").get() : nullptr);
  if (result < 0) return 0;

  ZSmartPtr<ZInputStream> tunnel;
  client->inputStream(tunnel);
  if (!tunnel) std::abort();
  std::vector<uint8_t> rest;
  uint8_t buffer[4096];
  for (;;) {
    uint64_t got = 0;
    const ZResult read = tunnel->read(buffer, sizeof buffer, &got);
    rest.insert(rest.end(), buffer, buffer + got);
    if (read < 0 || got == 0) break;
    if (rest.size() > replySize) std::abort();
  }
  if (rest.size() > replySize ||
      (!rest.empty() &&
       std::memcmp(rest.data(), reply + replySize - rest.size(), rest.size()) != 0))
    std::abort();
  return 0;
}
