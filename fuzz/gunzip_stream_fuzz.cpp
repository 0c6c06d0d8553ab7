// Compressed bodies from a peer read through ZGUnZipStream: in every
// framing, with small and odd read sizes, in limited runs over one inflate
// state, and whole through the capped readToEnd.
#include <cstddef>
#include <cstdint>

#include "foundation/ZData.h"
#include "foundation/ZDataInputStream.h"
#include "foundation/services/ZGUnZipStream.h"

namespace {

constexpr uint64_t kCap = 1 << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const int32_t framing = data[0] % 3;
  const uint64_t readSize = 1 + data[1] * 37u;
  const int32_t run = data[2];
  data += 3;
  size -= 3;

  {
    ZSmartPtr<ZDataInputStream> source;
    ZDataInputStream::streamWithBytes(source, data, size);
    ZSmartPtr<ZGUnZipStream> stream(new ZGUnZipStream(framing));
    stream->setSource(source);
    stream->setMaxOutput(kCap);
    ZSmartPtr<ZMutableData> out;
    stream->readToEnd(out);
  }

  ZSmartPtr<ZDataInputStream> source;
  ZDataInputStream::streamWithBytes(source, data, size);
  ZSmartPtr<ZGUnZipStream> stream(new ZGUnZipStream(framing));
  stream->setSource(source);
  // Limited runs of the third byte's length; none when it is 0.
  if (run) stream->setSourceLength(run);
  uint8_t buffer[4096];
  const uint64_t want = readSize < sizeof buffer ? readSize : sizeof buffer;
  uint64_t produced = 0;
  for (int reads = 0; reads < 100000 && produced < kCap; ++reads) {
    uint64_t count = 0;
    ZResult r = stream->read(buffer, want, &count);
    if (r.succeeded()) {
      produced += count;
      continue;
    }
    if (r == kZResultFail && run && source->position() < static_cast<int64_t>(size)) {
      stream->setSourceLength(run);
      continue;
    }
    break;
  }
  return 0;
}
