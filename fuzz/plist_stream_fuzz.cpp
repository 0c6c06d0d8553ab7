// The property-list message stream reading a hostile peer: the input is
// the byte stream of messages (4-byte little-endian length, then a binary
// property list), read from memory on a run loop one message after the
// other until the input ends.
#include <cstddef>
#include <cstdint>

#include "foundation/ZData.h"
#include "foundation/ZDataInputStream.h"
#include "foundation/ZDataOutputStream.h"
#include "net/ZIOLoop.h"
#include "net/ZIOPlistStream.h"

#include "FuzzSupport.h"

namespace {

class Reader : public ZObject {
 public:
  void received(ZIOPlistStream* stream, ZObject* object, ZResult result) {
    ++messages;
    if (result.succeeded() && !object) __builtin_trap();
    // A bad body or refused length fails one message; the input's end
    // (or a loop failure) ends the run.
    if (result == kZResultFail) {
      stream->readPlist(newSelector(this, &Reader::received));
      return;
    }
    if (result.failed()) {
      done = true;
      return;
    }
    stream->readPlist(newSelector(this, &Reader::received));
  }
  bool done = false;
  uint64_t messages = 0;
};

}  // namespace

// Lines are still formatted, but not printed: the run would drown in them.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  wzfuzz::silenceLogger();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ZIOLoop* loop = [] {
    ZSmartPtr<ZIOLoop> created;
    ZIOLoop::create(created);
    created->retain();
    return created.get();
  }();
  ZSmartPtr<ZDataInputStream> input;
  ZDataInputStream::streamWithBytes(input, data, size);
  ZSmartPtr<ZMutableData> sent;
  ZMutableData::data(sent);
  ZSmartPtr<ZDataOutputStream> output;
  ZDataOutputStream::streamWithData(output, sent);
  ZSmartPtr<ZIOPlistStream> stream;
  ZIOPlistStream::create(stream, loop, input, output, "fuzz");
  if (!stream) __builtin_trap();
  ZSmartPtr<Reader> reader(new Reader);
  stream->readPlist(newSelector(reader.get(), &Reader::received));
  // Each message takes at least its four length bytes.
  const uint64_t most = size / 4 + 2;
  // A few passes per message are plenty; more means the reads stalled.
  const uint64_t passes = 16 * most + 1000;
  for (uint64_t pass = 0; pass < passes && !reader->done; ++pass) {
    // One pass or so (zero would mean no limit).
    loop->run(1e-6);
    if (reader->messages > most) __builtin_trap();
  }
  if (!reader->done) __builtin_trap();
  stream->stop();
  return 0;
}
