// Goodput and retransmission ratio of ZUDP over an emulated lossy link, next
// to TCP over the same link in the same run. Both ends of each connection
// live in a network namespace whose loopback drops 0 %, 1 % or 5 % of the
// packets (tc netem with 20 ms delay where the kernel has it, else an
// nftables rule that only drops). Each iteration moves 8 MiB one way.
// Counters: goodput (bytes per second of payload delivered in order) and
// retx_ratio (data packets or TCP segments sent again / sent in all; the
// ZUDP rows also give the count resent). The console prints counters with
// SI prefixes: retx_ratio=325.521u is 0.000325521 (2 of 6144), not 325.
//
// BM_ZUDPvsTCPLoopback is the stable form of these rows: ZUDP and TCP
// transfers interleaved, the median ratio as a counter; on plain loopback,
// and with 1 % and 5 % of the packets dropped (nftables only, so without
// delay even where netem exists: a round trip of microseconds, where
// waiting for a timer instead of recovering from the acknowledgements
// shows at once). The drop rule sees one send of the kernel's as one
// packet: a TCP segment of up to 64 KiB, or a run of ZUDP datagrams sent
// with segmentation offload; the rows with small packets drop both one
// datagram or segment at a time (see BM_ZUDPvsTCPLoopback).
//
// The TUN rows put TCP and ZUDP across one link between two namespaces
// (support/TUNLink.h: IP packets forwarded with a 20 ms delay each way),
// so the delayed ZUDP goodput has its TCP anchor; the rows without delay
// show what the link itself carries. ZUDP offers a fixed receive window
// (4 MiB), while TCP's grows; the window rows clamp TCP's to 1 MiB, the
// window a peer with the protocol's first window offers, and the long
// rows move 32 MiB instead of 8 so that slow start weighs less. The ZUDP rows also report, sampled through the run,
// the bytes in flight, the peer's window and the congestion window (KiB),
// the smoothed and least round trip (ms) and the acknowledgements taken
// per round trip; the TCP rows the window the receiver offered.
//
// The ZUDP rows over support/UDPLink.h (a userspace path on 127.0.0.1 with
// delay, jitter, reordering and loss) need no namespace; their anchors
// are the rows beside them (the same path without reordering). The
// ping-pong rows put ZUDP's loopback round trip beside TCP's.
//
// Needs root (network namespaces) and iproute2 plus netem or nftables.
// Run (Release, no sanitizers), from the top of the tree:
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release
//         -DWZ_BUILD_BENCH=ON -DWZ_BUILD_TESTS=OFF
//   cmake --build build/bench --target zudp_bench && sudo build/bench/bench/zudp_bench
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "net/ZSocketEndpoint.h"
#include "net/ZSocketZUDP.h"
#include "net/ZUDPPacket.h"
#include "net/ZUDPSender.h"
#include "net/ZUDPTesting.h"
#include "support/TUNLink.h"
#include "support/UDPLink.h"

namespace {

constexpr size_t kTransferBytes = 8u << 20;
constexpr size_t kLongTransferBytes = 32u << 20;
// TCP's clamp for ZUDP's window: the kernel offers the clamp rounded up to
// its window scale (16 bytes here), so 1 MiB itself would come out as
// 2 MiB. The rows report the window offered (window_kib).
constexpr int kTCPWindowClamp = static_cast<int>(kZUDPDefaultWindow) - 16;

// The namespace shared by the benchmarks of one setting; deleted at exit.
// `dropOnly`: the loss without netem's delay (setDrop). `smallPackets`:
// the loopback carries packets of at most 1500 bytes (its MTU, and no
// segmentation offload), so that TCP's segments are about ZUDP's
// datagrams and the loss rule drops them one by one; by default TCP
// sends up to 64 KiB a packet there, which the rule sees as one.
wztest::NetNamespace* spaceFor(int lossPercent, std::string* why, bool dropOnly = false,
                               bool smallPackets = false) {
  struct Slot {
    std::unique_ptr<wztest::NetNamespace> space;
    std::string reason;
  };
  static std::map<std::tuple<int, bool, bool>, Slot> slots;
  Slot& slot = slots[{lossPercent, dropOnly && lossPercent > 0, smallPackets}];
  if (!slot.space && slot.reason.empty()) {
    auto space = std::make_unique<wztest::NetNamespace>();
    if (smallPackets &&
        !space->ip({"link", "set", "lo", "mtu", "1500", "gso_max_size", "1500"}))
      slot.reason = "cannot set the loopback's MTU";
    else if (dropOnly ? space->setDrop(lossPercent) : space->setLoss(lossPercent))
      slot.space = std::move(space);
    else
      slot.reason = space->reason();
  }
  *why = slot.reason;
  return slot.space.get();
}

// Moves the bytes once: a thread sends them while this one receives.
// send(bytes, length) and receive(buffer, capacity) answer the count moved
// (0 to try again), or -1 when the link failed. The count received.
template <class Send, class Receive>
size_t transferOnce(const std::vector<uint8_t>& bytes, std::vector<uint8_t>& buffer, Send send,
                    Receive receive) {
  std::thread writer([&] {
    size_t offset = 0;
    while (offset < bytes.size()) {
      int64_t sent = send(bytes.data() + offset, bytes.size() - offset);
      if (sent < 0) return;
      offset += static_cast<size_t>(sent);
    }
  });
  size_t got = 0;
  while (got < bytes.size()) {
    int64_t count = receive(buffer.data(), buffer.size());
    if (count < 0) break;
    got += static_cast<size_t>(count);
  }
  writer.join();
  return got;
}

void report(benchmark::State& state, uint64_t delivered, double retxRatio,
            const std::string& emulation) {
  state.counters["goodput"] = benchmark::Counter(static_cast<double>(delivered),
                                                 benchmark::Counter::kIsRate);
  state.counters["retx_ratio"] = retxRatio;
  state.SetLabel(emulation);
}

// The send and receive steps of transferOnce over a ZUDP connection.
auto zudpSend(ZSocketZUDP* client) {
  return [client](const uint8_t* data, size_t length) -> int64_t {
    uint64_t sent = 0;
    ZResult result = client->sendTo(data, std::min<size_t>(65536, length), &sent, nullptr);
    if (result == kZResultSocketInProgress) {
      ignoreResult(client->pollWrite(0.5),
                   "the benchmark times the call; the tests check its result");
      return 0;
    }
    return result.failed() ? -1 : static_cast<int64_t>(sent);
  };
}

auto zudpReceive(ZSocketZUDP* server) {
  return [server](uint8_t* into, size_t capacity) -> int64_t {
    ZResult polled = server->pollRead(1);
    if (polled == kZResultSocketEmpty) return 0;
    if (polled.failed()) return -1;
    uint64_t count = 0;
    ignoreResult(server->recvFrom(into, capacity, &count, nullptr),
                 "the benchmark times the call; the tests check its result");
    return static_cast<int64_t>(count);
  };
}

// The same over a connected TCP pair.
auto tcpSend(int fd) {
  return [fd](const uint8_t* data, size_t length) -> int64_t {
    ssize_t sent = ::send(fd, data, length, MSG_NOSIGNAL);
    return sent <= 0 ? -1 : sent;
  };
}

auto tcpReceive(int fd) {
  return [fd](uint8_t* into, size_t capacity) -> int64_t {
    ssize_t n = ::recv(fd, into, capacity, 0);
    return n <= 0 ? -1 : n;
  };
}

// Runs the transfer iterations from client to server and reports goodput
// and the client's retransmission ratio; with `sample`, also what limits
// the flow (the sender's state looked at every 2 ms).
void runZUDPTransfers(benchmark::State& state, ZSocketZUDP* client, ZSocketZUDP* server,
                      size_t size, const std::string& label, bool sample = false) {
  std::vector<uint8_t> bytes(size, 0x5A);
  std::vector<uint8_t> buffer(65536);
  uint64_t delivered = 0;
  std::atomic<bool> sampling{sample};
  double inFlight = 0, peerWindow = 0, cwnd = 0;
  uint64_t samples = 0;
  std::thread sampler([&] {
    while (sampling) {
      ZUDPSender::Statistics now = client->sender()->statistics();
      inFlight += static_cast<double>(now.inFlightBytes);
      peerWindow += static_cast<double>(now.peerWindow);
      cwnd += static_cast<double>(now.cwnd);
      ++samples;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));  // the sampling period
    }
  });
  const ZUDPSender::Statistics before = client->sender()->statistics();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    size_t got = transferOnce(bytes, buffer, zudpSend(client), zudpReceive(server));
    delivered += got;
    if (got < bytes.size()) {
      state.SkipWithError("ZUDP transfer failed");
      break;
    }
  }
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  sampling = false;
  sampler.join();
  ZUDPSender::Statistics stats = client->sender()->statistics();
  const uint64_t resent = stats.dataRetransmissions - before.dataRetransmissions;
  const uint64_t sent = stats.dataTransmissions - before.dataTransmissions;
  report(state, delivered, sent ? static_cast<double>(resent) / static_cast<double>(sent) : 0,
         label);
  state.counters["resent"] = static_cast<double>(resent);
  state.counters["timeouts"] = static_cast<double>(stats.timeouts - before.timeouts);
  state.counters["probes"] = static_cast<double>(stats.probes - before.probes);
  state.counters["reductions"] =
      static_cast<double>(stats.windowReductions - before.windowReductions);
  state.counters["undone"] =
      static_cast<double>(stats.reductionsUndone - before.reductionsUndone);
  if (samples) {
    state.counters["inflight_kib"] = inFlight / static_cast<double>(samples) / 1024;
    state.counters["peer_window_kib"] = peerWindow / static_cast<double>(samples) / 1024;
    state.counters["cwnd_kib"] = cwnd / static_cast<double>(samples) / 1024;
  }
  if (sample && stats.smoothedRTT > 0 && elapsed > 0) {
    state.counters["srtt_ms"] = stats.smoothedRTT * 1000;
    state.counters["min_rtt_ms"] = stats.minRTT * 1000;
    state.counters["acks_per_rtt"] =
        static_cast<double>(stats.acksProcessed - before.acksProcessed) * stats.smoothedRTT /
        elapsed;
  }
}

// Runs the transfer iterations over a connected TCP pair and reports
// goodput and the client's retransmission ratio.
void runTCPTransfers(benchmark::State& state, int clientFd, int serverFd, size_t size,
                     const std::string& label) {
  std::vector<uint8_t> bytes(size, 0x5A);
  std::vector<uint8_t> buffer(65536);
  uint64_t delivered = 0;
  for (auto _ : state)
    delivered += transferOnce(bytes, buffer, tcpSend(clientFd), tcpReceive(serverFd));
  tcp_info info{};
  socklen_t infoLength = sizeof info;
  ::getsockopt(clientFd, IPPROTO_TCP, TCP_INFO, &info, &infoLength);
  report(state, delivered,
         info.tcpi_segs_out ? static_cast<double>(info.tcpi_total_retrans) / info.tcpi_segs_out
                            : 0,
         label);
  // The window the receiving side offered last, as the sender saw it.
  state.counters["window_kib"] = static_cast<double>(info.tcpi_snd_wnd) / 1024;
}

void BM_ZUDPTransfer(benchmark::State& state) {
  std::string why;
  wztest::NetNamespace* space = spaceFor(static_cast<int>(state.range(0)), &why);
  if (!space) {
    state.SkipWithError(("lossy link unavailable: " + why).c_str());
    return;
  }
  ZSmartPtr<ZSocketZUDP> listener, client, server;
  if (wztest::connectZUDPInside(*space, 10, listener, client, server).m_code != 0) {
    state.SkipWithError("ZUDP connection failed");
    return;
  }
  runZUDPTransfers(state, client, server, kTransferBytes, space->emulation());
  client->cancel();
  server->cancel();
  listener->cancel();
}

// A connected TCP pair on the namespace's loopback; false when it failed.
struct TCPPair {
  int listenFd = -1, clientFd = -1, serverFd = -1;
  bool open(wztest::NetNamespace& space) {
    space.runInside([&] {
      listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      clientFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    });
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listenFd < 0 || clientFd < 0 ||
        ::bind(listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd, 1) != 0 ||
        ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::connect(clientFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
      return false;
    serverFd = ::accept(listenFd, nullptr, nullptr);
    return serverFd >= 0;
  }
  ~TCPPair() {
    for (int fd : {serverFd, clientFd, listenFd})
      if (fd >= 0) ::close(fd);
  }
};

void BM_TCPTransfer(benchmark::State& state) {
  std::string why;
  wztest::NetNamespace* space = spaceFor(static_cast<int>(state.range(0)), &why);
  if (!space) {
    state.SkipWithError(("lossy link unavailable: " + why).c_str());
    return;
  }
  TCPPair pair;
  if (!pair.open(*space)) {
    state.SkipWithError("TCP connection failed");
    return;
  }
  runTCPTransfers(state, pair.clientFd, pair.serverFd, kTransferBytes, space->emulation());
}

double secondsNow() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// ZUDP goodput over loopback as a share of TCP's, stably: TCP over
// loopback swings several-fold between runs, so each round moves 8 MiB
// over ZUDP and then over TCP, back to back on the same namespace, and
// the counters are the medians over the rounds: ratio (ZUDP / TCP
// goodput of the round) and both goodputs; and ZUDP's retransmission
// time-outs, probes, window reductions and losses declared over all
// rounds (at_deadline: of them, those the sender's thread declared when
// the acknowledgements stopped; late: those that proved to be reordering,
// none on a loopback; undone: reductions taken back for such losses),
// and the send rounds that ended with the congestion window full, the
// peer's window full, or data held back by pacing (cwnd_limited,
// peer_limited, pace_limited): what held the flow.
// Args: rounds, percent of packets dropped, and what the drop rule sees:
//   0: each protocol sends as it does, TCP up to 64 KiB a segment and ZUDP
//      runs of datagrams as one offload send; the rule drops either whole.
//   1: both one datagram or segment of at most 1500 bytes at a time (see
//      spaceFor), dropped one by one, as a real link drops them.
//   2: TCP's large segments beside ZUDP's datagrams sent singly, each
//      dropped alone: ZUDP sees about 48 times TCP's losses per byte.
void BM_ZUDPvsTCPLoopback(benchmark::State& state) {
  const int64_t packets = state.range(2);
  std::string why;
  wztest::NetNamespace* space =
      spaceFor(static_cast<int>(state.range(1)), &why, true, packets == 1);
  if (!space) {
    state.SkipWithError(("namespace unavailable: " + why).c_str());
    return;
  }
  ZSmartPtr<ZSocketZUDP> listener, client, server;
  TCPPair tcp;
  if (wztest::connectZUDPInside(*space, 10, listener, client, server, packets == 0).m_code != 0 ||
      !tcp.open(*space)) {
    state.SkipWithError("connection failed");
    return;
  }
  std::vector<uint8_t> bytes(kTransferBytes, 0x5A);
  std::vector<uint8_t> buffer(65536);
  std::vector<double> ratios, zudpRates, tcpRates;
  const ZUDPSender::Statistics before = client->sender()->statistics();
  for (auto _ : state) {
    for (int round = 0; round < state.range(0); ++round) {
      double start = secondsNow();
      size_t got = transferOnce(bytes, buffer, zudpSend(client), zudpReceive(server));
      double zudpSeconds = secondsNow() - start;
      start = secondsNow();
      size_t tcpGot = transferOnce(bytes, buffer, tcpSend(tcp.clientFd), tcpReceive(tcp.serverFd));
      double tcpSeconds = secondsNow() - start;
      if (got < bytes.size() || tcpGot < bytes.size()) {
        state.SkipWithError("transfer failed");
        break;
      }
      zudpRates.push_back(static_cast<double>(got) / zudpSeconds);
      tcpRates.push_back(static_cast<double>(tcpGot) / tcpSeconds);
      ratios.push_back(zudpRates.back() / tcpRates.back());
    }
  }
  auto median = [](std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  state.counters["ratio"] = median(ratios);
  state.counters["zudp_Bps"] = median(zudpRates);
  state.counters["tcp_Bps"] = median(tcpRates);
  const ZUDPSender::Statistics after = client->sender()->statistics();
  state.counters["timeouts"] = static_cast<double>(after.timeouts - before.timeouts);
  state.counters["reductions"] =
      static_cast<double>(after.windowReductions - before.windowReductions);
  state.counters["losses"] = static_cast<double>(after.lossesDeclared - before.lossesDeclared);
  state.counters["probes"] = static_cast<double>(after.probes - before.probes);
  state.counters["at_deadline"] =
      static_cast<double>(after.lossesAtDeadline - before.lossesAtDeadline);
  state.counters["late"] = static_cast<double>(after.lossesProvenLate - before.lossesProvenLate);
  state.counters["undone"] =
      static_cast<double>(after.reductionsUndone - before.reductionsUndone);
  state.counters["cwnd_limited"] =
      static_cast<double>(after.roundsCwndLimited - before.roundsCwndLimited);
  state.counters["peer_limited"] =
      static_cast<double>(after.roundsPeerWindowLimited - before.roundsPeerWindowLimited);
  state.counters["pace_limited"] =
      static_cast<double>(after.roundsPaceLimited - before.roundsPaceLimited);
  state.SetLabel(space->emulation());
  client->cancel();
  server->cancel();
  listener->cancel();
}

// --- over an emulated path (support/UDPLink.h), no namespace needed ---

// A ZUDP connection whose client reaches the server through the link.
struct LinkedPair {
  ZSmartPtr<ZSocketZUDP> listener, client, server;
  std::unique_ptr<wztest::UDPLink> link;
  bool open(const wztest::UDPLink::Direction& direction, uint32_t seed) {
    ZSocketZUDP::createBound(listener, wztest::loopback(0));
    if (!listener || listener->listen(1).failed()) return false;
    ZSmartPtr<ZSocketEndpoint> endpoint;
    listener->localEndpoint(endpoint);
    link = std::make_unique<wztest::UDPLink>(static_cast<uint16_t>(endpoint->port()),
                                             wztest::UDPLink::symmetric(direction, seed));
    if (!link->ok()) return false;
    ZSocketZUDP::create(client, kZSocketFamilyIPv4);
    return wztest::connectAndAccept(client, listener, wztest::loopback(link->port()), 5, server)
               .m_code == 0;
  }
  ~LinkedPair() {
    for (auto* socket : {client.get(), server.get(), listener.get()})
      if (socket) socket->cancel();
  }
};

// Goodput over a link: args delay ms (each way), jitter ms, reorder %,
// loss per mille. 4 MiB per iteration.
void BM_ZUDPLinkTransfer(benchmark::State& state) {
  wztest::UDPLink::Direction direction;
  direction.delay = static_cast<double>(state.range(0)) / 1000;
  direction.jitter = static_cast<double>(state.range(1)) / 1000;
  direction.reorder = static_cast<double>(state.range(2)) / 100;
  direction.loss = static_cast<double>(state.range(3)) / 1000;
  LinkedPair pair;
  if (!pair.open(direction, 5)) {
    state.SkipWithError("ZUDP connection over the link failed");
    return;
  }
  runZUDPTransfers(state, pair.client, pair.server, 4u << 20, "udplink");
}

// --- over a delayed link below IP (support/TUNLink.h), TCP beside ZUDP ---

// The link of one setting (delay ms each way, loss per mille), shared by
// the TCP and ZUDP rows of the run; deleted at exit.
wztest::TUNLink* tunLinkFor(int64_t delayMs, int64_t lossPerMille, std::string* why) {
  static std::map<std::pair<int64_t, int64_t>, std::unique_ptr<wztest::TUNLink>> links;
  auto& link = links[{delayMs, lossPerMille}];
  if (!link) {
    wztest::UDPLink::Direction direction;
    direction.delay = static_cast<double>(delayMs) / 1000;
    direction.loss = static_cast<double>(lossPerMille) / 1000;
    link = std::make_unique<wztest::TUNLink>(wztest::UDPLink::symmetric(direction, 11));
  }
  *why = link->reason();
  return link->ok() ? link.get() : nullptr;
}

// TCP (the system's default congestion control, cubic here) across the
// TUN link: args delay ms each way, loss per mille. `window`, when not 0,
// clamps the window the receiving side offers.
void tcpTUNTransfer(benchmark::State& state, size_t size, int window) {
  std::string why;
  wztest::TUNLink* link = tunLinkFor(state.range(0), state.range(1), &why);
  if (!link) {
    state.SkipWithError(("TUN link unavailable: " + why).c_str());
    return;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  inet_pton(AF_INET, wztest::TUNLink::kServerAddress, &address.sin_addr);
  int listenFd = -1, clientFd = -1;
  link->server().runInside([&] { listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); });
  link->client().runInside([&] { clientFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); });
  socklen_t length = sizeof address;
  // Set on the listener, the clamp holds from the handshake on.
  if (listenFd >= 0 && window)
    ::setsockopt(listenFd, IPPROTO_TCP, TCP_WINDOW_CLAMP, &window, sizeof window);
  if (listenFd < 0 || clientFd < 0 ||
      ::bind(listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listenFd, 1) != 0 ||
      ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::connect(clientFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    state.SkipWithError("TCP connection over the TUN link failed");
    if (listenFd >= 0) ::close(listenFd);
    if (clientFd >= 0) ::close(clientFd);
    return;
  }
  int serverFd = ::accept(listenFd, nullptr, nullptr);
  if (serverFd >= 0 && window)
    ::setsockopt(serverFd, IPPROTO_TCP, TCP_WINDOW_CLAMP, &window, sizeof window);
  runTCPTransfers(state, clientFd, serverFd, size, window ? "tunlink, window 1 MiB" : "tunlink");
  ::close(serverFd);
  ::close(clientFd);
  ::close(listenFd);
}

// ZUDP across the same TUN link.
void zudpTUNTransfer(benchmark::State& state, size_t size) {
  std::string why;
  wztest::TUNLink* link = tunLinkFor(state.range(0), state.range(1), &why);
  if (!link) {
    state.SkipWithError(("TUN link unavailable: " + why).c_str());
    return;
  }
  ZSmartPtr<ZSocketEndpoint> serverEndpoint;
  ZSocketEndpoint::createFromCString(serverEndpoint, wztest::TUNLink::kServerAddress, 0);
  ZSmartPtr<ZSocketZUDP> listener, client, server;
  link->server().runInside([&] { ZSocketZUDP::createBound(listener, serverEndpoint); });
  link->client().runInside([&] { ZSocketZUDP::create(client, kZSocketFamilyIPv4); });
  ZSmartPtr<ZSocketEndpoint> endpoint;
  if (listener && listener->listen(1).succeeded()) listener->localEndpoint(endpoint);
  if (!client || !endpoint ||
      wztest::connectAndAccept(client, listener, endpoint, 5, server).m_code != 0) {
    state.SkipWithError("ZUDP connection over the TUN link failed");
    return;
  }
  runZUDPTransfers(state, client, server, size, "tunlink", true);
  client->cancel();
  server->cancel();
  listener->cancel();
}

void BM_TCPTUNTransfer(benchmark::State& state) { tcpTUNTransfer(state, kTransferBytes, 0); }
void BM_ZUDPTUNTransfer(benchmark::State& state) { zudpTUNTransfer(state, kTransferBytes); }
// TCP offered ZUDP's receive window, 1 MiB.
void BM_TCPTUNWindowTransfer(benchmark::State& state) {
  tcpTUNTransfer(state, kTransferBytes, kTCPWindowClamp);
}
void BM_TCPTUNLongTransfer(benchmark::State& state) {
  tcpTUNTransfer(state, kLongTransferBytes, 0);
}
void BM_TCPTUNWindowLongTransfer(benchmark::State& state) {
  tcpTUNTransfer(state, kLongTransferBytes, kTCPWindowClamp);
}
void BM_ZUDPTUNLongTransfer(benchmark::State& state) {
  zudpTUNTransfer(state, kLongTransferBytes);
}

// Small messages (100 bytes on the stream, one every 5 ms) over a link:
// args delay ms each way, loss per mille. Counter p99_ms: the 99th
// percentile of send-to-delivery time; 400 messages per iteration.
void BM_ZUDPSmallMessageLatency(benchmark::State& state) {
  wztest::UDPLink::Direction direction;
  direction.delay = static_cast<double>(state.range(0)) / 1000;
  direction.loss = static_cast<double>(state.range(1)) / 1000;
  LinkedPair pair;
  if (!pair.open(direction, 9)) {
    state.SkipWithError("ZUDP connection over the link failed");
    return;
  }
  constexpr int kMessages = 400;
  constexpr size_t kSize = 100;
  std::vector<double> latencies;
  for (auto _ : state) {
    std::thread writer([&] {
      uint8_t message[kSize] = {};
      for (int i = 0; i < kMessages; ++i) {
        double sentAt = secondsNow();
        std::memcpy(message, &sentAt, sizeof sentAt);
        size_t offset = 0;
        while (offset < kSize) {
          uint64_t sent = 0;
          ZResult result = pair.client->sendTo(message + offset, kSize - offset, &sent, nullptr);
          if (result == kZResultSocketInProgress) {
            ignoreResult(pair.client->pollWrite(0.5),
                         "the benchmark times the call; the tests check its result");
            continue;
          }
          if (result.failed()) return;
          offset += sent;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the message rate
      }
    });
    uint8_t message[kSize];
    size_t have = 0;
    int received = 0;
    double deadline = secondsNow() + 30;
    while (received < kMessages && secondsNow() < deadline) {
      ZResult polled = pair.server->pollRead(1);
      if (polled == kZResultSocketEmpty) continue;
      if (polled.failed()) break;
      uint64_t count = 0;
      ignoreResult(pair.server->recvFrom(message + have, kSize - have, &count, nullptr),
                   "the benchmark times the call; the tests check its result");
      have += count;
      if (have < kSize) continue;
      double sentAt;
      std::memcpy(&sentAt, message, sizeof sentAt);
      latencies.push_back(secondsNow() - sentAt);
      have = 0;
      ++received;
    }
    writer.join();
    if (received < kMessages) {
      state.SkipWithError("messages missing");
      break;
    }
  }
  std::sort(latencies.begin(), latencies.end());
  if (!latencies.empty()) {
    state.counters["p50_ms"] = latencies[latencies.size() / 2] * 1000;
    state.counters["p99_ms"] = latencies[latencies.size() * 99 / 100] * 1000;
  }
}

// Round trip of a 64-byte request and answer on plain loopback, ZUDP
// beside TCP; the time per iteration is the round trip.
void BM_ZUDPPingPong(benchmark::State& state) {
  ZSmartPtr<ZSocketZUDP> listener, client, server;
  ZSocketZUDP::createBound(listener, wztest::loopback(0));
  ZSmartPtr<ZSocketEndpoint> endpoint;
  if (listener && listener->listen(1).succeeded()) listener->localEndpoint(endpoint);
  ZSocketZUDP::create(client, kZSocketFamilyIPv4);
  if (!endpoint ||
      wztest::connectAndAccept(client, listener, endpoint, 5, server).m_code != 0) {
    state.SkipWithError("ZUDP connection failed");
    return;
  }
  std::atomic<bool> stop{false};
  std::thread echo([&] {
    uint8_t buffer[64];
    while (!stop) {
      ZResult polled = server->pollRead(0.1);
      if (polled == kZResultSocketEmpty) continue;
      if (polled.failed()) return;
      uint64_t count = 0;
      if (server->recvFrom(buffer, sizeof buffer, &count, nullptr).failed() || !count) continue;
      uint64_t sent = 0;
      ignoreResult(server->sendTo(buffer, count, &sent, nullptr),
                   "the benchmark times the call; the tests check its result");
    }
  });
  uint8_t request[64] = {1}, answer[64];
  for (auto _ : state) {
    uint64_t sent = 0;
    ignoreResult(client->sendTo(request, sizeof request, &sent, nullptr),
                 "the benchmark times the call; the tests check its result");
    size_t got = 0;
    while (got < sizeof answer) {
      if (client->pollRead(1).failed()) break;
      uint64_t count = 0;
      ignoreResult(client->recvFrom(answer + got, sizeof answer - got, &count, nullptr),
                   "the benchmark times the call; the tests check its result");
      got += count;
    }
  }
  stop = true;
  echo.join();
  client->cancel();
  server->cancel();
  listener->cancel();
}

void BM_TCPPingPong(benchmark::State& state) {
  int listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int clientFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listenFd, 1) != 0 ||
      ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::connect(clientFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    state.SkipWithError("TCP connection failed");
    ::close(listenFd);
    ::close(clientFd);
    return;
  }
  int serverFd = ::accept(listenFd, nullptr, nullptr);
  int one = 1;
  ::setsockopt(clientFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  ::setsockopt(serverFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::thread echo([&] {
    uint8_t buffer[64];
    for (;;) {
      ssize_t n = ::recv(serverFd, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      ::send(serverFd, buffer, static_cast<size_t>(n), MSG_NOSIGNAL);
    }
  });
  uint8_t request[64] = {1}, answer[64];
  for (auto _ : state) {
    ::send(clientFd, request, sizeof request, MSG_NOSIGNAL);
    size_t got = 0;
    while (got < sizeof answer) {
      ssize_t n = ::recv(clientFd, answer + got, sizeof answer - got, 0);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
  }
  ::shutdown(clientFd, SHUT_RDWR);
  echo.join();
  ::close(serverFd);
  ::close(clientFd);
  ::close(listenFd);
}

}  // namespace

BENCHMARK(BM_ZUDPTransfer)->Arg(0)->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_TCPTransfer)->Arg(0)->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
// 15 interleaved rounds of 8 MiB each way; no loss, 1 % and 5 % dropped;
// the lossy rows again with TCP's packets as small as ZUDP's, and with
// ZUDP's datagrams dropped one by one beside TCP's large segments.
BENCHMARK(BM_ZUDPvsTCPLoopback)
    ->Args({15, 0, 0})->Args({15, 1, 0})->Args({15, 5, 0})->Args({15, 1, 1})->Args({15, 5, 1})
    ->Args({15, 1, 2})->Args({15, 5, 2})
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
// Delay 20 ms each way; then 5 % reordering with 5 ms jitter beside the same
// jitter without reordering (2 ms delay); then 20 ms with 1 % loss.
BENCHMARK(BM_ZUDPLinkTransfer)
    ->Args({20, 0, 0, 0})
    ->Args({2, 5, 0, 0})
    ->Args({2, 5, 5, 0})
    ->Args({20, 0, 0, 10})
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
// 20 ms each way below IP: TCP and ZUDP over the very same link; without
// delay, what the link carries. 8 MiB per iteration, 32 MiB in the long
// rows; the window rows clamp TCP's window to 1 MiB, the protocol's first.
BENCHMARK(BM_TCPTUNTransfer)->Args({0, 0})->Args({20, 0})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_ZUDPTUNTransfer)->Args({0, 0})->Args({20, 0})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_TCPTUNWindowTransfer)->Args({20, 0})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_TCPTUNLongTransfer)->Args({20, 0})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_TCPTUNWindowLongTransfer)->Args({20, 0})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_ZUDPTUNLongTransfer)->Args({20, 0})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_ZUDPSmallMessageLatency)->Args({20, 10})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ZUDPPingPong)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_TCPPingPong)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(1.0);
