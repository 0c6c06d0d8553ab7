// The VNC session against QEMU's built-in VNC server on 127.0.0.1: a server
// with encoders of its own, a desktop resize whenever the guest changes its
// video mode, VNC passwords set through its QMP monitor, VeNCrypt with X.509
// or anonymous TLS, and one clipboard for all its clients. The guest is a
// boot sector made for these tests; QEMU's own screendump is the picture the
// client's framebuffer must equal.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clipboard/model/HVClipboard.h"
#include "connection/MHVClipboardOperations.h"
#include "foundation/ZArray.h"
#include "foundation/ZLog.h"
#include "foundation/ZNumber.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "net/SSLTestPKI_test.h"
#include "net/ZSSLTypes.h"
#include "net/ZSocket.h"
#include "session_renderer/layers/HVGLFrameBufferLayer.h"
#include "support/LoopbackPeer.h"
#include "support/QemuPeer.h"
#include "support/TestJanitor.h"
#include "support/XvncPeer.h"
#include "viewer/framebuffer/RFBFramebuffer.h"
#include "vnc/RFBClient.h"
#include "vnc/RFBConnectionTesting_test.h"
#include "vnc/RFBServerPeer_test.h"

namespace {

using wztest::QemuOptions;
using wztest::QemuPeer;

// The files QEMU's X.509 credentials read, in the folder.
void writeCredentials(const wztest::TempFolder& folder, const ssltest::Authority& authority,
                      X509* leaf) {
  auto write = [&](const std::string& name, const std::string& text) {
    if (FILE* f = fopen(folder.at(name).c_str(), "w")) {
      fwrite(text.data(), 1, text.size(), f);
      fclose(f);
    }
  };
  write("ca-cert.pem",
        ssltest::pemOf(authority.root.get()) + ssltest::pemOf(authority.intermediate.get()));
  write("server-cert.pem", authority.chainPEM(leaf));
  write("server-key.pem", ssltest::pemOf(ssltest::serverKey()));
}

#define REQUIRE_QEMU() \
  if (QemuPeer::program().empty()) GTEST_SKIP() << "qemu-system-x86_64 is not installed"

using rfbtest::Session;
using rfbtest::fetched;
using rfbtest::finished;
using rfbtest::kEncodings;
using rfbtest::onlyEncoding;
using rfbtest::pictureDiffers;
using rfbtest::str;

// A session asking for the encoding and pixel size shows the screendump.
void expectSessionShows(const QemuPeer& qemu, const char* encoding, int32_t bpp,
                        const wztest::XvncPicture& shot) {
  auto record = rfbtest::recordForPort(qemu.port());
  record->setPreferredEncodings(onlyEncoding(encoding));
  record->setPreferredBpp(bpp);
  Session session;
  ASSERT_TRUE(session.create(record));
  ASSERT_EQ(session.connection->start(), kZResultOK);
  ASSERT_TRUE(session.observer->waitFor(fetched)) << qemu.log();
  EXPECT_TRUE(session.observer->events().finished.empty())
      << "finished " << session.observer->events().finished.at(0);
  EXPECT_EQ(pictureDiffers(session.connection, shot, bpp), "");
  EXPECT_TRUE(session.stop());
}

// A VNC password set through QMP: the right one logs in, a wrong one is
// refused with QEMU's reason kept; before any is set nobody gets in.
TEST(RFBQemuPeerTest, VncPasswordSetThroughTheMonitor) {
  REQUIRE_QEMU();
  QemuPeer qemu;
  QemuPeer::Options options;
  options.password = true;
  ASSERT_TRUE(qemu.start(options)) << qemu.log();
  struct Case {
    const char* serverPassword;  // null: none set yet
    const char* clientPassword;
    int32_t expected;
  } cases[] = {
      {nullptr, "s3cr3t!x", kZResultRFBAuthFailed},
      {"s3cr3t!x", "s3cr3t!x", kZResultOK},
      {"s3cr3t!x", "wrong", kZResultRFBAuthFailed},
      // Only the first eight characters count.
      {"n3w-p4ss", "n3w-p4ssXYZ", kZResultOK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.serverPassword ? c.serverPassword : "(none)") + " " +
                 c.clientPassword);
    if (c.serverPassword)
      ASSERT_TRUE(qemu.setPassword(c.serverPassword));
    auto record = rfbtest::recordForPort(qemu.port());
    record->setSecurityType(2);
    record->setVncPassword(str(c.clientPassword));
    Session session;
    ASSERT_TRUE(session.create(record));
    ASSERT_EQ(session.connection->start(), kZResultOK);
    ASSERT_TRUE(session.observer->waitFor(rfbtest::authenticatedOrFinished)) << qemu.log();
    auto events = session.observer->events();
    ASSERT_EQ(events.authentication.size(), 1u)
        << "finished " << (events.finished.empty() ? 0 : events.finished[0]);
    EXPECT_EQ(events.authentication[0], c.expected);
    if (c.expected == kZResultOK) {
      ASSERT_TRUE(session.observer->waitFor(fetched));
      EXPECT_TRUE(session.observer->events().finished.empty());
    }
    EXPECT_TRUE(session.stop());
  }
}

// VeNCrypt with QEMU's X.509 credentials: the chain is checked against the
// system trust (one it does not know is asked about), with and without a VNC password inside the tunnel, and the
// picture comes through the tunnel intact.
TEST(RFBQemuPeerTest, VeNCryptX509) {
  REQUIRE_QEMU();
  rfbtest::TestAuthorities certificates;
  struct Case {
    const char* name;
    bool password;
    bool trusted;
    int32_t type;
    int32_t expected;  // authentication result, or the finishing code
  } cases[] = {
      {"X509Vnc", true, true, 2, kZResultOK},
      {"X509None", false, true, 1, kZResultOK},
      {"unknown issuer", true, false, 2, rfbtest::kAsksAboutCertificate},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wztest::TempFolder pki("wz-qemu-pki-");
    writeCredentials(pki, certificates.issuer(c.trusted), certificates.leaf(c.trusted));
    QemuPeer qemu;
    QemuPeer::Options options;
    options.password = c.password;
    options.x509Folder = pki.path();
    ASSERT_TRUE(qemu.start(options)) << qemu.log();
    if (c.password)
      ASSERT_TRUE(qemu.setPassword("s3cr3t!x"));
    auto record = rfbtest::recordForPort(qemu.port());
    record->setSecurityType(c.type);
    record->setVncPassword(str("s3cr3t!x"));
    record->setPreferredEncodings(onlyEncoding("ZRLE"));
    record->setPreferredBpp(32);
    Session session;
    ASSERT_TRUE(session.create(record, kHVOptionAutoReconnect));
    ASSERT_EQ(session.connection->start(), kZResultOK);
    ASSERT_TRUE(session.observer->waitFor(rfbtest::authenticatedOrFinished)) << qemu.log();
    if (c.expected == rfbtest::kAsksAboutCertificate) ASSERT_TRUE(session.ended());
    ASSERT_EQ(rfbtest::logInDiffers(session.observer->events(), c.expected), "");
    if (c.expected == kZResultOK) {
      ASSERT_TRUE(session.observer->waitFor(fetched));
      wztest::XvncPicture shot;
      ASSERT_TRUE(qemu.waitForScreen(240, 160, shot));
      EXPECT_EQ(pictureDiffers(session.connection, shot, 32), "");
    }
    EXPECT_TRUE(session.stop());
  }
}

// The levels the connection never asks for: Tight's JPEG qualities and
// compression levels, Zlib's levels, in each pixel size, against the
// lossy server: exact where lossless, near for JPEG.
TEST(RFBQemuPeerTest, QualityAndCompressionLevelsMatchTheScreendump) {
  REQUIRE_QEMU();
  QemuPeer qemu;
  QemuPeer::Options options;
  options.lossy = true;
  ASSERT_TRUE(qemu.start(options)) << qemu.log();
  wztest::XvncPicture shot;
  ASSERT_TRUE(qemu.waitForScreen(240, 160, shot));
  constexpr int32_t kLastRect = -224, kQuality0 = -32, kQuality9 = -23, kCompress0 = -256,
                    kCompress9 = -247;
  // QEMU picks JPEG for areas by its own measures, and only for 32-bit
  // clients: lossless wherever it did not, near where it did.
  enum Jpeg { kNever, kMaybe, kSurely };
  struct Case {
    const char* name;
    std::vector<int32_t> encodings;
    int32_t bpp;
    Jpeg jpeg;
  } cases[] = {
      {"Tight c0", {7, kLastRect, kCompress0}, 32, kNever},
      {"Tight c9", {7, kLastRect, kCompress9}, 32, kNever},
      {"Tight c9 16", {7, kCompress9}, 16, kNever},
      {"Tight c0 8", {7, kCompress0}, 8, kNever},
      {"Tight q9", {7, kLastRect, kQuality9}, 32, kMaybe},
      {"Tight q0", {7, kLastRect, kQuality0, kCompress9}, 32, kSurely},
      {"Tight q9 16", {7, kQuality9}, 16, kMaybe},
      {"Tight q9 8", {7, kQuality9}, 8, kMaybe},
      {"Zlib c0", {6, kCompress0}, 32, kNever},
      {"Zlib c9 8", {6, kCompress9}, 8, kNever},
      {"ZRLE 16", {16, kCompress9}, 16, kNever},
      {"Hextile 8", {5}, 8, kNever},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rfbtest::DirectPicture got;
    ASSERT_EQ(rfbtest::fetchDirectPicture(qemu.port(), c.bpp, c.encodings, shot, got), kZResultOK);
    if (c.jpeg != kMaybe) EXPECT_EQ(got.jpeg, c.jpeg == kSurely);
    if (got.jpeg)
      EXPECT_LE(got.mean, 40.0) << "largest " << got.worst;  // quality 0 on noise
    else
      EXPECT_EQ(got.worst, 0) << " at " << got.where.first << "," << got.where.second;
  }
}

// VeNCrypt with QEMU's anonymous TLS credentials (no certificate): the
// session runs inside the tunnel, with and without a VNC password, and
// outlives a quiet screen longer than its read time-out (a server sends
// nothing while its screen stays the same).
TEST(RFBQemuPeerTest, VeNCryptAnonymousTLS) {
  REQUIRE_QEMU();
  for (bool password : {false, true}) {
    SCOPED_TRACE(password ? "TLSVnc" : "TLSNone");
    QemuPeer qemu;
    QemuPeer::Options options;
    options.anonymousTLS = true;
    options.password = password;
    ASSERT_TRUE(qemu.start(options)) << qemu.log();
    if (password)
      ASSERT_TRUE(qemu.setPassword("s3cr3t!x"));
    auto record = rfbtest::recordForPort(qemu.port());
    if (password) {
      record->setSecurityType(2);
      record->setVncPassword(str("s3cr3t!x"));
    }
    record->setPreferredEncodings(onlyEncoding("ZRLE"));
    record->setPreferredBpp(32);
    Session session;
    ASSERT_TRUE(session.create(record));
    session.connection->setReadTimeoutForTesting(1);
    ASSERT_EQ(session.connection->start(), kZResultOK);
    ASSERT_TRUE(session.observer->waitFor(fetched)) << qemu.log();
    auto events = session.observer->events();
    EXPECT_EQ(events.authentication, std::vector<int32_t>{kZResultOK});
    EXPECT_FALSE(session.observer->waitFor(finished, 2.5))
        << "a quiet screen ended the session: " << session.observer->events().finished.at(0);
    ASSERT_EQ(session.connection->sendKeyEvent('t', true), kZResultOK);
    ASSERT_EQ(session.connection->sendKeyEvent('t', false), kZResultOK);
    wztest::XvncPicture shot;
    ASSERT_TRUE(qemu.waitForScreen(320, 200, shot));
    EXPECT_EQ(pictureDiffers(session.connection, shot, 32), "");
    EXPECT_TRUE(session.stop());
  }
}

// A screen wider than the rectangles QEMU's encoders send at once (Tight
// at most 2048 pixels, its gradient filter included): the pieces meet.
TEST(RFBQemuPeerTest, WideScreenMatchesTheScreendump) {
  REQUIRE_QEMU();
  QemuPeer qemu;
  QemuPeer::Options options;
  options.lossy = true;
  ASSERT_TRUE(qemu.start(options)) << qemu.log();
  for (const char* key : {"a", "b", "c"})
    ASSERT_TRUE(qemu.pressKey(key));
  wztest::XvncPicture shot;
  ASSERT_TRUE(qemu.waitForScreen(2304, 96, shot)) << shot.width << "x" << shot.height;
  for (const char* encoding : kEncodings)
    for (int32_t bpp : {32, 16}) {
      SCOPED_TRACE(std::string(encoding ? encoding : "Raw") + " bpp " + std::to_string(bpp));
      expectSessionShows(qemu, encoding, bpp, shot);
    }
}

// What the client cannot do stops the log-in at once: SASL as the only
// security type leaves nothing to choose, which the controller is asked
// about with an empty list; X.509 where QEMU asks for a client
// certificate the client does not have ends the session with a failure.
TEST(RFBQemuPeerTest, UnsupportedSecurityStopsTheLogIn) {
  REQUIRE_QEMU();
  rfbtest::TestAuthorities certificates;
  wztest::TempFolder pki("wz-qemu-pki-");
  writeCredentials(pki, certificates.authority, certificates.right.get());
  struct Case {
    const char* name;
    QemuPeer::Options options;
    bool asked;  // the controller is asked, or the session ends
  } cases[] = {
      {"SASL", {.extraVnc = ",sasl=on"}, true},
      {"client certificate", {.x509Folder = pki.path(), .verifyPeer = true}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QemuPeer qemu;
    ASSERT_TRUE(qemu.start(c.options)) << qemu.log();
    auto record = rfbtest::recordForPort(qemu.port());
    Session session;
    ASSERT_TRUE(session.create(record));
    ASSERT_EQ(session.connection->start(), kZResultOK);
    ASSERT_TRUE(session.observer->waitFor([](const rfbtest::Events& e) {
      return !e.finished.empty() || e.fetched > 0 || !e.securityQuestions.empty();
    }, 10)) << qemu.log();
    auto events = session.observer->events();
    EXPECT_EQ(events.fetched, 0);
    EXPECT_TRUE(events.authentication.empty());
    if (c.asked) {
      ASSERT_EQ(events.securityQuestions.size(), 1u);
      EXPECT_TRUE(events.securityQuestions[0].empty()) << "SASL offered as a choice";
    } else {
      ASSERT_EQ(events.finished.size(), 1u);
      EXPECT_LT(events.finished[0], 0);
    }
    EXPECT_TRUE(session.stop());
  }
}

// With automatic reconnect, a QEMU that goes away and comes back on the
// same port with another screen size: the session reconnects, its
// framebuffer takes the new machine's size and picture, and follows the
// new machine's next resize.
TEST(RFBQemuPeerTest, SessionReconnectsToARestartedQemu) {
  REQUIRE_QEMU();
  auto first = std::make_unique<QemuPeer>();
  ASSERT_TRUE(first->start()) << first->log();
  const uint16_t port = first->port();
  auto record = rfbtest::recordForPort(port);
  record->setPreferredEncodings(onlyEncoding("Tight"));
  record->setPreferredBpp(16);
  Session session;
  ASSERT_TRUE(session.create(record, kHVOptionAutoReconnect));
  ASSERT_EQ(session.connection->start(), kZResultOK);
  ASSERT_TRUE(session.observer->waitFor(fetched)) << first->log();
  for (const char* key : {"a", "b", "c"}) ASSERT_TRUE(first->pressKey(key));
  wztest::XvncPicture shot;
  ASSERT_TRUE(first->waitForScreen(2304, 96, shot));
  ASSERT_EQ(pictureDiffers(session.connection, shot, 16), "");
  first.reset();
  ASSERT_TRUE(
      session.observer->waitFor([](const rfbtest::Events& e) { return e.reconnecting > 0; }));
  QemuPeer again;
  ASSERT_TRUE(again.start({.port = port})) << again.log();
  ASSERT_TRUE(session.observer->waitFor(
      [](const rfbtest::Events& e) { return e.reconnected > 0; }, 30));
  ASSERT_TRUE(again.waitForScreen(240, 160, shot));
  EXPECT_EQ(pictureDiffers(session.connection, shot, 16), "") << "after the reconnect";
  ASSERT_EQ(session.connection->sendKeyEvent('r', true), kZResultOK);
  ASSERT_EQ(session.connection->sendKeyEvent('r', false), kZResultOK);
  ASSERT_TRUE(again.waitForScreen(320, 200, shot));
  EXPECT_EQ(pictureDiffers(session.connection, shot, 16), "") << "after the next resize";
  EXPECT_TRUE(session.observer->events().finished.empty());
  EXPECT_TRUE(session.stop());
}

// QEMU's row in the suite all servers share: it goes away killed or through
// QMP's quit, comes back as a new machine on the same port, draws the
// guest's next mode for each key (its busy and resize steps, and how it
// notes keys), offers anonymous TLS, has a lossy mode (where Tight picks the
// gradient filter for smooth areas), takes screendumps of the guest's
// picture, and keeps one clipboard for all its VNC clients, speaking the
// extended clipboard.
class QemuServer : public rfbtest::PeerServer {
 public:
  bool start(const rfbtest::PeerStart& how) override {
    m_options = {.lossy = how.lossy, .anonymousTLS = how.tls};
    return m_qemu->start(m_options);
  }
  uint16_t port() const override { return m_qemu->port(); }
  std::string log() const override { return m_qemu->log(); }
  bool restart() override {
    m_options.port = m_qemu->port();
    m_keys = 0;
    m_qemu = std::make_unique<QemuPeer>();
    return m_qemu->start(m_options);
  }
  bool busyStep(RFBConnection* connection, int step) override {
    const bool sent = connection->sendKeyEvent('a' + step, true) == kZResultOK &&
                      connection->sendKeyEvent('a' + step, false) == kZResultOK;
    if (sent) m_lastKey = 'a' + step, ++m_keys;
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
    return sent;
  }
  // A key: the guest reads it (its flat band's blue shows which) and sets
  // its next mode.
  bool resizeStep(RFBConnection* connection, int step, wztest::XvncPicture& shot) override {
    const struct {
      uint32_t key;
      int64_t width, height;
    } steps[] = {{'b', 320, 200}, {'7', 200, 120}, {'z', 2304, 96}, {'q', 240, 160}};
    const auto& s = steps[step % 4];
    if (connection->sendKeyEvent(s.key, true) != kZResultOK ||
        connection->sendKeyEvent(s.key, false) != kZResultOK)
      return false;
    if (!m_qemu->waitForScreen(s.width, s.height, shot)) {
      ADD_FAILURE() << "the key did not reach the guest";
      return false;
    }
    EXPECT_EQ(shot.pixel(0, 0)[2], s.key) << "the guest read another key";
    return true;
  }
  // The guest's mode after the keys, its flat band's blue the last key.
  bool restingPicture(wztest::XvncPicture& shot) override {
    const int64_t sizes[4][2] = {{240, 160}, {320, 200}, {200, 120}, {2304, 96}};
    if (!m_qemu->waitForScreen(sizes[m_keys % 4][0], sizes[m_keys % 4][1], shot)) return false;
    EXPECT_EQ(shot.pixel(0, 0)[2], m_keys > 0 ? m_lastKey : 'A');
    return true;
  }
  // The guest reads each key: it moves on to its next mode, its flat
  // band's blue the character the BIOS made of the key.
  bool watchKeys(RFBConnection*) override {
    m_keysBeforeWatch = m_keys;
    return true;
  }
  bool keyNoted(size_t index, std::string& name) override {
    const int64_t sizes[4][2] = {{240, 160}, {320, 200}, {200, 120}, {2304, 96}};
    const size_t mode = (static_cast<size_t>(m_keysBeforeWatch) + index + 1) % 4;
    wztest::XvncPicture shot;
    if (!m_qemu->waitForScreen(sizes[mode][0], sizes[mode][1], shot)) return false;
    m_keys = m_keysBeforeWatch + static_cast<int>(index) + 1;
    m_lastKey = shot.pixel(0, 0)[2];
    switch (m_lastKey) {
      case 3: name = "Ctrl+c"; break;
      case 13: name = "Return"; break;
      case 27: name = "Escape"; break;
      default:
        name = m_lastKey >= 'A' && m_lastKey <= 'Z' ? "Shift+" + std::string(1, char(m_lastKey))
               : m_lastKey > 32 && m_lastKey < 127  ? std::string(1, char(m_lastKey))
                                                    : "character " + std::to_string(m_lastKey);
    }
    return true;
  }
  void leave(rfbtest::Leaving how) override {
    if (how == rfbtest::Leaving::kEnds)
      m_qemu->command(R"({"execute":"quit"})");
    else
      m_qemu->stop();
  }
  bool showKnownPicture(wztest::XvncPicture& shot) override {
    return m_qemu->waitForScreen(240, 160, shot);
  }

 private:
  QemuOptions m_options;
  int m_keys = 0;
  int m_lastKey = 0;
  int m_keysBeforeWatch = 0;
  std::unique_ptr<QemuPeer> m_qemu = std::make_unique<QemuPeer>();
};

const rfbtest::AddPeerServerRow kQemuRow({
    .name = "QEMU",
    .missing = [] {
      return QemuPeer::program().empty() ? "qemu-system-x86_64 is not installed" : "";
    },
    .make = [] { return std::unique_ptr<rfbtest::PeerServer>(new QemuServer); },
    .ends = true,
    .busy = true,
    .tls = true,
    .lossy = true,
    .knownPicture = true,
    .restarts = true,
    .liveSettings = true,
    .resizeSteps = 4,
    .keysMissing = [] { return std::string(); },
    .longestClipboardText = 100003,
    .clipboardBeyondLatin1 = true,
});

}  // namespace
