// "openssl s_server" as the TLS peer of the stream tests: a runner on a
// free port of 127.0.0.1 for one connection, and the files it needs (a
// test authority's server certificate, its chain and key) in a private
// folder.
//
// Threading: the test's thread; the server process's output is read on a
// thread of its own (ChildProcess).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "net/SSLTestPKI_test.h"
#include "net/SSLTestProcess_test.h"

namespace ssltest {

// "openssl s_server" on 127.0.0.1, one connection, with the given options.
class OpenSSLServer {
 public:
  bool start(const std::string& openssl, const std::vector<std::string>& options) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      m_port = freeLoopbackPort();
      std::vector<std::string> args = {
          openssl, "s_server", "-accept", "127.0.0.1:" + std::to_string(m_port), "-naccept", "1"};
      args.insert(args.end(), options.begin(), options.end());
      m_process = std::make_unique<ChildProcess>();
      if (!m_process->start(args)) return false;
      if (m_process->waitForOutput("ACCEPT")) return true;
      // Most likely the port was taken in between; try another.
      m_process->stop();
    }
    return false;
  }
  uint16_t port() const { return m_port; }
  ChildProcess& process() { return *m_process; }

 private:
  uint16_t m_port = 0;
  std::unique_ptr<ChildProcess> m_process;
};

// The test authority and server files on disk.
struct ServerFiles {
  Authority ca;
  Authority stranger{"Stranger Root"};
  TempDir dir;
  std::string key = dir.write("key.pem", pemOf(serverKey()));
  std::string mid = dir.write("mid.pem", pemOf(ca.intermediate.get()));
  std::string strangerMid = dir.write("smid.pem", pemOf(stranger.intermediate.get()));

  std::vector<std::string> options(X509* leaf, const std::string& name, const std::string& chain) {
    return {"-cert", dir.write(name, pemOf(leaf)), "-cert_chain", chain, "-key", key};
  }
  // The options of a server that shows the authority's valid certificate
  // for "server.test" with its chain, followed by `extra`.
  std::vector<std::string> validOptions(const std::vector<std::string>& extra = {}) {
    if (!valid) valid = ca.issue(serverSpec("server.test", {"server.test"}));
    std::vector<std::string> result = options(valid.get(), "valid.pem", mid);
    result.insert(result.end(), extra.begin(), extra.end());
    return result;
  }

 private:
  X509Ptr valid;
};

inline std::string opensslProgram() { return findProgram("openssl"); }

}  // namespace ssltest

#define REQUIRE_OPENSSL(var)                   \
  std::string var = ssltest::opensslProgram(); \
  if (var.empty()) GTEST_SKIP() << "the openssl program is not installed (package openssl)"
