#include "connection/HVRemoteConnector.h"

#include <gtest/gtest.h>

#include <string>

#include "connection/ConnectionTesting_test.h"
#include "foundation/ZArray.h"
#include "foundation/ZClassFactory.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZLog.h"
#include "foundation/ZNumber.h"
#include "net/ZHostEndpoint.h"
#include "settings/SSHServerSettings.h"

using connectiontest::record;
using connectiontest::text;

namespace {

// One row of the target table: the last two fields are what chooseTarget() must give, those
// between them and the name are the input. The computer itself is pc.example:5901 in each row.
struct TargetCase {
  const char *name;
  const char *type;
  bool gateway;
  bool tunnel;
  const char *tunnelHost;  // null: key absent
  int tunnelPort;          // 0: key absent
  const char *alias;       // null: no table; "": empty entry; else ","-separated
  const char *host;
  int32_t port;
};

TEST(HVRemoteConnectorTest, ChoosesComputerGatewayOrTunnelHost) {
  // A tunnel wins over a gateway, and a gateway counts for RDP alone. In "tunnel host and port"
  // both are on and ssh.example:2222 is chosen. A tunnel with an empty host and no port falls back
  // to the computer's name and SSH's port 22. An alias replaces the host and leaves the port at
  // 5901.
  const TargetCase cases[] = {
      {"computer", "connectionTypeVNC", false, false, nullptr, 0, nullptr, "pc.example", 5901},
      {"gateway", "connectionTypeRDP", true, false, nullptr, 0, nullptr, "gw.example", 8443},
      {"gateway off", "connectionTypeRDP", false, false, nullptr, 0, nullptr, "pc.example", 5901},
      {"gateway ignored for VNC", "connectionTypeVNC", true, false, nullptr, 0, nullptr,
       "pc.example", 5901},
      {"tunnel without host or port", "connectionTypeVNC", false, true, "", 0, nullptr,
       "pc.example", 22},
      {"tunnel host and port", "connectionTypeRDP", true, true, "ssh.example", 2222, nullptr,
       "ssh.example", 2222},
      {"alias", "connectionTypeVNC", false, false, nullptr, 0, "10.1.2.3", "10.1.2.3", 5901},
      {"empty alias entry", "connectionTypeVNC", false, false, nullptr, 0, "", "pc.example", 5901},
      {"first of two aliases", "connectionTypeVNC", false, false, nullptr, 0, "10.1.2.3,10.4.5.6",
       "10.1.2.3", 5901},
      {"empty first alias", "connectionTypeVNC", false, false, nullptr, 0, ",10.4.5.6",
       "pc.example", 5901},
  };
  for (const TargetCase &c : cases) {
    SCOPED_TRACE(c.name);
    ZSmartPtr<RFBServerSettings> settings = record(c.type, "pc.example", 5901);
    // The gateway's host and port are stored below in each row, even with the switch off, so
    // "gateway off" shows that the switch decides and not the mere presence of the keys.
    EXPECT_EQ(settings->setBoolForKey(c.gateway, hvKey("rdp.tsgEnabled")), kZResultOK);
    EXPECT_EQ(settings->setObjectForKey(text("gw.example"), hvKey("rdp.tsgHost")), kZResultOK);
    EXPECT_EQ(settings->setIntForKey(8443, hvKey("rdp.tsgPort")), kZResultOK);
    ZSmartPtr<SSHServerSettings> tunnel;
    if (c.tunnel) {
      tunnel = new SSHServerSettings(nullptr);
      if (c.tunnelHost)
        EXPECT_EQ(tunnel->setObjectForKey(text(c.tunnelHost), hvKey("ssh.tunnelHost")), kZResultOK);
      if (c.tunnelPort)
        EXPECT_EQ(tunnel->setIntForKey(c.tunnelPort, hvKey("ssh.tunnelPort")), kZResultOK);
    }
    ZSmartPtr<ZDictionary> aliases;
    if (c.alias) {
      ZSmartPtr<ZMutableArray> entry;
      ZMutableArray::create(entry);
      if (*c.alias) {
        std::string rest = c.alias;
        for (size_t comma; (comma = rest.find(',')) != std::string::npos; rest.erase(0, comma + 1))
          entry->addObject(text(rest.substr(0, comma)));
        entry->addObject(text(rest));
      }
      ZSmartPtr<ZMutableDictionary> table;
      ZMutableDictionary::createEmpty(table);
      table->setObjectForKey(entry, text("pc.example"));
      // Keeps the table alive beyond this block, where the local pointer to it ends.
      aliases = table.get();
    }
    ZSmartPtr<HVRemoteConnector> connector;
    HVRemoteConnector::create(connector, settings, tunnel, aliases, 0);
    ZSmartPtr<ZString> host;
    // No row expects 0, so a port that chooseTarget() did not write would be noticed.
    int32_t port = 0;
    connector->chooseTarget(host, port);
    ASSERT_TRUE(host);
    EXPECT_EQ(host->stdString(), c.host);
    EXPECT_EQ(port, c.port);
  }
}

// A stored port beyond 32 bits (an imported file's "4294967739") is no
// port, not 443 after a cut; so is anything outside 1...65535.
TEST(HVRemoteConnectorTest, PortsBeyondTheRangeAreNoPort) {
  // Pairs of the stored port and the chosen one, -1 meaning none. 4294967739 is 2^32 + 443, which
  // a cut to 32 bits would turn into 443. 1 and 65535 are the ends of the range and must pass
  // unchanged.
  const std::pair<int64_t, int32_t> ports[] = {
      {4294967739ll, -1}, {0, -1}, {-1, -1}, {65536, -1}, {65535, 65535}, {1, 1},
  };
  for (const auto &[stored, chosen] : ports) {
    // The same number goes in as the gateway's port and then also as the tunnel's, which wins
    // although the gateway stays on. A bad port must not be replaced by the record's 3389, nor by
    // the 22 that an absent tunnel port gives.
    for (bool tunnelled : {false, true}) {
      SCOPED_TRACE(std::string(tunnelled ? "tunnel " : "gateway ") + std::to_string(stored));
      ZSmartPtr<RFBServerSettings> settings = record("connectionTypeRDP", "pc.example", 3389);
      EXPECT_EQ(settings->setBoolForKey(true, hvKey("rdp.tsgEnabled")), kZResultOK);
      EXPECT_EQ(settings->setObjectForKey(text("gw.example"), hvKey("rdp.tsgHost")), kZResultOK);
      ZSmartPtr<ZNumber> number;
      // A 64-bit number object carries the value into the settings uncut.
      ZNumber::numberWithLongLong(number, stored);
      EXPECT_EQ(settings->setObjectForKey(number, hvKey("rdp.tsgPort")), kZResultOK);
      ZSmartPtr<SSHServerSettings> tunnel;
      if (tunnelled) {
        tunnel = new SSHServerSettings(nullptr);
        EXPECT_EQ(tunnel->setObjectForKey(number, hvKey("ssh.tunnelPort")), kZResultOK);
      }
      ZSmartPtr<HVRemoteConnector> connector;
      HVRemoteConnector::create(connector, settings, tunnel, nullptr, 0);
      ZSmartPtr<ZString> host;
      int32_t port = 0;
      connector->chooseTarget(host, port);
      EXPECT_EQ(port, chosen);
    }
  }
}

// Nothing is woken or dialled for a target without an address or a port.
TEST(HVRemoteConnectorTest, RecordWithoutAddressFailsAsUnresolved) {
  // The first row lacks the address, the others have a port just outside 1...65535 on either side.
  const std::pair<const char *, int32_t> targets[] = {
      {"", 5900}, {"127.0.0.1", 0}, {"127.0.0.1", -1}, {"127.0.0.1", 65536},
  };
  for (const auto &[address, port] : targets) {
    SCOPED_TRACE(std::string(address) + " " + std::to_string(port));
    ZSmartPtr<HVRemoteConnector> connector;
    HVRemoteConnector::create(connector, record("connectionTypeVNC", address, port), nullptr,
                              nullptr, 0);
    EXPECT_EQ(connector->connect(nullptr), kZResultRFBAddressResolveError);
    ZSmartPtr<ZHostEndpoint> endpoint;
    connector->endpoint(endpoint);
    // No endpoint was made, so the connect gave up before it had anything to dial.
    EXPECT_FALSE(endpoint);
  }
}

// Without a record the port becomes -1 and not the 0 it was set to, and connect() reports invalid
// arguments, which differs from the unresolved address of an incomplete record.
TEST(HVRemoteConnectorTest, ConnectorWithoutARecordHasNoTarget) {
  ZSmartPtr<HVRemoteConnector> connector;
  HVRemoteConnector::create(connector, nullptr, nullptr, nullptr, 0);
  ZSmartPtr<ZString> host;
  int32_t port = 0;
  connector->chooseTarget(host, port);
  EXPECT_FALSE(host);
  EXPECT_EQ(port, -1);
  EXPECT_EQ(connector->connect(nullptr), kZResultInvalidArguments);
}

// Neither an SSH nor a cloud connector is registered: both forms fail at
// once instead of connecting to the wrong peer or waiting for ever.
TEST(HVRemoteConnectorTest, TunnelAndCloudFailWithoutTheirConnectors) {
  ZSmartPtr<SSHServerSettings> tunnel(new SSHServerSettings(nullptr));
  ZSmartPtr<HVRemoteConnector> connector;
  HVRemoteConnector::create(connector, record("connectionTypeVNC", "127.0.0.1", 1), tunnel, nullptr,
                            0);
  ZSmartPtr<ZObject> ssh;
  connector->sshConnector(ssh);
  EXPECT_FALSE(ssh);
  EXPECT_EQ(connector->connectWithTunnel(false), kZResultNotImplemented);

  HVRemoteConnector::create(connector, record("connectionTypeHVP", "machine", 1, "agent.useCloud"),
                            nullptr, nullptr, 0);
  EXPECT_EQ(connector->connectThroughCloud(), kZResultNotImplemented);
  ZSmartPtr<ZDictionary> hyper;
  connector->hyperResult(hyper);
  EXPECT_FALSE(hyper);
}

// Stands in for the cloud connector, which registers under its own name.
class HVConnectorGS : public ZObject {
  Z_DECLARE_CLASS(HVConnectorGS, ZObject)
 public:
  static ZObject *createInstance() { return new HVConnectorGS; }
};
Z_CLASS_NAME_DEF(HVConnectorGS);
const ZClassRegistration gCloudConnector(HVConnectorGS::kClassName, &HVConnectorGS::createInstance);

// The connector finds its helpers by name, whatever string object names them.
TEST(HVRemoteConnectorTest, CloudRecordsGetTheRegisteredCloudConnector) {
  ZSmartPtr<HVRemoteConnector> connector;
  HVRemoteConnector::create(connector, record("connectionTypeHVP", "machine", 1, "agent.useCloud"),
                            nullptr, nullptr, 0);
  ZSmartPtr<ZObject> cloud;
  connector->cloudConnector(cloud);
  ASSERT_TRUE(cloud);
  EXPECT_NE(zCast<HVConnectorGS>(cloud.get()), nullptr);

  HVRemoteConnector::create(connector, record("connectionTypeVNC", "machine", 1), nullptr, nullptr,
                            0);
  // The pointer still holds the object from the first call; for a record that does not use the
  // cloud the connector must clear it.
  connector->cloudConnector(cloud);
  EXPECT_FALSE(cloud);
}

TEST(HVRemoteConnectorTest, CancelIsIdempotentAndStopsLaterConnects) {
  ZSmartPtr<HVRemoteConnector> connector;
  HVRemoteConnector::create(connector, record("connectionTypeVNC", "127.0.0.1", 1), nullptr,
                            nullptr, 0);
  ZLogCapture log;
  connector->cancel();
  connector->cancel();
  EXPECT_TRUE(connector->isCancelled());
  int cancelling = 0;
  // Adds one for each line that is exactly "cancelling...", so a second cancel() that did its work
  // again would give 2.
  for (const std::string &line : log.lines()) cancelling += line == "cancelling...";
  EXPECT_EQ(cancelling, 1);
  // The cancelled state lasts: none of the three ways to connect resets it, and each reports the
  // cancel instead of the error its record would lead to.
  EXPECT_EQ(connector->connect(nullptr), kZResultCancelled);
  EXPECT_EQ(connector->connectWithTunnel(false), kZResultCancelled);
  EXPECT_EQ(connector->connectThroughCloud(), kZResultCancelled);
}

}  // namespace
