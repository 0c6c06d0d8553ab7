// The program's shell as a person meets it on a desktop that shows no
// application menu of its own (openbox): the menu in the program's
// windows.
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
  std::string startServer() {
    m_vnc = std::make_unique<wztest::XvncPeer>();
    wztest::XvncPeer::Options options;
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
    wztest::waitUntil([&] { return !(windows = sessionWindows()).empty(); }, 30, 0.1);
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
    const Exit exit = waitForExit(pid);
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
  const unsigned long preferences = dialogTitled(pid, "Preferences");
  ASSERT_NE(preferences, 0u) << log();
  ASSERT_NE(toolbarTop(preferences), 0) << "no menu bar above the preferences";
  ASSERT_TRUE(snapshot(preferences, "shell-preferences-menu"));
  ASSERT_TRUE(chooseQuit(pid, preferences, "shell-preferences-application-menu"));
  expectCleanExit(pid, "shell.out");
  EXPECT_NE(log().find("applicationShouldTerminate."), std::string::npos) << log();
}

// A session window carries the menu above its toolbar, the session shown
// whole under both; the menu's Quit ends the program.
TEST_F(ShellTest, ASessionWindowCarriesTheMenuAndItsQuitEndsTheProgram) {
  const pid_t pid = start({startServer()}, "shell.out");
  const unsigned long window = waitForSessionWindow();
  ASSERT_NE(window, 0u) << log();
  ASSERT_TRUE(showsServerExactly(window, m_vncX, "shell-menu", true)) << log();
  ASSERT_NE(toolbarTop(window), 0) << "no menu bar above the toolbar";

  // The View, Actions and Window menus open as the application's did.
  for (const int x : {220, 280, 340}) {
    const unsigned long menu = openMenu(pid, window, x);
    ASSERT_NE(menu, 0u) << "no menu at " << x;
    snapshot(menu, "shell-session-menu-" + std::to_string(x));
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

}  // namespace
