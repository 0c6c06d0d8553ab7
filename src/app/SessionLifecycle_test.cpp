// A session's life through the program as a person meets it: the password
// asked in the connection dialog, a server that dies and comes back, and a
// server whose screen changes size, each against Xvnc on 127.0.0.1.
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <sstream>

#include "app/SessionPeerTesting_test.h"
#include "vnc/RFBConnection.h"

namespace {

using programtest::Exit;
using programtest::readFile;
using sessiontest::Geometry;
using sessiontest::SessionPeerTest;
using sessiontest::testPicture;
using sessiontest::writePNG;

const char kPassword[] = "s3cret12";

class SessionLifecycleTest : public SessionPeerTest {
 protected:
  std::string url(const wztest::XvncPeer& server) const {
    return "vnc://127.0.0.1:" + std::to_string(server.port());
  }

  // Waits until the session area under the toolbar shows the whole of the
  // server's screen scaled to its size: the colour at the middle of each
  // of the test picture's 16-pixel squares, where scaling blurs nothing.
  bool showsServerFitted(unsigned long window, wztest::XDisplayClient& serverX, int toolbar,
                         const std::string& name) {
    wztest::XvncPicture served, shown;
    int64_t wrong = -1;
    const bool same = wztest::waitUntil(
        [&] {
          if (!serverX.screenshot(served) || !m_screen.windowPicture(window, shown))
            return false;
          const int64_t areaHeight = shown.height - toolbar;
          if (areaHeight <= 0) return false;
          wrong = 0;
          for (int64_t y = 8; y < served.height; y += 16)
            for (int64_t x = 8; x < served.width; x += 16) {
              const uint8_t* a = served.pixel(x, y);
              const uint8_t* b = shown.pixel(x * shown.width / served.width,
                                             toolbar + y * areaHeight / served.height);
              for (int k = 0; k < 3; ++k) wrong += std::abs(int(a[k]) - int(b[k])) > 16;
            }
          return wrong == 0;
        },
        20, 0.1);
    writePNG("/tmp/wz-lifecycle-" + name + ".png", shown);
    EXPECT_TRUE(same) << wrong << " samples differ; see /tmp/wz-lifecycle-" << name << ".png";
    return same;
  }

  // Starts Xvnc at 640x400 with the test picture on its screen, and the
  // program with its URL.
  void startSession(wztest::XvncPeer::Options options) {
    options.width = 640;
    options.height = 400;
    m_serverWidth = 640;
    ASSERT_TRUE(m_vnc.start(options)) << m_vnc.log();
    ASSERT_TRUE(m_vncX.open(m_vnc.display()));
    ASSERT_TRUE(m_vncX.putPicture(testPicture(640, 400)));
    m_pid = start({url(m_vnc)}, "session.out");
  }

  // Waits for the session window and shows it at 100 %; 0 when it did not
  // come or does not show the server's screen.
  unsigned long sessionWindow(const std::string& name) {
    std::vector<unsigned long> windows;
    EXPECT_TRUE(wztest::waitUntil([&] { return !(windows = sessionWindows()).empty(); }, 30, 0.1))
        << log();
    if (windows.empty()) return 0;
    EXPECT_EQ(windows.size(), 1u) << [&] {
      std::string titles;
      for (unsigned long id : windows) titles += std::to_string(id) + " '" + title(id) + "' ";
      return titles;
    }();
    return showsServerExactly(windows.front(), m_vncX, name, true) ? windows.front() : 0;
  }

  // Clicks at (x, y) of the window and expects the server to see the
  // press and release at (serverX, serverY) of its screen.
  void expectClickArrives(unsigned long window, int x, int y, int serverX, int serverY) {
    ASSERT_TRUE(m_vncX.watchButtons());
    ASSERT_TRUE(input().moveTo(std::to_string(window), x, y));
    ASSERT_TRUE(input().click(1));
    std::vector<wztest::XDisplayClient::ButtonEvent> events;
    m_vncX.waitForButtons(2, 20, events);
    const std::vector<wztest::XDisplayClient::ButtonEvent> expected = {
        {true, 1, serverX, serverY}, {false, 1, serverX, serverY}};
    EXPECT_EQ(events, expected) << "a click at " << x << "," << y << " of the window";
    // The local pointer off the session again, so no cursor is drawn over it.
    input().moveTo("", 1900, 1060);
  }

  // Types into the dialog's password field as a person does, then Return.
  bool answer(unsigned long dialog, const std::string& password) {
    return focus(dialog) && input().run({"type", "--delay", "30", password}) &&
           input().key("Return");
  }

  void expectExitZero() {
    Exit exit = waitForExit(m_pid);
    ASSERT_TRUE(exit.ended) << log();
    ASSERT_TRUE(WIFEXITED(exit.status)) << "ended by signal " << WTERMSIG(exit.status);
    EXPECT_EQ(WEXITSTATUS(exit.status), 0) << readFile(m_home.at("session.out"));
  }

  wztest::XvncPeer m_vnc;
  wztest::XDisplayClient m_vncX;
  pid_t m_pid = -1;
};

wztest::XvncPeer::Options passwordOptions() {
  wztest::XvncPeer::Options options;
  options.securityTypes = "VncAuth";
  options.password = kPassword;
  return options;
}

// The program started on a server that asks for a VNC password.
class SessionPasswordTest : public SessionLifecycleTest {
 protected:
  void SetUp() override {
    SessionLifecycleTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (wztest::findProgram("vncpasswd").empty())
      GTEST_SKIP() << "vncpasswd (tigervnc-tools) is not installed";
    startSession(passwordOptions());
  }
};

// The password typed into the dialog's question opens the session; a wrong
// one first shows the failure with Reconnect, which asks again.
TEST_F(SessionPasswordTest, AWrongPasswordIsToldAndTheRightOneOpensTheSession) {
  unsigned long dialog = dialogTitled(m_pid, ": Authentication");
  ASSERT_NE(dialog, 0u) << log();
  EXPECT_TRUE(sessionWindows().empty());
  ASSERT_TRUE(snapshot(dialog, "lifecycle-password-question"));

  ASSERT_TRUE(answer(dialog, "wrong123"));
  dialog = dialogTitled(m_pid, ": Authentication failed");
  ASSERT_NE(dialog, 0u) << log();
  ASSERT_TRUE(snapshot(dialog, "lifecycle-password-refused"));
  EXPECT_TRUE(sessionWindows().empty());

  // Return presses Reconnect; the question comes again.
  ASSERT_TRUE(focus(dialog) && input().key("Return"));
  ASSERT_TRUE(
      wztest::waitUntil([&] { return title(dialog).ends_with(": Authentication"); }, 30, 0.1))
      << title(dialog) << "\n"
      << log();
  ASSERT_TRUE(snapshot(dialog, "lifecycle-password-asked-again"));
  ASSERT_TRUE(answer(dialog, kPassword));

  const unsigned long window = sessionWindow("lifecycle-password");
  ASSERT_NE(window, 0u) << log();
  // The dialog closed with the first picture.
  EXPECT_TRUE(wztest::waitUntil([&] { return dialogWindows(m_pid).empty(); }, 20, 0.1));
  EXPECT_EQ(log().find(kPassword), std::string::npos) << "the password is in the log";

  askToClose(window);
  expectExitZero();
}

struct CancelCase {
  const char* name;
  // Escape typed into the dialog, or the window manager's close button.
  bool escape;
};

class SessionPasswordCancelTest : public SessionPasswordTest,
                                  public ::testing::WithParamInterface<CancelCase> {};

// Turning the question down ends the attempt, and with it the program, its
// only session gone, with 0.
TEST_P(SessionPasswordCancelTest, CancellingTheQuestionEndsTheProgram) {
  const unsigned long dialog = dialogTitled(m_pid, ": Authentication");
  ASSERT_NE(dialog, 0u) << log();
  if (GetParam().escape)
    ASSERT_TRUE(focus(dialog) && input().key("Escape"));
  else
    askToClose(dialog);
  expectExitZero();
  EXPECT_TRUE(logContains("action: cancel.", 0)) << log();
}

INSTANTIATE_TEST_SUITE_P(Ways, SessionPasswordCancelTest,
                         ::testing::Values(CancelCase{"Escape", true},
                                           CancelCase{"CloseButton", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A second picture, unlike testPicture, that tells the server which came
// back from the one that died.
wztest::XvncPicture otherPicture(int64_t width, int64_t height) {
  wztest::XvncPicture p = testPicture(width, height);
  for (int64_t y = 0; y < height; ++y)
    for (int64_t x = 0; x < width; ++x) std::swap(p.pixel(x, y)[0], p.pixel(x, y)[2]);
  return p;
}

struct DeathCase {
  const char* name;
  // The server asks for a password, typed into the dialog at the start
  // only: the reconnect logs in with it again.
  bool password;
};

// The program in a session with a server that is then killed, as a crash
// would end it.
class SessionServerDeathTest : public SessionLifecycleTest,
                               public ::testing::WithParamInterface<DeathCase> {
 protected:
  void SetUp() override {
    SessionLifecycleTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const bool password = GetParam().password;
    if (password && wztest::findProgram("vncpasswd").empty())
      GTEST_SKIP() << "vncpasswd (tigervnc-tools) is not installed";
    // Retries a fifth of a second after the death, then ever later: what
    // the test shows is the same as with the longer waits a person gets.
    setNumberSetting(RFBConnection::kReconnectDelaySetting, 0.2);
    startSession(password ? passwordOptions() : wztest::XvncPeer::Options{});
    if (password) {
      const unsigned long dialog = dialogTitled(m_pid, ": Authentication");
      ASSERT_NE(dialog, 0u) << log();
      ASSERT_TRUE(answer(dialog, kPassword));
    }
    m_window = sessionWindow(std::string("lifecycle-") + GetParam().name + "-before-death");
    ASSERT_NE(m_window, 0u) << log();
    m_vncX.close();
    m_vnc.stop(SIGKILL);
  }

  // Waits until the reconnect screen covers the session area (the picture
  // shown before, dimmed under the spinner and text) for the count-th
  // time, and writes it to look at.
  bool showsReconnectScreen(size_t count = 1,
                            const wztest::XvncPicture& before = testPicture(640, 400)) {
    wztest::XvncPicture shown;
    const bool covered =
        wztest::waitUntil(
            [&] { return programtest::countOf(log(), "autoreconnect: started.") >= count; }, 30,
            0.05) &&
        wztest::waitUntil([&] { return wrongPixels(m_window, before, shown) > 640 * 400 / 2; }, 20,
                          0.1);
    writePNG(std::string("/tmp/wz-lifecycle-") + GetParam().name + "-reconnect-screen-" +
                 std::to_string(count) + ".png",
             shown);
    return covered;
  }

  unsigned long m_window = 0;
};

// The window shows the reconnect screen while the server is away; when it
// comes back on its port the session reconnects by itself and shows the
// new server's screen, in the same window.
TEST_P(SessionServerDeathTest, TheSessionReconnectsWhenTheServerComesBack) {
  // Twice: a session that came back once outlives the next death too.
  for (size_t round = 1; round <= 2; ++round) {
    SCOPED_TRACE("death " + std::to_string(round));
    const wztest::XvncPicture before = round == 1 ? testPicture(640, 400) : otherPicture(640, 400);
    if (round > 1) {
      m_vncX.close();
      m_vnc.stop(SIGKILL);
    }
    ASSERT_TRUE(showsReconnectScreen(round, before)) << log();
    EXPECT_EQ(sessionWindows(), std::vector<unsigned long>{m_window});
    EXPECT_TRUE(dialogWindows(m_pid).empty()) << "no question while reconnecting";

    ASSERT_TRUE(m_vnc.restart()) << m_vnc.log();
    ASSERT_TRUE(m_vncX.open(m_vnc.display()));
    // Each server that comes back shows the picture the last one did not.
    const wztest::XvncPicture next = round == 1 ? otherPicture(640, 400) : testPicture(640, 400);
    ASSERT_TRUE(m_vncX.putPicture(next));
    ASSERT_TRUE(wztest::waitUntil(
        [&] { return programtest::countOf(log(), "autoreconnect: finished.") >= round; }, 30, 0.05))
        << log();
    ASSERT_TRUE(showsServerExactly(
        m_window, m_vncX,
        std::string("lifecycle-") + GetParam().name + "-reconnected-" + std::to_string(round),
        false))
        << log();
    EXPECT_EQ(sessionWindows(), std::vector<unsigned long>{m_window});
    EXPECT_TRUE(dialogWindows(m_pid).empty());
    // Input goes to the new server.
    Geometry g;
    ASSERT_TRUE(geometry(m_window, g));
    expectClickArrives(m_window, 100, g.height - 400 + 60, 100, 60);
  }

  askToClose(m_window);
  expectExitZero();
}

// Closing the window while it waits for the server ends the session and
// the program at once, with 0.
TEST_P(SessionServerDeathTest, ClosingTheWindowWhileReconnectingEndsTheProgram) {
  ASSERT_TRUE(showsReconnectScreen()) << log();
  askToClose(m_window);
  expectExitZero();
}

// The server comes back with a screen of another size: the window takes
// the new screen's aspect and, at one to one, shows it pixel for pixel.
TEST_P(SessionServerDeathTest, AServerBackWithAnotherSizeIsShownWhole) {
  ASSERT_TRUE(showsReconnectScreen()) << log();
  Geometry g;
  ASSERT_TRUE(geometry(m_window, g));
  const int toolbar = g.height - 400;
  wztest::XvncPeer::Options options =
      GetParam().password ? passwordOptions() : wztest::XvncPeer::Options{};
  options.width = 800;
  options.height = 600;
  ASSERT_TRUE(m_vnc.restart(options)) << m_vnc.log();
  ASSERT_TRUE(m_vncX.open(m_vnc.display()));
  ASSERT_TRUE(m_vncX.putPicture(testPicture(800, 600)));
  ASSERT_TRUE(logContains("autoreconnect: finished.")) << log();
  ASSERT_TRUE(showsServerFitted(m_window, m_vncX, toolbar,
                                std::string(GetParam().name) + "-reconnected-800x600-fitted"))
      << log();
  m_serverWidth = 800;
  ASSERT_TRUE(showsServerExactly(
      m_window, m_vncX, std::string("lifecycle-") + GetParam().name + "-reconnected-800x600", true))
      << log();
}

INSTANTIATE_TEST_SUITE_P(Servers, SessionServerDeathTest,
                         ::testing::Values(DeathCase{"open", false}, DeathCase{"password", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// With automatic reconnection turned off in the settings, a server that
// dies closes the window and the dialog tells so with Reconnect, which
// opens the session again on the server that came back.
TEST_F(SessionLifecycleTest, WithoutAutomaticReconnectTheDialogOffersIt) {
  setBoolSetting("enableAutoreconnect", false);
  startSession({});
  const unsigned long first = sessionWindow("lifecycle-manual-before-death");
  ASSERT_NE(first, 0u) << log();
  m_vncX.close();
  m_vnc.stop(SIGKILL);

  const unsigned long dialog = dialogTitled(m_pid, ": Error");
  ASSERT_NE(dialog, 0u) << log();
  ASSERT_TRUE(snapshot(dialog, "lifecycle-connection-interrupted"));
  EXPECT_TRUE(wztest::waitUntil([&] { return sessionWindows().empty(); }, 20, 0.1));
  EXPECT_EQ(log().find("autoreconnect: started."), std::string::npos);

  ASSERT_TRUE(m_vnc.restart()) << m_vnc.log();
  ASSERT_TRUE(m_vncX.open(m_vnc.display()));
  ASSERT_TRUE(m_vncX.putPicture(otherPicture(640, 400)));
  // Return presses Reconnect.
  ASSERT_TRUE(focus(dialog) && input().key("Return"));
  const unsigned long second = sessionWindow("lifecycle-manual-reconnected");
  ASSERT_NE(second, 0u) << log();
  EXPECT_TRUE(wztest::waitUntil([&] { return dialogWindows(m_pid).empty(); }, 20, 0.1));

  askToClose(second);
  expectExitZero();
}

// The server's screen changes size in the session: the window keeps its
// width, takes the new screen's aspect and shows all of it fitted; the
// one-to-one button then shows it pixel for pixel.
TEST_F(SessionLifecycleTest, TheWindowFollowsTheServerScreensNewSize) {
  const std::string xrandr = wztest::findProgram("xrandr");
  if (xrandr.empty()) GTEST_SKIP() << "xrandr (x11-xserver-utils) is not installed";
  startSession({});
  const unsigned long window = sessionWindow("lifecycle-before-resize");
  ASSERT_NE(window, 0u) << log();
  Geometry g;
  ASSERT_TRUE(geometry(window, g));
  const int toolbar = g.height - 400;

  struct Size {
    int width, height;
  };
  // Larger with another aspect, then smaller with the same one: two of the
  // sizes Xvnc offers.
  for (const Size size : {Size{800, 600}, Size{640, 480}}) {
    const std::string name = std::to_string(size.width) + "x" + std::to_string(size.height);
    SCOPED_TRACE(name);
    Geometry before;
    ASSERT_TRUE(geometry(window, before));
    ASSERT_EQ(m_vnc.runClient({xrandr, "-s", name}), 0);
    ASSERT_TRUE(m_vncX.putPicture(testPicture(size.width, size.height)));
    const int fitted = before.width * size.height / size.width;
    EXPECT_TRUE(wztest::waitUntil(
        [&] {
          return geometry(window, g) && g.width == before.width &&
                 std::abs(g.height - toolbar - fitted) <= 1;
        },
        20, 0.05))
        << g.width << "x" << g.height << ", expected " << before.width << "x" << toolbar + fitted
        << "\n"
        << log();
    ASSERT_TRUE(showsServerFitted(window, m_vncX, toolbar, "resized-" + name + "-fitted"));
    // The middle of the fitted picture is the middle of the server's screen.
    expectClickArrives(window, g.width / 2, toolbar + fitted / 2, size.width / 2, size.height / 2);
    m_serverWidth = size.width;
    ASSERT_TRUE(showsServerExactly(window, m_vncX, "lifecycle-resized-" + name, true)) << log();
    // At one to one a point near the new screen's far corner.
    expectClickArrives(window, size.width - 20, toolbar + size.height - 20, size.width - 20,
                       size.height - 20);
  }

  askToClose(window);
  expectExitZero();
}

}  // namespace
