// The socket side of the scripted RFB servers the connection tests talk
// to: a listener on 127.0.0.1 with a port the kernel chose, and a thread
// that accepts one connection after another and hands each to the
// server's own code until the server stops. Reads wait in short polls so
// that stop() ends them. Test code only.
//
// Threading: start() and stop() on the owning thread; the serve function
// runs on the listener's thread, one connection at a time. The owner
// calls stop() in its destructor, before the members its serve function
// uses go away.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "support/LoopbackPeer.h"

namespace rfbtest {

class LoopbackServer {
 public:
  // Serves one accepted connection; the listener closes it afterwards.
  using Serve = std::function<void(int fd)>;

  LoopbackServer() {
    uint16_t port = 0;
    m_listener = wztest::listenOnLoopback(0, &port, 8);
    m_port = port;
  }
  ~LoopbackServer() {
    stop();
    close(m_listener);
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int64_t port() const { return m_port; }
  void start(Serve serve) {
    m_serve = std::move(serve);
    m_thread = std::thread([this] { run(); });
  }
  void stop() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
  }
  bool stopping() const { return m_stop; }
  // Later connections are refused: each is reset as soon as it comes.
  void refuseFromNow() { m_refuse = true; }

  // Waits until the socket has something to read (or its peer closed);
  // false once the server stops.
  bool readable(int fd) const {
    while (!m_stop) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 20) > 0) return true;
    }
    return false;
  }
  // Reads up to the buffer's size once it is readable; 0 at the end of
  // the stream or when the server stops.
  ssize_t receive(int fd, char* buffer, size_t size) const {
    if (!readable(fd)) return 0;
    return recv(fd, buffer, size, 0);
  }
  // Reads exactly n bytes, appended to *into when given.
  bool readCount(int fd, size_t n, std::string* into = nullptr) const {
    while (n > 0) {
      char buffer[256];
      const ssize_t got = receive(fd, buffer, std::min(n, sizeof buffer));
      if (got <= 0) return false;
      if (into) into->append(buffer, static_cast<size_t>(got));
      n -= static_cast<size_t>(got);
    }
    return true;
  }
  static bool sendAll(int fd, const std::string& bytes) {
    return bytes.empty() || ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
                                static_cast<ssize_t>(bytes.size());
  }

 private:
  void run() {
    while (readable(m_listener)) {
      const int fd = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      if (m_refuse) {
        struct ::linger reset{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
      } else {
        m_serve(fd);
      }
      close(fd);
    }
  }

  int m_listener = -1;
  int64_t m_port = 0;
  Serve m_serve;
  std::thread m_thread;
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_refuse{false};
};

}  // namespace rfbtest
