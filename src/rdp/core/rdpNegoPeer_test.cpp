/*
 * Runs the negotiation client against a real xrdp server and checks the layer both ends settle on,
 * first directly and then through a SOCKS proxy. Each run starts from fresh settings, gives the
 * transport a host that accepts certificates, configures the negotiation from those settings, sets
 * the target and connects; the outcome is read back from the same settings object and from the
 * transport. Accepted certificates and the current proxy settings live outside these objects, so
 * the former are cleared before each connection and the latter are put back after it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "foundation/ZString.h"
#include "net/ProxyTesting_test.h"
#include "net/SSLTestPKI_test.h"
#include "net/SSLTestServer_test.h"
#include "net/ZHostEndpoint.h"
#include "net/ZProxyInfo.h"
#include "net/ZProxySettingsCustom.h"
#include "rdp/core/MRDPOps.h"
#include "rdp/core/rdpNego.h"
#include "rdp/core/rdpSessionSettings.h"
#include "rdp/core/rdpTls.h"
#include "rdp/core/rdpTransport.h"
#include "support/XrdpPeer.h"

namespace {

using namespace ssltest;

// Plays the user's part: it accepts whatever certificate it is shown and counts the questions, so
// a test can tell that TLS really consulted the host. The counter is atomic, so it can be read
// safely whichever thread asked.
class AcceptingHost : public ZObject, public MRDPOps {
  Z_DECLARE_CLASS_WITH_INTERFACES(AcceptingHost, ZObject, MRDPOps)

 public:
  bool verifyCertificate(const ZHostEndpoint*, ZSSLCertificate*, uint8_t) override {
    ++asked;
    return true;
  }
  bool authenticate(std::string&, std::string&, std::string&) override { return false; }
  std::atomic<int> asked{0};
};
Z_CLASS_NAME_DEF(AcceptingHost);

// xrdp decides by its security layer; the client takes TLS when it is
// offered, and standard security only with the user's agreement.
TEST(rdpNegoPeer, XrdpSecurityLayersNegotiate) {
  if (!wztest::XrdpPeer::available()) GTEST_SKIP() << "xrdp is not installed (package xrdp)";
  ServerFiles files;
  // The certificate is made for the name that settings.hostname holds, although the link itself
  // goes to 127.0.0.1.
  X509Ptr self = makeCertificate(serverSpec("xrdp.test", {"xrdp.test"}), serverKey(), nullptr,
                                 nullptr);
  const std::string certificate = files.dir.write("xrdp-cert.pem", pemOf(self.get()));
  // The ok field is the expected outcome of connect(), and selected is compared only when ok is
  // true. The failure code is compared in each row and stays 0 even where the connection fails:
  // choosing standard security is a selection, not a failure record.
  struct Case {
    const char* layer;
    bool agreed;
    bool ok;
    uint32_t selected;
    uint32_t failureCode;
  } cases[] = {
      {"tls", false, true, 1, 0},
      {"negotiate", false, true, 1, 0},
      // xrdp answers a TLS request by selecting standard security.
      {"rdp", false, false, 0, 0},
      {"rdp", true, true, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.layer) + (c.agreed ? " agreed" : ""));
    // The rows share one certificate. An acceptance remembered from the first TLS row could spare
    // the second its question, and the count of 1 below would no longer hold.
    rdpTls::forgetAcceptedCertificates();
    wztest::XrdpPeer xrdp;
    wztest::XrdpPeer::Options options;
    options.certificateFile = certificate;
    options.keyFile = files.key;
    options.securityLayer = c.layer;
    ASSERT_TRUE(xrdp.start(options)) << xrdp.log();

    // Declared before the transport that is given its address, so it is destroyed after it.
    rdpSessionSettings settings;
    rdpSessionSettings::setDefaults(settings, nullptr);
    settings.hostname = "xrdp.test";
    settings.serverPort = xrdp.port();
    settings.nlaSecurity = false;
    settings.standardSecurityFallbackAgreed = c.agreed;
    settings.username = "tester";
    ZSmartPtr<AcceptingHost> host = new AcceptingHost;
    ZSmartPtr<rdpTransport> transport = new rdpTransport(&settings);
    transport->setHostOps(host);
    ZSmartPtr<rdpNego> nego = new rdpNego(transport);
    // Has to follow the assignments above, because the negotiation takes over the switches, cookie
    // and fallback permission as they stand at this call.
    nego->configureFromSettings();
    ZSmartPtr<ZString> address;
    ZString::stringWithUTF8String(address, "127.0.0.1");
    ZSmartPtr<ZHostEndpoint> endpoint;
    ZHostEndpoint::create(endpoint, address, xrdp.port());
    nego->setTarget(endpoint);

    const ZResult result = nego->connect(20);
    EXPECT_EQ(result.succeeded(), c.ok) << int32_t(result) << "\n" << xrdp.log();
    EXPECT_EQ(nego->failureCode(), c.failureCode);
    if (!c.ok) continue;
    EXPECT_EQ(settings.selectedProtocol, c.selected);
    EXPECT_EQ(settings.clientAddress, "127.0.0.1");
    if (c.selected == 1) {
      EXPECT_EQ(transport->layer(), uint32_t(rdpTransport::kLayerTls));
      // An assertion rather than an expectation, since the next line dereferences the pointer.
      ASSERT_NE(transport->tls(), nullptr);
      EXPECT_NE(transport->tls()->publicKey(), nullptr);
      EXPECT_EQ(host->asked.load(), 1);
    } else {
      // Standard security encrypts inside the RDP PDUs, so the transport stays on plain TCP and
      // only the settings flag tells that encryption is still to come.
      EXPECT_EQ(transport->layer(), uint32_t(rdpTransport::kLayerTcp));
      EXPECT_TRUE(settings.useRdpSecurityLayer);
    }
  }
}

// The link goes through the SOCKS proxy the settings give for RDP, and TLS
// runs end to end through it. The server listens on 127.0.0.2: the client
// sends nothing for 127.0.0.1 through a proxy.
TEST(rdpNegoPeer, XrdpThroughASocksProxy) {
  if (!wztest::XrdpPeer::available()) GTEST_SKIP() << "xrdp is not installed (package xrdp)";
  if (!proxytest::Dante::installed()) GTEST_SKIP() << "dante-server is not installed";
  proxytest::Dante dante;
  ASSERT_TRUE(dante.start("none")) << dante.log();
  ServerFiles files;
  X509Ptr self = makeCertificate(serverSpec("xrdp.test", {"xrdp.test"}), serverKey(), nullptr,
                                 nullptr);
  wztest::XrdpPeer xrdp;
  wztest::XrdpPeer::Options options;
  options.certificateFile = files.dir.write("xrdp-cert.pem", pemOf(self.get()));
  options.keyFile = files.key;
  options.listenAddress = "127.0.0.2";
  ASSERT_TRUE(xrdp.start(options)) << xrdp.log();

  // Holds a reference to the settings in force, so they can be restored after each pass.
  ZSmartPtr<ZProxySettings> previous;
  ZProxySettings::current(previous);
  // Through dante, then through a proxy port where nothing listens: the
  // second must fail, so the first did go through the proxy.
  const uint16_t deadPort = wztest::freeLoopbackPort();
  // The cast gives both elements one type, which a braced list in a range loop needs.
  for (const uint16_t proxyPort : {uint16_t(dante.port()), deadPort}) {
    SCOPED_TRACE(proxyPort == deadPort ? "dead proxy" : "dante");
    ZSmartPtr<ZProxySettingsCustom> proxies;
    ZProxySettingsCustom::create(proxies);
    ZSmartPtr<ZProxyInfo> socks;
    ZProxyInfo::create(socks, proxytest::str("socks"), proxytest::str("127.0.0.1"), proxyPort,
                       nullptr, nullptr);
    proxies->addProxy(socks);
    // Must be in place before connect(), which is where the link is opened.
    ZProxySettings::setCurrent(proxies);

    rdpTls::forgetAcceptedCertificates();
    rdpSessionSettings settings;
    rdpSessionSettings::setDefaults(settings, nullptr);
    settings.hostname = "xrdp.test";
    settings.serverPort = xrdp.port();
    settings.nlaSecurity = false;
    ZSmartPtr<AcceptingHost> host = new AcceptingHost;
    ZSmartPtr<rdpTransport> transport = new rdpTransport(&settings);
    transport->setHostOps(host);
    ZSmartPtr<rdpNego> nego = new rdpNego(transport);
    nego->configureFromSettings();
    ZSmartPtr<ZHostEndpoint> endpoint;
    ZHostEndpoint::create(endpoint, proxytest::str("127.0.0.2"), xrdp.port());
    nego->setTarget(endpoint);
    const ZResult result = nego->connect(20);
    // Restored before any check, because a failed assertion leaves the test at once and would let
    // later tests inherit this proxy.
    ZProxySettings::setCurrent(previous);

    if (proxyPort == deadPort) {
      EXPECT_TRUE(result.failed());
      continue;
    }
    ASSERT_TRUE(result.succeeded()) << int32_t(result) << "\n" << dante.log();
    EXPECT_EQ(settings.selectedProtocol, 1u);
    EXPECT_EQ(transport->layer(), uint32_t(rdpTransport::kLayerTls));
  }
}

}  // namespace
