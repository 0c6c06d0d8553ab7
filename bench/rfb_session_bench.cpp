// The VNC session against Xvnc over loopback.
//
// UpdateLatency: a change drawn on the server's screen (the whole root
// window filled with a new colour by one X client that stays connected)
// until the connection's reader reports the dirty rectangle, over 200
// changes; median and p99 in milliseconds. Each time includes the drawing
// request and its round trip, so beside it, in the same run, its anchor:
// the same fills on a display without a session. Xvnc paces its updates
// (60 a second by default), which alone puts a change up to 17 ms after
// the previous update: the row with the server at 1000 a second shows the
// session's own share.
//
// FullScreenFrames: non-incremental full-screen updates of a 1920x1080
// picture with flat areas, edges, a gradient and noise, requested one
// after the other and decoded into the framebuffer, for ZRLE and lossless
// Tight; frames per second. Beside it, its anchor: Raw, where the server
// and the client only copy.
//
// SessionSetup: a session's start until its first picture, against Xvnc,
// over 20 sessions; median and p99 in milliseconds. The set-up ends in
// three small client messages written one after the other (pixel format,
// encodings, the first update request). Beside it, its anchor: a plain
// connection to the same server until its protocol version arrives.
//
// KeyRoundTrip: a key pressed and released through a running session
// until the server's answer (a bell, which a small loopback server sends
// for every release) is reported, over 200 keys; median and p99 in
// milliseconds. Beside it, its anchor: the same 16 bytes written at once
// on a plain loopback connection and a byte answered.
//
// Needs Xvnc and the X tools; skipped with a message otherwise. Build and
// run as the README's benchmark section says (rfb_session_bench).

#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "gl/scene/imaging/ZBitmap.h"
#include "net/ZNetTesting.h"
#include "net/ZSocket.h"
#include "net/ZSocketInputStream.h"
#include "net/ZSocketOutputStream.h"
#include "session_renderer/layers/HVGLFrameBufferLayer.h"
#include "support/XDisplayClient.h"
#include "support/XvncPeer.h"
#include "viewer/framebuffer/RFBFramebuffer.h"
#include "vnc/RFBClient.h"
#include "vnc/RFBConnectionTesting_test.h"
#include "vnc/RFBLoopbackServer_test.h"
#include "vnc/RFBNetworkDest.h"
#include "vnc/RFBNetworkSource.h"

namespace {

using Clock = std::chrono::steady_clock;

// The connection with its dirty-rectangle reports and bells counted.
class TimedConnection : public RFBConnection {
 public:
  void rfbClientDidRingBell(RFBClient* client) override {
    {
      std::lock_guard<std::mutex> lock(m_reportMutex);
      ++m_bells;
    }
    m_reported.notify_all();
    RFBConnection::rfbClientDidRingBell(client);
  }
  uint64_t bells() {
    std::lock_guard<std::mutex> lock(m_reportMutex);
    return m_bells;
  }
  bool waitForBell(uint64_t after) {
    std::unique_lock<std::mutex> lock(m_reportMutex);
    return m_reported.wait_for(lock, std::chrono::seconds(5), [&] { return m_bells > after; });
  }
  void rfbClientDidUpdateFramebuffer(RFBClient* client, bool final, int64_t x, int64_t y,
                                     int64_t width, int64_t height) override {
    {
      std::lock_guard<std::mutex> lock(m_reportMutex);
      ++m_reports;
      m_last = Clock::now();
    }
    m_reported.notify_all();
    RFBConnection::rfbClientDidUpdateFramebuffer(client, final, x, y, width, height);
  }
  uint64_t reports() {
    std::lock_guard<std::mutex> lock(m_reportMutex);
    return m_reports;
  }
  // The time of the first report after `after` reports, or false.
  bool waitForReport(uint64_t after, Clock::time_point& when) {
    std::unique_lock<std::mutex> lock(m_reportMutex);
    if (!m_reported.wait_for(lock, std::chrono::seconds(5), [&] { return m_reports > after; }))
      return false;
    when = m_last;
    return true;
  }

 private:
  std::mutex m_reportMutex;
  std::condition_variable m_reported;
  uint64_t m_reports = 0;
  uint64_t m_bells = 0;
  Clock::time_point m_last;
};

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t index = std::min(values.size() - 1, static_cast<size_t>(p * values.size()));
  return values[index];
}

// 0xRRGGBB, never black (the empty screen) and never twice the same in a
// row.
uint32_t colour(int i) {
  const uint32_t n = static_cast<uint32_t>(i) + 1;
  return ((n * 37) & 0xFF) << 16 | ((n * 91) & 0xFF) << 8 | ((n * 53) & 0xFF);
}

constexpr int kChanges = 200;

void reportLatencies(benchmark::State& state, const std::vector<double>& ms) {
  state.counters["median_ms"] = percentile(ms, 0.5);
  state.counters["p99_ms"] = percentile(ms, 0.99);
  // A wait that hits only some of the runs shows in the mean.
  double sum = 0;
  for (double v : ms) sum += v;
  state.counters["mean_ms"] = ms.empty() ? 0 : sum / static_cast<double>(ms.size());
}

void BM_UpdateLatency(benchmark::State& state) {
  if (!wztest::XvncPeer::available()) return state.SkipWithError("Xvnc is not installed");
  wztest::XvncPeer server;
  wztest::XvncPeer::Options options;
  options.width = 640;
  options.height = 480;
  options.extraArguments = {"-FrameRate", std::to_string(state.range(0))};
  if (!server.start(options)) return state.SkipWithError("Xvnc did not start");
  wztest::XDisplayClient painter;
  if (!painter.open(server.display())) return state.SkipWithError("no X connection");
  ZSmartPtr<TimedConnection> connection = new TimedConnection;
  ZSmartPtr<HVRemoteConnectionInitArgs> args;
  HVRemoteConnectionInitArgs::create(args, rfbtest::recordForPort(server.port()));
  connection->init(args);
  rfbtest::Session session;
  session.connection = connection.get();
  session.connection->setDelegate(session.renderer);
  session.observer->attach(connection);
  if (connection->start().failed() ||
      !session.observer->waitFor([](const rfbtest::Events& e) { return e.fetched > 0; }))
    return state.SkipWithError("no first picture");
  std::vector<double> ms;
  for (auto _ : state) {
    ms.clear();
    for (int i = 0; i < kChanges; ++i) {
      const uint64_t before = connection->reports();
      const auto start = Clock::now();
      if (!painter.fillRect(0, 0, 640, 480, colour(i)))
        return state.SkipWithError("the fill failed");
      Clock::time_point reported;
      if (!connection->waitForReport(before, reported))
        return state.SkipWithError("no report for a change");
      ms.push_back(std::chrono::duration<double, std::milli>(reported - start).count());
    }
  }
  reportLatencies(state, ms);
  session.stop();
}
BENCHMARK(BM_UpdateLatency)
    ->ArgName("server_fps")
    ->Arg(60)
    ->Arg(1000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The anchor: the same fills, drawn and synchronised, without a session.
void BM_UpdateLatencyAnchorFill(benchmark::State& state) {
  if (!wztest::XvncPeer::available()) return state.SkipWithError("Xvnc is not installed");
  wztest::XvncPeer server;
  wztest::XvncPeer::Options options;
  options.width = 640;
  options.height = 480;
  if (!server.start(options)) return state.SkipWithError("Xvnc did not start");
  wztest::XDisplayClient painter;
  if (!painter.open(server.display())) return state.SkipWithError("no X connection");
  std::vector<double> ms;
  for (auto _ : state) {
    ms.clear();
    for (int i = 0; i < kChanges; ++i) {
      const auto start = Clock::now();
      if (!painter.fillRect(0, 0, 640, 480, colour(i)))
        return state.SkipWithError("the fill failed");
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
  }
  reportLatencies(state, ms);
}
BENCHMARK(BM_UpdateLatencyAnchorFill)->Iterations(1)->Unit(benchmark::kMillisecond);

constexpr int kSessions = 20;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void BM_SessionSetup(benchmark::State& state) {
  if (!wztest::XvncPeer::available()) return state.SkipWithError("Xvnc is not installed");
  wztest::XvncPeer server;
  if (!server.start()) return state.SkipWithError("Xvnc did not start");
  std::vector<double> ms;
  for (auto _ : state) {
    ms.clear();
    for (int i = 0; i < kSessions; ++i) {
      rfbtest::Session session;
      if (!session.create(rfbtest::recordForPort(server.port())))
        return state.SkipWithError("no connection");
      const auto start = Clock::now();
      if (session.connection->start().failed() ||
          !session.observer->waitFor([](const rfbtest::Events& e) { return e.fetched > 0; }))
        return state.SkipWithError("no first picture");
      ms.push_back(msSince(start));
      session.stop();
    }
  }
  reportLatencies(state, ms);
}
BENCHMARK(BM_SessionSetup)->Iterations(1)->Unit(benchmark::kMillisecond);

// A plain connection until the server's protocol version is read.
void BM_SessionSetupAnchorGreeting(benchmark::State& state) {
  if (!wztest::XvncPeer::available()) return state.SkipWithError("Xvnc is not installed");
  wztest::XvncPeer server;
  if (!server.start()) return state.SkipWithError("Xvnc did not start");
  std::vector<double> ms;
  for (auto _ : state) {
    ms.clear();
    for (int i = 0; i < kSessions; ++i) {
      const auto start = Clock::now();
      ZSmartPtr<ZSocket> socket;
      ZSocket::createStream(socket, kZSocketFamilyIPv4);
      if (!socket ||
          socket->connectWithTimeout(wztest::loopback(kZSocketFamilyIPv4, server.port()), 10)
              .failed())
        return state.SkipWithError("no connection");
      ZSmartPtr<ZSocketInputStream> in;
      ZSocketInputStream::create(in, socket);
      ZSmartPtr<RFBNetworkSource> source = new RFBNetworkSource(in);
      source->setTimeout(10);
      uint8_t version[12];
      if (source->readExactly(version, sizeof version).failed())
        return state.SkipWithError("no protocol version");
      ms.push_back(msSince(start));
    }
  }
  reportLatencies(state, ms);
}
BENCHMARK(BM_SessionSetupAnchorGreeting)->Iterations(1)->Unit(benchmark::kMillisecond);

// A small RFB server on loopback for one session: security None, a 4x4
// screen, a whole picture for each full update request (incremental ones
// wait, as a server with no change holds them), and a bell for every key
// release.
void serveKeySession(rfbtest::LoopbackServer& server, int fd) {
  const auto be16 = [](uint32_t v) {
    return std::string{static_cast<char>(v >> 8), static_cast<char>(v)};
  };
  std::string got;
  if (!server.sendAll(fd, "RFB 003.008\n") || !server.readCount(fd, 12) ||
      !server.sendAll(fd, std::string("\x01\x01", 2)) || !server.readCount(fd, 1) ||
      !server.sendAll(fd, std::string(4, '\0')) || !server.readCount(fd, 1))
    return;
  const std::string pixelFormat("\x20\x18\x00\x01\x00\xff\x00\xff\x00\xff\x10\x08\x00\0\0\0",
                                16);
  if (!server.sendAll(fd, be16(4) + be16(4) + pixelFormat + std::string("\0\0\0\x01", 4) + "b"))
    return;
  size_t pixelBytes = 4;
  for (;;) {
    got.clear();
    if (!server.readCount(fd, 1, &got)) return;
    const auto type = static_cast<uint8_t>(got[0]);
    got.clear();
    switch (type) {
      case 0:
        if (!server.readCount(fd, 19, &got)) return;
        pixelBytes = static_cast<uint8_t>(got[3]) / 8;
        break;
      case 2: {
        if (!server.readCount(fd, 3, &got)) return;
        const size_t count = static_cast<uint8_t>(got[1]) << 8 | static_cast<uint8_t>(got[2]);
        if (!server.readCount(fd, 4 * count)) return;
        break;
      }
      case 3:
        if (!server.readCount(fd, 9, &got)) return;
        if (got[0] == 0 &&
            !server.sendAll(fd, std::string("\0\0\0\x01\0\0\0\0", 8) + be16(4) + be16(4) +
                                    std::string(4, '\0') + std::string(16 * pixelBytes, '\x11')))
          return;
        break;
      case 4:
        if (!server.readCount(fd, 7, &got)) return;
        if (got[0] == 0 && !server.sendAll(fd, std::string(1, '\x02'))) return;
        break;
      case 5:
        if (!server.readCount(fd, 5)) return;
        break;
      case 6: {
        if (!server.readCount(fd, 7, &got)) return;
        const uint32_t length = static_cast<uint8_t>(got[3]) << 24 |
                                static_cast<uint8_t>(got[4]) << 16 |
                                static_cast<uint8_t>(got[5]) << 8 | static_cast<uint8_t>(got[6]);
        if (length > (1u << 20) || !server.readCount(fd, length)) return;
        break;
      }
      default: return;
    }
  }
}

void BM_KeyRoundTrip(benchmark::State& state) {
  rfbtest::LoopbackServer server;
  server.start([&server](int fd) { serveKeySession(server, fd); });
  ZSmartPtr<TimedConnection> connection = new TimedConnection;
  ZSmartPtr<HVRemoteConnectionInitArgs> args;
  HVRemoteConnectionInitArgs::create(args, rfbtest::recordForPort(server.port()));
  connection->init(args);
  rfbtest::Session session;
  session.connection = connection.get();
  session.connection->setDelegate(session.renderer);
  session.observer->attach(connection);
  if (connection->start().failed() ||
      !session.observer->waitFor(
          [](const rfbtest::Events& e) { return e.fetched > 0 || !e.finished.empty(); }) ||
      session.observer->events().fetched == 0)
    return state.SkipWithError("no first picture");
  std::vector<double> ms;
  for (auto _ : state) {
    ms.clear();
    for (int i = 0; i < kChanges; ++i) {
      const uint64_t before = connection->bells();
      const auto start = Clock::now();
      if (connection->sendKeyEvent('a', true).failed() ||
          connection->sendKeyEvent('a', false).failed())
        return state.SkipWithError("the key was not sent");
      if (!connection->waitForBell(before)) return state.SkipWithError("no answer to a key");
      ms.push_back(msSince(start));
    }
  }
  reportLatencies(state, ms);
  session.stop();
  server.stop();
}
BENCHMARK(BM_KeyRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond);

// The anchor: a key's 16 bytes in one write on a plain loopback connection
// and a byte answered.
void BM_KeyRoundTripAnchorLoopback(benchmark::State& state) {
  rfbtest::LoopbackServer server;
  server.start([&server](int fd) {
    while (server.readCount(fd, 16))
      if (!server.sendAll(fd, std::string(1, '\x02'))) return;
  });
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(server.port()));
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (fd >= 0) close(fd);
    return state.SkipWithError("no connection");
  }
  std::vector<double> ms;
  for (auto _ : state) {
    ms.clear();
    for (int i = 0; i < kChanges; ++i) {
      const auto start = Clock::now();
      char answer = 0;
      if (!rfbtest::LoopbackServer::sendAll(fd, std::string(16, '\x04')) ||
          recv(fd, &answer, 1, 0) != 1) {
        close(fd);
        return state.SkipWithError("no answer");
      }
      ms.push_back(msSince(start));
    }
  }
  close(fd);
  reportLatencies(state, ms);
  server.stop();
}
BENCHMARK(BM_KeyRoundTripAnchorLoopback)->Iterations(1)->Unit(benchmark::kMillisecond);

wztest::XvncPicture fullHDPicture() {
  wztest::XvncPicture p;
  p.width = 1920;
  p.height = 1080;
  p.rgba.resize(static_cast<size_t>(p.width * p.height * 4));
  uint32_t seed = 7;
  for (int64_t y = 0; y < p.height; ++y)
    for (int64_t x = 0; x < p.width; ++x) {
      uint8_t* q = p.pixel(x, y);
      seed = seed * 1103515245u + 12345u;
      if (y < p.height / 4) {
        q[0] = 0x20, q[1] = 0x60, q[2] = 0xC0;
      } else if (y < p.height / 2) {
        const bool check = ((x / 7) + (y / 5)) % 2;
        q[0] = check ? 0xFF : 0x10, q[1] = check ? 0xF0 : 0x10, q[2] = check ? 0x00 : 0x80;
      } else if (y < 3 * p.height / 4) {
        q[0] = static_cast<uint8_t>(x * 255 / p.width), q[1] = static_cast<uint8_t>(y);
        q[2] = static_cast<uint8_t>((x + y) / 2);
      } else {
        q[0] = static_cast<uint8_t>(seed >> 24), q[1] = static_cast<uint8_t>(seed >> 16);
        q[2] = static_cast<uint8_t>(seed >> 8);
      }
      q[3] = 0xFF;
    }
  return p;
}

// Full-screen frames in one encoding (0: Raw, 7: Tight, 16: ZRLE).
void BM_FullScreenFrames(benchmark::State& state) {
  if (!wztest::XvncPeer::available()) return state.SkipWithError("Xvnc is not installed");
  wztest::XvncPeer server;
  wztest::XvncPeer::Options options;
  options.width = 1920;
  options.height = 1080;
  if (!server.start(options) || !server.showPicture(fullHDPicture()))
    return state.SkipWithError("Xvnc did not start or show the picture");

  ZSmartPtr<RFBFramebuffer> fb = new RFBFramebuffer(0);
  ZSmartPtr<HVGLFrameBufferLayer> layer;
  HVGLFrameBufferLayer::create(layer, fb);
  ZSmartPtr<RFBClient> client =
      new RFBClient(kZBitmapFormatRGB565, kZBitmapFormatBGRA32, layer, nullptr, nullptr);
  ZSmartPtr<ZSocket> socket;
  ZSocket::createStream(socket, kZSocketFamilyIPv4);
  if (!socket ||
      socket->connectWithTimeout(wztest::loopback(kZSocketFamilyIPv4, server.port()), 10).failed())
    return state.SkipWithError("no connection");
  ZSmartPtr<ZSocketInputStream> in;
  ZSmartPtr<ZSocketOutputStream> out;
  ZSocketInputStream::create(in, socket);
  ZSocketOutputStream::create(out, socket);
  client->attachStreams(in, out);
  client->source()->setTimeout(20);
  std::string version, user;
  std::vector<int32_t> types;
  bool ultra = false, tls = false, vencrypt = false, select = false, byRequest = false;
  ZResult code{1};
  const bool ready = client->protocolVersionMessage(version).succeeded() &&
                     client->dest()->sendProtocolVersionMessage(3, 8).succeeded() &&
                     client->securityMessage(types, ultra, tls, vencrypt).succeeded() &&
                     client->dest()->sendSecurityMessage(1).succeeded() &&
                     client->securityResultMessage(code).succeeded() && code == kZResultOK &&
                     client->dest()->sendClientInitMessage(1).succeeded() &&
                     client->serverInitMessage(select, user, byRequest).succeeded();
  if (!ready) return state.SkipWithError("handshake failed");
  client->setFramebufferBpp(32);
  ignoreResult(fb->setPhysicalSize(client->width(), client->height()),
               "the benchmark times the call; the tests check its result");
  const int32_t encodings[] = {static_cast<int32_t>(state.range(0)), -224};
  if (client->sendPixelFormatForBpp(32).failed() ||
      client->dest()->sendSetEncodingsMessage(encodings, 2).failed())
    return state.SkipWithError("set-up failed");
  int64_t frames = 0;
  for (auto _ : state) {
    client->setFramebufferComplete(false);
    if (client->sendFramebufferUpdateRequest(false, 0, 0, 0, 0).failed())
      return state.SkipWithError("request failed");
    while (!client->isFramebufferComplete()) {
      bool update = false, display = false;
      if (client->processServerMessage(update, display).failed())
        return state.SkipWithError("update failed");
    }
    ++frames;
  }
  state.counters["fps"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FullScreenFrames)
    ->ArgName("encoding")
    ->Arg(0)
    ->Arg(16)
    ->Arg(7)
    ->MinTime(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
