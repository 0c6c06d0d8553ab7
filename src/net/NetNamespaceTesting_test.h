// A private network namespace for tests that change links, addresses,
// routes or neighbours: made with "ip netns add" under a name unique to the
// test run, deleted again on destruction, or by the test janitor when the
// test process ends first. Test code only.
#pragma once

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "support/TestJanitor.h"

namespace wztest {

class NetNamespace {
 public:
  NetNamespace() {
    static std::atomic<int> counter{0};
    m_name = "wz-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    if (!program()) {
      m_reason = "iproute2 (ip) is not installed";
      return;
    }
    // Handed over first: the name is this process's alone, and the
    // namespace must not outlive it even if it ends right after adding it.
    TestJanitor::watch(Leftover::kNetNamespace, m_name);
    if (!run({"netns", "add", m_name})) {
      TestJanitor::forget(Leftover::kNetNamespace, m_name);
      m_reason = "network namespaces are not permitted here";
      return;
    }
    m_created = true;
    if (!ip({"link", "set", "lo", "up"})) m_reason = "cannot bring up lo in the namespace";
  }
  ~NetNamespace() {
    if (m_created && run({"netns", "del", m_name}))
      TestJanitor::forget(Leftover::kNetNamespace, m_name);
  }
  NetNamespace(const NetNamespace&) = delete;
  NetNamespace& operator=(const NetNamespace&) = delete;

  bool ok() const { return m_created && m_reason.empty(); }
  const std::string& reason() const { return m_reason; }
  const std::string& name() const { return m_name; }

  // Runs "ip -n <namespace> args..."; answers whether it exited with 0.
  bool ip(std::vector<std::string> args) {
    args.insert(args.begin(), {"-n", m_name});
    return run(args);
  }

  // A pair of connected virtual Ethernet links, both up, without IPv6
  // link-local addresses (so that only the addresses a test adds exist):
  // where a dummy link is unavailable, this gives an interface to put
  // addresses on.
  bool addLinkPair(const std::string& a, const std::string& b) {
    return ip({"link", "add", a, "type", "veth", "peer", "name", b}) &&
           ip({"link", "set", a, "addrgenmode", "none"}) &&
           ip({"link", "set", b, "addrgenmode", "none"}) && ip({"link", "set", a, "up"}) &&
           ip({"link", "set", b, "up"});
  }

  // Moves the calling thread into the namespace until destruction, so the
  // sockets it makes meanwhile belong there.
  class Enter {
   public:
    explicit Enter(const NetNamespace& space) {
      m_saved = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
      int target = open(("/run/netns/" + space.name()).c_str(), O_RDONLY | O_CLOEXEC);
      m_entered = m_saved >= 0 && target >= 0 && setns(target, CLONE_NEWNET) == 0;
      if (target >= 0) close(target);
    }
    ~Enter() {
      if (m_entered) setns(m_saved, CLONE_NEWNET);
      if (m_saved >= 0) close(m_saved);
    }
    Enter(const Enter&) = delete;
    Enter& operator=(const Enter&) = delete;
    bool ok() const { return m_entered; }

   private:
    int m_saved = -1;
    bool m_entered = false;
  };

 private:
  // Where iproute2 put ip; null when it is not installed.
  static const char* program() {
    for (const char* path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"})
      if (access(path, X_OK) == 0) return path;
    return nullptr;
  }

  static bool run(std::vector<std::string> args) {
    const char* ip = program();
    if (!ip) return false;
    args.insert(args.begin(), ip);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, ip, &actions, nullptr, argv.data(), ::environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  std::string m_name;
  std::string m_reason;
  bool m_created = false;
};

}  // namespace wztest
