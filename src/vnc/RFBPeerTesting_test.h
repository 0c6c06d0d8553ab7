// Test helpers for sessions with a real RFB server on 127.0.0.1: the
// client's streams over a TCP connection, and the handshake of a server
// without authentication. Used by the peer tests and the benchmarks only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "net/ZNetTesting.h"
#include "net/ZSocket.h"
#include "net/ZSocketInputStream.h"
#include "net/ZSocketOutputStream.h"
#include "vnc/RFBClient.h"
#include "vnc/RFBNetworkDest.h"
#include "vnc/RFBNetworkSource.h"

// Connects to 127.0.0.1:port and attaches the streams (reads time out after
// 20 s); false when the connection fails.
inline bool rfbTestConnect(RFBClient* client, uint16_t port, ZSmartPtr<ZSocket>& socket) {
  ZSocket::createStream(socket, kZSocketFamilyIPv4);
  if (!socket ||
      socket->connectWithTimeout(wztest::loopback(kZSocketFamilyIPv4, port), 10).failed())
    return false;
  ZSmartPtr<ZSocketInputStream> in;
  ZSmartPtr<ZSocketOutputStream> out;
  ZSocketInputStream::create(in, socket);
  ZSocketOutputStream::create(out, socket);
  client->attachStreams(in, out);
  client->source()->setTimeout(20);
  return true;
}

// Version 3.8, security type None, a shared ClientInit and ServerInit.
inline bool rfbTestHandshakeWithoutAuthentication(RFBClient* client) {
  std::string version, user;
  std::vector<int32_t> types;
  bool ultra = false, tls = false, vencrypt = false, select = false, byRequest = false;
  ZResult code = 1;
  return client->protocolVersionMessage(version).succeeded() &&
         client->dest()->sendProtocolVersionMessage(3, 8).succeeded() &&
         client->securityMessage(types, ultra, tls, vencrypt).succeeded() &&
         client->dest()->sendSecurityMessage(1).succeeded() &&
         client->securityResultMessage(code).succeeded() && code == kZResultOK &&
         client->dest()->sendClientInitMessage(1).succeeded() &&
         client->serverInitMessage(select, user, byRequest).succeeded();
}
