// The handshake against a real server: TigerVNC's Xvnc on 127.0.0.1.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/ZString.h"
#include "net/SSLTestProcess_test.h"
#include "net/ZNetTesting.h"
#include "net/ZSocket.h"
#include "net/ZSocketInputStream.h"
#include "net/ZSocketOutputStream.h"
#include "vnc/RFBClient.h"
#include "vnc/RFBNetworkSource.h"

namespace {

// Xvnc on a free port with the given security type, stopped on destruction.
class XvncServer {
 public:
  bool start(const std::string& security, const std::string& password = {}) {
    std::string xvnc = ssltest::findProgram("Xvnc");
    if (xvnc.empty()) return false;
    m_port = wztest::freeLoopbackPort();
    std::vector<std::string> args = {xvnc, ":" + std::to_string(200 + m_port % 700),
                                     "-rfbport", std::to_string(m_port),
                                     "-interface", "127.0.0.1",
                                     "-nolisten", "tcp",
                                     "-geometry", "320x200",
                                     "-depth", "24",
                                     "-SecurityTypes", security,
                                     "-BlacklistThreshold=1000000"};
    if (!password.empty()) {
      std::string file = m_dir.path() + "/passwd";
      std::string command = "printf '%s\\n' '" + password + "' | vncpasswd -f > " + file;
      if (ssltest::runProgram({"/bin/sh", "-c", command}) != 0) return false;
      args.push_back("-PasswordFile=" + file);
      m_files.push_back(file);
    }
    if (!m_process.start(args)) return false;
    return m_process.waitForOutput("Listening for VNC connections");
  }
  ~XvncServer() {
    m_process.stop();
    for (auto& f : m_files) unlink(f.c_str());
  }
  uint16_t port() const { return m_port; }
  std::string output() { return m_process.output(); }

 private:
  ssltest::TempDir m_dir;
  ssltest::ChildProcess m_process;
  std::vector<std::string> m_files;
  uint16_t m_port = 0;
};

ZSmartPtr<ZString> str(const char* text) {
  ZSmartPtr<ZString> s;
  ZString::stringWithUTF8String(s, text);
  return s;
}

struct Session {
  ZSmartPtr<ZSocket> socket;
  ZSmartPtr<RFBClient> client = new RFBClient(nullptr);

  bool connect(uint16_t port) {
    ZSocket::createStream(socket, kZSocketFamilyIPv4);
    if (!socket || socket->connectWithTimeout(wztest::loopback(kZSocketFamilyIPv4, port), 10)
                       .failed())
      return false;
    ZSmartPtr<ZSocketInputStream> in;
    ZSmartPtr<ZSocketOutputStream> out;
    ZSocketInputStream::create(in, socket);
    ZSocketOutputStream::create(out, socket);
    client->attachStreams(in, out);
    client->source()->setTimeout(20);
    return true;
  }

  // Up to the security result, with the type the test chose.
  ZResult authenticate(int32_t type, const char* password, ZResult& code) {
    std::string version;
    ZResult r = client->protocolVersionMessage(version);
    if (r.succeeded()) r = client->dest()->sendProtocolVersionMessage(3, 8);
    std::vector<int32_t> types;
    bool ultra = false, tls = false, vencrypt = false;
    if (r.succeeded()) r = client->securityMessage(types, ultra, tls, vencrypt);
    if (r.failed()) return r;
    if (std::find(types.begin(), types.end(), type) == types.end()) return kZResultNotSupported;
    r = client->dest()->sendSecurityMessage(static_cast<uint8_t>(type));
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
    XvncServer server;
    if (ssltest::findProgram("Xvnc").empty()) GTEST_SKIP() << "Xvnc is not installed";
    ASSERT_TRUE(server.start(c.security, c.password)) << server.output();
    Session session;
    ASSERT_TRUE(session.connect(server.port())) << c.security;
    ZResult code = 1;
    ASSERT_EQ(session.authenticate(c.type, c.tried, code), kZResultOK) << c.security;
    EXPECT_EQ(code, c.code) << c.security << " " << c.tried;
    if (code != kZResultOK) {
      // A 3.8 server says why.
      EXPECT_FALSE(session.client->reason().empty());
      continue;
    }
    ASSERT_EQ(session.client->dest()->sendClientInitMessage(1), kZResultOK);
    bool select = true, byRequest = false;
    std::string user;
    ASSERT_EQ(session.client->serverInitMessage(select, user, byRequest), kZResultOK);
    EXPECT_FALSE(select);
    EXPECT_EQ(session.client->width(), 320u);
    EXPECT_EQ(session.client->height(), 200u);
    EXPECT_EQ(session.client->pixelFormat().depth, 24);
  }
}

}  // namespace
