// Reaches the remote computer for a protocol connection and hands it a
// connected stream pair: picks the host and port (the computer, its RD
// Gateway or its SSH server), applies the host alias table, wakes the
// computer by Wake-on-LAN when its hardware address is known, and connects
// over TCP (through the proxy when allowed) or through a caller's socket
// factory (ZUDP). SSH tunnels and the cloud are reached through
// implementations registered under "HVConnectorSSH" and "HVConnectorGS";
// with none registered those forms fail instead of waiting.
//
// One connector per connection attempt: create, one connect form, then read
// the streams. Results: 0; a socket connector's failure (-1500 the name did
// not resolve, -2 time-out, -700 the proxy failed ...);
// kZResultRFBConnectionError when the socket has no local endpoint;
// kZResultRFBConnectToSelf for a direct VNC connection to this computer's
// own port 5900; kZResultCancelled after cancel(); kZResultNotImplemented
// when the tunnel or cloud connector is missing.
// Logs under the tag "RemoteConnector".
//
// Threading: any thread. A recursive mutex guards every member; it is
// released around the blocking connect so cancel() can run meanwhile from
// another thread. No callbacks.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"

class MHVHyperConnection;
class RFBServerSettings;
class SSHServerSettings;
class ZData;
class ZDictionary;
class ZHostEndpoint;
class ZInputStream;
class ZObject;
class ZOutputStream;
class ZSocketConnector;
class ZSocketFactory;
class ZString;

class HVRemoteConnector : public ZObject {
  Z_DECLARE_CLASS(HVRemoteConnector, ZObject)

 public:
  // Seconds each resolved address gets to connect.
  static constexpr double kConnectTimeout = 30.0;

  // Retains the settings record, the SSH tunnel settings and the host alias
  // table (host name -> array of address texts); the last two may be null.
  static void create(ZSmartPtr<HVRemoteConnector> &out, RFBServerSettings *settings,
                     SSHServerSettings *sshTunnelSettings, ZDictionary *hostAliases,
                     uint32_t options);
  ~HVRemoteConnector() override;

  // Direct connection, never through a proxy; sockets from the factory when
  // given (ZUDP), else TCP.
  ZResult connect(ZSocketFactory *factory);
  // Through the configured "tcp" proxy, or through the SSH tunnel when
  // tunnel settings were given.
  ZResult connectWithTunnel(bool tunnelFlag);
  // Through the cloud connector.
  ZResult connectThroughCloud();
  // Stops every attempt; idempotent.
  void cancel();
  bool isCancelled();

  void inputStream(ZSmartPtr<ZInputStream> &out);
  void outputStream(ZSmartPtr<ZOutputStream> &out);
  // Host and port of the last attempt, or null.
  void endpoint(ZSmartPtr<ZHostEndpoint> &out);
  // The SSH and cloud connectors, or null (none is registered yet).
  void sshConnector(ZSmartPtr<ZObject> &out);
  void cloudConnector(ZSmartPtr<ZObject> &out);
  // The cloud link's description; null without a cloud connection.
  void hyperResult(ZSmartPtr<ZDictionary> &out);
  // The cloud set-up's Hyper connection, or null; the cloud connector sets
  // it when its set-up succeeds.
  void hyperConnection(ZSmartPtr<MHVHyperConnection> &out);
  void setHyperConnection(MHVHyperConnection *connection);

  // The host and port a TCP attempt goes to, after the alias table; port
  // -1 when no rule gives one.
  void chooseTarget(ZSmartPtr<ZString> &host, int32_t &port);

 private:
  HVRemoteConnector(RFBServerSettings *settings, SSHServerSettings *sshTunnelSettings,
                    ZDictionary *hostAliases, uint32_t options);

  // Called with the mutex held; releases it around the connect.
  ZResult tcpAttempt(bool useProxy, ZSocketFactory *factory);
  // As the public form; named: the host before the alias table.
  void chooseTarget(ZSmartPtr<ZString> &host, int32_t &port, ZSmartPtr<ZString> &named);
  void wakeOnLAN(ZString *host);
  // The record's hardware address when it is a usable 6-byte one; logs
  // why not otherwise.
  void hardwareAddress(ZSmartPtr<ZData> &out);
  // viaProxy: the socket's peer is the proxy.
  ZResult checkConnectedSocket(bool viaProxy);

  pthread_mutex_t m_mutex;
  ZSmartPtr<RFBServerSettings> m_settings;
  ZSmartPtr<SSHServerSettings> m_sshTunnelSettings;
  ZSmartPtr<ZDictionary> m_hostAliases;
  ZSmartPtr<ZHostEndpoint> m_endpoint;
  ZSmartPtr<ZObject> m_cloudConnector;
  ZSmartPtr<ZObject> m_sshConnector;
  ZSmartPtr<MHVHyperConnection> m_hyperConnection;
  ZSmartPtr<ZInputStream> m_inputStream;
  ZSmartPtr<ZOutputStream> m_outputStream;
  ZSmartPtr<ZSocketConnector> m_socketConnector;
  [[maybe_unused]] uint32_t m_options;  // the connect options this connector was made with
  bool m_cancelled = false;
};
