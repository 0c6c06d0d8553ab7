// A scripted HTTP/1.1 server on 127.0.0.1 for the connection tests: each
// accepted connection gets a thread that reads request heads (and a body
// of Content-Length bytes) and answers each with the bytes the handler
// returns. The handler may ask to close the connection after its answer
// or to stall (say nothing more until the server stops). Given a
// certificate chain and key (PEM), it speaks TLS on every connection.
// Test code only.
#pragma once

#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "net/ProxyTesting_test.h"

namespace httptest {

struct Answer {
  std::string bytes;
  bool close = false;
  bool stall = false;
  // Sent after the bytes, each after its pause in milliseconds: pieces
  // that arrive apart.
  std::vector<std::pair<int, std::string>> later = {};
};

class ScriptedHTTPServer {
 public:
  // (request head and body, index of the connection from 0, index of the
  // request on that connection from 0) -> answer.
  using Handler = std::function<Answer(const std::string&, int, int)>;

  explicit ScriptedHTTPServer(Handler handler) : m_handler(std::move(handler)) {
    m_listener = proxytest::listenOn(AF_INET);
    m_port = proxytest::portOf(m_listener);
    m_acceptor = std::thread([this] { acceptLoop(); });
  }
  // The same over TLS, with the server's certificate chain and key.
  ScriptedHTTPServer(Handler handler, const std::string& chainPEM, const std::string& keyPEM)
      : m_handler(std::move(handler)) {
    m_tls = SSL_CTX_new(TLS_server_method());
    BIO* chain = BIO_new_mem_buf(chainPEM.data(), static_cast<int>(chainPEM.size()));
    if (X509* leaf = PEM_read_bio_X509(chain, nullptr, nullptr, nullptr)) {
      SSL_CTX_use_certificate(m_tls, leaf);
      X509_free(leaf);
      while (X509* next = PEM_read_bio_X509(chain, nullptr, nullptr, nullptr))
        SSL_CTX_add0_chain_cert(m_tls, next);
    }
    BIO_free(chain);
    BIO* key = BIO_new_mem_buf(keyPEM.data(), static_cast<int>(keyPEM.size()));
    if (EVP_PKEY* pkey = PEM_read_bio_PrivateKey(key, nullptr, nullptr, nullptr)) {
      SSL_CTX_use_PrivateKey(m_tls, pkey);
      EVP_PKEY_free(pkey);
    }
    BIO_free(key);
    m_listener = proxytest::listenOn(AF_INET);
    m_port = proxytest::portOf(m_listener);
    m_acceptor = std::thread([this] { acceptLoop(); });
  }
  ~ScriptedHTTPServer() {
    m_stop = true;
    if (m_acceptor.joinable()) m_acceptor.join();
    std::vector<std::thread> threads;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      threads.swap(m_threads);
    }
    for (std::thread& t : threads) t.join();
    if (m_listener >= 0) close(m_listener);
    if (m_tls) SSL_CTX_free(m_tls);
  }
  int port() const { return m_port; }
  int connections() const { return m_connections; }
  // Bytes of answers sent so far.
  uint64_t bytesSent() const { return m_bytesSent; }
  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
  }

 private:
  void acceptLoop() {
    while (!m_stop) {
      if (!proxytest::waitReadable(m_listener, m_stop, 0.2)) continue;
      int fd = accept(m_listener, nullptr, nullptr);
      if (fd < 0) continue;
      const int index = m_connections++;
      std::lock_guard<std::mutex> lock(m_mutex);
      m_threads.emplace_back([this, fd, index] { serve(fd, index); });
    }
  }

  // Reads one request; false when the peer closed or the server stops.
  bool readRequest(int fd, SSL* ssl, std::string& pending, std::string& request) {
    for (;;) {
      const size_t end = pending.find("\r\n\r\n");
      if (end != std::string::npos) {
        size_t length = 0;
        const std::string head = pending.substr(0, end + 4);
        std::string lower = head;
        for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        const size_t at = lower.find("\r\ncontent-length:");
        if (at != std::string::npos) length = std::stoul(head.substr(at + 17));
        if (pending.size() >= end + 4 + length) {
          request = pending.substr(0, end + 4 + length);
          pending.erase(0, end + 4 + length);
          return true;
        }
      }
      if (!(ssl && SSL_pending(ssl) > 0) && !proxytest::waitReadable(fd, m_stop, 30)) return false;
      char buffer[4096];
      ssize_t n = ssl ? SSL_read(ssl, buffer, sizeof buffer) : recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      pending.append(buffer, static_cast<size_t>(n));
    }
  }

  void serve(int fd, int connection) {
    // OpenSSL's socket BIO writes with write(2): a client that has gone
    // must give this thread EPIPE, not end the test process. Blocked on this
    // thread only (a pending signal dies with it), so the process keeps the
    // disposition the code under test meets.
    sigset_t brokenPipe;
    sigemptyset(&brokenPipe);
    sigaddset(&brokenPipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &brokenPipe, nullptr);
    SSL* ssl = nullptr;
    if (m_tls) {
      // A client that never finishes the handshake does not hold the thread.
      timeval timeout{10, 0};
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
      ssl = SSL_new(m_tls);
      SSL_set_fd(ssl, fd);
      if (SSL_accept(ssl) != 1) {
        SSL_free(ssl);
        close(fd);
        return;
      }
    }
    std::string pending;
    std::string request;
    for (int index = 0; readRequest(fd, ssl, pending, request); ++index) {
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.push_back(request);
      }
      Answer answer = m_handler(request, connection, index);
      auto sendAll = [&](const std::string& bytes) {
        size_t sent = 0;
        while (sent < bytes.size()) {
          const size_t left = bytes.size() - sent;
          ssize_t n = ssl ? SSL_write(ssl, bytes.data() + sent, static_cast<int>(left))
                          : send(fd, bytes.data() + sent, left, MSG_NOSIGNAL);
          if (n <= 0) return false;
          sent += static_cast<size_t>(n);
          m_bytesSent += static_cast<uint64_t>(n);
        }
        return true;
      };
      bool sending = sendAll(answer.bytes);
      for (const auto& [pause, bytes] : answer.later) {
        if (!sending || m_stop) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(pause));
        sending = sendAll(bytes);
      }
      if (answer.stall) {
        while (!m_stop) proxytest::waitReadable(fd, m_stop, 0.2);
        break;
      }
      if (answer.close) break;
    }
    if (ssl) {
      SSL_shutdown(ssl);
      SSL_free(ssl);
    }
    close(fd);
  }

  Handler m_handler;
  SSL_CTX* m_tls = nullptr;
  int m_listener = -1;
  int m_port = 0;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_connections{0};
  std::atomic<uint64_t> m_bytesSent{0};
  std::thread m_acceptor;
  std::mutex m_mutex;
  std::vector<std::thread> m_threads;
  std::vector<std::string> m_requests;
};

inline std::string response(const std::string& status, const std::string& headers,
                            const std::string& body) {
  return "HTTP/1.1 " + status + "\r\n" + headers + "Content-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace httptest
