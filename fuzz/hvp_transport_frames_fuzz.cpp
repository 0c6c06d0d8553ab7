// The reading side of an HVP connection on hostile bytes, after the switch
// to transport frames: the first byte chooses the size of the pieces the
// stream hands out (so frames, control messages and channel messages are
// cut anywhere), the second the control framing; the rest are frames.
// Channel data reaches a decoding module per message channel, channel 0
// the control parser. Every read must return; nothing may be counted that
// did not come in.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "FuzzSupport.h"
#include "HVPFuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (wzfuzz::silenceLogger(), true);
  (void)quiet;
  if (size < 2) return 0;
  const uint64_t piece = 1 + uint64_t(data[0]) * uint64_t(data[0]);
  ZSmartPtr<wzfuzz::PieceInputStream> stream(
      new wzfuzz::PieceInputStream(data + 2, size - 2, piece));
  ZSmartPtr<HVPTransportSrc> source;
  HVPTransportSrc::create(source, nullptr, nullptr, nullptr);
  source->setStream(stream);
  if (data[1] & 1) source->setFraming13();
  source->startFrames();
  std::vector<ZSmartPtr<wzfuzz::DecodingModule>> modules;
  wzfuzz::addDecodingModules(source, modules);
  wzfuzz::readAll(source, size - 2, 4 + 2 * (size - 2), modules);
  if (source->cancel().failed()) std::abort();
  return 0;
}
