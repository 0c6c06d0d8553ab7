// Goodput and retransmission ratio of ZUDP over an emulated lossy link, next
// to TCP over the same link in the same run. Both ends of each connection
// live in a network namespace whose loopback drops 0 %, 1 % or 5 % of the
// packets (tc netem with 20 ms delay where the kernel has it, else an
// nftables rule that only drops). Each iteration moves 8 MiB one way.
// Counters: goodput (bytes per second of payload delivered in order) and
// retx_ratio (data packets or TCP segments sent again / sent in all).
//
// Needs root (network namespaces) and iproute2 plus netem or nftables.
// Run (Release, no sanitizers), from the top of the tree:
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release
//         -DWZ_BUILD_BENCH=ON -DWZ_BUILD_TESTS=OFF
//   cmake --build build/bench --target zudp_bench && sudo build/bench/bench/zudp_bench
#include <benchmark/benchmark.h>

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/ZSocketEndpoint.h"
#include "net/ZSocketZUDP.h"
#include "net/ZUDPSender.h"
#include "net/ZUDPTesting.h"

namespace {

constexpr size_t kTransferBytes = 8u << 20;

// The namespace shared by the benchmarks of one loss rate; deleted at exit.
wztest::NetNamespace* spaceFor(int lossPercent, std::string* why) {
  static std::unique_ptr<wztest::NetNamespace> spaces[3];
  static std::string reasons[3];
  int index = lossPercent == 0 ? 0 : lossPercent == 1 ? 1 : 2;
  if (!spaces[index] && reasons[index].empty()) {
    auto space = std::make_unique<wztest::NetNamespace>();
    if (space->setLoss(lossPercent))
      spaces[index] = std::move(space);
    else
      reasons[index] = space->reason();
  }
  *why = reasons[index];
  return spaces[index].get();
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
  std::vector<uint8_t> bytes(kTransferBytes, 0x5A);
  std::vector<uint8_t> buffer(65536);
  uint64_t delivered = 0;
  auto send = [&](const uint8_t* data, size_t length) -> int64_t {
    uint64_t sent = 0;
    ZResult result = client->sendTo(data, std::min<size_t>(65536, length), &sent, nullptr);
    if (result == kZResultSocketInProgress) {
      client->pollWrite(0.5);
      return 0;
    }
    return result.failed() ? -1 : static_cast<int64_t>(sent);
  };
  auto receive = [&](uint8_t* into, size_t capacity) -> int64_t {
    ZResult polled = server->pollRead(1);
    if (polled == kZResultSocketEmpty) return 0;
    if (polled.failed()) return -1;
    uint64_t count = 0;
    server->recvFrom(into, capacity, &count, nullptr);
    return static_cast<int64_t>(count);
  };
  for (auto _ : state) {
    size_t got = transferOnce(bytes, buffer, send, receive);
    delivered += got;
    if (got < bytes.size()) {
      state.SkipWithError("ZUDP transfer failed");
      break;
    }
  }
  ZUDPSender::Statistics stats = client->sender()->statistics();
  report(state, delivered,
         stats.dataTransmissions
             ? static_cast<double>(stats.dataRetransmissions) / stats.dataTransmissions
             : 0,
         space->emulation());
  client->cancel();
  server->cancel();
  listener->cancel();
}

void BM_TCPTransfer(benchmark::State& state) {
  std::string why;
  wztest::NetNamespace* space = spaceFor(static_cast<int>(state.range(0)), &why);
  if (!space) {
    state.SkipWithError(("lossy link unavailable: " + why).c_str());
    return;
  }
  int listenFd = -1, clientFd = -1;
  space->runInside([&] {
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
      ::connect(clientFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    state.SkipWithError("TCP connection failed");
    if (listenFd >= 0) ::close(listenFd);
    if (clientFd >= 0) ::close(clientFd);
    return;
  }
  int serverFd = ::accept(listenFd, nullptr, nullptr);
  std::vector<uint8_t> bytes(kTransferBytes, 0x5A);
  std::vector<uint8_t> buffer(65536);
  uint64_t delivered = 0;
  auto send = [&](const uint8_t* data, size_t length) -> int64_t {
    ssize_t sent = ::send(clientFd, data, length, MSG_NOSIGNAL);
    return sent <= 0 ? -1 : sent;
  };
  auto receive = [&](uint8_t* into, size_t capacity) -> int64_t {
    ssize_t n = ::recv(serverFd, into, capacity, 0);
    return n <= 0 ? -1 : n;
  };
  for (auto _ : state) delivered += transferOnce(bytes, buffer, send, receive);
  tcp_info info{};
  socklen_t infoLength = sizeof info;
  ::getsockopt(clientFd, IPPROTO_TCP, TCP_INFO, &info, &infoLength);
  report(state, delivered,
         info.tcpi_segs_out ? static_cast<double>(info.tcpi_total_retrans) / info.tcpi_segs_out
                            : 0,
         space->emulation());
  ::close(serverFd);
  ::close(clientFd);
  ::close(listenFd);
}

}  // namespace

BENCHMARK(BM_ZUDPTransfer)->Arg(0)->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_TCPTransfer)->Arg(0)->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
