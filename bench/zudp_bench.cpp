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
wztest::LossyNamespace* spaceFor(int lossPercent, std::string* why) {
  static std::unique_ptr<wztest::LossyNamespace> spaces[3];
  static std::string reasons[3];
  int index = lossPercent == 0 ? 0 : lossPercent == 1 ? 1 : 2;
  if (!spaces[index] && reasons[index].empty()) {
    auto space = std::make_unique<wztest::LossyNamespace>();
    if (space->create(lossPercent, &reasons[index])) spaces[index] = std::move(space);
  }
  *why = reasons[index];
  return spaces[index].get();
}

void BM_ZUDPTransfer(benchmark::State& state) {
  std::string why;
  wztest::LossyNamespace* space = spaceFor(static_cast<int>(state.range(0)), &why);
  if (!space) {
    state.SkipWithError(("lossy link unavailable: " + why).c_str());
    return;
  }
  ZSmartPtr<ZSocketZUDP> listener, client;
  space->runInside([&] {
    ZSmartPtr<ZSocketEndpoint> any;
    ZSocketEndpoint::createFromCString(any, "127.0.0.1", 0);
    ZSocketZUDP::createBound(listener, any);
    ZSocketZUDP::create(client, kZSocketFamilyIPv4);
  });
  ZSmartPtr<ZSocketEndpoint> endpoint;
  ZSmartPtr<ZSocket> accepted;
  if (!listener || !client || listener->listen(1).failed() ||
      (listener->localEndpoint(endpoint), client->connectWithTimeout(endpoint, 10).failed()) ||
      listener->pollRead(10).failed() || listener->accept(accepted).failed()) {
    state.SkipWithError("ZUDP connection failed");
    return;
  }
  ZSmartPtr<ZSocketZUDP> server = zCast<ZSocketZUDP>(static_cast<ZObject*>(accepted.get()));
  std::vector<uint8_t> bytes(kTransferBytes, 0x5A);
  std::vector<uint8_t> buffer(65536);
  uint64_t delivered = 0;
  for (auto _ : state) {
    std::thread writer([&] {
      size_t offset = 0;
      while (offset < bytes.size()) {
        uint64_t sent = 0;
        ZResult result = client->sendTo(bytes.data() + offset,
                                        std::min<size_t>(65536, bytes.size() - offset), &sent,
                                        nullptr);
        if (result == kZResultSocketInProgress) {
          client->pollWrite(0.5);
          continue;
        }
        if (result.failed()) return;
        offset += sent;
      }
    });
    size_t got = 0;
    while (got < bytes.size()) {
      ZResult polled = server->pollRead(1);
      if (polled == kZResultSocketEmpty) continue;
      if (polled.failed()) break;
      uint64_t count = 0;
      server->recvFrom(buffer.data(), buffer.size(), &count, nullptr);
      got += count;
    }
    writer.join();
    delivered += got;
    if (got < bytes.size()) {
      state.SkipWithError("ZUDP transfer failed");
      break;
    }
  }
  ZUDPSender::Statistics stats = client->sender()->statistics();
  state.counters["goodput"] = benchmark::Counter(static_cast<double>(delivered),
                                                 benchmark::Counter::kIsRate);
  state.counters["retx_ratio"] =
      stats.dataTransmissions
          ? static_cast<double>(stats.dataRetransmissions) / stats.dataTransmissions
          : 0;
  state.SetLabel(space->emulation());
  client->cancel();
  server->cancel();
  listener->cancel();
}

void BM_TCPTransfer(benchmark::State& state) {
  std::string why;
  wztest::LossyNamespace* space = spaceFor(static_cast<int>(state.range(0)), &why);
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
  for (auto _ : state) {
    std::thread writer([&] {
      size_t offset = 0;
      while (offset < bytes.size()) {
        ssize_t sent = ::send(clientFd, bytes.data() + offset, bytes.size() - offset,
                              MSG_NOSIGNAL);
        if (sent <= 0) return;
        offset += static_cast<size_t>(sent);
      }
    });
    size_t got = 0;
    while (got < bytes.size()) {
      ssize_t n = ::recv(serverFd, buffer.data(), buffer.size(), 0);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    writer.join();
    delivered += got;
  }
  tcp_info info{};
  socklen_t infoLength = sizeof info;
  ::getsockopt(clientFd, IPPROTO_TCP, TCP_INFO, &info, &infoLength);
  state.counters["goodput"] = benchmark::Counter(static_cast<double>(delivered),
                                                 benchmark::Counter::kIsRate);
  state.counters["retx_ratio"] =
      info.tcpi_segs_out ? static_cast<double>(info.tcpi_total_retrans) / info.tcpi_segs_out : 0;
  state.SetLabel(space->emulation());
  ::close(serverFd);
  ::close(clientFd);
  ::close(listenFd);
}

}  // namespace

BENCHMARK(BM_ZUDPTransfer)->Arg(0)->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_TCPTransfer)->Arg(0)->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
