// The platform engine through tinyproxy as the system proxy, written as
// an IPv6 URL ("http://[::1]:port"), to python's http.server on 127.0.0.1.
#include "platform/cfnetwork/urltransfer/URLTransferCurl.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/ZData.h"
#include "platform/appkit/ZMainThreadLoop.h"
#include "platform/cfnetwork/urltransfer/URLTransferTesting_test.h"
#include "support/LoopbackPeer.h"
#include "support/ScopedEnvironment.h"
#include "support/TestJanitor.h"

namespace {

// A program started on a free loopback port, its output thrown away;
// stopped with its process group at the end.
class PeerProgram {
 public:
  PeerProgram() = default;
  PeerProgram(const PeerProgram&) = delete;
  PeerProgram& operator=(const PeerProgram&) = delete;
  ~PeerProgram() { wztest::stopWatched(m_pid); }
  // arguments(port) gives the program and its arguments.
  uint16_t start(const std::function<std::vector<std::string>(uint16_t)>& arguments, bool ipv6) {
    wztest::LoopbackListen how;
    how.ipv6 = ipv6;
    return wztest::startOnFreePort(
        [&](uint16_t port) {
          std::vector<std::string> args = arguments(port);
          // These point into the strings of args, which has to live until the spawn call returns;
          // the null pointer ends the list.
          std::vector<char*> argv;
          for (std::string& a : args) argv.push_back(a.data());
          argv.push_back(nullptr);
          posix_spawn_file_actions_t actions;
          posix_spawn_file_actions_init(&actions);
          posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
          posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
          pid_t pid = -1;
          const int spawned = wztest::spawnWatched(&pid, argv[0], &actions, argv.data());
          posix_spawn_file_actions_destroy(&actions);
          return spawned == 0 ? pid : -1;
        },
        &m_pid, how);
  }

 private:
  pid_t m_pid = -1;
};

TEST(URLTransferCurlPeerTest, ReachesTinyproxyAtAnIPv6SystemProxy) {
  const std::string tinyproxy = wztest::findProgram("tinyproxy");
  if (tinyproxy.empty()) GTEST_SKIP() << "tinyproxy is not installed";
  wztest::TempFolder folder("wz-curlproxy-");
  const std::string dir = folder.path();
  // The unnamed stream closes at the end of the statement, so the page is written out before the
  // server starts.
  std::ofstream(dir + "/page") << "from the origin";

  // Declared after folder, as proxy is, so both programs are stopped before the folder they use is
  // destroyed.
  PeerProgram origin;
  const uint16_t originPort = origin.start(
      [&](uint16_t port) {
        return std::vector<std::string>{"/usr/bin/python3", "-m", "http.server", "--bind",
                                        "127.0.0.1", "--directory", dir, std::to_string(port)};
      },
      false);
  ASSERT_NE(originPort, 0);
  PeerProgram proxy;
  const uint16_t proxyPort = proxy.start(
      [&](uint16_t port) {
        // The port is known only inside this call, so the configuration is written here; the
        // stream closes with the statement, before tinyproxy is spawned. Listen ::1 matches the
        // IPv6 port asked for below.
        std::ofstream(dir + "/proxy.conf")
            << "Port " << port << "\nListen ::1\nAllow ::1\nTimeout 30\nMaxClients 5\n"
            << "LogFile \"" << dir << "/proxy.log\"\nLogLevel Info\n";
        // With -d tinyproxy stays in the foreground, so the process spawned is the one to be
        // stopped later.
        return std::vector<std::string>{tinyproxy, "-d", "-c", dir + "/proxy.conf"};
      },
      true);
  ASSERT_NE(proxyPort, 0);

  wztest::ScopedEnvironment environment;
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy",
                           "NO_PROXY"})
    environment.set(name, nullptr);
  // The brackets part the address's colons from the port's: with port 8888 the value ends in
  // [::1]:8888.
  environment.set("http_proxy", ("http://[::1]:" + std::to_string(proxyPort)).c_str());
  // Kept apart from the request, which is moved away before the log is searched for this URL.
  const std::string url = "http://127.0.0.1:" + std::to_string(originPort) + "/page";
  URLTransferRequest request;
  request.url = url;
  request.timeout = 10;
  urltest::RecordingClient client;
  // Declared after client, so this reference goes before the client the transfer borrows.
  ZSmartPtr<URLTransferCurl> transfer = new URLTransferCurl(std::move(request), &client);
  ASSERT_TRUE(transfer->start());
  // Longer than the request's 10 seconds, so that a connection timing out can be reported as an
  // error first.
  ASSERT_TRUE(ZMainThreadLoop::runUntil([&] { return client.ended; }, 20));
  EXPECT_EQ(client.error, 0);
  EXPECT_EQ(client.body, "from the origin");
  std::ifstream log(dir + "/proxy.log");
  const std::string logged(std::istreambuf_iterator<char>(log), {});
  // A proxy gets the absolute URL in the request line, so this shows the request went through
  // tinyproxy; a direct connection would give the same body.
  EXPECT_NE(logged.find("GET " + url), std::string::npos) << logged;
}

}  // namespace
