#include "settings/HVServerInfo.h"

#include "foundation/ZArray.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZString.h"
#include "settings/HVCloudHosts.h"
#include "settings/HVSettingsKeys.h"

Z_CLASS_NAME_DEF(HVServerInfoConnection);
Z_CLASS_NAME_DEF(HVServerInfo);

HVServerInfoConnection::HVServerInfoConnection(ZString* type, int64_t port,
                                               int32_t versionMajor, int32_t versionMinor)
    : m_type(type), m_port(port), m_versionMajor(versionMajor), m_versionMinor(versionMinor) {}

HVServerInfoConnection::~HVServerInfoConnection() = default;

int HVServerInfoConnection::rank() const {
  if (hvIsText(m_type, "connectionTypeVNC")) return m_port == 5900 ? 0 : 1;
  if (hvIsText(m_type, "connectionTypeRDP")) return m_port == 3389 ? 100 : 101;
  if (hvIsText(m_type, "connectionTypeSSH")) return m_port == 22 ? 200 : 201;
  return 0;
}

bool HVServerInfoConnection::isEqual(const ZObject* other) const {
  auto* connection = zCast<HVServerInfoConnection>(other);
  return connection && ZString::equalStrings(m_type, connection->m_type) &&
         m_port == connection->m_port;
}

void HVServerInfoConnection::description(ZSmartPtr<ZString>& out) const {
  ZString::stringWithCFormat(out, "<HVServerInfoConnection {%p}: %s>",
                             static_cast<const void*>(this),
                             m_type ? m_type->UTF8String() : "NULL");
}

HVServerInfo::HVServerInfo() { ZMutableArray::create(m_connections); }

HVServerInfo::~HVServerInfo() = default;

void HVServerInfo::insertSorted(HVServerInfoConnection* connection) {
  // After every endpoint of the same or a lower rank, so equal ranks keep
  // their order of arrival.
  uint64_t index = m_connections->count();
  while (index > 0) {
    auto* previous =
        zCast<HVServerInfoConnection>(m_connections->objectAtIndexUnretained(index - 1));
    if (previous && previous->rank() <= connection->rank()) break;
    --index;
  }
  m_connections->insertObjectAtIndex(connection, index);
}

void HVServerInfo::addConnection(ZString* type, int64_t port) {
  ZSmartPtr<HVServerInfoConnection> connection(new HVServerInfoConnection(type, port, 0, 0));
  insertSorted(connection);
}

void HVServerInfo::addVNCConnection(int64_t port, int32_t versionMajor, int32_t versionMinor) {
  ZSmartPtr<HVServerInfoConnection> connection(
      new HVServerInfoConnection(hvKey("connectionTypeVNC"), port, versionMajor, versionMinor));
  insertSorted(connection);
}

void HVServerInfo::addHVPConnection(int64_t port, bool tcp) {
  ZSmartPtr<HVServerInfoConnection> connection(
      new HVServerInfoConnection(hvKey("connectionTypeHVP"), port, 0, 0));
  connection->setTCP(tcp);
  insertSorted(connection);
}

void HVServerInfo::connections(ZSmartPtr<ZArray>& out) const { out = m_connections.get(); }

void HVServerInfo::screenConnections(ZSmartPtr<ZMutableArray>& out) const {
  ZMutableArray::create(out);
  for (uint64_t i = 0; i < m_connections->count(); ++i) {
    auto* connection =
        zCast<HVServerInfoConnection>(m_connections->objectAtIndexUnretained(i));
    if (!connection) continue;
    ZString* type = connection->type();
    if (hvIsText(type, "connectionTypeVNC") || hvIsText(type, "connectionTypeRDP") ||
        hvIsText(type, "connectionTypeHVP"))
      out->addObject(connection);
  }
}

uint64_t HVServerInfo::indexOfConnectionType(const ZString* type) const {
  for (uint64_t i = 0; i < m_connections->count(); ++i) {
    auto* connection =
        zCast<HVServerInfoConnection>(m_connections->objectAtIndexUnretained(i));
    if (connection && ZString::equalStrings(connection->type(), type)) return i;
  }
  return ZNotFound;
}

uint64_t HVServerInfo::indexOfConnection(const ZString* type, int64_t port) const {
  for (uint64_t i = 0; i < m_connections->count(); ++i) {
    auto* connection =
        zCast<HVServerInfoConnection>(m_connections->objectAtIndexUnretained(i));
    if (connection && ZString::equalStrings(connection->type(), type) &&
        connection->port() == port)
      return i;
  }
  return ZNotFound;
}

void HVServerInfo::cloudMachineID(ZSmartPtr<ZString>& out) const {
  out = nullptr;
  ZSmartPtr<ZString> suffix;
  hvCloudHostSuffix(suffix);
  if (!m_host || !suffix || suffix->length() == 0 || !m_host->hasSuffix(suffix)) return;
  m_host->substringToIndex(out, m_host->length() - suffix->length());
}

bool HVServerInfo::isAvailable() const {
  ZSmartPtr<ZString> machineID;
  cloudMachineID(machineID);
  if (machineID) return m_cloudAvailable || m_available;
  return m_localAvailable || m_available || m_connections->count() > 0;
}

void HVServerInfo::setCapabilities(const ZArray* capabilities) {
  m_chat = capabilities && capabilities->containsObject(hvKey("chat"));
}

void HVServerInfo::setPermissions(const ZDictionary* permissions) {
  m_systemReporting = permissions && permissions->boolForKey(hvKey("allow_system_reporting"));
  m_systemActions = permissions && permissions->boolForKey(hvKey("allow_system_actions"));
}

bool HVServerInfo::isEqual(const ZObject* other) const {
  auto* info = zCast<HVServerInfo>(other);
  if (!info) return false;
  ZSmartPtr<ZString> a, b;
  cloudMachineID(a);
  info->cloudMachineID(b);
  return ZString::equalStrings(a, b) && m_connections->isEqual(info->m_connections) &&
         ZString::equalStrings(m_name, info->m_name) &&
         ZString::equalStrings(m_host, info->m_host) &&
         ZObject::equalObjects(m_addresses, info->m_addresses);
}

void HVServerInfo::description(ZSmartPtr<ZString>& out) const {
  ZSmartPtr<ZMutableString> text;
  ZMutableString::create(text);
  text->appendUTF8String("<HVServerInfo: name ");
  if (m_name) text->appendString(m_name);
  text->appendUTF8String(" ");
  if (m_host) {
    text->appendUTF8String("host ");
    text->appendString(m_host);
    text->appendUTF8String(" ");
  }
  if (m_os) {
    text->appendUTF8String("os ");
    text->appendString(m_os);
    text->appendUTF8String(" ");
  }
  if (m_addresses) {
    ZSmartPtr<ZString> shown;
    m_addresses->description(shown);
    text->appendUTF8String(" addr ");
    if (shown) text->appendString(shown);
    text->appendUTF8String(" ");
  }
  if (m_serverUid) {
    text->appendUTF8String("serveruid: ");
    text->appendString(m_serverUid);
  }
  text->appendUTF8String(" ");
  for (uint64_t i = 0; i < m_connections->count(); ++i) {
    auto* connection =
        zCast<HVServerInfoConnection>(m_connections->objectAtIndexUnretained(i));
    if (!connection) continue;
    ZSmartPtr<ZString> line;
    ZString::stringWithCFormat(line, "\n%s on %lld",
                               connection->type() ? connection->type()->UTF8String() : "",
                               static_cast<long long>(connection->port()));
    text->appendString(line);
  }
  text->appendUTF8String(":>>>");
  out = text.get();
}
