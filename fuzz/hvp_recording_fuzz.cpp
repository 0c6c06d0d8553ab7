// A session recording on hostile bytes: the version text and the trailer
// read for playback, then the records played through the reading side
// (stamps are paced, so a read returns at its deadline and the record
// waits). Channel data reaches a decoding module per message channel.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "FuzzSupport.h"
#include "HVPFuzzSupport.h"
#include "foundation/ZDataInputStream.h"
#include "foundation/ZDictionary.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (wzfuzz::silenceLogger(), true);
  (void)quiet;
  ZSmartPtr<ZDataInputStream> stream;
  ZDataInputStream::streamWithBytes(stream, data, size);
  ZSmartPtr<HVPTransportSrc> source;
  HVPTransportSrc::create(source, nullptr, nullptr, nullptr);
  std::vector<ZSmartPtr<wzfuzz::DecodingModule>> modules;
  wzfuzz::addDecodingModules(source, modules);
  HVPVersion version;
  ZSmartPtr<ZDictionary> info;
  if (source->startPlayback(stream, &version, info).succeeded()) {
    if (!info) std::abort();
    wzfuzz::readAll(source, size, 4 + 2 * size, modules);
  }
  if (source->cancel().failed()) std::abort();
  return 0;
}
