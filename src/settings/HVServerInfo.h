// What the client knows of a computer before any settings record exists for
// it (a scan result): name, host, operating system, addresses, availability
// and permission flags, and its protocol endpoints (HVServerInfoConnection),
// kept sorted by rank.
//
// Threading: none; one record is used by one thread at a time.
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"

class ZArray;
class ZDictionary;
class ZMutableArray;
class ZString;

class HVServerInfoConnection : public ZObject {
  Z_DECLARE_CLASS(HVServerInfoConnection, ZObject)

 public:
  HVServerInfoConnection(ZString* type, int64_t port, int32_t versionMajor,
                         int32_t versionMinor);
  ~HVServerInfoConnection() override;

  ZString* type() const { return m_type; }
  int64_t port() const { return m_port; }
  // The RFB version of a VNC endpoint; 0 for other kinds.
  int32_t versionMajor() const { return m_versionMajor; }
  int32_t versionMinor() const { return m_versionMinor; }
  // For an HVP endpoint: reached over TCP (else UDP). True when created.
  bool isTCP() const { return m_tcp; }
  void setTCP(bool tcp) { m_tcp = tcp; }
  // Sort rank: VNC 0 (1 off port 5900), RDP 100 (101 off 3389), SSH 200
  // (201 off 22), anything else 0.
  int rank() const;

  // Equal type and port.
  bool isEqual(const ZObject* other) const override;
  void description(ZSmartPtr<ZString>& out) const override;

 private:
  ZSmartPtr<ZString> m_type;
  int64_t m_port;
  int32_t m_versionMajor;
  int32_t m_versionMinor;
  bool m_tcp = true;
};

class HVServerInfo : public ZObject {
  Z_DECLARE_CLASS(HVServerInfo, ZObject)

 public:
  HVServerInfo();
  ~HVServerInfo() override;

  ZString* name() const { return m_name; }
  void setName(ZString* name) { m_name = name; }
  ZString* host() const { return m_host; }
  void setHost(ZString* host) { m_host = host; }
  ZString* serverUid() const { return m_serverUid; }
  void setServerUid(ZString* uid) { m_serverUid = uid; }
  // "windows", "macOS" or "linux" are the values the settings recognise.
  ZString* operatingSystem() const { return m_os; }
  void setOperatingSystem(ZString* os) { m_os = os; }
  // The version texts a scan reported, such as "10 Pro" or "14.0"; null
  // when unknown.
  ZString* windowsVersion() const { return m_windowsVersion; }
  void setWindowsVersion(ZString* version) { m_windowsVersion = version; }
  ZString* macOSVersion() const { return m_macOSVersion; }
  void setMacOSVersion(ZString* version) { m_macOSVersion = version; }
  // The server is known to be a Mac.
  bool isMac() const { return m_mac; }
  void setMac(bool flag) { m_mac = flag; }
  // The server offers file transfer.
  bool hasFileTransfer() const { return m_fileTransfer; }
  void setFileTransfer(bool flag) { m_fileTransfer = flag; }
  ZObject* addresses() const { return m_addresses; }
  void setAddresses(ZObject* addresses) { m_addresses = addresses; }
  void setAvailable(bool flag) { m_available = flag; }
  void setCloudAvailable(bool flag) { m_cloudAvailable = flag; }
  void setLocalAvailable(bool flag) { m_localAvailable = flag; }

  // Each appends an endpoint and sorts the list by rank (stable).
  void addConnection(ZString* type, int64_t port);
  void addVNCConnection(int64_t port, int32_t versionMajor, int32_t versionMinor);
  void addHVPConnection(int64_t port, bool tcp);
  void connections(ZSmartPtr<ZArray>& out) const;
  // A new array of the VNC, RDP and HVP endpoints, in list order.
  void screenConnections(ZSmartPtr<ZMutableArray>& out) const;
  // ZNotFound when there is none.
  uint64_t indexOfConnectionType(const ZString* type) const;
  uint64_t indexOfConnection(const ZString* type, int64_t port) const;

  // The host without the cloud host suffix when it ends with it, else null.
  void cloudMachineID(ZSmartPtr<ZString>& out) const;
  bool isAvailable() const;
  // Chat capability: the array holds the text "chat".
  void setCapabilities(const ZArray* capabilities);
  bool hasChat() const { return m_chat; }
  // "allow_system_reporting" and "allow_system_actions".
  void setPermissions(const ZDictionary* permissions);
  bool allowsSystemReporting() const { return m_systemReporting; }
  bool allowsSystemActions() const { return m_systemActions; }

  bool isEqual(const ZObject* other) const override;
  void description(ZSmartPtr<ZString>& out) const override;

 private:
  void insertSorted(HVServerInfoConnection* connection);

  ZSmartPtr<ZString> m_name;
  ZSmartPtr<ZString> m_host;
  ZSmartPtr<ZMutableArray> m_connections;
  bool m_available = false;
  ZSmartPtr<ZObject> m_addresses;
  bool m_cloudAvailable = false;
  bool m_chat = false;
  bool m_systemReporting = false;
  bool m_systemActions = false;
  bool m_localAvailable = false;
  ZSmartPtr<ZString> m_serverUid;
  ZSmartPtr<ZString> m_os;
  ZSmartPtr<ZString> m_windowsVersion;
  ZSmartPtr<ZString> m_macOSVersion;
  bool m_mac = false;
  bool m_fileTransfer = false;
};
