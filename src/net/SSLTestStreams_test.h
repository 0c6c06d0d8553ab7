// Byte streams over one end of a connected descriptor pair (a socketpair or
// a TCP connection to a test peer), for the TLS tests: a non-blocking input
// stream with cancellable waits, a blocking output stream, and one that
// also writes asynchronously on a run loop. Both streams of a pair share
// one run-loop source, since a loop watches a descriptor through one
// source. A raw OpenSSL server on the other end plays the peer.
#pragma once

#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/MRunLoopSource.h"
#include "foundation/ZInputStream.h"
#include "foundation/ZOutputStream.h"
#include "foundation/ZRunLoop.h"
#include "foundation/MOutputStreamAsyncWrite.h"
#include "net/ZHoldingSelector.h"

namespace ssltest {

// The descriptor of one end; closes it when the last stream lets go.
class FdSource : public ZObject, public MRunLoopSourceNative {
 public:
  explicit FdSource(int fd) : m_fd(fd) {}
  ~FdSource() override {
    if (m_fd >= 0) close(m_fd);
  }
  const char* className() const override { return "FdSource"; }
  ZObject* object() const override { return ZObject::object(); }
  void destroy() override { ZObject::destroy(); }
  void* castTo(const char* name) const override {
    auto* self = const_cast<FdSource*>(this);
    if (name == MRunLoopSourceNative::kClassName) return static_cast<MRunLoopSourceNative*>(self);
    if (name == MRunLoopSource::kClassName) return static_cast<MRunLoopSource*>(self);
    return ZObject::castTo(name);
  }
  int32_t nativeDescriptor() const override { return m_fd; }
  int fd() const { return m_fd; }

 private:
  int m_fd;
};

// Waits for the events on fd or on the cancel descriptor: 1 ready, 0 time
// out, -1 cancel descriptor fired.
inline int waitFd(int fd, short events, int cancelFd, double seconds) {
  pollfd fds[2] = {{fd, events, 0}, {cancelFd, POLLIN, 0}};
  int ms = seconds <= 0 ? 0 : static_cast<int>(std::ceil(seconds * 1000));
  int r;
  do {
    r = ::poll(fds, 2, ms);
  } while (r < 0 && errno == EINTR);
  if (r <= 0) return 0;
  if (fds[1].revents) return -1;
  return 1;
}

class FdInputStream : public ZInputStream {
 public:
  explicit FdInputStream(FdSource* source)
      : m_source(source), m_cancelFd(eventfd(0, EFD_CLOEXEC)) {}
  ~FdInputStream() override { close(m_cancelFd); }
  const char* className() const override { return "FdInputStream"; }

  ZResult waitForDataWithTimeout(double seconds) override {
    if (isCancelled()) return kZResultCancelled;
    int r = waitFd(m_source->fd(), POLLIN, m_cancelFd, seconds);
    if (isCancelled() || r < 0) return kZResultCancelled;
    if (r == 0) return kZResultSocketEmpty;
    char c;
    ssize_t n = recv(m_source->fd(), &c, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) return kZResultOK;
    if (n == 0) return kZResultEOF;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return kZResultSocketEmpty;
    return resultFromErrno(errno);
  }
  ZResult read(void* buffer, uint64_t length, uint64_t* bytesRead) override {
    if (bytesRead) *bytesRead = 0;
    if (isCancelled()) return kZResultCancelled;
    ssize_t n;
    do {
      n = recv(m_source->fd(), buffer, length, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
      if (bytesRead) *bytesRead = static_cast<uint64_t>(n);
      addBytesRead(static_cast<uint64_t>(n));
      return kZResultOK;
    }
    if (n == 0) return kZResultEOF;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return kZResultSocketEmpty;
    return resultFromErrno(errno);
  }
  // Like a socket's cancel, closes the connection for both directions.
  ZResult cancel() override {
    setCancelled();
    uint64_t one = 1;
    (void)!::write(m_cancelFd, &one, sizeof one);
    shutdown(m_source->fd(), SHUT_RDWR);
    return kZResultOK;
  }
  void runLoopSource(ZSmartPtr<MRunLoopSource>& out) override {
    out = static_cast<MRunLoopSourceNative*>(m_source.get());
  }

 private:
  ZSmartPtr<FdSource> m_source;
  int m_cancelFd;
};

class FdBlockingOutputStream : public ZOutputStream {
 public:
  explicit FdBlockingOutputStream(FdSource* source)
      : m_source(source), m_cancelFd(eventfd(0, EFD_CLOEXEC)) {}
  ~FdBlockingOutputStream() override { close(m_cancelFd); }
  const char* className() const override { return "FdBlockingOutputStream"; }

  ZResult write(const void* bytes, uint64_t length) override {
    auto* p = static_cast<const char*>(bytes);
    while (length > 0) {
      if (isCancelled()) return kZResultCancelled;
      ssize_t n = send(m_source->fd(), p, length, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        p += n;
        length -= static_cast<uint64_t>(n);
        addBytesWritten(static_cast<uint64_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return resultFromErrno(errno);
      int r = waitFd(m_source->fd(), POLLOUT, m_cancelFd, timeout());
      if (isCancelled() || r < 0) return kZResultCancelled;
      if (r == 0) return kZResultTimeout;
    }
    return kZResultOK;
  }
  ZResult cancel() override {
    ignoreResult(ZOutputStream::cancel(), "only the cancellation matters here");
    uint64_t one = 1;
    (void)!::write(m_cancelFd, &one, sizeof one);
    shutdown(m_source->fd(), SHUT_RDWR);
    return kZResultOK;
  }

 protected:
  ZSmartPtr<FdSource> m_source;
  int m_cancelFd;
};

// Adds the run-loop driven write: queued bytes go out as the loop reports
// the descriptor writable. refuseNextWrites() makes that many writeAsync
// calls answer -101 (try again later) without taking the bytes.
class FdOutputStream : public FdBlockingOutputStream, public MOutputStreamAsyncWrite {
 public:
  explicit FdOutputStream(FdSource* source) : FdBlockingOutputStream(source) {}
  const char* className() const override { return "FdOutputStream"; }
  ZObject* object() const override { return ZObject::object(); }
  void destroy() override { ZObject::destroy(); }
  void* castTo(const char* name) const override {
    if (name == MOutputStreamAsyncWrite::kClassName)
      return static_cast<MOutputStreamAsyncWrite*>(const_cast<FdOutputStream*>(this));
    return FdBlockingOutputStream::castTo(name);
  }

  ZResult cancel() override {
    ignoreResult(FdBlockingOutputStream::cancel(), "only the cancellation matters here");
    cancelAsyncWrite();
    return kZResultOK;
  }
  void refuseNextWrites(int count) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_refusals = count;
  }
  int asyncWrites() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_asyncWrites;
  }

  ZResult writeAsync(ZRunLoop* runLoop, const void* bytes, uint64_t length,
                     Completion* completion) override {
    ZSmartPtr<Completion> held(completion);
    std::unique_lock<std::recursive_mutex> lock(m_mutex);
    if (isCancelled()) return kZResultFail;
    if (m_refusals > 0) {
      --m_refusals;
      return kZResultSocketInProgress;
    }
    ++m_asyncWrites;
    m_pending.append(static_cast<const char*>(bytes), length);
    // Completions queue, as the socket stream's do; the same one handed
    // again runs once.
    if (held && (m_completions.empty() || m_completions.back() != held))
      m_completions.push_back(held);
    if (m_runLoop) return kZResultOK;
    // Registered and unregistered under the lock, as the socket stream
    // does: a write landing while a finished handler unregisters would
    // otherwise lose its registration and never go out.
    ZResult registered =
        runLoop->addSource(static_cast<MRunLoopSourceNative*>(m_source.get()),
                           kZRunLoopEventWritable,
                           newHoldingSelector(this, &FdOutputStream::writable), "FdOutputStream");
    if (registered == kZResultOK) m_runLoop = runLoop;
    return registered;
  }
  void cancelAsyncWrite() override {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_completions.clear();
    unregister();
  }

 private:
  void writable(MRunLoopSource*, ZRunLoopEvent events) {
    std::unique_lock<std::recursive_mutex> lock(m_mutex);
    ZResult result = kZResultOK;
    bool done = false;
    if (events & kZRunLoopEventEnd) {
      result = kZResultEOF;
      done = true;
    } else if (events & kZRunLoopEventError) {
      result = kZResultFail;
      done = true;
    } else {
      ssize_t n =
          send(m_source->fd(), m_pending.data(), m_pending.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        addBytesWritten(static_cast<uint64_t>(n));
        m_pending.erase(0, static_cast<size_t>(n));
        done = m_pending.empty();
      } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        result = resultFromErrno(errno);
        done = true;
      }
    }
    if (!done) return;
    unregister();
    std::vector<ZSmartPtr<Completion>> completions = std::move(m_completions);
    m_completions.clear();
    lock.unlock();
    for (auto& completion : completions) completion->invoke(this, result);
  }
  // With m_mutex held.
  void unregister() {
    ZSmartPtr<ZRunLoop> loop = std::move(m_runLoop);
    if (loop)
      ignoreResult(loop->removeSource(static_cast<MRunLoopSourceNative*>(m_source.get()),
                                      kZRunLoopEventWritable),
                   "the test checks the outcome, not this call");
  }

  std::recursive_mutex m_mutex;
  std::string m_pending;
  std::vector<ZSmartPtr<Completion>> m_completions;
  ZSmartPtr<ZRunLoop> m_runLoop;
  int m_refusals = 0;
  int m_asyncWrites = 0;
};

// One end of a connected descriptor as an input/output stream pair.
struct StreamPair {
  ZSmartPtr<FdSource> source;
  ZSmartPtr<FdInputStream> input;
  ZSmartPtr<ZOutputStream> output;

  explicit StreamPair(int fd, bool asyncWrites = true)
      : source(new FdSource(fd)), input(new FdInputStream(source)) {
    if (asyncWrites) {
      output = new FdOutputStream(source);
    } else {
      output = new FdBlockingOutputStream(source);
    }
  }
  FdOutputStream* asyncOutput() const {
    return static_cast<FdOutputStream*>(
        zCast<MOutputStreamAsyncWrite>(static_cast<ZObject*>(output.get())));
  }
};

// A TLS server on the other end of a socketpair, driven by plain OpenSSL
// on a thread of its own.
class RawServer {
 public:
  // chain and key as PEM; an empty chain makes an anonymous server
  // (TLS 1.2, anonymous suites only).
  RawServer(const std::string& chain, const std::string& key) {
    // OpenSSL's socket BIO writes with write(2); a client gone early must
    // not end the test process.
    signal(SIGPIPE, SIG_IGN);
    m_context = SSL_CTX_new(TLS_server_method());
    if (chain.empty()) {
      SSL_CTX_set_cipher_list(m_context, "@SECLEVEL=0:ADH:AECDH");
      SSL_CTX_set_max_proto_version(m_context, TLS1_2_VERSION);
    } else {
      BIO* bio = BIO_new_mem_buf(chain.data(), static_cast<int>(chain.size()));
      X509* leaf = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
      SSL_CTX_use_certificate(m_context, leaf);
      X509_free(leaf);
      while (X509* extra = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr))
        SSL_CTX_add_extra_chain_cert(m_context, extra);
      BIO_free(bio);
      bio = BIO_new_mem_buf(key.data(), static_cast<int>(key.size()));
      EVP_PKEY* pkey = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
      SSL_CTX_use_PrivateKey(m_context, pkey);
      EVP_PKEY_free(pkey);
      BIO_free(bio);
    }
    ERR_clear_error();
    int fds[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    m_fd = fds[0];
    m_clientFd = fds[1];
  }
  ~RawServer() {
    join();
    if (m_ssl) SSL_free(m_ssl);
    if (m_fd >= 0) close(m_fd);
    SSL_CTX_free(m_context);
  }

  SSL_CTX* context() const { return m_context; }
  // The client's end; the caller's streams take it over.
  int takeClientFd() {
    int fd = m_clientFd;
    m_clientFd = -1;
    return fd;
  }
  // Accepts and then runs the body, on the server thread. The body gets
  // null when the handshake failed.
  void run(std::function<void(SSL*)> body) {
    m_thread = std::thread([this, body = std::move(body)] {
      m_ssl = SSL_new(m_context);
      SSL_set_fd(m_ssl, m_fd);
      bool ok = SSL_accept(m_ssl) == 1;
      ERR_clear_error();
      body(ok ? m_ssl : nullptr);
    });
  }
  void join() {
    if (m_thread.joinable()) m_thread.join();
  }
  // Cuts the connection without a close notification.
  void closeConnection() { shutdown(m_fd, SHUT_RDWR); }
  int fd() const { return m_fd; }

 private:
  SSL_CTX* m_context = nullptr;
  SSL* m_ssl = nullptr;
  int m_fd = -1;
  int m_clientFd = -1;
  std::thread m_thread;
};

// Reads until n bytes came or the connection ended; what came.
inline std::string readAll(SSL* ssl, size_t n) {
  std::string out;
  char buffer[16384];
  while (out.size() < n) {
    int r = SSL_read(ssl, buffer, static_cast<int>(std::min(sizeof buffer, n - out.size())));
    if (r <= 0) break;
    out.append(buffer, static_cast<size_t>(r));
  }
  return out;
}

}  // namespace ssltest
