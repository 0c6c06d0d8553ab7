#include "app/ProgramTesting_test.h"

namespace {

using programtest::countOf;
using programtest::Exit;
using programtest::ProgramTest;
using programtest::readFile;


TEST_F(ProgramTest, StartsWritesItsStartLineAndQuitsCleanly) {
  pid_t pid = start({}, "first.out");
  ASSERT_TRUE(logContains("applicationDidFinishLaunching.")) << log() << readFile(m_home.at("first.out"));
  EXPECT_EQ(countOf(log(), "******** STARTING 0.1.0 (1) ********"), 1u);
  EXPECT_NE(log().find("applicationWillFinishLaunching."), std::string::npos);
  // The desktop hands the program's URL schemes to it.
  const std::string desktop =
      readFile(m_home.path() + "/data/applications/com.halvane.WendrowClient.desktop");
  EXPECT_NE(desktop.find("x-scheme-handler/vnc;"), std::string::npos) << desktop;

  kill(pid, SIGTERM);
  Exit exit = waitForExit(pid);
  ASSERT_TRUE(exit.ended);
  ASSERT_TRUE(WIFEXITED(exit.status)) << "ended by signal " << WTERMSIG(exit.status);
  EXPECT_EQ(WEXITSTATUS(exit.status), 0) << readFile(m_home.at("first.out"));
  const std::string text = log();
  EXPECT_NE(text.find("applicationShouldTerminate."), std::string::npos);
  EXPECT_NE(text.find("cleaning ClassFactory."), std::string::npos) << text;
  EXPECT_EQ(text.find("postponing cleaning ClassFactory"), std::string::npos) << text;
}

// Printing, print previews, the platform HTTP engine and update archives
// open their libraries when first used: a program that has just started
// has none of them, nor what they pull in, in its memory.
TEST_F(ProgramTest, StartsWithoutTheLibrariesOfRarelyUsedFeatures) {
  pid_t pid = start({}, "first.out");
  ASSERT_TRUE(logContains("applicationDidFinishLaunching.")) << readFile(m_home.at("first.out"));
  const std::string maps = readFile("/proc/" + std::to_string(pid) + "/maps");
  // The program's own map: GTK is in it.
  ASSERT_NE(maps.find("/libgtk-4.so"), std::string::npos) << maps;
  for (const char* library : {"/libcups.so", "/libcurl.so", "/libarchive.so", "/libpoppler"})
    EXPECT_EQ(maps.find(library), std::string::npos) << library << " is loaded";
  kill(pid, SIGTERM);
  EXPECT_TRUE(waitForExit(pid).ended);
}

// Started with nothing to open, the program shows its preferences window;
// quitting cleans the window up.
TEST_F(ProgramTest, StartedWithNothingToOpenItShowsThePreferences) {
  if (access("/usr/bin/xdotool", X_OK) != 0) GTEST_SKIP() << "xdotool is not installed";
  pid_t pid = start({}, "first.out");
  ASSERT_TRUE(logContains("showing, keyMapper profile: (null).")) << log();
  const std::string search = "DISPLAY=" + m_server.display() +
                             " xdotool search --onlyvisible --name '^Preferences$' >/dev/null";
  EXPECT_TRUE(wztest::waitUntil([&] { return std::system(search.c_str()) == 0; }, 20, 0.05))
      << "no preferences window on the screen";
  kill(pid, SIGTERM);
  Exit exit = waitForExit(pid);
  ASSERT_TRUE(exit.ended);
  EXPECT_TRUE(exit.clean()) << exit.text() << "\n" << readFile(m_home.at("first.out"));
  const std::string text = log();
  EXPECT_NE(text.find("AppSettingsWndL"), std::string::npos) << text;
  EXPECT_NE(text.find("cleanup."), std::string::npos) << text;
}

// The menu's Quit activates the application's "quit" action; here it comes
// over the session bus, as from any other process.
TEST_F(ProgramTest, TheQuitActionEndsTheProgramCleanly) {
  if (access("/usr/bin/gdbus", X_OK) != 0) GTEST_SKIP() << "gdbus is not installed";
  pid_t pid = start({}, "first.out");
  ASSERT_TRUE(logContains("applicationDidFinishLaunching.")) << readFile(m_home.at("first.out"));
  const std::string command = "DBUS_SESSION_BUS_ADDRESS='" + m_busAddress +
                              "' gdbus call --session --dest com.halvane.WendrowClient"
                              " --object-path /com/halvane/WendrowClient"
                              " --method org.gtk.Actions.Activate quit '[]' '{}' >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  Exit exit = waitForExit(pid);
  ASSERT_TRUE(exit.ended);
  EXPECT_TRUE(exit.clean()) << exit.text() << "\n" << readFile(m_home.at("first.out"));
  EXPECT_NE(log().find("cleaning ClassFactory."), std::string::npos) << log();
}

TEST_F(ProgramTest, ASecondInstanceHandsItsURLToTheFirstWithoutTouchingTheLog) {
  pid_t first = start({}, "first.out");
  ASSERT_TRUE(logContains("applicationDidFinishLaunching.")) << readFile(m_home.at("first.out"));

  pid_t second = start({"--zloglevel=info", "vnc://bob:hunter2@127.0.0.1:5901/?token=tok123"},
                       "second.out");
  Exit exit = waitForExit(second);
  ASSERT_TRUE(exit.ended);
  ASSERT_TRUE(WIFEXITED(exit.status));
  EXPECT_EQ(WEXITSTATUS(exit.status), 0) << readFile(m_home.at("second.out"));

  ASSERT_TRUE(logContains("url: [vnc://<REDACTED>@127.0.0.1:5901/?token=<REDACTED>]."))
      << log();
  const std::string text = log();
  // The second instance neither opened nor rotated the log file.
  EXPECT_EQ(countOf(text, "******** STARTING"), 1u);
  EXPECT_EQ(access((logPath() + ".1").c_str(), F_OK), -1);
  for (const std::string& output : {text, readFile(m_home.at("second.out"))}) {
    EXPECT_EQ(output.find("hunter2"), std::string::npos) << output;
    EXPECT_EQ(output.find("tok123"), std::string::npos) << output;
    EXPECT_EQ(output.find("bob"), std::string::npos) << output;
  }

  kill(first, SIGTERM);
  exit = waitForExit(first);
  ASSERT_TRUE(exit.ended);
  EXPECT_TRUE(WIFEXITED(exit.status) && WEXITSTATUS(exit.status) == 0);
}

// Quitting while the update feed has not answered the automatic check
// cancels the check and ends the program cleanly.
TEST_F(ProgramTest, QuittingDuringAnUpdateCheckEndsCleanly) {
  pid_t pid = start({}, "first.out");
  ASSERT_TRUE(logContains("starting [" + m_feedURL)) << log();
  kill(pid, SIGTERM);
  Exit exit = waitForExit(pid);
  ASSERT_TRUE(exit.ended) << log();
  EXPECT_TRUE(exit.clean()) << exit.text() << "\n" << readFile(m_home.at("first.out")) << log();
}

TEST_F(ProgramTest, WithoutADisplayItEndsWithAFailureCode) {
  pid_t pid = start({}, "nodisplay.out", false);
  Exit exit = waitForExit(pid);
  ASSERT_TRUE(exit.ended);
  ASSERT_TRUE(WIFEXITED(exit.status));
  EXPECT_EQ(WEXITSTATUS(exit.status), 1);
  EXPECT_NE(readFile(m_home.at("nodisplay.out")).find("no display"), std::string::npos);
}

// The client writes its start lines to a pipe whose reader has gone: it
// must see the write fail and go on, not be ended by SIGPIPE.
TEST_F(ProgramTest, OutputIntoAClosedPipeDoesNotEndTheProgramBySignal) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  close(fds[0]);
  pid_t pid = start({"--zloglevel=debug"}, "closed.err", true, fds[1]);
  close(fds[1]);
  ASSERT_TRUE(logContains("applicationDidFinishLaunching."));
  kill(pid, SIGTERM);
  Exit exit = waitForExit(pid);
  ASSERT_TRUE(exit.ended);
  EXPECT_FALSE(WIFSIGNALED(exit.status)) << "ended by signal " << WTERMSIG(exit.status);
  EXPECT_TRUE(WIFEXITED(exit.status) && WEXITSTATUS(exit.status) == 0);
}

}  // namespace
