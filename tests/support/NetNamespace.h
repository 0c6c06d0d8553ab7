// A private network namespace for tests and benchmarks that change links,
// addresses, routes or neighbours, or that need a loopback losing packets:
// made with "ip netns add" under a name unique to the run ("wz-<pid>-<n>"),
// with its loopback up, deleted again on destruction, or by the test
// janitor when the process ends first. Needs root and iproute2; ok() says
// whether it is there, reason() why not.
//
// Threading: one owner thread; Enter moves only the calling thread, and
// runInside() runs code on a thread of its own.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace wztest {

class NetNamespace {
 public:
  NetNamespace();
  ~NetNamespace();
  NetNamespace(const NetNamespace&) = delete;
  NetNamespace& operator=(const NetNamespace&) = delete;

  bool ok() const { return m_created && m_reason.empty(); }
  const std::string& reason() const { return m_reason; }
  const std::string& name() const { return m_name; }

  // Runs "ip -n <namespace> args..."; answers whether it exited with 0.
  bool ip(std::vector<std::string> args);

  // A pair of connected virtual Ethernet links, both up, without IPv6
  // link-local addresses (so that only the addresses a test adds exist):
  // where a dummy link is unavailable, this gives an interface to put
  // addresses on.
  bool addLinkPair(const std::string& a, const std::string& b);

  // Makes the loopback lose the share of packets: through netem (with
  // 20 ms delay and some reordering) where the kernel has it, else through
  // an nftables rule (loss only; on input, since a drop on output fails
  // the sender's send call instead of losing the packet). False, with the
  // reason set, when neither works.
  bool setLoss(double lossPercent);
  // Makes the loopback lose the share of packets through the nftables
  // rule alone, without delay or reordering, netem or not.
  bool setDrop(double lossPercent);
  // Limits the loopback to the rate ("10mbit") through a token bucket
  // (tbf) whose queue holds at most 100 ms of data, as a slow link's
  // buffer would.
  bool setRate(const std::string& rate);
  // "netem", "nftables", "tbf", or "none" before setLoss, setDrop or setRate.
  const std::string& emulation() const { return m_emulation; }

  // Runs the code on a thread inside the namespace: sockets made there
  // belong to it wherever they are used later. False when it cannot enter.
  bool runInside(const std::function<void()>& code) const;

  // Moves the calling thread into the namespace until destruction, so the
  // sockets it makes meanwhile belong there.
  class Enter {
   public:
    explicit Enter(const NetNamespace& space);
    ~Enter();
    Enter(const Enter&) = delete;
    Enter& operator=(const Enter&) = delete;
    bool ok() const { return m_entered; }

   private:
    int m_saved = -1;
    bool m_entered = false;
  };

 private:
  std::string m_name;
  std::string m_reason;
  std::string m_emulation = "none";
  bool m_created = false;
};

}  // namespace wztest
