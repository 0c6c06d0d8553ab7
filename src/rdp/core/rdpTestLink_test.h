// A transport over one end of a socket pair, for the RDP core's tests: the
// test writes the server's bytes into the other end and reads what the
// client sent from it.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "net/SSLTestStreams_test.h"
#include "rdp/core/rdpSessionSettings.h"
#include "rdp/core/rdpTransport.h"

namespace rdptest {

struct Link {
  int fds[2] = {-1, -1};
  rdpSessionSettings settings;
  std::unique_ptr<ssltest::StreamPair> pair;
  ZSmartPtr<rdpTransport> transport;

  Link() {
    rdpSessionSettings::setDefaults(settings, nullptr);
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    pair = std::make_unique<ssltest::StreamPair>(fds[0], false);
    pair->input->setTimeout(10);
    transport = new rdpTransport(&settings);
    EXPECT_TRUE(transport->attach(pair->input, pair->output).succeeded());
  }
  ~Link() {
    if (fds[1] >= 0) close(fds[1]);
  }
  // Exactly n bytes the client sent (blocking).
  std::vector<uint8_t> clientSent(size_t n) {
    std::vector<uint8_t> bytes(n);
    size_t have = 0;
    while (have < n) {
      const ssize_t got = ::read(fds[1], bytes.data() + have, n - have);
      if (got <= 0) break;
      have += size_t(got);
    }
    bytes.resize(have);
    return bytes;
  }
  void serverSends(const std::vector<uint8_t>& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::write(fds[1], bytes.data() + sent, bytes.size() - sent);
      ASSERT_GT(n, 0);
      sent += size_t(n);
    }
  }
};

}  // namespace rdptest
