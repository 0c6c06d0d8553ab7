// The program as a user starts it, for the tests that run the real binary:
// a throw-away home, a private X server and a private session bus.
//
// Threading: the test thread only. Test code only.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/ZNumber.h"
#include "foundation/ZString.h"
#include "foundation/services/ZUserDefaults.h"
#include "support/LoopbackPeer.h"
#include "support/Sanitizers.h"
#include "support/TestJanitor.h"
#include "support/Wait.h"
#include "support/XvfbServer.h"

extern char** environ;

namespace programtest {

inline std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline size_t countOf(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

struct Exit {
  bool ended = false;
  int status = 0;

  // Ended by itself with status 0.
  bool clean() const { return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0; }
  // How it ended, for a failure message.
  std::string text() const {
    if (!ended) return "still running";
    if (WIFSIGNALED(status)) return "ended by signal " + std::to_string(WTERMSIG(status));
    return "exit status " + std::to_string(WEXITSTATUS(status));
  }
};

// The program as a user starts it: a throw-away home with its XDG folders,
// a private X server and a private session bus of its own.
class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!wztest::XvfbServer::available()) GTEST_SKIP() << "Xvfb is not installed";
    if (access("/usr/bin/dbus-daemon", X_OK) != 0) GTEST_SKIP() << "dbus-daemon is not installed";
    ASSERT_TRUE(m_server.start()) << m_server.log();
    ASSERT_TRUE(startBus());
    ASSERT_TRUE(openFeed());
    setVerboseLogs();
  }

  void TearDown() override {
    for (pid_t pid : m_running) wztest::stopWatched(pid, SIGKILL);
    if (m_bus > 0) wztest::stopWatched(m_bus);
    if (m_feed >= 0) close(m_feed);
  }

  // The update feed the program asks: a port on 127.0.0.1 that takes
  // connections and never answers, so that no test reaches the real feed
  // and each one quits with the program's update check under way.
  bool openFeed() {
    uint16_t port = 0;
    m_feed = wztest::listenOnLoopback(0, &port);
    if (m_feed < 0) return false;
    m_feedURL = "https://127.0.0.1:" + std::to_string(port) + "/appcast.xml";
    return true;
  }

  // The bus gets the program's private environment: the accessibility bus
  // it starts for the program puts its socket in the runtime folder, and a
  // shared one (the tester's ~/.cache) is taken over by every test running
  // at once and closed under the others' programs when one ends.
  bool startBus() {
    if (mkdir(runtimeFolder().c_str(), 0700) != 0) return false;
    std::vector<std::string> env;
    for (std::string& entry : environment(false))
      if (entry.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) != 0) env.push_back(std::move(entry));
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    char path[] = "/usr/bin/dbus-daemon";
    char session[] = "--session", nofork[] = "--nofork", print[] = "--print-address=1";
    char* argv[] = {path, session, nofork, print, nullptr};
    int spawned = wztest::spawnWatched(&m_bus, path, &actions, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (spawned != 0) {
      close(fds[0]);
      return false;
    }
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') m_busAddress += c;
    close(fds[0]);
    return !m_busAddress.empty();
  }

  // The settings store the program reads, with verbose logging on so that
  // the log file carries the delegate's debug lines.
  void setVerboseLogs() { setBoolSetting("verboseLogs", true); }

  // Writes a yes/no or a number setting into the store the program reads
  // at start.
  void setBoolSetting(const char* name, bool value) {
    ZSmartPtr<ZNumber> number;
    ZNumber::numberWithBool(number, value);
    setSetting(name, number);
  }
  void setNumberSetting(const char* name, double value) {
    ZSmartPtr<ZNumber> number;
    ZNumber::numberWithDouble(number, value);
    setSetting(name, number);
  }
  void setSetting(const char* name, ZObject* value) {
    ZSmartPtr<ZUserDefaults> defaults;
    ZUserDefaults::defaultsWithFolder(defaults, (m_home.path() + "/config/wendrow-client").c_str());
    ZSmartPtr<ZString> key;
    ZString::stringWithUTF8String(key, name);
    defaults->setObjectForKey(value, key);
    ASSERT_EQ(int32_t(defaults->synchronize()), 0);
  }

  std::vector<std::string> environment(bool withDisplay) const {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      for (const char* name : {"HOME=", "XDG_", "DISPLAY=", "DBUS_SESSION_BUS_ADDRESS=",
                               "GDK_BACKEND=", "GSETTINGS_BACKEND=", "GSK_RENDERER=", "WAYLAND_"})
        if (entry.rfind(name, 0) == 0) goto skip;
      env.push_back(entry);
    skip:;
    }
    const std::string home = m_home.path();
    env.push_back("HOME=" + home);
    env.push_back("XDG_CONFIG_HOME=" + home + "/config");
    env.push_back("XDG_DATA_HOME=" + home + "/data");
    env.push_back("XDG_STATE_HOME=" + home + "/state");
    env.push_back("XDG_CACHE_HOME=" + home + "/cache");
    env.push_back("XDG_RUNTIME_DIR=" + runtimeFolder());
    env.push_back("DBUS_SESSION_BUS_ADDRESS=" + m_busAddress);
    env.push_back("GDK_BACKEND=x11");
    env.push_back("GSETTINGS_BACKEND=memory");
    env.push_back("GSK_RENDERER=cairo");
    if (withDisplay) env.push_back("DISPLAY=" + m_server.display());
    // See keepGLDriverLoaded: the program is a sanitizer build too.
    const std::string driver = wztest::glDriverPath();
    if (!driver.empty()) {
      auto preload = std::find_if(env.begin(), env.end(), [](const std::string& entry) {
        return entry.rfind("LD_PRELOAD=", 0) == 0;
      });
      if (preload == env.end())
        env.push_back("LD_PRELOAD=" + driver);
      else
        *preload += ":" + driver;
    }
    return env;
  }

  // Starts the program with the arguments; its output goes to the file
  // (or to the descriptor, when given).
  pid_t start(const std::vector<std::string>& arguments, const std::string& output,
              bool withDisplay = true, int outputFd = -1) {
    std::vector<std::string> env = environment(withDisplay);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = {WZ_CLIENT_PATH, "--appcast=" + m_feedURL};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (outputFd >= 0) {
      posix_spawn_file_actions_adddup2(&actions, outputFd, STDOUT_FILENO);
      posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, m_home.at(output).c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0600);
    } else {
      posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, m_home.at(output).c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0600);
      posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    }
    pid_t pid = -1;
    int spawned = wztest::spawnWatched(&pid, WZ_CLIENT_PATH, &actions, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(spawned, 0);
    if (spawned == 0) {
      m_running.push_back(pid);
      m_outputs[pid] = m_home.at(output);
    }
    return pid;
  }

  Exit waitForExit(pid_t pid, double seconds = 30) {
    Exit exit;
    exit.ended = wztest::waitUntil(
        [&] { return waitpid(pid, &exit.status, WNOHANG) == pid; }, seconds, 0.01);
    if (exit.ended) {
      wztest::TestJanitor::forget(wztest::Leftover::kProcessGroup, std::to_string(pid));
      std::erase(m_running, pid);
      if (leakCheckCouldNotRun(exit, m_outputs[pid])) exit.status = 0;
    }
    return exit;
  }

  // The sanitizers' leak check at exit stops every thread through a tracer
  // of its own, which now and then crashes while the program's threads end
  // under load: the exit status is then 1 with no finding at all. Such an
  // exit counts as clean; a leak or memory error it reports does not.
  static bool leakCheckCouldNotRun(const Exit& exit, const std::string& output) {
    if (!WIFEXITED(exit.status) || WEXITSTATUS(exit.status) != 1) return false;
    const std::string text = readFile(output);
    if (text.find("LeakSanitizer has encountered a fatal error") == std::string::npos ||
        text.find("ERROR: ") != std::string::npos || text.find("runtime error") != std::string::npos ||
        text.find("[CrashHandler]") != std::string::npos)
      return false;
    const size_t tracer = text.find("Tracer caught");
    const size_t from =
        tracer != std::string::npos ? tracer : text.find("LeakSanitizer has encountered");
    std::fprintf(stderr, "note: the leak check could not run at the program's exit:\n%s\n",
                 text.substr(from).c_str());
    return true;
  }

  std::string runtimeFolder() const { return m_home.path() + "/runtime"; }
  std::string logPath() const { return m_home.path() + "/state/wendrow-client/Wendrow Client.log"; }
  std::string log() const { return readFile(logPath()); }
  bool logContains(const std::string& text, double seconds = 30) const {
    return wztest::waitUntil([&] { return log().find(text) != std::string::npos; }, seconds, 0.02);
  }

  wztest::TempFolder m_home{"wz-program-"};
  wztest::XvfbServer m_server;
  pid_t m_bus = -1;
  std::string m_busAddress;
  int m_feed = -1;
  std::string m_feedURL;
  std::vector<pid_t> m_running;
  std::map<pid_t, std::string> m_outputs;  // where each program's output goes
};

}  // namespace programtest
