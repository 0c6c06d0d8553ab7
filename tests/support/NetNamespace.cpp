/*
 * Creates a named network namespace and shapes its links by running ip, tc and nft as child
 * programs, whose exit status is the only result looked at. The constructor settles whether the
 * namespace is usable, and the shaping methods do nothing unless ok() holds. They also write
 * m_reason when they fail, which turns ok() false for the rest of the object's life. Sockets get
 * inside by another way: Enter switches the calling thread through the namespace's file under
 * /run/netns.
 */
#include "support/NetNamespace.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <thread>

#include "support/LoopbackPeer.h"
#include "support/TestJanitor.h"

namespace wztest {

namespace {

// Runs the program with the arguments, its output discarded; answers
// whether it exited with 0.
bool run(const std::string& program, std::vector<std::string> args) {
  std::string path = findProgram(program);
  if (path.empty()) return false;
  args.insert(args.begin(), path);
  return runProgram(args) == 0;
}

std::string namespaceFile(const std::string& name) { return "/run/netns/" + name; }

}  // namespace

NetNamespace::NetNamespace() {
  static std::atomic<int> counter{0};
  // The process id separates concurrent programs and the counter separates objects within one,
  // giving for example "wz-4711-0" and then "wz-4711-1".
  m_name = "wz-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
  if (findProgram("ip").empty()) {
    m_reason = "iproute2 (ip) is not installed";
    return;
  }
  // Handed over first: the name is this process's alone, and the
  // namespace must not outlive it even if it ends right after adding it.
  TestJanitor::watch(Leftover::kNetNamespace, m_name);
  if (!run("ip", {"netns", "add", m_name})) {
    TestJanitor::forget(Leftover::kNetNamespace, m_name);
    m_reason = "network namespaces are not permitted here (ip netns add failed)";
    return;
  }
  m_created = true;
  if (!ip({"link", "set", "lo", "up"})) m_reason = "cannot bring up lo in the namespace";
}

NetNamespace::~NetNamespace() {
  // Tests m_created and not ok(), so a namespace whose loopback failed to come up is deleted too.
  // If the deletion fails, the janitor keeps its entry.
  if (m_created && run("ip", {"netns", "del", m_name}))
    TestJanitor::forget(Leftover::kNetNamespace, m_name);
}

bool NetNamespace::ip(std::vector<std::string> args) {
  args.insert(args.begin(), {"-n", m_name});
  return run("ip", args);
}

bool NetNamespace::addLinkPair(const std::string& a, const std::string& b) {
  // The address mode is set before the links come up, because the kernel generates the link-local
  // address when a link is brought up.
  return ip({"link", "add", a, "type", "veth", "peer", "name", b}) &&
         ip({"link", "set", a, "addrgenmode", "none"}) &&
         ip({"link", "set", b, "addrgenmode", "none"}) && ip({"link", "set", a, "up"}) &&
         ip({"link", "set", b, "up"});
}

bool NetNamespace::setLoss(double lossPercent) {
  if (!ok()) return false;
  if (lossPercent <= 0) return true;
  char loss[32];
  std::snprintf(loss, sizeof loss, "%.2f%%", lossPercent);
  if (run("tc", {"-n", m_name, "qdisc", "add", "dev", "lo", "root", "netem", "loss", loss,
                 "delay", "20ms", "5ms", "reorder", "5%", "50%"})) {
    m_emulation = "netem";
    return true;
  }
  // setDrop records its own m_emulation on success; on failure its reason is replaced by the wider
  // one below.
  if (setDrop(lossPercent)) return true;
  m_reason = "neither tc netem nor nftables can drop packets here";
  return false;
}

bool NetNamespace::setRate(const std::string& rate) {
  if (!ok()) return false;
  // A token bucket keeps the link's own queue bounded (netem's grows to a
  // thousand packets); its burst must hold a whole packet, so the loopback
  // takes an Ethernet-sized MTU.
  if (ip({"link", "set", "lo", "mtu", "1500"}) &&
      run("tc", {"-n", m_name, "qdisc", "add", "dev", "lo", "root", "tbf", "rate", rate, "burst",
                 "16kb", "latency", "100ms"})) {
    m_emulation = "tbf";
    return true;
  }
  m_reason = "tc tbf cannot limit the rate here";
  return false;
}

bool NetNamespace::setDrop(double lossPercent) {
  if (!ok()) return false;
  if (lossPercent <= 0) return true;
  // Rounded to whole thousandths: 2.5 percent gives 25.5, cut to 25, and the rule drops a packet
  // when a random number from 0 to 999 is below 25.
  const std::string perMille = std::to_string(static_cast<int>(lossPercent * 10 + 0.5));
  auto nft = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"netns", "exec", m_name, "nft"});
    return run("ip", args);
  };
  // The order matters, as a chain needs its table and a rule its chain. No shell is involved, so
  // the braces and semicolons reach nft unquoted.
  if (nft({"add", "table", "inet", "wzloss"}) &&
      nft({"add chain inet wzloss in { type filter hook input priority 0; }"}) &&
      nft({"add rule inet wzloss in meta l4proto { udp, tcp } numgen random mod 1000 < " +
           perMille + " drop"})) {
    m_emulation = "nftables";
    return true;
  }
  m_reason = "nftables cannot drop packets here";
  return false;
}

bool NetNamespace::runInside(const std::function<void()>& code) const {
  bool entered = false;
  std::thread thread([&] {
    Enter inside(*this);
    entered = inside.ok();
    if (entered) code();
  });
  // The join keeps the captured references valid and makes the code's effects visible to the
  // caller on return.
  thread.join();
  return entered;
}

NetNamespace::Enter::Enter(const NetNamespace& space) {
  // A network namespace belongs to a thread, so the file is taken from thread-self; /proc/self
  // would name the main thread's. It stays open as the way back.
  m_saved = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  int target = open(namespaceFile(space.name()).c_str(), O_RDONLY | O_CLOEXEC);
  m_entered = m_saved >= 0 && target >= 0 && setns(target, CLONE_NEWNET) == 0;
  if (target >= 0) close(target);
}

NetNamespace::Enter::~Enter() {
  if (m_entered) setns(m_saved, CLONE_NEWNET);
  if (m_saved >= 0) close(m_saved);
}

}  // namespace wztest
