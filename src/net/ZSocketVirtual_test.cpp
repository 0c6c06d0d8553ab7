#include "net/ZSocketVirtual.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "foundation/ZData.h"
#include "foundation/ZFileHandlePosix.h"
#include "foundation/ZFileInputStream.h"
#include "foundation/ZFileOutputStream.h"
#include "foundation/ZLockGuard.h"
#include "foundation/ZLog.h"
#include "foundation/ZString.h"
#include "net/ZSocketDispatcherVirtual.h"
#include "net/ZSocketEndpoint.h"
#include "net/ZSocketHandleVirtual.h"
#include "support/LoopbackPeer.h"

namespace {

// A dispatcher over one end of a socket pair: input and output streams on
// their own descriptors, so that cancelling one leaves the other. A given
// output stream takes the place of the descriptor's.
ZSmartPtr<ZSocketDispatcherVirtual> dispatcherOn(int descriptor,
                                                 ZOutputStream* carrierOutput = nullptr,
                                                 double inputTimeout = 0) {
  ZSmartPtr<ZFileHandlePosix> inputHandle;
  ZFileHandlePosix::handleWithDescriptor(inputHandle, descriptor, true);
  ZSmartPtr<ZFileInputStream> input;
  ZFileInputStream::streamWithFileHandle(input, inputHandle);
  if (inputTimeout > 0) input->setTimeout(inputTimeout);
  ZSmartPtr<ZOutputStream> output = carrierOutput;
  if (!output) {
    ZSmartPtr<ZFileHandlePosix> outputHandle;
    ZFileHandlePosix::handleWithDescriptor(outputHandle, fcntl(descriptor, F_DUPFD_CLOEXEC, 0),
                                           true);
    ZSmartPtr<ZFileOutputStream> fileOutput;
    ZFileOutputStream::streamWithFileHandle(fileOutput, outputHandle);
    output = fileOutput.get();
  }
  ZSmartPtr<ZSocketDispatcherVirtual> dispatcher;
  ZSocketDispatcherVirtual::create(dispatcher, input, output);
  if (dispatcher) dispatcher->startReader();
  return dispatcher;
}

ZSmartPtr<ZSocketEndpoint> port(int64_t number) {
  ZSmartPtr<ZSocketEndpoint> endpoint;
  ZSocketEndpoint::ipv4(endpoint, 0, number);
  return endpoint;
}

ZSmartPtr<ZSocketVirtual> listener(ZSocketDispatcherVirtual* dispatcher, int64_t number,
                                   int32_t backlog = -1) {
  ZSmartPtr<ZSocketVirtual> socket;
  dispatcher->newSocket(socket);
  if (!socket || socket->bind(port(number)).failed() || socket->listen(backlog).failed())
    return nullptr;
  return socket;
}

// Reads exactly length bytes, waiting as long as it takes (within reason).
bool readAll(ZSocket* socket, uint8_t* buffer, uint64_t length, uint64_t step) {
  uint64_t done = 0;
  while (done < length) {
    ZResult wait = socket->pollRead(10);
    if (wait.failed()) return false;
    uint64_t count = 0;
    ZResult result = socket->read(buffer + done, std::min(step, length - done), &count, nullptr);
    if (result.failed() && result != kZResultSocketEmpty) return false;
    done += count;
  }
  return true;
}

bool writeAll(ZSocket* socket, const uint8_t* bytes, uint64_t length) {
  uint64_t done = 0;
  while (done < length) {
    uint64_t sent = 0;
    ZResult result = socket->write(bytes + done, length - done, &sent, nullptr);
    if (result == kZResultSocketInProgress) {
      if (socket->pollWrite(10).failed()) return false;
      continue;
    }
    if (result.failed()) return false;
    done += sent;
  }
  return true;
}

// Waits until the socket's receive ring is full.
bool ringFills(ZSocket* socket) {
  auto* handle = zCast<ZSocketVirtual>(static_cast<ZObject*>(socket))->handle();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    handle->lock();
    bool full = handle->receiveBuffer().freeBytes() == 0;
    handle->unlock();
    if (full) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
}

std::vector<uint8_t> pattern(uint64_t length, uint32_t seed) {
  std::vector<uint8_t> bytes(length);
  uint32_t state = seed * 2654435761u + 1;
  for (auto& byte : bytes) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<uint8_t>(state >> 16);
  }
  return bytes;
}

// Two dispatchers talking over a socket pair.
struct Carrier {
  ZSmartPtr<ZSocketDispatcherVirtual> server;
  ZSmartPtr<ZSocketDispatcherVirtual> client;
  Carrier() {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
    server = dispatcherOn(ends[0]);
    client = dispatcherOn(ends[1]);
  }
  ~Carrier() {
    if (client) client->cancel();
    if (server) server->cancel();
  }

  // A connected pair of sockets through a listener on the port.
  bool connect(ZSocketVirtual* listening, int64_t number, ZSmartPtr<ZSocketVirtual>& clientSide,
               ZSmartPtr<ZSocket>& serverSide) {
    client->newSocket(clientSide);
    if (clientSide->connect(port(number)) != kZResultSocketInProgress) return false;
    // The connect completes only when the other side accepts.
    if (listening->pollRead(10) != kZResultOK) return false;
    if (listening->accept(serverSide) != kZResultOK) return false;
    return clientSide->waitConnected(10) == kZResultOK;
  }
};

// Streams through a listener on one carrier, each written from its client
// end on a thread of its own and read at its server end on another.
struct BusyStreams {
  Carrier carrier;
  ZSmartPtr<ZSocketVirtual> listening;
  std::vector<ZSmartPtr<ZSocketVirtual>> clients;
  std::vector<ZSmartPtr<ZSocket>> servers;
  std::vector<std::vector<uint8_t>> sent;
  std::vector<std::vector<uint8_t>> received;
  // One element per thread: not std::vector<bool>, whose elements share bytes.
  std::vector<char> wrote;
  std::vector<char> read;

  bool open(int count, uint64_t length, uint32_t seed) {
    listening = listener(carrier.server, 80);
    if (!listening) return false;
    clients.resize(count);
    servers.resize(count);
    for (int i = 0; i < count; ++i) {
      if (!carrier.connect(listening, 80, clients[i], servers[i])) return false;
      sent.push_back(pattern(length, seed + i));
      received.emplace_back(length);
    }
    wrote.assign(count, false);
    read.assign(count, false);
    return true;
  }
  // Reads the whole stream, at most step bytes at a time.
  bool readWhole(int i, uint64_t step) {
    return readAll(servers[i], received[i].data(), received[i].size(), step);
  }
  // Runs every writer, and the reader on every stream, until all have ended.
  void run(const std::function<bool(int)>& reader) {
    std::vector<std::thread> threads;
    for (size_t i = 0; i < servers.size(); ++i) {
      threads.emplace_back(
          [this, i] { wrote[i] = writeAll(clients[i], sent[i].data(), sent[i].size()); });
      threads.emplace_back([this, i, &reader] { read[i] = reader(static_cast<int>(i)); });
    }
    for (auto& thread : threads) thread.join();
  }
};

// A carrier output whose writes wait until the test opens it: a peer that
// takes nothing. Cancelling opens it and fails the writes.
class GatedOutputStream : public ZOutputStream {
 public:
  const char* className() const override { return "GatedOutputStream"; }
  ZResult write(const void*, uint64_t length) override {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_condition.wait(lock, [this] { return m_open; });
    lock.unlock();
    if (isCancelled()) return kZResultCancelled;
    addBytesWritten(length);
    return kZResultOK;
  }
  ZResult cancel() override {
    ignoreResult(ZOutputStream::cancel(), "only the cancellation matters here");
    open();
    return kZResultOK;
  }
  void open() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_open = true;
    m_condition.notify_all();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_condition;
  bool m_open = false;
};

// Runs the work on its own thread and waits for it until the deadline;
// when it does not end in time, unblock() lets it end and false comes back.
bool endsInTime(const std::function<void()>& work, const std::function<void()>& unblock) {
  std::mutex mutex;
  std::condition_variable condition;
  bool done = false;
  std::thread thread([&] {
    work();
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
    condition.notify_all();
  });
  std::unique_lock<std::mutex> lock(mutex);
  const bool inTime = condition.wait_for(lock, std::chrono::seconds(10), [&] { return done; });
  lock.unlock();
  if (!inTime) unblock();
  thread.join();
  return inTime;
}

// Waits until the line was logged. Each look goes through every line so
// far, so that it looks only every few milliseconds.
bool logShows(const ZLogCapture& log, const std::string& line) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!log.contains(line)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Two ends of a TCP connection on 127.0.0.1, or false: unlike a socket
// pair, its end can be reset.
bool loopbackPair(int ends[2]) {
  uint16_t port = 0;
  const int listening = wztest::listenOnLoopback(0, &port, 1);
  if (listening < 0) return false;
  ends[0] = -1;
  ends[1] = wztest::connectToLoopback(port);
  if (ends[1] >= 0) ends[0] = accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
  close(listening);
  if (ends[0] >= 0) return true;
  if (ends[1] >= 0) close(ends[1]);
  return false;
}

// A dispatcher whose peer is the test itself, reading and writing frames.
struct RawPeer {
  enum Link { kSocketPair, kLoopbackTCP };
  ZSmartPtr<ZSocketDispatcherVirtual> dispatcher;
  int peer = -1;
  explicit RawPeer(ZOutputStream* carrierOutput = nullptr, double inputTimeout = 0,
                   Link link = kSocketPair) {
    int ends[2];
    if (link == kLoopbackTCP ? !loopbackPair(ends)
                             : socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
      return;
    dispatcher = dispatcherOn(ends[0], carrierOutput, inputTimeout);
    peer = ends[1];
  }
  ~RawPeer() {
    if (dispatcher) dispatcher->cancel();
    if (peer >= 0) close(peer);
  }

  void send(const std::vector<uint8_t>& bytes) const {
    ASSERT_EQ(::send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  void sendFrame(uint8_t type, uint16_t handle, const std::vector<uint8_t>& body) const {
    std::vector<uint8_t> frame = {type,
                                  static_cast<uint8_t>(handle & 0xFF),
                                  static_cast<uint8_t>(handle >> 8),
                                  static_cast<uint8_t>(body.size() & 0xFF),
                                  static_cast<uint8_t>(body.size() >> 8)};
    frame.insert(frame.end(), body.begin(), body.end());
    send(frame);
  }
  bool receive(uint8_t* buffer, size_t length) const {
    size_t done = 0;
    while (done < length) {
      pollfd entry = {peer, POLLIN, 0};
      if (::poll(&entry, 1, 10000) <= 0) return false;
      ssize_t count = recv(peer, buffer + done, length - done, 0);
      if (count <= 0) return false;
      done += static_cast<size_t>(count);
    }
    return true;
  }
  struct Frame {
    uint8_t type = 0xFF;
    uint16_t handle = 0;
    std::vector<uint8_t> body;
  };
  Frame receiveFrame() const {
    Frame frame;
    uint8_t header[5];
    if (!receive(header, sizeof(header))) return frame;
    frame.type = header[0];
    frame.handle = static_cast<uint16_t>(header[1] | (header[2] << 8));
    frame.body.resize(static_cast<size_t>(header[3] | (header[4] << 8)));
    if (!receive(frame.body.data(), frame.body.size())) frame.type = 0xFF;
    return frame;
  }
  // Sends the text as data on the connection: what the socket then reads.
  std::string carry(ZSocket* socket, uint16_t handle, const std::string& text) const {
    sendFrame(kZVirtualPacketData, handle, std::vector<uint8_t>(text.begin(), text.end()));
    std::vector<uint8_t> received(text.size());
    if (!readAll(socket, received.data(), received.size(), received.size())) return "";
    return std::string(received.begin(), received.end());
  }
  // A connection accepted from the raw peer's connect request.
  ZSmartPtr<ZSocket> acceptFrom(ZSocketVirtual* listening, uint16_t handle,
                                uint16_t number) const {
    sendFrame(kZVirtualPacketConnect, handle,
              {static_cast<uint8_t>(number & 0xFF), static_cast<uint8_t>(number >> 8)});
    ZSmartPtr<ZSocket> accepted;
    if (listening->pollRead(10) != kZResultOK || listening->accept(accepted).failed())
      return nullptr;
    Frame answer = receiveFrame();
    if (answer.type != kZVirtualPacketConnectAccepted || answer.handle != handle) return nullptr;
    return accepted;
  }
};

TEST(ZSocketVirtualTest, ConnectsAcceptsAndCarriesBytesBothWays) {
  Carrier carrier;
  ASSERT_TRUE(carrier.server && carrier.client);
  ZSmartPtr<ZSocketVirtual> listening = listener(carrier.server, 7);
  ASSERT_TRUE(listening);
  ZSmartPtr<ZSocketVirtual> client;
  ZSmartPtr<ZSocket> server;
  ASSERT_TRUE(carrier.connect(listening, 7, client, server));

  ZSmartPtr<ZString> text;
  client->description(text);
  EXPECT_STREQ(text->UTF8String(), "<ZSocketVirtual>");
  EXPECT_TRUE(client->castTo(MRunLoopSourcePoll::kClassName));
  EXPECT_TRUE(client->castTo(ZServerSocket::kClassName));
  EXPECT_EQ(client->nativeDescriptor(), 0);
  EXPECT_EQ(client->pollReadWrite(nullptr, nullptr, 0), kZResultNotImplemented);

  ZSmartPtr<ZSocketEndpoint> endpoint;
  client->remoteEndpoint(endpoint);
  ASSERT_TRUE(endpoint);
  EXPECT_EQ(endpoint->port(), 7);
  server->localEndpoint(endpoint);
  ASSERT_TRUE(endpoint);
  EXPECT_EQ(endpoint->port(), 7);
  ZSmartPtr<ZSocketEndpoint> clientLocal;
  client->localEndpoint(clientLocal);
  server->remoteEndpoint(endpoint);
  ASSERT_TRUE(clientLocal && endpoint);
  EXPECT_EQ(endpoint->port(), clientLocal->port());

  auto* serverSocket = zCast<ZSocketVirtual>(static_cast<ZObject*>(server.get()));
  ASSERT_NE(serverSocket, nullptr);
  EXPECT_EQ(serverSocket->poll(kZRunLoopEventReadable), kZRunLoopEventNone);
  EXPECT_EQ(client->pollRead(0), kZResultSocketEmpty);

  const std::vector<uint8_t> request = pattern(1000, 1);
  const std::vector<uint8_t> reply = pattern(70000, 2);  // two frames
  ASSERT_TRUE(writeAll(client, request.data(), request.size()));
  std::vector<uint8_t> received(request.size());
  ASSERT_TRUE(readAll(server, received.data(), received.size(), 4096));
  EXPECT_EQ(received, request);
  ASSERT_TRUE(writeAll(server, reply.data(), reply.size()));
  EXPECT_EQ(client->poll(kZRunLoopEventReadable | kZRunLoopEventWritable) & kZRunLoopEventWritable,
            kZRunLoopEventWritable);
  received.assign(reply.size(), 0);
  ASSERT_TRUE(readAll(client, received.data(), received.size(), 65536));
  EXPECT_EQ(received, reply);
  EXPECT_EQ(client->totalBytesRead(), reply.size());
  EXPECT_EQ(client->totalBytesWritten(), request.size());
  // A single byte counts too.
  ASSERT_TRUE(writeAll(client, request.data(), 1));
  EXPECT_EQ(client->totalBytesWritten(), request.size() + 1);
  ASSERT_TRUE(readAll(server, received.data(), 1, 1));
  EXPECT_EQ(received[0], request[0]);

  // Closing one end: the other reads what is left, then the end.
  ASSERT_TRUE(writeAll(server, request.data(), 10));
  server = nullptr;
  received.assign(10, 0);
  ASSERT_TRUE(readAll(client, received.data(), 10, 10));
  EXPECT_EQ(client->pollRead(10), kZResultEOF);
  EXPECT_EQ(client->poll(kZRunLoopEventReadable), kZRunLoopEventEnd);
  uint64_t sent = 0;
  EXPECT_EQ(client->write("x", 1, &sent, nullptr), kZResultEOF);
}

TEST(ZSocketVirtualTest, ConnectToAPortNobodyListensOnIsRefused) {
  Carrier carrier;
  ZSmartPtr<ZSocketVirtual> client;
  carrier.client->newSocket(client);
  ASSERT_EQ(client->connect(port(99)), kZResultSocketInProgress);
  EXPECT_EQ(client->waitConnected(10), kZResultSocketConnectionRefused);
  // A run loop watching it hears of the failure either way.
  EXPECT_EQ(client->poll(kZRunLoopEventWritable), kZRunLoopEventError);
  EXPECT_EQ(client->poll(kZRunLoopEventReadable), kZRunLoopEventError);
  // Only an idle socket connects.
  EXPECT_EQ(client->connect(port(99)), kZResultFail);
}

// The dispatcher reads and writes the carrier: without either stream
// there is none, and the out-parameter holds nothing from before.
TEST(ZSocketVirtualTest, ADispatcherNeedsBothCarrierStreams) {
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  close(ends[1]);
  ZSmartPtr<ZFileHandlePosix> handle;
  ZFileHandlePosix::handleWithDescriptor(handle, ends[0], true);
  ZSmartPtr<ZFileInputStream> input;
  ZFileInputStream::streamWithFileHandle(input, handle);
  ZSmartPtr<ZFileOutputStream> output;
  ZFileOutputStream::streamWithFileHandle(output, handle);
  ZSmartPtr<ZSocketDispatcherVirtual> dispatcher;
  ZSocketDispatcherVirtual::create(dispatcher, input, output);
  ASSERT_TRUE(dispatcher);
  ZSocketDispatcherVirtual::create(dispatcher, input, nullptr);
  EXPECT_FALSE(dispatcher);
  ZSocketDispatcherVirtual::create(dispatcher, input, output);
  ZSocketDispatcherVirtual::create(dispatcher, nullptr, output);
  EXPECT_FALSE(dispatcher);
}

TEST(ZSocketVirtualTest, SecondBindToAPortIsRefused) {
  Carrier carrier;
  ZSmartPtr<ZSocketVirtual> first;
  ZSmartPtr<ZSocketVirtual> second;
  carrier.server->newSocket(first);
  carrier.server->newSocket(second);
  EXPECT_EQ(first->bind(port(5)), kZResultOK);
  EXPECT_EQ(second->bind(port(5)), kZResultSocketAddressInUse);
  EXPECT_EQ(second->bind(port(6)), kZResultOK);
  EXPECT_EQ(second->bind(port(70000)), kZResultInvalidArguments);
  EXPECT_EQ(second->bind(nullptr), kZResultInvalidArguments);
  EXPECT_EQ(second->connect(nullptr), kZResultInvalidArguments);
  // A port is free again once the socket bound to it is gone.
  ASSERT_EQ(first->listen(-1), kZResultOK);
  first = nullptr;
  ZSmartPtr<ZSocketVirtual> third;
  carrier.server->newSocket(third);
  EXPECT_EQ(third->bind(port(5)), kZResultOK);
}

// Several streams at once, one of them read slowly in small pieces: every
// byte arrives, in order, on every stream.
TEST(ZSocketVirtualTest, ConcurrentStreamsWithASlowReaderLoseNothing) {
  constexpr int kStreams = 4;
  BusyStreams streams;
  ASSERT_TRUE(streams.open(kStreams, 600000, 10));
  streams.run([&streams](int i) {
    // Stream 0 starts reading only once its ring is full, so that the
    // carrier's reader has to wait for it, and then takes 700 bytes at a
    // time; the others take what there is.
    if (i != 0) return streams.readWhole(i, UINT64_MAX);
    return ringFills(streams.servers[i]) && streams.readWhole(i, 700);
  });
  for (int i = 0; i < kStreams; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(streams.wrote[i]);
    EXPECT_TRUE(streams.read[i]);
    EXPECT_TRUE(streams.received[i] == streams.sent[i]);
  }
}

TEST(ZSocketVirtualTest, OneWriteSendsAtMostOneLargestFrame) {
  RawPeer raw;
  ZSmartPtr<ZSocketVirtual> listening = listener(raw.dispatcher, 9);
  ZSmartPtr<ZSocket> accepted = raw.acceptFrom(listening, 5, 9);
  ASSERT_TRUE(accepted);
  const std::vector<uint8_t> bytes = pattern(100000, 3);
  uint64_t sent = 0;
  ASSERT_EQ(accepted->write(bytes.data(), bytes.size(), &sent, nullptr), kZResultOK);
  // 65531 with an empty buffer; the accept frame may still occupy 5 bytes
  // of it (the buffer frees bytes only after the carrier took them).
  EXPECT_TRUE(sent == 65531u || sent == 65526u) << sent;
  RawPeer::Frame frame = raw.receiveFrame();
  EXPECT_EQ(frame.type, kZVirtualPacketData);
  EXPECT_EQ(frame.handle, 5);
  ASSERT_EQ(frame.body.size(), sent);
  EXPECT_TRUE(std::equal(frame.body.begin(), frame.body.end(), bytes.begin()));
}

TEST(ZSocketVirtualTest, WritesOnASocketThatIsNotConnectedFail) {
  RawPeer raw;
  ZSmartPtr<ZSocketVirtual> idle;
  raw.dispatcher->newSocket(idle);
  uint64_t sent = 1;
  EXPECT_EQ(idle->write("abc", 3, &sent, nullptr), kZResultFail);
  EXPECT_EQ(sent, 0u);
  // Nothing went to the peer: the next frame it sees is the connect.
  ASSERT_EQ(idle->connect(port(3)), kZResultSocketInProgress);
  EXPECT_EQ(raw.receiveFrame().type, kZVirtualPacketConnect);
}

// A connect is in progress until the peer answers it.
TEST(ZSocketVirtualTest, AConnectWaitsForThePeersAnswer) {
  RawPeer raw;
  ZSmartPtr<ZSocketVirtual> client;
  raw.dispatcher->newSocket(client);
  ASSERT_EQ(client->connect(port(9)), kZResultSocketInProgress);
  RawPeer::Frame request = raw.receiveFrame();
  ASSERT_EQ(request.type, kZVirtualPacketConnect);
  EXPECT_EQ(request.body, (std::vector<uint8_t>{9, 0}));
  EXPECT_EQ(client->waitConnected(0), kZResultSocketInProgress);
  EXPECT_EQ(client->poll(kZRunLoopEventWritable), kZRunLoopEventNone);
  raw.sendFrame(kZVirtualPacketConnectAccepted, request.handle, {});
  EXPECT_EQ(client->waitConnected(10), kZResultOK);
}

// Connection numbers are 16 bits: a port outside them is refused and sends
// nothing; one inside them travels low byte first.
TEST(ZSocketVirtualTest, PortsMustFitSixteenBits) {
  RawPeer raw;
  for (int64_t number : {int64_t{-1}, int64_t{65536}}) {
    SCOPED_TRACE(number);
    ZSmartPtr<ZSocketVirtual> socket;
    raw.dispatcher->newSocket(socket);
    EXPECT_EQ(socket->bind(port(number)), kZResultInvalidArguments);
    EXPECT_EQ(socket->connect(port(number)), kZResultInvalidArguments);
  }
  ZSmartPtr<ZSocketVirtual> highest;
  raw.dispatcher->newSocket(highest);
  EXPECT_EQ(highest->bind(port(65535)), kZResultOK);
  ZSmartPtr<ZSocketVirtual> client;
  raw.dispatcher->newSocket(client);
  ASSERT_EQ(client->connect(port(0x1234)), kZResultSocketInProgress);
  RawPeer::Frame request = raw.receiveFrame();
  EXPECT_EQ(request.type, kZVirtualPacketConnect);
  EXPECT_EQ(request.body, (std::vector<uint8_t>{0x34, 0x12}));
}

// Empty data frames are harmless both ways: an empty write sends none, an
// empty frame from the peer delivers nothing and holds up nothing.
TEST(ZSocketVirtualTest, EmptyDataFramesCarryNothing) {
  RawPeer raw;
  ZSmartPtr<ZSocketVirtual> listening = listener(raw.dispatcher, 9);
  ZSmartPtr<ZSocket> accepted = raw.acceptFrom(listening, 5, 9);
  ASSERT_TRUE(accepted);
  uint64_t sent = 1;
  EXPECT_EQ(accepted->write("", 0, &sent, nullptr), kZResultOK);
  EXPECT_EQ(sent, 0u);
  ASSERT_EQ(accepted->write("x", 1, &sent, nullptr), kZResultOK);
  RawPeer::Frame frame = raw.receiveFrame();
  EXPECT_EQ(frame.type, kZVirtualPacketData);
  EXPECT_EQ(frame.body, (std::vector<uint8_t>{'x'}));
  raw.sendFrame(kZVirtualPacketData, 5, {});
  EXPECT_EQ(raw.carry(accepted, 5, "ab"), "ab");
}

// A frame that finds the receive ring all but full is delivered in parts:
// its last byte too, once the reader makes room.
TEST(ZSocketVirtualTest, AFrameMeetingAFullRingLosesNoByte) {
  RawPeer raw;
  ZSmartPtr<ZSocketVirtual> listening = listener(raw.dispatcher, 9);
  ZSmartPtr<ZSocket> accepted = raw.acceptFrom(listening, 5, 9);
  ASSERT_TRUE(accepted);
  ZSocketHandleVirtual* handle = zCast<ZSocketVirtual>(static_cast<ZObject*>(accepted.get()))
                                     ->handle();
  // Two frames leave two bytes of the ring free; the third has three.
  const uint64_t frame = (ZSocketHandleVirtual::kReceiveCapacity - 2) / 2;
  ASSERT_LT(frame, 65536u);
  const std::vector<uint8_t> bytes = pattern(2 * frame + 3, 11);
  raw.sendFrame(kZVirtualPacketData, 5, {bytes.begin(), bytes.begin() + frame});
  raw.sendFrame(kZVirtualPacketData, 5, {bytes.begin() + frame, bytes.begin() + 2 * frame});
  raw.sendFrame(kZVirtualPacketData, 5, {bytes.end() - 3, bytes.end()});
  // Read only once the ring is full, with the last byte still waiting.
  auto full = [&] {
    ZLockGuard guard(handle->mutex());
    return handle->receiveBuffer().usedBytes() == ZSocketHandleVirtual::kReceiveCapacity;
  };
  for (int i = 0; i < 10000 && !full(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(full());
  std::vector<uint8_t> got(bytes.size());
  ASSERT_TRUE(readAll(accepted, got.data(), got.size(), 65536));
  EXPECT_TRUE(got == bytes);
}

// A carrier that pauses inside a frame for longer than its input's
// time-out: the reader waits on and the frame arrives whole.
TEST(ZSocketVirtualTest, AFrameSplitAcrossInputTimeOutsArrivesWhole) {
  RawPeer raw(nullptr, 0.05);
  ZSmartPtr<ZSocketVirtual> listening = listener(raw.dispatcher, 9);
  ZSmartPtr<ZSocket> accepted = raw.acceptFrom(listening, 5, 9);
  ASSERT_TRUE(accepted);
  const std::string text = "split across pauses";
  std::vector<uint8_t> frame = {kZVirtualPacketData, 5, 0, static_cast<uint8_t>(text.size()), 0};
  frame.insert(frame.end(), text.begin(), text.end());
  raw.send({frame.begin(), frame.begin() + 2});
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  raw.send({frame.begin() + 2, frame.begin() + 9});
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  raw.send({frame.begin() + 9, frame.end()});
  std::vector<uint8_t> received(text.size());
  ASSERT_TRUE(readAll(accepted, received.data(), received.size(), received.size()));
  EXPECT_EQ(std::string(received.begin(), received.end()), text);
}

TEST(ZSocketVirtualTest, UnknownFrameTypesCarryNoBody) {
  RawPeer raw;
  ZLogCapture log;
  ZSmartPtr<ZSocketVirtual> listening = listener(raw.dispatcher, 9);
  // Type 7 with length 10: the ten bytes after its header are two headers,
  // another unknown one and a connect request from 5 whose port follows.
  raw.send({7, 0, 0, 10, 0, 8, 0, 0, 0, 0, kZVirtualPacketConnect, 5, 0, 2, 0, 9, 0});
  ZSmartPtr<ZSocket> accepted;
  ASSERT_EQ(listening->pollRead(5), kZResultOK);
  ASSERT_EQ(listening->accept(accepted), kZResultOK);
  RawPeer::Frame frame = raw.receiveFrame();
  EXPECT_EQ(frame.type, kZVirtualPacketConnectAccepted);
  EXPECT_EQ(frame.handle, 5);
  ASSERT_TRUE(accepted);
  ZSmartPtr<ZSocketEndpoint> remote;
  accepted->remoteEndpoint(remote);
  ASSERT_TRUE(remote);
  EXPECT_EQ(remote->port(), 5);
  EXPECT_EQ(listening->pollRead(0), kZResultSocketEmpty);
  EXPECT_TRUE(log.contains("unknown packet type 7, ignoring"));
  EXPECT_TRUE(log.contains("unknown packet type 8, ignoring"));
}

TEST(ZSocketVirtualTest, AFullBacklogRejectsOnlyTheNewRequest) {
  RawPeer raw;
  ZSmartPtr<ZSocketVirtual> listening = listener(raw.dispatcher, 9, 1);
  raw.sendFrame(kZVirtualPacketConnect, 1, {9, 0});
  raw.sendFrame(kZVirtualPacketConnect, 2, {9, 0});
  RawPeer::Frame frame = raw.receiveFrame();
  EXPECT_EQ(frame.type, kZVirtualPacketConnectRejected);
  EXPECT_EQ(frame.handle, 2);
  ZSmartPtr<ZSocket> accepted;
  ASSERT_EQ(listening->accept(accepted), kZResultOK);
  frame = raw.receiveFrame();
  EXPECT_EQ(frame.type, kZVirtualPacketConnectAccepted);
  EXPECT_EQ(frame.handle, 1);
  EXPECT_EQ(raw.carry(accepted, 1, "ok"), "ok");
  EXPECT_EQ(listening->accept(accepted), kZResultFail);  // nothing pending
}

TEST(ZSocketVirtualTest, UnmatchedFramesAreAnsweredWithErrorFrames) {
  struct Case {
    uint8_t type;
    std::vector<uint8_t> body;
  };
  const Case cases[] = {
      {kZVirtualPacketData, {'a', 'b', 'c'}},
      {kZVirtualPacketConnectAccepted, {}},
      {kZVirtualPacketConnectRejected, {}},
  };
  RawPeer raw;
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    raw.sendFrame(c.type, 42, c.body);
    RawPeer::Frame frame = raw.receiveFrame();
    EXPECT_EQ(frame.type, kZVirtualPacketError);
    EXPECT_EQ(frame.handle, 42);
    EXPECT_TRUE(frame.body.empty());
  }
}

// A connect request too short to name a port is turned away on its own:
// the carrier's other connections go on.
TEST(ZSocketVirtualTest, AConnectRequestWithoutAPortIsRejectedAlone) {
  struct Case {
    uint16_t requester;
    std::vector<uint8_t> body;
  };
  const Case cases[] = {{1, {}}, {2, {9}}};
  RawPeer raw;
  ZSmartPtr<ZSocketVirtual> listening = listener(raw.dispatcher, 9);
  ZSmartPtr<ZSocket> accepted = raw.acceptFrom(listening, 5, 9);
  ASSERT_TRUE(accepted);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.size());
    ZLogCapture log;
    raw.sendFrame(kZVirtualPacketConnect, c.requester, c.body);
    RawPeer::Frame frame = raw.receiveFrame();
    EXPECT_EQ(frame.type, kZVirtualPacketConnectRejected);
    EXPECT_EQ(frame.handle, c.requester);
    EXPECT_TRUE(log.contains("connect request without a port"));
    EXPECT_EQ(listening->pollRead(0), kZResultSocketEmpty);
  }
  EXPECT_EQ(raw.carry(accepted, 5, "ok"), "ok");
  ASSERT_TRUE(raw.acceptFrom(listening, 6, 9));
}

// The peer takes nothing while it floods the reader with connect requests
// that each need a reject: the reader ends up waiting for room in the
// carrier buffer. Other callers of the dispatcher must not wait with it.
TEST(ZSocketVirtualTest, AReaderWaitingForCarrierRoomHoldsUpNoOtherCaller) {
  using Dispatcher = ZSocketDispatcherVirtual;
  struct Case {
    const char* name;
    std::function<void(Dispatcher*)> call;
  };
  const Case cases[] = {
      {"makes, binds and drops a socket",
       [](Dispatcher* dispatcher) {
         ZSmartPtr<ZSocketVirtual> socket = listener(dispatcher, 10);
         EXPECT_TRUE(socket);
         EXPECT_FALSE(dispatcher->isCancelled());
       }},
      {"cancels", [](Dispatcher* dispatcher) { dispatcher->cancel(); }},
  };
  // The buffer's writer holds on to what it took while the gate is shut.
  // An acceptance and the largest data frame that then fits leave this
  // room, and rejects fill it until one more does not fit.
  constexpr uint64_t kLargestFirstWrite =
      Dispatcher::kBufferCapacity - Dispatcher::kHeaderLength - (Dispatcher::kFrameRoom - 1);
  constexpr uint64_t kRoomLeft = Dispatcher::kFrameRoom - 1 - Dispatcher::kHeaderLength;
  constexpr uint64_t kRejects = kRoomLeft / Dispatcher::kHeaderLength + 1;
  std::vector<uint8_t> flood;
  for (uint64_t requester = 100; requester < 100 + kRejects; ++requester) {
    const uint8_t frame[] = {kZVirtualPacketConnect, static_cast<uint8_t>(requester & 0xFF),
                             static_cast<uint8_t>(requester >> 8), 2, 0, 99, 0};
    flood.insert(flood.end(), std::begin(frame), std::end(frame));
  }
  const std::vector<uint8_t> bytes = pattern(Dispatcher::kBufferCapacity, 4);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZSmartPtr<GatedOutputStream> gate(new GatedOutputStream);
    RawPeer raw(gate);
    Dispatcher* dispatcher = raw.dispatcher;
    ZSmartPtr<ZSocketVirtual> listening = listener(dispatcher, 9);
    raw.sendFrame(kZVirtualPacketConnect, 1, {9, 0});
    ZSmartPtr<ZSocket> accepted;
    ASSERT_EQ(listening->pollRead(10), kZResultOK);
    ASSERT_EQ(listening->accept(accepted), kZResultOK);
    uint64_t sent = 0;
    ASSERT_EQ(accepted->write(bytes.data(), bytes.size(), &sent, nullptr), kZResultOK);
    ASSERT_EQ(sent, kLargestFirstWrite);

    ZLogCapture log;
    raw.send(flood);
    const bool waiting = logShows(log, "conn reject " + std::to_string(100 + kRejects - 1));
    EXPECT_TRUE(waiting);
    if (!waiting) {
      gate->open();
      continue;
    }
    EXPECT_TRUE(endsInTime([&] { c.call(dispatcher); }, [&] { gate->open(); }));
    // Once the peer takes bytes again, everything reaches it.
    gate->open();
    if (!dispatcher->isCancelled()) {
      const uint64_t total = Dispatcher::kHeaderLength * (2 + kRejects) + kLargestFirstWrite;
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (gate->bytesWritten() < total && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
      EXPECT_EQ(gate->bytesWritten(), total);
    }
  }
}

// Frames the peer sent before it learnt of a close are dropped: they must
// not be answered with an error frame, which fails every connection.
TEST(ZSocketVirtualTest, FramesRacingACloseAreDropped) {
  RawPeer raw;
  ZSmartPtr<ZSocketVirtual> listening = listener(raw.dispatcher, 9);
  ZSmartPtr<ZSocket> accepted = raw.acceptFrom(listening, 5, 9);
  ZSmartPtr<ZSocket> other = raw.acceptFrom(listening, 6, 9);
  ASSERT_TRUE(accepted && other);
  // The next frame the peer gets must be the error for this probe.
  auto expectOnlyTheProbeAnswered = [&raw] {
    raw.sendFrame(kZVirtualPacketData, 42, {'?'});
    RawPeer::Frame frame = raw.receiveFrame();
    EXPECT_EQ(frame.type, kZVirtualPacketError);
    EXPECT_EQ(frame.handle, 42);
  };

  accepted = nullptr;
  RawPeer::Frame frame = raw.receiveFrame();
  EXPECT_EQ(frame.type, kZVirtualPacketDisconnect);
  EXPECT_EQ(frame.handle, 5);
  raw.sendFrame(kZVirtualPacketData, 5, {'l', 'a', 't', 'e'});
  expectOnlyTheProbeAnswered();

  // Closed while the connect request was on its way: an acceptance is
  // answered with a disconnect, a rejection is dropped.
  ZSmartPtr<ZSocketVirtual> first;
  ZSmartPtr<ZSocketVirtual> second;
  raw.dispatcher->newSocket(first);
  raw.dispatcher->newSocket(second);
  ASSERT_EQ(first->connect(port(3)), kZResultSocketInProgress);
  ASSERT_EQ(second->connect(port(3)), kZResultSocketInProgress);
  const uint16_t acceptedLate = raw.receiveFrame().handle;
  const uint16_t rejectedLate = raw.receiveFrame().handle;
  first = nullptr;
  second = nullptr;
  raw.sendFrame(kZVirtualPacketConnectAccepted, acceptedLate, {});
  frame = raw.receiveFrame();
  EXPECT_EQ(frame.type, kZVirtualPacketDisconnect);
  EXPECT_EQ(frame.handle, acceptedLate);
  raw.sendFrame(kZVirtualPacketData, acceptedLate, {'x'});
  raw.sendFrame(kZVirtualPacketConnectRejected, rejectedLate, {});
  expectOnlyTheProbeAnswered();

  // The other connection is untouched, and the peer may use a closed
  // connection's number again.
  EXPECT_EQ(raw.carry(other, 6, "ok"), "ok");
  accepted = raw.acceptFrom(listening, 5, 9);
  ASSERT_TRUE(accepted);
  EXPECT_EQ(raw.carry(accepted, 5, "new"), "new");
}

// One of three streams is closed or cancelled by its reader while its
// writer is still busy: the other two carry all their bytes.
TEST(ZSocketVirtualTest, ClosingOneOfThreeBusySocketsLeavesTheOthersRunning) {
  struct Case {
    const char* name;
    bool cancel;  // otherwise the socket is released, which closes it
  };
  const Case cases[] = {{"closed", false}, {"cancelled", true}};
  constexpr int kStreams = 3;
  constexpr int kStopped = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BusyStreams streams;
    ASSERT_TRUE(streams.open(kStreams, 1000000, 20));
    streams.run([&streams, &c](int i) {
      if (i != kStopped) return streams.readWhole(i, UINT64_MAX);
      // Stopped once its ring is full, so that the carrier's reader is in
      // the middle of its data and more of it is on the way.
      if (!ringFills(streams.servers[i])) return false;
      if (c.cancel)
        streams.servers[i]->cancel();
      else
        streams.servers[i] = nullptr;
      return true;
    });
    for (int i = 0; i < kStreams; ++i) {
      SCOPED_TRACE(i);
      EXPECT_TRUE(streams.read[i]);
      if (i == kStopped) continue;
      EXPECT_TRUE(streams.wrote[i]);
      EXPECT_TRUE(streams.received[i] == streams.sent[i]);
    }
    ZSocketVirtual* client = streams.clients[kStopped];
    if (c.cancel) {
      // The cancelled socket takes the rest and drops it.
      EXPECT_TRUE(streams.wrote[kStopped]);
      EXPECT_EQ(streams.servers[kStopped]->pollRead(0), kZResultCancelled);
    } else {
      EXPECT_EQ(client->pollRead(10), kZResultEOF);
      uint64_t count = 0;
      EXPECT_EQ(client->write("x", 1, &count, nullptr), kZResultEOF);
    }
  }
}

// Each case breaks the carrier in one way; every socket fails with the
// case's code.
TEST(ZSocketVirtualTest, CarrierFailuresFailEverySocket) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;  // sent by the peer; empty: the peer closes
    ZResult error;
  };
  const Case cases[] = {
      {"error frame", {kZVirtualPacketError, 0, 0, 0, 0}, kZResultFail},
      {"carrier closed", {}, kZResultEOF},
      {"carrier closed inside a header", {kZVirtualPacketData, 5}, kZResultEOF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawPeer raw;
    ZSmartPtr<ZSocketVirtual> listening = listener(raw.dispatcher, 9);
    ZSmartPtr<ZSocket> accepted = raw.acceptFrom(listening, 5, 9);
    ASSERT_TRUE(accepted);
    if (!c.bytes.empty()) raw.send(c.bytes);
    if (c.bytes.empty() || c.error == kZResultEOF) {
      close(raw.peer);
      raw.peer = -1;
    }
    EXPECT_EQ(accepted->pollRead(10), c.error);
    EXPECT_EQ(listening->pollRead(0), c.error);
    uint64_t sent = 0;
    EXPECT_EQ(accepted->write("x", 1, &sent, nullptr), c.error);
  }
}

// The far end of the carrier goes away: connected sockets see the end or
// the failure, a connect in progress fails, and the dispatcher begins no
// new connection, whose answer nobody would read.
TEST(ZSocketVirtualTest, ADeadCarrierTakesNoNewConnection) {
  struct Case {
    const char* name;
    bool reset;
    ZResult error;
  };
  const Case cases[] = {
      {"peer closes", false, kZResultEOF},
      {"peer resets", true, kZResultSocketReset},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawPeer raw(nullptr, 0, RawPeer::kLoopbackTCP);
    ASSERT_TRUE(raw.dispatcher);
    ZSmartPtr<ZSocketVirtual> listening = listener(raw.dispatcher, 9);
    ZSmartPtr<ZSocket> accepted = raw.acceptFrom(listening, 5, 9);
    ASSERT_TRUE(accepted);
    ZSmartPtr<ZSocketVirtual> connecting;
    ZSmartPtr<ZSocketVirtual> idle;
    raw.dispatcher->newSocket(connecting);
    raw.dispatcher->newSocket(idle);
    ASSERT_EQ(connecting->connect(port(9)), kZResultSocketInProgress);
    // Taken, so that a plain close sends no reset for unread bytes.
    ASSERT_EQ(raw.receiveFrame().type, kZVirtualPacketConnect);
    if (c.reset) {
      linger abort{1, 0};
      ASSERT_EQ(setsockopt(raw.peer, SOL_SOCKET, SO_LINGER, &abort, sizeof abort), 0);
    }
    close(raw.peer);
    raw.peer = -1;

    EXPECT_EQ(accepted->pollRead(30), c.error);
    EXPECT_EQ(listening->pollRead(30), c.error);
    EXPECT_EQ(connecting->waitConnected(30), c.error);
    // As on a cancelled dispatcher: no connect goes out, and no socket is made.
    EXPECT_EQ(idle->connect(port(9)), kZResultEOF);
    EXPECT_EQ(idle->waitConnected(30), c.error);
    ZSmartPtr<ZSocketVirtual> late;
    raw.dispatcher->newSocket(late);
    EXPECT_FALSE(late);
  }
}

// Bytes that came before the carrier ended in order are read before the
// end, as on a connection closed by its peer.
TEST(ZSocketVirtualTest, BytesBeforeTheCarriersEndAreRead) {
  RawPeer raw;
  ZSmartPtr<ZSocketVirtual> listening = listener(raw.dispatcher, 9);
  ZSmartPtr<ZSocket> accepted = raw.acceptFrom(listening, 5, 9);
  ASSERT_TRUE(accepted);
  const std::string last = "LAST-WORDS";
  raw.sendFrame(kZVirtualPacketData, 5, std::vector<uint8_t>(last.begin(), last.end()));
  close(raw.peer);
  raw.peer = -1;
  // The end has arrived once nothing more can be accepted.
  ASSERT_EQ(listening->pollRead(10), kZResultEOF);
  EXPECT_EQ(accepted->pollRead(0), kZResultOK);
  char buffer[32] = {};
  uint64_t count = 0;
  EXPECT_EQ(accepted->read(buffer, sizeof buffer, &count, nullptr), kZResultOK);
  EXPECT_EQ(std::string(buffer, count), last);
  // The carrier's thread ends the sockets one after the other, the listener
  // first: this one's end may come a moment after the listener's.
  EXPECT_EQ(accepted->pollRead(10), kZResultEOF);
  EXPECT_EQ(accepted->read(buffer, sizeof buffer, &count, nullptr), kZResultEOF);
  EXPECT_EQ(count, 0u);
}

// The peer stops reading: the buffer's write fails on its own thread, and
// the sockets fail with the carrier's error.
TEST(ZSocketVirtualTest, CarrierWriteFailureFailsEverySocket) {
  RawPeer raw;
  ZSmartPtr<ZSocketVirtual> listening = listener(raw.dispatcher, 9);
  ZSmartPtr<ZSocket> accepted = raw.acceptFrom(listening, 5, 9);
  ASSERT_TRUE(accepted);
  // The carrier here is a file stream, which writes with write(2): the
  // process ignores SIGPIPE as the application does.
  signal(SIGPIPE, SIG_IGN);
  ASSERT_EQ(shutdown(raw.peer, SHUT_RD), 0);
  uint64_t sent = 0;
  // The buffer may fail between the frame's header and its body, so this
  // write may already report the failure.
  ignoreResult(accepted->write("x", 1, &sent, nullptr),
               "the test checks the outcome, not this call");
  // The file stream reports the broken pipe as a plain failure.
  EXPECT_EQ(accepted->pollRead(10), kZResultFail);
  EXPECT_EQ(listening->pollRead(0), kZResultFail);
  EXPECT_EQ(accepted->write("x", 1, &sent, nullptr), kZResultFail);
}

TEST(ZSocketVirtualTest, CancelEndsWaitsAndFailsEverySocket) {
  Carrier carrier;
  ZSmartPtr<ZSocketVirtual> listening = listener(carrier.server, 7);
  ZSmartPtr<ZSocketVirtual> client;
  ZSmartPtr<ZSocket> server;
  ASSERT_TRUE(carrier.connect(listening, 7, client, server));

  ZResult waited = kZResultOK;
  std::thread waiter([&] { waited = server->pollRead(30); });
  server->cancel();
  waiter.join();
  EXPECT_EQ(waited, kZResultCancelled);

  std::thread clientWaiter([&] { waited = client->pollRead(30); });
  carrier.client->cancel();
  clientWaiter.join();
  EXPECT_EQ(waited, kZResultCancelled);
  EXPECT_EQ(client->waitConnected(0), kZResultCancelled);
  ZSmartPtr<ZSocketVirtual> late;
  carrier.client->newSocket(late);
  EXPECT_FALSE(late);
}

// The connection state moves only along the allowed steps; a refused step
// keeps the state, and only a failure records its error.
TEST(ZSocketVirtualTest, HandleStateFollowsTheAllowedSteps) {
  using H = ZSocketHandleVirtual;
  struct Case {
    H::State from, to;
    bool allowed;
  } cases[] = {{H::kIdle, H::kConnecting, true},     {H::kIdle, H::kListening, true},
               {H::kIdle, H::kConnected, true},      {H::kConnecting, H::kConnected, true},
               {H::kConnecting, H::kListening, false}, {H::kListening, H::kConnecting, false},
               {H::kListening, H::kConnected, false}, {H::kConnected, H::kConnecting, false},
               {H::kClosed, H::kConnected, false},   {H::kConnected, H::kIdle, false},
               {H::kConnected, H::kClosed, true},    {H::kListening, H::kFailed, true},
               {H::kFailed, H::kClosed, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
    ZSmartPtr<H> handle;
    H::create(handle, 1);
    if (c.from == H::kConnecting || c.from == H::kListening) {
      ASSERT_EQ(handle->setState(c.from), kZResultOK);
    } else if (c.from != H::kIdle) {
      ASSERT_EQ(handle->setState(H::kConnected), kZResultOK);
      if (c.from != H::kConnected) ASSERT_EQ(handle->setState(c.from, 7), kZResultOK);
    }
    const int32_t errorBefore = handle->error();
    EXPECT_EQ(handle->setState(c.to, 99), c.allowed ? kZResultOK : kZResultFail);
    EXPECT_EQ(handle->state(), c.allowed ? c.to : c.from);
    EXPECT_EQ(handle->error(), c.allowed && c.to == H::kFailed ? 99 : errorBefore);
  }
}

// A listener queues requests up to its backlog (-1: no bound) and hands
// them out oldest first; the receive ring takes only what fits.
TEST(ZSocketVirtualTest, HandleQueuesRequestsToItsBacklogAndDeliversWhatFits) {
  for (int32_t backlog : {-1, 0, 2}) {
    SCOPED_TRACE(backlog);
    ZSmartPtr<ZSocketHandleVirtual> handle;
    ZSocketHandleVirtual::create(handle, 1);
    handle->setBacklog(backlog);
    int queued = 0;
    for (uint8_t i = 0; i < 4; ++i) {
      const uint8_t header[5] = {i, 0, 0, 0, 0};
      if (handle->queueRequest(header, nullptr)) ++queued;
    }
    EXPECT_EQ(queued, backlog < 0 ? 4 : backlog);
    ZSocketHandleVirtual::PendingRequest request;
    for (int i = 0; i < queued; ++i) {
      ASSERT_TRUE(handle->takeRequest(request));
      EXPECT_EQ(request.header[0], i);
    }
    EXPECT_FALSE(handle->takeRequest(request));
    EXPECT_FALSE(handle->hasPendingRequest());
  }
  ZSmartPtr<ZSocketHandleVirtual> handle;
  ZSocketHandleVirtual::create(handle, 1);
  std::vector<uint8_t> bytes(ZSocketHandleVirtual::kReceiveCapacity - 1, 5);
  EXPECT_EQ(handle->deliver(bytes.data(), bytes.size()), bytes.size());
  EXPECT_EQ(handle->deliver(bytes.data(), 10), 1u);
  EXPECT_EQ(handle->deliver(bytes.data(), 10), 0u);
  EXPECT_EQ(handle->receiveBuffer().usedBytes(), ZSocketHandleVirtual::kReceiveCapacity);
  uint8_t one = 0;
  handle->receiveBuffer().read(&one, 1);
  EXPECT_EQ(handle->deliver(bytes.data(), 1), 1u);
}

}  // namespace
