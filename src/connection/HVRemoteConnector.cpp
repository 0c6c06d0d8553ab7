/*
 * Turns stored connection settings into one connected socket and the stream pair read from it.
 * Each TCP form runs through tcpAttempt(), which picks the target, sends a wake-up packet,
 * connects and then inspects the connected socket; only after it succeeds do the callers fetch the
 * streams. One recursive mutex covers the shared state and is let go only around the blocking
 * connect, which is when cancel() can reach the socket connector. The cancelled flag is never
 * cleared, so a cancelled connector refuses every later attempt.
 */
#include "connection/HVRemoteConnector.h"

#include "connection/MHVHyperConnection.h"

#include <string>

#include "foundation/ZArray.h"
#include "foundation/ZClassFactory.h"
#include "foundation/ZData.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZInputStream.h"
#include "foundation/ZLockGuard.h"
#include "foundation/ZLog.h"
#include "foundation/ZNumber.h"
#include "foundation/ZOutputStream.h"
#include "foundation/ZString.h"
#include "net/ZARPQuery.h"
#include "net/ZHostEndpoint.h"
#include "net/ZProxyInfo.h"
#include "net/ZProxySettings.h"
#include "net/ZSocket.h"
#include "net/ZSocketAddress.h"
#include "net/ZSocketConnector.h"
#include "net/ZSocketEndpoint.h"
#include "net/ZWakeOnLAN.h"
#include "settings/HVSettingsKeys.h"
#include "settings/RFBServerSettings.h"
#include "settings/SSHServerSettings.h"

Z_CLASS_NAME_DEF(HVRemoteConnector);
Z_CLASS_NAME_DEF(MHVHyperConnection);

namespace {

const char kTag[] = "RemoteConnector";
constexpr int32_t kVNCPort = 5900;
constexpr int32_t kSSHPort = 22;
constexpr uint64_t kHardwareAddressLength = 6;

// Text for log lines, with null allowed. It is returned by value, so the c_str() of the temporary
// stays valid until the zLog call that uses it has ended.
std::string describe(const MObject *object) {
  if (!object) return "(null)";
  ZSmartPtr<ZString> text;
  ZObject::descriptionViaInterface(text, object);
  return text ? text->stdString() : std::string();
}

bool nonEmpty(const ZString *text) { return text && text->length() > 0; }

// The helpers register under their own class names, which this library
// cannot see: look them up by characters, not by the name's address.
void createRegistered(ZSmartPtr<ZObject> &out, const char *name) {
  // Cleared first, so a missing registry leaves the caller with null and not with an earlier
  // object.
  out = nullptr;
  ZSmartPtr<ZClassFactory> registry;
  ZClassFactory::sharedInstance(registry);
  if (registry) registry->createImplementation(out, ZClassFactory::kCompareCharacters, name, 0);
}

}  // namespace

void HVRemoteConnector::create(ZSmartPtr<HVRemoteConnector> &out, RFBServerSettings *settings,
                               SSHServerSettings *sshTunnelSettings, ZDictionary *hostAliases,
                               uint32_t options) {
  out = new HVRemoteConnector(settings, sshTunnelSettings, hostAliases, options);
}

HVRemoteConnector::HVRemoteConnector(RFBServerSettings *settings,
                                     SSHServerSettings *sshTunnelSettings, ZDictionary *hostAliases,
                                     uint32_t options)
    : m_settings(settings),
      m_sshTunnelSettings(sshTunnelSettings),
      m_hostAliases(hostAliases),
      m_options(options) {
  // It has to be recursive: tcpAttempt() calls chooseTarget() with the mutex already held, and
  // chooseTarget() locks it again. A plain mutex would deadlock there.
  initRecursiveMutex(&m_mutex);
  ZSmartPtr<ZString> type;
  if (m_settings) m_settings->connectionType(type);
  // Tunnel settings alone are enough to ask for the SSH connector, whatever the connection type
  // says. The lookup happens once, here, so a class registered later is not picked up by this
  // object.
  if (m_sshTunnelSettings || hvIsText(type, "connectionTypeSSH"))
    createRegistered(m_sshConnector, "HVConnectorSSH");
  ZSmartPtr<ZString> agentKind;
  if (m_settings) m_settings->useAgentKind(agentKind);
  if (hvIsText(agentKind, "agent.useCloud")) createRegistered(m_cloudConnector, "HVConnectorGS");
}

HVRemoteConnector::~HVRemoteConnector() {
  // Must come before the mutex is destroyed, because cancel() locks it.
  cancel();
  pthread_mutex_destroy(&m_mutex);
}

namespace {

// A stored port, or -1 when it is no port (cut to 32 bits, 2^32 + 443
// would pass for 443).
int32_t portOf(const ZNumber* number) {
  // Tested at full 64-bit width before the cast. 0 and 65536 both give -1, which tcpAttempt()
  // turns down as no usable port.
  const int64_t value = number->longLongValue();
  return value >= 1 && value <= 65535 ? static_cast<int32_t>(value) : -1;
}

}  // namespace

void HVRemoteConnector::chooseTarget(ZSmartPtr<ZString> &host, int32_t &port) {
  ZSmartPtr<ZString> named;
  chooseTarget(host, port, named);
}

// Tunnel settings win over an RD Gateway, and the gateway wins over the computer itself. Without
// settings the host is null and the port -1, and named is left as the caller passed it.
void HVRemoteConnector::chooseTarget(ZSmartPtr<ZString> &host, int32_t &port,
                                     ZSmartPtr<ZString> &named) {
  ZLockGuard guard(&m_mutex);
  host = nullptr;
  port = -1;
  if (!m_settings) return;
  ZSmartPtr<ZString> type;
  m_settings->connectionType(type);
  if (m_sshTunnelSettings) {
    m_sshTunnelSettings->stringForKey(host, "ssh.tunnelHost");
    // A tunnel without a host of its own runs to the computer's own address.
    if (!nonEmpty(host)) m_settings->address(host);
    ZSmartPtr<ZNumber> tunnelPort;
    m_sshTunnelSettings->numberForKey(tunnelPort, "ssh.tunnelPort");
    // Only an absent port falls back to 22. A stored 70000 gives -1, so the attempt is refused and
    // does not quietly go to another port.
    port = tunnelPort ? portOf(tunnelPort) : kSSHPort;
  } else if (hvIsText(type, "connectionTypeRDP") && m_settings->boolForKey("rdp.tsgEnabled")) {
    m_settings->stringForKey(host, "rdp.tsgHost");
    ZSmartPtr<ZNumber> gatewayPort;
    m_settings->numberForKey(gatewayPort, "rdp.tsgPort");
    // With no stored gateway port the -1 from above stays, and tcpAttempt() ends before
    // connecting.
    if (gatewayPort) port = portOf(gatewayPort);
  } else {
    m_settings->address(host);
    port = m_settings->port();
  }
  // Taken before the alias lookup, so named and host differ only when the table replaced the host.
  named = host;
  if (m_hostAliases && host) {
    zLog(kTag, this, 3, "hosts %s, resolving %s", describe(m_hostAliases).c_str(),
         describe(host).c_str());
    ZSmartPtr<ZArray> entry;
    ZSmartPtr<ZString> alias;
    // Only the first element counts: an entry of three addresses uses index 0 and the others are
    // not tried. An empty array or an empty text keeps the original host.
    if (m_hostAliases->objectForKeyAs(entry, host) && entry->count() > 0)
      alias = zCast<ZString>(entry->objectAtIndexUnretained(0));
    if (nonEmpty(alias)) host = alias;
  }
}

// Leaves out null when there is nothing usable, which wakeOnLAN() takes as a reason to send
// nothing. It needs m_settings to be set; tcpAttempt() has checked that before the call.
void HVRemoteConnector::hardwareAddress(ZSmartPtr<ZData> &out) {
  out = nullptr;
  ZSmartPtr<ZData> address;
  m_settings->macAddress(address);
  if (!address) {
    zLog(kTag, this, 3, "WoL disabled - don't have mac address");
    return;
  }
  // Anything but six bytes would put a wrong address into the magic packet.
  if (address->length() != kHardwareAddressLength) {
    zLog(kTag, this, 1, "WoL disabled - malformed mac address of %llu bytes",
         static_cast<unsigned long long>(address->length()));
    return;
  }
  out = address;
}

// Best effort: the outcome is only logged, so a computer that is already awake can still be
// reached when waking fails.
void HVRemoteConnector::wakeOnLAN(ZString *host) {
  ZSmartPtr<ZData> address;
  hardwareAddress(address);
  // Starts as a failure so that a missing hardware address also ends in the log line below.
  ZResult result = kZResultInvalidArguments;
  if (address) {
    zLog(kTag, this, 3, "WoL ether %s", describe(address).c_str());
    // A numeric host is woken where it was; a name goes to the broadcast.
    // "[::1]" connects as "::1" does (the resolver takes off the brackets),
    // so it is woken there too.
    ZSmartPtr<ZSocketAddress> target;
    if (host)
      ZSocketAddress::fromCString(target,
                                  ZSocketAddress::withoutBrackets(host->stdString()).c_str());
    ZSmartPtr<ZWakeOnLAN> wake;
    ZWakeOnLAN::create(wake);
    result = wake->send(address, target);
    zLog(kTag, this, 3, "WoL res %d", static_cast<int32_t>(result));
  }
  if (result.failed()) zLog(kTag, this, 3, "Failed to WoL");
}

// The caller must hold the mutex exactly once. The unlock below drops a single level, so with two
// levels held cancel() would stay blocked for the whole connect.
ZResult HVRemoteConnector::tcpAttempt(bool useProxy, ZSocketFactory *factory) {
  if (m_cancelled) return kZResultCancelled;
  if (!m_settings) return kZResultInvalidArguments;
  ZSmartPtr<ZSocketConnector> connector;
  ZSocketConnector::create(connector);
  // Stored in the same locked stretch as the cancelled test above. A cancel() on another thread
  // therefore either comes first and is seen there, or finds this connector to stop.
  m_socketConnector = connector;
  ZSmartPtr<ZProxyInfo> proxy;
  if (useProxy) {
    ZSmartPtr<ZProxySettings> proxies;
    ZProxySettings::current(proxies);
    if (proxies) proxies->proxyForScheme(proxy, hvKey("tcp"));
  }

  ZSmartPtr<ZString> host;
  ZSmartPtr<ZString> named;
  int32_t port = -1;
  chooseTarget(host, port, named);
  if (!nonEmpty(host) || port <= 0 || port > 65535) {
    zLog(kTag, this, 1, "no usable target %s port %d", describe(host).c_str(), port);
    return kZResultRFBAddressResolveError;
  }
  // The exceptions name the computer as the record does; the socket
  // connector only sees the alias's address.
  if (proxy && named && named != host && proxy->excludesHost(named)) {
    zLog(kTag, this, 3, "host %s is excluded from the proxy", describe(named).c_str());
    proxy = nullptr;
  }
  connector->setProxy(proxy);
  wakeOnLAN(host);
  ZHostEndpoint::create(m_endpoint, host, port);
  // A local reference, since m_endpoint may be replaced while the mutex is free.
  ZSmartPtr<ZHostEndpoint> endpoint = m_endpoint;

  // Unlocked so cancel() can reach the socket connector meanwhile.
  pthread_mutex_unlock(&m_mutex);
  ZResult result = connector->connect(endpoint, factory, kConnectTimeout);
  // Taken back before any member is read, and on the failure path too, because the caller's guard
  // will release it on return.
  pthread_mutex_lock(&m_mutex);
  if (result.failed()) {
    zLog(kTag, this, 3, "connect to %s failed: %d", describe(endpoint).c_str(),
         static_cast<int32_t>(result));
    return result;
  }
  // cancel() may have run after the connect succeeded but before the mutex was retaken. Without
  // this second test a cancelled connector would still hand out streams.
  if (m_cancelled) return kZResultCancelled;
  ZResult checked = checkConnectedSocket(connector->connectedThroughProxy());
  return checked.failed() ? checked : result;
}

// Runs with the mutex held, after a successful connect. Without a socket both endpoints stay null
// and the result is a connection error.
ZResult HVRemoteConnector::checkConnectedSocket(bool viaProxy) {
  ZSmartPtr<ZSocket> socket;
  m_socketConnector->connectedSocket(socket);
  ZSmartPtr<ZSocketEndpoint> local;
  ZSmartPtr<ZSocketEndpoint> peer;
  if (socket) {
    socket->localEndpoint(local);
    socket->remoteEndpoint(peer);
  }
  // Through a proxy the peer is the proxy, not the computer to wake.
  if (peer && peer->address() && !viaProxy) {
    // ARP covers only hosts on the local link. A failed lookup leaves the stored hardware address
    // as it was.
    ZSmartPtr<ZARPQuery> arp;
    ZARPQuery::create(arp);
    ZSmartPtr<ZData> hardware;
    // Kept so that a later attempt can wake the computer.
    if (arp && arp->lookup(peer->address(), hardware).succeeded() && hardware)
      m_settings->setMacAddress(hardware);
  }
  zLog(kTag, this, 3, "connected, self %s, peer %s", describe(local).c_str(),
       describe(peer).c_str());
  if (!local) {
    zLog(kTag, this, 1, "[socketName] error");
    return kZResultRFBConnectionError;
  }
  ZSmartPtr<ZString> agentKind;
  m_settings->useAgentKind(agentKind);
  // Dialling this computer's own network address gives both ends the same address, and dialling
  // loopback is caught by the second test. Port 5901 on loopback passes, so a forwarded port still
  // works.
  if (hvIsText(agentKind, "agent.useAgentNone") && peer && peer->port() == kVNCPort &&
      peer->address() &&
      (peer->address()->isEqual(local->address()) || peer->address()->isLoopback())) {
    zLog(kTag, this, 1, "refusing a VNC connection to this computer's own screen");
    return kZResultRFBConnectToSelf;
  }
  return kZResultOK;
}

// The guard supplies the one mutex level tcpAttempt() expects. After a failure the streams keep
// their earlier value, which is null on a first attempt.
ZResult HVRemoteConnector::connect(ZSocketFactory *factory) {
  ZLockGuard guard(&m_mutex);
  ZResult result = tcpAttempt(false, factory);
  if (result.failed()) return result;
  m_socketConnector->inputStream(m_inputStream);
  m_socketConnector->outputStream(m_outputStream);
  return result;
}

ZResult HVRemoteConnector::connectWithTunnel(bool) {
  ZLockGuard guard(&m_mutex);
  // No SSH connector is registered; connecting to the SSH server anyway
  // would hand the protocol the wrong peer.
  if (m_sshTunnelSettings) {
    zLog(kTag, this, 1, "SSH tunnel requested, but no SSH connector is available");
    return kZResultNotImplemented;
  }
  // Tunnel settings were ruled out above, so the target here is the computer or its RD Gateway.
  ZResult result = tcpAttempt(true, nullptr);
  if (result.failed()) return result;
  m_socketConnector->inputStream(m_inputStream);
  m_socketConnector->outputStream(m_outputStream);
  return result;
}

ZResult HVRemoteConnector::connectThroughCloud() {
  ZLockGuard guard(&m_mutex);
  if (m_cancelled) return kZResultCancelled;
  zLog(kTag, this, 1, "no cloud connector is available");
  return kZResultNotImplemented;
}

// The flag is set and the socket connector read under one lock, then the lock is dropped before
// the connector is called. The local reference keeps that connector alive meanwhile.
void HVRemoteConnector::cancel() {
  ZLockGuard guard(&m_mutex);
  if (m_cancelled) return;
  zLog(kTag, this, 3, "cancelling...");
  m_cancelled = true;
  ZSmartPtr<ZSocketConnector> connector = m_socketConnector;
  guard.unlock();
  if (connector) ignoreResult(connector->cancel(), "cancelling reports nothing the caller acts on");
  zLog(kTag, this, 3, "cancelled");
}

bool HVRemoteConnector::isCancelled() {
  ZLockGuard guard(&m_mutex);
  return m_cancelled;
}

// Null until a connect form has succeeded.
void HVRemoteConnector::inputStream(ZSmartPtr<ZInputStream> &out) {
  ZLockGuard guard(&m_mutex);
  out = m_inputStream;
}

void HVRemoteConnector::outputStream(ZSmartPtr<ZOutputStream> &out) {
  ZLockGuard guard(&m_mutex);
  out = m_outputStream;
}

// Set just before connecting, so it is also filled after a failed connect; an attempt that ends
// earlier leaves the previous value.
void HVRemoteConnector::endpoint(ZSmartPtr<ZHostEndpoint> &out) {
  ZLockGuard guard(&m_mutex);
  out = m_endpoint;
}

void HVRemoteConnector::sshConnector(ZSmartPtr<ZObject> &out) {
  ZLockGuard guard(&m_mutex);
  out = m_sshConnector;
}

void HVRemoteConnector::cloudConnector(ZSmartPtr<ZObject> &out) {
  ZLockGuard guard(&m_mutex);
  out = m_cloudConnector;
}

void HVRemoteConnector::hyperResult(ZSmartPtr<ZDictionary> &out) { out = nullptr; }

void HVRemoteConnector::hyperConnection(ZSmartPtr<MHVHyperConnection> &out) {
  ZLockGuard guard(&m_mutex);
  out = m_hyperConnection;
}

// Replaces the held connection under the mutex, so a reader on another thread gets either the old
// one or the new one. Null drops it.
void HVRemoteConnector::setHyperConnection(MHVHyperConnection *connection) {
  ZLockGuard guard(&m_mutex);
  m_hyperConnection = connection;
}
