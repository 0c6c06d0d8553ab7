// One end of a ZUDP connection on 127.0.0.1 for zudp_crosscheck.py, whose
// peer is written apart from our code. Echoes every stream byte and every
// message back on the channel it came on; a message on channel 65535 closes
// the connection. At the end, one line per stream channel received,
// "stream CHANNEL BYTES FNV1A64-HEX", then "end STATE ERROR".
//
//   zudp_peer_tool [-k SECONDS] server [KEY]       listens; first prints "port N"
//   zudp_peer_tool [-k SECONDS] client PORT [KEY]  connects to 127.0.0.1:PORT
//
// -k: keep-alives after that many seconds of silence instead of the usual
// 30, so that the peer sees them (and a silent peer ends the connection)
// within a test.
//
// With KEY (32 hex digits), payloads are encrypted both ways once
// connected; the tool then sends the message "ready" on channel 1, before
// which the peer must send nothing encrypted.
//
// A connect that fails prints "connect RESULT".
//
// Exits 0 when the connection ran until the close request or the peer's
// disconnect, 1 otherwise.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <unistd.h>

#include "foundation/ZData.h"
#include "foundation/ZOutputStream.h"
#include "net/ZSocketEndpoint.h"
#include "net/ZSocketZUDP.h"
#include "ToolResults.h"

namespace {

constexpr uint32_t kCloseChannel = 65535;
constexpr int kRunSeconds = 90;

FILE*& gResults = crosscheck::results();
using crosscheck::separateResults;

struct Received {
  uint64_t bytes = 0;
  uint64_t hash = 0xcbf29ce484222325ull;
};

ZSmartPtr<ZSocketEndpoint> loopback(int64_t port) {
  ZSmartPtr<ZSocketEndpoint> endpoint;
  ZSocketEndpoint::createFromCString(endpoint, "127.0.0.1", port);
  return endpoint;
}

// Echoes until the close request, the peer's disconnect, a failure or the
// deadline; true for the first two.
bool echo(ZSocketZUDP* socket, std::map<uint32_t, Received>& received) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::seconds(kRunSeconds);
  static uint8_t buffer[65536];
  while (Clock::now() < deadline) {
    ZResult polled = socket->pollRead(0.05);
    if (polled == kZResultSocketEmpty) continue;
    if (polled == kZResultEOF) return true;
    if (polled.failed()) {
      std::fprintf(stderr, "pollRead %d\n", static_cast<int>(polled.m_code));
      return false;
    }
    uint32_t channel = 0, flags = 0;
    ZSmartPtr<ZData> message;
    while (socket->readMessage(&channel, &flags, message).succeeded()) {
      if (channel == kCloseChannel) return true;
      ignoreResult(socket->sendMessage(channel, message->bytes(), message->length(), 0),
                   "the test checks the outcome, not this call");
    }
    uint64_t count = 0;
    ZResult r = socket->readStream(&channel, buffer, sizeof buffer, &count);
    if (r.failed() && r != kZResultSocketEmpty) {
      std::fprintf(stderr, "readStream %d\n", static_cast<int>(r.m_code));
      return false;
    }
    if (count == 0) continue;
    Received& got = received[channel];
    got.bytes += count;
    for (uint64_t i = 0; i < count; ++i) got.hash = (got.hash ^ buffer[i]) * 0x100000001b3ull;
    ZSmartPtr<ZOutputStream> stream;
    socket->destStream(stream, channel);
    if (!stream || stream->write(buffer, count).failed()) {
      std::fprintf(stderr, "echo on channel %u failed\n", channel);
      return false;
    }
  }
  std::fprintf(stderr, "time is up\n");
  return false;
}

// Switches both directions to the key and tells the peer.
bool encrypt(ZSocketZUDP* socket, const char* hex) {
  uint8_t key[16];
  if (std::strlen(hex) != 2 * sizeof key) return false;
  for (size_t i = 0; i < sizeof key; ++i) {
    char pair[3] = {hex[2 * i], hex[2 * i + 1], 0};
    key[i] = static_cast<uint8_t>(std::strtoul(pair, nullptr, 16));
  }
  ZSmartPtr<ZData> data;
  ZData::dataWithBytes(data, key, sizeof key);
  socket->enableReadEncryption(data.get());
  socket->enableWriteEncryption(data.get());
  return socket->sendMessage(1, "ready", 5, 0).succeeded();
}

}  // namespace

int main(int argc, char** argv) {
  double keepAlive = 0;
  if (argc >= 3 && std::strcmp(argv[1], "-k") == 0) {
    keepAlive = std::atof(argv[2]);
    argc -= 2;
    argv += 2;
  }
  if (argc < 2) return 1;
  separateResults();
  ZSmartPtr<ZSocketZUDP> listener, socket;
  const char* key = nullptr;
  if (std::strcmp(argv[1], "server") == 0) {
    if (argc >= 3) key = argv[2];
    ZSocketZUDP::createBound(listener, loopback(0));
    if (!listener) return 1;
    if (keepAlive > 0) listener->setKeepAlivePeriod(keepAlive);
    if (listener->listen(1).failed()) return 1;
    ZSmartPtr<ZSocketEndpoint> local;
    listener->localEndpoint(local);
    if (!local) return 1;
    std::fprintf(gResults, "port %lld\n", static_cast<long long>(local->port()));
    std::fflush(gResults);
    if (listener->pollRead(20).failed()) return 1;
    ZSmartPtr<ZSocket> accepted;
    if (listener->accept(accepted).failed()) return 1;
    socket = zCast<ZSocketZUDP>(static_cast<ZObject*>(accepted.get()));
  } else if (std::strcmp(argv[1], "client") == 0 && argc >= 3) {
    if (argc >= 4) key = argv[3];
    ZSocketZUDP::create(socket, kZSocketFamilyIPv4);
    if (!socket) return 1;
    if (keepAlive > 0) socket->setKeepAlivePeriod(keepAlive);
    ignoreResult(socket->connect(loopback(std::atoi(argv[2]))),
                 "the test checks the outcome, not this call");
    ZResult r = socket->waitConnected(20);
    if (r.failed()) {
      std::fprintf(gResults, "connect %d\n", static_cast<int>(r.m_code));
      return 1;
    }
  } else {
    return 1;
  }
  if (!socket) return 1;
  if (key && !encrypt(socket.get(), key)) return 1;
  std::map<uint32_t, Received> received;
  const bool closed = echo(socket.get(), received);
  const int32_t state = socket->state();
  const int32_t error = socket->errorCode();
  socket->cancel();
  if (listener) listener->cancel();
  for (const auto& [channel, got] : received) {
    std::fprintf(gResults, "stream %u %llu %016llx\n", channel,
                 static_cast<unsigned long long>(got.bytes),
                 static_cast<unsigned long long>(got.hash));
  }
  std::fprintf(gResults, "end %d %d\n", state, error);
  std::fflush(gResults);
  return closed ? 0 : 1;
}
