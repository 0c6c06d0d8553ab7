// The VNC server message reader replaying streams recorded from Xvnc: a
// full-HD screen with a picture that scrolls, recorded once per encoding
// (Raw, Hextile, Tight lossless, Tight JPEG, ZRLE) and decoded from memory
// into a real framebuffer. frame_time is the time per FramebufferUpdate.
// Beside each, in the same run, its floors: the same Raw bytes copied with
// memcpy, the same zlib payloads inflated, the same JPEG payloads decoded by
// libjpeg-turbo, and the same CopyRect rows moved (the scrolls); a replay's
// floor is the sum of its floors; BM_RawReplayVsMemcpy gives the Raw
// replay's share of its floor, the two interleaved, also over Raw updates
// made here (RawSynthetic), which need no server. The recordings need
// Xvnc and the X tools (they are skipped with a message otherwise).
//
// Build and run as the README's benchmark section says (rfb_decode_bench).

#include <benchmark/benchmark.h>
#include <turbojpeg.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "foundation/ZData.h"
#include "foundation/ZDataInputStream.h"
#include "foundation/ZDataOutputStream.h"
#include "foundation/ZLogger.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "net/ZSocket.h"
#include "net/ZNetTesting.h"
#include "net/ZSocketInputStream.h"
#include "net/ZSocketOutputStream.h"
#include "session_renderer/layers/HVGLFrameBufferLayer.h"
#include "support/XvncPeer.h"
#include "viewer/framebuffer/RFBFramebuffer.h"
#include "vnc/RFBBytes.h"
#include "vnc/RFBClient.h"
#include "vnc/RFBNetworkDest.h"
#include "vnc/RFBNetworkSource.h"
#include "vnc/RFBPeerTesting_test.h"

namespace {

constexpr int64_t kWidth = 1920, kHeight = 1080;
constexpr int kScrollFrames = 30;
constexpr int kScrollStep = 24;

// Copies every byte read through it once recording is on.
class TeeInputStream : public ZInputStream {
 public:
  static constexpr const char kTeeName[] = "TeeInputStream";
  explicit TeeInputStream(ZInputStream* inner) : m_inner(inner) {}
  const char* className() const override { return kTeeName; }
  ZResult waitForDataWithTimeout(double seconds) override {
    return m_inner->waitForDataWithTimeout(seconds);
  }
  ZResult read(void* buffer, uint64_t length, uint64_t* bytesRead) override {
    ZResult r = m_inner->read(buffer, length, bytesRead);
    if (recording && r.succeeded() && bytesRead)
      recorded.append(static_cast<const char*>(buffer), *bytesRead);
    return r;
  }
  void setTimeout(double seconds) override { m_inner->setTimeout(seconds); }
  bool recording = false;
  std::string recorded;

 private:
  ZSmartPtr<ZInputStream> m_inner;
};

struct Recording {
  std::string name;
  std::string bytes;
  int frames = 0;
};

wztest::XvncPicture picture() {
  wztest::XvncPicture p;
  p.width = kWidth;
  p.height = kHeight;
  p.rgba.resize(static_cast<size_t>(kWidth * kHeight * 4));
  uint32_t seed = 7;
  for (int64_t y = 0; y < kHeight; ++y)
    for (int64_t x = 0; x < kWidth; ++x) {
      uint8_t* q = p.pixel(x, y);
      const int64_t band = (y / 135) % 4;
      seed = seed * 1103515245u + 12345u;
      if (band == 0) {  // window-like flat areas with text-like strokes
        const bool stroke = (x % 9 < 2 && y % 14 < 10) || (y % 14 == 11 && x % 40 < 30);
        q[0] = stroke ? 0x20 : 0xF0, q[1] = stroke ? 0x20 : 0xF0, q[2] = stroke ? 0x30 : 0xF4;
      } else if (band == 1) {  // gradient
        q[0] = static_cast<uint8_t>(x * 255 / kWidth), q[1] = static_cast<uint8_t>(y % 256),
        q[2] = static_cast<uint8_t>(128 + (x + y) % 64);
      } else if (band == 2) {  // photo-like noise over a gradient
        q[0] = static_cast<uint8_t>((x / 4 + (seed >> 28)) % 256),
        q[1] = static_cast<uint8_t>((y / 3 + (seed >> 26)) % 256),
        q[2] = static_cast<uint8_t>(((x + y) / 5) % 256);
      } else {  // few colours
        const int c = static_cast<int>((x / 60 + y / 45) % 5);
        q[0] = static_cast<uint8_t>(c * 50), q[1] = static_cast<uint8_t>(255 - c * 40),
        q[2] = static_cast<uint8_t>(c * 20);
      }
      q[3] = 0xFF;
    }
  return p;
}

// Connects, then records everything the server sends after ServerInit for
// a full picture and kScrollFrames scrolled ones.
bool record(wztest::XvncPeer& peer, const std::vector<int32_t>& encodings, Recording& out) {
  ZSmartPtr<ZSocket> socket;
  ZSocket::createStream(socket, kZSocketFamilyIPv4);
  if (!socket ||
      socket->connectWithTimeout(wztest::loopback(kZSocketFamilyIPv4, peer.port()), 10).failed())
    return false;
  ZSmartPtr<ZSocketInputStream> in;
  ZSmartPtr<ZSocketOutputStream> outStream;
  ZSocketInputStream::create(in, socket);
  ZSocketOutputStream::create(outStream, socket);
  ZSmartPtr<TeeInputStream> tee = new TeeInputStream(in);
  ZSmartPtr<RFBFramebuffer> fb = new RFBFramebuffer(0);
  ZSmartPtr<HVGLFrameBufferLayer> layer;
  HVGLFrameBufferLayer::create(layer, fb);
  ZSmartPtr<RFBClient> client =
      new RFBClient(kZBitmapFormatRGB565, kZBitmapFormatRGBA32, layer, nullptr, nullptr);
  client->attachStreams(tee, outStream);
  client->source()->setTimeout(30);
  if (!rfbTestHandshakeWithoutAuthentication(client)) return false;
  client->setFramebufferBpp(32);
  ignoreResult(fb->setPhysicalSize(client->width(), client->height()),
               "the benchmark times the call; the tests check its result");
  ignoreResult(client->sendPixelFormatForBpp(32),
               "the benchmark times the call; the tests check its result");
  ignoreResult(client->dest()->sendSetEncodingsMessage(encodings.data(), encodings.size()),
               "the benchmark times the call; the tests check its result");
  tee->recording = true;
  bool update = false, display = false;
  ignoreResult(client->sendFramebufferUpdateRequest(false, 0, 0, 0, 0),
               "the benchmark times the call; the tests check its result");
  while (!client->isFramebufferComplete()) {
    if (ZResult r = client->processServerMessage(update, display); r.failed()) {
      std::fprintf(stderr, "rfb_decode_bench: first picture: %d\n", static_cast<int>(r));
      return false;
    }
  }
  out.frames = 1;
  for (int k = 1; k <= kScrollFrames; ++k) {
    const std::string y = std::to_string(-k * kScrollStep);
    const int moved =
        peer.runClient({"xdotool", "search", "--classname", "xwud", "windowmove", "%@", "0", y});
    ignoreResult(client->sendFramebufferUpdateRequest(true, 0, 0, 0, 0),
                 "the benchmark times the call; the tests check its result");
    do {
      if (ZResult r = client->processServerMessage(update, display); r.failed()) {
        std::fprintf(stderr, "rfb_decode_bench: frame %d (xdotool %d): %d\n", k, moved,
                     static_cast<int>(r));
        return false;
      }
    } while (!update);
    ++out.frames;
  }
  tee->recording = false;
  out.bytes = tee->recorded;
  return true;
}

// Raw updates made here, needing no server: kScrollFrames + 1 of them,
// each the whole screen in bands of 120 rows from one picture shifted a
// little each frame, then a 700x500 rectangle at (611, 301).
Recording syntheticRaw() {
  Recording rec;
  rec.name = "RawSynthetic";
  const wztest::XvncPicture p = picture();
  const auto be16 = [&](uint64_t v) {
    rec.bytes.push_back(static_cast<char>(v >> 8 & 0xFF));
    rec.bytes.push_back(static_cast<char>(v & 0xFF));
  };
  const auto rect = [&](int64_t x, int64_t y, int64_t w, int64_t h, int64_t shift) {
    be16(static_cast<uint64_t>(x)), be16(static_cast<uint64_t>(y));
    be16(static_cast<uint64_t>(w)), be16(static_cast<uint64_t>(h));
    rec.bytes.append(4, '\0');  // Raw
    for (int64_t j = y; j < y + h; ++j)
      rec.bytes.append(reinterpret_cast<const char*>(p.rgba.data()) +
                           ((j + shift) % kHeight * kWidth + x) * 4,
                       static_cast<size_t>(w * 4));
  };
  constexpr int64_t kBand = 120;
  for (int frame = 0; frame <= kScrollFrames; ++frame) {
    rec.bytes.append(2, '\0');  // FramebufferUpdate, padding
    be16(kHeight / kBand + 1);
    for (int64_t y = 0; y < kHeight; y += kBand) rect(0, y, kWidth, kBand, frame * kScrollStep);
    rect(611, 301, 700, 500, frame);
  }
  rec.frames = kScrollFrames + 1;
  return rec;
}

std::map<std::string, Recording>& recordings() {
  static std::map<std::string, Recording> all = [] {
    std::map<std::string, Recording> r;
    r["RawSynthetic"] = syntheticRaw();
    if (!wztest::XvncPeer::available()) {
      std::fprintf(stderr, "rfb_decode_bench: Xvnc or the X tools are missing, nothing to replay\n");
      return r;
    }
    wztest::XvncPeer peer;
    wztest::XvncPeer::Options options;
    options.width = kWidth;
    options.height = kHeight;
    if (!peer.start(options) || !peer.showPicture(picture())) {
      std::fprintf(stderr, "rfb_decode_bench: Xvnc did not start or show the picture\n");
      return r;
    }
    const struct {
      const char* name;
      std::vector<int32_t> encodings;
    } kinds[] = {
        {"Raw", {0, 1, -239}},
        {"Hextile", {5, 1, -239}},
        {"Tight", {7, 1, -239, -224, -255}},
        {"TightJPEG", {7, 1, -239, -224, -24}},
        {"ZRLE", {16, 1, -239}},
    };
    for (const auto& k : kinds) {
      // Each recording starts from the same screen.
      peer.runClient({"xdotool", "search", "--classname", "xwud", "windowmove", "%@", "0", "0"});
      Recording rec;
      rec.name = k.name;
      if (record(peer, k.encodings, rec)) r[k.name] = rec;
      else std::fprintf(stderr, "rfb_decode_bench: recording %s failed\n", k.name);
    }
    return r;
  }();
  return all;
}

// The payloads the floors work on, taken from a recorded stream.
struct Payloads {
  struct Raw {
    uint64_t x, y, w, h;
    std::string pixels;
  };
  std::vector<Raw> raw;                         // Raw rectangles and their pixels
  struct Copy {
    uint64_t sx, sy, x, y, w, h;
  };
  std::vector<Copy> copies;                     // CopyRect rectangles
  std::vector<std::pair<int, std::string>> zlib;  // (stream, bytes); -1 resets all
  std::vector<std::string> jpeg;
  uint64_t inflatedRoom = 0;                    // largest rectangle, w x h x 4
  double parsed = 0;                            // share of the stream walked
};

uint64_t compactLength(const std::string& s, size_t& at) {
  uint64_t n = 0;
  for (int i = 0; i < 3; ++i) {
    const auto b = static_cast<uint8_t>(s[at++]);
    if (i == 2) return n | uint64_t{b} << 14;
    n |= uint64_t{b & 0x7Fu} << (7 * i);
    if (!(b & 0x80)) break;
  }
  return n;
}

Payloads payloads(const std::string& s) {
  Payloads p;
  size_t at = 0;
  const auto* u = reinterpret_cast<const uint8_t*>(s.data());
  while (at < s.size() && u[at] == 0) {
    const uint16_t count = rfbGet16(u + at + 2);
    at += 4;
    for (uint16_t i = 0; i < count; ++i) {
      const uint64_t x = rfbGet16(u + at), y = rfbGet16(u + at + 2);
      const uint64_t w = rfbGet16(u + at + 4), h = rfbGet16(u + at + 6);
      const auto e = static_cast<int32_t>(rfbGet32(u + at + 8));
      at += 12;
      p.inflatedRoom = std::max(p.inflatedRoom, w * h * 4);
      if (e == 0) {
        p.raw.push_back({x, y, w, h, s.substr(at, w * h * 4)});
        at += w * h * 4;
      } else if (e == 1) {
        p.copies.push_back({rfbGet16(u + at), rfbGet16(u + at + 2), x, y, w, h});
        at += 4;
      } else if (e == -239) {
        at += w * h * 4 + (w + 7) / 8 * h;
      } else if (e == 16) {
        const uint32_t n = rfbGet32(u + at);
        p.zlib.emplace_back(0, s.substr(at + 4, n));
        at += 4 + n;
      } else if (e == 7) {
        const uint8_t c = u[at++];
        for (int k = 0; k < 4; ++k)
          if (c >> k & 1) p.zlib.emplace_back(-1 - k, std::string());
        const int t = c >> 4;
        if (t == 8) {
          at += 3;
        } else if (t == 9) {
          const uint64_t n = compactLength(s, at);
          p.jpeg.push_back(s.substr(at, n));
          at += n;
        } else {
          uint64_t bits = 24;
          if (c & 0x40) {
            const uint8_t filter = u[at++];
            if (filter == 1) {
              const int colours = u[at++] + 1;
              at += static_cast<size_t>(colours) * 3;
              bits = colours == 2 ? 1 : 8;
            }
          }
          const uint64_t rowBytes = (w * bits + 7) / 8;
          if (rowBytes * h < 12) {
            at += rowBytes * h;
          } else {
            const uint64_t n = compactLength(s, at);
            p.zlib.emplace_back(t & 3, s.substr(at, n));
            at += n;
          }
        }
      } else if (e == -224) {
        break;  // LastRect: the update ends here
      } else if (e != -223) {
        p.parsed = static_cast<double>(at) / static_cast<double>(s.size());
        return p;  // an encoding the floors do not need
      }
    }
  }
  p.parsed = static_cast<double>(at) / static_cast<double>(s.size());
  return p;
}

// The CopyRect rows of a recording, moved within a full-HD frame.
void moveCopies(std::vector<uint8_t>& frame, const Payloads& p) {
  for (const auto& c : p.copies) {
    const auto move = [&](uint64_t j) {
      std::memmove(frame.data() + ((c.y + j) * kWidth + c.x) * 4,
                   frame.data() + ((c.sy + j) * kWidth + c.sx) * 4, c.w * 4);
    };
    if (c.sy < c.y)
      for (uint64_t j = c.h; j-- > 0;) move(j);
    else
      for (uint64_t j = 0; j < c.h; ++j) move(j);
  }
}

// A client reading a recording from memory into a full-HD framebuffer.
struct Replayer {
  ZSmartPtr<RFBFramebuffer> fb = new RFBFramebuffer(0);
  ZSmartPtr<HVGLFrameBufferLayer> layer;
  ZSmartPtr<ZMutableData> sent;
  ZSmartPtr<ZDataOutputStream> output;
  ZSmartPtr<RFBClient> client;
  Replayer() {
    HVGLFrameBufferLayer::create(layer, fb);
    fb->setInternalFormat(kZBitmapFormatRGBA32);
    ignoreResult(fb->setPhysicalSize(kWidth, kHeight),
                 "the benchmark times the call; the tests check its result");
    ZMutableData::data(sent);
    ZDataOutputStream::streamWithData(output, sent);
  }
  // A fresh client at the recording's start (not part of the time).
  void rewind(const Recording& rec) {
    ZSmartPtr<ZDataInputStream> input;
    ZDataInputStream::streamWithBytes(input, rec.bytes.data(), rec.bytes.size());
    client = new RFBClient(kZBitmapFormatRGB565, kZBitmapFormatRGBA32, layer, nullptr, nullptr);
    client->attachStreams(input, output);
    ignoreResult(client->sendPixelFormatForBpp(32),
                 "the benchmark times the call; the tests check its result");
  }
  // Every frame; false when one failed.
  bool run(const Recording& rec) {
    int frames = 0;
    bool update = false, display = false;
    while (frames < rec.frames && client->processServerMessage(update, display).succeeded())
      frames += update;
    return frames == rec.frames;
  }
};

void replay(benchmark::State& state, const std::string& name) {
  auto found = recordings().find(name);
  if (found == recordings().end()) {
    state.SkipWithError("no recording");
    return;
  }
  const Recording& rec = found->second;
  Replayer replayer;
  for (auto _ : state) {
    state.PauseTiming();
    replayer.rewind(rec);
    state.ResumeTiming();
    if (!replayer.run(rec)) state.SkipWithError("replay failed");
  }
  state.counters["frame_time"] = benchmark::Counter(
      rec.frames, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * rec.bytes.size()));
}

void BM_Replay(benchmark::State& state, const char* name) { replay(state, name); }

// The Raw floor: the rectangles' rows copied with memcpy to where each
// lies, as the framebuffer needs, and the scrolls as row moves.
void copyRawFloor(std::vector<uint8_t>& frame, const Payloads& p) {
  moveCopies(frame, p);
  for (const auto& r : p.raw)
    for (uint64_t j = 0; j < r.h && r.y + j < static_cast<uint64_t>(kHeight); ++j)
      std::memcpy(frame.data() + ((r.y + j) * kWidth + r.x) * 4, r.pixels.data() + j * r.w * 4,
                  r.w * 4);
  benchmark::DoNotOptimize(frame.data());
}

void BM_RawFloorMemcpy(benchmark::State& state) {
  auto found = recordings().find("Raw");
  if (found == recordings().end()) {
    state.SkipWithError("no recording");
    return;
  }
  const Payloads p = payloads(found->second.bytes);
  std::vector<uint8_t> frame(static_cast<size_t>(kWidth * kHeight * 4));
  uint64_t bytes = 0;
  for (const auto& r : p.raw) bytes += r.pixels.size();
  for (auto _ : state) copyRawFloor(frame, p);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["frame_time"] =
      benchmark::Counter(found->second.frames,
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The Raw replay as a share of its memcpy floor, stably: each round times
// the floor and then the replay, back to back, and the counter ratio is
// the median over the rounds of floor time / replay time (1 would be
// memcpy's own speed); replay_ms and floor_ms are the medians of each. On
// the recording from Xvnc, and on Raw updates made here (RawSynthetic:
// whole screens in bands and a rectangle in the middle).
void BM_RawReplayVsMemcpy(benchmark::State& state, const char* name) {
  auto found = recordings().find(name);
  if (found == recordings().end()) {
    state.SkipWithError("no recording");
    return;
  }
  const Recording& rec = found->second;
  const Payloads p = payloads(rec.bytes);
  std::vector<uint8_t> frame(static_cast<size_t>(kWidth * kHeight * 4));
  Replayer replayer;
  std::vector<double> ratios, replays, floors;
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    for (int64_t round = 0; round < state.range(0); ++round) {
      const auto start = Clock::now();
      copyRawFloor(frame, p);
      const double floor = std::chrono::duration<double>(Clock::now() - start).count();
      replayer.rewind(rec);
      const auto begun = Clock::now();
      if (!replayer.run(rec)) {
        state.SkipWithError("replay failed");
        return;
      }
      const double replay = std::chrono::duration<double>(Clock::now() - begun).count();
      ratios.push_back(floor / replay);
      replays.push_back(replay * 1000);
      floors.push_back(floor * 1000);
    }
  }
  const auto median = [](std::vector<double>& v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
  };
  state.counters["ratio"] = median(ratios);
  state.counters["replay_ms"] = median(replays);
  state.counters["floor_ms"] = median(floors);
}

// The scrolls' share of every floor: the same CopyRect rows moved.
void BM_CopyFloor(benchmark::State& state, const char* name) {
  auto found = recordings().find(name);
  if (found == recordings().end()) {
    state.SkipWithError("no recording");
    return;
  }
  const Payloads p = payloads(found->second.bytes);
  std::vector<uint8_t> frame(static_cast<size_t>(kWidth * kHeight * 4));
  for (auto _ : state) {
    moveCopies(frame, p);
    benchmark::DoNotOptimize(frame.data());
  }
  state.counters["frame_time"] =
      benchmark::Counter(found->second.frames,
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["copies"] = static_cast<double>(p.copies.size());
  state.counters["parsed"] = p.parsed;
}

void BM_InflateFloor(benchmark::State& state, const char* name) {
  auto found = recordings().find(name);
  if (found == recordings().end()) {
    state.SkipWithError("no recording");
    return;
  }
  const Payloads p = payloads(found->second.bytes);
  std::vector<uint8_t> out(std::max<uint64_t>(p.inflatedRoom, 1));
  for (auto _ : state) {
    z_stream streams[4] = {};
    bool ready[4] = {};
    for (const auto& [id, bytes] : p.zlib) {
      if (id < 0) {
        if (ready[-1 - id]) inflateEnd(&streams[-1 - id]);
        ready[-1 - id] = false;
        continue;
      }
      z_stream& z = streams[id];
      if (!ready[id]) {
        z = z_stream{};
        inflateInit(&z);
        ready[id] = true;
      }
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
      z.avail_in = static_cast<uInt>(bytes.size());
      while (z.avail_in > 0) {
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        if (inflate(&z, Z_SYNC_FLUSH) != Z_OK) break;
      }
    }
    for (int k = 0; k < 4; ++k)
      if (ready[k]) inflateEnd(&streams[k]);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["frame_time"] =
      benchmark::Counter(found->second.frames,
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_JPEGFloor(benchmark::State& state) {
  auto found = recordings().find("TightJPEG");
  if (found == recordings().end()) {
    state.SkipWithError("no recording");
    return;
  }
  const Payloads p = payloads(found->second.bytes);
  tjhandle tj = tjInitDecompress();
  std::vector<uint8_t> out(static_cast<size_t>(kWidth * kHeight * 4));
  for (auto _ : state) {
    for (const auto& j : p.jpeg) {
      int w = 0, h = 0, sub = 0, space = 0;
      auto* bytes = reinterpret_cast<unsigned char*>(const_cast<char*>(j.data()));
      if (tjDecompressHeader3(tj, bytes, static_cast<unsigned long>(j.size()), &w, &h, &sub,
                              &space) != 0 ||
          static_cast<uint64_t>(w) * h * 4 > out.size())
        continue;
      tjDecompress2(tj, bytes, static_cast<unsigned long>(j.size()), out.data(), w, w * 4, h,
                    TJPF_RGBA, 0);
    }
    benchmark::DoNotOptimize(out.data());
  }
  tjDestroy(tj);
  state.counters["frame_time"] =
      benchmark::Counter(found->second.frames,
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["jpeg_rects"] = static_cast<double>(p.jpeg.size());
}

// Lines are formatted but not printed: the replay would drown in them.
int quietLogger = [] {
  ZSmartPtr<ZLogger> logger;
  ZLogger::sharedLogger(logger);
  logger->setDebugOutput(nullptr);
  logger->setOSLogOutput(0);
  return 0;
}();

}  // namespace

BENCHMARK_CAPTURE(BM_Replay, Raw, "Raw")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawFloorMemcpy)->Unit(benchmark::kMillisecond);
// 30 interleaved rounds.
BENCHMARK_CAPTURE(BM_RawReplayVsMemcpy, Raw, "Raw")
    ->Arg(30)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(BM_RawReplayVsMemcpy, RawSynthetic, "RawSynthetic")
    ->Arg(30)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(BM_Replay, Hextile, "Hextile")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Replay, ZRLE, "ZRLE")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_InflateFloor, ZRLE, "ZRLE")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CopyFloor, ZRLE, "ZRLE")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Replay, Tight, "Tight")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_InflateFloor, Tight, "Tight")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CopyFloor, Tight, "Tight")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Replay, TightJPEG, "TightJPEG")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_InflateFloor, TightJPEG, "TightJPEG")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JPEGFloor)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CopyFloor, TightJPEG, "TightJPEG")->Unit(benchmark::kMillisecond);
