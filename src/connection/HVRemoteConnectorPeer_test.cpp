// The remote connector against real listeners on loopback, and through
// dante's SOCKS server.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include "connection/ConnectionTesting_test.h"
#include "connection/HVRemoteConnector.h"
#include "foundation/ZClassFactory.h"
#include "foundation/ZData.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZArray.h"
#include "foundation/ZInputStream.h"
#include "foundation/ZLog.h"
#include "foundation/ZOutputStream.h"
#include "net/ProxyTesting_test.h"
#include "net/ZARPQuery.h"
#include "net/ZHostEndpoint.h"
#include "net/ZNetTesting.h"
#include "net/ZProxyClient.h"
#include "net/ZProxyInfo.h"
#include "net/ZProxySettingsCustom.h"
#include "net/ZSocket.h"
#include "net/ZSocketAddress.h"
#include "net/ZSocketEndpoint.h"
#include "support/Wait.h"

using connectiontest::openDescriptors;
using connectiontest::record;
using connectiontest::text;

namespace {

// The address the tests store as already known. It differs from what NeighbourTable answers, which
// begins 02 AA, so a kept address can be told from a learnt one.
const uint8_t kHardware[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};

// Writes the message to the connector's output stream and reads as many bytes back from its input.
// A missing stream or a failed write gives "<no streams>", which none of the tests sends, so the
// caller's comparison fails instead of a null stream being used.
std::string echo(HVRemoteConnector *connector, const std::string &message) {
  ZSmartPtr<ZInputStream> in;
  ZSmartPtr<ZOutputStream> out;
  connector->inputStream(in);
  connector->outputStream(out);
  if (!in || !out || out->write(message.data(), message.size()).failed()) return "<no streams>";
  return proxytest::readExactly(in, message.size());
}

// Passes neither tunnel settings nor an alias table, so the record's own host and port are the
// target. The tests that need aliases call create() themselves.
ZSmartPtr<HVRemoteConnector> connectorFor(RFBServerSettings *settings) {
  ZSmartPtr<HVRemoteConnector> connector;
  HVRemoteConnector::create(connector, settings, nullptr, nullptr, 0);
  return connector;
}

// Matches whole lines. A text that was not logged gives the number of lines, so a caller must
// compare the result with log.lines().size() before it relies on the position.
size_t lineIndex(const ZLogCapture &log, const std::string &text) {
  std::vector<std::string> lines = log.lines();
  return std::find(lines.begin(), lines.end(), text) - lines.begin();
}

TEST(HVRemoteConnectorPeerTest, ConnectsOverIPv4AndIPv6) {
  struct Case {
    int family;
    const char *host;
  } cases[] = {{AF_INET, "127.0.0.1"}, {AF_INET6, "::1"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.host);
    proxytest::EchoServer server(c.family);
    ASSERT_GT(server.port(), 0);
    ZSmartPtr<HVRemoteConnector> connector =
        connectorFor(record("connectionTypeVNC", c.host, server.port()));
    ASSERT_EQ(connector->connect(nullptr), kZResultOK);
    EXPECT_EQ(echo(connector, "hello"), "hello");
    // The endpoint describes the peer that was dialled: its port has to be the listener's, not the
    // ephemeral one of the local socket.
    ZSmartPtr<ZHostEndpoint> endpoint;
    connector->endpoint(endpoint);
    ASSERT_TRUE(endpoint);
    EXPECT_EQ(endpoint->port(), server.port());
  }
}

TEST(HVRemoteConnectorPeerTest, RefusedPortFailsWithoutLeakingASocket) {
  // Counted outside the inner block, so that the connector and its streams are gone when the
  // descriptors are counted again; what is left over then is a leak.
  const int before = openDescriptors();
  {
    const int port = wztest::freeLoopbackPort();
    ZSmartPtr<HVRemoteConnector> connector =
        connectorFor(record("connectionTypeVNC", "127.0.0.1", port));
    EXPECT_EQ(connector->connect(nullptr), kZResultSocketConnectionRefused);
    // After a failed connect the connector must hand out no stream, or a caller could take it for
    // connected.
    ZSmartPtr<ZInputStream> in;
    connector->inputStream(in);
    EXPECT_FALSE(in);
  }
  EXPECT_EQ(openDescriptors(), before);
}

// The listener's queue is full, so the connect would wait out its whole
// time-out; cancel from another thread ends it at once. A cancel that lands
// during the name look-up leaves the resolver's worker to finish inside
// getaddrinfo, holding a netlink socket a little longer: the descriptors are
// waited for, and a leaked one never comes back.
TEST(HVRemoteConnectorPeerTest, CancelEndsAConnectToAListenerThatNeverAccepts) {
  const int before = openDescriptors();
  {
    proxytest::BlackHole hole;
    ASSERT_GT(hole.port(), 0);
    // A second baseline that includes the sockets of the hole. It lets the test check the
    // connector's descriptors while the hole is still open, apart from those of the hole itself.
    const int withHole = openDescriptors();
    ZSmartPtr<HVRemoteConnector> connector =
        connectorFor(record("connectionTypeVNC", "127.0.0.1", hole.port()));
    std::atomic<int32_t> result{1};
    std::thread worker([&] { result = connector->connect(nullptr); });
    // Polls until connect() has published its endpoint, so that the cancel meets a connect under
    // way and not one that has yet to start. The ten seconds keep a worker that never gets that
    // far from spinning the loop for ever.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    ZSmartPtr<ZHostEndpoint> endpoint;
    while (!endpoint && std::chrono::steady_clock::now() < deadline) connector->endpoint(endpoint);
    ASSERT_TRUE(endpoint);
    connector->cancel();
    // Returns once connect() has ended, so the result read below is its final value. If cancel()
    // did not wake the connect, the test would wait here for the whole time-out.
    worker.join();
    EXPECT_EQ(result, kZResultCancelled);
    // The connector is let go first, since the descriptors it still owns would otherwise count
    // against the baseline taken with the hole.
    connector = nullptr;
    EXPECT_TRUE(wztest::waitUntil([&] { return openDescriptors() == withHole; }))
        << openDescriptors() << " descriptors open, " << withHole << " expected";
  }
  EXPECT_TRUE(wztest::waitUntil([&] { return openDescriptors() == before; }))
      << openDescriptors() << " descriptors open, " << before << " expected";
}

// Makes the given proxy settings current for a scope and puts the earlier ones back at its end,
// also when a failed ASSERT returns from the test early. Without that, later tests would connect
// through a proxy that is gone.
class ProxyScope {
 public:
  explicit ProxyScope(ZProxySettings *settings) {
    // The earlier settings have to be fetched before setCurrent() replaces them; the smart pointer
    // holds them until the destructor needs them.
    ZProxySettings::current(m_previous);
    ZProxySettings::setCurrent(settings);
  }
  ~ProxyScope() { ZProxySettings::setCurrent(m_previous); }

 private:
  ZSmartPtr<ZProxySettings> m_previous;
};

// 127.0.0.2 is not this computer for the socket connector, so the "tcp"
// proxy is used: dante reaches the echo server there, and refuses a port
// nobody listens on.
TEST(HVRemoteConnectorPeerTest, ConnectWithTunnelGoesThroughTheSocksProxy) {
  if (!proxytest::Dante::installed()) GTEST_SKIP() << "dante-server is not installed";
  proxytest::Dante dante;
  ASSERT_TRUE(dante.start("none")) << dante.log();
  proxytest::EchoServer server(AF_INET, "127.0.0.2");
  ZSmartPtr<ZProxyInfo> proxy;
  ZProxyInfo::create(proxy, text("socks"), text("127.0.0.1"), dante.port(), nullptr, nullptr);
  ZSmartPtr<ZProxySettingsCustom> settings;
  ZProxySettingsCustom::create(settings);
  settings->addProxy(proxy);
  ProxyScope scope(settings);

  ZSmartPtr<HVRemoteConnector> connector =
      connectorFor(record("connectionTypeVNC", "127.0.0.2", server.port()));
  ASSERT_GE(connector->connectWithTunnel(false), 0) << dante.log();
  EXPECT_EQ(echo(connector, "via dante"), "via dante");
  // Releases the first connection before the baseline is taken, so that its descriptors are not
  // part of the count.
  connector = nullptr;

  const int before = openDescriptors();
  {
    const int refused = wztest::freeLoopbackPort();
    connector = connectorFor(record("connectionTypeVNC", "127.0.0.2", refused));
    // The refusal reaches the connector as dante's SOCKS answer and not as an error of its own
    // socket, hence the proxy's result code where a direct connect gives
    // kZResultSocketConnectionRefused.
    EXPECT_EQ(connector->connectWithTunnel(false), kZResultProxyInvalidResponse);
    connector = nullptr;
  }
  // The echo server may still be closing its side of the first connection.
  EXPECT_LE(openDescriptors(), before);
}

// The proxy's exception list names the computer as the user wrote it; the
// host alias table only says where that name is. A dead proxy shows which
// way each connection went.
TEST(HVRemoteConnectorPeerTest, ProxyExceptionsSeeTheNameBeforeItsAlias) {
  proxytest::EchoServer server(AF_INET, "127.0.0.2");
  const int deadProxy = wztest::freeLoopbackPort();
  // The record names vnc.test and the alias table maps it to 127.0.0.2. An exception for either
  // one makes the connection direct, so it reaches the echo server. other.test matches neither, so
  // the dead proxy is tried and the connect fails.
  const struct {
    const char *name;
    const char *excepted;
    bool direct;
  } cases[] = {
      {"the name is excepted", "vnc.test", true},
      {"the alias's address is excepted", "127.0.0.2", true},
      {"another name is excepted", "other.test", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ZSmartPtr<ZMutableArray> exceptions;
    ZMutableArray::create(exceptions);
    exceptions->addObject(text(c.excepted));
    ZSmartPtr<ZProxyInfo> proxy;
    ZProxyInfo::createWithExceptions(proxy, text("socks"), text("127.0.0.1"), deadProxy, nullptr,
                                     nullptr, exceptions);
    ZSmartPtr<ZProxySettingsCustom> settings;
    ZProxySettingsCustom::create(settings);
    settings->addProxy(proxy);
    // Lives for one pass of the loop, so each case starts from the settings that were current
    // before the test.
    ProxyScope scope(settings);

    // The table maps a name to an array of addresses, even when there is a single one.
    ZSmartPtr<ZMutableArray> addresses;
    ZMutableArray::create(addresses);
    addresses->addObject(text("127.0.0.2"));
    ZSmartPtr<ZDictionary> aliases;
    ZDictionary::dictionaryWithObjectForKey(aliases, addresses, text("vnc.test"));
    ZSmartPtr<HVRemoteConnector> connector;
    HVRemoteConnector::create(connector, record("connectionTypeVNC", "vnc.test", server.port()),
                              nullptr, aliases, 0);
    const ZResult result = connector->connectWithTunnel(false);
    if (c.direct) {
      ASSERT_GE(result, 0);
      EXPECT_EQ(echo(connector, "direct"), "direct");
    } else {
      // Here the proxy itself cannot be reached, yet the code is the same as when a live proxy
      // refuses the target.
      EXPECT_EQ(result, kZResultProxyInvalidResponse);
    }
  }
}

// While a test switches it on, answers every IPv4 look-up with a hardware
// address ending in the address's last byte, as a LAN's neighbour table
// would; loopback has no such entries otherwise. Registered ahead of the
// system's table.
class NeighbourTable : public ZObject, public ZARPQuery {
  Z_DECLARE_CLASS_WITH_INTERFACES(NeighbourTable, ZObject, ZARPQuery)

 public:
  static ZObject *createInstance() { return new NeighbourTable; }
  // The table is registered for the whole program, so this switch is what keeps invented addresses
  // out of the other tests. It starts off.
  static std::atomic<bool> answering;

  ZResult lookup(const ZSocketAddress *address, ZSmartPtr<ZData> &out) override {
    if (!answering || !address || address->kind() != kZSocketFamilyIPv4) return kZResultFail;
    const uint8_t hardware[6] = {0x02, 0xAA, 0, 0, 0,
                                 static_cast<uint8_t>(address->ipv4AddressHostOrder())};
    ZData::dataWithBytes(out, hardware, sizeof hardware);
    return kZResultOK;
  }
};
std::atomic<bool> NeighbourTable::answering{false};
Z_CLASS_NAME_DEF(NeighbourTable);
const ZClassRegistration gNeighbours(NeighbourTable::kClassName, ZARPQuery::kClassName,
                                     &NeighbourTable::createInstance, 0);

// The hardware address a connection learns is the computer's: through a
// proxy the socket's peer is the proxy, whose address must not replace the
// one kept for waking the computer.
TEST(HVRemoteConnectorPeerTest, LearnsTheHardwareAddressOfTheComputerNotOfTheProxy) {
  if (!proxytest::Dante::installed()) GTEST_SKIP() << "dante-server is not installed";
  proxytest::Dante dante;
  ASSERT_TRUE(dante.start("none")) << dante.log();
  proxytest::EchoServer server(AF_INET, "127.0.0.2");
  ZSmartPtr<ZProxyInfo> proxy;
  ZProxyInfo::create(proxy, text("socks"), text("127.0.0.1"), dante.port(), nullptr, nullptr);
  ZSmartPtr<ZProxySettingsCustom> settings;
  ZProxySettingsCustom::create(settings);
  settings->addProxy(proxy);
  ProxyScope scope(settings);
  // Switches the answers on for the rest of the test and off again on each way out, a failed
  // ASSERT included.
  struct Answering {
    Answering() { NeighbourTable::answering = true; }
    ~Answering() { NeighbourTable::answering = false; }
  } answering;

  // What NeighbourTable answers for 127.0.0.2. Had the connector asked for the proxy's address,
  // the last byte would be 1.
  const uint8_t computer[6] = {0x02, 0xAA, 0, 0, 0, 2};
  const int refused = wztest::freeLoopbackPort();
  // Rows with knownBefore store kHardware first, and it must still be there afterwards. The "not
  // learnt" rows start with no address and must end with none, whether dante reaches the computer
  // or is refused.
  const struct {
    const char *name;
    bool throughProxy;
    bool knownBefore;
    bool reachable;
    const uint8_t *expected;  // null: none
  } cases[] = {
      {"direct, learnt", false, false, true, computer},
      {"through the proxy, kept", true, true, true, kHardware},
      {"through the proxy, not learnt", true, false, true, nullptr},
      {"through the proxy to a closed port, not learnt", true, false, false, nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The connector writes what it learns into this record, so the test keeps hold of it and reads
    // the address from it after the connect.
    ZSmartPtr<RFBServerSettings> settings =
        record("connectionTypeVNC", "127.0.0.2", c.reachable ? server.port() : refused);
    if (c.knownBefore) {
      ZSmartPtr<ZData> known;
      ZData::dataWithBytes(known, kHardware, sizeof kHardware);
      settings->setMacAddress(known);
    }
    ZSmartPtr<HVRemoteConnector> connector = connectorFor(settings);
    // connect() goes straight to the computer although the proxy settings are current;
    // connectWithTunnel() is the call that follows them. One set-up therefore serves both kinds of
    // row.
    const ZResult result =
        c.throughProxy ? connector->connectWithTunnel(false) : connector->connect(nullptr);
    if (c.reachable) {
      ASSERT_GE(result, 0) << dante.log();
      EXPECT_EQ(echo(connector, "hello"), "hello");
    } else {
      EXPECT_EQ(result, kZResultProxyInvalidResponse) << dante.log();
    }
    ZSmartPtr<ZData> kept;
    settings->macAddress(kept);
    if (!c.expected) {
      EXPECT_FALSE(kept) << "learnt the proxy's address";
      continue;
    }
    ASSERT_TRUE(kept);
    // Asserted before the comparison, which reads six bytes whatever the length is.
    ASSERT_EQ(kept->length(), 6u);
    EXPECT_EQ(std::vector<uint8_t>(kept->bytes(), kept->bytes() + 6),
              std::vector<uint8_t>(c.expected, c.expected + 6));
  }
}

// Port 9 on loopback stands in for the sleeping computer's discard port; a
// numeric host, bracketed or not, is woken where it is.
TEST(HVRemoteConnectorPeerTest, SendsWakeOnLANBeforeConnecting) {
  // The host is what the record holds, brackets included; the address is the plain form the
  // receiver binds to. "[::1]" must therefore be woken and dialled as ::1.
  const struct {
    const char *host;
    const char *address;
    int family;
  } cases[] = {
      {"127.0.0.1", "127.0.0.1", AF_INET},
      {"::1", "::1", AF_INET6},
      {"[::1]", "::1", AF_INET6},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.host);
    ZSmartPtr<ZSocketEndpoint> discard;
    ZSocketEndpoint::createFromCString(discard, c.address, 9);
    ZSmartPtr<ZSocket> receiver;
    // Bound before the connect, because a datagram sent to a port without a socket is lost and
    // could not be read afterwards.
    ZSocket::createBoundDatagram(receiver, discard);
    if (!receiver) GTEST_SKIP() << "cannot bind port 9 on loopback (needs root and a free port)";
    proxytest::EchoServer server(c.family);
    ZSmartPtr<RFBServerSettings> settings = record("connectionTypeVNC", c.host, server.port());
    ZSmartPtr<ZData> hardware;
    ZData::dataWithBytes(hardware, kHardware, sizeof(kHardware));
    settings->setMacAddress(hardware);

    ZLogCapture log;
    ZSmartPtr<HVRemoteConnector> connector = connectorFor(settings);
    ASSERT_EQ(connector->connect(nullptr), kZResultOK);
    // Proves that the line is there at all, since lineIndex() gives the number of lines for a
    // missing one; the order is compared afterwards.
    ASSERT_LT(lineIndex(log, "WoL res 0"), log.lines().size()) << "no WoL line";
    // Starts at the number of lines, meaning none found, and drops to the earliest line that
    // begins with "connected, self". rfind() with position 0 tests the beginning alone, as the
    // rest of the line varies.
    size_t connected = log.lines().size();
    for (size_t i = 0; i < log.lines().size(); ++i)
      if (log.lines()[i].rfind("connected, self", 0) == 0) connected = std::min(connected, i);
    EXPECT_LT(lineIndex(log, "WoL res 0"), connected);

    // Waits for a limited time, so a packet that never comes fails the test instead of blocking it
    // in read().
    ASSERT_EQ(receiver->pollRead(5), kZResultOK) << "no packet at " << c.address;
    // Larger than the packet expected, so that one that is too long shows in the length instead of
    // being cut to fit.
    uint8_t packet[256];
    uint64_t length = 0;
    ASSERT_EQ(receiver->read(packet, sizeof(packet), &length, nullptr), kZResultOK);
    // A magic packet is six bytes of 0xFF and then the hardware address 16 times: 6 + 16 * 6 =
    // 102. The first copy starts at 6 and the last at 6 + 15 * 6 = 96, the two offsets compared
    // below.
    ASSERT_EQ(length, 102u);
    EXPECT_TRUE(std::equal(kHardware, kHardware + 6, packet + 6));
    EXPECT_TRUE(std::equal(kHardware, kHardware + 6, packet + 96));
  }
}

// A record whose hardware address is not six bytes long sends nothing and
// still connects.
TEST(HVRemoteConnectorPeerTest, MalformedHardwareAddressSendsNoPacket) {
  // No bytes, one too few and two too many. The empty vector's data() may be null, so that case
  // can also pass a null pointer with length 0.
  const std::vector<uint8_t> malformed[] = {{}, {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5, 6, 7, 8}};
  for (const auto &bytes : malformed) {
    SCOPED_TRACE(bytes.size());
    proxytest::EchoServer server(AF_INET);
    ZSmartPtr<RFBServerSettings> settings = record("connectionTypeVNC", "127.0.0.1", server.port());
    ZSmartPtr<ZData> hardware;
    ZData::dataWithBytes(hardware, bytes.data(), bytes.size());
    settings->setMacAddress(hardware);
    ZLogCapture log;
    // The connector is a temporary that ends with this statement; the captured log outlives it and
    // is searched below.
    ASSERT_EQ(connectorFor(settings)->connect(nullptr), kZResultOK);
    EXPECT_TRUE(log.contains("Failed to WoL"));
    for (const std::string &line : log.lines())
      EXPECT_EQ(line.rfind("WoL ether", 0), std::string::npos);
  }
}

// Having no address takes another path than having a malformed one: it logs its own reason as well
// as the common failure line. Neither may fail the connect.
TEST(HVRemoteConnectorPeerTest, RecordWithoutHardwareAddressStillConnects) {
  proxytest::EchoServer server(AF_INET);
  ZLogCapture log;
  ASSERT_EQ(connectorFor(record("connectionTypeVNC", "127.0.0.1", server.port()))->connect(nullptr),
            kZResultOK);
  EXPECT_TRUE(log.contains("WoL disabled - don't have mac address"));
  EXPECT_TRUE(log.contains("Failed to WoL"));
}

// This computer is loopback or the socket's own address, an interface's
// too; a record that goes through an agent may reach a screen served here.
TEST(HVRemoteConnectorPeerTest, RefusesDirectVNCToThisComputersOwnScreen) {
  std::string own;
  ifaddrs *interfaces = nullptr;
  if (getifaddrs(&interfaces) == 0) {
    // Takes the first IPv4 address that is not loopback. An interface without an address has a
    // null ifa_addr, so that is tested before its family is read.
    for (ifaddrs *i = interfaces; i && own.empty(); i = i->ifa_next) {
      if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || (i->ifa_flags & IFF_LOOPBACK))
        continue;
      char name[INET_ADDRSTRLEN] = {};
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(i->ifa_addr)->sin_addr, name,
                sizeof name);
      own = name;
    }
    freeifaddrs(interfaces);
  }
  // The last row borrows own's characters, so own must not change from here on. It is an empty
  // string if the computer has no address besides loopback.
  const struct {
    const char *address;
    const char *agentKind;
    ZResult expected;
  } cases[] = {
      {"127.0.0.1", "agent.useAgentNone", kZResultRFBConnectToSelf},
      {"127.0.0.1", "agent.useLocal", kZResultOK},
      {own.c_str(), "agent.useAgentNone", kZResultRFBConnectToSelf},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.address) + " " + c.agentKind);
    if (!*c.address) continue;  // no address besides loopback
    // Something listens in each row, so kZResultRFBConnectToSelf comes from the connector's own
    // check and not from a closed port. Nobody has to accept: the kernel completes the handshake
    // from the listen queue, which is enough for the agent row to succeed.
    const int listener = proxytest::listenOn(AF_INET, 5900, 8, c.address);
    if (listener < 0) GTEST_SKIP() << "port 5900 is in use";
    EXPECT_EQ(connectorFor(record("connectionTypeVNC", c.address, 5900, c.agentKind))
                  ->connect(nullptr),
              c.expected);
    // The first two rows use the same address and port, so a listener left open could keep the
    // next one from binding.
    close(listener);
  }
}

}  // namespace
