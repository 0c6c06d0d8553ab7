// The client as a person runs it (wendrow-client vnc://127.0.0.1:PORT on a
// private X server) against TigerVNC's Xvnc at 1920x1080, each figure
// beside its anchor in the same run.
//
// ChangeLatency: a rectangle drawn on the server's screen by an X client
// until the client's window shows it (a few pixels of the window read
// back, polled), over 200 changes spaced at uneven times; median and p99
// in milliseconds. The anchor: a plain RFB reader of this program's own
// (Raw, a new request as soon as an update is in) connected to the same
// server at the same time, until it has the change. Aim: the client at
// most two display refreshes (33 ms) above the anchor.
//
// FullScreenAnimation/N: the server's screen redrawn whole, N frames a
// second (0: as fast as the X server takes them), each frame marked in a
// block of its own colour; frames the window shows (the block's colour
// changing, polled every millisecond) against frames the plain reader
// receives, over 10 s, and the client's processor seconds per shown frame
// (/proc utime + stime); beside them the frames the window presented, new
// or not (damage reports). Aim: a ratio of at least 0.9.
//
// IdleSession: a connected session whose server's screen does not change,
// for 30 s: the client's processor time in per cent of one core and the
// frames its window presented (damage reports on the window), with each
// thread's share on standard error. Aims: under 1 %, and none.
//
// Memory: the client's resident size with no session, with one and with
// four 1920x1080 sessions (four servers, four URLs to one program); the
// cost of each session beside the size of its framebuffer (1920*1080*4).
//
// Needs Xvfb, Xvnc and dbus-daemon; skipped with a message otherwise. Run
// it pinned to spare cores, as the README's benchmark section says. What
// the window showed is left in /tmp/wz-session-bench-*.png.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <gdk/gdk.h>
#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/ClientDesktop.h"
#include "support/PlainRFBReader.h"
#include "support/Wait.h"
#include "support/XDisplayClient.h"
#include "support/XvncPeer.h"

// Last: Xlib's macros clash with names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>

#include "support/WindowReader.h"

namespace {

using Clock = std::chrono::steady_clock;
using wzbench::ClientDesktop;
using wzbench::PlainRFBReader;
using wzbench::WindowReader;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

double msBetween(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// ---- The client process, seen from outside ----

double cpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  // After the name: state is field 3; utime and stime are fields 14 and 15.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// Processor seconds of each thread of the process, by thread id, with
// the threads' names.
std::map<std::string, std::pair<std::string, double>> threadCpuSeconds(pid_t pid) {
  std::map<std::string, std::pair<std::string, double>> out;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (!dir) return out;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const std::string tid = entry->d_name;
    std::ifstream nameFile(tasks + "/" + tid + "/comm");
    std::string name;
    std::getline(nameFile, name);
    std::ifstream in(tasks + "/" + tid + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
      if (i == 14 || i == 15) ticks += std::stoull(field);
    out[tid] = {name, double(ticks) / double(sysconf(_SC_CLK_TCK))};
  }
  closedir(dir);
  return out;
}

// Prints the threads that used processor time between the two readings.
void printThreadCpu(const std::map<std::string, std::pair<std::string, double>>& before,
                    const std::map<std::string, std::pair<std::string, double>>& after,
                    double seconds) {
  for (const auto& [tid, thread] : after) {
    const auto was = before.find(tid);
    const double used = thread.second - (was == before.end() ? 0 : was->second.second);
    if (used > 0)
      std::fprintf(stderr, "  thread %s (%s): %.2f %% of a core\n", thread.first.c_str(),
                   tid.c_str(), used * 100 / seconds);
  }
}

double residentMB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

// Waits until the resident size has settled (two readings half a second
// apart within 1 %), 10 s at most.
double settledResidentMB(pid_t pid) {
  double last = residentMB(pid);
  for (int i = 0; i < 20; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double now = residentMB(pid);
    if (std::fabs(now - last) <= last * 0.01) return now;
    last = now;
  }
  return last;
}

// ---- The server side ----

// One Xvnc at 1920x1080 with an X client drawing on it, and the desktop
// the client runs on.
struct Rig {
  ClientDesktop desktop;
  std::vector<std::unique_ptr<wztest::XvncPeer>> servers;
  std::vector<std::unique_ptr<wztest::XDisplayClient>> painters;
  pid_t client = -1;
  std::string why;

  ~Rig() {
    if (client > 0) ClientDesktop::stop(client);
    painters.clear();
  }

  bool startServers(int count) {
    if (!desktop.ready()) {
      why = "no Xvfb or dbus-daemon";
      return false;
    }
    if (!wztest::XvncPeer::available()) {
      why = "Xvnc or the X tools are not installed";
      return false;
    }
    for (int i = 0; i < count; ++i) {
      auto server = std::make_unique<wztest::XvncPeer>();
      wztest::XvncPeer::Options options;
      options.width = kWidth;
      options.height = kHeight;
      if (!server->start(options)) {
        why = "Xvnc did not start: " + server->log();
        return false;
      }
      auto painter = std::make_unique<wztest::XDisplayClient>();
      if (!painter->open(server->display())) {
        why = "no X connection to Xvnc";
        return false;
      }
      servers.push_back(std::move(server));
      painters.push_back(std::move(painter));
    }
    return true;
  }

  bool startClient() {
    // The automatic update check goes to a closed port here: the run
    // reaches nothing beyond this machine.
    std::vector<std::string> urls = {"--appcast=https://127.0.0.1:9/appcast.xml"};
    for (auto& server : servers) urls.push_back("vnc://127.0.0.1:" + std::to_string(server->port()));
    client = desktop.start(WZ_CLIENT_PATH, urls);
    if (client < 0) why = "the client did not start";
    return client > 0;
  }

  // Waits for the session window whose server's screen is filled with the
  // colour to show it; the window, or 0.
  Window waitForWindowShowing(WindowReader& reader, uint32_t rgb, double seconds = 60) {
    Window found = 0;
    wztest::waitUntil(
        [&] {
          for (Window w : reader.sessionWindows()) {
            int width = 0, height = 0;
            if (!reader.size(w, width, height)) continue;
            // Without a compositor a window raised over the others shows
            // its picture only once it has drawn what was covered: give
            // it a moment before the next window covers it again.
            XRaiseWindow(reader.x(), w);
            XSync(reader.x(), False);
            const bool shows = wztest::waitUntil(
                [&] {
                  const int64_t p = reader.pixel(w, width / 2, height / 2);
                  return p >= 0 && WindowReader::close(uint32_t(p), rgb);
                },
                1, 0.02);
            if (shows) {
              found = w;
              return true;
            }
          }
          return false;
        },
        seconds, 0.05);
    if (!found) {
      char wanted[16];
      std::snprintf(wanted, sizeof wanted, "%06x", rgb);
      why = std::string("no session window showed the server's screen ") + wanted +
            " (the desktop: /tmp/wz-session-bench-no-window.png); windows:";
      for (Window w : reader.sessionWindows()) {
        int width = 0, height = 0;
        if (!reader.size(w, width, height)) continue;
        char shown[64];
        std::snprintf(shown, sizeof shown, " %dx%d %06llx", width, height,
                      static_cast<long long>(reader.pixel(w, width / 2, height / 2)));
        why += shown;
      }
      reader.save(DefaultRootWindow(reader.x()), "/tmp/wz-session-bench-no-window.png");
    }
    return found;
  }
};

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t at = std::min(values.size() - 1, size_t(std::ceil(p * double(values.size()))) - 1);
  return values[at];
}

// ---- Latency ----

void BM_ChangeLatency(benchmark::State& state) {
  Rig rig;
  if (!rig.startServers(1)) {
    state.SkipWithError(rig.why.c_str());
    return;
  }
  wztest::XDisplayClient& painter = *rig.painters[0];
  painter.fillRect(0, 0, kWidth, kHeight, 0x203040);
  WindowReader reader(rig.desktop.display());
  if (!reader.ok() || !rig.startClient()) {
    state.SkipWithError(rig.why.empty() ? "no X connection to the desktop" : rig.why.c_str());
    return;
  }
  const Window window = rig.waitForWindowShowing(reader, 0x203040);
  if (!window) {
    state.SkipWithError(rig.why.c_str());
    return;
  }

  // Where the rectangle lands in the window, whatever the zoom.
  const int rx = 760, ry = 400, rw = 400, rh = 280;
  const uint32_t colours[2] = {0xE0C020, 0x20A0E0};
  painter.fillRect(rx, ry, rw, rh, colours[1]);
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  if (!wztest::waitUntil([&] { return reader.find(window, colours[1], x0, y0, x1, y1); }, 20,
                         0.05)) {
    state.SkipWithError("the window never showed the rectangle");
    return;
  }
  const int px = (x0 + x1) / 2, py = (y0 + y1) / 2;
  reader.save(window, "/tmp/wz-session-bench-latency.png");

  // The plain reader notes when each change first arrives.
  std::atomic<uint32_t> awaited{0};
  std::atomic<int64_t> arrivedNs{0};
  PlainRFBReader plain;
  const bool started = plain.start(rig.servers[0]->port(), [&](const PlainRFBReader& r,
                                                              Clock::time_point arrived) {
    const uint32_t want = awaited.load();
    if (want && arrivedNs.load() == 0 && r.pixel(rx + rw / 2, ry + rh / 2) == want)
      arrivedNs = arrived.time_since_epoch().count();
  });
  if (!started) {
    state.SkipWithError(plain.error().c_str());
    return;
  }
  wztest::waitUntil([&] { return plain.updates() > 0; }, 20, 0.01);

  std::vector<double> client, anchor;
  uint32_t spacing = 12345;
  for (auto _ : state) {
    for (int i = 0; i < 200; ++i) {
      // Uneven gaps (0-20 ms) so that changes fall at every phase of the
      // server's and the window's frame clocks.
      spacing = spacing * 1103515245u + 12345u;
      std::this_thread::sleep_for(std::chrono::microseconds((spacing >> 8) % 20000));
      const uint32_t colour = colours[i % 2];
      arrivedNs = 0;
      awaited = colour;
      const auto drawn = Clock::now();
      painter.fillRect(rx, ry, rw, rh, colour);
      Clock::time_point shown;
      const bool seen = wztest::waitUntil(
          [&] {
            const int64_t p = reader.pixel(window, px, py);
            shown = Clock::now();
            return p >= 0 && WindowReader::close(uint32_t(p), colour);
          },
          10, 0.0001);
      const bool arrived = wztest::waitUntil([&] { return arrivedNs.load() != 0; }, 10, 0.0001);
      if (!seen || !arrived) {
        state.SkipWithError(seen ? "the plain reader missed a change"
                                 : "the window missed a change");
        return;
      }
      client.push_back(msBetween(drawn, shown));
      anchor.push_back(
          msBetween(drawn, Clock::time_point(Clock::duration(arrivedNs.load()))));
    }
    state.SetIterationTime(percentile(client, 0.5) / 1000);
  }
  plain.stop();
  state.counters["client_median_ms"] = percentile(client, 0.5);
  state.counters["client_p99_ms"] = percentile(client, 0.99);
  state.counters["anchor_median_ms"] = percentile(anchor, 0.5);
  state.counters["anchor_p99_ms"] = percentile(anchor, 0.99);
  state.counters["above_anchor_median_ms"] = percentile(client, 0.5) - percentile(anchor, 0.5);
  state.counters["above_anchor_p99_ms"] = percentile(client, 0.99) - percentile(anchor, 0.99);
}
BENCHMARK(BM_ChangeLatency)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- Throughput ----

// The frame's mark: 64 colours, each channel at one of four levels far
// enough apart to survive a lossy encoding.
uint32_t markColour(uint64_t frame) {
  const uint32_t n = uint32_t(frame % 64);
  const auto level = [](uint32_t v) { return v * 85; };
  return level(n >> 4) << 16 | level((n >> 2) & 3) << 8 | level(n & 3);
}
// The frame a mark colour stands for, or -1 when the colour is none.
int markOf(uint32_t rgb) {
  int n = 0;
  for (int shift : {16, 8, 0}) {
    const int v = int((rgb >> shift) & 255);
    const int level = (v + 42) / 85;
    if (std::abs(v - level * 85) > 24) return -1;
    n = n * 4 + level;
  }
  return n;
}

constexpr int kMarkX = 80, kMarkY = 80, kMarkSide = 160;

// Whole-screen frames on the server from pixmaps drawn once: gradients,
// stripes and noise that move from frame to frame, with the mark on top.
class Animator {
 public:
  bool start(const std::string& display, int framesPerSecond) {
    m_x = XOpenDisplay(display.c_str());
    if (!m_x) return false;
    const Window root = DefaultRootWindow(m_x);
    const int depth = DefaultDepth(m_x, DefaultScreen(m_x));
    m_gc = XCreateGC(m_x, root, 0, nullptr);
    std::vector<uint32_t> pixels(size_t(kWidth) * kHeight);
    uint32_t noise = 1;
    for (int f = 0; f < kPictures; ++f) {
      for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
          noise = noise * 1664525u + 1013904223u;
          const int shifted = x + f * 37;
          uint32_t r = uint32_t(shifted * 255 / (kWidth + 300)) & 255;
          uint32_t g = uint32_t(y * 255 / kHeight);
          uint32_t b = ((shifted / 48 + y / 48) % 2) ? 200 : 40;
          // A band of noise, as in video or photographs.
          if (y > 600 && y < 800) r ^= (noise >> 24) & 63, g ^= (noise >> 16) & 63;
          pixels[size_t(y) * kWidth + size_t(x)] = r << 16 | g << 8 | b;
        }
      XImage* image = XCreateImage(m_x, DefaultVisual(m_x, DefaultScreen(m_x)), unsigned(depth),
                                   ZPixmap, 0, reinterpret_cast<char*>(pixels.data()), kWidth,
                                   kHeight, 32, 0);
      const Pixmap pixmap = XCreatePixmap(m_x, root, kWidth, kHeight, unsigned(depth));
      XPutImage(m_x, pixmap, m_gc, image, 0, 0, 0, 0, kWidth, kHeight);
      image->data = nullptr;
      XDestroyImage(image);
      m_pictures.push_back(pixmap);
    }
    XSync(m_x, False);
    m_thread = std::thread([this, framesPerSecond] { run(framesPerSecond); });
    return true;
  }
  void stop() {
    m_stopping = true;
    if (m_thread.joinable()) m_thread.join();
    if (m_x) {
      for (Pixmap p : m_pictures) XFreePixmap(m_x, p);
      XFreeGC(m_x, m_gc);
      XCloseDisplay(m_x);
    }
    m_x = nullptr;
  }
  ~Animator() { stop(); }
  uint64_t framesDrawn() const { return m_frames.load(); }

 private:
  void run(int framesPerSecond) {
    const Window root = DefaultRootWindow(m_x);
    auto next = Clock::now();
    for (uint64_t frame = 1; !m_stopping.load(); ++frame) {
      XCopyArea(m_x, m_pictures[frame % kPictures], root, m_gc, 0, 0, kWidth, kHeight, 0, 0);
      XSetForeground(m_x, m_gc, markColour(frame));
      XFillRectangle(m_x, root, m_gc, kMarkX, kMarkY, kMarkSide, kMarkSide);
      XSync(m_x, False);
      ++m_frames;
      if (framesPerSecond > 0) {
        next += std::chrono::microseconds(1000000 / framesPerSecond);
        std::this_thread::sleep_until(next);
      }
    }
  }

  static constexpr int kPictures = 8;
  Display* m_x = nullptr;
  GC m_gc{};
  std::vector<Pixmap> m_pictures;
  std::thread m_thread;
  std::atomic<bool> m_stopping{false};
  std::atomic<uint64_t> m_frames{0};
};

void BM_FullScreenAnimation(benchmark::State& state) {
  const int rate = int(state.range(0));
  Rig rig;
  if (!rig.startServers(1)) {
    state.SkipWithError(rig.why.c_str());
    return;
  }
  rig.painters[0]->fillRect(0, 0, kWidth, kHeight, 0x203040);
  rig.painters[0]->fillRect(kMarkX, kMarkY, kMarkSide, kMarkSide, markColour(0));
  WindowReader reader(rig.desktop.display());
  if (!reader.ok() || !rig.startClient()) {
    state.SkipWithError(rig.why.empty() ? "no X connection to the desktop" : rig.why.c_str());
    return;
  }
  const Window window = rig.waitForWindowShowing(reader, 0x203040);
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  if (!window || !wztest::waitUntil(
                     [&] { return reader.find(window, markColour(0), x0, y0, x1, y1); }, 20,
                     0.05)) {
    state.SkipWithError("the window never showed the frame mark");
    return;
  }
  const int mx = (x0 + x1) / 2, my = (y0 + y1) / 2;

  std::atomic<uint64_t> received{0};
  int lastReceived = -1;
  PlainRFBReader plain;
  if (!plain.start(rig.servers[0]->port(), [&](const PlainRFBReader& r, Clock::time_point) {
        const int mark = markOf(r.pixel(kMarkX + kMarkSide / 2, kMarkY + kMarkSide / 2));
        if (mark >= 0 && mark != lastReceived) {
          lastReceived = mark;
          ++received;
        }
      })) {
    state.SkipWithError(plain.error().c_str());
    return;
  }

  Animator animator;
  if (!animator.start(rig.servers[0]->display(), rate)) {
    state.SkipWithError("the animation did not start");
    return;
  }
  // The window's frames, told apart by their marks.
  std::atomic<uint64_t> shown{0};
  std::atomic<bool> watching{true};
  // And every frame the window presents, new or not (damage reports).
  std::atomic<uint64_t> presented{0};
  std::thread watcher([&] {
    WindowReader own(rig.desktop.display());
    int eventBase = 0, errorBase = 0;
    const bool damageReports = XDamageQueryExtension(own.x(), &eventBase, &errorBase);
    if (damageReports) XDamageCreate(own.x(), window, XDamageReportRawRectangles);
    int last = -1;
    while (watching.load()) {
      while (damageReports && XPending(own.x())) {
        XEvent event;
        XNextEvent(own.x(), &event);
        if (event.type == eventBase + XDamageNotify &&
            !reinterpret_cast<XDamageNotifyEvent*>(&event)->more)
          ++presented;
      }
      const int64_t p = own.pixel(window, mx, my);
      const int mark = p >= 0 ? markOf(uint32_t(p)) : -1;
      if (mark >= 0 && mark != last) {
        last = mark;
        ++shown;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });

  std::this_thread::sleep_for(std::chrono::seconds(2));
  reader.save(window, "/tmp/wz-session-bench-animation-" + std::to_string(rate) + ".png");
  double seconds = 0, cpu = 0;
  uint64_t shownFrames = 0, presentedFrames = 0, receivedFrames = 0, drawnFrames = 0;
  for (auto _ : state) {
    const uint64_t shown0 = shown.load(), presented0 = presented.load(),
                   received0 = received.load(),
                   drawn0 = animator.framesDrawn();
    const double cpu0 = cpuSeconds(rig.client);
    const auto threads0 = threadCpuSeconds(rig.client);
    const auto begin = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    seconds = msBetween(begin, Clock::now()) / 1000;
    cpu = cpuSeconds(rig.client) - cpu0;
    printThreadCpu(threads0, threadCpuSeconds(rig.client), seconds);
    shownFrames = shown.load() - shown0;
    presentedFrames = presented.load() - presented0;
    receivedFrames = received.load() - received0;
    drawnFrames = animator.framesDrawn() - drawn0;
    state.SetIterationTime(seconds);
  }
  watching = false;
  watcher.join();
  animator.stop();
  // Xvnc logs how many updates it sent a viewer when the viewer leaves: the
  // reader's, then the client's (over each connection's whole life).
  const auto updatesSent = [&] {
    std::vector<double> counts;
    const std::string log = rig.servers[0]->log();
    const std::string key = "Framebuffer updates: ";
    for (size_t at = log.find(key); at != std::string::npos; at = log.find(key, at + 1))
      counts.push_back(std::atof(log.c_str() + at + key.size()));
    return counts;
  };
  const size_t before = updatesSent().size();
  plain.stop();
  wztest::waitUntil([&] { return updatesSent().size() > before; }, 5, 0.05);
  ClientDesktop::stop(rig.client);
  rig.client = -1;
  wztest::waitUntil([&] { return updatesSent().size() > before + 1; }, 5, 0.05);
  const std::vector<double> sent = updatesSent();
  if (sent.size() == before + 2 && sent[before] > 0) {
    state.counters["server_updates_to_anchor"] = sent[before];
    state.counters["server_updates_to_client"] = sent[before + 1];
    state.counters["server_sent_client_to_anchor"] = sent[before + 1] / sent[before];
  }
  if (!plain.error().empty() && receivedFrames == 0) {
    state.SkipWithError(plain.error().c_str());
    return;
  }
  state.counters["server_drawn_fps"] = double(drawnFrames) / seconds;
  state.counters["anchor_received_fps"] = double(receivedFrames) / seconds;
  state.counters["client_shown_fps"] = double(shownFrames) / seconds;
  state.counters["client_presented_fps"] = double(presentedFrames) / seconds;
  state.counters["ratio"] = receivedFrames ? double(shownFrames) / double(receivedFrames) : 0;
  state.counters["client_cpu_ms_per_frame"] = shownFrames ? cpu * 1000 / double(shownFrames) : 0;
  state.counters["client_cpu_percent"] = cpu * 100 / seconds;
}
BENCHMARK(BM_FullScreenAnimation)
    ->Arg(30)
    ->Arg(0)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// ---- Idle ----

void BM_IdleSession(benchmark::State& state) {
  Rig rig;
  if (!rig.startServers(1)) {
    state.SkipWithError(rig.why.c_str());
    return;
  }
  rig.painters[0]->fillRect(0, 0, kWidth, kHeight, 0x203040);
  WindowReader reader(rig.desktop.display());
  if (!reader.ok() || !rig.startClient()) {
    state.SkipWithError(rig.why.empty() ? "no X connection to the desktop" : rig.why.c_str());
    return;
  }
  const Window window = rig.waitForWindowShowing(reader, 0x203040);
  int eventBase = 0, errorBase = 0;
  if (!window || !XDamageQueryExtension(reader.x(), &eventBase, &errorBase)) {
    state.SkipWithError(window ? "no DAMAGE extension" : rig.why.c_str());
    return;
  }
  // Settled: the first picture and whatever follows the window's showing.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  reader.save(window, "/tmp/wz-session-bench-idle.png");
  const Damage damage = XDamageCreate(reader.x(), window, XDamageReportRawRectangles);
  // A new damage object reports the whole window once: not a frame.
  XSync(reader.x(), False);
  while (XPending(reader.x())) {
    XEvent event;
    XNextEvent(reader.x(), &event);
  }
  double seconds = 0, cpu = 0;
  uint64_t frames = 0, reports = 0;
  for (auto _ : state) {
    const double cpu0 = cpuSeconds(rig.client);
    const auto threads0 = threadCpuSeconds(rig.client);
    const auto begin = Clock::now();
    const auto end = begin + std::chrono::seconds(30);
    // Each frame's damage comes as a run of reports, the last one without
    // "more" set.
    while (Clock::now() < end) {
      while (XPending(reader.x())) {
        XEvent event;
        XNextEvent(reader.x(), &event);
        if (event.type != eventBase + XDamageNotify) continue;
        ++reports;
        const auto* notify = reinterpret_cast<XDamageNotifyEvent*>(&event);
        if (reports <= 5)
          std::fprintf(stderr, "  damage after %.0f ms: %dx%d at %d,%d\n",
                       msBetween(begin, Clock::now()), notify->area.width, notify->area.height,
                       notify->area.x, notify->area.y);
        if (!notify->more) ++frames;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    seconds = msBetween(begin, Clock::now()) / 1000;
    cpu = cpuSeconds(rig.client) - cpu0;
    printThreadCpu(threads0, threadCpuSeconds(rig.client), seconds);
    state.SetIterationTime(seconds);
  }
  XDamageDestroy(reader.x(), damage);
  state.counters["client_cpu_percent_of_core"] = cpu * 100 / seconds;
  state.counters["aim_cpu_percent"] = 1;
  state.counters["frames_presented"] = double(frames);
  state.counters["damage_reports"] = double(reports);
}
BENCHMARK(BM_IdleSession)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

// ---- Memory ----

// True once the program owns its application's name on the desktop's bus.
bool applicationRuns(const ClientDesktop& desktop) {
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      desktop.busAddress().c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  if (!bus) return false;
  const bool owned = wztest::waitUntil(
      [&] {
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "NameHasOwner", g_variant_new("(s)", "com.halvane.WendrowClient"),
            G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        gboolean has = FALSE;
        if (reply) {
          g_variant_get(reply, "(b)", &has);
          g_variant_unref(reply);
        }
        return has == TRUE;
      },
      30, 0.05);
  g_object_unref(bus);
  return owned;
}

// The client's settled resident size with that many sessions, each on a
// server of its own whose screen is one colour; -1 with the reason in why.
double residentWithSessions(int sessions, std::string& why) {
  Rig rig;
  if (!rig.startServers(sessions)) {
    why = rig.why;
    return -1;
  }
  const uint32_t colours[] = {0x203040, 0x402030, 0x304020, 0x404040};
  for (int i = 0; i < sessions; ++i)
    rig.painters[size_t(i)]->fillRect(0, 0, kWidth, kHeight, colours[i % 4]);
  WindowReader reader(rig.desktop.display());
  if (!reader.ok() || !rig.startClient()) {
    why = rig.why.empty() ? "no X connection to the desktop" : rig.why;
    return -1;
  }
  if (sessions == 0 && !applicationRuns(rig.desktop)) {
    why = "the client did not start";
    return -1;
  }
  for (int i = 0; i < sessions; ++i)
    if (!rig.waitForWindowShowing(reader, colours[i % 4])) {
      why = rig.why;
      return -1;
    }
  const double resident = settledResidentMB(rig.client);
  reader.save(DefaultRootWindow(reader.x()),
              "/tmp/wz-session-bench-memory-" + std::to_string(sessions) + ".png");
  return resident;
}

void BM_Memory(benchmark::State& state) {
  double none = 0, one = 0, four = 0;
  std::string why;
  for (auto _ : state) {
    none = residentWithSessions(0, why);
    if (none > 0) one = residentWithSessions(1, why);
    if (one > 0) four = residentWithSessions(4, why);
    if (four <= 0) {
      state.SkipWithError(why.c_str());
      return;
    }
    state.SetIterationTime(1);
  }
  const double framebufferMB = double(kWidth) * kHeight * 4 / (1024.0 * 1024.0);
  state.counters["rss_no_session_MB"] = none;
  state.counters["rss_one_session_MB"] = one;
  state.counters["rss_four_sessions_MB"] = four;
  state.counters["first_session_MB"] = one - none;
  state.counters["next_sessions_MB_each"] = (four - one) / 3;
  state.counters["anchor_framebuffer_MB"] = framebufferMB;
  state.counters["ratio_each_to_framebuffer"] = (four - one) / 3 / framebufferMB;
}
BENCHMARK(BM_Memory)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
