// A scripted RDP server for the engine's tests: it listens on 127.0.0.1,
// and on each connection reads the client's first TPKT PDU (kept for the
// test to check), answers with that connection's scripted bytes and closes.
// Written from the protocol documents alone, with plain sockets, sharing no
// code with the client, so that a misreading on either side shows.
//
// Threading: the server runs its own thread; the accessors may be called
// from any thread. Test code only.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "support/LoopbackPeer.h"

namespace wztest {

class ScriptedRdpServer {
 public:
  using Bytes = std::vector<uint8_t>;

  // answers[i] goes to the i-th connection; later connections are closed
  // at once after their request.
  explicit ScriptedRdpServer(std::vector<Bytes> answers) : m_answers(std::move(answers)) {
    m_listener = listenOnLoopback(0, &m_port);
    if (m_listener < 0 || pipe(m_stop) != 0) return;
    m_thread = std::thread([this] { run(); });
  }
  ~ScriptedRdpServer() {
    if (m_thread.joinable()) {
      const char byte = 0;
      (void)!::write(m_stop[1], &byte, 1);
      m_thread.join();
    }
    for (int fd : {m_listener, m_stop[0], m_stop[1]})
      if (fd >= 0) close(fd);
  }
  ScriptedRdpServer(const ScriptedRdpServer&) = delete;
  ScriptedRdpServer& operator=(const ScriptedRdpServer&) = delete;

  uint16_t port() const { return m_port; }
  // The first PDU of each connection so far (empty when none came whole).
  std::vector<Bytes> requests() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
  }

 private:
  // Waits for the descriptor or the stop pipe; false on stop.
  bool waitFor(int fd) const {
    pollfd fds[2] = {{fd, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
    for (;;) {
      if (poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents) return false;
      if (fds[0].revents) return true;
    }
  }
  bool readExactly(int fd, uint8_t* out, size_t n) const {
    size_t have = 0;
    while (have < n) {
      if (!waitFor(fd)) return false;
      const ssize_t got = ::read(fd, out + have, n - have);
      if (got <= 0) return false;
      have += static_cast<size_t>(got);
    }
    return true;
  }
  void run() {
    for (size_t index = 0;; ++index) {
      if (!waitFor(m_listener)) return;
      const int fd = accept(m_listener, nullptr, nullptr);
      if (fd < 0) continue;
      // TPKT: version 3, reserved, big-endian length of the whole PDU.
      Bytes request(4);
      if (readExactly(fd, request.data(), 4) && request[0] == 3) {
        const size_t length = (size_t(request[2]) << 8) | request[3];
        if (length >= 4) {
          request.resize(length);
          if (!readExactly(fd, request.data() + 4, length - 4)) request.clear();
        }
      } else {
        request.clear();
      }
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.push_back(request);
      }
      if (index < m_answers.size() && !m_answers[index].empty())
        (void)!send(fd, m_answers[index].data(), m_answers[index].size(), MSG_NOSIGNAL);
      shutdown(fd, SHUT_WR);
      // Let the client read the answer before the connection goes.
      uint8_t drain[256];
      while (waitFor(fd) && ::read(fd, drain, sizeof(drain)) > 0) {
      }
      close(fd);
    }
  }

  std::vector<Bytes> m_answers;
  int m_listener = -1;
  uint16_t m_port = 0;
  int m_stop[2] = {-1, -1};
  std::thread m_thread;
  mutable std::mutex m_mutex;
  std::vector<Bytes> m_requests;
};

}  // namespace wztest
