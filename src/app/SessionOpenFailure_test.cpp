// A session that cannot open, as a person meets it: the program started
// with a vnc:// URL whose server is missing, is no VNC server, goes away
// in the handshake or wants a security type the program does not speak,
// or with a URL that is no address at all. The program tells why and ends
// with 0 once it is closed.
//
// No case names a host that does not resolve: the look-up would ask the
// machine's name server, beyond 127.0.0.1.
#include <sys/socket.h>

#include <atomic>
#include <random>
#include <string>

#include "app/SessionPeerTesting_test.h"
#include "foundation/ZString.h"
#include "settings/HVKeyStrings.h"
#include "vnc/RFBLoopbackServer_test.h"

namespace {

using programtest::Exit;
using programtest::readFile;
using rfbtest::LoopbackServer;
using sessiontest::SessionPeerTest;

const char kProtocolVersionText[] =
    "Invalid VNC protocol version. Verify that the VNC server is running and the port is correct.";
const char kInterruptedText[] = "The connection was interrupted.";
const char kInvalidDataText[] = "Invalid VNC server data received";

// Reads whatever the client sends until it goes.
void drain(const LoopbackServer& server, int fd) {
  char buffer[256];
  while (server.receive(fd, buffer, sizeof buffer) > 0) {
  }
}

// Exchanges the 3.8 version texts.
bool versions(const LoopbackServer& server, int fd) {
  return LoopbackServer::sendAll(fd, "RFB 003.008\n") && server.readCount(fd, 12);
}

// Versions, security None offered, chosen and accepted, and the client's
// init message read.
bool noneAccepted(const LoopbackServer& server, int fd) {
  return versions(server, fd) && LoopbackServer::sendAll(fd, std::string("\x01\x01", 2)) &&
         server.readCount(fd, 1) && LoopbackServer::sendAll(fd, std::string(4, '\0')) &&
         server.readCount(fd, 1);
}

// A 64x48 screen of 32-bit pixels named "test".
const std::string kServerInit("\x00\x40\x00\x30"
                              "\x20\x18\x00\x01\x00\xff\x00\xff\x00\xff\x10\x08\x00\x00\x00\x00"
                              "\x00\x00\x00\x04test",
                              28);

// Past the handshake and the server's init message, a message the client
// never asked for, then whatever the client says until it goes.
void sendAfterTheInit(const LoopbackServer& server, int fd, const std::string& message) {
  if (noneAccepted(server, fd) && LoopbackServer::sendAll(fd, kServerInit))
    LoopbackServer::sendAll(fd, message);
  drain(server, fd);
}

std::string be16(uint16_t v) { return {char(v >> 8), char(v)}; }
std::string be32(uint32_t v) { return be16(uint16_t(v >> 16)) + be16(uint16_t(v)); }

// What answers on the port the program is sent to.
enum class Peer {
  kNothing,    // nothing listens
  kScripted,   // a scripted server on 127.0.0.1
  kXvncPlain,  // Xvnc offering only plain logins without TLS (VeNCrypt's Plain)
};

struct OpenFailureCase {
  const char* name;
  Peer peer;
  void (*script)(const LoopbackServer& server, int fd);
  // The code the session fails with; 0 where the program finds no type to
  // ask for and says so without failing the connection.
  int32_t code;
  // What the dialog says, and the server's reason that it shows.
  const char* message;
  const char* reason;
};

const OpenFailureCase kCases[] = {
    {"Refused", Peer::kNothing, nullptr, kZResultSocketConnectionRefused, "Connection refused", ""},
    {"ClosesAtOnce", Peer::kScripted, [](const LoopbackServer&, int) {}, kZResultEOF,
     kInterruptedText, ""},
    {"HTTPAnswer", Peer::kScripted,
     [](const LoopbackServer& server, int fd) {
       LoopbackServer::sendAll(fd,
                               "HTTP/1.1 400 Bad Request\r\nContent-Type: text/html\r\n"
                               "Content-Length: 11\r\nConnection: close\r\n\r\nBad request");
       drain(server, fd);
     },
     kZResultRFBVersionStringInvalid, kProtocolVersionText, ""},
    {"SSHBanner", Peer::kScripted,
     [](const LoopbackServer& server, int fd) {
       LoopbackServer::sendAll(fd, "SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n");
       drain(server, fd);
     },
     kZResultRFBVersionStringInvalid, kProtocolVersionText, ""},
    {"RandomBytes", Peer::kScripted,
     [](const LoopbackServer& server, int fd) {
       std::mt19937 random(7);
       std::string bytes(4096, '\0');
       for (char& c : bytes) c = static_cast<char>(random());
       LoopbackServer::sendAll(fd, bytes);
       drain(server, fd);
     },
     kZResultRFBVersionStringInvalid, kProtocolVersionText, ""},
    {"ClosesAfterTheVersions", Peer::kScripted,
     [](const LoopbackServer& server, int fd) { versions(server, fd); }, kZResultEOF,
     kInterruptedText, ""},
    // Gone before the server's init message.
    {"ClosesAfterTheSecurityResult", Peer::kScripted,
     [](const LoopbackServer& server, int fd) { noneAccepted(server, fd); },
     kZResultEOF, kInterruptedText, ""},
    {"ClosesAfterTheInit", Peer::kScripted,
     [](const LoopbackServer& server, int fd) {
       if (noneAccepted(server, fd)) LoopbackServer::sendAll(fd, kServerInit);
       // Gone while the client still writes its first requests: it reads
       // the end rather than having them refused.
       shutdown(fd, SHUT_WR);
       drain(server, fd);
     },
     kZResultEOF, kInterruptedText, ""},
    {"RefusesWithAReason", Peer::kScripted,
     [](const LoopbackServer& server, int fd) {
       const std::string reason = "Too many security failures";
       if (versions(server, fd))
         LoopbackServer::sendAll(fd, std::string(4, '\0') + char(reason.size()) + reason);
     },
     kZResultRFBExtendedSecurityError, "Too many security failures",
     "Too many security failures"},
    // TigerVNC's RSA-AES logins only.
    {"UnknownSecurityTypes", Peer::kScripted,
     [](const LoopbackServer& server, int fd) {
       if (versions(server, fd) && LoopbackServer::sendAll(fd, std::string("\x02\x05\x06", 3)))
         drain(server, fd);
     },
     0, "", ""},
    // A 3.3 server decides the type itself; Tight's is none the client
    // speaks. The handshake fails with the bare failure code for it.
    {"OldServerWithAnUnknownSecurityType", Peer::kScripted,
     [](const LoopbackServer& server, int fd) {
       if (LoopbackServer::sendAll(fd, "RFB 003.003\n") && server.readCount(fd, 12) &&
           LoopbackServer::sendAll(fd, std::string("\0\0\0\x10", 4)))
         drain(server, fd);
     },
     kZResultFail, "Unknown error", ""},
    // Malformed server data after the init message: the dialog says the
    // server's data was invalid, not "Unknown error".
    {"UnknownMessageType", Peer::kScripted,
     [](const LoopbackServer& server, int fd) {
       sendAfterTheInit(server, fd, std::string(1, char(200)) + std::string(16, '\x55'));
     },
     kZResultFBInvalidMessageFormat, kInvalidDataText, ""},
    {"UnknownEncoding", Peer::kScripted,
     [](const LoopbackServer& server, int fd) {
       sendAfterTheInit(server, fd,
                        std::string(2, '\0') + be16(1) + be16(0) + be16(0) + be16(1) + be16(1) +
                            be32(12345) + std::string(4, '\0'));
     },
     kZResultFBInvalidMessageFormat, kInvalidDataText, ""},
    // The client asked for true colour.
    {"ColourMap", Peer::kScripted,
     [](const LoopbackServer& server, int fd) {
       sendAfterTheInit(server, fd,
                        std::string(1, '\1') + std::string(1, '\0') + be16(0) + be16(1) + be16(0xFFFF) + be16(0) +
                            be16(0));
     },
     kZResultFBInvalidMessageFormat, kInvalidDataText, ""},
    // A length far beyond any message the client takes in.
    {"LengthBeyondTheLimit", Peer::kScripted,
     [](const LoopbackServer& server, int fd) {
       sendAfterTheInit(server, fd, std::string(1, char(30)) + std::string(3, '\0') + be32(1) +
                                        be32(0x7FFFFFFF));
     },
     kZResultFBInvalidMessageFormat, kInvalidDataText, ""},
    {"XvncWithPlainLoginsOnly", Peer::kXvncPlain, nullptr, kZResultRFBVeNCryptNoSubtype,
     "Wrong security type", ""},
};

// The dialog tests look at the page a person reads.
class DialogPageTest : public SessionPeerTest {
 protected:
  // Waits until the window shows the error page, known by the warning
  // sign beside its text (a title that already says "Error" may come
  // before the page is drawn), and writes its screenshot as snapshot()
  // does; false when the page never showed.
  bool errorPageSnapshot(unsigned long window, const std::string& name) {
    wztest::XvncPicture shot;
    const auto warningSign = [&] {
      int64_t amber = 0;
      for (int64_t y = 0; y < shot.height; ++y)
        for (int64_t x = 0; x < shot.width; ++x) {
          const uint8_t* px = shot.pixel(x, y);
          amber += px[0] > 200 && px[1] > 80 && px[1] < 190 && px[2] < 90;
        }
      return amber >= 100;
    };
    const bool shown = wztest::waitUntil(
        [&] { return m_server.screenshot(shot, std::to_string(window)) && warningSign(); }, 20,
        0.1);
    const bool written = sessiontest::writePNG("/tmp/wz-session-" + name + ".png", shot);
    return shown && written;
  }
};

class SessionOpenFailureTest : public DialogPageTest,
                               public ::testing::WithParamInterface<OpenFailureCase> {
 protected:
  // The port of the case's peer, started; 0 when it did not start.
  uint16_t startPeer() {
    const OpenFailureCase& c = GetParam();
    switch (c.peer) {
      case Peer::kNothing:
        return wztest::freeLoopbackPort();
      case Peer::kScripted:
        m_scripted.start([this, script = c.script](int fd) { script(m_scripted, fd); });
        return static_cast<uint16_t>(m_scripted.port());
      case Peer::kXvncPlain: {
        wztest::XvncPeer::Options options;
        options.securityTypes = "Plain";
        EXPECT_TRUE(m_xvnc.start(options)) << m_xvnc.log();
        return m_xvnc.port();
      }
    }
    return 0;
  }

  LoopbackServer m_scripted;
  wztest::XvncPeer m_xvnc;
};

// The dialog shows the error (a sentence of the error table, or the
// server's own reason) and no session window comes; closing the dialog
// ends the program, which has nothing else open, with 0.
TEST_P(SessionOpenFailureTest, TheDialogTellsWhyAndClosingItEndsTheProgram) {
  const OpenFailureCase& c = GetParam();
  const uint16_t port = startPeer();
  ASSERT_NE(port, 0);
  const pid_t pid = start({"vnc://127.0.0.1:" + std::to_string(port)}, "session.out");
  const unsigned long dialog = dialogTitled(pid, "127.0.0.1: Error");
  ASSERT_NE(dialog, 0u) << log();
  ASSERT_TRUE(errorPageSnapshot(dialog, std::string("open-failure-") + c.name));
  EXPECT_TRUE(sessionWindows().empty());
  if (c.code != 0) {
    const std::string line = std::string("error ") + resultCodeText(c.code) + " (" +
                             std::to_string(c.code) + ").";
    EXPECT_TRUE(logContains(line, 0)) << line << "\n" << log();
    ZSmartPtr<ZString> reason, message;
    ZString::stringWithUTF8String(reason, c.reason);
    HVKeyStrings::errorDescription(message, c.code, reason);
    EXPECT_STREQ(message->UTF8String(), c.message);
  } else {
    EXPECT_TRUE(logContains("requests security type.", 0)) << log();
  }

  askToClose(dialog);
  const Exit exit = waitForExit(pid);
  EXPECT_TRUE(exit.clean()) << exit.text() << "\n" << readFile(m_home.at("session.out"));
}

INSTANTIATE_TEST_SUITE_P(Servers, SessionOpenFailureTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

using SessionConnectingTest = SessionPeerTest;

// A server that takes the connection and says nothing leaves the dialog
// connecting, with no time limit of its own; closing it ends the attempt
// and the program with 0.
TEST_F(SessionConnectingTest, ClosingTheDialogOfASilentServerEndsTheProgram) {
  std::atomic<bool> accepted{false};
  LoopbackServer silent;
  silent.start([&](int fd) {
    accepted = true;
    drain(silent, fd);
  });
  const pid_t pid = start({"vnc://127.0.0.1:" + std::to_string(silent.port())}, "session.out");
  ASSERT_TRUE(wztest::waitUntil([&] { return accepted.load(); }, 30, 0.05)) << log();
  const unsigned long dialog = dialogTitled(pid, "127.0.0.1");
  ASSERT_NE(dialog, 0u) << log();
  ASSERT_TRUE(logContains("showing Connecting message.")) << log();
  ASSERT_TRUE(snapshot(dialog, "open-failure-silent"));

  askToClose(dialog);
  const Exit exit = waitForExit(pid);
  EXPECT_TRUE(exit.clean()) << exit.text() << "\n" << readFile(m_home.at("session.out"));
}

class UnspokenProtocolTest : public DialogPageTest,
                             public ::testing::WithParamInterface<const char*> {};

// A computer whose protocol the program does not speak (its rdp:// URL
// makes a record no connection takes) is told about on the
// dialog's error page, not left on "Connecting..."; nothing is dialled,
// and closing the dialog ends the program with 0.
TEST_P(UnspokenProtocolTest, TheDialogSaysSoAndClosingItEndsTheProgram) {
  std::atomic<int> accepted{0};
  LoopbackServer listener;
  listener.start([&](int fd) {
    ++accepted;
    drain(listener, fd);
  });
  const std::string url =
      std::string(GetParam()) + "://127.0.0.1:" + std::to_string(listener.port()) + "/";
  const pid_t pid = start({url}, "session.out");
  const unsigned long dialog = dialogTitled(pid, "127.0.0.1: Error");
  ASSERT_NE(dialog, 0u) << log();
  ASSERT_TRUE(errorPageSnapshot(dialog, std::string("unspoken-protocol-") + GetParam()));
  EXPECT_TRUE(logContains("error " + std::string(resultCodeText(-2009)) + " (-2009).", 0))
      << log();
  ZSmartPtr<ZString> message;
  HVKeyStrings::errorDescription(message, -2009, nullptr);
  EXPECT_STREQ(message->UTF8String(), "No supported connection types");
  EXPECT_TRUE(sessionWindows().empty());

  askToClose(dialog);
  const Exit exit = waitForExit(pid);
  EXPECT_TRUE(exit.clean()) << exit.text() << "\n" << readFile(m_home.at("session.out"));
  EXPECT_EQ(accepted.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Schemes, UnspokenProtocolTest, ::testing::Values("rdp"),
                         [](const auto& info) { return std::string(info.param); });

struct BadURLCase {
  const char* name;
  std::string url;
  // The log line that tells what was made of the URL; null for a word that
  // does not parse as a URL, which the command line passes over.
  const char* logged;
};

class BadURLTest : public SessionPeerTest, public ::testing::WithParamInterface<BadURLCase> {};

// A URL on the command line that names no server is told about in an
// alert and opens nothing (one that does not parse at all is passed over);
// then the program goes on as started with nothing to open, and ends with
// 0 when asked to quit.
TEST_P(BadURLTest, NothingOpensAndTheProgramGoesOn) {
  const BadURLCase& c = GetParam();
  const pid_t pid = start({c.url}, "session.out");
  if (c.logged) {
    const unsigned long alert = dialogTitled(pid, "Wendrow Client");
    ASSERT_NE(alert, 0u) << log();
    ASSERT_TRUE(snapshot(alert, std::string("bad-url-") + c.name));
    EXPECT_TRUE(logContains(c.logged, 0)) << log();
    ASSERT_TRUE(focus(alert) && input().key("Return"));
  }
  EXPECT_NE(dialogTitled(pid, "Preferences"), 0u) << log();
  if (!c.logged) EXPECT_EQ(log().find("processing URL"), std::string::npos) << log();
  EXPECT_TRUE(sessionWindows().empty());
  EXPECT_EQ(log().find("establishing connection"), std::string::npos) << log();
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  const Exit exit = waitForExit(pid);
  EXPECT_TRUE(exit.clean()) << exit.text() << "\n" << readFile(m_home.at("session.out"));
}

INSTANTIATE_TEST_SUITE_P(
    URLs, BadURLTest,
    ::testing::Values(
        BadURLCase{"NoHost", "vnc://", "cannot make settings from the URL: Host is not set"},
        BadURLCase{"OnlyAPort", "vnc://:5900",
                   "cannot make settings from the URL: Host is not set"},
        BadURLCase{"PortOutOfRange", "vnc://127.0.0.1:99999", nullptr},
        BadURLCase{"PortNotANumber", "vnc://127.0.0.1:abc", nullptr},
        BadURLCase{"LongHostName", "vnc://" + std::string(300, 'a'),
                   "cannot make settings from the URL: Host is not valid"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
