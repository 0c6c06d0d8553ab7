/*
 * Carries raw IP packets between two network namespaces through an emulator that decides when they
 * come out. The constructor opens a TUN device in each and starts the forwarding thread only if
 * every step worked; otherwise the first failure's text stays in m_reason, which ok() tests. The
 * thread feeds what it reads from either device to the emulator and writes due packets to the
 * opposite device, until the destructor signals the eventfd.
 */
#include "support/TUNLink.h"

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace wztest {

namespace {
// Both devices can share this name because interface names are per namespace.
const char kDevice[] = "wztun0";
}  // namespace

TUNLink::TUNLink(const UDPLink::Settings& settings)
    : m_client(std::make_unique<NetNamespace>()),
      m_server(std::make_unique<NetNamespace>()),
      m_emulator(settings) {
  if (!m_client->ok() || !m_server->ok()) {
    m_reason = !m_client->ok() ? m_client->reason() : m_server->reason();
    return;
  }
  m_clientDevice = openDevice(*m_client, kClientAddress, kServerAddress);
  if (m_reason.empty()) m_serverDevice = openDevice(*m_server, kServerAddress, kClientAddress);
  m_stopEvent = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (m_reason.empty() && m_stopEvent < 0) m_reason = "no eventfd";
  if (!m_reason.empty()) return;
  m_thread = std::thread([this] { run(); });
}

TUNLink::~TUNLink() {
  if (m_thread.joinable()) {
    uint64_t one = 1;
    (void)!::write(m_stopEvent, &one, sizeof one);
    // Joined before the descriptors close, since run() polls and writes them until it returns.
    m_thread.join();
  }
  for (int fd : {m_clientDevice, m_serverDevice, m_stopEvent})
    if (fd >= 0) ::close(fd);
  // The namespaces go after the devices; deleting them drops the links.
}

int TUNLink::openDevice(NetNamespace& space, const char* address, const char* peer) {
  int fd = -1;
  // The device belongs to the namespace it is opened in, but its descriptor works from outside, so
  // run() needs to enter neither.
  bool entered = space.runInside([&] {
    fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return;
    ifreq request{};
    // IFF_NO_PI leaves out the four-byte prefix, so each read or write is one bare IP packet.
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::strncpy(request.ifr_name, kDevice, IFNAMSIZ - 1);
    if (::ioctl(fd, TUNSETIFF, &request) != 0) {
      ::close(fd);
      fd = -1;
    }
  });
  if (!entered || fd < 0) {
    m_reason = "cannot make a TUN device (/dev/net/tun) inside a namespace";
    return -1;
  }
  if (!space.ip({"addr", "add", address, "peer", peer, "dev", kDevice}) ||
      // A long queue: the emulated link buffers what a sender bursts
      // rather than dropping it at the device before the delay.
      !space.ip({"link", "set", kDevice, "txqueuelen", "10000"}) ||
      !space.ip({"link", "set", kDevice, "up"})) {
    m_reason = "cannot give the TUN device its address";
    ::close(fd);
    return -1;
  }
  return fd;
}

void TUNLink::run() {
  // Holds the largest IPv4 packet, 65535 bytes, so no read is cut short.
  std::vector<uint8_t> buffer(65536);
  for (;;) {
    m_emulator.deliverDue([&](bool toServer, const uint8_t* bytes, size_t length) {
      // A full device queue drops the packet, as a congested link would.
      (void)!::write(toServer ? m_serverDevice : m_clientDevice, bytes, length);
    });
    pollfd fds[3] = {{m_clientDevice, POLLIN, 0}, {m_serverDevice, POLLIN, 0},
                     {m_stopEvent, POLLIN, 0}};
    if (::poll(fds, 3, m_emulator.pollTimeout()) < 0) continue;
    if (fds[2].revents) return;
    for (int side = 0; side < 2; ++side) {
      if (!(fds[side].revents & POLLIN)) continue;
      // The cap lets a busy sender delay due deliveries, the other side and the stop check by 256
      // packets at most.
      for (int n = 0; n < 256; ++n) {
        ssize_t got = ::read(fds[side].fd, buffer.data(), buffer.size());
        if (got <= 0) break;
        m_emulator.accept(side == 0, buffer.data(), static_cast<size_t>(got));
      }
    }
  }
}

}  // namespace wztest
