// A channel module's message splitting on hostile bytes, against a model
// written here: the first byte gives the number of cuts and the next ones
// their places, the rest is one channel's byte stream, handed to the module
// in those pieces. The module must hand on exactly the messages the model
// finds in the whole stream (a zig-zag varint count up to 16 MiB, then the
// bytes) and give up at the same place; messages it fails to decode (here
// those starting with an odd byte) are dropped without stopping the rest.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "FuzzSupport.h"
#include "hvp/core/HVPClientModule.h"

namespace {

using Bytes = std::vector<uint8_t>;

class Recorder : public HVPClientModule {
 public:
  const char* className() const override { return "Recorder"; }
  void channelOpenResult(HVPTransportDest*, int64_t, int64_t) override {}
  void channelClosed(int64_t) override {}
  std::vector<Bytes> messages;

 protected:
  ZResult handleMessage(const uint8_t* bytes, uint64_t length, uint64_t) override {
    messages.emplace_back(bytes, bytes + length);
    return length && (bytes[0] & 1) ? kZResultFail : kZResultOK;
  }
};

// The messages of the whole stream split at once, up to where the framing
// ends or breaks.
std::vector<Bytes> split(const uint8_t* bytes, size_t length) {
  std::vector<Bytes> messages;
  size_t at = 0;
  while (at < length) {
    uint64_t z = 0;
    size_t i = 0;
    bool complete = false;
    for (; i < 10 && at + i < length; ++i) {
      const uint8_t byte = bytes[at + i];
      if (i == 9 && byte > 1) break;
      z |= uint64_t(byte & 0x7F) << (7 * i);
      if (!(byte & 0x80)) {
        complete = true;
        ++i;
        break;
      }
    }
    if (!complete) return messages;
    const int64_t count = int64_t(z >> 1) ^ -int64_t(z & 1);
    if (count < 0 || uint64_t(count) > HVPClientModule::kMaxMessageLength) return messages;
    if (length - (at + i) < uint64_t(count)) return messages;
    messages.emplace_back(bytes + at + i, bytes + at + i + size_t(count));
    at += i + size_t(count);
  }
  return messages;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (wzfuzz::silenceLogger(), true);
  (void)quiet;
  if (size < 1) return 0;
  const size_t cutCount = std::min<size_t>(data[0] % 16, size - 1);
  std::vector<size_t> cuts;
  const uint8_t* stream = data + 1 + cutCount;
  const size_t length = size - 1 - cutCount;
  for (size_t i = 0; i < cutCount; ++i) cuts.push_back(length ? data[1 + i] * length / 256 : 0);
  cuts.push_back(0);
  cuts.push_back(length);
  std::sort(cuts.begin(), cuts.end());

  ZSmartPtr<Recorder> module(new Recorder);
  for (size_t i = 0; i + 1 < cuts.size(); ++i)
    module->receiveData(1, stream + cuts[i], cuts[i + 1] - cuts[i]);
  if (module->messages != split(stream, length)) std::abort();
  return 0;
}
