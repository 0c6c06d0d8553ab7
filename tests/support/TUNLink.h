// An emulated path below TCP and UDP alike, since the kernel here has no
// netem: two network namespaces, each with a TUN device, and a thread that
// forwards the IP packets between the devices under the rules of a
// UDPLink (delay, jitter, loss, duplication, reordering, from a seeded
// generator). TCP and ZUDP benchmarks thus cross the very same link. The
// client namespace has kClientAddress, the server namespace
// kServerAddress, on a point-to-point /30; nothing else is routed.
//
// Needs root, /dev/net/tun and iproute2; ok() says whether the link is
// up, reason() why not.
//
// Threading: the owner's thread builds and destroys it; forwarding runs on
// a thread of its own; counters() may be called from any thread.
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "support/NetNamespace.h"
#include "support/UDPLink.h"

namespace wztest {

class TUNLink {
 public:
  static constexpr const char* kClientAddress = "10.9.1.1";
  static constexpr const char* kServerAddress = "10.9.1.2";

  // toServer: packets from the client namespace to the server's.
  explicit TUNLink(const UDPLink::Settings& settings);
  ~TUNLink();
  TUNLink(const TUNLink&) = delete;
  TUNLink& operator=(const TUNLink&) = delete;

  bool ok() const { return m_reason.empty(); }
  const std::string& reason() const { return m_reason; }
  const NetNamespace& client() const { return *m_client; }
  const NetNamespace& server() const { return *m_server; }
  UDPLink::Counters counters() const { return m_emulator.counters(); }

 private:
  // Opens the TUN device inside the namespace and gives it the address.
  int openDevice(NetNamespace& space, const char* address, const char* peer);
  void run();

  std::unique_ptr<NetNamespace> m_client;
  std::unique_ptr<NetNamespace> m_server;
  UDPLink::Emulator m_emulator;
  std::string m_reason;
  int m_clientDevice = -1;
  int m_serverDevice = -1;
  int m_stopEvent = -1;
  std::thread m_thread;
};

}  // namespace wztest
