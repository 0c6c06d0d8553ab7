#include "platform/cfnetwork/urltransfer/URLTransferCurl.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include <atomic>
#include <cmath>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/ZData.h"
#include "net/ProxyTesting_test.h"
#include "platform/appkit/ZMainThreadLoop.h"
#include "platform/cfnetwork/urltransfer/URLTransferTesting_test.h"
#include "support/ScopedEnvironment.h"
#include "support/SilentNameServer.h"

namespace {

// Answers every request on the loopback address of the family with the
// body and closes; keeps each request's first line. Serves as the origin
// and as an HTTP proxy, which gets the request with the absolute URL.
class AnsweringServer {
 public:
  AnsweringServer(int family, std::string body) : m_body(std::move(body)) {
    m_listener = proxytest::listenOn(family);
    if (m_listener >= 0) m_port = proxytest::portOf(m_listener);
    m_thread = std::thread([this] { serve(); });
  }
  ~AnsweringServer() {
    m_stop = true;
    m_thread.join();
    if (m_listener >= 0) close(m_listener);
  }
  int port() const { return m_port; }
  std::vector<std::string> requestLines() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
  }

 private:
  void serve() {
    while (m_listener >= 0 && !m_stop) {
      if (!proxytest::waitReadable(m_listener, m_stop, 0.2)) continue;
      const int fd = accept(m_listener, nullptr, nullptr);
      if (fd < 0) continue;
      std::string head;
      while (head.find("\r\n\r\n") == std::string::npos && proxytest::waitReadable(fd, m_stop)) {
        char buffer[1024];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        head.append(buffer, static_cast<size_t>(n));
      }
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.push_back(head.substr(0, head.find("\r\n")));
      }
      const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: " +
                                 std::to_string(m_body.size()) + "\r\nConnection: close\r\n\r\n" +
                                 m_body;
      send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
      close(fd);
    }
  }

  std::string m_body;
  int m_listener = -1;
  int m_port = 0;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
  std::mutex m_mutex;
  std::vector<std::string> m_lines;
};

class URLTransferCurlTest : public ::testing::Test {
 protected:
  URLTransferCurlTest() {
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                             "no_proxy", "NO_PROXY"})
      m_environment.set(name, nullptr);
  }
  // Runs a GET of the origin to its end; the body, or "error <code>".
  std::string get(double timeout = 10) {
    URLTransferRequest request;
    request.url = "http://127.0.0.1:" + std::to_string(m_origin.port()) + "/page";
    request.timeout = timeout;
    urltest::RecordingClient client;
    ZSmartPtr<URLTransferCurl> transfer = new URLTransferCurl(std::move(request), &client);
    if (!transfer->start()) return "not started";
    if (!ZMainThreadLoop::runUntil([&] { return client.ended; }, 10)) return "no end";
    return client.error ? "error " + std::to_string(client.error) : client.body;
  }

  wztest::ScopedEnvironment m_environment;
  AnsweringServer m_origin{AF_INET, "direct"};
};

// The system proxy is reached at an IPv4 or an IPv6 address, which the
// proxy URL writes in brackets.
TEST_F(URLTransferCurlTest, GoesThroughTheSystemProxyAtEitherAddressFamily) {
  struct Case {
    int family;
    const char* host;
  } cases[] = {{AF_INET, "127.0.0.1"}, {AF_INET6, "[::1]"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    AnsweringServer proxy(c.family, "via proxy");
    ASSERT_GT(proxy.port(), 0);
    const std::string value = "http://" + std::string(c.host) + ":" + std::to_string(proxy.port());
    wztest::ScopedEnvironment environment("http_proxy", value.c_str());
    EXPECT_EQ(get(), "via proxy");
    EXPECT_EQ(proxy.requestLines(),
              std::vector<std::string>{"GET http://127.0.0.1:" + std::to_string(m_origin.port()) +
                                       "/page HTTP/1.1"});
  }
}

// The engine above takes 1e9 seconds for "no time-out": any time-out
// longer than the loop's timers hold still lets the transfer run.
TEST_F(URLTransferCurlTest, TimeOutsBeyondTheLoopsTimersStillTransfer) {
  for (double timeout : {4294968.0, 1e9, HUGE_VAL}) {
    SCOPED_TRACE(timeout);
    EXPECT_EQ(get(timeout), "direct");
  }
}

// A transfer cancelled while the name server keeps its look-up waiting is
// let go at once: the main thread does not wait out the look-up.
TEST_F(URLTransferCurlTest, CancelDuringANameLookUpReturnsAtOnce) {
  wztest::SilentNameServer silent;
  if (!silent.inside()) return;
  URLTransferRequest request;
  request.url = "https://wz-silent.example/feed.xml";
  request.timeout = 60;
  urltest::RecordingClient client;
  ZSmartPtr<URLTransferCurl> transfer = new URLTransferCurl(std::move(request), &client);
  ASSERT_TRUE(transfer->start());
  // The look-up's thread is under way and waiting.
  ZMainThreadLoop::runUntil([&] { return client.ended; }, 0.5);
  ASSERT_FALSE(client.ended) << client.error;
  const auto before = std::chrono::steady_clock::now();
  transfer->cancel();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
  EXPECT_LT(seconds, 10) << "cancel waited for the name look-up";
  EXPECT_FALSE(client.ended);
}

}  // namespace
