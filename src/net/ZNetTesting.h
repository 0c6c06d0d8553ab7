// Helpers shared by the network tests: loopback listeners, connected pairs
// and a run loop driven until a condition holds. Test code only.
#pragma once

#include <chrono>
#include <csignal>
#include <dirent.h>
#include <functional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "foundation/ZRunLoop.h"
#include "foundation/ZString.h"
#include "net/ZIOLoop.h"
#include "net/ZServerSocket.h"
#include "net/ZSocket.h"
#include "net/ZSocketEndpoint.h"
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

// A port on which nothing listens (bound once, then closed).
inline int64_t freePort(ZSocketFamily family) {
  ZSmartPtr<ZServerSocket> socket;
  ZSocket::createBoundServerSocket(socket, loopback(family, 0), true);
  ZSmartPtr<ZSocketEndpoint> endpoint;
  if (socket) socket->localEndpoint(endpoint);
  return endpoint ? endpoint->port() : 0;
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

// Runs the loop on the calling thread until the condition holds or the
// seconds have passed; answers the condition. The condition is looked at
// after every slice of running (shorter slices when it moves the peer's
// side along, reading what the loop sent).
inline bool runUntil(ZRunLoop* loop, const std::function<bool()>& condition,
                     double seconds = 10, double slice = 0.02) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    loop->run(slice);
  }
  return true;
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
    const bool udp = kind == "UDP4";
    const ZSocketFamily family = kind == "TCP6" ? kZSocketFamilyIPv6 : kZSocketFamilyIPv4;
    for (int attempt = 0; attempt < 5; ++attempt) {
      int64_t port = freePort(family);
      std::string listen = (udp ? std::string("UDP4-RECVFROM:") : kind + "-LISTEN:") +
                           std::to_string(port) + ",bind=" +
                           (family == kZSocketFamilyIPv6 ? "[::1]" : "127.0.0.1") +
                           (udp ? ",fork" : ",reuseaddr,fork");
      std::vector<std::string> args = {kProgram, listen, "PIPE"};
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      if (wztest::spawnWatched(&m_pid, kProgram, nullptr, argv.data()) != 0) return false;
      m_endpoint = loopback(family, port);
      if (udp ? waitUntilBound(port) : waitUntilListening(family)) return true;
      stop();
    }
    return false;
  }
  ~SocatEcho() { stop(); }
  void stop() {
    wztest::stopWatched(m_pid);
    m_pid = -1;
  }
  ZSocketEndpoint* endpoint() const { return m_endpoint.get(); }

 private:
  bool alive() { return m_pid > 0 && waitpid(m_pid, nullptr, WNOHANG) == 0; }
  bool waitUntilListening(ZSocketFamily family) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline && alive()) {
      ZSmartPtr<ZSocket> probe;
      ZSocket::createStream(probe, family);
      if (probe->connectWithTimeout(m_endpoint, 1) == kZResultOK) return true;
      probe->pollRead(0.02);  // paces the retries
    }
    return false;
  }
  // A UDP listener cannot be probed without a reply; its bound port shows.
  bool waitUntilBound(int64_t port) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline && alive()) {
      ZSmartPtr<ZSocket> probe;
      ZSocket::createBoundDatagram(probe, loopback(kZSocketFamilyIPv4, port));
      if (!probe) return true;  // the port is taken: socat holds it
      probe = nullptr;
      ZSmartPtr<ZSocket> pacer;
      ZSocket::createDatagram(pacer, kZSocketFamilyIPv4);
      pacer->pollRead(0.02);
    }
    return false;
  }

  pid_t m_pid = -1;
  ZSmartPtr<ZSocketEndpoint> m_endpoint;
};

}  // namespace wztest
