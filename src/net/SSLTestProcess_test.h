// Helpers for the tests that run OpenSSL's command-line program: a private
// temporary folder, running a program to its end, and a server process
// whose output is collected so that a test can wait for a line. The folder
// and the server are handed to the test janitor, so that they go also
// when the test process ends without destroying them.
//
// Threading: the test's thread; a child's output is read on a thread of
// its own, and waitForOutput may be called from any thread.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/LoopbackPeer.h"
#include "support/TestJanitor.h"

namespace ssltest {

using wztest::findProgram;
using wztest::freeLoopbackPort;

// A private folder, removed with everything in it on destruction.
class TempDir {
 public:
  const std::string& path() const { return m_folder.path(); }
  // Writes the file (replacing it) and answers its path.
  std::string write(const std::string& name, const std::string& content) {
    std::string file = path() + "/" + name;
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      (void)!::write(fd, content.data(), content.size());
      close(fd);
    }
    return file;
  }

 private:
  wztest::TempFolder m_folder{"wz-tls-"};
};

inline std::vector<char*> argvOf(std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

using wztest::runProgram;

// A child process whose standard output and error are read by a thread of
// the test, so that the test can wait for a line and the child never
// blocks on a full pipe. It leads a process group of its own, which is
// stopped (SIGTERM, then the child waited for) on destruction.
class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() { stop(); }

  // stdin stays open as a pipe; the child ends when it is closed. The
  // child runs in the folder when one is given. At most outputLimit bytes
  // of its output are kept; the rest is read and dropped.
  bool start(std::vector<std::string> args, const std::string& folder = {},
             size_t outputLimit = 16 << 20) {
    m_outputLimit = outputLimit;
    // Writes to a child that has gone must not end the test process.
    signal(SIGPIPE, SIG_IGN);
    int out[2], in[2];
    if (pipe2(out, O_CLOEXEC) != 0) return false;
    if (pipe2(in, O_CLOEXEC) != 0) {
      close(out[0]);
      close(out[1]);
      return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    std::vector<char*> argv = argvOf(args);
    int rc = wztest::spawnWatched(&m_pid, argv[0], &actions, argv.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(in[0]);
    m_stdin = in[1];
    if (rc != 0) {
      m_pid = -1;
      close(out[0]);
      return false;
    }
    m_reader = std::thread([this, fd = out[0]] {
      char buffer[4096];
      for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        std::lock_guard<std::mutex> lock(m_mutex);
        if (n <= 0) {
          m_ended = true;
          m_changed.notify_all();
          break;
        }
        size_t keep = std::min(static_cast<size_t>(n),
                               m_outputLimit - std::min(m_outputLimit, m_output.size()));
        m_output.append(buffer, keep);
        m_changed.notify_all();
      }
      close(fd);
    });
    return true;
  }

  // Waits until the output holds the text; false when the child ended or
  // the time ran out first.
  bool waitForOutput(const std::string& text, double seconds = 20) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::duration<double>(seconds), [&] {
      return m_output.find(text) != std::string::npos || m_ended;
    }) && m_output.find(text) != std::string::npos;
  }

  // Waits until the child has closed its output, as it does when it ends;
  // false when the time ran out first.
  bool waitForEnd(double seconds = 20) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::duration<double>(seconds),
                              [&] { return m_ended; });
  }

  // Hands text to the child's standard input.
  void writeInput(const std::string& text) {
    if (m_stdin >= 0) (void)!::write(m_stdin, text.data(), text.size());
  }
  // Ends the child at once, without letting it say goodbye to its peers.
  void kill9() {
    if (m_pid > 0) kill(m_pid, SIGKILL);
  }

  std::string output() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_output;
  }

  void stop() {
    if (m_stdin >= 0) {
      close(m_stdin);
      m_stdin = -1;
    }
    wztest::stopWatched(m_pid);
    m_pid = -1;
    if (m_reader.joinable()) m_reader.join();
  }

 private:
  pid_t m_pid = -1;
  int m_stdin = -1;
  std::thread m_reader;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::string m_output;
  bool m_ended = false;
  size_t m_outputLimit = 0;
};

}  // namespace ssltest
