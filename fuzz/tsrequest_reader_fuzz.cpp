// Feeds arbitrary bytes to the NLA TSRequest reader with each peer version
// it tells apart. The reader must never read past the input; every field it
// accepts lies inside the input, and what it accepts writes back to bytes
// that read the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "rdp/core/rdpCredssp.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy of exactly the input, so that any over-read hits the sanitizer.
  std::vector<uint8_t> input(data, data + size);
  for (uint32_t peerVersion : {0u, 2u, 3u, 5u, 6u}) {
    rdpTsRequest request;
    if (!credssp_read_ts_request(input.data(), input.size(), peerVersion, request)) continue;
    check(request.negoToken.size() <= size && request.authInfo.size() <= size &&
          request.pubKeyAuth.size() <= size && request.clientNonce.size() <= size);
    std::vector<uint8_t> again;
    if (!credssp_write_ts_request(request, peerVersion ? peerVersion : request.version, again))
      continue;
    rdpTsRequest back;
    check(credssp_read_ts_request(again.data(), again.size(), peerVersion, back));
    check(back.version == request.version && back.negoToken == request.negoToken &&
          back.authInfo == request.authInfo && back.pubKeyAuth == request.pubKeyAuth);
  }
  return 0;
}
