// The VNC session against wayvnc (built on the neatvnc server library) on
// 127.0.0.1, serving a headless sway desktop: a server with encoders of its
// own, a virtual keyboard and pointer on a Wayland seat, a desktop resize
// when the output changes its mode, and VeNCrypt with TLS and a user name
// and password. grim's screenshot of the output is the picture the client's
// framebuffer must equal. sway refuses to run as root, so under root the
// desktop runs as the user nobody.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "clipboard/model/HVClipboard.h"
#include "connection/MHVClipboardOperations.h"
#include "foundation/ZLog.h"
#include "net/SSLTestPKI_test.h"
#include "net/ZSSLTypes.h"
#include "support/LoopbackPeer.h"
#include "support/WayvncPeer.h"
#include "support/TestJanitor.h"
#include "support/XvncPeer.h"
#include "viewer/framebuffer/RFBFramebuffer.h"
#include "vnc/RFBClient.h"
#include "vnc/RFBConnectionTesting_test.h"
#include "vnc/RFBServerPeer_test.h"

namespace {

using wztest::WayvncPeer;

#define REQUIRE_WAYVNC()            \
  if (!WayvncPeer::available()) \
  GTEST_SKIP() << "wayvnc, sway, swaybg or grim is not installed"

// wayvnc 0.5 may crash on an update request that crosses a resize (one a
// client sends before it reads the new size, the ordinary race): a server
// or desktop gone there is their fault, not the session's, and ends the test.
#define SKIP_IF_WAYVNC_CRASHED(peer)                                 \
  if (std::string ended = (peer).serverEnded(); !ended.empty()) \
  GTEST_SKIP() << ended << " across a resize"

using rfbtest::Session;
using rfbtest::fetched;
using rfbtest::finished;
using rfbtest::kEncodings;
using rfbtest::onlyEncoding;
using rfbtest::pictureDiffers;
using rfbtest::str;
using rfbtest::worstDifference;

// A picture with something for every encoder: flat bands, a checkerboard
// of small tiles, a gradient, noise, and a few lone pixels.
wztest::XvncPicture testPicture(int64_t width, int64_t height, uint32_t seed = 12345) {
  wztest::XvncPicture p;
  p.width = width, p.height = height;
  p.rgba.assign(size_t(width * height * 4), 0xFF);
  for (int64_t y = 0; y < height; ++y)
    for (int64_t x = 0; x < width; ++x) {
      uint8_t* px = p.pixel(x, y);
      const int64_t band = y * 5 / height;
      if (band == 0) {
        px[0] = 200, px[1] = 30, px[2] = uint8_t(x < width / 2 ? 40 : 220);
      } else if (band == 1) {
        const bool on = ((x / 8) ^ (y / 8)) & 1;
        px[0] = on ? 0xFF : 0x10, px[1] = on ? 0xF0 : 0x20, px[2] = on ? 0x00 : 0x30;
      } else if (band == 2) {
        px[0] = uint8_t(x), px[1] = uint8_t(2 * y), px[2] = uint8_t(x + y);
      } else if (band == 3) {
        seed = seed * 1103515245 + 12345;
        px[0] = uint8_t(seed >> 8), px[1] = uint8_t(seed >> 16), px[2] = uint8_t(seed >> 24);
      } else {
        px[0] = px[1] = px[2] = 0xE0;
        if ((x * 7 + y * 13) % 97 == 0) px[0] = 0x01, px[1] = 0x80, px[2] = 0xFE;
      }
    }
  return p;
}

// Waits until the framebuffer is near the screenshot: the mean difference
// within the limit, in the client's bits (JPEG).
bool framebufferNear(RFBConnection* connection, const wztest::XvncPicture& shot, int32_t bpp,
                     double limit, double& mean) {
  int worst = 0;
  return rfbtest::framebufferSettles(
      connection,
      [&](RFBFramebuffer* fb) {
        std::pair<int64_t, int64_t> where;
        mean = 256;
        return worstDifference(fb, shot, bpp, where, &mean) < 256 && mean <= limit ? 0 : 1;
      },
      worst, 10);
}

// The session shows the screenshot: exactly, or near where neatvnc chose
// JPEG for Tight (the client always asks for quality level 9, and neatvnc
// answers it even for 16-bit clients).
void expectSessionShows(RFBConnection* connection, const ZLogCapture& log,
                        const wztest::XvncPicture& shot, int32_t bpp) {
  if (log.contains("got JPEG-encoded rect from Tight.")) {
    double mean = 0;
    EXPECT_TRUE(framebufferNear(connection, shot, bpp, bpp == 32 ? 20 : 4, mean)) << mean;
    return;
  }
  EXPECT_EQ(pictureDiffers(connection, shot, bpp), "");
}

// Whether the session shows the screenshot, as expectShows asks.
bool shows(RFBConnection* connection, const char* encoding, int32_t bpp,
           const wztest::XvncPicture& shot) {
  if (encoding && std::string(encoding) == "Tight" && bpp != 8) {
    double mean = 0;
    return framebufferNear(connection, shot, bpp, bpp == 32 ? 20 : 4, mean);
  }
  return pictureDiffers(connection, shot, bpp).empty();
}

// The session shows the screenshot: near for Tight in 16 and 32 bits, which
// may be JPEG, exactly otherwise.
void expectShows(RFBConnection* connection, const char* encoding, int32_t bpp,
                 const wztest::XvncPicture& shot) {
  if (encoding && std::string(encoding) == "Tight" && bpp != 8) {
    double mean = 0;
    EXPECT_TRUE(framebufferNear(connection, shot, bpp, bpp == 32 ? 20 : 4, mean)) << mean;
    return;
  }
  EXPECT_EQ(pictureDiffers(connection, shot, bpp), "");
}

// A session on the peer in the encoding (null: Raw) and pixel size, up to
// its first picture.
bool startSession(Session& session, const WayvncPeer& peer, const char* encoding, int32_t bpp,
                  uint32_t options = 0) {
  auto record = rfbtest::recordForPort(peer.port());
  record->setPreferredEncodings(onlyEncoding(encoding));
  record->setPreferredBpp(bpp);
  if (!session.create(record, options) || session.connection->start() != kZResultOK)
    return false;
  return session.observer->waitFor(fetched) && session.observer->events().finished.empty();
}

// What a session asks for: an encoding (null: Raw) and a pixel size.
struct Asking {
  const char* encoding;
  int32_t bpp;
  std::string name() const {
    return std::string(encoding ? encoding : "Raw") + " " + std::to_string(bpp);
  }
};

// A session on the peer for each, side by side, up to its first picture.
bool startSessions(std::vector<std::unique_ptr<Session>>& sessions, const WayvncPeer& peer,
                   const std::vector<Asking>& askings) {
  for (const Asking& a : askings) {
    sessions.push_back(std::make_unique<Session>());
    if (!startSession(*sessions.back(), peer, a.encoding, a.bpp)) return false;
  }
  return true;
}

// What the connection never asks for, through a client driven message by
// message: Tight without a quality level (lossless), its compression
// levels, JPEG qualities, CopyRect and the cursor beside Raw, ZRLE in
// each pixel size.
TEST(RFBWayvncPeerTest, EncodingLevelsMatchTheScreenshot) {
  REQUIRE_WAYVNC();
  WayvncPeer peer;
  ASSERT_TRUE(peer.start()) << peer.log();
  wztest::XvncPicture shot;
  ASSERT_TRUE(peer.showPicture(testPicture(320, 200), shot)) << peer.log();
  constexpr int32_t kLastRect = -224, kCursor = -239, kQuality0 = -32, kQuality9 = -23,
                    kCompress0 = -256, kCompress9 = -247;
  struct Case {
    const char* name;
    std::vector<int32_t> encodings;
    int32_t bpp;
    bool jpeg;
  } cases[] = {
      {"Tight", {7, kLastRect}, 32, false},
      {"Tight c0 16", {7, kCompress0}, 16, false},
      {"Tight c9 8", {7, kCompress9}, 8, false},
      {"Tight q9", {7, kLastRect, kQuality9}, 32, true},
      {"Tight q0 c9", {7, kQuality0, kCompress9}, 32, true},
      {"Tight q9 8", {7, kQuality9}, 8, false},
      {"ZRLE 32", {16, kCursor}, 32, false},
      {"ZRLE 16", {16, kCompress9}, 16, false},
      {"ZRLE 8", {16}, 8, false},
      {"CopyRect Raw", {1, 0, kCursor}, 32, false},
      {"Raw 16", {0}, 16, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rfbtest::DirectPicture got;
    ASSERT_EQ(rfbtest::fetchDirectPicture(peer.port(), c.bpp, c.encodings, shot, got), kZResultOK);
    EXPECT_EQ(got.jpeg, c.jpeg);
    if (c.jpeg)
      EXPECT_LE(got.mean, 20.0) << "largest " << got.worst;
    else
      EXPECT_EQ(got.worst, 0) << " at " << got.where.first << "," << got.where.second;
  }
}

// The picture with a patch of other content: noise, or a flat colour, at
// the place given.
wztest::XvncPicture patched(wztest::XvncPicture p, int64_t x0, int64_t y0, int64_t w, int64_t h,
                            uint32_t seed, bool noise) {
  for (int64_t y = y0; y < y0 + h && y < p.height; ++y)
    for (int64_t x = x0; x < x0 + w && x < p.width; ++x) {
      uint8_t* px = p.pixel(x, y);
      seed = seed * 1103515245 + 12345;
      if (noise)
        px[0] = uint8_t(seed >> 8), px[1] = uint8_t(seed >> 16), px[2] = uint8_t(seed >> 24);
      else
        px[0] = uint8_t(seed % 7 * 30), px[1] = 0x90, px[2] = 0x33;
    }
  return p;
}

// One session follows a run of changes of the picture, small patches and
// whole new pictures, so that the encoders' zlib streams carry on across
// many updates: after each change the framebuffer equals the screenshot.
TEST(RFBWayvncPeerTest, PictureChangesReachTheFramebuffer) {
  REQUIRE_WAYVNC();
  WayvncPeer peer;
  ASSERT_TRUE(peer.start()) << peer.log();
  const wztest::XvncPicture base = testPicture(320, 200);
  std::vector<wztest::XvncPicture> pictures = {
      patched(base, 10, 10, 5, 3, 1, true),
      patched(base, 64, 64, 64, 64, 2, true),
      patched(base, 250, 150, 70, 50, 3, false),
      testPicture(320, 200, 99),
      patched(testPicture(320, 200, 99), 0, 0, 320, 1, 4, true),
      patched(testPicture(320, 200, 99), 319, 0, 1, 200, 5, false),
      base,
  };
  // One session for each, side by side.
  const std::vector<Asking> cases = {{"ZRLE", 32},  {"ZRLE", 16}, {"ZRLE", 8},   {"Tight", 32},
                                     {"Tight", 16}, {"Tight", 8}, {nullptr, 16}};
  wztest::XvncPicture shot;
  ASSERT_TRUE(peer.showPicture(base, shot)) << peer.log();
  std::vector<std::unique_ptr<Session>> sessions;
  ASSERT_TRUE(startSessions(sessions, peer, cases)) << peer.log();
  for (size_t i = 0; i < pictures.size(); ++i) {
    SCOPED_TRACE("picture " + std::to_string(i));
    ASSERT_TRUE(peer.showPicture(pictures[i], shot)) << peer.log();
    for (size_t k = 0; k < cases.size(); ++k) {
      SCOPED_TRACE(cases[k].name());
      expectShows(sessions[k]->connection, cases[k].encoding, cases[k].bpp, shot);
    }
  }
  for (auto& session : sessions) {
    EXPECT_TRUE(session->observer->events().finished.empty());
    EXPECT_TRUE(session->stop());
  }
}

// Encodings and pixel sizes change along with the output's mode: the
// session goes on, and the picture matches after each change. ZRLE comes
// once: neatvnc 0.5 starts a new zlib stream when a client comes back to
// ZRLE from another encoding, where the protocol keeps one for the
// connection, and the client rightly fails on it.
TEST(RFBWayvncPeerTest, LiveSettingsChangesWhileTheDesktopResizes) {
  REQUIRE_WAYVNC();
  WayvncPeer peer;
  ASSERT_TRUE(peer.start()) << peer.log();
  wztest::XvncPicture shot;
  ASSERT_TRUE(peer.showPicture(testPicture(320, 200), shot)) << peer.log();
  Session session;
  ASSERT_TRUE(startSession(session, peer, "Tight", 32)) << peer.log();
  struct Step {
    const char* encoding;
    int32_t bpp;
    int64_t width, height;
  } steps[] = {{"Tight", 8, 400, 300}, {"Zlib", 32, 333, 177},  {"Hextile", 16, 2304, 96},
               {"Tight", 16, 97, 61}, {nullptr, 8, 640, 480},   {"ZRLE", 8, 320, 200},
               {"ZRLE", 32, 500, 200}, {"ZRLE", 16, 320, 240}};
  // One resize at a time: wayvnc 0.5 crashes when update requests for a
  // larger screen, in flight across several quick resizes, reach it.
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(s.encoding ? s.encoding : "Raw") + " " + std::to_string(s.bpp) +
                 " " + std::to_string(s.width) + "x" + std::to_string(s.height));
    ASSERT_TRUE(rfbtest::changeLiveSettings(session.connection, [&](RFBSettings* next) {
      next->setPreferredEncodings(onlyEncoding(s.encoding));
      next->setPreferredBpp(s.bpp);
    }));
    const size_t before = session.observer->events().resized.size();
    if (!peer.swaymsg("output HEADLESS-1 mode " + std::to_string(s.width) + "x" +
                      std::to_string(s.height))) {
      SKIP_IF_WAYVNC_CRASHED(peer);
      FAIL() << peer.log();
    }
    const bool resized = session.observer->waitFor(
        [&](const rfbtest::Events& e) { return e.resized.size() > before; });
    if (!peer.waitForScreen(s.width, s.height, shot)) {
      SKIP_IF_WAYVNC_CRASHED(peer);
      FAIL() << peer.log();
    }
    if (!resized || !shows(session.connection, s.encoding, s.bpp, shot)) {
      SKIP_IF_WAYVNC_CRASHED(peer);
    }
    ASSERT_TRUE(resized) << peer.log();
    expectShows(session.connection, s.encoding, s.bpp, shot);
  }
  if (!session.observer->events().finished.empty()) {
    SKIP_IF_WAYVNC_CRASHED(peer);
  }
  EXPECT_TRUE(session.observer->events().finished.empty())
      << "finished " << session.observer->events().finished.at(0) << peer.log();
  EXPECT_TRUE(session.stop());
}

// A new mode of the output reaches the session as a desktop resize, the new
// picture with it, in several encodings and pixel sizes; sizes that are no
// multiple of the encoders' tiles, and wider than a Tight rectangle.
TEST(RFBWayvncPeerTest, OutputModeChangesResizeTheDesktop) {
  REQUIRE_WAYVNC();
  WayvncPeer peer;
  ASSERT_TRUE(peer.start()) << peer.log();
  wztest::XvncPicture shot;
  ASSERT_TRUE(peer.showPicture(testPicture(320, 200), shot)) << peer.log();
  // One session for each, side by side.
  const std::vector<Asking> cases = {
      {"ZRLE", 32}, {"Tight", 16}, {nullptr, 8}, {"Tight", 8}, {"ZRLE", 16}};
  struct Step {
    int64_t width, height;
  } steps[] = {{640, 480}, {333, 177}, {2304, 96}, {97, 61}, {320, 200}};
  std::vector<std::unique_ptr<Session>> sessions;
  ASSERT_TRUE(startSessions(sessions, peer, cases)) << peer.log();
  for (const Step& s : steps) {
    SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
    std::vector<size_t> before;
    for (auto& session : sessions) before.push_back(session->observer->events().resized.size());
    if (!peer.swaymsg("output HEADLESS-1 mode " + std::to_string(s.width) + "x" +
                      std::to_string(s.height)) ||
        !peer.waitForScreen(s.width, s.height, shot)) {
      SKIP_IF_WAYVNC_CRASHED(peer);
      FAIL() << peer.log();
    }
    for (size_t k = 0; k < sessions.size(); ++k) {
      SCOPED_TRACE(cases[k].name());
      const bool resized = sessions[k]->observer->waitFor(
          [&](const rfbtest::Events& e) { return e.resized.size() > before[k]; });
      if (!resized || !shows(sessions[k]->connection, cases[k].encoding, cases[k].bpp, shot)) {
        SKIP_IF_WAYVNC_CRASHED(peer);
      }
      ASSERT_TRUE(resized) << peer.log();
      EXPECT_EQ(sessions[k]->observer->events().resized.back(),
                (std::pair<int64_t, int64_t>{s.width, s.height}));
      expectShows(sessions[k]->connection, cases[k].encoding, cases[k].bpp, shot);
    }
  }
  for (auto& session : sessions) {
    if (!session->observer->events().finished.empty()) {
      SKIP_IF_WAYVNC_CRASHED(peer);
    }
    EXPECT_TRUE(session->observer->events().finished.empty());
    EXPECT_TRUE(session->stop());
  }
}

// Keys and shortcuts sent through the session reach sway through wayvnc's
// virtual keyboard: the bindings they trigger note them, in order.
TEST(RFBWayvncPeerTest, KeysAndShortcutsReachTheDesktop) {
  REQUIRE_WAYVNC();
  WayvncPeer peer;
  ASSERT_TRUE(peer.start()) << peer.log();
  Session session;
  ASSERT_TRUE(startSession(session, peer, "ZRLE", 32)) << peer.log();
  constexpr uint32_t kShift = 0xFFE1, kControl = 0xFFE3, kAlt = 0xFFE9, kSuper = 0xFFEB;
  struct Case {
    std::vector<uint32_t> keys;  // pressed in order, released in reverse
    const char* noted;
  } cases[] = {
      {{'a'}, "a"},
      {{kShift, 'Z'}, "Shift+z"},
      {{kControl, kAlt, 0xFFFF}, "Ctrl+Alt+Delete"},
      {{0xFFC2}, "F5"},
      {{0xFF0D}, "Return"},
      {{kSuper, 0xFF09}, "Mod4+Tab"},
      {{0xFF1B}, "Escape"},
      {{'b'}, nullptr},  // unbound: nothing noted
      {{'a'}, "a"},
  };
  // Each binding runs a process of its own: one chord at a time keeps the
  // notes in order.
  std::string expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.noted ? c.noted : "unbound");
    for (uint32_t key : c.keys) ASSERT_EQ(session.connection->sendKeyEvent(key, true), kZResultOK);
    for (auto key = c.keys.rbegin(); key != c.keys.rend(); ++key)
      ASSERT_EQ(session.connection->sendKeyEvent(*key, false), kZResultOK);
    if (!c.noted) continue;
    expected += std::string(c.noted) + "\n";
    ASSERT_TRUE(peer.waitForBindings(expected)) << peer.bindings() << peer.log();
  }
  EXPECT_TRUE(session.observer->events().finished.empty());
  EXPECT_TRUE(session.stop());
}

// The pointer sent through the session moves the desktop's cursor (its one
// pixel shows where, on the screenshot and then in the framebuffer), and
// its buttons and wheel reach sway's bindings.
TEST(RFBWayvncPeerTest, PointerAndButtonsReachTheDesktop) {
  REQUIRE_WAYVNC();
  WayvncPeer peer;
  ASSERT_TRUE(peer.start()) << peer.log();
  Session session;
  ASSERT_TRUE(startSession(session, peer, "ZRLE", 32)) << peer.log();
  RFBConnection* c = session.connection;
  const std::pair<int64_t, int64_t> places[] = {{10, 20}, {0, 0}, {319, 199}, {160, 100},
                                                {319, 0}, {0, 199}};
  for (const auto& [x, y] : places) {
    SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
    ASSERT_EQ(c->sendPointerEvent(0, x, y, true), kZResultOK);
    wztest::XvncPicture shot;
    int64_t atX = -1, atY = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline &&
           !(peer.screenshot(shot) && WayvncPeer::cursorAt(shot, atX, atY) && atX == x &&
             atY == y))
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(atX, x);
    EXPECT_EQ(atY, y);
    ASSERT_TRUE(peer.waitForScreen(320, 200, shot));
    EXPECT_EQ(pictureDiffers(c, shot, 32), "");
  }
  // Each binding runs a process of its own: one action at a time keeps the
  // notes in order.
  struct Action {
    const char* noted;
    std::function<void()> send;
  } actions[] = {
      {"button1",
       [&] {
         ASSERT_EQ(c->sendPointerEvent(1, 50, 60, true), kZResultOK);
         ASSERT_EQ(c->sendPointerEvent(0, 50, 60, true), kZResultOK);
       }},
      {"button2",
       [&] {
         ASSERT_EQ(c->sendPointerEvent(2, 5, 5, true), kZResultOK);
         ASSERT_EQ(c->sendPointerEvent(2, 70, 80, true), kZResultOK);
         ASSERT_EQ(c->sendPointerEvent(0, 70, 80, true), kZResultOK);
       }},
      {"button3",
       [&] {
         ASSERT_EQ(c->sendPointerEvent(4, 300, 150, true), kZResultOK);
         ASSERT_EQ(c->sendPointerEvent(0, 300, 150, true), kZResultOK);
       }},
      {"button4", [&] { ASSERT_EQ(c->sendScroll(70, 80, 0, 0, 1), kZResultOK); }},
      {"button5", [&] { ASSERT_EQ(c->sendScroll(70, 80, 0, 0, -1), kZResultOK); }},
  };
  std::string expected;
  for (const Action& a : actions) {
    SCOPED_TRACE(a.noted);
    a.send();
    expected += std::string(a.noted) + "\n";
    ASSERT_TRUE(peer.waitForBindings(expected)) << peer.bindings() << peer.log();
  }
  EXPECT_TRUE(session.observer->events().finished.empty());
  EXPECT_TRUE(session.stop());
}

// wayvnc's log-in: VeNCrypt X509Plain, its certificate checked against the
// system trust, then a user name and password. The right ones show the
// picture through the tunnel; a certificate of an unknown issuer ends the
// session with the certificate question before any password leaves. neatvnc 0.5 answers wrong
// credentials with a success code followed by bytes that are no
// ServerInit (a width of 7168, a height of 0): the session must end with
// an error, showing nothing, not take it for a desktop.
TEST(RFBWayvncPeerTest, X509PlainLogIn) {
  REQUIRE_WAYVNC();
  rfbtest::TestAuthorities certificates;
  struct Case {
    const char* name;
    const char* user;
    const char* password;
    bool trusted;
    int32_t expected;  // authentication result, or the finishing code
  } cases[] = {
      {"right", "alice", "pl4in!pw", true, kZResultOK},
      {"wrong password", "alice", "wrong", true, kZResultRFBInvalidData},
      {"wrong user", "bob", "pl4in!pw", true, kZResultRFBInvalidData},
      {"unknown issuer", "alice", "pl4in!pw", false, rfbtest::kAsksAboutCertificate},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WayvncPeer peer;
    WayvncPeer::Options options;
    options.user = "alice";
    options.password = "pl4in!pw";
    options.certificatePEM = certificates.issuer(c.trusted).chainPEM(certificates.leaf(c.trusted));
    options.keyPEM = ssltest::pemOf(ssltest::serverKey());
    ASSERT_TRUE(peer.start(options)) << peer.log();
    wztest::XvncPicture shot;
    ASSERT_TRUE(peer.showPicture(testPicture(320, 200, 7), shot)) << peer.log();
    auto record = rfbtest::recordForPort(peer.port());
    record->setSecurityType(259);
    record->setPlainCredentials(str(c.user), str(c.password));
    record->setPreferredEncodings(onlyEncoding("ZRLE"));
    record->setPreferredBpp(32);
    Session session;
    // Automatic reconnect on: a refusal must not be retried.
    ASSERT_TRUE(session.create(record, kHVOptionAutoReconnect));
    ASSERT_EQ(session.connection->start(), kZResultOK);
    ASSERT_TRUE(session.observer->waitFor(rfbtest::authenticatedOrFinished)) << peer.log();
    if (c.expected == rfbtest::kAsksAboutCertificate) ASSERT_TRUE(session.ended());
    ASSERT_EQ(rfbtest::logInDiffers(session.observer->events(), c.expected), "");
    if (c.expected == kZResultOK) {
      ASSERT_TRUE(session.observer->waitFor(fetched));
      EXPECT_EQ(pictureDiffers(session.connection, shot, 32), "");
      EXPECT_TRUE(session.observer->events().finished.empty());
    }
    EXPECT_EQ(session.observer->events().reconnecting, 0);
    EXPECT_TRUE(session.stop());
  }
}

// With automatic reconnect, a wayvnc that goes away and comes back on the
// same port while the output changed its size: the session reconnects, its
// framebuffer takes the new size and picture, and follows the next resize.
TEST(RFBWayvncPeerTest, SessionReconnectsToARestartedServer) {
  REQUIRE_WAYVNC();
  WayvncPeer peer;
  ASSERT_TRUE(peer.start()) << peer.log();
  wztest::XvncPicture shot;
  ASSERT_TRUE(peer.showPicture(testPicture(320, 200), shot)) << peer.log();
  Session session;
  ASSERT_TRUE(startSession(session, peer, "ZRLE", 16, kHVOptionAutoReconnect)) << peer.log();
  ASSERT_EQ(pictureDiffers(session.connection, shot, 16), "");
  peer.stopServer(SIGKILL);
  ASSERT_TRUE(
      session.observer->waitFor([](const rfbtest::Events& e) { return e.reconnecting > 0; }));
  ASSERT_TRUE(peer.swaymsg("output HEADLESS-1 mode 400x240"));
  ASSERT_TRUE(peer.waitForScreen(400, 240, shot));
  ASSERT_TRUE(peer.startServer()) << peer.log();
  ASSERT_TRUE(session.observer->waitFor(
      [](const rfbtest::Events& e) { return e.reconnected > 0; }, 30))
      << peer.log();
  // The new server's virtual pointer may show the cursor.
  ASSERT_TRUE(peer.waitForScreen(400, 240, shot));
  EXPECT_EQ(pictureDiffers(session.connection, shot, 16), "") << "after the reconnect";
  ASSERT_TRUE(peer.swaymsg("output HEADLESS-1 mode 300x180"));
  ASSERT_TRUE(peer.waitForScreen(300, 180, shot));
  EXPECT_EQ(pictureDiffers(session.connection, shot, 16), "") << "after the next resize";
  EXPECT_TRUE(session.observer->events().finished.empty());
  EXPECT_TRUE(session.stop());
}

// wayvnc's row in the suite all servers share: it goes away killed or
// terminated, draws each mode the output changes to, notes keys through
// sway's bindings, offers VeNCrypt with TLS and a user name and password,
// shows pictures grim takes screenshots of (neatvnc answers encodings it
// does not know with Raw), and hands text a client copies to the desktop's
// clipboard and the desktop's clipboard to every client (plain cut text,
// Latin-1).
class WayvncServer : public rfbtest::PeerServer {
 public:
  bool start(const rfbtest::PeerStart& how) override {
    WayvncPeer::Options options;
    if (how.tls) {
      m_certificates = std::make_unique<rfbtest::TestAuthorities>();
      options.user = "alice";
      options.password = "pl4in!pw";
      options.certificatePEM = m_certificates->authority.chainPEM(m_certificates->right.get());
      options.keyPEM = ssltest::pemOf(ssltest::serverKey());
    }
    return m_peer.start(options);
  }
  uint16_t port() const override { return m_peer.port(); }
  std::string log() const override { return m_peer.log(); }
  void prepare(RFBSettings* record, bool tls) override {
    record->setSecurityType(tls ? 259 : 1);
    record->setPlainCredentials(str("alice"), str("pl4in!pw"));
  }
  bool busyStep(RFBConnection*, int step) override {
    return m_peer.swaymsg("output HEADLESS-1 mode " + std::to_string(400 + 64 * step) + "x300");
  }
  void leave(rfbtest::Leaving how) override {
    m_peer.stopServer(how == rfbtest::Leaving::kEnds ? SIGTERM : SIGKILL);
  }
  // sway's bindings note the keys; sway names a capital by its key.
  bool watchKeys(RFBConnection*) override {
    m_notedBeforeWatch = notedKeys().size();
    return true;
  }
  bool keyNoted(size_t index, std::string& name) override {
    std::vector<std::string> noted;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((noted = notedKeys()).size() <= m_notedBeforeWatch + index) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    name = noted[m_notedBeforeWatch + index];
    if (name == "Shift+z") name = "Shift+Z";
    return true;
  }
  // The desktop stays; only wayvnc starts again.
  bool restart() override { return m_peer.startServer(); }
  bool showKnownPicture(wztest::XvncPicture& shot) override {
    return m_peer.showPicture(testPicture(320, 200), shot);
  }
  void expectShows(RFBConnection* connection, const ZLogCapture& log,
                   const wztest::XvncPicture& shot, int32_t bpp) override {
    expectSessionShows(connection, log, shot, bpp);
  }

 private:
  std::vector<std::string> notedKeys() const {
    std::vector<std::string> lines;
    std::istringstream noted(m_peer.bindings());
    for (std::string line; std::getline(noted, line);) lines.push_back(line);
    return lines;
  }

  std::unique_ptr<rfbtest::TestAuthorities> m_certificates;
  size_t m_notedBeforeWatch = 0;
  WayvncPeer m_peer;
};

const rfbtest::AddPeerServerRow kWayvncRow({
    .name = "wayvnc",
    .missing = [] {
      return WayvncPeer::available() ? "" : "wayvnc, sway, swaybg or grim is not installed";
    },
    .make = [] { return std::unique_ptr<rfbtest::PeerServer>(new WayvncServer); },
    .ends = true,
    .busy = true,
    .tls = true,
    .knownPicture = true,
    .restarts = true,
    .keysMissing = [] { return std::string(); },
    // wayvnc 0.5 blocks for good on a text longer than a pipe holds (64
    // KiB): it writes the whole text to the pipe it reads itself.
    .longestClipboardText = 60003,
    .cannot =
        {{"resize",
          "wayvnc 0.5 crashes on update requests for a larger screen still in flight; "
          "RFBWayvncPeerTest.OutputModeChangesResizeTheDesktop resizes it one step at a time"},
         {"liveSettings",
          "wayvnc 0.5 starts a new ZRLE stream when a client comes back to ZRLE and crashes "
          "on quick resizes; RFBWayvncPeerTest.LiveSettingsChangesWhileTheDesktopResizes "
          "changes settings along its output's modes"}},
});

}  // namespace
