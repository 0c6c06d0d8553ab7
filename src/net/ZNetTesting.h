// Helpers shared by the network tests: loopback listeners, connected pairs
// and a run loop driven until a condition holds. Test code only.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "foundation/ZRunLoop.h"
#include "foundation/ZString.h"
#include "net/ZIOLoop.h"
#include "net/ZServerSocket.h"
#include "net/ZSocket.h"
#include "net/ZSocketEndpoint.h"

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
// seconds have passed; answers the condition.
inline bool runUntil(ZRunLoop* loop, const std::function<bool()>& condition,
                     double seconds = 10) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    loop->run(0.02);
  }
  return true;
}

inline std::string describe(const ZObject* object) {
  ZSmartPtr<ZString> text;
  if (object) object->description(text);
  return text ? text->UTF8String() : "<null>";
}

}  // namespace wztest
