/*
 * Opens or adopts the pair of byte streams to the server and tunes the socket beneath them.
 * connect() picks a proxy, connects, sets up the socket and only then takes the streams; attach()
 * takes the streams first and sets up a socket if there is one. clientAddress() later finds the
 * same socket again through the input stream.
 */
#include "rdp/core/rdpTcp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "foundation/ZInputStream.h"
#include "foundation/ZLog.h"
#include "foundation/ZOutputStream.h"
#include "foundation/ZString.h"
#include "net/MStreamSocketInfo.h"
#include "net/ZHostEndpoint.h"
#include "net/ZProxyInfo.h"
#include "net/ZProxySettings.h"
#include "net/ZSocket.h"
#include "net/ZSocketConnector.h"
#include "rdp/core/rdpSessionSettings.h"

namespace {
constexpr const char* kTag = "rdpTcp";

void socketOf(ZInputStream* input, ZSmartPtr<ZSocket>& out) {
  out = nullptr;
  if (!input) return;
  // Streams that don't offer MStreamSocketInfo leave out null, which callers treat as "no socket"
  // rather than as an error.
  if (auto* info = zCast<MStreamSocketInfo>(static_cast<ZObject*>(input))) info->socket(out);
}
}  // namespace

Z_CLASS_NAME_DEF(rdpTcp);

rdpTcp::rdpTcp() = default;
rdpTcp::~rdpTcp() = default;

ZResult rdpTcp::setupSocket(ZSocket* socket) {
  if (!socket) return kZResultInvalidArguments;
  ZResult result = socket->setNoDelay(true);
  if (result.failed()) return result;
  // Linux reports twice what was set, so a size set here reads back larger.
  if (socket->receiveBufferSize() <= 32767) {
    result = socket->setReceiveBufferSize(32768);
    if (result.failed()) {
      zLog(kTag, nullptr, 2, "failed to set read buffer size to 32K");
      return result;
    }
  }
  if (socket->setKeepAlive(1).failed()) zLog(kTag, nullptr, 2, "failed to set keep alive");
  // With 5 seconds of idle time and 3 probes 2 seconds apart, a silent peer is given up after 5 +
  // 3 * 2 = 11 seconds.
  if (socket->setKeepAliveIdle(5).failed()) zLog(kTag, nullptr, 2, "failed to set keep alive idle");
  if (socket->setKeepAliveInterval(2).failed())
    zLog(kTag, nullptr, 2, "failed to set keep alive interval");
  result = socket->setKeepAliveCount(3);
  if (result.failed()) zLog(kTag, nullptr, 2, "failed to set keep alive count");
  return result;
}

ZResult rdpTcp::connect(ZHostEndpoint* endpoint, double timeoutSeconds) {
  if (!endpoint || !endpoint->host()) return kZResultInvalidArguments;
  ZSmartPtr<ZSocketConnector> connector;
  ZSocketConnector::create(connector);
  ZSmartPtr<ZProxySettings> proxies;
  ZProxySettings::current(proxies);
  ZSmartPtr<ZProxyInfo> proxy;
  if (proxies) {
    ZSmartPtr<ZString> scheme;
    ZString::stringWithUTF8String(scheme, "rdp");
    proxies->proxyFor(proxy, scheme);
  }
  // A host on the proxy's exclusion list is reached directly.
  if (proxy && proxy->excludesHost(endpoint->host())) proxy = nullptr;
  if (proxy) {
    zLog(kTag, this, 3, "Connecting RDP through proxy");
    connector->setProxy(proxy);
  }
  const std::string where =
      endpoint->host()->stdString() + ":" + std::to_string(endpoint->port());
  ZResult result = connector->connect(endpoint, nullptr, timeoutSeconds);
  if (result.failed()) {
    zLog(kTag, this, 3, "failed to connect %s", where.c_str());
    return result;
  }
  ZSmartPtr<ZSocket> socket;
  connector->connectedSocket(socket);
  // A null socket is refused here with kZResultInvalidArguments, so unlike attach() a direct link
  // can't do without one. The streams are not taken yet when this fails.
  ZResult setup = setupSocket(socket);
  if (setup.failed()) return setup;
  connector->inputStream(m_input);
  connector->outputStream(m_output);
  // Keeps both streams or neither, so that no caller meets half a link.
  if (!m_input || !m_output) {
    m_input = nullptr;
    m_output = nullptr;
    return kZResultFail;
  }
  zLog(kTag, this, 3, "TCP %s connect OK", where.c_str());
  return result;
}

ZResult rdpTcp::attach(ZInputStream* input, ZOutputStream* output) {
  if (!input || !output) return kZResultInvalidArguments;
  m_input = input;
  m_output = output;
  ZSmartPtr<ZSocket> socket;
  socketOf(input, socket);
  // Streams without a socket, such as tunnelled ones, are accepted as they are.
  return socket ? setupSocket(socket) : ZResult(kZResultOK);
}

void rdpTcp::clientAddress(rdpSessionSettings& settings) const {
  // The fallback is written first, so each early return below leaves a usable pair of values. A
  // socket of another family, such as AF_UNIX, ends with it too.
  settings.ipv6 = false;
  settings.clientAddress = "127.0.0.1";
  ZSmartPtr<ZSocket> socket;
  socketOf(m_input.get(), socket);
  if (!socket || socket->descriptor() < 0) return;
  // sockaddr_storage is large enough for either family; ss_family then tells which cast applies.
  sockaddr_storage address{};
  socklen_t size = sizeof(address);
  if (getsockname(socket->descriptor(), reinterpret_cast<sockaddr*>(&address), &size) != 0) return;
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    if (!inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&address)->sin_addr, text, sizeof(text)))
      return;
    settings.clientAddress = text;
    zLog(kTag, this, 4, "client addr %s", text);
  } else if (address.ss_family == AF_INET6) {
    if (!inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&address)->sin6_addr, text,
                   sizeof(text)))
      return;
    // Set only after the conversion worked, so the flag and the text always agree.
    settings.ipv6 = true;
    settings.clientAddress = text;
  }
}
