#include "support/TestJanitor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "support/Wait.h"

extern char** environ;

namespace {

// Gone, or a zombie that only waits for its new parent to collect it.
bool processGone(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(file)), {});
  size_t name = stat.rfind(')');
  return stat.empty() ||
         (name != std::string::npos && name + 2 < stat.size() && stat[name + 2] == 'Z');
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// The probe program, started with pipes on its standard input and output.
struct Probe {
  pid_t pid = -1;
  int input = -1;
  FILE* output = nullptr;

  explicit Probe(const char* end) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return;
    if (pipe2(out, O_CLOEXEC) != 0) {
      close(in[0]);
      close(in[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string program = WZ_JANITOR_PROBE;
    char* argv[] = {program.data(), const_cast<char*>(end), nullptr};
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    input = in[1];
    output = fdopen(out[0], "r");
  }
  ~Probe() {
    if (input >= 0) close(input);
    if (output) fclose(output);
    if (pid > 0) waitpid(pid, nullptr, 0);
  }
  std::string readLine() {
    char line[4096];
    return output && fgets(line, sizeof line, output) ? line : "";
  }
  // Lets the probe end; its wait status.
  int finish() {
    (void)!write(input, "\n", 1);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    pid = -1;
    return status;
  }
};

TEST(TestJanitorTest, UndoesWhatAProcessLeftHoweverItEnded) {
  struct Case {
    const char* end;
    bool exited;  // else killed by the signal
    int code;
  } cases[] = {
      {"return", true, 0},
      {"exit", true, 0},
      {"abort", false, SIGABRT},
      {"kill", false, SIGKILL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.end);
    Probe probe(c.end);
    ASSERT_GT(probe.pid, 0);
    std::istringstream line(probe.readLine());
    pid_t process = -1;
    std::string folder, kept, outside, space;
    ASSERT_TRUE(line >> process >> folder >> kept >> outside >> space);

    // Nothing is undone while its owner lives.
    EXPECT_FALSE(processGone(process));
    EXPECT_TRUE(exists(folder));

    int status = probe.finish();
    if (c.exited) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.code) << status;
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.code) << status;
    }
    EXPECT_TRUE(wztest::waitUntil([&] { return processGone(process); })) << "process " << process;
    EXPECT_TRUE(wztest::waitUntil([&] { return !exists(folder); })) << folder;
    if (space != "-") {
      EXPECT_TRUE(wztest::waitUntil([&] { return !exists("/run/netns/" + space); })) << space;
    }
    // What was taken back, and anything outside /tmp, stays. (Namespaces
    // go last: once one has gone, the janitor is done with the paths.)
    EXPECT_TRUE(exists(kept));
    EXPECT_TRUE(exists(outside));
    std::error_code error;
    std::filesystem::remove_all(kept, error);
    std::filesystem::remove_all(outside, error);
  }
}

}  // namespace
