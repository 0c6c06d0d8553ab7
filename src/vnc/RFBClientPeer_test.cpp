// The handshake against a real server: TigerVNC's Xvnc on 127.0.0.1.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/ZString.h"
#include "net/ZNetTesting.h"
#include "net/ZSocket.h"
#include "net/ZSocketInputStream.h"
#include "net/ZSocketOutputStream.h"
#include "vnc/RFBClient.h"
#include "vnc/RFBNetworkSource.h"
#include "vnc/RFBPeerTesting_test.h"
#include "support/XvncPeer.h"

namespace {

// Drives the client side of the RFB handshake against a live Xvnc, once per security case, and
// checks the verdict and the desktop the server then describes. A Session opens the socket and
// walks version, security type and authentication in protocol order. Only a session the server
// accepted goes on to ClientInit and ServerInit. Each case starts its own server, so no state
// passes from one to the next.
ZSmartPtr<ZString> str(const char* text) {
  ZSmartPtr<ZString> s;
  ZString::stringWithUTF8String(s, text);
  return s;
}

struct Session {
  ZSmartPtr<ZSocket> socket;
  ZSmartPtr<RFBClient> client = new RFBClient(nullptr);

  bool connect(uint16_t port) { return rfbTestConnect(client, port, socket); }

  // Up to the security result, with the type the test chose.
  ZResult authenticate(int32_t type, const char* password, ZResult& code) {
    // The first step that fails is returned and the later ones are not run, so code keeps the
    // caller's value unless the security result was read.
    std::string version;
    ZResult r = client->protocolVersionMessage(version);
    if (r.succeeded()) r = client->dest()->sendProtocolVersionMessage(3, 8);
    std::vector<int32_t> types;
    bool ultra = false, tls = false, vencrypt = false;
    if (r.succeeded()) r = client->securityMessage(types, ultra, tls, vencrypt);
    if (r.failed()) return r;
    if (std::find(types.begin(), types.end(), type) == types.end()) return kZResultNotSupported;
    r = client->dest()->sendSecurityMessage(static_cast<uint8_t>(type));
    // Only VNC Authentication, type 2, has an exchange of its own; None goes straight to the
    // security result, which a 3.8 server sends for it too.
    if (r.succeeded() && type == 2) r = client->performVncAuthentication(str(password));
    if (r.succeeded()) r = client->securityResultMessage(code);
    return r;
  }
};

TEST(RFBClientPeerTest, HandshakeWithXvnc) {
  struct Case {
    const char* security;
    int32_t type;
    const char* password;
    const char* tried;
    int32_t code;
  } cases[] = {
      {"None", 1, "", "", kZResultOK},
      {"VncAuth", 2, "s3cr3t!x", "s3cr3t!x", kZResultOK},
      {"VncAuth", 2, "s3cr3t!x", "wrong", kZResultRFBAuthFailed},
  };
  for (const Case& c : cases) {
    if (!wztest::XvncPeer::available()) GTEST_SKIP() << "Xvnc or the X tools are not installed";
    wztest::XvncPeer server;
    wztest::XvncPeer::Options options;
    options.securityTypes = c.security;
    options.password = c.password;
    ASSERT_TRUE(server.start(options)) << server.log();
    Session session;
    ASSERT_TRUE(session.connect(server.port())) << c.security;
    ZResult code{1};
    // A refused password is still a handshake that ran to its end: authenticate() returns OK and
    // the refusal arrives in code.
    ASSERT_EQ(session.authenticate(c.type, c.tried, code), kZResultOK) << c.security;
    EXPECT_EQ(code, c.code) << c.security << " " << c.tried;
    if (code != kZResultOK) {
      // A 3.8 server says why.
      EXPECT_FALSE(session.client->reason().empty());
      continue;
    }
    ASSERT_EQ(session.client->dest()->sendClientInitMessage(1), kZResultOK);
    // Starts as true so that the check for false below proves the call wrote it.
    bool select = true, byRequest = false;
    std::string user;
    ASSERT_EQ(session.client->serverInitMessage(select, user, byRequest), kZResultOK);
    EXPECT_FALSE(select);
    // The options leave the screen size alone, so 320x200 has to match what XvncPeer starts with
    // by default.
    EXPECT_EQ(session.client->width(), 320u);
    EXPECT_EQ(session.client->height(), 200u);
    EXPECT_EQ(session.client->pixelFormat().depth, 24);
  }
}

}  // namespace
