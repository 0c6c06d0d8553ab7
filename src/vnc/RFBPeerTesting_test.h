// Test helpers for sessions with a real RFB server on 127.0.0.1: the
// client's streams over a TCP connection, and the handshake of a server
// without authentication. Used by the peer tests and the benchmarks only.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "gl/scene/imaging/ZBitmap.h"
#include "net/ZNetTesting.h"
#include "net/ZSocket.h"
#include "net/ZSocketInputStream.h"
#include "net/ZSocketOutputStream.h"
#include "session_renderer/layers/HVGLFrameBufferLayer.h"
#include "viewer/framebuffer/RFBFramebuffer.h"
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
  ZResult code{1};
  return client->protocolVersionMessage(version).succeeded() &&
         client->dest()->sendProtocolVersionMessage(3, 8).succeeded() &&
         client->securityMessage(types, ultra, tls, vencrypt).succeeded() &&
         client->dest()->sendSecurityMessage(1).succeeded() &&
         client->securityResultMessage(code).succeeded() && code == kZResultOK &&
         client->dest()->sendClientInitMessage(1).succeeded() &&
         client->serverInitMessage(select, user, byRequest).succeeded();
}

// A client driven message by message, up to ServerInit, with the
// framebuffer made at the server's size.
struct RFBTestDirectSession {
  ZSmartPtr<ZSocket> socket;
  ZSmartPtr<RFBFramebuffer> fb = new RFBFramebuffer(0);
  ZSmartPtr<HVGLFrameBufferLayer> layer;
  ZSmartPtr<RFBClient> client;

  bool connect(uint16_t port) {
    HVGLFrameBufferLayer::create(layer, fb);
    client = new RFBClient(kZBitmapFormatRGB565, kZBitmapFormatRGBA32, layer, nullptr, nullptr);
    return rfbTestConnect(client, port, socket) && rfbTestHandshakeWithoutAuthentication(client);
  }

  // Asks for the whole screen in the pixel size and encodings given and
  // reads updates until the picture is complete.
  ZResult fullPicture(int32_t bpp, const std::vector<int32_t>& encodings) {
    client->setFramebufferBpp(bpp);
    if (fb->setPhysicalSize(client->width(), client->height()).failed()) return kZResultFail;
    if (ZResult r = client->sendPixelFormatForBpp(bpp); r.failed()) return r;
    if (ZResult r = client->dest()->sendSetEncodingsMessage(encodings.data(), encodings.size());
        r.failed())
      return r;
    client->setFramebufferComplete(false);
    if (ZResult r = client->sendFramebufferUpdateRequest(false, 0, 0, 0, 0); r.failed()) return r;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!client->isFramebufferComplete()) {
      if (std::chrono::steady_clock::now() > deadline) return kZResultTimeout;
      bool update = false, display = false;
      if (ZResult r = client->processServerMessage(update, display); r.failed()) return r;
    }
    return kZResultOK;
  }
};
