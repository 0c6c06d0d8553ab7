// Helpers for the tests of the socket streams and of what is built on
// them: connected pairs over IPv4, IPv6 and local sockets, stream pairs
// over a socket, byte patterns, and filling a socket's send path. Test
// code only.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "foundation/ZString.h"
#include "net/ZNetTesting.h"
#include "net/ZSocketInputStream.h"
#include "net/ZSocketOutputStream.h"

namespace sstest {

// Family kinds as the tests name them.
inline const char* familyName(ZSocketFamily family) {
  switch (family) {
    case kZSocketFamilyIPv4: return "IPv4";
    case kZSocketFamilyIPv6: return "IPv6";
    default: return "Local";
  }
}

// A connected pair of local stream sockets through a listener on a
// temporary path (which is gone once the pair is made).
inline wztest::Pair connectedLocalPair() {
  static std::atomic<int> serial{0};
  std::string file = "/tmp/wz-sockstreams-" + std::to_string(getpid()) + "-" +
                     std::to_string(serial++) + ".sock";
  unlink(file.c_str());
  ZSmartPtr<ZString> path;
  ZString::stringWithUTF8String(path, file.c_str());
  ZSmartPtr<ZSocketEndpoint> endpoint;
  ZSocketEndpoint::local(endpoint, path);
  ZSmartPtr<ZServerSocket> listener;
  ZSocket::createBoundServerSocket(listener, endpoint, true);
  wztest::Pair pair;
  if (listener && listener->listen(4).succeeded()) {
    ZSocket::createLocalStream(pair.client);
    if (pair.client->connectWithTimeout(endpoint, 5).failed() ||
        listener->pollRead(5).failed() || listener->accept(pair.server).failed())
      pair = {};
  }
  unlink(file.c_str());
  return pair;
}

inline wztest::Pair pairOf(ZSocketFamily family) {
  return family == kZSocketFamilyLocal ? connectedLocalPair() : wztest::connectedPair(family);
}

struct Streams {
  ZSmartPtr<ZSocketInputStream> in;
  ZSmartPtr<ZSocketOutputStream> out;
};

inline Streams streamsOf(ZSocket* socket) {
  Streams streams;
  ZSocketInputStream::create(streams.in, socket);
  ZSocketOutputStream::create(streams.out, socket);
  return streams;
}

inline std::vector<uint8_t> pattern(size_t size, uint32_t seed = 1) {
  std::vector<uint8_t> bytes(size);
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    bytes[i] = static_cast<uint8_t>(x >> 16);
  }
  return bytes;
}

// Sends filler bytes until a send would block; answers how many went.
inline uint64_t fill(ZSocket* socket) {
  std::vector<uint8_t> chunk(65536, 0x5a);
  uint64_t total = 0;
  for (;;) {
    uint64_t sent = 0;
    ZResult r = socket->sendTo(chunk.data(), chunk.size(), &sent, nullptr);
    if (r != kZResultOK) break;
    total += sent;
  }
  return total;
}

// Reads whatever is there now, appending it; answers the last result.
inline ZResult drain(ZSocket* socket, std::vector<uint8_t>& into) {
  uint8_t buffer[65536];
  for (;;) {
    uint64_t count = 0;
    ZResult r = socket->recvFrom(buffer, sizeof buffer, &count, nullptr);
    if (r != kZResultOK) return r;
    into.insert(into.end(), buffer, buffer + count);
  }
}

}  // namespace sstest
