/*
 * Agrees with the server on a security protocol and then brings up the matching transport layer.
 * connect chooses a first state from the enabled protocols and calls attempt until m_state
 * settles; each attempt sends one request and reads one answer. The answer handlers report through
 * m_state: kFinal for an agreed protocol, kFail for the end, unchanged for a refusal, after which
 * attempt drops the link and asks nextState what to try. Answers are tested against m_enabled and
 * m_requested, so the protocols and the target must be set before connect.
 */
#include "rdp/core/rdpNego.h"

#include <algorithm>

#include "foundation/ZLog.h"
#include "foundation/ZString.h"
#include "net/ZHostEndpoint.h"
#include "rdp/core/rdpMcs.h"
#include "rdp/core/rdpSessionSettings.h"
#include "rdp/core/rdpTransport.h"

namespace {
constexpr const char* kTag = "rdpNego";
constexpr uint8_t kTypeResponse = 2;
constexpr uint8_t kTypeFailure = 3;
// Flags, length and the 32-bit protocol or failure code after the type.
constexpr size_t kNegRecordRest = 7;
constexpr char kCookie[] = "Cookie: mstshash=";
constexpr size_t kMaxLengthIndicator = 254;

const char* protocolName(uint32_t protocol) {
  switch (protocol) {
    case kProtocolRdp: return "RDP";
    case kProtocolTls: return "TLS";
    case kProtocolNla: return "NLA";
    case kProtocolExt: return "EXT";
    default: return "UNKNOWN";
  }
}

// Null for a code without a name; processFailure then logs the number.
const char* failureText(uint32_t code) {
  switch (code) {
    case 1: return "SSL_REQUIRED_BY_SERVER";
    case 2: return "SSL_NOT_ALLOWED_BY_SERVER";
    case 3: return "SSL_CERT_NOT_ON_SERVER";
    case 4: return "INCONSISTENT_FLAGS";
    case 5: return "HYBRID_REQUIRED_BY_SERVER";
    default: return nullptr;
  }
}
}  // namespace

Z_CLASS_NAME_DEF(rdpNego);

rdpNego::rdpNego(rdpTransport* transport) : m_transport(transport) {}

void rdpNego::setTarget(ZHostEndpoint* endpoint) { m_endpoint = endpoint; }

const char* rdpNego::stateName(State state) {
  // Indexed by the state's value, so the order must follow State, with kFinal last.
  static const char* const names[] = {"NEGO_STATE_INITIAL", "NEGO_STATE_EXT", "NEGO_STATE_NLA",
                                      "NEGO_STATE_TLS",     "NEGO_STATE_RDP", "NEGO_STATE_FAIL",
                                      "NEGO_STATE_FINAL"};
  return state <= kFinal ? names[state] : "UNKNOWN";
}

// Without settings the object keeps what it has.
void rdpNego::configureFromSettings() {
  rdpSessionSettings* settings = m_transport->settings();
  if (!settings) return;
  m_negotiationEnabled = settings->negotiateSecurityLayer;
  enableRdp(settings->rdpSecurity);
  enableTls(settings->tlsSecurity);
  enableNla(settings->nlaSecurity);
  enableExt(settings->extSecurity);
  m_restrictedAdmin = settings->restrictedAdminModeRequired;
  m_fallbackAllowed = settings->standardSecurityFallbackAgreed;
  // Written back to the settings too, so later readers of cookieMaxLength see 9.
  if (settings->shortCookieMode) settings->cookieMaxLength = 9;
  m_cookieMax = settings->cookieMaxLength;
  m_cookie = settings->username;
}

// Standard security after a refused stronger attempt needs three things: the protocol enabled, the
// user's settings agreeing to it, and no record that this server accepted TLS before. The last one
// wins over the agreement.
bool rdpNego::fallbackToRdpAllowed() const {
  const rdpSessionSettings* settings = m_transport->settings();
  const bool tlsSeen = settings && settings->serverAcceptedTlsBefore;
  return m_enabled[kProtocolRdp] && m_fallbackAllowed && !tlsSeen;
}

// Goes down one step at a time, skipping disabled protocols: after kExt with NLA off and TLS on
// comes kTls. Since the order only descends and kRdp leads to kFail, the attempts must end.
rdpNego::State rdpNego::nextState(State after) const {
  if (after == kExt) {
    if (m_enabled[kProtocolNla]) return kNla;
    if (m_enabled[kProtocolTls]) return kTls;
  }
  if (after == kNla && m_enabled[kProtocolTls]) return kTls;
  if (after != kRdp && fallbackToRdpAllowed()) {
    zLog(kTag, this, 2, "server refused TLS: standard security, as agreed for this computer");
    return kRdp;
  }
  return kFail;
}

// Does nothing on a link that is already up; attempt clears the flag after a refusal to get a new
// one.
ZResult rdpNego::tcpConnect() {
  if (m_tcpConnected) return kZResultOK;
  ZResult result = m_transport->connect(m_endpoint, m_timeout);
  if (result.succeeded()) m_tcpConnected = true;
  return result;
}

// Needs the TCP link and a selected protocol. A second call after success returns at once, which
// lets connect call it at the end even when attempt has already done so.
ZResult rdpNego::securityConnect() {
  if (!m_tcpConnected) {
    m_securityConnected = false;
    return kZResultFail;
  }
  if (m_securityConnected) return kZResultOK;
  ZResult result = kZResultFail;
  switch (m_selected) {
    case kProtocolRdp:
      zLog(kTag, this, 4, "nego_security_connect with PROTOCOL_RDP");
      result = m_transport->connectRdp();
      break;
    case kProtocolTls:
      zLog(kTag, this, 4, "nego_security_connect with PROTOCOL_TLS");
      result = m_transport->connectTls(1);
      break;
    case kProtocolNla:
      zLog(kTag, this, 4, "nego_security_connect with PROTOCOL_NLA");
      result = m_transport->connectNla();
      break;
    default:
      zLog(kTag, this, 2, "cannot connect security layer because no protocol has been selected yet.");
      return kZResultFail;
  }
  if (result.succeeded()) m_securityConnected = true;
  return result;
}

ZResult rdpNego::connect(double timeoutSeconds) {
  m_timeout = timeoutSeconds;
  // Starts with the first enabled of EXT, NLA, TLS and RDP. Standard security reached here, as the
  // only protocol enabled, does not need the fallback agreement.
  if (m_state == kInitial) {
    if (m_enabled[kProtocolExt]) m_state = kExt;
    else if (m_enabled[kProtocolNla]) m_state = kNla;
    else if (m_enabled[kProtocolTls]) m_state = kTls;
    else if (m_enabled[kProtocolRdp]) m_state = kRdp;
    else {
      zLog(kTag, this, 2, "No security protocol is enabled");
      m_state = kFail;
    }
  }
  if (!m_negotiationEnabled) {
    zLog(kTag, this, 3, "Security Layer Negotiation is disabled");
    // Without negotiation there is one protocol and no second choice. It is selected now because
    // attempt brings up the security layer before any answer arrives.
    std::fill(std::begin(m_enabled), std::end(m_enabled), false);
    switch (m_state) {
      case kExt: m_enabled[kProtocolExt] = m_enabled[kProtocolNla] = true; m_selected = kProtocolExt; break;
      case kNla: m_enabled[kProtocolNla] = true; m_selected = kProtocolNla; break;
      case kTls: m_enabled[kProtocolTls] = true; m_selected = kProtocolTls; break;
      case kRdp: m_enabled[kProtocolRdp] = true; m_selected = kProtocolRdp; break;
      default: break;
    }
  }
  while (m_state != kFinal) {
    zLog(kTag, this, 4, "state: %s", stateName(m_state));
    switch (m_state) {
      case kExt: attempt(kExt, kProtocolExt | kProtocolNla | kProtocolTls); break;
      case kNla: attempt(kNla, kProtocolNla | kProtocolTls); break;
      case kTls: attempt(kTls, kProtocolTls); break;
      case kRdp: attempt(kRdp, kProtocolRdp); break;
      default:
        zLog(kTag, this, 2, "Protocol Security Negotiation Failure");
        m_state = kFinal;
        if (m_tcpConnected) (void)m_transport->disconnect();
        // A malformed or unacceptable answer sets no error of its own, so a general failure stands
        // in for it.
        return m_error.failed() ? m_error : ZResult(kZResultFail);
    }
  }
  zLog(kTag, this, 3, "Negotiated %s security", protocolName(m_selected));
  if (rdpSessionSettings* settings = m_transport->settings()) {
    settings->requestedProtocols = m_requested;
    settings->selectedProtocol = m_selected;
    settings->negotiationFlags = m_flags;
    if (m_selected == kProtocolRdp) {
      settings->useRdpSecurityLayer = true;
      // 0x13 is 16 + 2 + 1, the FIPS, 128-bit and 40-bit methods as rdpGcc.cpp numbers them.
      // gcc_read_server_security_data compares the server's choice with this set and then replaces
      // it.
      settings->encryptionMethods = 0x13;
      settings->encryptionLevel = 2;
    }
  }
  ZResult result = securityConnect();
  if (result.failed()) zLog(kTag, this, 2, "Failed to connect with %s security", protocolName(m_selected));
  return result;
}

void rdpNego::attempt(State state, uint32_t requested) {
  // 0 leaves the negotiation record out of the request, and the answer is then judged as one to a
  // plain request.
  m_requested = m_negotiationEnabled ? requested : 0;
  ZResult result = tcpConnect();
  if (result.succeeded() && !m_negotiationEnabled) result = securityConnect();
  if (result.failed()) {
    m_error = result;
    m_state = kFail;
    return;
  }
  // A lost link or a broken answer ends the negotiation. Only a proper refusal may lead to a
  // weaker protocol.
  if (!sendNegotiationRequest() || !readResponse()) {
    m_state = kFail;
    return;
  }
  if (m_state == kFinal || m_state == kFail || state == kRdp) return;
  // Refused: a fresh link for the next attempt.
  (void)m_transport->disconnect();
  m_tcpConnected = m_securityConnected = false;
  // The refusal is dealt with, so an error from this attempt must not be reported for a later one.
  m_error = kZResultOK;
  m_state = nextState(state);
}

bool rdpNego::sendNegotiationRequest() {
  // The X.224 length indicator is one byte (255 is reserved): the cookie is
  // cut to what it can count as well as to its maximum.
  const size_t fixed = kX224ConnectionHeaderLength - 1 + sizeof(kCookie) - 1 + 2 +
                       (m_requested != 0 ? 8 : 0);
  // With a record the fixed part is 6 + 17 + 2 + 8 = 33, which leaves 221 bytes for the cookie. In
  // short cookie mode "abcdefghijkl" is sent as "abcdefghi".
  const size_t cookieLength =
      std::min<size_t>({m_cookie.size(), m_cookieMax, kMaxLengthIndicator - fixed});
  wStream* s = m_transport->sendStreamInit(256);
  if (!s) return false;
  // The body is written first, behind room for both headers, because they contain the total
  // length.
  s->setPosition(kTpktHeaderLength + kX224ConnectionHeaderLength);
  if (!m_cookie.empty()) {
    s->writeBytes(kCookie, sizeof(kCookie) - 1);
    s->writeBytes(m_cookie.data(), cookieLength);
    s->writeU8('\r');
    s->writeU8('\n');
  }
  zLog(kTag, this, 4, "requested_protocols: %u", m_requested);
  // 1 + 1 + 2 + 4 bytes make the 8 that the record states as its length and that the fixed part
  // allows for.
  if (m_requested != 0) {
    s->writeU8(1);
    s->writeU8(m_restrictedAdmin ? 0x01 : 0);
    s->writeU16(8);
    s->writeU32(m_requested);
  }
  const size_t length = s->getPosition();
  // The indicator leaves out the 4 TPKT bytes and itself. With no cookie and a record, the length
  // is 11 + 8 = 19 and the indicator 14.
  if (length - 5 > kMaxLengthIndicator) return false;
  s->setPosition(0);
  tpkt_write_header(s, static_cast<uint16_t>(length));
  tpdu_write_connection_request(s, static_cast<uint8_t>(length - 5));
  // Writing the headers left the position at 11; it returns to the end of the PDU before sending,
  // where the senders in rdpMcs.cpp also have it.
  s->setPosition(length);
  return m_transport->write(s) >= 0;
}

bool rdpNego::readResponse() {
  zLog(kTag, this, 4, "receiving nego response");
  wStream* s = m_transport->receiveStreamInit(1024);
  if (!s) return false;
  ZResult error = kZResultOK;
  const int64_t n = m_transport->read(s, &error);
  if (n <= 0) {
    zLog(kTag, this, 2, "receiving nego response failed %d", static_cast<int32_t>(error));
    // A read that ends without an error code still has to count as a failure.
    m_error = error.failed() ? error : ZResult(kZResultFail);
    return false;
  }
  s->setLength(static_cast<size_t>(n));
  s->setPosition(0);
  return recv(s) >= 0;
}

// Returns -1 when the framing is wrong, which attempt turns into kFail. 0 means the PDU was
// understood and m_state holds the outcome, good or bad.
int rdpNego::recv(wStream* s) {
  const uint16_t length = tpkt_read_header(s);
  if (length == 0 || length > s->length()) return -1;
  // Cuts off anything behind this PDU, so the remaining-length tests below stop at its end.
  s->setLength(length);
  uint8_t li = 0;
  if (!tpdu_read_connection_confirm(s, &li)) return -1;
  // The fixed header accounts for 6 of the counted bytes; more than that means a negotiation
  // record follows.
  if (li > 6) {
    if (s->remainingLength() < 1) {
      m_state = kFail;
      return 0;
    }
    const uint8_t type = s->readU8();
    if (type == kTypeResponse) {
      processResponse(s);
    } else if (type == kTypeFailure) {
      processFailure(s);
    } else {
      zLog(kTag, this, 2, "unknown negotiation record type %u", type);
      m_state = kFail;
    }
    return 0;
  }
  if (li == 6) {
    zLog(kTag, this, 3, "no rdpNegData");
    // An old server that cannot negotiate speaks standard security only.
    if (m_enabled[kProtocolRdp] && (m_requested == 0 || fallbackToRdpAllowed())) {
      m_selected = kProtocolRdp;
      m_state = kFinal;
    } else {
      m_state = kFail;
    }
    return 0;
  }
  zLog(kTag, this, 2, "invalid negotiation response");
  m_state = kFail;
  return 0;
}

void rdpNego::processResponse(wStream* s) {
  zLog(kTag, this, 4, "RDP_NEG_RSP");
  // The type byte is already read, so 7 of the record's 8 bytes must be left.
  if (s->remainingLength() < kNegRecordRest) {
    zLog(kTag, this, 2, "RDP_INVALID_NEG_RSP");
    m_state = kFail;
    return;
  }
  m_flags = s->readU8();
  s->seek(2);
  const uint32_t selected = s->readU32();
  if (m_flags & 0x01) zLog(kTag, this, 4, "server supports extended client data blocks");
  if (m_flags & 0x02) zLog(kTag, this, 4, "server supports dynvc gfx protocol");
  if (m_flags & 0x08) zLog(kTag, this, 4, "server supports restricted admin mode");
  zLog(kTag, this, 4, "selected protocol %u", selected);
  // The server may only pick what was both enabled and asked for. An NLA attempt also requests
  // TLS, yet a TLS answer is refused if TLS is disabled. Standard security in answer to a request
  // for more has to pass the fallback rule.
  bool allowed = false;
  if (selected == kProtocolRdp)
    allowed = m_enabled[kProtocolRdp] && (m_requested == 0 || fallbackToRdpAllowed());
  else if (selected == kProtocolTls || selected == kProtocolNla)
    allowed = m_enabled[selected] && (m_requested & selected) != 0;
  // Extended NLA (8) has no layer here, and anything else was not asked for.
  if (!allowed) {
    zLog(kTag, this, 2, "server selected protocol %u, which was not requested (%u)", selected,
         m_requested);
    m_state = kFail;
    return;
  }
  m_selected = selected;
  m_state = kFinal;
}

// Leaves m_state alone on a refusal, which is how attempt knows to try the next protocol. In kRdp
// nothing weaker is left, so the refusal is final.
void rdpNego::processFailure(wStream* s) {
  zLog(kTag, this, 3, "RDP_NEG_FAILURE");
  if (s->remainingLength() < kNegRecordRest) {
    zLog(kTag, this, 2, "short negotiation failure record");
    m_state = kFail;
    return;
  }
  // Skips the flags and the length, 1 + 2 bytes, to reach the failure code.
  s->seek(3);
  m_failureCode = s->readU32();
  if (const char* text = failureText(m_failureCode)) zLog(kTag, this, 2, "Error: %s", text);
  else zLog(kTag, this, 2, "Error: Unknown protocol security error %u", m_failureCode);
  // A refusal moves on to the next attempt the settings allow.
  if (m_state != kRdp) return;
  m_state = kFail;
}
