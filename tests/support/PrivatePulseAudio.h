// A private sound server for tests: pulseaudio on a socket in a temporary
// folder, with two null sinks ("wz_sink_a", the default, and "wz_sink_b")
// and a null source ("wz_source"), nothing else loaded. The client library
// of the test process is pointed at it (PULSE_SERVER) while it runs; as
// root it warns and runs. Stopped by its pid.
//
// Threading: one thread starts and stops it.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/LoopbackPeer.h"
#include "support/ScopedEnvironment.h"
#include "support/TestJanitor.h"
#include "support/Wait.h"

namespace wztest {

class PrivatePulseAudio {
 public:
  static constexpr const char* kDaemon = "/usr/bin/pulseaudio";
  static constexpr const char* kPactl = "/usr/bin/pactl";

  // True when pulseaudio and pactl are installed (Debian packages
  // pulseaudio and pulseaudio-utils).
  static bool available() { return access(kDaemon, X_OK) == 0 && access(kPactl, X_OK) == 0; }

  bool start(std::string& error) {
    if (m_folder.path().empty()) {
      error = "mkdtemp failed";
      return false;
    }
    m_dir = m_folder.path();
    for (const char* sub : {"runtime", "home", "state"}) std::filesystem::create_directory(m_dir / sub);
    m_socket = (m_dir / "native").string();
    std::ofstream(m_dir / "server.pa")
        << "load-module module-native-protocol-unix socket=" << m_socket << " auth-anonymous=1\n"
        << "load-module module-null-sink sink_name=wz_sink_a "
           "sink_properties=device.description=WZ-Sink-A\n"
        << "load-module module-null-sink sink_name=wz_sink_b "
           "sink_properties=device.description=WZ-Sink-B\n"
        << "load-module module-null-source source_name=wz_source description=WZ-Source\n"
        << "set-default-sink wz_sink_a\nset-default-source wz_source\n";
    m_environment.set("XDG_RUNTIME_DIR", (m_dir / "runtime").c_str());
    m_environment.set("PULSE_RUNTIME_PATH", (m_dir / "runtime").c_str());
    m_environment.set("PULSE_STATE_PATH", (m_dir / "state").c_str());
    m_environment.set("HOME", (m_dir / "home").c_str());
    m_environment.set("PULSE_SERVER", ("unix:" + m_socket).c_str());
    const std::string script = (m_dir / "server.pa").string();
    if (!spawnLogged({kDaemon, "-n", "-F", script, "--daemonize=no", "--system=no",
                      "--exit-idle-time=-1", "--use-pid-file=no", "--disallow-exit=yes",
                      "--log-target=stderr"},
                     log(), 0600, &m_pid)) {
      error = "pulseaudio did not start";
      return false;
    }
    if (!waitUntil([&] { return pactl({"info"}) == 0; }, 30, 0.05)) {
      error = "pulseaudio does not answer; its log:\n" + logText();
      return false;
    }
    return true;
  }

  ~PrivatePulseAudio() { stopWatched(m_pid); }

  // Runs pactl against this server; its exit code. Its output goes to out
  // when given.
  int pactl(std::vector<std::string> args, std::string* out = nullptr) {
    args.insert(args.begin(), {kPactl, "-s", "unix:" + m_socket});
    return tool(args, out);
  }
  // Runs a program (pacat, parec, paplay …) with this server in its
  // environment; its exit code.
  int tool(const std::vector<std::string>& args, std::string* out = nullptr) {
    ProgramFiles files;
    const std::string output = (m_dir / "tool.out").string();
    std::filesystem::remove(output);
    files.output = output;
    files.errors = log();
    const int code = runProgram(args, files);
    if (out) *out = readText(output);
    return code;
  }

  std::string server() const { return "unix:" + m_socket; }
  const std::filesystem::path& dir() const { return m_dir; }
  std::string logText() const { return readText(log()); }

 private:
  std::string log() const { return (m_dir / "pulseaudio.log").string(); }
  static std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  TempFolder m_folder{"wz-pulse-"};
  ScopedEnvironment m_environment;
  std::filesystem::path m_dir;
  std::string m_socket;
  pid_t m_pid = -1;
};

// The one server of a test program: the client library keeps one
// connection for the life of the process. Started before the program's first
// test, stopped after its last; null when the packages are missing or it
// did not start (reported as a failure).
inline PrivatePulseAudio*& programPulseAudio() {
  static PrivatePulseAudio* server = nullptr;
  return server;
}

class PulseAudioEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!PrivatePulseAudio::available()) return;
    auto* server = new PrivatePulseAudio;
    std::string error;
    if (server->start(error)) {
      programPulseAudio() = server;
    } else {
      ADD_FAILURE() << error;
      delete server;
    }
  }
  void TearDown() override {
    delete programPulseAudio();
    programPulseAudio() = nullptr;
  }
};

inline ::testing::Environment* const kPulseAudioEnvironment =
    ::testing::AddGlobalTestEnvironment(new PulseAudioEnvironment);

}  // namespace wztest
