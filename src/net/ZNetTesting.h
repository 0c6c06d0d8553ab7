// Helpers shared by the network tests: loopback listeners, connected pairs
// and a socat echo peer. Free ports and waiting come from tests/support
// (LoopbackPeer.h, Wait.h). Test code only.
//
// Threading: any thread; a SocatEcho belongs to the thread that started it.
#pragma once

#include <dirent.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "foundation/ZString.h"
#include "net/ZIOLoop.h"
#include "net/ZServerSocket.h"
#include "net/ZSocket.h"
#include "net/ZSocketEndpoint.h"
#include "support/LoopbackPeer.h"
#include "support/TestJanitor.h"

namespace wztest {

inline const char* loopbackText(ZSocketFamily family) {
  return family == kZSocketFamilyIPv6 ? "::1" : "127.0.0.1";
}

inline ZSmartPtr<ZSocketEndpoint> loopback(ZSocketFamily family, int64_t port) {
  ZSmartPtr<ZSocketEndpoint> endpoint;
  ZSocketEndpoint::createFromCString(endpoint, loopbackText(family), port);
  return endpoint;
}

// A listening socket on the loopback address with a port the system chose.
struct Listener {
  ZSmartPtr<ZServerSocket> socket;
  ZSmartPtr<ZSocketEndpoint> endpoint;  // where clients connect
};

inline Listener listen(ZSocketFamily family, int32_t backlog = 16) {
  Listener listener;
  ZSocket::createBoundServerSocket(listener.socket, loopback(family, 0), true);
  if (!listener.socket || listener.socket->listen(backlog).failed()) return {};
  listener.socket->localEndpoint(listener.endpoint);
  return listener;
}

// A connected client and the server side that accepted it.
struct Pair {
  ZSmartPtr<ZSocket> client;
  ZSmartPtr<ZSocket> server;
};

inline Pair connectedPair(ZSocketFamily family) {
  Pair pair;
  Listener listener = listen(family);
  if (!listener.socket) return {};
  ZSocket::createStream(pair.client, family);
  if (pair.client->connectWithTimeout(listener.endpoint, 5).failed()) return {};
  if (listener.socket->pollRead(5).failed()) return {};
  if (listener.socket->accept(pair.server).failed()) return {};
  return pair;
}

// Descriptors the process has open.
inline size_t openDescriptors() {
  DIR* folder = opendir("/proc/self/fd");
  if (!folder) return 0;
  size_t count = 0;
  while (dirent* entry = readdir(folder))
    if (entry->d_name[0] != '.') ++count;
  closedir(folder);
  return count - 1;  // the listing's own descriptor
}

inline std::string describe(const ZObject* object) {
  ZSmartPtr<ZString> text;
  if (object) object->description(text);
  return text ? text->UTF8String() : "<null>";
}

// socat as an echo server on a free loopback port: every byte (or
// datagram) it receives goes back to the sender. It and the processes it
// forks are stopped on destruction (or by the test janitor).
class SocatEcho {
 public:
  static constexpr const char* kProgram = "/usr/bin/socat";
  static bool installed() { return access(kProgram, X_OK) == 0; }

  // kind: "TCP4", "TCP6" or "UDP4". Answers whether it came up.
  bool start(const std::string& kind) {
    LoopbackListen how;
    how.transport = kind == "UDP4" ? Transport::kUDP : Transport::kTCP;
    how.ipv6 = kind == "TCP6";
    uint16_t port = startOnFreePort(
        [&](uint16_t candidate) {
          const std::string address =
              std::to_string(candidate) + ",bind=" + (how.ipv6 ? "[::1]" : "127.0.0.1");
          std::vector<std::string> args = {
              kProgram,
              how.transport == Transport::kUDP ? "UDP4-RECVFROM:" + address + ",fork"
                                               : kind + "-LISTEN:" + address + ",reuseaddr,fork",
              "PIPE"};
          std::vector<char*> argv;
          for (auto& a : args) argv.push_back(a.data());
          argv.push_back(nullptr);
          pid_t pid = -1;
          return spawnWatched(&pid, kProgram, nullptr, argv.data()) == 0 ? pid : -1;
        },
        &m_pid, how);
    if (port == 0) return false;
    m_endpoint = loopback(how.ipv6 ? kZSocketFamilyIPv6 : kZSocketFamilyIPv4, port);
    return true;
  }
  ~SocatEcho() { stop(); }
  void stop() {
    stopWatched(m_pid);
    m_pid = -1;
  }
  ZSocketEndpoint* endpoint() const { return m_endpoint.get(); }

 private:
  pid_t m_pid = -1;
  ZSmartPtr<ZSocketEndpoint> m_endpoint;
};

}  // namespace wztest
