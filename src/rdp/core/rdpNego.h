// The security negotiation of an RDP connection: the X.224 connection
// request with the protocols the settings enable, the server's confirm,
// and the security layer it selects (standard RDP security, TLS or NLA).
//
// Safe by construction: a protocol the server selects must be one we asked
// for; a server that refuses TLS or NLA gets standard security only when
// the user agreed to that downgrade for this computer and its server never
// accepted TLS before; the extended NLA protocol has no layer here and
// fails. Records shorter than their fields fail without reading past the
// PDU.
//
// Threading: the connection thread, in the transport's blocking mode; no
// lock, no callbacks.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"

class ZHostEndpoint;
class rdpTransport;
class wStream;

constexpr uint32_t kProtocolRdp = 0;
constexpr uint32_t kProtocolTls = 1;
constexpr uint32_t kProtocolNla = 2;
constexpr uint32_t kProtocolExt = 8;

class rdpNego : public ZObject {
  Z_DECLARE_CLASS(rdpNego, ZObject)

 public:
  enum State : uint32_t { kInitial, kExt, kNla, kTls, kRdp, kFail, kFinal };

  // transport is borrowed; its settings receive what was negotiated.
  explicit rdpNego(rdpTransport* transport);

  void setTarget(ZHostEndpoint* endpoint);
  void setCookie(const std::string& cookie) { m_cookie = cookie; }
  void setCookieMaxLength(uint32_t n) { m_cookieMax = n; }
  void setNegotiationEnabled(bool on) { m_negotiationEnabled = on; }
  void enableRdp(bool on) { m_enabled[kProtocolRdp] = on; }
  void enableTls(bool on) { m_enabled[kProtocolTls] = on; }
  void enableNla(bool on) { m_enabled[kProtocolNla] = on; }
  void enableExt(bool on) { m_enabled[kProtocolExt] = on; }
  void setRestrictedAdminModeRequired(bool on) { m_restrictedAdmin = on; }
  // Standard security after a refused TLS or NLA attempt.
  void setStandardSecurityFallbackAllowed(bool on) { m_fallbackAllowed = on; }
  // The settings' switches, cookie and fallback permission.
  void configureFromSettings();

  // Runs the attempts; 0 or more when the security layer is up, negative on
  // failure (a link failure's result, or -1).
  ZResult connect(double timeoutSeconds);
  // Reads one connection confirm: 0 when it was understood (whatever the
  // state became), -1 when its TPKT or X.224 header is invalid.
  int recv(wStream* s);

  State state() const { return m_state; }
  uint32_t selectedProtocol() const { return m_selected; }
  uint32_t requestedProtocols() const { return m_requested; }
  uint32_t responseFlags() const { return m_flags; }
  // The server's failure code from a negotiation failure record, 0 when none.
  uint32_t failureCode() const { return m_failureCode; }
  static const char* stateName(State state);

 private:
  void attempt(State state, uint32_t requested);
  bool sendNegotiationRequest();
  bool readResponse();
  void processResponse(wStream* s);
  void processFailure(wStream* s);
  bool fallbackToRdpAllowed() const;
  State nextState(State after) const;
  ZResult tcpConnect();
  ZResult securityConnect();

  rdpTransport* m_transport;
  ZSmartPtr<ZHostEndpoint> m_endpoint;
  std::string m_cookie;
  uint32_t m_cookieMax = 255;
  bool m_negotiationEnabled = true;
  bool m_enabled[9] = {};
  bool m_restrictedAdmin = false;
  bool m_fallbackAllowed = false;
  bool m_tcpConnected = false;
  bool m_securityConnected = false;
  State m_state = kInitial;
  uint32_t m_requested = 0;
  uint32_t m_selected = 0;
  uint32_t m_flags = 0;
  uint32_t m_failureCode = 0;
  ZResult m_error = kZResultOK;
  double m_timeout = 30;
};
