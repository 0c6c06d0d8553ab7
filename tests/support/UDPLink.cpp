/*
 * Relays UDP datagrams on loopback through a timed queue. The thread in run() reads both sockets
 * and passes what it reads to the emulator, which drops, copies or schedules each datagram; a
 * later turn of the loop sends those that have come due. The queue, the generator and the state of
 * each direction have no lock, because only that thread touches them once it runs; the counters
 * are atomic for readers elsewhere. The eventfd wakes the thread so that the destructor can join
 * it before closing the descriptors.
 */
#include "support/UDPLink.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <queue>
#include <random>
#include <vector>

namespace wztest {

namespace {

using Clock = std::chrono::steady_clock;

// Port 0 lets the kernel choose a free one. The socket does not block, so the read loops in run()
// can drain it until a read fails. Returns -1 when it cannot be made or bound.
int boundSocket(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  // A window's worth of datagrams may wait in the relay's buffer.
  int size = 4 << 20;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

struct Pending {
  Clock::time_point due;
  uint64_t order;
  bool toServer;
  std::vector<uint8_t> bytes;
  // std::greater puts the earliest due on top of the queue. Equal times fall back to the number
  // given on arrival, so datagrams due at the same instant leave as they came.
  bool operator>(const Pending& other) const {
    return due != other.due ? due > other.due : order > other.order;
  }
};

}  // namespace

struct UDPLink::Emulator::State {
  explicit State(const Settings& s) : settings(s), random(s.seed) {}
  Settings settings;
  std::mt19937_64 random;
  std::uniform_real_distribution<double> unit{0.0, 1.0};
  std::priority_queue<Pending, std::vector<Pending>, std::greater<Pending>> pending;
  // Due time of the latest datagram that kept its order, by direction: 0 toward the server, 1
  // toward the client, as in indexes.
  Clock::time_point lastInOrder[2] = {Clock::time_point(), Clock::time_point()};
  uint64_t order = 0;
  uint64_t indexes[2] = {0, 0};
  std::vector<uint8_t> ruled;
  std::atomic<uint64_t> forwarded{0}, dropped{0}, duplicated{0}, reordered{0};
};

UDPLink::Emulator::Emulator(const Settings& settings) : m_state(new State(settings)) {}

UDPLink::Emulator::~Emulator() { delete m_state; }

void UDPLink::Emulator::accept(bool toServer, const uint8_t* bytes, size_t length) {
  State& s = *m_state;
  // The index advances for refused datagrams too, so it counts arrivals. The rule works on a copy,
  // and bytes and length are then taken from it, since its size may have changed.
  if (s.settings.rule) {
    s.ruled.assign(bytes, bytes + length);
    if (!s.settings.rule(toServer, s.indexes[toServer ? 0 : 1]++, s.ruled)) {
      ++s.dropped;
      return;
    }
    bytes = s.ruled.data();
    length = s.ruled.size();
  }
  const Direction& d = toServer ? s.settings.toServer : s.settings.toClient;
  // A share of 0 draws no number, so switching a share on shifts the later draws: the same seed
  // repeats a run only with the same settings.
  if (d.loss > 0 && s.unit(s.random) < d.loss) {
    ++s.dropped;
    return;
  }
  int copies = d.duplicate > 0 && s.unit(s.random) < d.duplicate ? 2 : 1;
  if (copies == 2) ++s.duplicated;
  for (int i = 0; i < copies; ++i) {
    auto now = Clock::now();
    double wait = d.delay + d.jitter * s.unit(s.random);
    bool reordered = d.reorder > 0 && s.unit(s.random) < d.reorder;
    Clock::time_point due;
    if (reordered) {
      ++s.reordered;
      wait += std::max(0.001, d.jitter * s.unit(s.random));
      due = now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(wait));
    } else {
      due = now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(wait));
      Clock::time_point& last = s.lastInOrder[toServer ? 0 : 1];
      // Jitter alone must not reorder: a datagram due at 12 ms behind one due at 15 ms is moved to
      // 15 ms. Reordered ones leave lastInOrder alone, so those behind them can overtake.
      due = std::max(due, last);
      last = due;
    }
    s.pending.push(Pending{due, s.order++, toServer, std::vector<uint8_t>(bytes, bytes + length)});
  }
}

void UDPLink::Emulator::deliverDue(
    const std::function<void(bool, const uint8_t*, size_t)>& deliver) {
  State& s = *m_state;
  auto now = Clock::now();
  while (!s.pending.empty() && s.pending.top().due <= now) {
    // A reference into the queue, so the entry is popped only after its bytes were delivered.
    const Pending& p = s.pending.top();
    deliver(p.toServer, p.bytes.data(), p.bytes.size());
    ++s.forwarded;
    s.pending.pop();
  }
}

int UDPLink::Emulator::pollTimeout() const {
  const State& s = *m_state;
  if (s.pending.empty()) return 100;
  auto until =
      std::chrono::duration_cast<std::chrono::microseconds>(s.pending.top().due - Clock::now());
  // poll counts milliseconds: round up, and spin the last one away.
  if (until.count() < 1000) return 0;
  // 1500 microseconds give 2 ms: (1500 + 999) / 1000.
  return static_cast<int>(std::clamp<int64_t>((until.count() + 999) / 1000, 0, 100));
}

UDPLink::Counters UDPLink::Emulator::counters() const {
  const State& s = *m_state;
  return Counters{s.forwarded.load(), s.dropped.load(), s.duplicated.load(), s.reordered.load()};
}

UDPLink::UDPLink(uint16_t serverPort, const Settings& settings)
    : m_emulator(settings), m_serverPort(serverPort) {
  m_clientSide = boundSocket(0);
  m_serverSide = boundSocket(0);
  m_stopEvent = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  sockaddr_in address{};
  socklen_t length = sizeof address;
  // On failure the port stays 0, which ok() reports, and no thread starts; the destructor still
  // closes whatever was opened.
  if (m_clientSide < 0 || m_serverSide < 0 || m_stopEvent < 0 ||
      ::getsockname(m_clientSide, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return;
  m_port = ntohs(address.sin_port);
  m_thread = std::thread([this] { run(); });
}

UDPLink::~UDPLink() {
  if (m_thread.joinable()) {
    uint64_t one = 1;
    (void)!::write(m_stopEvent, &one, sizeof one);
    m_thread.join();
  }
  for (int fd : {m_clientSide, m_serverSide, m_stopEvent})
    if (fd >= 0) ::close(fd);
}

UDPLink::Counters UDPLink::counters() const { return m_emulator.counters(); }

void UDPLink::run() {
  sockaddr_in client{};
  bool haveClient = false;
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  server.sin_port = htons(m_serverPort);
  std::vector<uint8_t> buffer(65536);

  for (;;) {
    m_emulator.deliverDue([&](bool toServer, const uint8_t* bytes, size_t length) {
      if (toServer)
        ::sendto(m_serverSide, bytes, length, 0, reinterpret_cast<const sockaddr*>(&server),
                 sizeof server);
      else if (haveClient)
        ::sendto(m_clientSide, bytes, length, 0, reinterpret_cast<const sockaddr*>(&client),
                 sizeof client);
    });
    pollfd fds[3] = {{m_clientSide, POLLIN, 0}, {m_serverSide, POLLIN, 0}, {m_stopEvent, POLLIN, 0}};
    if (::poll(fds, 3, m_emulator.pollTimeout()) < 0) continue;
    if (fds[2].revents) return;
    if (fds[0].revents & POLLIN) {
      // At most 256 reads a turn, so a steady stream cannot keep due datagrams or the stop event
      // waiting.
      for (int n = 0; n < 256; ++n) {
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        ssize_t got = ::recvfrom(m_clientSide, buffer.data(), buffer.size(), 0,
                                 reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (got < 0) break;
        client = from;
        haveClient = true;
        m_emulator.accept(true, buffer.data(), static_cast<size_t>(got));
      }
    }
    if (fds[1].revents & POLLIN) {
      for (int n = 0; n < 256; ++n) {
        ssize_t got = ::recvfrom(m_serverSide, buffer.data(), buffer.size(), 0, nullptr, nullptr);
        if (got < 0) break;
        m_emulator.accept(false, buffer.data(), static_cast<size_t>(got));
      }
    }
  }
}

}  // namespace wztest
