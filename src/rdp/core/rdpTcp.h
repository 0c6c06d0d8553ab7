// The TCP link under an RDP transport: a connected pair of byte streams to
// the server, reached directly (through the proxy the system or the user
// set for "rdp", when one applies) or over streams a connector already
// opened. The socket is set up for an interactive protocol: no delay, a
// receive buffer of at least 32 KiB and keep-alive probes that notice a
// dead peer within about 11 seconds.
//
// Threading: the connection thread only; no lock, no callbacks.
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"

class ZHostEndpoint;
class ZInputStream;
class ZOutputStream;
class ZSocket;
struct rdpSessionSettings;

class rdpTcp : public ZObject {
  Z_DECLARE_CLASS(rdpTcp, ZObject)

 public:
  rdpTcp();
  ~rdpTcp() override;

  // Direct link; the network layer's result (a proxy's failure codes
  // included). A failed link keeps null streams.
  ZResult connect(ZHostEndpoint* endpoint, double timeoutSeconds);
  // Takes streams a connector opened; sets up their socket when they have
  // one.
  ZResult attach(ZInputStream* input, ZOutputStream* output);
  // No delay, receive buffer, keep-alive.
  static ZResult setupSocket(ZSocket* socket);
  // The link's local address as text, and whether it is IPv6; 127.0.0.1
  // when the streams have no socket.
  void clientAddress(rdpSessionSettings& settings) const;

  ZInputStream* inputStream() const { return m_input.get(); }
  ZOutputStream* outputStream() const { return m_output.get(); }

 private:
  ZSmartPtr<ZInputStream> m_input;
  ZSmartPtr<ZOutputStream> m_output;
};
