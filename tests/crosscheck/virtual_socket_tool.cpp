// Virtual sockets over a TCP connection to 127.0.0.1:PORT, for
// virtual_socket_crosscheck.py, whose peer is written apart from our code.
// Listens on virtual port 7, connects to the peer's virtual port 9 and sends
// it 100000 pattern bytes, then echoes every byte on every connection until
// the dispatcher fails. Prints "first-send N" (what the first write of the
// pattern took) and, at the end, "end RESULT" (the listener's failure).
//
//   virtual_socket_tool PORT
//
// Exits 0 when the dispatcher failed, 1 on anything else.
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "foundation/ZFileHandlePosix.h"
#include "foundation/ZFileInputStream.h"
#include "foundation/ZFileOutputStream.h"
#include "net/ZSocketDispatcherVirtual.h"
#include "net/ZSocketEndpoint.h"
#include "net/ZSocketVirtual.h"
#include "ToolResults.h"

namespace {

constexpr int kRunSeconds = 30;

FILE*& gResults = crosscheck::results();
using crosscheck::separateResults;

int connectLoopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

ZSmartPtr<ZSocketDispatcherVirtual> dispatcherOn(int fd) {
  ZSmartPtr<ZFileHandlePosix> inputHandle, outputHandle;
  ZFileHandlePosix::handleWithDescriptor(inputHandle, fd, true);
  ZFileHandlePosix::handleWithDescriptor(outputHandle, fcntl(fd, F_DUPFD_CLOEXEC, 0), true);
  ZSmartPtr<ZFileInputStream> input;
  ZFileInputStream::streamWithFileHandle(input, inputHandle);
  ZSmartPtr<ZFileOutputStream> output;
  ZFileOutputStream::streamWithFileHandle(output, outputHandle);
  ZSmartPtr<ZSocketDispatcherVirtual> dispatcher;
  ZSocketDispatcherVirtual::create(dispatcher, input, output);
  if (dispatcher) dispatcher->startReader();
  return dispatcher;
}

ZSmartPtr<ZSocketEndpoint> virtualPort(int64_t port) {
  ZSmartPtr<ZSocketEndpoint> endpoint;
  ZSocketEndpoint::createFromCString(endpoint, "127.0.0.1", port);
  return endpoint;
}

// Writes everything, waiting for room; the first count taken goes to
// *firstTaken when given.
ZResult writeAll(ZSocket* socket, const uint8_t* bytes, uint64_t length,
                 uint64_t* firstTaken = nullptr) {
  while (length > 0) {
    uint64_t sent = 0;
    ZResult r = socket->sendTo(bytes, length, &sent, nullptr);
    if (r == kZResultSocketInProgress) {
      ZResult waited = socket->pollWrite(1);
      if (waited.failed() && waited != kZResultSocketInProgress) return waited;
      continue;
    }
    if (r.failed()) return r;
    if (firstTaken) {
      *firstTaken = sent;
      firstTaken = nullptr;
    }
    bytes += sent;
    length -= sent;
  }
  return kZResultOK;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 1;
  separateResults();
  const int fd = connectLoopback(std::atoi(argv[1]));
  if (fd < 0) return 1;
  ZSmartPtr<ZSocketDispatcherVirtual> dispatcher = dispatcherOn(fd);
  if (!dispatcher) return 1;

  ZSmartPtr<ZSocketVirtual> listener, client;
  dispatcher->newSocket(listener);
  dispatcher->newSocket(client);
  if (!listener || !client) return 1;
  if (listener->bind(virtualPort(7)).failed() || listener->listen(-1).failed()) return 1;
  ignoreResult(client->connect(virtualPort(9)), "the test checks the outcome, not this call");
  if (client->waitConnected(10).failed()) return 1;
  std::vector<uint8_t> pattern(100000);
  for (size_t i = 0; i < pattern.size(); ++i)
    pattern[i] = static_cast<uint8_t>((i * 131 + 7) % 251);
  uint64_t first = 0;
  if (writeAll(client.get(), pattern.data(), pattern.size(), &first).failed()) return 1;
  std::fprintf(gResults, "first-send %llu\n", static_cast<unsigned long long>(first));
  std::fflush(gResults);

  std::vector<ZSmartPtr<ZSocket>> connections{ZSmartPtr<ZSocket>(client.get())};
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::seconds(kRunSeconds);
  static uint8_t buffer[65536];
  while (Clock::now() < deadline) {
    ZResult listening = listener->pollRead(0.01);
    if (listening.succeeded()) {
      ZSmartPtr<ZSocket> accepted;
      if (listener->accept(accepted).succeeded()) connections.push_back(accepted);
    } else if (listening != kZResultSocketEmpty) {
      std::fprintf(gResults, "end %d\n", static_cast<int>(listening.m_code));
      return 0;
    }
    for (size_t i = 0; i < connections.size();) {
      uint64_t count = 0;
      ZResult r = connections[i]->recvFrom(buffer, sizeof buffer, &count, nullptr);
      if (r.succeeded() && count > 0) r = writeAll(connections[i].get(), buffer, count);
      if (r.failed() && r != kZResultSocketEmpty) {
        // Closed by the peer, or failed with the dispatcher.
        connections.erase(connections.begin() + static_cast<ptrdiff_t>(i));
        continue;
      }
      ++i;
    }
  }
  std::fprintf(stderr, "time is up\n");
  return 1;
}
