// Helpers for the proxy and connector tests: a scripted proxy (an
// in-process loopback listener that answers with canned bytes), an echo
// server, listeners that accept nothing more, and a dante SOCKS server
// run on a free loopback port. Test code only.
//
// Threading: the scripted and echo servers serve on threads of their own;
// everything else belongs to the test's thread.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/MOutputStreamAsyncWrite.h"
#include "foundation/ZArray.h"
#include "foundation/ZString.h"
#include "net/ZIOLoop.h"
#include "net/ZHostEndpoint.h"
#include "net/ZNetTesting.h"
#include "net/ZProxyInfo.h"
#include "net/ZSocketConnector.h"
#include "net/ZSocketAddress.h"
#include "net/ZSocketAddressResolver.h"
#include "net/ZSocketInputStream.h"
#include "net/ZSocketOutputStream.h"
#include "support/FunctionSelector.h"
#include "support/ScopedEnvironment.h"
#include "support/TestJanitor.h"
#include "support/Wait.h"

namespace proxytest {

using wztest::FunctionSelector;

inline ZSmartPtr<ZString> str(const std::string& text) {
  ZSmartPtr<ZString> out;
  ZString::stringWithStdString(out, text);
  return out;
}

inline std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

inline ZSmartPtr<ZArray> addressList(const std::vector<std::string>& addresses) {
  if (addresses.empty()) return nullptr;
  ZSmartPtr<ZMutableArray> list;
  ZMutableArray::create(list);
  for (const std::string& text : addresses) {
    ZSmartPtr<ZSocketAddress> address;
    ZSocketAddress::fromCString(address, text.c_str());
    list->addObject(address);
  }
  return ZSmartPtr<ZArray>(list.get());
}

// Answers a fixed list of addresses; optionally holds the look-up until
// released.
class FixedResolver : public ZSocketAddressResolver {
 public:
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool open = true;
  };
  FixedResolver(std::vector<std::string> addresses, std::shared_ptr<Gate> gate = nullptr,
                std::shared_ptr<std::string> lookedUp = nullptr)
      : m_addresses(std::move(addresses)), m_gate(std::move(gate)), m_lookedUp(lookedUp) {}

  void resolve(ZSmartPtr<ZArray>& out, const ZString* host) override {
    if (m_lookedUp) *m_lookedUp = host ? host->stdString() : "<null>";
    if (m_gate) {
      std::unique_lock<std::mutex> lock(m_gate->mutex);
      m_gate->entered = true;
      m_gate->changed.notify_all();
      m_gate->changed.wait(lock, [this] { return m_gate->open; });
    }
    out = addressList(m_addresses);
  }

 private:
  std::vector<std::string> m_addresses;
  std::shared_ptr<Gate> m_gate;
  std::shared_ptr<std::string> m_lookedUp;
};

// A run loop whose look-ups answer a fixed list (none: no result) on a
// later pass. With holdAnswers set the answers wait for releaseAnswers().
// With deliverCancelled set, cancelResolve() is counted but the answer
// still comes, like one that was already on its way. With cannotResolve
// set it behaves as a loop without look-ups: -1 and no answer.
class FixedResolveLoop : public ZIOLoop {
 public:
  explicit FixedResolveLoop(std::vector<std::string> addresses)
      : m_addresses(std::move(addresses)) {}
  ~FixedResolveLoop() override {
    for (Entry& e : m_pending) e.completion->releaseTarget();
  }

  int64_t resolveHostAsync(const ZString* host, ZRunLoopResolveCompletion* completion,
                           const char*) override {
    ZSmartPtr<ZRunLoopResolveCompletion> held(completion);
    if (!completion || cannotResolve) return -1;
    completion->retainTarget();
    int64_t id;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      id = m_nextId++;
      m_lookedUp = host ? host->stdString() : "<null>";
      ZSmartPtr<ZString> name;
      if (host) ZString::stringWithStdString(name, host->stdString());
      m_pending.push_back(Entry{id, held, name});
    }
    if (!holdAnswers) post(id);
    return id;
  }
  void cancelResolve(int64_t id) override {
    ZSmartPtr<ZRunLoopResolveCompletion> dropped;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      ++m_cancels;
      if (deliverCancelled) return;
      for (auto i = m_pending.begin(); i != m_pending.end(); ++i) {
        if (i->id != id) continue;
        dropped = i->completion;
        m_pending.erase(i);
        break;
      }
    }
    if (dropped) dropped->releaseTarget();
  }

  // Queues the answers held so far.
  void releaseAnswers() {
    std::vector<int64_t> ids;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      for (const Entry& e : m_pending) ids.push_back(e.id);
    }
    for (int64_t id : ids) post(id);
  }
  std::string lookedUp() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_lookedUp;
  }
  int cancels() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_cancels;
  }
  size_t pending() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_pending.size();
  }

  std::atomic<bool> holdAnswers{false};
  std::atomic<bool> deliverCancelled{false};
  std::atomic<bool> cannotResolve{false};

 private:
  struct Entry {
    int64_t id;
    ZSmartPtr<ZRunLoopResolveCompletion> completion;
    ZSmartPtr<ZString> host;
  };

  void post(int64_t id) {
    ZSmartPtr<ZSelector> answer;
    codeSelector(answer, [this, id] { this->answer(id); });
    performSelector(answer, false);
  }
  void answer(int64_t id) {
    Entry entry{};
    {
      std::lock_guard<std::mutex> lock(m_lock);
      auto i = m_pending.begin();
      while (i != m_pending.end() && i->id != id) ++i;
      if (i == m_pending.end()) return;
      entry = *i;
      m_pending.erase(i);
    }
    entry.completion->invoke(static_cast<int32_t>(id), entry.host, addressList(m_addresses));
    entry.completion->releaseTarget();
  }

  std::vector<std::string> m_addresses;
  std::mutex m_lock;
  std::vector<Entry> m_pending;
  int64_t m_nextId = 0;
  int m_cancels = 0;
  std::string m_lookedUp;
};

// A listening IPv4 or IPv6 TCP socket on loopback (the IPv4 one on the
// given 127/8 address); port 0 picks one.
inline int listenOn(int family, int port = 0, int backlog = 8,
                    const char* ipv4 = "127.0.0.1") {
  int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  int rc;
  if (family == AF_INET6) {
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    a.sin6_port = htons(static_cast<uint16_t>(port));
    rc = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, ipv4, &a.sin_addr);
    a.sin_port = htons(static_cast<uint16_t>(port));
    rc = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  if (rc != 0 || listen(fd, backlog) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

inline int portOf(int fd) {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port);
  return ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
}

// Waits until the descriptor is readable or the stop flag is set.
inline bool waitReadable(int fd, const std::atomic<bool>& stop, double seconds = 10) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!stop && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) > 0) return true;
  }
  return false;
}

// A proxy that plays a script on the first connection it accepts: each
// step either reads an exact number of bytes (kept in received()) or sends
// bytes; after the last step it keeps the connection open until stopped,
// or closes it when told to.
class ScriptedServer {
 public:
  struct Step {
    size_t expect = 0;
    std::string send;
  };
  static Step expect(size_t n) { return Step{n, {}}; }
  static Step reply(const std::string& b) { return Step{0, b}; }

  explicit ScriptedServer(std::vector<Step> steps, bool closeAtEnd = false)
      : m_steps(std::move(steps)), m_closeAtEnd(closeAtEnd) {
    m_listener = listenOn(AF_INET);
    m_port = portOf(m_listener);
    m_thread = std::thread([this] { run(); });
  }
  ~ScriptedServer() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    if (m_listener >= 0) close(m_listener);
  }
  int port() const { return m_port; }
  std::string received() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
  }
  int connections() const { return m_connections; }
  // Waits until the script has run to its end.
  bool waitDone(double seconds = 10) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!m_done && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return m_done;
  }

 private:
  void run() {
    if (!waitReadable(m_listener, m_stop)) return;
    int fd = accept(m_listener, nullptr, nullptr);
    if (fd < 0) return;
    ++m_connections;
    for (const Step& step : m_steps) {
      if (step.expect > 0) {
        std::string got;
        while (got.size() < step.expect && waitReadable(fd, m_stop)) {
          char buffer[512];
          size_t want = std::min(sizeof buffer, step.expect - got.size());
          ssize_t n = recv(fd, buffer, want, 0);
          if (n <= 0) break;
          got.append(buffer, static_cast<size_t>(n));
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_received += got;
        if (got.size() < step.expect) break;
      } else if (!step.send.empty()) {
        send(fd, step.send.data(), step.send.size(), MSG_NOSIGNAL);
      }
    }
    m_done = true;
    if (!m_closeAtEnd) {
      // Keeps the connection open, collecting whatever else comes.
      while (waitReadable(fd, m_stop, 60)) {
        char buffer[512];
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_received.append(buffer, static_cast<size_t>(n));
      }
    }
    close(fd);
  }

  std::vector<Step> m_steps;
  bool m_closeAtEnd;
  int m_listener = -1;
  int m_port = 0;
  std::thread m_thread;
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_done{false};
  std::atomic<int> m_connections{0};
  std::mutex m_mutex;
  std::string m_received;
};

// Echoes every byte on every connection it accepts.
class EchoServer {
 public:
  explicit EchoServer(int family = AF_INET, const char* ipv4 = "127.0.0.1") {
    m_listener = listenOn(family, 0, 8, ipv4);
    m_port = portOf(m_listener);
    m_thread = std::thread([this] { run(); });
  }
  ~EchoServer() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    if (m_listener >= 0) close(m_listener);
  }
  int port() const { return m_port; }
  int accepted() const { return m_accepted; }

 private:
  void run() {
    std::vector<pollfd> fds = {{m_listener, POLLIN, 0}};
    while (!m_stop) {
      if (poll(fds.data(), fds.size(), 50) <= 0) continue;
      for (size_t i = fds.size(); i-- > 1;) {
        if (!fds[i].revents) continue;
        char buffer[1024];
        ssize_t n = recv(fds[i].fd, buffer, sizeof buffer, 0);
        if (n > 0) {
          send(fds[i].fd, buffer, static_cast<size_t>(n), MSG_NOSIGNAL);
        } else {
          close(fds[i].fd);
          fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i));
        }
      }
      if (fds[0].revents) {
        int fd = accept(m_listener, nullptr, nullptr);
        if (fd >= 0) {
          ++m_accepted;
          fds.push_back({fd, POLLIN, 0});
        }
      }
    }
    for (size_t i = 1; i < fds.size(); ++i) close(fds[i].fd);
  }

  int m_listener = -1;
  int m_port = 0;
  std::thread m_thread;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_accepted{0};
};

// A listener whose queue is full: the system drops further connection
// requests, so a connect to it waits until its time-out.
class BlackHole {
 public:
  explicit BlackHole(int family = AF_INET, int port = 0) {
    m_listener = listenOn(family, port, 0);
    if (m_listener < 0) return;
    m_port = portOf(m_listener);
    // Fill the queue with connections nobody accepts.
    for (int i = 0; i < 4; ++i) {
      int fd = socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      sockaddr_storage a{};
      socklen_t len = sizeof a;
      getsockname(m_listener, reinterpret_cast<sockaddr*>(&a), &len);
      ::connect(fd, reinterpret_cast<sockaddr*>(&a), len);
      m_fillers.push_back(fd);
    }
  }
  ~BlackHole() {
    for (int fd : m_fillers) close(fd);
    if (m_listener >= 0) close(m_listener);
  }
  int port() const { return m_port; }
  bool valid() const { return m_listener >= 0; }

 private:
  int m_listener = -1;
  int m_port = 0;
  std::vector<int> m_fillers;
};

// Client streams over a socket connected to 127.0.0.1:port.
struct ClientStreams {
  ZSmartPtr<ZSocket> socket;
  ZSmartPtr<ZSocketInputStream> in;
  ZSmartPtr<ZSocketOutputStream> out;
};

inline ClientStreams connectTo(int port, double timeout = 5) {
  ClientStreams c;
  ZSocket::createStream(c.socket, kZSocketFamilyIPv4);
  if (c.socket->connectWithTimeout(wztest::loopback(kZSocketFamilyIPv4, port), 5).failed())
    return {};
  ZSocketInputStream::create(c.in, c.socket);
  ZSocketOutputStream::create(c.out, c.socket);
  c.in->setTimeout(timeout);
  c.out->setTimeout(timeout);
  return c;
}

// Reads exactly n bytes from the stream (or what came before a failure).
inline std::string readExactly(ZInputStream* in, size_t n) {
  std::string out(n, '\0');
  uint64_t count = 0;
  ignoreResult(in->readFully(out.data(), n, &count), "the test checks the outcome, not this call");
  out.resize(count);
  return out;
}

// Writes the text through the connector's streams and reads it back.
inline std::string echoThrough(ZSocketConnector* connector, const std::string& text) {
  ZSmartPtr<ZInputStream> in;
  ZSmartPtr<ZOutputStream> out;
  connector->inputStream(in);
  connector->outputStream(out);
  if (!in || !out || out->write(text.data(), text.size()).failed()) return "<no streams>";
  return readExactly(in, text.size());
}

// A new connector's blocking connect to host:port through the proxy.
inline ZResult connectThrough(ZSmartPtr<ZSocketConnector>& connector, ZProxyInfo* proxy,
                              const std::string& host, int port, double seconds = 5) {
  ZSocketConnector::create(connector);
  connector->setProxy(proxy);
  ZSmartPtr<ZHostEndpoint> target;
  ZHostEndpoint::create(target, str(host), port);
  return connector->connect(target, nullptr, seconds);
}

// The same asynchronously, on a loop of the calling thread; the
// completion's result, or kZResultTimeout when it did not come in time.
inline ZResult connectThroughAsync(ZSmartPtr<ZSocketConnector>& connector, ZProxyInfo* proxy,
                                   const std::string& host, int port, double seconds = 10) {
  ZSocketConnector::create(connector);
  connector->setProxy(proxy);
  ZSmartPtr<ZIOLoop> loop;
  ZIOLoop::create(loop);
  int completions = 0;
  ZResult result{1};
  ZResult started = connector->connectAsync(
      loop, str(host), port,
      new FunctionSelector<ZSocketConnector*, ZResult>([&](ZSocketConnector*, ZResult r) {
        ++completions;
        result = r;
      }),
      nullptr);
  if (started.failed()) return started;
  if (!wztest::runUntil(loop, [&] { return completions > 0; }, seconds)) return kZResultTimeout;
  return result;
}

// The same, and inside the completion, as a protocol on the tunnel does
// at once (a WebSocket's upgrade request), an asynchronous write of the
// bytes on the connector's output: kZResultTimeout when the completion or
// the write's completion did not come in time, else the connect's or the
// write's failure.
inline ZResult connectThroughAsyncWriting(ZSmartPtr<ZSocketConnector>& connector,
                                          ZProxyInfo* proxy, const std::string& host, int port,
                                          const std::string& bytes, double seconds = 10) {
  ZSocketConnector::create(connector);
  connector->setProxy(proxy);
  ZSmartPtr<ZIOLoop> loop;
  ZIOLoop::create(loop);
  ZResult connected{1}, written{1};
  ZResult started = connector->connectAsync(
      loop, str(host), port,
      new FunctionSelector<ZSocketConnector*, ZResult>([&](ZSocketConnector* c, ZResult r) {
        connected = r;
        if (r.failed()) return;
        ZSmartPtr<ZOutputStream> out;
        c->outputStream(out);
        auto* writer = zCast<MOutputStreamAsyncWrite>(static_cast<ZObject*>(out.get()));
        if (!writer) {
          written = kZResultFail;
          return;
        }
        ZResult queued = writer->writeAsync(
            loop, bytes.data(), bytes.size(),
            new FunctionSelector<ZObject*, ZResult>([&](ZObject*, ZResult w) { written = w; }));
        if (queued.failed()) written = queued;
      }),
      nullptr);
  if (started.failed()) return started;
  if (!wztest::runUntil(loop, [&] { return connected.failed() || written != 1; }, seconds))
    return kZResultTimeout;
  return connected.failed() ? connected : written;
}

// dante's SOCKS server on a free loopback port with a configuration of its
// own in a private folder; its processes are stopped and the folder is
// removed on destruction (or by the test janitor).
class Dante {
 public:
  static constexpr const char* kProgram = "/usr/sbin/danted";
  static bool installed() { return access(kProgram, X_OK) == 0; }

  // socksMethod: "none" or "username".
  bool start(const std::string& socksMethod) {
    if (m_folder.path().empty()) return false;
    m_port = wztest::startOnFreePort(
        [&](uint16_t port) {
          std::string config = m_folder.path() + "/danted.conf";
          std::ofstream file(config);
          file << "logoutput: " << m_folder.path() << "/danted.log\n"
               << "internal: 127.0.0.1 port = " << port << "\n"
               << "external: 127.0.0.1\n"
               << "clientmethod: none\n"
               << "socksmethod: " << socksMethod << "\n"
               << "user.privileged: root\n"
               << "user.unprivileged: nobody\n"
               << "client pass { from: 127.0.0.1/32 to: 0.0.0.0/0 }\n"
               << "socks pass { from: 127.0.0.1/32 to: 127.0.0.0/8 command: connect }\n";
          file.close();
          std::string pidFile = m_folder.path() + "/danted.pid";
          std::vector<std::string> args = {kProgram, "-f", config, "-p", pidFile, "-N", "1"};
          std::vector<char*> argv;
          for (auto& a : args) argv.push_back(a.data());
          argv.push_back(nullptr);
          pid_t pid = -1;
          return wztest::spawnWatched(&pid, kProgram, nullptr, argv.data()) == 0 ? pid : -1;
        },
        &m_pid);
    return m_port != 0;
  }
  ~Dante() { stop(); }
  // Stops dante's whole process group: the server and the processes it
  // started.
  void stop() {
    wztest::stopWatched(m_pid);
    m_pid = -1;
  }
  int port() const { return m_port; }
  std::string log() const {
    std::ifstream file(m_folder.path() + "/danted.log");
    return std::string(std::istreambuf_iterator<char>(file), {});
  }

 private:
  wztest::TempFolder m_folder{"wz-dante-"};
  pid_t m_pid = -1;
  int m_port = 0;
};

// Clears every proxy variable the system settings read, for the life of
// the environment's scope.
inline void clearProxies(wztest::ScopedEnvironment& environment) {
  for (const char* name :
       {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
    environment.set(name, nullptr);
}

// A system account made for one test and removed afterwards, also by the
// test janitor when the test process ends first (needs root).
class ThrowawayUser {
 public:
  bool create(const std::string& name, const std::string& password) {
    if (geteuid() != 0) return false;
    m_name = name;
    std::string add = "useradd -M -s /usr/sbin/nologin " + name + " >/dev/null 2>&1";
    if (system(add.c_str()) != 0) return false;
    m_created = true;
    wztest::TestJanitor::watch(wztest::Leftover::kUser, m_name);
    std::string set = "echo '" + name + ":" + password + "' | chpasswd";
    return system(set.c_str()) == 0;
  }
  ~ThrowawayUser() {
    if (!m_created) return;
    std::string remove = "userdel " + m_name + " >/dev/null 2>&1";
    if (system(remove.c_str()) == 0) wztest::TestJanitor::forget(wztest::Leftover::kUser, m_name);
  }

 private:
  std::string m_name;
  bool m_created = false;
};

}  // namespace proxytest
