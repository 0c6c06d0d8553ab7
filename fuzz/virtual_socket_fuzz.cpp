// The virtual-socket dispatcher's frame reader on a hostile carrier: the
// input is everything the peer sends. A socket listens on port 9 and one
// connect to port 9 is pending (connection handle 1), so that accepts,
// rejects, data, disconnects and connect requests all find a target. This
// thread plays the user: it accepts (a few) connections and reads every
// connected socket until the reader has failed every socket, which it does
// when the input ends.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/ZData.h"
#include "foundation/ZDataInputStream.h"
#include "foundation/ZDataOutputStream.h"
#include "net/ZSocketDispatcherVirtual.h"
#include "net/ZSocketEndpoint.h"
#include "net/ZSocketHandleVirtual.h"
#include "net/ZSocketVirtual.h"

#include "FuzzSupport.h"

namespace {

constexpr size_t kMaxAccepted = 8;

ZSmartPtr<ZSocketEndpoint> port(int64_t number) {
  ZSmartPtr<ZSocketEndpoint> endpoint;
  ZSocketEndpoint::ipv4(endpoint, 0, number);
  return endpoint;
}

ZSocketHandleVirtual::State stateOf(ZSocketVirtual* socket) {
  ZSocketHandleVirtual* handle = socket->handle();
  handle->lock();
  ZSocketHandleVirtual::State state = handle->state();
  handle->unlock();
  return state;
}

void drain(ZSocket* socket) {
  uint8_t buffer[4096];
  for (;;) {
    uint64_t count = 0;
    ZResult result = socket->read(buffer, sizeof buffer, &count, nullptr);
    if (result.failed() || count == 0) return;
    if (count > sizeof buffer) __builtin_trap();
  }
}

}  // namespace

// Lines are still formatted, but not printed: the run would drown in them.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  wzfuzz::silenceLogger();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZSmartPtr<ZDataInputStream> input;
  ZDataInputStream::streamWithBytes(input, data, size);
  ZSmartPtr<ZMutableData> sent;
  ZMutableData::data(sent);
  ZSmartPtr<ZDataOutputStream> output;
  ZDataOutputStream::streamWithData(output, sent);

  ZSmartPtr<ZSocketDispatcherVirtual> dispatcher;
  ZSocketDispatcherVirtual::create(dispatcher, input, output);
  if (!dispatcher) __builtin_trap();

  ZSmartPtr<ZSocketVirtual> listening;
  dispatcher->newSocket(listening);
  if (!listening || listening->bind(port(9)).failed() || listening->listen(4).failed())
    __builtin_trap();
  ZSmartPtr<ZSocketVirtual> client;
  dispatcher->newSocket(client);
  if (!client || client->connect(port(9)) != kZResultSocketInProgress) __builtin_trap();

  std::vector<ZSmartPtr<ZSocket>> accepted;
  dispatcher->startReader();
  // Every handle fails once the reader ends; until then nothing may stop
  // reading, or the reader would wait for room in a full ring.
  for (;;) {
    const bool done = stateOf(listening) == ZSocketHandleVirtual::kFailed;
    if (accepted.size() < kMaxAccepted) {
      ZSmartPtr<ZSocket> socket;
      if (listening->accept(socket).succeeded() && socket) accepted.push_back(socket);
    }
    drain(client);
    for (auto& socket : accepted) drain(socket);
    if (done) break;
    listening->pollRead(0.001);
  }
  dispatcher->cancel();
  return 0;
}
