// The WebSocket input stream against a hostile server: the input is every
// byte the server sends after its answer head, read in pieces of varying
// size until the stream ends or refuses; replies (pongs, closes) go to a
// memory stream. Small limits keep a run short.
#include <cstddef>
#include <cstdint>

#include "foundation/ZData.h"
#include "foundation/ZDataInputStream.h"
#include "foundation/ZDataOutputStream.h"
#include "http/ZWebSocketInputStream.h"
#include "http/ZWebSocketOutputStream.h"

#include "FuzzSupport.h"

// Lines are still formatted, but not printed: the run would drown in them.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  wzfuzz::silenceLogger();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t piece = 1 + data[0] % 64;
  ZSmartPtr<ZDataInputStream> wire;
  ZDataInputStream::streamWithBytes(wire, data + 1, size - 1);
  ZSmartPtr<ZMutableData> sent;
  ZMutableData::data(sent);
  ZSmartPtr<ZDataOutputStream> replies;
  ZDataOutputStream::streamWithData(replies, sent);
  ZSmartPtr<ZWebSocketOutputStream> out = new ZWebSocketOutputStream(replies, true);
  ZSmartPtr<ZWebSocketInputStream> in = new ZWebSocketInputStream(wire);
  in->setReplyStream(out);
  in->setLimits(4096, 16384);
  uint8_t buffer[64];
  for (size_t reads = 0; reads < 4 * size + 16; ++reads) {
    uint64_t count = 0;
    const ZResult result = in->read(buffer, piece, &count);
    if (result == kZResultEOF || (result.failed() && result != kZResultSocketEmpty &&
                                  result != kZResultWebSocketControl &&
                                  result != kZResultWebSocketText))
      break;
  }
  return 0;
}
