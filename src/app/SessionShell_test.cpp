// The program's shell as a person meets it on a desktop that shows no
// application menu of its own (openbox): the menu in the program's
// windows, the program's end with its last window, and a password given
// in a URL.
#include <algorithm>
#include <memory>
#include <sstream>

#include "app/SessionPeerTesting_test.h"

namespace {

using programtest::Exit;
using programtest::readFile;
using sessiontest::Geometry;
using sessiontest::SessionPeerTest;
using sessiontest::testPicture;

class ShellTest : public SessionPeerTest {
 protected:
  // Xvnc at 480x300 with the test picture on its screen; its URL.
  std::string startServer(wztest::XvncPeer::Options options = {}) {
    m_vnc = std::make_unique<wztest::XvncPeer>();
    options.width = 480;
    options.height = 300;
    m_serverWidth = 480;
    EXPECT_TRUE(m_vnc->start(options)) << m_vnc->log();
    EXPECT_TRUE(m_vncX.open(m_vnc->display()));
    EXPECT_TRUE(m_vncX.putPicture(testPicture(options.width, options.height)));
    return "vnc://127.0.0.1:" + std::to_string(m_vnc->port());
  }

  unsigned long waitForSessionWindow() {
    std::vector<unsigned long> windows;
    wztest::waitUntil([&] { return !(windows = sessionWindows()).empty(); }, 60, 0.1);
    return windows.empty() ? 0 : windows.front();
  }

  // The program's visible windows.
  std::vector<unsigned long> windowsOf(pid_t pid) const {
    std::vector<unsigned long> out;
    std::stringstream ids(xdotool("search --onlyvisible --pid " + std::to_string(pid)));
    for (unsigned long id = 0; ids >> id;) out.push_back(id);
    return out;
  }

  // Opens the window's menu by a click on its title in the menu bar (x
  // across the window) and waits for the menu, a window of its own.
  unsigned long openMenu(pid_t pid, unsigned long window, int x) {
    const std::vector<unsigned long> before = windowsOf(pid);
    unsigned long menu = 0;
    wztest::waitUntil(
        [&] {
          if (!input().moveTo(std::to_string(window), x, 11) || !input().click(1)) return false;
          return wztest::waitUntil(
              [&] {
                for (unsigned long id : windowsOf(pid))
                  if (std::find(before.begin(), before.end(), id) == before.end()) menu = id;
                Geometry g;
                return menu != 0 && geometry(menu, g) && g.height > 20;
              },
              3, 0.05);
        },
        20, 0.01);
    return menu;
  }

  // Chooses Quit, the last item of the application's menu, the menu bar's
  // first.
  bool chooseQuit(pid_t pid, unsigned long window, const std::string& picture) {
    const unsigned long menu = openMenu(pid, window, 30);
    Geometry g;
    if (!menu || !geometry(menu, g)) return false;
    snapshot(menu, picture);
    return input().moveTo(std::to_string(menu), 40, g.height - 18) && input().click(1);
  }

  void expectCleanExit(pid_t pid, const std::string& output) {
    const Exit exit = waitForExit(pid, 60);
    ASSERT_TRUE(exit.ended) << log();
    EXPECT_TRUE(exit.clean()) << exit.text() << "\n" << readFile(m_home.at(output));
  }

  // The client goes before its server.
  std::unique_ptr<wztest::XvncPeer> m_vnc;
  wztest::XDisplayClient m_vncX;
};

// The preferences window, the only one of a program started with nothing
// to open, carries the application's menu; its Quit ends the program.
TEST_F(ShellTest, ThePreferencesCarryTheMenuAndItsQuitEndsTheProgram) {
  const pid_t pid = start({}, "shell.out");
  const unsigned long preferences = dialogTitled(pid, "Preferences", 60);
  ASSERT_NE(preferences, 0u) << log();
  // Once drawn, the window's menu bar ends in a line across it.
  ASSERT_TRUE(wztest::waitUntil([&] { return toolbarTop(preferences) != 0; }, 30, 0.1))
      << "no menu bar above the preferences";
  ASSERT_TRUE(snapshot(preferences, "shell-preferences-menu"));
  ASSERT_TRUE(chooseQuit(pid, preferences, "shell-preferences-application-menu"));
  expectCleanExit(pid, "shell.out");
  EXPECT_NE(log().find("applicationShouldTerminate."), std::string::npos) << log();
}

// A session window carries the menu above its toolbar, the session shown
// whole under both, with the session's own View and Actions menus (more
// than the one placeholder item a window without a session has). The
// menu's Quit ends the program.
TEST_F(ShellTest, ASessionWindowCarriesTheMenuAndItsQuitEndsTheProgram) {
  const pid_t pid = start({startServer()}, "shell.out");
  const unsigned long window = waitForSessionWindow();
  ASSERT_NE(window, 0u) << log();
  ASSERT_TRUE(showsServerExactly(window, m_vncX, "shell-menu", true)) << log();
  EXPECT_NE(toolbarTop(window), 0) << "no menu bar above the toolbar";

  for (const int x : {220, 280, 340}) {
    const unsigned long menu = openMenu(pid, window, x);
    ASSERT_NE(menu, 0u) << "no menu at " << x;
    snapshot(menu, "shell-session-menu-" + std::to_string(x));
    Geometry g;
    ASSERT_TRUE(geometry(menu, g));
    EXPECT_GT(g.height, 100) << "the menu at " << x << " holds a placeholder only";
    ASSERT_TRUE(input().key("Escape"));
    ASSERT_TRUE(wztest::waitUntil(
        [&] {
          const std::vector<unsigned long> shown = windowsOf(pid);
          return std::find(shown.begin(), shown.end(), menu) == shown.end();
        },
        10, 0.05));
  }
  ASSERT_TRUE(chooseQuit(pid, window, "shell-session-application-menu"));
  expectCleanExit(pid, "shell.out");
}

// Started with nothing to open, the program ends when its preferences
// window, its only window, is closed.
TEST_F(ShellTest, ClosingThePreferencesOfAProgramStartedWithNothingEndsIt) {
  const pid_t pid = start({}, "shell.out");
  const unsigned long preferences = dialogTitled(pid, "Preferences", 60);
  ASSERT_NE(preferences, 0u) << log();
  askToClose(preferences);
  expectCleanExit(pid, "shell.out");
  EXPECT_NE(log().find("last window closed."), std::string::npos) << log();
}

// Preferences shown once do not keep the program: closed while a session
// is open it goes on, and the session's window closed last ends it.
TEST_F(ShellTest, TheLastWindowClosedEndsTheProgramWhateverWasShownBefore) {
  const std::string url = startServer();
  const pid_t pid = start({}, "shell.out");
  const unsigned long preferences = dialogTitled(pid, "Preferences", 60);
  ASSERT_NE(preferences, 0u) << log();
  const pid_t second = start({url}, "second.out");
  EXPECT_TRUE(waitForExit(second).clean()) << readFile(m_home.at("second.out"));
  const unsigned long window = waitForSessionWindow();
  ASSERT_NE(window, 0u) << log();

  askToClose(preferences);
  ASSERT_TRUE(wztest::waitUntil([&] { return dialogWindows(pid).empty(); }, 20, 0.05)) << log();
  EXPECT_FALSE(waitForExit(pid, 1).ended) << "the program ended with a session open";
  askToClose(window);
  expectCleanExit(pid, "shell.out");
}

struct PasswordCase {
  const char* name;
  // The URL from the server's port and the password.
  std::string (*url)(uint16_t port, const std::string& password);
  bool used;  // the session opens without asking
};

class ShellPasswordTest : public ShellTest, public ::testing::WithParamInterface<PasswordCase> {};

// A VNC password given in the URL's "vncPassword" parameter opens the
// session without a question; one given as the URL's own password is not
// what the VNC settings read, so the question comes. Either way no other
// local user can read it in the program's arguments, and the log never
// holds it.
TEST_P(ShellPasswordTest, APasswordInTheURLNeverShowsInTheProcessArguments) {
  if (wztest::findProgram("vncpasswd").empty())
    GTEST_SKIP() << "vncpasswd (tigervnc-tools) is not installed";
  const std::string password = "s3cret12";
  wztest::XvncPeer::Options options;
  options.securityTypes = "VncAuth";
  options.password = password;
  startServer(options);
  const std::string url = GetParam().url(m_vnc->port(), password);
  const pid_t pid = start({url}, "shell.out");
  unsigned long window = 0;
  if (GetParam().used) {
    window = waitForSessionWindow();
    ASSERT_NE(window, 0u) << log();
    EXPECT_TRUE(showsServerExactly(window, m_vncX, std::string("shell-") + GetParam().name, true));
  } else {
    ASSERT_NE(dialogTitled(pid, ": Authentication"), 0u) << log();
  }
  const std::string arguments = readFile("/proc/" + std::to_string(pid) + "/cmdline");
  EXPECT_NE(arguments.find("127.0.0.1:" + std::to_string(m_vnc->port())), std::string::npos)
      << arguments;
  EXPECT_EQ(arguments.find(password), std::string::npos) << arguments;
  EXPECT_EQ(log().find(password), std::string::npos) << log();

  ASSERT_EQ(kill(pid, SIGTERM), 0);
  expectCleanExit(pid, "shell.out");
  EXPECT_EQ(readFile(m_home.at("shell.out")).find(password), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, ShellPasswordTest,
    ::testing::Values(
        PasswordCase{"Parameter",
                     [](uint16_t port, const std::string& password) {
                       return "vnc://127.0.0.1:" + std::to_string(port) +
                              "/?vncPassword=" + password;
                     },
                     true},
        PasswordCase{"UserInformation",
                     [](uint16_t port, const std::string& password) {
                       return "vnc://:" + password + "@127.0.0.1:" + std::to_string(port);
                     },
                     false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
