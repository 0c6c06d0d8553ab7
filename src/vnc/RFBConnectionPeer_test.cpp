// The VNC session against a real server: TigerVNC's Xvnc on 127.0.0.1,
// started and stopped by each test.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <regex>
#include <functional>
#include <chrono>
#include <thread>

#include <string>
#include <vector>

#include "foundation/ZDictionary.h"
#include "foundation/ZNumber.h"
#include "net/ProxyTesting_test.h"
#include "net/SSLTestPKI_test.h"
#include "net/SSLTestProcess_test.h"
#include "net/ZSSLTypes.h"
#include "settings/HVCommonCredential.h"
#include "support/LoopbackPeer.h"
#include "support/Wait.h"
#include "support/XDisplayClient.h"
#include "support/XvncPeer.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "viewer/framebuffer/RFBFramebuffer.h"
#include "vnc/RFBConnectionTesting_test.h"
#include "vnc/RFBLoopbackServer_test.h"
#include "vnc/RFBServerPeer_test.h"

namespace {

// The folder of the PEM files the servers of this run read.
const std::string& pemFolder() {
  static wztest::TempFolder folder("wz-vnc-pem-");
  return folder.path();
}

std::string writeTemp(const std::string& name, const std::string& text) {
  static int counter = 0;
  const std::string path = pemFolder() + "/" + name + std::to_string(++counter) + ".pem";
  FILE* f = fopen(path.c_str(), "w");
  if (f) {
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
  }
  return path;
}

using rfbtest::Session;
using rfbtest::fetched;
using rfbtest::onlyEncoding;
using rfbtest::str;

// The peer's options for a security type, with a certificate and key (the
// X.509 types) or a PAM account (the Plain types).
wztest::XvncPeer::Options serverOptions(const std::string& security,
                                        const std::string& password = {},
                                        const std::string& certificate = {},
                                        const std::string& key = {},
                                        const std::string& plainUser = {}) {
  wztest::XvncPeer::Options options;
  options.securityTypes = security;
  options.password = password;
  if (!certificate.empty()) {
    options.extraArguments.push_back("-X509Cert=" + writeTemp("cert", certificate));
    options.extraArguments.push_back("-X509Key=" + writeTemp("key", key));
  }
  if (!plainUser.empty()) {
    options.extraArguments.push_back("-PlainUsers=" + plainUser);
    options.extraArguments.push_back("-PAMService=tigervnc");
  }
  return options;
}

#define REQUIRE_XVNC()                  \
  if (!wztest::XvncPeer::available()) \
  GTEST_SKIP() << "Xvnc or the X tools are not installed"

bool authenticated(const rfbtest::Observer::Events& e) { return !e.authentication.empty(); }

TEST(RFBConnectionPeerTest, SecurityTypesAuthenticateOrReportTheRefusal) {
  REQUIRE_XVNC();
  struct Case {
    const char* security;
    const char* serverPassword;
    const char* clientPassword;
    int32_t type;
    int32_t expected;
  } cases[] = {
      {"None", "", "", -1, kZResultOK},
      {"VncAuth", "s3cr3t!x", "s3cr3t!x", 2, kZResultOK},
      {"VncAuth", "s3cr3t!x", "wrong", 2, kZResultRFBAuthFailed},
      {"TLSVnc", "s3cr3t!x", "s3cr3t!x", 2, kZResultOK},
      {"TLSNone", "", "", -1, kZResultOK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.security) + " " + c.clientPassword);
    wztest::XvncPeer server;
    ASSERT_TRUE(server.start(serverOptions(c.security, c.serverPassword))) << server.log();
    auto record = rfbtest::recordForPort(server.port());
    ASSERT_TRUE(record);
    if (c.type >= 0) {
      record->setSecurityType(c.type);
      record->setVncPassword(str(c.clientPassword));
    }
    Session session;
    ASSERT_TRUE(session.create(record));
    ASSERT_EQ(session.connection->start(), kZResultOK);
    ASSERT_TRUE(session.observer->waitFor(authenticated)) << server.log();
    EXPECT_EQ(session.observer->events().authentication.front(), c.expected);
    if (c.expected != kZResultOK) {
      ZSmartPtr<ZString> reason;
      session.connection->authenticationFailureText(reason);
      EXPECT_TRUE(reason && reason->length() > 0) << "the server's reason is kept";
    }
    EXPECT_TRUE(session.stop());
    EXPECT_TRUE(session.observer->events().finished.empty()) << "a cancel reports nothing";
  }
}

// A shared credential logs in to a real server in place of the record's
// own password (the record has none), is refused with its own code when
// wrong, and is never asked about.
TEST(RFBConnectionPeerTest, SharedCredentialLogsInOrIsRefused) {
  REQUIRE_XVNC();
  struct Case {
    const char* user;
    const char* password;
    int32_t expected;
  } cases[] = {
      {nullptr, "s3cr3t!x", kZResultOK},
      {nullptr, "wrong", kZResultRFBCredentialRefused},
      {"someone", "s3cr3t!x", kZResultRFBCredentialMismatch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.user ? c.user : "") + " " + c.password);
    wztest::XvncPeer server;
    ASSERT_TRUE(server.start(serverOptions("VncAuth", "s3cr3t!x"))) << server.log();
    ZSmartPtr<HVCommonCredential> credential = new HVCommonCredential(nullptr);
    if (c.user) EXPECT_EQ(credential->setObjectForKey(str(c.user), "username"), kZResultOK);
    EXPECT_EQ(credential->setObjectForKey(str(c.password), "password"), kZResultOK);
    Session session;
    ASSERT_TRUE(session.create(rfbtest::recordForPort(server.port()), 0, nullptr, credential));
    ASSERT_EQ(session.connection->start(), kZResultOK);
    ASSERT_TRUE(session.observer->waitFor(authenticated)) << server.log();
    const auto events = session.observer->events();
    EXPECT_EQ(events.authentication.front(), c.expected);
    EXPECT_TRUE(events.securityQuestions.empty());
    EXPECT_TRUE(session.stop());
  }
}

// Passes bytes both ways until a side ends, the relay stops or carryOn()
// says no.
void pumpBothWays(rfbtest::LoopbackServer& relay, int a, int b,
                  const std::function<bool()>& carryOn) {
  char buffer[4096];
  while (!relay.stopping() && carryOn()) {
    pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    if (poll(p, 2, 20) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (!p[i].revents) continue;
      const ssize_t n = recv(p[i].fd, buffer, sizeof buffer, 0);
      if (n <= 0 || !rfbtest::LoopbackServer::sendAll(p[1 - i].fd, std::string(buffer, n)))
        return;
    }
  }
}

// Xvnc speaks the version its client answers with. This relay rewrites both
// version lines, so that client and server meet at an older version, and
// passes the rest through.
class VersionRelay {
 public:
  VersionRelay(uint16_t serverPort, const std::string& version) {
    m_relay.start([this, serverPort, version](int client) {
      const int server = wztest::connectToLoopback(serverPort);
      std::string line;
      if (server >= 0 && m_relay.readCount(server, 12, &line) &&
          rfbtest::LoopbackServer::sendAll(client, version) &&
          m_relay.readCount(client, 12, &line) && rfbtest::LoopbackServer::sendAll(server, version))
        pumpBothWays(m_relay, client, server, [] { return true; });
      if (server >= 0) close(server);
    });
  }
  int64_t port() const { return m_relay.port(); }

 private:
  rfbtest::LoopbackServer m_relay;
};

// A real server at RFB 3.3 and 3.7: it sends no SecurityResult after None,
// and one after a VNC password.
TEST(RFBConnectionPeerTest, OlderProtocolVersionsLogIn) {
  REQUIRE_XVNC();
  struct Case {
    const char* version;
    const char* security;
    int32_t type;
  } cases[] = {{"RFB 003.003\n", "None", 1},
               {"RFB 003.007\n", "None", 1},
               {"RFB 003.003\n", "VncAuth", 2},
               {"RFB 003.007\n", "VncAuth", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.version, 11) + " " + c.security);
    wztest::XvncPeer server;
    ASSERT_TRUE(server.start(serverOptions(c.security, "0ld-pw!x"))) << server.log();
    VersionRelay relay(server.port(), c.version);
    auto record = rfbtest::recordForPort(relay.port());
    record->setSecurityType(c.type);
    record->setVncPassword(str("0ld-pw!x"));
    Session session;
    ASSERT_TRUE(session.create(record));
    session.connection->setReadTimeoutForTesting(5);
    ASSERT_EQ(session.connection->start(), kZResultOK);
    ASSERT_TRUE(session.observer->waitFor(
        fetched))
        << server.log();
    auto events = session.observer->events();
    EXPECT_TRUE(events.finished.empty()) << "finished " << events.finished.at(0);
    EXPECT_EQ(events.authentication, std::vector<int32_t>{kZResultOK});
    EXPECT_TRUE(session.stop());
  }
}

// The X.509 VeNCrypt types name the server: its chain and its name are
// checked against the system trust (here a test authority); a certificate
// that fails ends the session with the certificate question, never
// retried and never with a password sent.
TEST(RFBConnectionPeerTest, X509TypesVerifyTheServerCertificate) {
  REQUIRE_XVNC();
  rfbtest::TestAuthorities certificates;
  const ssltest::Authority& authority = certificates.authority;
  auto wrongHost = authority.issue(ssltest::serverSpec("other.example", {"other.example"}));
  // Named by its address alone.
  auto unknownIssuer =
      certificates.stranger.issue(ssltest::serverSpec("vnc.test", {}, {"127.0.0.1"}));
  struct Case {
    const char* name;
    const char* security;
    std::string chain;
    int32_t type;
    int32_t expected;  // authentication result, or the finishing code
  } cases[] = {
      {"X509Vnc", "X509Vnc", authority.chainPEM(certificates.right.get()), 2, kZResultOK},
      {"X509None", "X509None", authority.chainPEM(certificates.right.get()), 1, kZResultOK},
      {"wrong host", "X509Vnc", authority.chainPEM(wrongHost.get()), 2,
       rfbtest::kAsksAboutCertificate},
      {"unknown issuer", "X509Vnc", certificates.stranger.chainPEM(unknownIssuer.get()), 2,
       rfbtest::kAsksAboutCertificate},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wztest::XvncPeer server;
    ASSERT_TRUE(server.start(serverOptions(c.security, "s3cr3t!x", c.chain,
                                           ssltest::pemOf(ssltest::serverKey()))))
        << server.log();
    auto record = rfbtest::recordForPort(server.port());
    record->setSecurityType(c.type);
    record->setVncPassword(str("s3cr3t!x"));
    Session session;
    // Automatic reconnect on: a certificate failure must not be retried.
    ASSERT_TRUE(session.create(record, kHVOptionAutoReconnect));
    ASSERT_EQ(session.connection->start(), kZResultOK);
    ASSERT_TRUE(session.observer->waitFor(rfbtest::authenticatedOrFinished)) << server.log();
    if (c.expected == rfbtest::kAsksAboutCertificate) ASSERT_TRUE(session.ended());
    EXPECT_EQ(rfbtest::logInDiffers(session.observer->events(), c.expected), "");
    EXPECT_TRUE(session.stop());
  }
}

// The certificate the user accepted for a server (the fingerprint the
// question showed, kept in the record) lets the next session log in; the
// same certificate on another port asks again, and another certificate on
// the accepted server asks again as a changed one.
TEST(RFBConnectionPeerTest, AcceptedCertificateIsTrustedForItsServerOnly) {
  REQUIRE_XVNC();
  rfbtest::TestAuthorities certificates;
  auto other = certificates.stranger.issue(ssltest::serverSpec("vnc.test", {}, {"127.0.0.1"}));
  const std::string key = ssltest::pemOf(ssltest::serverKey());
  const std::string unknownChain = certificates.stranger.chainPEM(certificates.unknown.get());
  wztest::XvncPeer server;
  ASSERT_TRUE(server.start(serverOptions("X509None", {}, unknownChain, key))) << server.log();
  auto record = rfbtest::recordForPort(server.port());
  record->setSecurityType(1);

  // Runs one session; the events once it logged in or ended.
  const auto attempt = [](RFBSettings* settings) {
    Session session;
    EXPECT_TRUE(session.create(settings));
    EXPECT_EQ(session.connection->start(), kZResultOK);
    EXPECT_TRUE(session.observer->waitFor(rfbtest::authenticatedOrFinished));
    if (!session.observer->events().certificateQuestions.empty()) EXPECT_TRUE(session.ended());
    auto events = session.observer->events();
    EXPECT_TRUE(session.stop());
    return events;
  };

  auto events = attempt(record);
  ASSERT_EQ(rfbtest::logInDiffers(events, rfbtest::kAsksAboutCertificate), "") << server.log();
  EXPECT_FALSE(events.certificateQuestions[0].changed);
  record->setAcceptedCertificate(str(events.certificateQuestions[0].fingerprint));
  EXPECT_EQ(rfbtest::logInDiffers(attempt(record), kZResultOK), "") << server.log();

  SCOPED_TRACE("another port");
  wztest::XvncPeer second;
  ASSERT_TRUE(second.start(serverOptions("X509None", {}, unknownChain, key))) << second.log();
  record->setPort(static_cast<int32_t>(second.port()));
  events = attempt(record);
  ASSERT_EQ(rfbtest::logInDiffers(events, rfbtest::kAsksAboutCertificate), "");
  EXPECT_FALSE(events.certificateQuestions[0].changed);

  SCOPED_TRACE("another certificate");
  wztest::XvncPeer changed;
  ASSERT_TRUE(changed.start(serverOptions(
      "X509None", {}, certificates.stranger.chainPEM(other.get()), key)))
      << changed.log();
  record->setPort(static_cast<int32_t>(changed.port()));
  record->setAcceptedCertificate(str(rfbtest::sha256Text(certificates.unknown.get())));
  events = attempt(record);
  ASSERT_EQ(rfbtest::logInDiffers(events, rfbtest::kAsksAboutCertificate), "");
  EXPECT_TRUE(events.certificateQuestions[0].changed);
  EXPECT_EQ(events.certificateQuestions[0].fingerprint, rfbtest::sha256Text(other.get()));
}

// A record naming vnc.test that the host alias table leads to 127.0.0.1:
// the certificate must name vnc.test, the server the user asked for, not
// the address it was reached at.
TEST(RFBConnectionPeerTest, X509TypesCheckTheNameOfAnAliasedHost) {
  REQUIRE_XVNC();
  ssltest::Authority authority;
  ssltest::SystemAnchors anchors({authority.root.get()});
  auto byName = authority.issue(ssltest::serverSpec("vnc.test", {"vnc.test"}));
  auto byAddress = authority.issue(ssltest::serverSpec("address", {}, {"127.0.0.1"}));
  ZSmartPtr<ZMutableArray> addresses;
  ZMutableArray::create(addresses);
  addresses->addObject(str("127.0.0.1"));
  ZSmartPtr<ZMutableDictionary> aliases;
  ZMutableDictionary::createEmpty(aliases);
  aliases->setObjectForKey(addresses, str("vnc.test"));
  struct Case {
    const char* name;
    X509* leaf;
    bool accepted;
  } cases[] = {
      {"names the host", byName.get(), true},
      {"names only the address", byAddress.get(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wztest::XvncPeer server;
    ASSERT_TRUE(server.start(serverOptions("X509Vnc", "s3cr3t!x", authority.chainPEM(c.leaf),
                                           ssltest::pemOf(ssltest::serverKey()))))
        << server.log();
    auto record = rfbtest::recordForPort(server.port(), "vnc.test");
    ASSERT_TRUE(record);
    record->setSecurityType(2);
    record->setVncPassword(str("s3cr3t!x"));
    Session session;
    ASSERT_TRUE(session.create(record, 0, aliases.get()));
    ASSERT_EQ(session.connection->start(), kZResultOK);
    ASSERT_TRUE(session.observer->waitFor(rfbtest::authenticatedOrFinished)) << server.log();
    auto events = session.observer->events();
    if (c.accepted) {
      EXPECT_EQ(events.authentication, std::vector<int32_t>{kZResultOK});
      EXPECT_TRUE(events.finished.empty()) << "finished " << events.finished.at(0);
    } else {
      ASSERT_TRUE(session.ended());
      events = session.observer->events();
      EXPECT_EQ(rfbtest::logInDiffers(events, rfbtest::kAsksAboutCertificate), "")
          << "a certificate for another name was taken";
      ASSERT_EQ(events.certificateQuestions.size(), 1u);
      EXPECT_EQ(events.certificateQuestions[0].host, "vnc.test");
      EXPECT_EQ(events.certificateQuestions[0].fingerprint, rfbtest::sha256Text(c.leaf));
    }
    EXPECT_TRUE(session.stop());
  }
}

// The Plain types check a system account through PAM on the server: a
// throw-away account, made for the test (root only).
TEST(RFBConnectionPeerTest, PlainTypesLogInWithASystemAccount) {
  REQUIRE_XVNC();
  proxytest::ThrowawayUser user;
  if (!user.create("wzvncplain", "pl4in!pw")) GTEST_SKIP() << "needs root to make an account";
  ssltest::Authority authority;
  ssltest::SystemAnchors anchors({authority.root.get()});
  auto leaf = authority.issue(ssltest::serverSpec("vnc.test", {}, {"127.0.0.1"}));
  struct Case {
    const char* security;
    const char* password;
    int32_t expected;
    bool shared;  // the account comes as a shared credential
  } cases[] = {
      {"TLSPlain", "pl4in!pw", kZResultOK, false},
      {"X509Plain", "pl4in!pw", kZResultOK, false},
      {"TLSPlain", "wrong", kZResultRFBAuthFailed, false},
      {"TLSPlain", "pl4in!pw", kZResultOK, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.security) + " " + c.password + (c.shared ? " shared" : ""));
    wztest::XvncPeer server;
    ASSERT_TRUE(server.start(serverOptions(c.security, {}, authority.chainPEM(leaf.get()),
                                           ssltest::pemOf(ssltest::serverKey()), "wzvncplain")))
        << server.log();
    auto record = rfbtest::recordForPort(server.port());
    ZSmartPtr<HVCommonCredential> credential = new HVCommonCredential(nullptr);
    EXPECT_EQ(credential->setObjectForKey(str("wzvncplain"), "username"), kZResultOK);
    EXPECT_EQ(credential->setObjectForKey(str(c.password), "password"), kZResultOK);
    if (!c.shared) {
      record->setSecurityType(259);
      record->setPlainCredentials(str("wzvncplain"), str(c.password));
    }
    Session session;
    ASSERT_TRUE(session.create(record, 0, nullptr, c.shared ? credential.get() : nullptr));
    ASSERT_EQ(session.connection->start(), kZResultOK);
    ASSERT_TRUE(session.observer->waitFor(authenticated)) << server.log();
    EXPECT_EQ(session.observer->events().authentication.front(), c.expected) << server.log();
    EXPECT_TRUE(session.stop());
  }
}

}  // namespace

namespace {

// A picture with flat areas, edges, a gradient and noise, or only flat
// areas and edges; variant changes it.
wztest::XvncPicture picture(int64_t width, int64_t height, uint32_t variant, bool flat) {
  wztest::XvncPicture p;
  p.width = width;
  p.height = height;
  p.rgba.resize(static_cast<size_t>(width * height * 4));
  uint32_t seed = variant;
  for (int64_t y = 0; y < height; ++y)
    for (int64_t x = 0; x < width; ++x) {
      uint8_t* q = p.pixel(x, y);
      seed = seed * 1103515245u + 12345u;
      const bool check = ((x / (4 + variant % 5)) + (y / 5)) % 2;
      if (flat || (y >= height / 3 && y < 2 * height / 3)) {
        q[0] = check ? 0xFF : 0x10, q[1] = check ? 0xF0 : 0x10;
        q[2] = static_cast<uint8_t>(y < height / 2 ? 0x40 * variant : 0xB0);
      } else if (y < height / 3) {
        q[0] = static_cast<uint8_t>(seed & 0xF0), q[1] = 0x60, q[2] = 0xC0;
      } else {
        q[0] = static_cast<uint8_t>(seed >> 24), q[1] = static_cast<uint8_t>(seed >> 16),
        q[2] = static_cast<uint8_t>(x * 255 / width);
      }
      q[3] = 0xFF;
    }
  return p;
}

// The largest difference of a colour component between the framebuffer and
// the screenshot, both taken to the coarser of the server's and the
// client's precision (the server rounds when it narrows).
int worstDifference(RFBFramebuffer* fb, const wztest::XvncPicture& shot, int32_t bpp,
                    std::pair<int64_t, int64_t>& where) {
  const ZIntSize size = fb->size();
  if (size.width != shot.width || size.height != shot.height) return 256;
  const std::vector<uint8_t> got = rfbtest::framebufferRGBA(fb, shot.width, shot.height);
  const int bits16[3] = {5, 6, 5};
  int worst = 0;
  for (int64_t y = 0; y < shot.height; ++y)
    for (int64_t x = 0; x < shot.width; ++x)
      for (int k = 0; k < 3; ++k) {
        const int serverBits = shot.bits[k];
        const int clientBits = bpp == 16 ? bits16[k] : 8;
        const int held = shot.pixel(x, y)[k] >> (8 - serverBits);
        const int shown = got[static_cast<size_t>((y * shot.width + x) * 4 + k)];
        int expected = held, actual = shown >> (8 - serverBits);
        if (clientBits < serverBits) {
          const int serverMax = (1 << serverBits) - 1, clientMax = (1 << clientBits) - 1;
          expected = (held * clientMax + (serverMax + 1) / 2) / serverMax;
          actual = shown >> (8 - clientBits);
        }
        if (std::abs(expected - actual) > worst) where = {x, y};
        worst = std::max(worst, std::abs(expected - actual));
      }
  return worst;
}


// Waits until the framebuffer shows the screenshot (updates keep coming).
bool framebufferShows(RFBConnection* connection, const wztest::XvncPicture& shot, int32_t bpp,
                      int& worst, std::pair<int64_t, int64_t>& where) {
  return rfbtest::framebufferSettles(
      connection, [&](RFBFramebuffer* fb) { return worstDifference(fb, shot, bpp, where); }, worst,
      20);
}

// A vnc:// record through the factory to Xvnc: the framebuffer equals the
// server's screen after the first update and after the picture changes,
// pixel for pixel, in each encoding and pixel size, from servers of each
// depth (the screen read back through Xlib, at the depth it has).
TEST(RFBConnectionPeerTest, FramebufferFollowsTheServersScreen) {
  REQUIRE_XVNC();
  struct Case {
    const char* encoding;  // null: Raw
    int serverDepth;
    int32_t bpp;
    // Flat areas only: the reader asks for JPEG quality 9, which Tight
    // uses for photographic areas; lossless Tight needs pictures without.
    bool flat;
  } cases[] = {
      {nullptr, 24, 32, false},  {"Hextile", 24, 32, false}, {"ZRLE", 24, 32, false},
      {"Tight", 24, 32, true},   {nullptr, 24, 16, false},   {"Hextile", 24, 16, false},
      {"ZRLE", 24, 16, false},   {"Tight", 24, 16, true},    {nullptr, 16, 16, false},
      {"Hextile", 16, 16, false}, {"ZRLE", 16, 16, false},   {"Tight", 16, 16, true},
      {nullptr, 16, 32, false},  {"ZRLE", 16, 32, false},    {"Tight", 16, 32, true},
      {nullptr, 32, 32, false},  {"Hextile", 32, 32, false}, {"ZRLE", 32, 32, false},
      {"Tight", 32, 32, true},   {nullptr, 32, 16, false},   {"ZRLE", 32, 16, false},
      {"Tight", 32, 16, true},
      // Flat areas make ZRLE send solid, palette and run tiles.
      {"ZRLE", 24, 32, true},    {"ZRLE", 24, 16, true},     {"ZRLE", 32, 32, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.encoding ? c.encoding : "Raw") + " depth " +
                 std::to_string(c.serverDepth) + " bpp " + std::to_string(c.bpp));
    wztest::XvncPeer server;
    auto options = serverOptions("None");
    options.width = 240;
    options.height = 160;
    options.depth = c.serverDepth;
    ASSERT_TRUE(server.start(options)) << server.log();
    wztest::XDisplayClient screen;
    ASSERT_TRUE(screen.open(server.display())) << server.log();
    ASSERT_EQ(screen.depth(), c.serverDepth);
    ASSERT_TRUE(screen.putPicture(picture(240, 160, 1, c.flat)));
    wztest::XvncPicture shot;
    ASSERT_TRUE(screen.screenshot(shot));
    EXPECT_EQ(shot.bits[1], c.serverDepth == 16 ? 6 : 8) << "the screen's own precision";

    auto record = rfbtest::recordForPort(server.port());
    record->setPreferredEncodings(onlyEncoding(c.encoding));
    record->setPreferredBpp(c.bpp);
    Session session;
    ASSERT_TRUE(session.create(record));
    ASSERT_EQ(session.connection->start(), kZResultOK);
    ASSERT_TRUE(session.observer->waitFor(fetched)) << server.log();
    ASSERT_EQ(session.observer->events().fetched, 1);
    int worst = 0;
    std::pair<int64_t, int64_t> where;
    EXPECT_TRUE(framebufferShows(session.connection, shot, c.bpp, worst, where))
        << worst << " at " << where.first << "," << where.second;

    ASSERT_TRUE(screen.putPicture(picture(240, 160, 2, c.flat)));
    ASSERT_TRUE(screen.screenshot(shot));
    EXPECT_TRUE(framebufferShows(session.connection, shot, c.bpp, worst, where))
        << "after the change: " << worst << " at " << where.first << "," << where.second;
    EXPECT_TRUE(session.stop());
    EXPECT_TRUE(session.observer->events().finished.empty());
  }
}

// A server sends nothing while its screen stays the same: a quiet spell
// longer than the read time-out is no failure, in the clear or under TLS.
TEST(RFBConnectionPeerTest, QuietScreenKeepsTheSession) {
  REQUIRE_XVNC();
  for (const char* security : {"None", "TLSNone"}) {
    SCOPED_TRACE(security);
    wztest::XvncPeer server;
    ASSERT_TRUE(server.start(serverOptions(security))) << server.log();
    Session session;
    ASSERT_TRUE(session.create(rfbtest::recordForPort(server.port())));
    session.connection->setReadTimeoutForTesting(1);
    ASSERT_EQ(session.connection->start(), kZResultOK);
    ASSERT_TRUE(session.observer->waitFor(fetched)) << server.log();
    EXPECT_FALSE(session.observer->waitFor(rfbtest::finished, 2.5))
        << "finished " << session.observer->events().finished.at(0);
    EXPECT_TRUE(session.stop());
  }
}

// The statistics of a running session name what protects it and count
// what went over the real socket, under TLS too.
TEST(RFBConnectionPeerTest, StatisticsNameTheEncryption) {
  REQUIRE_XVNC();
  struct Case {
    const char* security;
    const char* expected;
  } cases[] = {{"None", "None"}, {"TLSNone", "TLS"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.security);
    wztest::XvncPeer server;
    ASSERT_TRUE(server.start(serverOptions(c.security))) << server.log();
    // Raw: the first picture is 320x200 pixels of 2 bytes on the wire.
    auto record = rfbtest::recordForPort(server.port());
    record->setPreferredEncodings(onlyEncoding(nullptr));
    Session session;
    ASSERT_TRUE(session.create(record));
    ASSERT_EQ(session.connection->start(), kZResultOK);
    ASSERT_TRUE(session.observer->waitFor(
        fetched))
        << server.log();
    ZSmartPtr<ZDictionary> stats;
    session.connection->connectionStatistics(stats, 1.0);
    ASSERT_TRUE(stats);
    ZSmartPtr<ZString> encryption;
    stats->stringForKey(encryption, str("kRemoteConnectionEncryption"));
    ASSERT_TRUE(encryption);
    EXPECT_STREQ(encryption->UTF8String(), c.expected);
    ZSmartPtr<ZNumber> in, width;
    stats->numberForKey(in, str("kRemoteConnectionTotalBytesIn"));
    stats->numberForKey(width, str("kRemoteConnectionPhysWidth"));
    ASSERT_TRUE(in && width);
    EXPECT_GT(in->longLongValue(), 320 * 200 * 2);
    EXPECT_EQ(width->longLongValue(), 320);
    EXPECT_TRUE(session.stop());
  }
}

}  // namespace

namespace {

// What an X client printed: run through a shell into a file of the test.
std::string clientOutput(wztest::XvncPeer& server, const std::string& command) {
  static wztest::TempFolder folder("wz-vnc-out-");
  const std::string file = folder.path() + "/out.txt";
  if (server.runClient({"/bin/sh", "-c", command + " > " + file + " 2>&1"}) != 0) return {};
  return rfbtest::readFile(file);
}

// Every 20 ms: most conditions run a program on the server's display.
bool eventually(const std::function<bool()>& done, double seconds = 10) {
  return wztest::waitUntil(done, seconds, 0.02);
}

// A running session with the server (first picture seen).
bool startSession(Session& session, wztest::XvncPeer& server, uint32_t options = 0) {
  auto record = rfbtest::recordForPort(server.port());
  return session.create(record, options) && session.connection->start().succeeded() &&
         session.observer->waitFor(fetched) && session.observer->events().fetched == 1;
}

// Pointer moves and key presses sent through the connection reach the X
// server: xdotool sees the pointer, xset the Caps Lock state.
TEST(RFBConnectionPeerTest, InputReachesTheXServer) {
  REQUIRE_XVNC();
  if (ssltest::findProgram("xdotool").empty() || ssltest::findProgram("xset").empty())
    GTEST_SKIP() << "xdotool or xset is not installed";
  wztest::XvncPeer server;
  ASSERT_TRUE(server.start(serverOptions("None"))) << server.log();
  Session session;
  ASSERT_TRUE(startSession(session, server)) << server.log();
  RFBConnection* c = session.connection;

  ASSERT_EQ(c->sendPointerEvent(0, 123, 45, true), kZResultOK);
  EXPECT_TRUE(eventually([&] {
    return clientOutput(server, "xdotool getmouselocation").find("x:123 y:45 ") !=
           std::string::npos;
  })) << clientOutput(server, "xdotool getmouselocation");
  // Outside the screen: clamped to its last pixel.
  ASSERT_EQ(c->sendPointerEvent(0, -5, 9999, true), kZResultOK);
  EXPECT_TRUE(eventually([&] {
    return clientOutput(server, "xdotool getmouselocation").find("x:0 y:199 ") !=
           std::string::npos;
  }));
  // A click leaves the pointer where it is.
  ASSERT_EQ(c->sendPointerEvent(1, 0, 199, true), kZResultOK);
  ASSERT_EQ(c->sendPointerEvent(0, 0, 199, true), kZResultOK);

  ASSERT_EQ(c->sendKeyEvent(0xFFE5, true), kZResultOK);
  ASSERT_EQ(c->sendKeyEvent(0xFFE5, false), kZResultOK);
  EXPECT_TRUE(eventually([&] {
    const std::string q = clientOutput(server, "xset q");
    return q.find("Caps Lock:   on") != std::string::npos;
  })) << clientOutput(server, "xset q");
  EXPECT_TRUE(session.stop());
}

// Clicks and wheel steps sent through the connection arrive at the X
// server as the buttons pressed and released where the pointer was.
TEST(RFBConnectionPeerTest, ClicksReachTheXServer) {
  REQUIRE_XVNC();
  wztest::XvncPeer server;
  ASSERT_TRUE(server.start(serverOptions("None"))) << server.log();
  wztest::XDisplayClient screen;
  ASSERT_TRUE(screen.open(server.display())) << server.log();
  ASSERT_TRUE(screen.watchButtons());
  Session session;
  ASSERT_TRUE(startSession(session, server)) << server.log();
  RFBConnection* c = session.connection;
  using Button = wztest::XDisplayClient::ButtonEvent;
  struct Case {
    const char* name;
    std::function<void()> send;
    std::vector<Button> expected;
  } cases[] = {
      {"left click",
       [&] {
         ASSERT_EQ(c->sendPointerEvent(1, 10, 20, true), kZResultOK);
         ASSERT_EQ(c->sendPointerEvent(0, 10, 20, true), kZResultOK);
       },
       {{true, 1, 10, 20}, {false, 1, 10, 20}}},
      {"right click",
       [&] {
         ASSERT_EQ(c->sendPointerEvent(4, 300, 150, true), kZResultOK);
         ASSERT_EQ(c->sendPointerEvent(0, 300, 150, true), kZResultOK);
       },
       {{true, 3, 300, 150}, {false, 3, 300, 150}}},
      {"middle button held while the pointer moves",
       [&] {
         ASSERT_EQ(c->sendPointerEvent(2, 5, 5, true), kZResultOK);
         ASSERT_EQ(c->sendPointerEvent(2, 50, 60, true), kZResultOK);
         ASSERT_EQ(c->sendPointerEvent(0, 50, 60, true), kZResultOK);
       },
       {{true, 2, 5, 5}, {false, 2, 50, 60}}},
      {"wheel up and down",
       [&] {
         ASSERT_EQ(c->sendScroll(70, 80, 0, 0, 1), kZResultOK);
         ASSERT_EQ(c->sendScroll(70, 80, 0, 0, -1), kZResultOK);
       },
       {{true, 4, 70, 80}, {false, 4, 70, 80}, {true, 5, 70, 80}, {false, 5, 70, 80}}},
  };
  std::vector<Button> expected;
  for (auto& each : cases) {
    SCOPED_TRACE(each.name);
    each.send();
    expected.insert(expected.end(), each.expected.begin(), each.expected.end());
    std::vector<Button> seen;
    EXPECT_TRUE(screen.waitForButtons(expected.size(), 10, seen));
    EXPECT_EQ(seen, expected);
  }
  EXPECT_TRUE(session.stop());
}

using rfbtest::readFile;

// The key symbols of the key presses that xev reported, in order.
std::vector<std::string> keyPresses(const std::string& xevOutput) {
  std::vector<std::string> out;
  size_t at = 0;
  while ((at = xevOutput.find("KeyPress event", at)) != std::string::npos) {
    const size_t keysym = xevOutput.find("(keysym ", at);
    const size_t end = keysym == std::string::npos ? keysym : xevOutput.find(')', keysym);
    if (end == std::string::npos) break;
    // "0x48, H": the value and the name.
    out.push_back(xevOutput.substr(keysym + 8, end - keysym - 8));
    at = end;
  }
  return out;
}

// Text and shortcuts typed through the connection arrive in an X window as
// the key symbols of their characters: capitals, shifted symbols and
// Latin-1 letters; text typed while Shift is held (a German Shift+7 types
// a slash, AltGr+E the euro sign) and a character no legacy key symbol
// has, as they are; and Control+C.
TEST(RFBConnectionPeerTest, TypedTextAndShortcutsReachAnXWindow) {
  REQUIRE_XVNC();
  const std::string xev = ssltest::findProgram("xev");
  const std::string stdbuf = ssltest::findProgram("stdbuf");
  if (xev.empty() || stdbuf.empty()) GTEST_SKIP() << "xev (x11-utils) is not installed";
  wztest::XvncPeer server;
  ASSERT_TRUE(server.start(serverOptions("None"))) << server.log();
  wztest::TempFolder folder("wz-vnc-xev-");
  const std::string events = folder.path() + "/xev.txt";
  // Line-buffered, so each event can be read as soon as it happened.
  ASSERT_TRUE(server.startClient({stdbuf, "-oL", xev, "-geometry", "320x200+0+0", "-event",
                                  "keyboard", "-event", "structure", "-event", "mouse"},
                                 events));
  const auto xevSaw = [&](const char* text) {
    return readFile(events).find(text) != std::string::npos;
  };
  ASSERT_TRUE(eventually([&] { return xevSaw("MapNotify"); })) << readFile(events);
  Session session;
  ASSERT_TRUE(startSession(session, server)) << server.log();
  RFBConnection* c = session.connection;
  // Keys go to the window under the pointer.
  ASSERT_EQ(c->sendPointerEvent(0, 100, 100, true), kZResultOK);
  ASSERT_TRUE(eventually([&] { return xevSaw("MotionNotify"); })) << readFile(events);
  // Xvnc gives a letter its keyboard lacks a spare key code on first use,
  // and xev may look that key up before it has read the new mapping
  // (NoSymbol, about one run in ten under load). Typed once first, the
  // letters below find their key codes in place; only what follows counts.
  const char kSpareLetters[] = "\xC3\xA9\xE2\x82\xAC\xE4\xB8\xAD";
  EXPECT_EQ(c->sendString(str(kSpareLetters), nullptr, false), kZResultOK);
  ASSERT_TRUE(eventually([&] {
    const std::string output = readFile(events);
    size_t releases = 0;
    for (size_t at = output.find("KeyRelease"); at != std::string::npos;
         at = output.find("KeyRelease", at + 1))
      ++releases;
    return releases >= 3;
  })) << readFile(events);
  const size_t warmedUp = readFile(events).size();

  EXPECT_EQ(c->sendString(str("H\xC3\xA9!"), nullptr, false), kZResultOK);
  ASSERT_EQ(c->changeKeyModifierState(str("modifier_shift"), true), kZResultOK);
  EXPECT_EQ(c->sendString(str("/A\xE2\x82\xAC\xE4\xB8\xAD"), nullptr, false), kZResultOK);
  ASSERT_EQ(c->changeKeyModifierState(str("modifier_shift"), false), kZResultOK);
  EXPECT_EQ(c->sendShortcut(str("copy"), nullptr), kZResultOK);

  // Xvnc presses or lets go of Shift or Caps Lock itself where a key
  // symbol needs it.
  const std::vector<std::string> expected = {
      "0x48, H",  "0xe9, eacute",      "0x21, exclam",          "0x2f, slash",
      "0x41, A",  "0x20ac, EuroSign", "0x1004e2d, U4E2D", "0xffe3, Control_L",
      "0x63, c"};
  std::vector<std::string> typed;
  const bool arrived = eventually([&] {
    typed.clear();
    for (const std::string& key : keyPresses(readFile(events).substr(warmedUp)))
      if (key.find("Shift_") == std::string::npos && key.find("Caps_Lock") == std::string::npos)
        typed.push_back(key);
    return typed.size() >= expected.size();
  });
  EXPECT_TRUE(arrived) << readFile(events);
  EXPECT_EQ(typed, expected) << readFile(events);
  // Control was held while c went down.
  const std::string output = readFile(events);
  EXPECT_TRUE(std::regex_search(output, std::regex(R"(state 0x4, keycode \d+ \(keysym 0x63, c\))")))
      << output;
  EXPECT_TRUE(session.stop());
}

// The keys other than modifiers that xev saw pressed, each by the
// modifiers held ("Shift+", "Ctrl+", "Alt+", "Mod4+") and its key name.
std::vector<std::string> xevChords(const std::string& xevOutput) {
  static const std::regex press(
      R"(KeyPress event[\s\S]*?state 0x([0-9a-f]+), keycode \d+ \(keysym 0x[0-9a-f]+, ([^)]+)\))");
  static const std::regex modifier("(Shift|Control|Alt|Meta|Super|Hyper|Caps|Num)_(L|R|Lock)");
  std::vector<std::string> out;
  for (auto it = std::sregex_iterator(xevOutput.begin(), xevOutput.end(), press);
       it != std::sregex_iterator(); ++it) {
    const std::string key = (*it)[2];
    if (std::regex_match(key, modifier)) continue;
    const unsigned long state = std::stoul((*it)[1], nullptr, 16);
    std::string chord;
    for (const auto& [mask, text] : {std::pair{0x1ul, "Shift+"}, std::pair{0x4ul, "Ctrl+"},
                                     std::pair{0x8ul, "Alt+"}, std::pair{0x40ul, "Mod4+"}})
      if (state & mask) chord += text;
    out.push_back(chord + key);
  }
  return out;
}

// The rows of Xvnc and TightVNC's Xtightvnc in the suite all servers
// share: terminated (not killed), restarted with -rfbport, a new picture
// through xwud at each busy step, resized with xrandr (Xvnc only), keys
// noted by xev; no TLS here, and no clipboard between clients.
class XvncServer : public rfbtest::PeerServer {
 public:
  explicit XvncServer(bool tightvnc) : m_tightvnc(tightvnc) {}
  bool start(const rfbtest::PeerStart&) override {
    auto options = serverOptions("None");
    options.tightvnc = m_tightvnc;
    return m_server->start(options);
  }
  uint16_t port() const override { return m_server->port(); }
  std::string log() const override { return m_server->log(); }
  void leave(rfbtest::Leaving) override { m_server->stop(); }
  // A new picture over the whole screen at each step.
  bool busyStep(RFBConnection*, int step) override {
    return m_server->showPicture(picture(320, 200, static_cast<uint32_t>(step), false));
  }
  bool restingPicture(wztest::XvncPicture& shot) override { return m_server->screenshot(shot); }
  // xrandr to 800x600 and back.
  bool resizeStep(RFBConnection*, int step, wztest::XvncPicture& shot) override {
    const char* size = step % 2 == 0 ? "800x600" : "320x200";
    const int64_t width = step % 2 == 0 ? 800 : 320;
    if (m_server->runClient({"xrandr", "-s", size}) != 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline)
      if (m_server->screenshot(shot) && shot.width == width) return true;
    return false;
  }
  // xev in a window under the pointer, reading the keyboard.
  bool watchKeys(RFBConnection* connection) override {
    m_xev = m_folder.path() + "/xev-" + std::to_string(++m_watches) + ".txt";
    if (!m_server->startClient(
            {wztest::findProgram("stdbuf"), "-oL", wztest::findProgram("xev"), "-geometry",
             "320x200+0+0", "-event", "keyboard", "-event", "structure", "-event", "mouse"},
            m_xev))
      return false;
    const auto xevSaw = [&](const char* text) {
      return readFile(m_xev).find(text) != std::string::npos;
    };
    if (!eventually([&] { return xevSaw("MapNotify"); })) return false;
    return connection->sendPointerEvent(0, 100, 100, true) == kZResultOK &&
           eventually([&] { return xevSaw("MotionNotify"); });
  }
  bool keyNoted(size_t index, std::string& name) override {
    std::vector<std::string> noted;
    const bool came = eventually([&] {
      noted = xevChords(readFile(m_xev));
      return noted.size() > index;
    });
    if (came) name = noted[index];
    return came;
  }
  bool restart() override {
    const uint16_t port = m_server->port();
    m_server = std::make_unique<wztest::XvncPeer>();
    auto options = serverOptions("None");
    options.tightvnc = m_tightvnc;
    // A later -rfbport wins over the one the peer chose.
    options.extraArguments = {"-rfbport", std::to_string(port)};
    return m_server->start(options);
  }

 private:
  bool m_tightvnc;
  // Before the server: xev writes into it until the server is gone.
  wztest::TempFolder m_folder{"wz-vnc-keys-"};
  std::unique_ptr<wztest::XvncPeer> m_server = std::make_unique<wztest::XvncPeer>();
  std::string m_xev;
  int m_watches = 0;
};

rfbtest::PeerServerRow xvncRow(bool tightvnc) {
  return {
      .name = tightvnc ? "Xtightvnc" : "Xvnc",
      .missing = [tightvnc]() -> std::string {
        if (wztest::XvncPeer::available(tightvnc)) return "";
        return tightvnc ? "Xtightvnc or the X tools are not installed"
                        : "Xvnc or the X tools are not installed";
      },
      .make = [tightvnc] { return std::unique_ptr<rfbtest::PeerServer>(new XvncServer(tightvnc)); },
      .kills = false,
      .ends = true,
      .busy = true,
      .restarts = true,
      .liveSettings = true,
      .resizeSteps = tightvnc ? 0 : 2,
      .keysMissing = []() -> std::string {
        if (ssltest::findProgram("xev").empty() || ssltest::findProgram("stdbuf").empty())
          return "xev (x11-utils) is not installed";
        return "";
      },
      .cannot = {{"resize", "Xtightvnc has no RandR to resize its screen with"}},
  };
}
const rfbtest::AddPeerServerRow kXvncRow(xvncRow(false));
const rfbtest::AddPeerServerRow kXtightvncRow(xvncRow(true));

// Passes bytes both ways, one connection at a time; cut() breaks the
// connection under way, as a network failure would.
class CutRelay {
 public:
  explicit CutRelay(uint16_t serverPort) {
    m_relay.start([this, serverPort](int client) {
      const int server = wztest::connectToLoopback(serverPort);
      const int cuts = m_cuts.load();
      if (server >= 0) pumpBothWays(m_relay, client, server, [this, cuts] { return m_cuts == cuts; });
      if (server >= 0) close(server);
    });
  }
  int64_t port() const { return m_relay.port(); }
  void cut() { ++m_cuts; }

 private:
  std::atomic<int> m_cuts{0};
  rfbtest::LoopbackServer m_relay;
};

// The connection breaks while a button is held and the user lets go
// during the reconnect, when input is refused: the server, which still
// holds the button, gets the release once the session is back. Without a
// held button the reconnect clicks nothing.
TEST(RFBConnectionPeerTest, ButtonHeldAcrossAReconnectIsReleased) {
  REQUIRE_XVNC();
  using Button = wztest::XDisplayClient::ButtonEvent;
  struct Case {
    uint32_t held;
    std::vector<Button> expected;
  } cases[] = {{1, {{true, 1, 40, 50}, {false, 1, 40, 50}}}, {0, {}}};
  for (const Case& each : cases) {
    SCOPED_TRACE("buttons " + std::to_string(each.held));
    wztest::XvncPeer server;
    ASSERT_TRUE(server.start(serverOptions("None"))) << server.log();
    wztest::XDisplayClient screen;
    ASSERT_TRUE(screen.open(server.display())) << server.log();
    ASSERT_TRUE(screen.watchButtons());
    CutRelay relay(server.port());
    Session session;
    ASSERT_TRUE(session.create(rfbtest::recordForPort(relay.port()), kHVOptionAutoReconnect));
    ASSERT_EQ(session.connection->start(), kZResultOK);
    ASSERT_TRUE(session.observer->waitFor(fetched)) << server.log();
    RFBConnection* c = session.connection;
    ASSERT_EQ(c->sendPointerEvent(each.held, 40, 50, true), kZResultOK);
    std::vector<Button> seen;
    if (each.held) ASSERT_TRUE(screen.waitForButtons(1, 10, seen));
    relay.cut();
    ASSERT_TRUE(session.observer->waitFor(
        [](const rfbtest::Events& e) { return e.reconnecting > 0; }));
    EXPECT_EQ(c->sendPointerEvent(0, 40, 50, true), kZResultRFBReconnecting);
    ASSERT_TRUE(session.observer->waitFor(
        [](const rfbtest::Events& e) { return e.reconnected > 0; }, 30));
    // Time for a release to arrive, and for a stray click to show.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    screen.waitForButtons(each.expected.size() + 1, 0.5, seen);
    EXPECT_EQ(seen, each.expected);
    EXPECT_TRUE(session.stop());
    screen.close();
  }
}

// Cancel while the server streams updates as fast as it can.
TEST(RFBConnectionPeerTest, CancelDuringABusyUpdateStream) {
  REQUIRE_XVNC();
  if (ssltest::findProgram("xdotool").empty()) GTEST_SKIP() << "xdotool is not installed";
  wztest::XvncPeer server;
  ASSERT_TRUE(server.start(serverOptions("None"))) << server.log();
  Session session;
  ASSERT_TRUE(startSession(session, server)) << server.log();
  // Full-screen changes, one after the other, while the session reads.
  std::atomic<bool> done{false};
  std::atomic<int> shown{0};
  std::thread painter([&] {
    for (uint32_t i = 0; !done; ++i)
      if (server.showPicture(picture(320, 200, i, false))) ++shown;
  });
  EXPECT_TRUE(eventually([&] { return shown >= 3; }, 30));
  const auto before = std::chrono::steady_clock::now();
  EXPECT_TRUE(session.stop(5));
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count(), 2.0);
  done = true;
  painter.join();
  EXPECT_TRUE(session.observer->events().finished.empty());
}

}  // namespace
