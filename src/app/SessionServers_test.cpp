// Sessions as a person runs several of them: two windows on two servers at
// once, quitting the program while sessions are open, and the first
// picture of the other VNC servers the program meets.
#include <algorithm>
#include <memory>
#include <sstream>

#include "app/SessionPeerTesting_test.h"
#include "support/QemuPeer.h"
#include "support/WayvncPeer.h"

namespace {

using programtest::Exit;
using programtest::readFile;
using sessiontest::Geometry;
using sessiontest::SessionPeerTest;
using sessiontest::testPicture;

class SessionServersTest : public SessionPeerTest {
 protected:
  // Waits until the program shows count session windows; empty when it
  // did not in time.
  std::vector<unsigned long> waitForSessionWindows(size_t count) {
    std::vector<unsigned long> windows;
    if (!wztest::waitUntil([&] { return (windows = sessionWindows()).size() >= count; }, 60, 0.1))
      windows.clear();
    return windows;
  }

  // Xvnc at 480x300, for the quit questions; false when it did not start.
  bool startQuitServer(wztest::XvncPeer& server) {
    wztest::XvncPeer::Options options;
    options.width = 480;
    options.height = 300;
    m_serverWidth = 480;
    return server.start(options);
  }

  // The program's question windows (titled with the product's name alone).
  std::vector<unsigned long> questionWindows() {
    std::vector<unsigned long> out;
    for (const wztest::XDisplayClient::WindowInfo& w : m_screen.viewableWindows())
      if (w.name == "Wendrow Client") out.push_back(w.id);
    return out;
  }

  // Asks the running program to quit through its application's quit
  // action, as the desktop does over the application's D-Bus interface.
  // The call returns only once the question is answered: it runs on its
  // own.
  bool activateQuitAction() {
    const std::string gdbus = wztest::findProgram("gdbus");
    if (gdbus.empty()) return false;
    std::vector<std::string> args = {gdbus, "call", "--session", "--timeout", "120",
                                     "--dest", "com.halvane.WendrowClient",
                                     "--object-path", "/com/halvane/WendrowClient",
                                     "--method", "org.gtk.Actions.Activate", "quit", "[]", "{}"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string bus = "DBUS_SESSION_BUS_ADDRESS=" + m_busAddress;
    char* envp[] = {bus.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = wztest::spawnWatched(&pid, gdbus.c_str(), &actions, argv.data(), envp);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    m_helpers.push_back(pid);
    return true;
  }

  // Waits for one question window, shown and laid out.
  bool waitForQuestion(unsigned long& window) {
    return wztest::waitUntil(
        [&] {
          const std::vector<unsigned long> shown = questionWindows();
          Geometry g;
          if (shown.size() != 1 || !geometry(shown[0], g) || g.width < 100) return false;
          window = shown[0];
          return true;
        },
        20, 0.05);
  }

  // The question's buttons share its bottom row, the first on the left.
  // Under load a click made while the window still takes its place can
  // miss the button: it is made again until the question has gone.
  enum Button { kQuit, kCancel };
  bool answer(unsigned long question, Button button) {
    const auto gone = [&] {
      const std::vector<unsigned long> shown = questionWindows();
      return std::find(shown.begin(), shown.end(), question) == shown.end();
    };
    wztest::XdotoolInput input(m_server.display());
    for (int attempt = 0; attempt < 4; ++attempt) {
      Geometry g;
      if (!geometry(question, g)) return gone();
      const int x = button == kQuit ? g.width / 4 : g.width * 3 / 4;
      if (!input.moveTo(std::to_string(question), x, g.height - 16) || !input.click(1))
        return gone();
      if (wztest::waitUntil(gone, 5, 0.05)) return true;
    }
    return false;
  }

  void TearDown() override {
    for (pid_t pid : m_helpers) wztest::stopWatched(pid, SIGKILL);
    SessionPeerTest::TearDown();
  }

  std::vector<pid_t> m_helpers;
};

// With a session open (and the user's wish to be asked before a session
// window closes), quitting through the application's quit action asks
// first: Cancel keeps the session, Quit ends the program with 0.
TEST_F(SessionServersTest, QuittingWithASessionOpenAsksFirst) {
  if (wztest::findProgram("gdbus").empty())
    GTEST_SKIP() << "gdbus (libglib2.0-bin) is not installed";
  setBoolSetting("shouldConfirmViewerClose", true);
  wztest::XvncPeer server;
  ASSERT_TRUE(startQuitServer(server)) << server.log();
  wztest::XDisplayClient serverX;
  ASSERT_TRUE(serverX.open(server.display()));
  ASSERT_TRUE(serverX.putPicture(testPicture(480, 300)));
  const pid_t pid = start({"vnc://127.0.0.1:" + std::to_string(server.port())}, "session.out");
  const std::vector<unsigned long> windows = waitForSessionWindows(1);
  ASSERT_EQ(windows.size(), 1u) << log();
  ASSERT_TRUE(showsServerExactly(windows[0], serverX, "quit", true)) << log();

  // Asked through the application's quit action: Cancel keeps the session.
  ASSERT_TRUE(activateQuitAction());
  unsigned long question = 0;
  ASSERT_TRUE(waitForQuestion(question)) << log();
  wztest::XvncPicture shot;
  ASSERT_TRUE(m_screen.windowPicture(question, shot));
  sessiontest::writePNG("/tmp/wz-session-quit-question.png", shot);
  ASSERT_TRUE(answer(question, kCancel));
  ASSERT_TRUE(wztest::waitUntil([&] { return questionWindows().empty(); }, 20, 0.05));
  EXPECT_FALSE(waitForExit(pid, 1).ended) << "the program ended on Cancel";
  EXPECT_EQ(sessionWindows(), windows);
  serverX.fillRect(40, 40, 100, 50, 0x52A2A5);
  EXPECT_TRUE(showsServerExactly(windows[0], serverX, "quit-kept", false)) << log();

  // Asked again: Quit ends it with 0.
  ASSERT_TRUE(activateQuitAction());
  ASSERT_TRUE(waitForQuestion(question)) << log();
  ASSERT_TRUE(answer(question, kQuit));
  Exit exit = waitForExit(pid);
  ASSERT_TRUE(exit.ended) << log();
  ASSERT_TRUE(WIFEXITED(exit.status)) << "ended by signal " << WTERMSIG(exit.status);
  EXPECT_EQ(WEXITSTATUS(exit.status), 0) << readFile(m_home.at("session.out"));
}

// The desktop's request to end (SIGTERM: a logout, a shutdown) waits for
// no one: the session is closed and the program ends without the question
// a person would have been asked, also when that question is already up.
TEST_F(SessionServersTest, TheDesktopsRequestToEndClosesTheSessionWithoutAsking) {
  if (wztest::findProgram("gdbus").empty())
    GTEST_SKIP() << "gdbus (libglib2.0-bin) is not installed";
  setBoolSetting("shouldConfirmViewerClose", true);
  wztest::XvncPeer server;
  ASSERT_TRUE(startQuitServer(server)) << server.log();
  const std::string url = "vnc://127.0.0.1:" + std::to_string(server.port());
  for (const bool questionUp : {false, true}) {
    SCOPED_TRACE(questionUp ? "with the quit question up" : "nothing asked yet");
    const pid_t pid = start({url}, "session.out");
    const std::vector<unsigned long> windows = waitForSessionWindows(1);
    ASSERT_EQ(windows.size(), 1u) << log();
    unsigned long question = 0;
    if (questionUp) {
      ASSERT_TRUE(activateQuitAction());
      ASSERT_TRUE(waitForQuestion(question)) << log();
    }
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    Exit exit = waitForExit(pid, 60);
    ASSERT_TRUE(exit.ended) << log();
    EXPECT_TRUE(exit.clean()) << exit.text() << "\n" << readFile(m_home.at("session.out"));
    EXPECT_TRUE(logContains("asked to end: quitting without questions.", 0)) << log();
    EXPECT_TRUE(logContains("dropping all connections.", 0)) << log();
    if (!questionUp)
      EXPECT_EQ(log().find("windows want to cancel termination: 1."), std::string::npos) << log();
    // The next run starts its log afresh.
    unlink(logPath().c_str());
  }
}

struct TwoSessionsCase {
  const char* name;
  bool secondLaunch;  // the second URL handed over by a second start
};

class TwoSessionsTest : public SessionServersTest,
                        public ::testing::WithParamInterface<TwoSessionsCase> {};

// Two sessions in two windows at once, each showing its own server's
// screen; closing one leaves the other running, closing the last ends the
// program with 0.
TEST_P(TwoSessionsTest, EachWindowShowsItsServerAndTheLastClosedEndsTheProgram) {
  const int64_t kWidth = 480, kHeight = 300;
  m_serverWidth = static_cast<int>(kWidth);
  wztest::XvncPeer servers[2];
  wztest::XDisplayClient serverX[2];
  for (int i = 0; i < 2; ++i) {
    wztest::XvncPeer::Options options;
    options.width = kWidth;
    options.height = kHeight;
    ASSERT_TRUE(servers[i].start(options)) << servers[i].log();
    ASSERT_TRUE(serverX[i].open(servers[i].display()));
    wztest::XvncPicture picture = testPicture(kWidth, kHeight);
    // The second server's picture upside down: the windows cannot pass for
    // one another.
    if (i == 1)
      for (int64_t y = 0; y < kHeight / 2; ++y)
        for (int64_t x = 0; x < kWidth; ++x)
          std::swap_ranges(picture.pixel(x, y), picture.pixel(x, y) + 4,
                           picture.pixel(x, kHeight - 1 - y));
    ASSERT_TRUE(serverX[i].putPicture(picture));
  }
  const std::string urls[2] = {"vnc://127.0.0.1:" + std::to_string(servers[0].port()),
                               "vnc://127.0.0.1:" + std::to_string(servers[1].port())};
  pid_t pid = -1;
  if (GetParam().secondLaunch) {
    pid = start({urls[0]}, "session.out");
    ASSERT_EQ(waitForSessionWindows(1).size(), 1u) << log();
    // A second start hands its URL to the running program and ends.
    const pid_t second = start({urls[1]}, "second.out");
    Exit handed = waitForExit(second);
    ASSERT_TRUE(handed.ended);
    EXPECT_TRUE(WIFEXITED(handed.status) && WEXITSTATUS(handed.status) == 0)
        << readFile(m_home.at("second.out"));
  } else {
    pid = start({urls[0], urls[1]}, "session.out");
  }
  const std::vector<unsigned long> windows = waitForSessionWindows(2);
  ASSERT_EQ(windows.size(), 2u) << log();

  // Side by side at 100 %, so that neither hides part of the other.
  int served[2] = {-1, -1};
  for (int i = 0; i < 2; ++i) {
    const std::string id = std::to_string(windows[i]);
    xdotool("windowmove --sync " + id + " " + std::to_string(i * 700) + " 0");
    xdotool("windowactivate --sync " + id);
    ASSERT_TRUE(oneToOne(windows[i])) << log();
  }
  pointerAway();
  // Which server each window shows: exactly one, and not the other's.
  ASSERT_TRUE(wztest::waitUntil(
      [&] {
        for (int i = 0; i < 2; ++i) {
          served[i] = -1;
          for (int k = 0; k < 2; ++k) {
            wztest::XvncPicture screen, shown;
            if (serverX[k].screenshot(screen) && wrongPixels(windows[i], screen, shown) == 0)
              served[i] = k;
          }
        }
        return served[0] >= 0 && served[1] >= 0 && served[0] != served[1];
      },
      20, 0.1))
      << "windows show servers " << served[0] << " and " << served[1];
  for (int i = 0; i < 2; ++i)
    EXPECT_TRUE(showsServerExactly(windows[i], serverX[served[i]],
                                   std::string(GetParam().name) + "-" + std::to_string(i), false));

  // The first window closed: its session ends, the other goes on showing
  // what its server draws.
  askToClose(windows[0]);
  ASSERT_TRUE(wztest::waitUntil(
      [&] { return sessionWindows() == std::vector<unsigned long>{windows[1]}; }, 20, 0.05))
      << log();
  EXPECT_FALSE(waitForExit(pid, 1).ended) << "the program ended with a session open";
  ASSERT_TRUE(serverX[served[1]].fillRect(60, 50, 90, 70, 0xA5A252));
  EXPECT_TRUE(showsServerExactly(windows[1], serverX[served[1]],
                                 std::string(GetParam().name) + "-left", false))
      << log();

  // The last one closed: the program ends with 0.
  askToClose(windows[1]);
  Exit exit = waitForExit(pid);
  ASSERT_TRUE(exit.ended) << log();
  ASSERT_TRUE(WIFEXITED(exit.status)) << "ended by signal " << WTERMSIG(exit.status);
  EXPECT_EQ(WEXITSTATUS(exit.status), 0) << readFile(m_home.at("session.out"));
}

INSTANTIATE_TEST_SUITE_P(Starts, TwoSessionsTest,
                         ::testing::Values(TwoSessionsCase{"twoURLs", false},
                                           TwoSessionsCase{"secondLaunch", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The picture as a session of 16 bits per pixel (a session's default)
// shows it: each channel cut to its 5-6-5 bits by the server, widened by
// repeating its top bits by the client.
wztest::XvncPicture asSixteenBits(wztest::XvncPicture picture) {
  for (size_t i = 0; i + 3 < picture.rgba.size(); i += 4)
    for (int c = 0; c < 3; ++c) {
      const int bits = c == 1 ? 6 : 5;
      const int kept = picture.rgba[i + c] >> (8 - bits);
      picture.rgba[i + c] = static_cast<uint8_t>(kept << (8 - bits) | kept >> (2 * bits - 8));
    }
  return picture;
}

// A server the program meets, started with a picture on its screen: its
// own screenshot of that picture is what the session must show.
class PictureServer {
 public:
  virtual ~PictureServer() = default;
  // Why it cannot run here; empty when it can.
  virtual std::string missing() const = 0;
  virtual bool start(wztest::XvncPicture& shot) = 0;
  virtual uint16_t port() const = 0;
  virtual std::string log() const = 0;
};

// TightVNC's Xtightvnc with the test picture on its screen.
class TightVNCServer : public PictureServer {
 public:
  std::string missing() const override {
    return wztest::XvncPeer::available(true) ? "" : "Xtightvnc or the X tools are not installed";
  }
  bool start(wztest::XvncPicture& shot) override {
    wztest::XvncPeer::Options options;
    options.width = 480;
    options.height = 300;
    options.tightvnc = true;
    return m_peer.start(options) && m_x.open(m_peer.display()) &&
           m_x.putPicture(testPicture(options.width, options.height)) && m_x.screenshot(shot);
  }
  uint16_t port() const override { return m_peer.port(); }
  std::string log() const override { return m_peer.log(); }

 private:
  wztest::XvncPeer m_peer;
  // Held open: Xtightvnc clears its screen when its last client leaves.
  wztest::XDisplayClient m_x;
};

// QEMU's VNC server with the tests' guest on its screen.
class QemuServer : public PictureServer {
 public:
  std::string missing() const override {
    return wztest::QemuPeer::program().empty() ? "qemu-system-x86_64 is not installed" : "";
  }
  bool start(wztest::XvncPicture& shot) override {
    // Wider and taller than a session window's least content, so that it
    // shows at 100 %.
    wztest::QemuPeer::Options options;
    options.firstWidth = 480;
    options.firstHeight = 320;
    return m_peer.start(options) && m_peer.waitForScreen(480, 320, shot);
  }
  uint16_t port() const override { return m_peer.port(); }
  std::string log() const override { return m_peer.log(); }

 private:
  wztest::QemuPeer m_peer;
};

// wayvnc on headless sway with the test picture as the output's
// background; grim's screenshot carries what sway draws over it.
class WayvncServer : public PictureServer {
 public:
  std::string missing() const override {
    return wztest::WayvncPeer::available() ? "" : "wayvnc, sway, swaybg or grim is not installed";
  }
  bool start(wztest::XvncPicture& shot) override {
    wztest::WayvncPeer::Options options;
    options.width = 480;
    options.height = 300;
    return m_peer.start(options) &&
           m_peer.showPicture(testPicture(options.width, options.height), shot);
  }
  uint16_t port() const override { return m_peer.port(); }
  std::string log() const override { return m_peer.log(); }

 private:
  wztest::WayvncPeer m_peer;
};

struct ServerCase {
  const char* name;
  std::unique_ptr<PictureServer> (*make)();
};

class OtherServersTest : public SessionServersTest,
                         public ::testing::WithParamInterface<ServerCase> {};

// The first full picture of each server the program meets equals the
// server's own screenshot at 100 %, pixel for pixel in a session's
// 16 bits per pixel.
TEST_P(OtherServersTest, TheWindowShowsTheServersFirstPicture) {
  std::unique_ptr<PictureServer> server = GetParam().make();
  if (const std::string why = server->missing(); !why.empty()) GTEST_SKIP() << why;
  wztest::XvncPicture screenshot;
  ASSERT_TRUE(server->start(screenshot)) << server->log();
  const wztest::XvncPicture served = asSixteenBits(screenshot);
  const pid_t pid = start({"vnc://127.0.0.1:" + std::to_string(server->port())}, "session.out");
  const std::vector<unsigned long> windows = waitForSessionWindows(1);
  ASSERT_EQ(windows.size(), 1u) << log();
  m_serverWidth = static_cast<int>(served.width);
  ASSERT_TRUE(oneToOne(windows[0])) << log();
  pointerAway();
  wztest::XvncPicture shown;
  int64_t wrong = -1;
  const bool same = wztest::waitUntil(
      [&] { return (wrong = wrongPixels(windows[0], served, shown)) == 0; }, 20, 0.1);
  const std::string name = std::string("/tmp/wz-session-") + GetParam().name;
  sessiontest::writePNG(name + "-window.png", shown);
  sessiontest::writePNG(name + "-server.png", served);
  ASSERT_TRUE(same) << wrong << " pixels differ; see " << name << "-*.png\n" << log();

  askToClose(windows[0]);
  Exit exit = waitForExit(pid);
  ASSERT_TRUE(exit.ended) << log();
  EXPECT_TRUE(exit.clean()) << exit.text() << "\n" << readFile(m_home.at("session.out"));
}

INSTANTIATE_TEST_SUITE_P(
    Servers, OtherServersTest,
    ::testing::Values(
        ServerCase{"Xtightvnc", [] { return std::unique_ptr<PictureServer>(new TightVNCServer); }},
        ServerCase{"QEMU", [] { return std::unique_ptr<PictureServer>(new QemuServer); }},
        ServerCase{"wayvnc", [] { return std::unique_ptr<PictureServer>(new WayvncServer); }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
